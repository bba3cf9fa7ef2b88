// The single-byte code pages' maps, made once per table image: the byte map
// of the to-directions and the row maps (row 0 and the row of the code
// page's own script) of the from-directions, as the AVX-512 kernels read
// them, and for the EBCDIC code pages, single-byte and stateful, the view
// of the invariant characters that their block paths take (simd.hpp).  A
// call that builds them itself spends more on that than on a short text;
// with these it builds nothing.
//
// The table cache attaches the maps when an image enters it and detaches
// them before it frees the image, both under its lock.  A converter finds
// them by the image's address: while a descriptor of the image is in use the
// image stays cached, so the maps found for it are its own and are not
// changed.  An image put into a descriptor by hand, or one the few slots do
// not hold, has none, and the converter builds its maps as before.
//
// The maps of an EBCDIC code page also depend on the invariant flag tables,
// which a program may change at any time: they hold the flags they were made
// with, and are taken only while the flag table of their direction is still
// the same.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "conv/simd.hpp"

namespace zel::conv {

struct sbcs_maps {
  simd::byte_map to;    // the to-directions' map
  simd::row_maps from;  // row 0 and row from.h (0: the table maps no other row)
  simd::eb_view eb;     // the EBCDIC block paths' view, widened by the table
  alignas(64) unsigned char eb_to_ucs[256];  // the flags these were made with (EBCDIC)
  alignas(64) unsigned char ucs_to_eb[256];
  bool single_byte;  // else a stateful EBCDIC table: only `eb` is made
  bool ebcdic;
  bool has_eb;  // `eb` is made (an EBCDIC table)
  bool latin1;  // the bytes are the values 0x00-0xFF both ways (row 0 of `from`, all of `to`)
};

// Called by the table cache, with its lock held: after the image has been
// validated and before it is handed out, and before it is freed.  Images of
// other types are left alone.
void attach_sbcs_maps(const unsigned char* image) noexcept;
void detach_sbcs_maps(const unsigned char* image) noexcept;

namespace views {
// Thirty-two slots, an image tried in four of them from its home: more
// single-byte tables in use at once than that convert with maps of their
// own calls.  The cache writes a slot only while its image pointer is null,
// and publishes it by storing the pointer.
struct slot {
  std::atomic<const unsigned char*> image{nullptr};
  sbcs_maps maps;
};
inline constexpr unsigned slot_count = 32, probes = 4;
extern slot slots[slot_count];
// The image of the ISO-8859-1 table attached last (null: none), for a
// converter's entry to know it by one compare.
extern std::atomic<const unsigned char*> latin1_image;
inline unsigned home_of(const unsigned char* image) noexcept {
  const auto a = reinterpret_cast<std::uintptr_t>(image);
  static_assert(slot_count == 32);  // the top five bits of the product
  return unsigned((std::uint64_t(a >> 4) * 0x9E3779B97F4A7C15ull) >> 59);
}
}  // namespace views

// Whether the image is the ISO-8859-1 table attached last (whose maps are
// then found by find_sbcs_maps, Latin-1 ones).
inline bool is_latin1_image(const unsigned char* image) noexcept {
  return image != nullptr && views::latin1_image.load(std::memory_order_acquire) == image;
}

// The maps of the image, or null: a load and a compare where the image
// has its home slot.
inline const sbcs_maps* find_sbcs_maps(const unsigned char* image) noexcept {
  const unsigned home = views::home_of(image);
  for (unsigned k = 0; k < views::probes; ++k) {
    const views::slot& s = views::slots[(home + k) % views::slot_count];
    if (s.image.load(std::memory_order_acquire) == image && image != nullptr) return &s.maps;
  }
  return nullptr;
}

// The maps m for the to-directions (to_flags: the flag table of the EBCDIC
// bytes, null for an ASCII-based code page) or for the from-directions (the
// flags of the values), when m is of such a code page and its flags are
// still the program's; else null.
const simd::byte_map* cached_to_map(const sbcs_maps* m, const unsigned char* to_flags) noexcept;
const simd::row_maps* cached_row_maps(const sbcs_maps* m, const unsigned char* from_flags) noexcept;

// The cached view of an EBCDIC image's invariant characters (single-byte or
// stateful), while both flag tables are still those it was made with; else
// null.
const simd::eb_view* cached_eb_view(const unsigned char* image, bool stateful) noexcept;

}  // namespace zel::conv

// The single-byte code pages' maps, made once per table image: the byte map
// of the to-directions and the row maps (row 0 and the row of the code
// page's own script) of the from-directions, as the AVX-512 kernels read
// them, and for the EBCDIC code pages, single-byte and stateful, the view
// of the invariant characters that their block paths take (simd.hpp).  A
// call that builds them itself spends more on that than on a short text;
// with these it builds nothing.
//
// The table cache builds them when an image enters it and frees them with
// the image (codeset/image_views.hpp).  A converter finds them by the
// image's address: while a descriptor of the image is in use the
// image stays cached, so the maps found for it are its own and are not
// changed.  An image put into a descriptor by hand, or one the few slots do
// not hold, has none, and the converter builds its maps as before.
//
// The maps of an EBCDIC code page also depend on the invariant flag tables,
// which a program may change at any time: they hold the flags they were made
// with, and are taken only while the flag table of their direction is still
// the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codeset/image_views.hpp"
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

// The maps of a validated image of one of those types, in a block of its
// own (std::free releases it), or null when memory runs out: the table
// cache builds them when it takes the image in (codeset/image_views.hpp).
sbcs_maps* build_sbcs_maps(const unsigned char* image) noexcept;

// The maps of the image, or null: a load and a compare where the image
// has its home slot.
inline const sbcs_maps* find_sbcs_maps(const unsigned char* image) noexcept {
  return static_cast<const sbcs_maps*>(image_views(image, view_kind::sbcs_maps));
}

// Whether the image is an ISO-8859-1 table with maps (its bytes are the
// values 0x00-0xFF both ways).
inline bool is_latin1_image(const unsigned char* image) noexcept {
  const sbcs_maps* m = find_sbcs_maps(image);
  return m != nullptr && m->latin1;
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

// What the converters derive from a table image once, when the table cache
// takes it in, instead of on every call: the single-byte code pages' maps
// (conv/sbcs_views.hpp) and the multi-byte tables' rows of two-byte values
// (codeset/mbcs_view.hpp), and GB18030's two-byte codes of the BMP
// (codeset/gb18030_view.hpp).  Each is one block of memory, built from the
// validated image, read-only once published and shared by every descriptor
// of the image.
//
// The registry is a few static slots found by the image's address: an image
// is tried in four slots from its home.  A slot is written under the cache's
// lock while its image pointer is null, its block and kind stored before the
// image pointer (release), and read without a lock: a reader that finds its
// image in a slot finds that image's block.  A slot is emptied only when its
// image is freed, which no conversion on the image can overlap, so a reader
// never meets a block being freed under it.  An image the slots cannot hold,
// or one put into a descriptor by hand, has no views: its converters do the
// work themselves, as they did before there were views.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zel {

// Builds the views of a validated image (null: its type has none, or memory
// ran out).  Called by the table cache outside its lock; what it returns is
// handed to attach_image_views, or to free_image_views if the image is not
// kept.
void* build_image_views(const unsigned char* image, std::size_t size) noexcept;
void free_image_views(void* views) noexcept;

// With the cache's lock held: publishes the views of an image the cache has
// just taken in (taking them over, freed at once if no slot is free), and
// forgets and frees them before the image is freed.
void attach_image_views(const unsigned char* image, void* views) noexcept;
void detach_image_views(const unsigned char* image) noexcept;

// What a block holds, which follows from the image's type.
enum class view_kind : unsigned { none, sbcs_maps, mbcs_rows, gb18030_pairs };

namespace image_registry {
struct slot {
  std::atomic<const unsigned char*> image{nullptr};
  const void* views = nullptr;
  view_kind kind = view_kind::none;
};
inline constexpr unsigned slot_count = 32, probes = 4;
extern slot slots[slot_count];
inline unsigned home_of(const unsigned char* image) noexcept {
  const auto a = reinterpret_cast<std::uintptr_t>(image);
  static_assert(slot_count == 32);  // the top five bits of the product
  return unsigned((std::uint64_t(a >> 4) * 0x9E3779B97F4A7C15ull) >> 59);
}
}  // namespace image_registry

// The views of an image when they are of this kind, or null: a load and a
// compare where the image has its home slot.
inline const void* image_views(const unsigned char* image, view_kind kind) noexcept {
  if (image == nullptr) return nullptr;
  const unsigned home = image_registry::home_of(image);
  for (unsigned k = 0; k < image_registry::probes; ++k) {
    const image_registry::slot& s = image_registry::slots[(home + k) % image_registry::slot_count];
    if (s.image.load(std::memory_order_acquire) == image) return s.kind == kind ? s.views : nullptr;
  }
  return nullptr;
}

}  // namespace zel

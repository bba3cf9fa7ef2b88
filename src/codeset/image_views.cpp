// The registry of the views derived from table images (image_views.hpp).
#include "codeset/image_views.hpp"

#include <cstdlib>

#include "codeset/gb18030_view.hpp"
#include "codeset/mbcs_view.hpp"
#include "codeset/validate.hpp"
#include "conv/sbcs_views.hpp"
#include "zel.h"

namespace zel {

// Builds the block of derived data that suits an image's table type and publishes it in static
// slots keyed by the image's address. Building touches no slot; attaching hands the block to a
// slot or frees it, and detaching has to come before the image's memory is released, since a later
// image at the same address would otherwise match the stale entry.
image_registry::slot image_registry::slots[image_registry::slot_count];

namespace {

view_kind kind_of(const unsigned char* image) noexcept {
  switch (table_type(image)) {
    case CS_ASCII_SBCS:
    case CS_EBCDIC_SBCS:
    case CS_EBCDIC_DBCS:
      return view_kind::sbcs_maps;
    case CS_ASCII_MBCS:
      return view_kind::mbcs_rows;
    case CS_ASCII_GB18030:
      return view_kind::gb18030_pairs;
    default:
      return view_kind::none;
  }
}

}  // namespace

void* build_image_views(const unsigned char* image, std::size_t size) noexcept {
  // The size is tested before kind_of reads the image.
  if (image == nullptr || size < layout::min_size) return nullptr;
  switch (kind_of(image)) {
    case view_kind::sbcs_maps:
      return conv::build_sbcs_maps(image);
    case view_kind::mbcs_rows:
      return build_mbcs_view(image);
    case view_kind::gb18030_pairs:
      return build_gb18030_view(image);
    case view_kind::none:
      break;
  }
  return nullptr;
}

// All kinds are single blocks from std::aligned_alloc.
void free_image_views(void* views) noexcept { std::free(views); }

void attach_image_views(const unsigned char* image, void* views) noexcept {
  if (views == nullptr) return;
  using namespace image_registry;
  const unsigned home = home_of(image);
  for (unsigned k = 0; k < probes; ++k) {
    // The probe wraps round: home 30 tries slots 30, 31, 0 and 1.
    slot& s = slots[(home + k) % slot_count];
    if (s.image.load(std::memory_order_relaxed) != nullptr) continue;
    s.views = views;
    s.kind = kind_of(image);
    s.image.store(image, std::memory_order_release);
    return;
  }
  // All four slots are taken, so image_views will return null for this image.
  free_image_views(views);
}

void detach_image_views(const unsigned char* image) noexcept {
  if (image == nullptr) return;
  using namespace image_registry;
  const unsigned home = home_of(image);
  for (unsigned k = 0; k < probes; ++k) {
    slot& s = slots[(home + k) % slot_count];
    // An empty slot does not end the search, because an earlier one may have been vacated after
    // this image was placed further along.
    if (s.image.load(std::memory_order_relaxed) != image) continue;
    s.image.store(nullptr, std::memory_order_release);
    free_image_views(const_cast<void*>(s.views));
    s.views = nullptr;
    s.kind = view_kind::none;
    return;
  }
}

}  // namespace zel

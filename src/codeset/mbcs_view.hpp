// A derived view of a multi-byte table (type 3), built once when the image
// is cached and shared read-only beside it, so that the converters' block
// paths need fewer dependent loads a character:
//
//  - pairs: the values of the two-byte characters as one flat array, for
//    every lead byte 0x80-0xFF and every second byte the value the
//    reader's trie gives (0xFFFF for none, and for every lead that does not
//    start a two-byte character), entry ((lead - 0x80) << 8) | trail: one
//    load instead of a walk through a trie node.  The pad entries before
//    and after it may be read (vector gathers read a 32-bit word around an
//    entry); they are 0xFFFF.
//  - two_byte_prefix: the index of a prefix record without leading bytes,
//    so that a from-entry that names it is the two bytes of its code,
//    0xFFFF when the table has none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

inline constexpr std::size_t pair_view_entries = 128 * 256;
inline constexpr std::size_t pair_view_pad = 32;

struct mbcs_view {
  std::uint16_t two_byte_prefix;
  alignas(64) std::uint16_t before[pair_view_pad];
  std::uint16_t pairs[pair_view_entries];
  std::uint16_t after[pair_view_pad];
};

// Builds and registers the view of a validated multi-byte image; other
// images (and an image the registry has no room for) get none.  Called by
// the image cache once it holds a new image.
void attach_mbcs_view(const unsigned char* image, std::size_t size) noexcept;

// Forgets and frees the view of an image, if it has one; called before the
// image is freed.  No conversion may use the image meanwhile.
void detach_mbcs_view(const unsigned char* image) noexcept;

// The view of an image, or null (an image that did not come through the
// cache, or one of another type).  Safe from any thread; a few loads.
const mbcs_view* mbcs_view_of(const unsigned char* image) noexcept;

// Fills a view from a validated multi-byte image, as attach_mbcs_view does
// (for tests, and for the builder itself).
void fill_mbcs_view(const unsigned char* image, mbcs_view& view) noexcept;

}  // namespace zel

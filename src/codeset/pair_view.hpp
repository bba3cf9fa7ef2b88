// A derived view of a multi-byte table (type 3): the values of its two-byte
// characters as one flat array, built once when the image is cached and
// shared read-only beside it, so that a two-byte character costs the
// converters one load instead of a walk through a trie node.
//
// The view holds, for every lead byte 0x80-0xFF and every second byte, the
// value the reader's trie gives (0xFFFF for none, and for every lead that
// does not start a two-byte character), entry ((lead - 0x80) << 8) | trail.
// At least pair_view_pad entries before and after the array may be read
// (vector gathers read a 32-bit word around an entry).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

inline constexpr std::size_t pair_view_entries = 128 * 256;
inline constexpr std::size_t pair_view_pad = 32;

// Builds and registers the view of a validated multi-byte image; other
// images (and an image the registry has no room for) get none.  Called by
// the image cache once it holds a new image.
void attach_pair_view(const unsigned char* image, std::size_t size) noexcept;

// Forgets and frees the view of an image, if it has one; called before the
// image is freed.  No conversion may use the image meanwhile.
void detach_pair_view(const unsigned char* image) noexcept;

// The view of an image, or null (an image that did not come through the
// cache, or one of another type).  Safe from any thread; a few loads.
const std::uint16_t* pair_view(const unsigned char* image) noexcept;

// The view's entries computed from the image (pair_view_entries of them),
// as attach_pair_view fills them: for tests and for the builder itself.
void fill_pair_view(const unsigned char* image, std::uint16_t* values) noexcept;

}  // namespace zel

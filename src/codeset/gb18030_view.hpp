// A derived view of a GB18030 table (type 10) for the from-direction, built
// once when the image is cached and shared read-only beside it: the
// two-byte code of each BMP character that has one, so that a character is
// one load from a small index and one from a row, with no walk of the range
// list and no division by 191.
//
//  - row_of[h]: the row of the characters h << 8 .. h << 8 | 0xFF; row 0
//    is all zeros and serves every high byte without two-byte codes.
//  - rows: 256 entries a row, each the two bytes of the character's code as
//    they are written (the first byte at the lower address), or 0 for a
//    character without a two-byte code (ASCII, the four-byte codes, the
//    one-byte results, no mapping, the surrogates), which takes the
//    converter's usual path.  The pad entries after the rows may be read (a
//    vector gather reads the 32-bit word that begins with an entry); they
//    are 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codeset/image_views.hpp"

namespace zel {

inline constexpr std::size_t gb_view_row = 256;  // entries a row
inline constexpr std::size_t gb_view_pad = 32;   // readable entries after the rows

struct gb18030_view {
  alignas(64) unsigned char row_of[256];
  const std::uint16_t* rows;
  std::size_t row_count;
};

// The two bytes of v's two-byte code (0x80 <= v <= 0xFFFF) as stored, or 0.
inline std::uint16_t gb_view_pair(const gb18030_view& g, std::uint32_t v) noexcept {
  return g.rows[std::size_t(g.row_of[v >> 8]) * gb_view_row + (v & 0xFF)];
}

inline const gb18030_view* gb18030_view_of(const unsigned char* image) noexcept {
  return static_cast<const gb18030_view*>(image_views(image, view_kind::gb18030_pairs));
}

// Builds the view of a validated GB18030 image in one new block (the table
// cache does, when it takes the image in); null when memory runs out.
// std::free releases it.  The converter builds it (conv/gb18030.cpp), from
// the lists it reads.
gb18030_view* build_gb18030_view(const unsigned char* image) noexcept;

}  // namespace zel

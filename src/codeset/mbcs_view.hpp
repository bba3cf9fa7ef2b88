// A derived view of a multi-byte table (type 3), built once when the image
// is cached and shared read-only beside it, so that the converters' block
// paths need fewer dependent loads a character:
//
//  - rows: the values of the two-byte characters whose second byte is
//    0x80-0xFF, a row of 128 entries for each lead byte 0x80-0xFF that
//    starts two-byte characters (row_of), the value the reader's trie gives
//    or 0xFFFF for none; row 0 has no values and serves every other lead.
//    A character is then one load from a small index and one from its row,
//    instead of a walk through a trie node.  The pad entries before and
//    after the rows may be read (vector gathers read a 32-bit word around
//    an entry); they are 0xFFFF.  A second byte below 0x80 is left to the
//    trie (none of the EUC code pages has one).
//  - two_byte_prefix: the index of a prefix record without leading bytes,
//    so that a from-entry that names it is the two bytes of its code,
//    0xFFFF when the table has none.
// The rows are kept small: the view is new memory, and on this kind of
// machine a first touch of a page costs about as much as filling it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codeset/image_views.hpp"

namespace zel {

inline constexpr std::size_t pair_row = 128;      // entries a row: second bytes 0x80-0xFF
inline constexpr std::size_t pair_view_pad = 32;  // readable entries before and after the rows

struct mbcs_view {
  std::uint16_t two_byte_prefix;
  alignas(64) std::uint16_t row_of[128];  // lead 0x80 + i: its row
  const std::uint16_t* rows;              // rows of pair_row entries, row 0 without values
  std::size_t row_count;
};

// The value of lead (0x80-0xFF) and trail through the view, 0xFFFF for
// none (and for every trail below 0x80).
inline std::uint32_t view_pair(const mbcs_view& v, unsigned lead, unsigned trail) noexcept {
  if (trail < 0x80) return 0xFFFF;
  return v.rows[std::size_t(v.row_of[lead - 0x80]) * pair_row + (trail - 0x80)];
}

// The view of an image, or null (an image that did not come through the
// cache, or one of another type).  Safe from any thread; a few loads.
inline const mbcs_view* mbcs_view_of(const unsigned char* image) noexcept {
  return static_cast<const mbcs_view*>(image_views(image, view_kind::mbcs_rows));
}

// Builds the view of a validated multi-byte image in one new block (the
// table cache does, when it takes the image in: codeset/image_views.hpp);
// null when memory runs out.  std::free releases it.
mbcs_view* build_mbcs_view(const unsigned char* image) noexcept;

}  // namespace zel

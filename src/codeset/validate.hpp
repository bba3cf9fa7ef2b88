// Validation of a table image when it is loaded.
#pragma once

#include <cstddef>

namespace zel {

// Proves that no converter of the image's type can read outside the image:
// the data area, every row reachable through from_index and to_map, every
// trie node reachable through byte_type/to_map (with its count), every
// prefix record and its count (at most 14), and for GB18030 the block with
// its list starts, index elements, records, value-list positions and the
// ending records of every walk.  The codeset name must end inside its field.
// Images of types without a table-driven family are accepted as they are.
bool validate_table(const unsigned char* image, std::size_t size) noexcept;

// The descriptor type an image gives (scheme 0x1100 makes it 8).
unsigned table_type(const unsigned char* image) noexcept;

}  // namespace zel

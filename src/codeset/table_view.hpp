// Byte layout of a codeset table image and an unchecked little-endian view
// of it.  The image stays exactly as read from the file; fields are decoded
// on use.  The validator (validate.hpp) proves, when a table is loaded, that
// every offset a converter of the table's type can reach lies inside the
// image, so the accessors here do no bounds checks.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zel {

namespace layout {
inline constexpr std::size_t data_offset = 0;      // u32: start of the data area
inline constexpr std::size_t structure = 4;        // u32: byte-structure block, 0 = none
inline constexpr std::size_t magic = 8;            // "ucv"
inline constexpr std::size_t cs_name = 16;         // NUL-terminated name
inline constexpr std::size_t cs_name_end = 48;     // name ends before this
inline constexpr std::size_t gb_cs_name_end = 38;  // ... in GB18030 tables
inline constexpr std::size_t gb_block = 38;        // u16: GB18030 block offset
inline constexpr std::size_t cs_type = 48;         // u16
inline constexpr std::size_t scheme = 50;          // u16; 0x1100 = EBCDIC SBCS
inline constexpr std::size_t hdr56 = 56;           // u16, not interpreted
inline constexpr std::size_t subst_ucs = 58;       // u16
inline constexpr std::size_t subst_byte = 60;      // u8
inline constexpr std::size_t hdr62 = 62;           // u16, not interpreted
inline constexpr std::size_t hdr64 = 64;           // 16 bytes, not interpreted
inline constexpr std::size_t from_index = 224;     // u16 x 256
inline constexpr std::size_t to_map = 736;         // u16 x 256
inline constexpr std::size_t byte_type = 1248;     // u8 x 256
inline constexpr std::size_t min_size = 1760;      // smallest table image
inline constexpr std::uint16_t ebcdic_scheme = 0x1100;
inline constexpr std::size_t row_unit = 4;      // row / node index unit
inline constexpr std::size_t prefix_unit = 16;  // prefix-record index unit
inline constexpr std::size_t max_prefix = 14;   // leading bytes in a record
inline constexpr std::size_t gb_elements = 32;  // GB block: u16 array start

// The byte-structure block of a double-byte, multi-byte or stateful EBCDIC
// table (types 2, 3 and 4), at the byte offset held at `structure`.  It
// says which byte sequences are characters of the codeset, assigned or not,
// so that an ill-formed sequence can be told from an unassigned one:
//   +0   u16  number of states n, 1 to 254
//   +2   u16  zero
//   +4   32 bytes: the restart set, a bit per byte value (bit b & 7 of byte
//        b >> 3): the bytes that can begin a character
//   +36  n rows of 256 bytes, one per state; state 0 is where a character
//        begins (in a stateful EBCDIC table: in the double-byte state).
//        Entry b of a row: 0x00 the byte cannot follow here, 0xFF the byte
//        ends a character, any other value the state that the byte leads
//        to, always greater than the row's own.
inline constexpr std::size_t st_states = 0;
inline constexpr std::size_t st_restart = 4;
inline constexpr std::size_t st_rows = 36;
inline constexpr std::size_t st_row = 256;
inline constexpr std::size_t st_max_states = 254;
inline constexpr unsigned char st_illegal = 0x00;
inline constexpr unsigned char st_final = 0xFF;
}  // namespace layout

class table_view {
 public:
  explicit table_view(const unsigned char* p) noexcept : p_(p) {}

  const unsigned char* data() const noexcept { return p_; }
  std::uint8_t u8(std::size_t off) const noexcept { return p_[off]; }
  // One unaligned load each (memcpy), swapped on a big-endian host.
  std::uint16_t u16(std::size_t off) const noexcept {
    std::uint16_t v;
    std::memcpy(&v, p_ + off, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
    return v;
  }
  std::uint32_t u32(std::size_t off) const noexcept {
    std::uint32_t v;
    std::memcpy(&v, p_ + off, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
  }

  std::uint32_t data_offset() const noexcept { return u32(layout::data_offset); }
  std::uint16_t from_index(unsigned hi) const noexcept { return u16(layout::from_index + 2 * hi); }
  std::uint16_t to_map(unsigned b) const noexcept { return u16(layout::to_map + 2 * b); }
  std::uint8_t byte_type(unsigned b) const noexcept { return u8(layout::byte_type + b); }
  std::uint16_t subst_ucs() const noexcept { return u16(layout::subst_ucs); }
  std::uint8_t subst_byte() const noexcept { return u8(layout::subst_byte); }
  // Byte offset of the byte-structure block, 0 when the table has none.
  std::uint32_t structure() const noexcept { return u32(layout::structure); }

  // Byte offset of the row (or trie node) with index r.
  std::size_t row(std::uint16_t r) const noexcept {
    return std::size_t(data_offset()) + layout::row_unit * r;
  }
  // Byte offset of the prefix record with index p.
  std::size_t prefix(std::uint16_t p) const noexcept {
    return std::size_t(data_offset()) + layout::prefix_unit * p;
  }

 private:
  const unsigned char* p_;
};

}  // namespace zel

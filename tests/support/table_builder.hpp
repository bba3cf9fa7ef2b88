// table_builder: writes small codeset table images for tests, with only the
// rows a test needs, and opens them as descriptors.
//
// The image is the 1760-byte header and fixed regions, followed by the data
// area (data_offset 1760).  Rows and trie nodes are allocated in the data
// area and addressed by index (4-byte units), prefix records by 16-byte
// units, exactly as the converters address them.  Three layers, freely
// mixed:
//
//  - family helpers that keep both directions consistent: sbcs(), dbcs(),
//    mbcs(), gb18030();
//  - region setters and row allocation: byte_type(), to_map(), from_index(),
//    add_row16(), add_node(), add_prefix(), row16(), ...;
//  - raw pokes anywhere in the image (put8/16/32, put_bytes), e.g. to build
//    a malformed table for the validator.
//
// A new builder holds a valid table of its type with no mappings beyond the
// defaults: the ASCII-based types (1, 2, 3) map 0x00-0x7F onto U+0000-U+007F
// both ways; every other byte is unmapped (type 2: byte_type 0, type 3:
// byte_type 0xFF); the single-byte types carry subst_byte 0x1A for
// subst_ucs U+001A, which also fills their from-rows; types 2 and 4 point
// every to_map entry at an empty to-row (row 0 is the single-byte row) and
// every from_index entry at an empty from-row.  Type 10 gets a GB18030
// block with empty range lists (each list ends with its 0xFFFF record).
//
//   zel_test::table_builder b(CS_ASCII_DBCS);
//   b.byte_types(0x81, 0x9F, 2).dbcs(0x815C, 0x2015);
//   cs_t* cs = b.open();   // ... zel_cs_free(cs);
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "zel.h"

namespace zel_test {

class table_builder {
 public:
  static constexpr std::size_t header_size = 1760;  // also data_offset

  explicit table_builder(std::uint16_t cs_type, const char* name = "TESTCS");

  // --- raw access to the whole image (header and data area) ---
  table_builder& put8(std::size_t off, std::uint8_t v);
  table_builder& put16(std::size_t off, std::uint16_t v);
  table_builder& put32(std::size_t off, std::uint32_t v);
  table_builder& put_bytes(std::size_t off, const void* p, std::size_t n);
  std::uint8_t get8(std::size_t off) const;
  std::uint16_t get16(std::size_t off) const;
  // Grows or cuts the image to exactly `size` bytes (zero-filled).
  table_builder& resize(std::size_t size);
  std::size_t size() const { return img_.size(); }

  // --- header fields ---
  table_builder& name(const char* s);  // cs_name at 16, NUL-terminated
  table_builder& cs_type(std::uint16_t t);
  table_builder& scheme(std::uint16_t s);                      // 0x1100 makes the type 8
  table_builder& subst(std::uint16_t ucs, std::uint8_t byte);  // header fields only
  table_builder& hdr56(std::uint16_t v);
  table_builder& hdr62(std::uint16_t v);
  table_builder& hdr64(const unsigned char (&v)[16]);
  table_builder& data_offset(std::uint32_t v);  // the data area stays where it is

  // --- fixed regions ---
  table_builder& byte_type(unsigned b, std::uint8_t t);
  table_builder& byte_types(unsigned first, unsigned last, std::uint8_t t);
  table_builder& to_map(unsigned b, std::uint16_t v);
  table_builder& from_index(unsigned hi, std::uint16_t row);
  std::uint16_t to_map(unsigned b) const;
  std::uint16_t from_index(unsigned hi) const;

  // --- data area ---
  // Each returns the index of the new row, node or record.
  std::uint16_t add_row16(std::uint16_t fill = 0xFFFF);  // 256 x u16
  std::uint16_t add_row8(std::uint8_t fill);             // 256 x u8
  std::uint16_t add_entry_row();  // 256 multi-byte from-entries, all unmapped
  std::uint16_t add_node(std::uint16_t first, std::uint16_t count,
                         std::uint16_t fill = 0xFFFF);              // trie node
  std::uint16_t add_prefix(const std::vector<std::uint8_t>& lead);  // prefix record
  // Appends raw bytes at a multiple of `align` and returns their image offset.
  std::size_t add_raw(const void* p, std::size_t n, std::size_t align = 4);
  std::size_t row_offset(std::uint16_t r) const { return header_size + 4 * std::size_t(r); }
  std::size_t prefix_offset(std::uint16_t p) const { return header_size + 16 * std::size_t(p); }
  table_builder& row16(std::uint16_t r, unsigned i, std::uint16_t v);
  table_builder& row8(std::uint16_t r, unsigned i, std::uint8_t v);
  std::uint16_t row16(std::uint16_t r, unsigned i) const;
  table_builder& node_entry(std::uint16_t node, unsigned i, std::uint16_t v);
  table_builder& entry(std::uint16_t row, unsigned i, std::uint16_t prefix, std::uint16_t tail);

  // --- family helpers (both directions unless named _to / _from) ---
  // Single-byte (types 1, 8): byte b <-> u.
  table_builder& sbcs(unsigned b, std::uint16_t u);
  table_builder& sbcs_to(unsigned b, std::uint16_t u);
  table_builder& sbcs_from(std::uint16_t u, std::uint8_t b);
  // Double-byte (types 2, 4): a code up to 0xFF is a single byte (the row of
  // to_map[0]; type 2 also marks it byte_type 1 when it is 0x80 or more),
  // a larger code a double-byte character, lead byte first (type 2 marks
  // the lead byte_type 2).  Each lead byte gets its own to-row on first use.
  table_builder& dbcs(std::uint16_t code, std::uint16_t u);
  table_builder& dbcs_to(std::uint16_t code, std::uint16_t u);
  table_builder& dbcs_from(std::uint16_t u, std::uint16_t code);  // 0xFFFF: unmapped
  // Multi-byte (type 3): the bytes of one character (1 to 16) <-> u.  Sets
  // byte_type of the lead to the length and builds the trie path.
  table_builder& mbcs(const std::vector<std::uint8_t>& bytes, std::uint16_t u);
  table_builder& mbcs_to(const std::vector<std::uint8_t>& bytes, std::uint16_t u);
  table_builder& mbcs_from(std::uint16_t u, const std::vector<std::uint8_t>& bytes);

  // GB18030 (type 10): replaces the block with the given range lists (the
  // terminating 0xFFFF record is added) and value lists; the indexes are
  // computed.  Records must be sorted by first.
  struct gb_range {
    std::uint16_t first, last, kind, base;
  };
  table_builder& gb18030(const std::vector<gb_range>& to,
                         const std::vector<std::uint16_t>& to_values,
                         const std::vector<gb_range>& from,
                         const std::vector<std::uint16_t>& from_values);

  // --- output ---
  const std::vector<unsigned char>& image() const { return img_; }
  // Writes the image to a new file in the temporary directory; returns its
  // absolute path (empty on failure).  The caller removes it.
  std::string write_temp() const;
  // Writes the image, opens it with zel_cs_new(absolute path), removes the
  // file (the image is read whole) and returns the descriptor, or null.
  cs_t* open() const;

 private:
  std::uint16_t alloc(std::size_t bytes);
  std::uint16_t from_row_for(unsigned hi);  // a private from-row for hi
  std::uint16_t lead_row_for(unsigned lead);
  bool single_byte() const;
  bool double_byte() const;

  std::vector<unsigned char> img_;
  std::uint16_t type_;
  std::uint16_t empty_from_ = 0;                // shared unmapped from-row
  std::uint16_t empty_to_ = 0;                  // shared unmapped to-row (types 2, 4)
  std::uint16_t single_row_ = 0;                // types 2, 4: the row of to_map[0]
  std::uint16_t two_byte_prefix_ = 0xFFFF;      // type 3: the empty prefix record
  std::map<unsigned, std::uint16_t> own_from_;  // hi -> private from-row
  std::map<unsigned, std::uint16_t> own_lead_;  // lead -> private to-row
};

// RAII holder for a descriptor from table_builder::open().
struct cs_holder {
  cs_t* cs;
  explicit cs_holder(cs_t* c) : cs(c) {}
  ~cs_holder() { zel_cs_free(cs); }
  cs_holder(const cs_holder&) = delete;
  cs_holder& operator=(const cs_holder&) = delete;
  cs_t* get() const { return cs; }
  cs_t* operator->() const { return cs; }
};

}  // namespace zel_test

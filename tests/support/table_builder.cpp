// table_builder: small codeset table images for tests (see the header).
#include "table_builder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zel_test {

namespace {

// Builds a codeset table as one growing byte vector, which starts as a zeroed 1760-byte header
// with its fixed regions and gains rows, trie nodes and prefix records at its end. The constructor
// fills in the defaults of the type and points the lookups at shared empty rows. The mapping
// helpers then write both directions, and the first mapping under a high byte or lead byte gets a
// private row, so the shared rows are left alone. Places are kept as offsets or indexes, not
// pointers, because growth can move the buffer. Loading goes through a temporary file.
constexpr std::size_t off_data_offset = 0;
constexpr std::size_t off_magic = 8;
constexpr std::size_t off_name = 16;
constexpr std::size_t name_room = 32;  // the name ends before byte 48
// This field lies inside the 32 bytes that name() clears (16 to 47), so for type 10 the name has
// to be set before gb18030() stores the block offset here.
constexpr std::size_t off_gb_block = 38;
constexpr std::size_t off_cs_type = 48;
constexpr std::size_t off_scheme = 50;
constexpr std::size_t off_hdr56 = 56;
constexpr std::size_t off_subst_ucs = 58;
constexpr std::size_t off_subst_byte = 60;
constexpr std::size_t off_hdr62 = 62;
constexpr std::size_t off_hdr64 = 64;
constexpr std::size_t off_from_index = 224;
constexpr std::size_t off_to_map = 736;
constexpr std::size_t off_byte_type = 1248;

// Ends the whole test program instead of returning an error, so the chained setters and allocators
// need no failure result.
[[noreturn]] void fail(const char* what) {
  std::fputs("table_builder: ", stderr);
  std::fputs(what, stderr);
  std::fputs("\n", stderr);
  std::abort();
}

}  // namespace

table_builder::table_builder(std::uint16_t cs_type, const char* cs_name)
    : img_(header_size, 0), type_(cs_type) {
  put32(off_data_offset, header_size);
  put_bytes(off_magic, "ucv", 3);
  name(cs_name);
  put16(off_cs_type, cs_type);
  switch (cs_type) {
    case CS_ASCII_SBCS:
    case CS_EBCDIC_SBCS: {
      const std::uint8_t sub = cs_type == CS_ASCII_SBCS ? 0x1A : 0x3F;
      // Must come before the first sbcs() call: from_row_for() reads the substitution byte back
      // from the header to fill each new row.
      subst(0x1A, sub);
      empty_from_ = add_row8(sub);
      for (unsigned hi = 0; hi < 256; ++hi) from_index(hi, empty_from_);
      for (unsigned b = 0; b < 256; ++b) to_map(b, 0xFFFF);
      if (cs_type == CS_ASCII_SBCS) {
        // These mappings all fall under high byte 0, so they share one private from-row; the other
        // 255 high bytes stay on the shared row.
        for (unsigned b = 0; b < 0x80; ++b) sbcs(b, std::uint16_t(b));
      } else {
        sbcs(sub, 0x1A);
      }
      break;
    }
    case CS_ASCII_DBCS:
    case CS_EBCDIC_DBCS:
      // The first allocation in an empty data area gets index 0. Each row of 512 bytes takes 128
      // index units, so the next two rows get 128 and 256.
      single_row_ = add_row16();
      empty_to_ = add_row16();
      empty_from_ = add_row16();
      to_map(0, single_row_);
      for (unsigned b = 1; b < 256; ++b) to_map(b, empty_to_);
      for (unsigned hi = 0; hi < 256; ++hi) from_index(hi, empty_from_);
      if (cs_type == CS_ASCII_DBCS) {
        byte_types(0x00, 0x7F, 1);
        for (unsigned b = 0; b < 0x80; ++b) dbcs(std::uint16_t(b), std::uint16_t(b));
      }
      break;
    case CS_ASCII_MBCS:
      empty_from_ = add_entry_row();
      for (unsigned hi = 0; hi < 256; ++hi) from_index(hi, empty_from_);
      byte_types(0x00, 0x7F, 1);
      byte_types(0x80, 0xFF, 0xFF);
      // For this type a to_map entry holds either the character of a single byte or the index of a
      // trie node, and 0xFFFF stands for unmapped.
      for (unsigned b = 0; b < 256; ++b) to_map(b, 0xFFFF);
      for (unsigned b = 0; b < 0x80; ++b) mbcs({std::uint8_t(b)}, std::uint16_t(b));
      break;
    case CS_ASCII_GB18030:
      gb18030({}, {}, {}, {});
      break;
    default:
      break;  // UTF-8, pass-through and unassigned types read no table
  }
}

// --- raw access ---

table_builder& table_builder::put8(std::size_t off, std::uint8_t v) {
  // Writing past the end grows the image with zero bytes, so a raw write can also extend the data
  // area and move where the next row goes.
  if (off >= img_.size()) img_.resize(off + 1, 0);
  img_[off] = v;
  return *this;
}

table_builder& table_builder::put16(std::size_t off, std::uint16_t v) {
  // Values are stored low byte first whatever the host's byte order: 0x2015 becomes 0x15, 0x20.
  put8(off, std::uint8_t(v));
  return put8(off + 1, std::uint8_t(v >> 8));
}

table_builder& table_builder::put32(std::size_t off, std::uint32_t v) {
  put16(off, std::uint16_t(v));
  return put16(off + 2, std::uint16_t(v >> 16));
}

table_builder& table_builder::put_bytes(std::size_t off, const void* p, std::size_t n) {
  // An empty block may come with a null pointer, which memcpy must not be given.
  if (n == 0) return *this;
  if (off + n > img_.size()) img_.resize(off + n, 0);
  std::memcpy(img_.data() + off, p, n);
  return *this;
}

std::uint8_t table_builder::get8(std::size_t off) const {
  // Reads past the end give 0, the same value that growth would put there.
  return off < img_.size() ? img_[off] : 0;
}

std::uint16_t table_builder::get16(std::size_t off) const {
  return std::uint16_t(get8(off) | get8(off + 1) << 8);
}

table_builder& table_builder::resize(std::size_t size) {
  img_.resize(size, 0);
  return *this;
}

// --- header ---

table_builder& table_builder::name(const char* s) {
  std::size_t n = std::strlen(s);
  // Leaves room for the terminating NUL: at most 31 characters are kept and the rest is cut off.
  if (n >= name_room) n = name_room - 1;
  std::memset(img_.data() + off_name, 0, name_room);
  return put_bytes(off_name, s, n);
}

table_builder& table_builder::cs_type(std::uint16_t t) { return put16(off_cs_type, t); }
table_builder& table_builder::scheme(std::uint16_t s) { return put16(off_scheme, s); }

table_builder& table_builder::subst(std::uint16_t ucs, std::uint8_t byte) {
  // Rows that already exist keep their old fill byte; only from-rows created after this call pick
  // up the new one.
  put16(off_subst_ucs, ucs);
  return put8(off_subst_byte, byte);
}

table_builder& table_builder::hdr56(std::uint16_t v) { return put16(off_hdr56, v); }
table_builder& table_builder::hdr62(std::uint16_t v) { return put16(off_hdr62, v); }
table_builder& table_builder::hdr64(const unsigned char (&v)[16]) {
  return put_bytes(off_hdr64, v, 16);
}
table_builder& table_builder::data_offset(std::uint32_t v) { return put32(off_data_offset, v); }

// --- fixed regions ---

table_builder& table_builder::byte_type(unsigned b, std::uint8_t t) {
  return put8(off_byte_type + (b & 0xFF), t);
}

table_builder& table_builder::byte_types(unsigned first, unsigned last, std::uint8_t t) {
  // The second test stops the loop at 255, so a larger last does not wrap round to byte 0 through
  // the mask in byte_type().
  for (unsigned b = first; b <= last && b < 256; ++b) byte_type(b, t);
  return *this;
}

table_builder& table_builder::to_map(unsigned b, std::uint16_t v) {
  return put16(off_to_map + 2 * (b & 0xFF), v);
}

table_builder& table_builder::from_index(unsigned hi, std::uint16_t row) {
  return put16(off_from_index + 2 * (hi & 0xFF), row);
}

std::uint16_t table_builder::to_map(unsigned b) const { return get16(off_to_map + 2 * (b & 0xFF)); }
std::uint16_t table_builder::from_index(unsigned hi) const {
  return get16(off_from_index + 2 * (hi & 0xFF));
}

// --- data area ---

std::uint16_t table_builder::alloc(std::size_t bytes) {
  std::size_t at = img_.size();
  if (at < header_size) at = header_size;
  // Rounds up to the next 4-byte unit counted from the start of the data area. With 5 data bytes
  // in use, the new row starts at data offset 8 and gets index 2.
  at = header_size + (at - header_size + 3) / 4 * 4;
  const std::size_t index = (at - header_size) / 4;
  if (index > 0xFFFF) fail("data area too large for 16-bit row indexes");
  img_.resize(at + bytes, 0);
  return std::uint16_t(index);
}

std::uint16_t table_builder::add_row16(std::uint16_t fill) {
  const std::uint16_t r = alloc(512);
  // The fill goes through row16() because a 16-bit value has to be laid down in the byte order of
  // the image, which memset cannot do.
  for (unsigned i = 0; i < 256; ++i) row16(r, i, fill);
  return r;
}

std::uint16_t table_builder::add_row8(std::uint8_t fill) {
  const std::uint16_t r = alloc(256);
  std::memset(img_.data() + row_offset(r), fill, 256);
  return r;
}

std::uint16_t table_builder::add_entry_row() {
  const std::uint16_t r = alloc(1024);
  // 0xFFFF in both halves marks an unmapped character; a prefix of 0xFFFF with another tail is a
  // single-byte character, as mbcs_from() writes it.
  for (unsigned i = 0; i < 256; ++i) entry(r, i, 0xFFFF, 0xFFFF);
  return r;
}

std::uint16_t table_builder::add_node(std::uint16_t first, std::uint16_t count,
                                      std::uint16_t fill) {
  // A node is its count, its first value and then count 16-bit slots. A full node of 256 slots
  // takes 516 bytes, or 129 index units.
  const std::uint16_t r = alloc(4 + 2 * std::size_t(count));
  put16(row_offset(r), count);
  put16(row_offset(r) + 2, first);
  for (unsigned i = 0; i < count; ++i) node_entry(r, i, fill);
  return r;
}

std::uint16_t table_builder::add_prefix(const std::vector<std::uint8_t>& lead) {
  // The record has 16 bytes and the last two hold the length. With the two bytes kept in the
  // entry's tail, this gives the limit of 16 bytes per character.
  if (lead.size() > 14) fail("a prefix record holds at most 14 bytes");
  std::size_t at = img_.size();
  // Prefix records are counted in 16-byte units, unlike rows. With 516 data bytes in use, the
  // record starts at data offset 528 and gets index 33.
  at = header_size + (at - header_size + 15) / 16 * 16;
  const std::size_t index = (at - header_size) / 16;
  // Index 0xFFFF is kept free because a from-entry uses it to say that there is no prefix record.
  if (index > 0xFFFE) fail("data area too large for 16-bit prefix indexes");
  img_.resize(at + 16, 0);
  if (!lead.empty()) std::memcpy(img_.data() + at, lead.data(), lead.size());
  put16(at + 14, std::uint16_t(lead.size()));
  return std::uint16_t(index);
}

std::size_t table_builder::add_raw(const void* p, std::size_t n, std::size_t align) {
  if (align == 0) align = 1;
  // The alignment is counted from the start of the image, not of the data area, and the result is
  // a byte offset rather than a row index.
  std::size_t at = (img_.size() + align - 1) / align * align;
  img_.resize(at, 0);
  put_bytes(at, p, n);
  return at;
}

table_builder& table_builder::row16(std::uint16_t r, unsigned i, std::uint16_t v) {
  return put16(row_offset(r) + 2 * (i & 0xFF), v);
}

table_builder& table_builder::row8(std::uint16_t r, unsigned i, std::uint8_t v) {
  return put8(row_offset(r) + (i & 0xFF), v);
}

std::uint16_t table_builder::row16(std::uint16_t r, unsigned i) const {
  return get16(row_offset(r) + 2 * (i & 0xFF));
}

table_builder& table_builder::node_entry(std::uint16_t node, unsigned i, std::uint16_t v) {
  // i is the slot number and the node's first value is not subtracted. mbcs_to() can pass a byte
  // value directly because its nodes start at 0.
  return put16(row_offset(node) + 4 + 2 * std::size_t(i), v);
}

table_builder& table_builder::entry(std::uint16_t row, unsigned i, std::uint16_t prefix,
                                    std::uint16_t tail) {
  const std::size_t off = row_offset(row) + 4 * (i & 0xFF);
  put16(off, prefix);
  return put16(off + 2, tail);
}

// --- family helpers ---

bool table_builder::single_byte() const {
  return type_ == CS_ASCII_SBCS || type_ == CS_EBCDIC_SBCS;
}
bool table_builder::double_byte() const {
  return type_ == CS_ASCII_DBCS || type_ == CS_EBCDIC_DBCS;
}

std::uint16_t table_builder::from_row_for(unsigned hi) {
  // Masked in the same way as in from_index(), so the map key and the index slot always agree.
  hi &= 0xFF;
  const auto it = own_from_.find(hi);
  if (it != own_from_.end()) return it->second;
  std::uint16_t r;
  if (single_byte()) r = add_row8(get8(off_subst_byte));
  else if (double_byte()) r = add_row16();
  else r = add_entry_row();
  // The new row starts unmapped and replaces whatever from_index() held for hi. A row that a test
  // attached by hand is therefore dropped by the first helper call for that high byte.
  from_index(hi, r);
  own_from_[hi] = r;
  return r;
}

std::uint16_t table_builder::lead_row_for(unsigned lead) {
  lead &= 0xFF;
  const auto it = own_lead_.find(lead);
  if (it != own_lead_.end()) return it->second;
  std::uint16_t r;
  if (double_byte()) {
    r = add_row16();
  } else {
    // A full node starting at 0 has a slot for each possible next byte, so later characters with
    // the same lead never need it enlarged.
    r = add_node(0, 256);
  }
  to_map(lead, r);
  own_lead_[lead] = r;
  return r;
}

table_builder& table_builder::sbcs(unsigned b, std::uint16_t u) {
  sbcs_to(b, u);
  return sbcs_from(u, std::uint8_t(b));
}

table_builder& table_builder::sbcs_to(unsigned b, std::uint16_t u) { return to_map(b, u); }

table_builder& table_builder::sbcs_from(std::uint16_t u, std::uint8_t b) {
  return row8(from_row_for(u >> 8), u & 0xFF, b);
}

table_builder& table_builder::dbcs(std::uint16_t code, std::uint16_t u) {
  // For code 0x815C and U+2015, the to-row of lead 0x81 gets 0x2015 in slot 0x5C, and the from-row
  // of high byte 0x20 gets 0x815C in slot 0x15.
  dbcs_to(code, u);
  return dbcs_from(u, code);
}

table_builder& table_builder::dbcs_to(std::uint16_t code, std::uint16_t u) {
  if (code <= 0xFF) {
    // Bytes below 0x80 already have type 1 from the constructor. The EBCDIC type leaves the
    // byte_type region alone.
    if (type_ == CS_ASCII_DBCS && code >= 0x80) byte_type(code, 1);
    return row16(single_row_, code, u);
  }
  // The lead is at least 1 here, so lead_row_for() cannot replace entry 0, which points at the
  // single-byte row.
  const unsigned lead = code >> 8;
  if (type_ == CS_ASCII_DBCS) byte_type(lead, 2);
  return row16(lead_row_for(lead), code & 0xFF, u);
}

table_builder& table_builder::dbcs_from(std::uint16_t u, std::uint16_t code) {
  return row16(from_row_for(u >> 8), u & 0xFF, code);
}

table_builder& table_builder::mbcs(const std::vector<std::uint8_t>& bytes, std::uint16_t u) {
  mbcs_to(bytes, u);
  return mbcs_from(u, bytes);
}

table_builder& table_builder::mbcs_to(const std::vector<std::uint8_t>& bytes, std::uint16_t u) {
  if (bytes.empty() || bytes.size() > 16) fail("a multi-byte character has 1 to 16 bytes");
  const unsigned lead = bytes[0];
  // The length belongs to the lead byte, so characters that share a lead need the same length; the
  // last call decides it.
  byte_type(lead, std::uint8_t(bytes.size()));
  if (bytes.size() == 1) return to_map(lead, u);
  std::uint16_t node = lead_row_for(lead);
  // Follows the bytes between the lead and the last one, adding a node where the path has none. A
  // new four-byte character gets three nodes: one for the lead and two made here. The last byte
  // selects the slot that holds u.
  for (std::size_t i = 1; i + 1 < bytes.size(); ++i) {
    const std::size_t at = row_offset(node) + 4 + 2 * std::size_t(bytes[i]);
    std::uint16_t next = get16(at);
    if (next == 0xFFFF) {
      next = add_node(0, 256);
      put16(row_offset(node) + 4 + 2 * std::size_t(bytes[i]), next);
    }
    node = next;
  }
  return node_entry(node, bytes.back(), u);
}

table_builder& table_builder::mbcs_from(std::uint16_t u, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() > 16) fail("a multi-byte character has 1 to 16 bytes");
  const std::uint16_t row = from_row_for(u >> 8);
  if (bytes.size() == 1) return entry(row, u & 0xFF, 0xFFFF, bytes[0]);
  std::uint16_t prefix;
  if (bytes.size() == 2) {
    // Two-byte characters need a real record of length 0, since prefix 0xFFFF already means a
    // single byte. One record is enough for all of them.
    if (two_byte_prefix_ == 0xFFFF) two_byte_prefix_ = add_prefix({});
    prefix = two_byte_prefix_;
  } else {
    // Each call adds its own record, even for a prefix seen before. The bytes 8E A2 A1 A1 give the
    // prefix 8E A2 and the tail 0xA1A1.
    prefix = add_prefix(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 2));
  }
  const std::size_t n = bytes.size();
  return entry(row, u & 0xFF, prefix, std::uint16_t(bytes[n - 2] << 8 | bytes[n - 1]));
}

table_builder& table_builder::gb18030(const std::vector<gb_range>& to,
                                      const std::vector<std::uint16_t>& to_values,
                                      const std::vector<gb_range>& from,
                                      const std::vector<std::uint16_t>& from_values) {
  // Each list ends with a record that every walk stops at: the to-direction
  // one lies above every key; the from-direction one covers U+FFFF, mapping
  // it to its four-byte code (0x84 0x31 0xA4 0x39, code number 63486).
  std::vector<gb_range> to_list = to, from_list = from;
  to_list.push_back({0xFFFF, 0xFFFF, 0, 0});
  from_list.push_back({0xFFFF, 0xFFFF, 2, 63486});

  std::vector<std::uint16_t> el;
  // Appends one direction as range records, a 128-entry index and the values. start[] receives
  // where each part begins, counted in 16-bit elements of el, not in bytes.
  auto add_list = [&el](const std::vector<gb_range>& list, const std::vector<std::uint16_t>& values,
                        std::uint32_t start[3]) {
    start[0] = std::uint32_t(el.size());
    for (const gb_range& r : list) el.insert(el.end(), {r.first, r.last, r.kind, r.base});
    start[1] = std::uint32_t(el.size());
    // Each index entry covers 512 keys and holds the number of records that end before them, which
    // is where a search can begin. A first record ending at 0x0451 gives 0 for block 2 (from
    // 0x0400) and 1 for block 3 (from 0x0600).
    for (std::uint32_t blk = 0; blk < 128; ++blk) {
      std::uint16_t n = 0;
      while (n < list.size() && list[n].last < (blk << 9)) ++n;
      el.push_back(n);
    }
    start[2] = std::uint32_t(el.size());
    el.insert(el.end(), values.begin(), values.end());
  };
  std::uint32_t from_start[3], to_start[3];
  add_list(from_list, from_values, from_start);
  add_list(to_list, to_values, to_start);

  // The block has 32 bytes for the two sets of starts, then the elements. With empty lists each
  // direction has 4 + 128 elements, so the block is 560 bytes long.
  std::vector<unsigned char> block(32 + 2 * el.size(), 0);
  auto put = [&block](std::size_t off, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) block[off + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  for (int i = 0; i < 3; ++i) {
    put(4 * std::size_t(i), from_start[i], 4);
    put(16 + 4 * std::size_t(i), to_start[i], 4);
  }
  for (std::size_t i = 0; i < el.size(); ++i) put(32 + 2 * i, el[i], 2);
  const std::size_t at = add_raw(block.data(), block.size(), 4);
  // The header field for the offset has 16 bits. A replaced block stays in the image as unused
  // bytes, so repeated calls also use up this range.
  if (at > 0xFFFF) fail("the GB18030 block must start below 64 KiB");
  return put16(off_gb_block, std::uint16_t(at));
}

// --- output ---

std::string table_builder::write_temp() const {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/zel_table_XXXXXX";
  // mkstemp creates the file and writes the unique name over the X's in path, so path must be
  // modifiable.
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  std::size_t done = 0;
  // write() may take only part of the data, so the loop goes on from the first byte not yet
  // written.
  while (done < img_.size()) {
    const ssize_t w = ::write(fd, img_.data() + done, img_.size() - done);
    if (w <= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return {};
    }
    done += std::size_t(w);
  }
  ::close(fd);
  // A relative TMPDIR gives a relative path; the current directory is put in front, since callers
  // are promised an absolute one.
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
  }
  return path;
}

cs_t* table_builder::open() const {
  const std::string path = write_temp();
  if (path.empty()) return nullptr;
  // The file is removed after this call whether or not it returns a descriptor, so a rejected
  // table leaves nothing behind.
  cs_t* cs = zel_cs_new(path.c_str());
  ::unlink(path.c_str());
  return cs;
}

}  // namespace zel_test

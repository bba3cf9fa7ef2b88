// Every shipped table holds exactly the mappings that ICU reports for its
// converter, read at the level of the table image: the regions each family
// reads, decoded as the converters decode them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codeset/table_view.hpp"
#include "codeset/validate.hpp"
#include "shipped.hpp"

namespace {

using shipped::mappings;
namespace layout = zel::layout;

// A bounds-checked reader of a table image: a read outside the image gives
// 0xFFFF (or 0xFF) and is counted, so a broken table fails the test instead
// of reading out of bounds.
class image {
 public:
  explicit image(const std::vector<unsigned char>& b) : b_(b) {}
  std::size_t size() const { return b_.size(); }
  std::uint8_t u8(std::size_t off) const {
    if (off >= b_.size()) return ++bad_, 0xFF;
    return b_[off];
  }
  std::uint16_t u16(std::size_t off) const {
    if (off > b_.size() || b_.size() - off < 2) return ++bad_, 0xFFFF;
    return zel::table_view(b_.data()).u16(off);
  }
  std::uint32_t u32(std::size_t off) const {
    if (off > b_.size() || b_.size() - off < 4) return ++bad_, 0xFFFFFFFFu;
    return zel::table_view(b_.data()).u32(off);
  }
  std::size_t data() const { return u32(layout::data_offset); }
  std::size_t row(std::uint16_t r) const { return data() + layout::row_unit * r; }
  std::uint16_t to_map(unsigned b) const { return u16(layout::to_map + 2 * b); }
  std::uint16_t from_index(unsigned hi) const { return u16(layout::from_index + 2 * hi); }
  std::uint8_t byte_type(unsigned b) const { return u8(layout::byte_type + b); }
  long bad() const { return bad_; }

 private:
  const std::vector<unsigned char>& b_;
  mutable long bad_ = 0;
};

using to_table = std::map<std::string, std::uint16_t>;
using from_table = std::map<std::uint16_t, std::string>;

std::string byte(unsigned b) { return std::string(1, char(b)); }
std::string pair(unsigned hi, unsigned lo) { return std::string{char(hi), char(lo)}; }

// Single-byte tables (types 1 and 8).
void read_sbcs(const image& t, to_table* to, from_table* from) {
  for (unsigned b = 0; b < 256; ++b)
    if (const std::uint16_t v = t.to_map(b); v != 0xFFFF) (*to)[byte(b)] = v;
  const std::uint8_t subst = t.u8(layout::subst_byte);
  const std::uint16_t subst_ucs = t.u16(layout::subst_ucs);
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    const std::uint8_t c = t.u8(t.row(t.from_index(v >> 8)) + (v & 0xFF));
    if (c == subst && (v != subst_ucs || v == 0xFFFF)) continue;
    (*from)[std::uint16_t(v)] = byte(c);
  }
}

// 16-bit from-rows (types 2 and 4): a code up to 0xFF is one byte.
void read_from16(const image& t, from_table* from) {
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    const std::uint16_t c = t.u16(t.row(t.from_index(v >> 8)) + 2 * (v & 0xFF));
    if (c == 0xFFFF) continue;
    (*from)[std::uint16_t(v)] = c <= 0xFF ? byte(c) : pair(c >> 8, c & 0xFF);
  }
}

// ASCII double-byte tables: bytes below 0x80 are single-byte characters
// whatever byte_type says (the converters never read it for them).
void read_dbcs(const image& t, to_table* to, from_table* from) {
  const std::size_t single = t.row(t.to_map(0));
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned type = b < 0x80 ? 1 : t.byte_type(b);
    if (type == 1) {
      if (const std::uint16_t v = t.u16(single + 2 * b); v != 0xFFFF) (*to)[byte(b)] = v;
    } else if (type == 2) {
      const std::size_t r = t.row(t.to_map(b));
      for (unsigned c = 0; c < 256; ++c)
        if (const std::uint16_t v = t.u16(r + 2 * c); v != 0xFFFF) (*to)[pair(b, c)] = v;
    }
  }
  read_from16(t, from);
}

// Stateful EBCDIC: the single-byte to-row for every byte, and the to-rows
// of the first bytes 0x40 to 0xFE of the double-byte state.
void read_ebcdic_dbcs(const image& t, to_table* to, from_table* from) {
  const std::size_t single = t.row(t.to_map(0));
  for (unsigned b = 0; b < 256; ++b)
    if (const std::uint16_t v = t.u16(single + 2 * b); v != 0xFFFF) (*to)[byte(b)] = v;
  for (unsigned b = 0x40; b <= 0xFE; ++b) {
    const std::size_t r = t.row(t.to_map(b));
    for (unsigned c = 0; c < 256; ++c)
      if (const std::uint16_t v = t.u16(r + 2 * c); v != 0xFFFF) (*to)[pair(b, c)] = v;
  }
  read_from16(t, from);
}

// Multi-byte tables: every path through the trie, and the from-entries
// with their prefix records.
void walk_trie(const image& t, std::uint16_t node, std::string seq, std::size_t left,
               to_table* to) {
  const std::size_t off = t.row(node);
  const unsigned count = t.u16(off), first = t.u16(off + 2);
  for (unsigned k = 0; k < count && first + k < 256 && t.bad() == 0; ++k) {
    const std::uint16_t e = t.u16(off + 4 + 2 * k);
    if (e == 0xFFFF) continue;
    const std::string s = seq + char(first + k);
    if (left == 1) (*to)[s] = e;
    else walk_trie(t, e, s, left - 1, to);
  }
}

void read_mbcs(const image& t, to_table* to, from_table* from) {
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned type = b < 0x80 ? 1 : t.byte_type(b);
    const std::uint16_t v = t.to_map(b);
    if (type == 1) {
      if (v != 0xFFFF) (*to)[byte(b)] = v;
    } else if (type >= 2 && type <= 254 && v != 0xFFFF) {
      walk_trie(t, v, byte(b), type - 1, to);
    }
  }
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    const std::size_t e = t.row(t.from_index(v >> 8)) + 4 * (v & 0xFF);
    const std::uint16_t p = t.u16(e), w = t.u16(e + 2);
    if (w <= 0xFF) {
      (*from)[std::uint16_t(v)] = byte(w);
    } else if (p != 0xFFFF) {
      const std::size_t rec = t.data() + layout::prefix_unit * p;
      const unsigned n = t.u16(rec + layout::max_prefix);
      std::string s;
      for (unsigned i = 0; i < n && i < layout::max_prefix; ++i) s.push_back(char(t.u8(rec + i)));
      (*from)[std::uint16_t(v)] = s + pair(w >> 8, w & 0xFF);
    }
  }
}

// GB18030: the range lists of the block, looked up as the converters do.
struct gb_block {
  const image& t;
  std::size_t elements;  // byte offset of the u16 array
  std::uint32_t start[8];

  explicit gb_block(const image& img) : t(img) {
    const std::size_t block = t.u16(layout::gb_block);
    elements = block + layout::gb_elements;
    for (std::size_t i = 0; i < 8; ++i) start[i] = t.u32(block + 4 * i);
  }
  std::uint16_t element(std::size_t n) const { return t.u16(elements + 2 * n); }

  // To-direction: the last covering record of kind 1 or 2 wins; false when
  // none covers the key or the result is 0xFFFF.
  bool to(std::uint32_t k, std::uint16_t* out) const {
    std::size_t p = start[4] + 4 * std::size_t(element(start[5] + (k >> 9)));
    bool found = false;
    for (int guard = 0; guard < 70000 && t.bad() == 0; ++guard, p += 4) {
      const std::uint16_t first = element(p), last = element(p + 1), kind = element(p + 2),
                          base = element(p + 3);
      if (k < first) break;
      if (k <= last && kind == 1) *out = element(start[6] + base + (k - first)), found = true;
      if (k <= last && kind == 2) *out = std::uint16_t(base + (k - first)), found = true;
    }
    return found && *out != 0xFFFF;
  }

  // From-direction: the covering record decides; the bytes, or false.
  bool from(std::uint32_t v, std::string* out) const {
    std::size_t p = start[0] + 4 * std::size_t(element(start[1] + (v >> 9)));
    for (int guard = 0; guard < 70000 && t.bad() == 0; ++guard, p += 4) {
      const std::uint16_t first = element(p), last = element(p + 1), kind = element(p + 2),
                          base = element(p + 3);
      if (v < first) return false;
      if (v > last) continue;
      std::uint32_t m = 0;
      if (kind == 1) m = element(start[2] + base + (v - first));
      if (kind == 2) m = base + (v - first);
      if (m == 0) {
        *out = byte((base + v - first) & 0xFF);
      } else if (m <= 24066) {
        *out = pair(0x81 + (m - 1) / 191, 0x40 + (m - 1) % 191);
      } else {
        std::uint32_t x = m - 24067;
        const char b4 = char(0x30 + x % 10);
        x /= 10;
        const char b3 = char(0x81 + x % 126);
        x /= 126;
        const char b2 = char(0x30 + x % 10);
        const char b1 = char(0x81 + x / 10);
        *out = std::string{b1, b2, b3, b4};
      }
      return true;
    }
    return false;
  }
};

std::string gb_bytes(std::uint32_t k) {
  if (k <= 24066) return pair(0x81 + (k - 1) / 191, 0x40 + (k - 1) % 191);
  std::uint32_t x = k - 24067;
  const char b4 = char(0x30 + x % 10);
  x /= 10;
  const char b3 = char(0x81 + x % 126);
  x /= 126;
  return std::string{char(0x81 + x / 10), char(0x30 + x % 10), b3, b4};
}

void read_gb18030(const image& t, to_table* to, from_table* from) {
  // ASCII passes through the converters without the table.
  for (unsigned b = 0; b < 0x80; ++b)
    (*to)[byte(b)] = std::uint16_t(b), (*from)[std::uint16_t(b)] = byte(b);
  const gb_block g(t);
  std::uint16_t u = 0;
  for (std::uint32_t k = 1; k <= 0xFFFE; ++k)
    if (g.to(k, &u)) (*to)[gb_bytes(k)] = u;
  std::string s;
  for (std::uint32_t v = 0x80; v <= 0xFFFF; ++v)
    if (g.from(v, &s)) (*from)[std::uint16_t(v)] = s;
}

class shipped_table : public ::testing::TestWithParam<shipped::row> {};

TEST_P(shipped_table, holds_exactly_icu_mappings) {
  const shipped::row& row = GetParam();
  ZEL_REQUIRE_TABLES();
#ifndef ZEL_HAVE_ICU
  GTEST_SKIP() << "ICU is not available";
#endif
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(shipped::read_file(shipped::codeset_dir() + "/" + row.name, &bytes))
      << "the table " << row.name << " was not built";
  const image t(bytes);

  // Header.
  ASSERT_GE(bytes.size(), layout::min_size);
  EXPECT_EQ(0, std::memcmp(bytes.data() + layout::magic, "ucv", 3));
  const std::size_t name_end = row.type == 10 ? layout::gb_cs_name_end : layout::cs_name_end;
  const void* nul = std::memchr(bytes.data() + layout::cs_name, 0, name_end - layout::cs_name);
  ASSERT_NE(nul, nullptr) << "the codeset name does not end inside its field";
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data() + layout::cs_name), row.name.c_str());
  EXPECT_EQ(t.u16(layout::cs_type), row.type);
  EXPECT_EQ(t.u16(layout::scheme) == layout::ebcdic_scheme, row.type == 8)
      << "the EBCDIC single-byte scheme marks type 8 tables only";
  ASSERT_TRUE(zel::validate_table(bytes.data(), bytes.size()));
  EXPECT_EQ(zel::table_type(bytes.data()), unsigned(row.type));

  const mappings icu = shipped::icu_mappings(row.icu.c_str(), row.type);
  ASSERT_FALSE(icu.to.empty()) << "ICU has no converter " << row.icu;

  to_table to;
  from_table from;
  switch (row.type) {
    case 1:
    case 8:
      read_sbcs(t, &to, &from);
      ASSERT_EQ(icu.subchar.size(), 1u);
      EXPECT_EQ(t.u8(layout::subst_byte), static_cast<unsigned char>(icu.subchar[0]));
      {
        const auto it = icu.to.find(icu.subchar);
        EXPECT_EQ(t.u16(layout::subst_ucs), it == icu.to.end() ? 0xFFFF : it->second);
      }
      break;
    case 2:
      read_dbcs(t, &to, &from);
      break;
    case 3:
      read_mbcs(t, &to, &from);
      break;
    case 4:
      read_ebcdic_dbcs(t, &to, &from);
      break;
    case 10:
      read_gb18030(t, &to, &from);
      break;
    default:
      FAIL() << "unknown type " << row.type;
  }
  EXPECT_EQ(t.bad(), 0) << "reads outside the image";
  EXPECT_EQ(shipped::diff(icu.to, to), "") << row.name << ", native to Unicode";
  EXPECT_EQ(shipped::diff(icu.from, from), "") << row.name << ", Unicode to native";

  // The sources file tells what the table holds, and what it leaves out.
  long round_trips = 0, from_only = 0, to_only = 0;
  for (const auto& [u, b] : from) {
    const auto it = to.find(b);
    ++(it != to.end() && it->second == u ? round_trips : from_only);
  }
  for (const auto& [b, u] : to) {
    const auto it = from.find(u);
    if (it == from.end() || it->second != b) ++to_only;
  }
  const std::vector<shipped::source> sources = shipped::sources();
  const auto src = std::find_if(sources.begin(), sources.end(),
                                [&](const shipped::source& s) { return s.name == row.name; });
  ASSERT_NE(src, sources.end()) << "the sources file does not list " << row.name;
  EXPECT_EQ(src->type, row.type);
  EXPECT_EQ(src->converter, shipped::icu_canonical(row.icu.c_str()));
  EXPECT_EQ(src->round_trips, round_trips);
  EXPECT_EQ(src->from_fallbacks, from_only);
  EXPECT_EQ(src->to_fallbacks, to_only);
  EXPECT_EQ(src->beyond_bmp, icu.beyond_bmp);
}

std::string row_name(const ::testing::TestParamInfo<shipped::row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(manifest, shipped_table, ::testing::ValuesIn(shipped::manifest()),
                         row_name);

// The manifest holds every table the library is documented to ship, each
// once, under a name in the key form, with a converter ICU knows.
TEST(shipped_manifest, lists_the_required_tables) {
  const char* required[] = {
      "ANSIX341968", "ISO88591", "ISO88592", "ISO88595", "ISO88596", "ISO88597", "ISO88599",
      "ISO885913", "ISO885915", "CP1250", "CP1251", "CP1252", "CP437", "CP850", "CP866", "KOI8R",
      "KOI8U", "TIS620", "SHIFTJIS", "EUCKR", "CP949", "BIG5", "GBK", "GB2312", "EUCJP", "EUCTW",
      "GB18030", "CP037", "CP273", "CP277", "CP278", "CP280", "CP284", "CP285", "CP297", "CP500",
      "CP871", "CP1047", "CP1140", "CP930", "CP939", "CP933", "CP935", "CP937",
      // The EBCDIC code pages mainframe sites use, national and Euro variants.
      "CP290", "CP420", "CP424", "CP870", "CP875", "CP1025", "CP1026", "CP1097", "CP1112", "CP1122",
      "CP1123", "CP1130", "CP1132", "CP1137", "CP1141", "CP1142", "CP1143", "CP1144", "CP1145",
      "CP1146", "CP1147", "CP1148", "CP1149", "CP1153", "CP1154", "CP1155", "CP1156", "CP1157",
      "CP1158", "CP1160", "CP1164", "CP4971", "CP12712", "CP16804", "CP1364", "CP1371", "CP1388",
      "CP1390", "CP1399",
      // DOS, Mac, Hong Kong.
      "CP852", "CP855", "CP857", "CP858", "CP862", "CP864", "CP869", "MACINTOSH", "MACCYRILLIC",
      "BIG5HKSCS"};
  std::map<std::string, int> count;
  for (const shipped::row& r : shipped::manifest()) {
    ++count[r.name];
    EXPECT_EQ(shipped::key_of(r.name), r.name);
#ifdef ZEL_HAVE_ICU
    EXPECT_FALSE(shipped::icu_canonical(r.icu.c_str()).empty()) << r.icu;
#endif
  }
  for (const char* name : required) EXPECT_EQ(count[name], 1) << name;
  for (const auto& [name, n] : count) EXPECT_EQ(n, 1) << name;
}

// The sources file beside the tables lists every row of the manifest, in
// its order, with its type and a version of ICU.
TEST(shipped_sources, one_line_per_table_in_manifest_order) {
  ZEL_REQUIRE_TABLES();
  const std::vector<shipped::source> sources = shipped::sources();
  const auto& rows = shipped::manifest();
  ASSERT_EQ(sources.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(sources[i].name, rows[i].name);
    EXPECT_EQ(sources[i].type, rows[i].type);
    EXPECT_FALSE(sources[i].icu_version.empty());
    EXPECT_GT(sources[i].round_trips, 0);
  }
  // The tables that leave out characters beyond the BMP are named in the
  // tables' README, which says so.
  std::string readme;
  for (const std::string& l : shipped::read_lines(ZEL_SOURCE_DIR "/tables/README.md"))
    readme += l + "\n";
  int beyond = 0;
  for (const shipped::source& s : sources) {
    if (s.beyond_bmp == 0) continue;
    ++beyond;
    EXPECT_NE(readme.find(s.name), std::string::npos)
        << s.name << " leaves out " << s.beyond_bmp << " characters beyond the BMP";
  }
  EXPECT_GE(beyond, 4) << "EUCTW, BIG5HKSCS, CP1390 and CP1399 at least";
}

}  // namespace

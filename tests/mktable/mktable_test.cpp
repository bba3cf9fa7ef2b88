// zel-mktable: the compiled fixtures hold exactly their UCM mappings as the
// converters read them (each family's lookup is modelled here from the
// table layout), pass the loader's validation, and survive a dump and
// recompile byte for byte; the error and warning paths report the file and
// line.  The tool runs as a child process (ZEL_MKTABLE).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codeset/table_view.hpp"
#include "codeset/validate.hpp"
#include "zel.h"

namespace {

namespace L = zel::layout;
using bytes = std::string;

struct fixture {
  const char* name;
  unsigned type;
  const char* ucm;
};

const fixture fixtures[] = {
    {"FIXSBCS", 1, "fix_sbcs.ucm"},           {"FIXEBCDIC", 8, "fix_ebcdic.ucm"},
    {"FIXDBCS", 2, "fix_dbcs.ucm"},           {"FIXMBCS", 3, "fix_mbcs.ucm"},
    {"FIXMBCS4", 3, "fix_mbcs4.ucm"},         {"FIXEBCDICDBCS", 4, "fix_ebcdic_dbcs.ucm"},
    {"FIXEBCDIC930", 4, "fix_ebcdic930.ucm"}, {"FIXGB18030", 10, "fix_gb18030.ucm"},
};

std::string table_path(const fixture& f) {
  return std::string(ZEL_BINARY_DIR) + "/tests/fixtures/" + f.name;
}
std::string ucm_path(const fixture& f) {
  return std::string(ZEL_SOURCE_DIR) + "/tests/fixtures/" + f.ucm;
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}
std::string read_text(const std::string& path) {
  const auto v = read_file(path);
  return std::string(v.begin(), v.end());
}
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A private scratch directory, removed at the end of the test.
class scratch {
 public:
  scratch() {
    char tmpl[] = "/tmp/zel-mktable-test-XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
  }
  ~scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

struct result {
  int status;
  std::string out, err;
};

// Runs zel-mktable with the arguments (each quoted) and collects its output.
result run(const scratch& s, const std::vector<std::string>& args) {
  std::string cmd = std::string("'") + ZEL_MKTABLE + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " >'" + s / "stdout" + "' 2>'" + s / "stderr" + "'";
  const int raw = std::system(cmd.c_str());
  result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(s / "stdout"),
           read_text(s / "stderr")};
  return r;
}

// The mappings of a UCM file, read independently of the tool.
struct mappings {
  std::map<bytes, unsigned> to;    // precision 0 and 3
  std::map<unsigned, bytes> from;  // precision 0 and 1
  std::set<std::string> lines;     // "<UXXXX> \xNN |p", comments removed
};

mappings read_ucm(const std::string& text) {
  mappings m;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.compare(0, 2, "<U") != 0) continue;
    line = line.substr(0, line.find('#'));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    const unsigned u = unsigned(std::stoul(line.substr(2), nullptr, 16));
    bytes b;
    for (std::size_t i = line.find("\\x"); i != std::string::npos && line.compare(i, 2, "\\x") == 0;
         i += 4)
      b += char(std::stoul(line.substr(i + 2, 2), nullptr, 16));
    const int p = line.back() - '0';
    m.lines.insert(line);
    if (p == 0 || p == 3) m.to[b] = u;
    if (p == 0 || p == 1) m.from[u] = b;
  }
  return m;
}

bytes one(unsigned c) { return bytes(1, char(c)); }
bytes two(unsigned c) { return bytes{char(c >> 8), char(c & 0xFF)}; }

// --- The converters' lookups, modelled on the table layout -----------------

// What a to-lookup gives for a sequence: the UCS-2 value, 0xFFFF for none.
// What a from-lookup gives for a value: the native bytes, empty for none.
struct model {
  explicit model(const std::vector<unsigned char>& image) : img(image), t(img.data()) {}
  std::vector<unsigned char> img;
  zel::table_view t;

  unsigned row16(unsigned r, unsigned i) const { return t.u16(t.row(std::uint16_t(r)) + 2 * i); }

  // Types 1 and 8.
  bytes sbcs_from(unsigned v) const {
    const unsigned c = t.u8(t.row(t.from_index(v >> 8)) + (v & 0xFF));
    if (c == t.subst_byte() && (v != t.subst_ucs() || v == 0xFFFF)) return {};
    return one(c);
  }
  // Types 2 and 4: the code of a from-row.
  bytes dbcs_from(unsigned v) const {
    const unsigned c = row16(t.from_index(v >> 8), v & 0xFF);
    if (c == 0xFFFF) return {};
    return c <= 0xFF ? one(c) : two(c);
  }
  // Type 3.
  unsigned mbcs_to(const bytes& s) const {
    const unsigned b = static_cast<unsigned char>(s[0]), n = t.byte_type(b);
    if (n == 1) return t.to_map(b);
    unsigned v = t.to_map(b);
    for (std::size_t i = 1; i < n && v != 0xFFFF; ++i) {
      const std::size_t node = t.row(std::uint16_t(v));
      const unsigned count = t.u16(node), first = t.u16(node + 2);
      const unsigned c = static_cast<unsigned char>(s[i]);
      v = c < first || c - first >= count ? 0xFFFF : t.u16(node + 4 + 2 * (c - first));
    }
    return v;
  }
  bytes mbcs_from(unsigned v) const {
    const std::size_t e = t.row(t.from_index(v >> 8)) + 4 * (v & 0xFF);
    const unsigned p = t.u16(e), w = t.u16(e + 2);
    if (w <= 0xFF) return one(w);
    if (p == 0xFFFF) return {};
    const std::size_t rec = t.prefix(std::uint16_t(p));
    bytes out;
    for (unsigned k = 0; k < t.u16(rec + 14); ++k) out += char(t.u8(rec + k));
    return out + two(w);
  }
  // Type 10: the range lists.
  unsigned gb_elem(unsigned e) const { return t.u16(t.u16(L::gb_block) + L::gb_elements + 2 * e); }
  std::uint32_t gb_start(unsigned f) const { return t.u32(t.u16(L::gb_block) + 4 * f); }
  unsigned gb_to(unsigned k) const {
    unsigned r = 0x3F;
    std::uint32_t p = gb_start(4) + 4 * gb_elem(gb_start(5) + (k >> 9));
    while (k >= gb_elem(p)) {
      const unsigned first = gb_elem(p), last = gb_elem(p + 1), kind = gb_elem(p + 2),
                     base = gb_elem(p + 3);
      if (k <= last && kind == 1) r = gb_elem(gb_start(6) + base + (k - first));
      if (k <= last && kind == 2) r = base + (k - first);
      p += 4;
    }
    return r == 0x3F ? 0xFFFF : r;  // the tests map nothing to U+003F this way
  }
  // Code number (0 with *byte set for a single-byte result), or -1.
  long gb_from(unsigned v, unsigned* byte) const {
    std::uint32_t p = gb_start(0) + 4 * gb_elem(gb_start(1) + (v >> 9));
    while (v >= gb_elem(p)) {
      const unsigned first = gb_elem(p), last = gb_elem(p + 1), kind = gb_elem(p + 2),
                     base = gb_elem(p + 3);
      if (v <= last) {
        long m = 0;
        if (kind == 1) m = gb_elem(gb_start(2) + base + (v - first));
        if (kind == 2) m = base + (v - first);
        if (m == 0) *byte = (base + v - first) & 0xFF;
        return m;
      }
      p += 4;
    }
    return -1;
  }
};

bytes gb_bytes(long m) {
  if (m <= 24066) return bytes{char(0x81 + (m - 1) / 191), char(0x40 + (m - 1) % 191)};
  long t = m - 24067;
  bytes s(4, 0);
  s[3] = char(0x30 + t % 10), t /= 10;
  s[2] = char(0x81 + t % 126), t /= 126;
  s[1] = char(0x30 + t % 10);
  s[0] = char(0x81 + t / 10);
  return s;
}

unsigned expected_to(const mappings& m, const bytes& b) {
  const auto it = m.to.find(b);
  return it == m.to.end() ? 0xFFFF : it->second;
}
bytes expected_from(const mappings& m, unsigned v) {
  const auto it = m.from.find(v);
  return it == m.from.end() ? bytes() : it->second;
}

std::string hex(const bytes& b) {
  std::string s;
  char buf[8];
  for (const char c : b)
    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c)), s += buf;
  return s.empty() ? "(none)" : s;
}

// Every byte sequence the converters of the type can read, and every UCS-2
// value, give exactly the UCM's mapping.
void expect_table_matches(const fixture& f, const mappings& m, const model& t) {
  int bad = 0;
  std::set<bytes> covered;
  auto check_to = [&](const bytes& b, unsigned got) {
    const unsigned want = expected_to(m, b);
    if (want != 0xFFFF) covered.insert(b);
    if (got != want && bad++ < 10)
      ADD_FAILURE() << f.name << ": " << hex(b) << " reads as " << std::hex << got << ", UCM has "
                    << want;
  };
  auto check_from = [&](unsigned v, const bytes& got) {
    const bytes want = expected_from(m, v);
    if (got != want && bad++ < 10)
      ADD_FAILURE() << f.name << ": U+" << std::hex << v << " writes " << hex(got) << ", UCM has "
                    << hex(want);
  };
  switch (f.type) {
    case 1:
    case 8:
      for (unsigned c = 0; c < 256; ++c) check_to(one(c), t.t.to_map(c));
      for (unsigned v = 0; v < 0x10000; ++v) check_from(v, t.sbcs_from(v));
      break;
    case 2:
    case 4:
      for (unsigned c = 0; c < 256; ++c) {
        const bool lead = f.type == 4 ? c >= 0x40 && c <= 0xFE : t.t.byte_type(c) == 2;
        if (f.type == 2 && t.t.byte_type(c) == 1) check_to(one(c), t.row16(t.t.to_map(0), c));
        if (f.type == 2 && t.t.byte_type(c) != 1 && t.t.byte_type(c) != 2) check_to(one(c), 0xFFFF);
        if (f.type == 4) check_to(one(c), t.row16(t.t.to_map(0), c));
        if (!lead) continue;
        for (unsigned d = 0; d < 256; ++d) check_to(two(c << 8 | d), t.row16(t.t.to_map(c), d));
      }
      for (unsigned v = 0; v < 0x10000; ++v) check_from(v, t.dbcs_from(v));
      break;
    case 3:
      for (unsigned c = 0; c < 256; ++c) {
        const unsigned n = t.t.byte_type(c);
        if (n == 0xFF) {
          check_to(one(c), 0xFFFF);
          continue;
        }
        if (n == 1) {
          check_to(one(c), t.t.to_map(c));
          continue;
        }
        // Every n-byte sequence: where the walk has already failed, no
        // mapping of the UCM may continue the prefix.
        auto walk = [&](auto&& self, const bytes& prefix, unsigned v) -> void {
          if (prefix.size() == n) return check_to(prefix, v);
          if (v == 0xFFFF) {
            const auto it = m.to.lower_bound(prefix);
            if (it != m.to.end() && it->first.compare(0, prefix.size(), prefix) == 0)
              check_to(it->first, 0xFFFF);
            return;
          }
          const std::size_t node = t.t.row(std::uint16_t(v));
          const unsigned count = t.t.u16(node), first = t.t.u16(node + 2);
          for (unsigned d = 0; d < 256; ++d)
            self(self, prefix + char(d),
                 d < first || d - first >= count ? 0xFFFF : t.t.u16(node + 4 + 2 * (d - first)));
        };
        walk(walk, one(c), t.t.to_map(c));
        // The converters' walk agrees with this one.
        for (const auto& [b, u] : m.to) {
          if (static_cast<unsigned char>(b[0]) != c) continue;
          EXPECT_EQ(t.mbcs_to(b), u) << hex(b);
        }
      }
      for (unsigned v = 0; v < 0x10000; ++v) check_from(v, t.mbcs_from(v));
      break;
    case 10:
      for (long k = 1; k <= 0xFFFE; ++k) check_to(gb_bytes(k), t.gb_to(unsigned(k)));
      for (unsigned v = 0x80; v < 0x10000; ++v) {
        unsigned byte = 0;
        const long n = t.gb_from(v, &byte);
        check_from(v, n < 0 ? bytes() : n == 0 ? one(byte) : gb_bytes(n));
      }
      break;
  }
  EXPECT_EQ(bad, 0) << f.name;
  // Every to-mapping of the UCM was among the sequences read.
  for (const auto& [b, u] : m.to) EXPECT_TRUE(covered.count(b)) << f.name << " " << hex(b);
}

// The UCM's mappings as the table holds them: GB18030 leaves the
// supplementary planes to the converters, and a code cannot read as U+FFFF.
mappings stored(const fixture& f, mappings m) {
  if (f.type == 10) {
    for (auto it = m.from.begin(); it != m.from.end();)
      it = it->first > 0xFFFF || it->first < 0x80 ? m.from.erase(it) : std::next(it);
    for (auto it = m.to.begin(); it != m.to.end();)
      it = it->second > 0xFFFF || it->first.size() == 1 ? m.to.erase(it) : std::next(it);
  }
  return m;
}

// ---- The fixtures -----------------------------------------------------------

TEST(mktable, fixtures_hold_exactly_their_mappings) {
  for (const fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const auto img = read_file(table_path(f));
    ASSERT_GE(img.size(), L::min_size);
    const mappings m = stored(f, read_ucm(read_text(ucm_path(f))));
    expect_table_matches(f, m, model(img));
  }
}

TEST(mktable, fixtures_pass_the_loaders_validation) {
  for (const fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const auto img = read_file(table_path(f));
    EXPECT_TRUE(zel::validate_table(img.data(), img.size()));
    EXPECT_EQ(zel::table_type(img.data()), f.type);
  }
}

TEST(mktable, fixtures_have_the_common_header) {
  for (const fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const auto img = read_file(table_path(f));
    ASSERT_GE(img.size(), L::min_size);
    const zel::table_view t(img.data());
    EXPECT_EQ(t.data_offset(), 1760u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[L::magic]), 3), "ucv");
    EXPECT_STREQ(reinterpret_cast<const char*>(&img[L::cs_name]), f.name);
    EXPECT_EQ(t.u16(L::cs_type), f.type);
    EXPECT_EQ(t.u16(L::scheme), f.type == 8 ? 0x1100u : 0u);
    // Everything the converters do not read is zero: bytes 4-7 (but in the
    // tables with a byte structure) and 11-15, the rest of the name field,
    // 40-47, 52-57, 61-223 and the reserved 256.
    auto zero = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) EXPECT_EQ(img[i], 0) << "offset " << i;
    };
    const bool structured = f.type == 2 || f.type == 3 || f.type == 4;
    if (structured) {
      // The structure block follows the data area and ends the image.
      const std::size_t off = t.structure();
      ASSERT_GT(off, 1760u);
      ASSERT_LE(off + L::st_rows, img.size());
      EXPECT_EQ(img.size(), off + L::st_rows + L::st_row * t.u16(off + L::st_states));
    } else {
      zero(4, 8);
    }
    zero(11, 16), zero(40, 48), zero(52, 58), zero(61, 224), zero(1504, 1760);
    zero(L::cs_name + std::string(f.name).size(), f.type == 10 ? 38 : 48);
    if (f.type != 1 && f.type != 8) zero(58, 61);
    if (f.type != 10) zero(38, 40);
    if (f.type == 1 || f.type == 8 || f.type == 4) zero(L::byte_type, L::byte_type + 256);
    if (f.type == 10) zero(L::from_index, L::byte_type + 256);
  }
}

TEST(mktable, dump_and_recompile_give_the_same_image) {
  scratch s;
  for (const fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const auto img = read_file(table_path(f));
    const std::string dump = s / (std::string(f.name) + ".ucm");
    ASSERT_EQ(run(s, {"--dump", table_path(f), "-o", dump}).status, 0);
    // The type comes from the dump's <zel:type> line, the name from its
    // <code_set_name>.
    const result r = run(s, {"-o", s / "again", dump});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(s / "again") == img);
    // The dump lists every mapping of the source (GB18030: the
    // supplementary planes excepted, and ASCII is listed in full).
    const mappings src = read_ucm(read_text(ucm_path(f)));
    const mappings back = read_ucm(read_text(dump));
    for (const std::string& l : src.lines)
      if (f.type != 10 || l[6] == '>') {
        EXPECT_TRUE(back.lines.count(l)) << l;
      }
    for (const std::string& l : back.lines) EXPECT_TRUE(src.lines.count(l)) << l;
    // To stdout as well.
    const result out = run(s, {"--dump", table_path(f)});
    EXPECT_EQ(out.out, read_text(dump));
  }
}

TEST(mktable, compiling_again_gives_the_built_fixture) {
  scratch s;
  for (const fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const result r = run(s, {"--type", std::to_string(f.type), "-o", s / "t", ucm_path(f)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(s / "t") == read_file(table_path(f)));
    // Only the 930-shaped fixture disagrees with the invariant characters.
    if (std::string(f.name) == "FIXEBCDIC930")
      EXPECT_NE(r.err.find("930variant"), std::string::npos) << r.err;
    else EXPECT_EQ(r.err, "");
  }
}

// The library itself opens every fixture, and its converters give each
// mapping of the UCM that does not belong to their ASCII fast path or to
// the built-in EBCDIC invariant characters.
TEST(mktable, the_converters_read_what_the_compiler_wrote) {
  for (const fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    cs_t* cs = zel_cs_new(table_path(f).c_str());
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->type, f.type);
    EXPECT_STREQ(zel_get_cs_name(cs), f.name);
    const bool ebcdic = f.type == 4 || f.type == 8;
    const mappings m = stored(f, read_ucm(read_text(ucm_path(f))));
    int bad = 0;
    for (const auto& [b, u] : m.to) {
      const unsigned first = static_cast<unsigned char>(b[0]);
      if (b.size() == 1 && (ebcdic ? invar_eb_to_ucs[first] != 0 : first < 0x80)) continue;
      const bytes in = f.type == 4 && b.size() == 2 ? "\x0E" + b + "\x0F" : b;
      ucs2_t out[4] = {};
      const ptrdiff_t n = zel_to_ucs2(cs, in.data(), ptrdiff_t(in.size()), out, 4);
      if ((n != 1 || out[0] != u) && bad++ < 10)
        ADD_FAILURE() << hex(b) << ": " << n << " units, first " << std::hex << out[0]
                      << ", UCM has " << u;
    }
    for (const auto& [u, b] : m.from) {
      if (u > 0xFFFF || (ebcdic ? u <= 0xFF && invar_ucs_to_eb[u] != 0 : u < 0x80)) continue;
      const bytes want = f.type == 4 && b.size() == 2 ? "\x0E" + b + "\x0F" : b;
      const ucs2_t in = ucs2_t(u);
      char out[8] = {};
      const ptrdiff_t n = zel_from_ucs2(cs, &in, 1, out, sizeof out);
      if ((n < 0 || bytes(out, std::size_t(n)) != want) && bad++ < 10)
        ADD_FAILURE() << "U+" << std::hex << u << " gives "
                      << hex(bytes(out, std::size_t(n > 0 ? n : 0))) << ", UCM has " << hex(want);
    }
    EXPECT_EQ(bad, 0);
    zel_cs_free(cs);
  }
}

// The shipped tables (built from ICU's data when ICU is found) survive a dump
// and recompile byte for byte, too.
TEST(mktable, shipped_tables_dump_and_recompile_to_the_same_image) {
#ifndef ZEL_HAVE_TABLES
  GTEST_SKIP() << "the shipped tables are not built";
#else
  const std::filesystem::path dir = std::filesystem::path(ZEL_TABLE_DIR) / "codeset";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " does not exist";
  scratch s;
  int tables = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const auto img = read_file(e.path());
    if (img.size() < L::min_size || std::string(img.begin() + 8, img.begin() + 11) != "ucv")
      continue;  // the aliases file, a redirect
    SCOPED_TRACE(e.path().string());
    ++tables;
    ASSERT_EQ(run(s, {"--dump", e.path(), "-o", s / "t.ucm"}).status, 0);
    const result r = run(s, {"-o", s / "t", s / "t.ucm"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(s / "t") == img);
  }
  EXPECT_GT(tables, 0);
#endif
}

// ---- Regions of each family --------------------------------------------------

model load(const char* name) {
  for (const fixture& f : fixtures)
    if (std::string(f.name) == name) return model(read_file(table_path(f)));
  return model(std::vector<unsigned char>(L::min_size, 0));
}

TEST(mktable, sbcs_substitution_and_shared_rows) {
  const model t = load("FIXSBCS");
  EXPECT_EQ(t.t.subst_byte(), 0xFF);
  EXPECT_EQ(t.t.subst_ucs(), 0x00FF);  // the genuine mapping of 0xFF
  EXPECT_EQ(t.t.to_map(0x41), 0x41);   // full mappings: ASCII included
  EXPECT_EQ(t.t.to_map(0x80), 0x20AC);
  EXPECT_EQ(t.t.to_map(0x81), 0xFFFF);
  EXPECT_EQ(t.t.to_map(0x9F), 0x0178);
  // U+0178 reads back only: its from-row entry is the substitution byte.
  EXPECT_EQ(t.t.u8(t.t.row(t.t.from_index(0x01)) + 0x78), 0xFF);
  // Rows with no mapping are one row; rows 0x00, 0x01, 0x20, 0x21, 0xFF
  // and the empty row are all.
  std::set<unsigned> rows;
  for (unsigned hi = 0; hi < 256; ++hi) rows.insert(t.t.from_index(hi));
  EXPECT_EQ(rows.size(), 6u);
  EXPECT_EQ(t.t.from_index(0x30), t.t.from_index(0xD8));
  EXPECT_EQ(t.img.size(), 1760u + 6 * 256);
}

TEST(mktable, ebcdic_sbcs_carries_the_invariant_characters) {
  const model t = load("FIXEBCDIC");
  EXPECT_EQ(t.t.u16(L::scheme), 0x1100);
  EXPECT_EQ(t.t.to_map(0xC1), 0x0041);
  EXPECT_EQ(t.t.to_map(0x15), 0x0085);
  EXPECT_EQ(t.t.to_map(0x25), 0x000A);
  EXPECT_EQ(t.sbcs_from(0x41), one(0xC1));
  EXPECT_EQ(t.t.to_map(0xFE), 0xFFFF);
  EXPECT_EQ(t.t.subst_byte(), 0xFF);
  EXPECT_EQ(t.t.subst_ucs(), 0x009F);
}

TEST(mktable, dbcs_byte_types_and_rows) {
  const model t = load("FIXDBCS");
  EXPECT_EQ(t.t.byte_type(0x80), 1);
  EXPECT_EQ(t.t.byte_type(0xA1), 1);
  EXPECT_EQ(t.t.byte_type(0x81), 2);
  EXPECT_EQ(t.t.byte_type(0xF0), 2);  // a lead byte only U+E000 writes
  EXPECT_EQ(t.t.byte_type(0xA0), 0);
  EXPECT_EQ(t.t.byte_type(0xFF), 0);
  EXPECT_EQ(t.row16(t.t.to_map(0), 0xA1), 0xFF61);
  EXPECT_EQ(t.row16(t.t.to_map(0x81), 0x5C), 0x2015);
  EXPECT_EQ(t.row16(t.t.to_map(0x81), 0x41), 0x3001);
  EXPECT_EQ(t.dbcs_from(0x2014), two(0x815C));
  EXPECT_EQ(t.dbcs_from(0x00A5), one(0x5C));
  // An empty to-row and an empty from-row are the same stored row.
  EXPECT_EQ(t.t.to_map(0xF0), t.t.from_index(0x40));
}

// The byte structure: given by <zel:state> lines or implied by the
// mappings, written canonically (equal states merged, numbered so that
// transitions lead upwards), and read back by --dump.
TEST(mktable, byte_structure_from_state_lines) {
  scratch s;
  const std::string in = s / "in.ucm", out = s / "out";
  // States numbered out of order and one state written twice.
  write_text(in,
             "<code_set_name> \"T\"\n<subchar> \\x3F\n"
             "<zel:state> 00-7f, 81-82:2, 85:3, a1-df\n"
             "<zel:state> 40-7e, 80-fc\n"
             "<zel:state> 40-7e, 80-fc\n"
             "<zel:state> 40-7e, 80-fc\n"
             "CHARMAP\n<U3000> \\x81\\x40 |0\n<UFF61> \\xA1 |0\nEND CHARMAP\n");
  ASSERT_EQ(run(s, {"--type", "2", "-o", out, in}).status, 0);
  const std::vector<unsigned char> img = read_file(out);
  const zel::table_view t(img.data());
  // 0x82 and 0x85 lead rows without characters: they are lead bytes all the same.
  EXPECT_EQ(t.byte_type(0x81), 2);
  EXPECT_EQ(t.byte_type(0x82), 2);
  EXPECT_EQ(t.byte_type(0x85), 2);
  EXPECT_EQ(t.byte_type(0xA1), 1);
  EXPECT_EQ(t.byte_type(0x80), 0);
  const std::size_t off = t.structure();
  ASSERT_EQ(t.u16(off + L::st_states), 2u);  // the three trail states are one
  const unsigned char* rows = img.data() + off + L::st_rows;
  EXPECT_EQ(rows[0x85], 1);
  EXPECT_EQ(rows[0x80], L::st_illegal);
  EXPECT_EQ(rows[0xA1], L::st_final);
  EXPECT_EQ(rows[256 + 0x7F], L::st_illegal);
  EXPECT_EQ(rows[256 + 0x80], L::st_final);
  // The restart set: the bytes that end a character at once or lead on.
  auto restarts = [&](unsigned b) {
    return (img[off + L::st_restart + b / 8] >> (b % 8) & 1) != 0;
  };
  EXPECT_TRUE(restarts(0x41));
  EXPECT_TRUE(restarts(0x85));
  EXPECT_FALSE(restarts(0x80));
  EXPECT_FALSE(restarts(0xFF));
  // --dump writes the canonical states back.
  const result d = run(s, {"--dump", out});
  ASSERT_EQ(d.status, 0);
  EXPECT_NE(d.out.find("<zel:state>                   00-7f, 81-82:1, 85:1, a1-df\n"
                       "<zel:state>                   40-7e, 80-fc\n"),
            std::string::npos)
      << d.out;
}

TEST(mktable, byte_structure_implied_by_the_mappings) {
  // Without <zel:state> lines: the first bytes of the mappings begin
  // characters, each further position takes the bytes some mapping has there.
  const model t = load("FIXDBCS");
  const std::size_t off = t.t.structure();
  ASSERT_NE(off, 0u);
  const unsigned char* rows = t.t.data() + off + L::st_rows;
  EXPECT_EQ(rows[0x81], rows[0xF0]);
  EXPECT_EQ(rows[0xA1], L::st_final);
  EXPECT_EQ(rows[0xA0], L::st_illegal);
  const unsigned trail = rows[0x81];
  EXPECT_EQ(rows[256 * trail + 0x41], L::st_final);
  EXPECT_EQ(rows[256 * trail + 0x20], L::st_illegal);
  // The stateful EBCDIC family shares one structure: 0x40 0x40, and two
  // bytes of 0x41-0xFE.
  const model e = load("FIXEBCDICDBCS");
  const unsigned char* er = e.t.data() + e.t.structure() + L::st_rows;
  EXPECT_EQ(er[0x0E], L::st_final);
  EXPECT_EQ(er[256 * er[0x40] + 0x40], L::st_final);
  EXPECT_EQ(er[256 * er[0x40] + 0x41], L::st_illegal);
  EXPECT_EQ(er[256 * er[0x41] + 0xFE], L::st_final);
  EXPECT_EQ(er[256 * er[0x41] + 0x0F], L::st_illegal);
}

TEST(mktable, mbcs_trie_nodes_are_compact) {
  const model t = load("FIXMBCS");
  EXPECT_EQ(t.t.byte_type(0x8E), 2);
  EXPECT_EQ(t.t.byte_type(0x8F), 3);
  EXPECT_EQ(t.t.byte_type(0x80), 1);
  EXPECT_EQ(t.t.byte_type(0xA0), 0xFF);
  EXPECT_EQ(t.t.byte_type(0xF5), 2);
  EXPECT_EQ(t.t.to_map(0xF5), 0xFFFF);  // no to-mapping: no node
  const std::size_t n = t.t.row(t.t.to_map(0x8E));
  EXPECT_EQ(t.t.u16(n), 63u);        // count: 0xA1-0xDF
  EXPECT_EQ(t.t.u16(n + 2), 0xA1u);  // first
  EXPECT_EQ(t.mbcs_to(bytes("\x8F\xA2\xAF", 3)), 0x02D8u);
  EXPECT_EQ(t.mbcs_to(bytes("\x8E\x41", 2)), 0xFFFFu);
  // From-entries: a single byte, a prefix record with no and with one byte.
  EXPECT_EQ(t.mbcs_from(0x0080), one(0x80));
  EXPECT_EQ(t.mbcs_from(0x3000), two(0xA1A1));
  EXPECT_EQ(t.mbcs_from(0x02D8), bytes("\x8F\xA2\xAF", 3));
  EXPECT_EQ(t.mbcs_from(0xFF5E), bytes());
  const model t4 = load("FIXMBCS4");
  EXPECT_EQ(t4.mbcs_from(0x4E42), bytes("\x8E\xA2\xA1\xA1", 4));
  EXPECT_EQ(t4.mbcs_to(bytes("\x8E\xA1\xA4\xA1", 4)), 0x4E00u);
}

TEST(mktable, ebcdic_dbcs_rows_for_every_first_byte) {
  const model t = load("FIXEBCDICDBCS");
  EXPECT_EQ(t.row16(t.t.to_map(0), 0xC1), 0x0041);
  EXPECT_EQ(t.row16(t.t.to_map(0x45), 0x41), 0x4E00);
  EXPECT_EQ(t.row16(t.t.to_map(0x40), 0x40), 0x3000);
  EXPECT_EQ(t.t.to_map(0x46), t.t.to_map(0xFD));  // the shared empty row
  EXPECT_EQ(t.row16(t.t.to_map(0x46), 0x41), 0xFFFF);
  EXPECT_EQ(t.dbcs_from(0x4E00), two(0x4541));
  EXPECT_EQ(t.dbcs_from(0x0041), one(0xC1));
  EXPECT_EQ(t.dbcs_from(0x2015), two(0x444A));
}

TEST(mktable, gb18030_range_lists) {
  const model t = load("FIXGB18030");
  EXPECT_EQ(t.t.u16(L::gb_block), 1760u);
  EXPECT_EQ(t.gb_to(1), 0x4E02u);      // 0x81 0x40
  EXPECT_EQ(t.gb_to(24066), 0xE4C5u);  // 0xFE 0xFE
  EXPECT_EQ(t.gb_to(24067), 0x0080u);  // 0x81 0x30 0x81 0x30
  EXPECT_EQ(t.gb_to(63486), 0xFFFFu);  // U+FFFF is written only
  unsigned byte = 0;
  EXPECT_EQ(t.gb_from(0xFFFF, &byte), 63486);
  EXPECT_EQ(t.gb_from(0x0080, &byte), 24067);
  EXPECT_EQ(t.gb_from(0x2002, &byte), 0);
  EXPECT_EQ(byte, 0x20u);
  EXPECT_EQ(t.gb_from(0x5000, &byte), -1);
  // U+0080-U+00B7 would be several records (a run of 36 and short pieces):
  // it is one kind 1 record, its block's only one.
  const std::uint32_t p = t.gb_start(0) + 4 * t.gb_elem(t.gb_start(1));
  EXPECT_EQ(t.gb_elem(p), 0x80u);
  EXPECT_EQ(t.gb_elem(p + 1), 0xB7u);
  EXPECT_EQ(t.gb_elem(p + 2), 1u);
  EXPECT_GE(t.gb_elem(p + 4), 0x200u);
  // So is U+3000-U+3010, a mixture of short runs.
  const std::uint32_t q = t.gb_start(0) + 4 * t.gb_elem(t.gb_start(1) + (0x3000 >> 9));
  EXPECT_EQ(t.gb_elem(q), 0x3000u);
  EXPECT_EQ(t.gb_elem(q + 1), 0x3010u);
  EXPECT_EQ(t.gb_elem(q + 2), 1u);
}

// Every walk of the compiled lists is short: a mapped key is found in the
// first record its walk reads (the to-direction reads one more, whose first
// ends the walk), because the records are cut at the index's 512-key blocks
// and a block that would need several is written as one.  Only an unmapped
// key in the from-direction, which a value list cannot hold, starts another.
TEST(mktable, gb18030_walks_read_few_records) {
  const model t = load("FIXGB18030");
  for (int dir = 0; dir < 2; ++dir) {
    SCOPED_TRACE(dir == 0 ? "from" : "to");
    const std::uint32_t list = t.gb_start(dir == 0 ? 0 : 4), index = t.gb_start(dir == 0 ? 1 : 5);
    unsigned stretches = 0;  // in the key's block, up to the key
    bool mapped_before = false;
    for (unsigned k = dir == 0 ? 0x80 : 1; k <= 0xFFFE; ++k) {
      if (k % 512 == 0 || k == 0x80 || k == 1) stretches = 0, mapped_before = false;
      std::uint32_t p = list + 4 * t.gb_elem(index + (k >> 9));
      unsigned reads = 1;
      for (; k >= t.gb_elem(p) && k > t.gb_elem(p + 1); p += 4) ++reads;
      const bool mapped = k >= t.gb_elem(p);
      if (mapped && !mapped_before) ++stretches;
      mapped_before = mapped;
      if (mapped) {
        ASSERT_EQ(reads, dir == 0 ? stretches : 1u) << k;
      }
    }
  }
}

// An unmapped U+FFFF is covered by the from-list's last record (one byte
// 0x3F), so that every walk ends inside the list.
TEST(mktable, gb18030_from_list_covers_ffff) {
  scratch s;
  write_text(
      s / "g.ucm",
      "<code_set_name> \"G\"\nCHARMAP\n<U0041> \\x41 |0\n<U3000> \\xA1\\xA1 |0\nEND CHARMAP\n");
  ASSERT_EQ(run(s, {"--type", "10", "-o", s / "g", s / "g.ucm"}).status, 0);
  const auto img = read_file(s / "g");
  EXPECT_TRUE(zel::validate_table(img.data(), img.size()));
  const model t(img);
  unsigned byte = 0;
  EXPECT_EQ(t.gb_from(0xFFFF, &byte), 0);
  EXPECT_EQ(byte, 0x3Fu);
  EXPECT_EQ(t.gb_from(0x3000, &byte), 191L * 0x20 + 0x62);
  EXPECT_EQ(t.gb_from(0x3001, &byte), -1);
}

// ---- Errors -----------------------------------------------------------------

struct error_case {
  const char* what;
  const char* type;
  const char* body;  // header and CHARMAP added unless it has its own
  const char* message;
  int line;  // 0: no line expected
};

const char* const head = "<code_set_name> \"T\"\n<subchar> \\x3F\nCHARMAP\n";  // lines 1-3

const error_case error_cases[] = {
    // Characters the type cannot hold.
    {"two bytes in a single-byte table", "1", "<U0041> \\x41 |0\n<U3000> \\x81\\x40 |0\n",
     "longer than a type 1", 5},
    {"three bytes in a double-byte table", "2", "<U3000> \\x81\\x40\\x41 |0\n", "longer", 4},
    {"seventeen bytes in a multi-byte table", "3",
     "<U3000> "
     "\\x8F\\x81\\x81\\x81\\x81\\x81\\x81\\x81\\x81\\x81\\x81\\x81\\x81\\x81\\x81\\x81\\x81 |0\n",
     "longer", 4},
    {"three bytes in GB18030", "10", "<U3000> \\x81\\x30\\x81 |0\n", "longer", 4},
    {"supplementary code point", "2", "<U1F600> \\x81\\x40 |0\n",
     "supplementary code point U+1F600", 4},
    {"supplementary fallback in EBCDIC", "8", "<U10000> \\x41 |1\n", "UCS-2", 4},
    {"byte single and lead", "2", "<U00C0> \\x81 |0\n<U3000> \\x81\\x40 |0\n", "both a single-byte",
     4},
    {"lead byte 0x00", "2", "<U3000> \\x00\\x40 |0\n", "cannot begin with 0x00", 4},
    {"double-byte code 0xFFFF", "2", "<U3000> \\xFF\\xFF |0\n", "0xFFFF", 4},
    {"lengths disagree", "3", "<U3000> \\x8F\\xA1 |0\n<U3001> \\x8F\\xA1\\xA1 |0\n",
     "begins characters of 2 and of 3 bytes", 5},
    {"second-last byte 0x00", "3", "<U3000> \\x8F\\x00\\xA1 |0\n", "second-last byte", 4},
    {"stateful first byte below 0x40", "4", "<U3000> \\x30\\x41 |0\n", "0x40 to 0xFE", 4},
    {"GB18030 trail byte", "10", "<U3000> \\x81\\x20 |0\n", "not a GB18030", 4},
    {"GB18030 single byte 0x80", "10", "<U20AC> \\x80 |0\n", "not a GB18030 character", 4},
    {"GB18030 beyond the BMP codes", "10", "<U3000> \\x84\\x33\\x81\\x30 |0\n", "beyond", 4},
    {"GB18030 supplementary code to BMP", "10", "<U3000> \\x90\\x30\\x81\\x30 |0\n",
     "supplementary planes", 4},
    {"GB18030 supplementary point to BMP code", "10", "<U10000> \\x81\\x40 |0\n",
     "from \\x90\\x30\\x81\\x30 on", 4},
    // Conflicts.
    {"byte sequence twice", "1", "<U0041> \\x41 |0\n<U0042> \\x41 |0\n",
     "already maps to U+0041 (line 4)", 5},
    {"code point twice", "1", "<U0041> \\x41 |0\n<U0041> \\x42 |1\n", "already maps to \\x41", 5},
    // Syntax.
    {"short code point", "1", "<U041> \\x41 |0\n", "4 to 6 hex digits", 4},
    {"bad byte", "1", "<U0041> \\x4G |0\n", "malformed byte", 4},
    {"bad precision", "1", "<U0041> \\x41 |7\n", "precision", 4},
    {"no bytes", "1", "<U0041> |0\n", "expected a byte sequence", 4},
    {"junk after the mapping", "1", "<U0041> \\x41 |0 x\n", "unexpected text", 4},
    {"beyond U+10FFFF", "1", "<U110000> \\x41 |0\n", "beyond U+10FFFF", 4},
    {"two-byte subchar in a single-byte table", "1",
     "<code_set_name> \"T\"\n<subchar> \\x81\\x40\nCHARMAP\n<U0041> \\x41 |0\nEND CHARMAP\n",
     "one-byte <subchar>", 2},
    {"no CHARMAP", "1", "<code_set_name> \"T\"\n", "no CHARMAP", 1},
    {"no END CHARMAP", "1", "<code_set_name> \"T\"\nCHARMAP\n<U0041> \\x41 |0\n",
     "without END CHARMAP", 3},
    {"text outside CHARMAP", "1", "<code_set_name> \"T\"\nhello\nCHARMAP\nEND CHARMAP\n",
     "unexpected text outside CHARMAP", 2},
    {"delta table", "1", "<code_set_name> \"T\"\n<icu:base> \"ibm-37\"\nCHARMAP\nEND CHARMAP\n",
     "<icu:base>", 2},
    {"no name", "1", "CHARMAP\n<U0041> \\x41 |0\nEND CHARMAP\n", "no name", 0},
    // Byte structures.
    {"state byte not hex", "2", "<code_set_name> \"T\"\n<zel:state> 0-7f\nCHARMAP\nEND CHARMAP\n",
     "expected a byte in hex", 2},
    {"state range backwards", "2",
     "<code_set_name> \"T\"\n<zel:state> 7f-00\nCHARMAP\nEND CHARMAP\n", "backwards", 2},
    {"state missing", "2", "<code_set_name> \"T\"\n<zel:state> 00-7f, 81:1\nCHARMAP\nEND CHARMAP\n",
     "state 1 does not exist", 2},
    {"states in a loop", "3",
     "<code_set_name> \"T\"\n<zel:state> 00-7f, 81:1\n<zel:state> a1:2\n<zel:state> a1:1\n"
     "CHARMAP\nEND CHARMAP\n",
     "lead back to themselves", 3},
    {"mapping outside the structure", "2",
     "<code_set_name> \"T\"\n<zel:state> 00-7f, 81:1\n<zel:state> 40-7e\nCHARMAP\n"
     "<U3000> \\x81\\x80 |0\nEND CHARMAP\n",
     "not a character of the byte structure", 5},
    {"three bytes in a double-byte structure", "2",
     "<code_set_name> \"T\"\n<zel:state> 00-7f, 81:1\n<zel:state> 40:2\n<zel:state> 40\n"
     "CHARMAP\nEND CHARMAP\n",
     "more than two bytes", 2},
    {"lengths differ under one lead", "3",
     "<code_set_name> \"T\"\n<zel:state> 00-7f, 8f:1\n<zel:state> a1, a2:2\n<zel:state> a1\n"
     "CHARMAP\nEND CHARMAP\n",
     "do not all have the same length", 2},
};

std::string ucm_text(const char* body) {
  const std::string b = body;
  if (b.compare(0, 15, "<code_set_name>") == 0 || b.compare(0, 7, "CHARMAP") == 0) return b;
  return head + b + "END CHARMAP\n";
}

TEST(mktable, errors_name_file_and_line_and_leave_no_output) {
  scratch s;
  for (const error_case& c : error_cases) {
    SCOPED_TRACE(c.what);
    const std::string in = s / "in.ucm", out = s / "out";
    write_text(in, ucm_text(c.body));
    const result r = run(s, {"--type", c.type, "-o", out, in});
    EXPECT_EQ(r.status, 1);
    const std::string where =
        "zel-mktable: " + in + (c.line ? ":" + std::to_string(c.line) : std::string()) + ": ";
    // The error is the last line; warnings about what was read may precede it.
    ASSERT_FALSE(r.err.empty());
    const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
    const std::string error = r.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(error.compare(0, where.size(), where), 0) << r.err;
    EXPECT_NE(error.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(error.find("warning"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(mktable, names_must_fit_their_field) {
  scratch s;
  write_text(s / "in.ucm", ucm_text("<U0041> \\x41 |0\n"));
  const std::string n31(31, 'N'), n32(32, 'N'), n21(21, 'G'), n22(22, 'G');
  EXPECT_EQ(run(s, {"--type", "1", "--name", n31, "-o", s / "t", s / "in.ucm"}).status, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(read_file(s / "t").data() + 16), n31.c_str());
  const result r = run(s, {"--type", "1", "--name", n32, "-o", s / "t2", s / "in.ucm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("at most 31"), std::string::npos) << r.err;
  // GB18030 tables: the name ends before gb_block at 38.
  EXPECT_EQ(run(s, {"--type", "10", "--name", n21, "-o", s / "g", s / "in.ucm"}).status, 0);
  EXPECT_NE(run(s, {"--type", "10", "--name", n22, "-o", s / "g2", s / "in.ucm"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(s / "g2"));
}

// Rows and trie nodes are addressed by 16-bit indexes of 4-byte units: a
// multi-byte table whose nodes and 256 distinct from-rows need more than
// 65535 units cannot be written.
TEST(mktable, sixteen_bit_index_overflow_is_an_error) {
  scratch s;
  std::string text = head;
  char buf[64];
  unsigned n = 0;
  for (unsigned b2 = 0xA1; b2 <= 0xFE; ++b2)
    for (unsigned b3 = 0xA1; b3 <= 0xFE; ++b3, ++n) {
      const unsigned u = (n % 256) << 8 | (0x80 + n / 256);  // a mapping in every from-row
      std::snprintf(buf, sizeof buf, "<U%04X> \\x8F\\x%02X\\x%02X |0\n", u, b2, b3);
      text += buf;
    }
  text += "END CHARMAP\n";
  write_text(s / "big.ucm", text);
  const result r = run(s, {"--type", "3", "-o", s / "big", s / "big.ucm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("16-bit index overflow"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(s / "big.ucm" + ":"), std::string::npos) << r.err;
}

// A from-direction list of more than 16383 records cannot be indexed.
TEST(mktable, gb18030_index_overflow_is_an_error) {
  scratch s;
  std::string text = head;
  char buf[64];
  for (long k = 0; k < 20000; ++k) {
    const bytes b = gb_bytes(k + 1);
    std::snprintf(buf, sizeof buf, "<U%04lX> \\x%02X\\x%02X |0\n", 0x100 + 2 * k,
                  static_cast<unsigned char>(b[0]), static_cast<unsigned char>(b[1]));
    text += buf;
  }
  text += "END CHARMAP\n";
  write_text(s / "gb.ucm", text);
  const result r = run(s, {"--type", "10", "-o", s / "gb", s / "gb.ucm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("too many records"), std::string::npos) << r.err;
}

TEST(mktable, usage_errors) {
  scratch s;
  write_text(s / "in.ucm", ucm_text("<U0041> \\x41 |0\n"));
  EXPECT_EQ(run(s, {"-o", s / "t", s / "in.ucm"}).status, 2);  // no type anywhere
  EXPECT_EQ(run(s, {"--type", "5", "-o", s / "t", s / "in.ucm"}).status, 2);
  EXPECT_EQ(run(s, {"--type", "1", s / "in.ucm"}).status, 2);  // no output
  EXPECT_EQ(run(s, {"--bogus"}).status, 2);
  const result missing = run(s, {"--type", "1", "-o", s / "t", s / "nothing.ucm"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nothing.ucm: cannot open"), std::string::npos) << missing.err;
}

TEST(mktable, dump_and_stats_reject_what_is_not_a_table) {
  scratch s;
  write_text(s / "short", "ucv");
  const result r = run(s, {"--dump", s / "short"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a codeset table"), std::string::npos) << r.err;
  // A cut table: the reads beyond the end are errors, not crashes.
  auto img = read_file(table_path(fixtures[2]));
  img.resize(1800);
  std::ofstream(s / "cut", std::ios::binary).write(reinterpret_cast<const char*>(img.data()), 1800);
  const result cut = run(s, {"--stats", s / "cut"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("outside the image"), std::string::npos) << cut.err;
}

TEST(mktable, stats_describe_the_table) {
  scratch s;
  const result r = run(s, {"--stats", table_path(fixtures[2])});  // FIXDBCS
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("name: FIXDBCS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("type: 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("size: " + std::to_string(read_file(table_path(fixtures[2])).size())),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("5 lead bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 fallbacks from Unicode, 1 fallbacks to Unicode"), std::string::npos)
      << r.out;
}

// ---- Warnings ---------------------------------------------------------------

struct warning_case {
  const char* what;
  const char* type;
  const char* body;
  const char* message;
  int line;
};

const warning_case warning_cases[] = {
    {"non-ASCII byte below 0x80", "1", "<U00A5> \\x5C |0\n", "byte 0x5C maps to U+00A5", 4},
    {"ASCII value written otherwise", "2", "<U005C> \\x81\\x5F |0\n", "U+005C maps to \\x81\\x5F",
     4},
    {"unmapped ASCII", "3", "<U0041> \\x41 |0\n", "bytes without a mapping", 0},
    {"lead byte below 0x80", "2", "<U3000> \\x41\\x40 |0\n",
     "\\x41\\x40 begins with the ASCII byte 0x41", 4},
    {"invariant byte of the marker range", "8", "<UFF71> \\x81 |0\n",
     "invariant byte 0x81 maps to U+FF71, code page 1047 has U+0061; the converters use the "
     "built-in mapping unless the \"930variant\" marker is installed",
     4},
    {"invariant character outside the marker range", "8", "<U0041> \\xC2 |0\n",
     "invariant character U+0041 maps to \\xC2, code page 1047 has 0xC1; the converters always use",
     4},
    {"unmapped invariant", "4", "<U0041> \\xC1 |0\n", "invariant byte 0xC2 has no mapping", 0},
    {"code point sequence", "1", "<U0041> \\x41 |0\n<U0041+U0308> \\x80 |0\n",
     "skipped 1 mapping(s) of code point sequences", 5},
    {"byte sequence read as U+FFFF", "2", "<UFFFF> \\x81\\x40 |0\n",
     "\\x81\\x40 cannot be read as U+FFFF", 4},
    {"fallback to the substitution byte", "1", "<U003F> \\x3F |0\n<U20AC> \\x3F |1\n",
     "U+20AC maps to the substitution byte 0x3F", 5},
    {"supplementary plane differs from the computed one", "10",
     "<U10001> \\x90\\x30\\x81\\x30 |0\n", "\\x90\\x30\\x81\\x30 is U+10000 for the converters", 4},
    {"stateful class with another type", "2",
     "<code_set_name> \"T\"\n<uconv_class> \"EBCDIC_STATEFUL\"\nCHARMAP\n<U0041> \\x41 |0\nEND "
     "CHARMAP\n",
     "<uconv_class> \"EBCDIC_STATEFUL\" with --type 2", 0},
};

TEST(mktable, warnings_name_file_and_line_and_still_write_the_table) {
  scratch s;
  for (const warning_case& c : warning_cases) {
    SCOPED_TRACE(c.what);
    const std::string in = s / "in.ucm", out = s / "out";
    std::filesystem::remove(out);
    write_text(in, ucm_text(c.body));
    const result r = run(s, {"--type", c.type, "--all-warnings", "-o", out, in});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string where = "zel-mktable: " + in +
                              (c.line ? ":" + std::to_string(c.line) : std::string()) +
                              ": warning: " + c.message;
    EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
    const auto img = read_file(out);
    EXPECT_TRUE(zel::validate_table(img.data(), img.size()));
  }
}

// Warnings beyond the first 16 are counted, not printed, unless asked for.
TEST(mktable, many_warnings_are_summed_up) {
  scratch s;
  write_text(s / "in.ucm", ucm_text("<U0041> \\xC1 |0\n"));
  const result r = run(s, {"--type", "8", "-o", s / "t", s / "in.ucm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 17) << r.err;
  EXPECT_NE(r.err.find("more warnings not shown"), std::string::npos) << r.err;
  const result all = run(s, {"--type", "8", "--all-warnings", "-o", s / "t", s / "in.ucm"});
  EXPECT_GT(std::count(all.err.begin(), all.err.end(), '\n'), 200) << all.err;
  EXPECT_EQ(all.err.find("more warnings not shown"), std::string::npos);
}

// The fallback skipped by the warning above really comes out as the
// question mark: U+20AC's from-row entry is the substitution byte, and
// subst_ucs is the round-trip U+003F.
TEST(mktable, only_the_genuine_mapping_keeps_the_substitution_byte) {
  scratch s;
  write_text(s / "in.ucm", ucm_text("<U003F> \\x3F |0\n<U20AC> \\x3F |1\n<U00E9> \\xE9 |0\n"));
  ASSERT_EQ(run(s, {"--type", "1", "-o", s / "t", s / "in.ucm"}).status, 0);
  const model t(read_file(s / "t"));
  EXPECT_EQ(t.t.subst_ucs(), 0x003Fu);
  EXPECT_EQ(t.sbcs_from(0x20AC), bytes());
  EXPECT_EQ(t.sbcs_from(0x00E9), one(0xE9));
  EXPECT_EQ(t.sbcs_from(0x003F), one(0x3F));
}

}  // namespace

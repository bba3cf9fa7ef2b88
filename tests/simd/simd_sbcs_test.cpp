// The single-byte code pages' cached maps (made once per table image) and
// the Latin-1 kernels: the maps are exactly those a call builds, they are
// given up while the EBCDIC flag tables differ from the ones they were made
// with, they leave with their image, and the converters that use them give
// what the per-character path gives, short and long, in both modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codeset/codeset.hpp"
#include "codeset/table_view.hpp"
#include "conv/sbcs_views.hpp"
#include "conv/simd.hpp"
#include "zel.h"

namespace {

using zel::simd::isa;

cs_t* open_shipped(const char* name) {
  return zel_cs_new((std::string(ZEL_TABLE_DIR) + "/codeset/" + name).c_str());
}
cs_t* open_fixture(const char* name) {
  return zel_cs_new((std::string(ZEL_FIXTURE_DIR) + "/" + name).c_str());
}

class simd_sbcs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The images other tests left cached, unused, give their slots back.
    zel::release_unused_tables();
    std::memcpy(eb_to_ucs_, invar_eb_to_ucs, sizeof eb_to_ucs_);
    std::memcpy(ucs_to_eb_, invar_ucs_to_eb, sizeof ucs_to_eb_);
  }
  void TearDown() override {
    std::memcpy(invar_eb_to_ucs, eb_to_ucs_, sizeof eb_to_ucs_);
    std::memcpy(invar_ucs_to_eb, ucs_to_eb_, sizeof ucs_to_eb_);
    zel::simd::use_isa_for_tests(zel::simd::best());
  }
  unsigned char eb_to_ucs_[256], ucs_to_eb_[256];
};

bool avx512_or_skip() {
  if (zel::simd::supported(isa::avx512)) return true;
  std::printf(
      "skipped: the AVX-512 kernels (latin1_to_ucs2, latin1_from_ucs2, the cached maps)"
      " need AVX-512 F/BW/VL/VBMI/VBMI2\n");
  return false;
}

// The Latin-1 kernels against their portable loops: every length 0-300,
// every place of a unit above 0xFF (or of none), the output exact.
TEST_F(simd_sbcs, latin1_kernels_match_portable) {
  if (!avx512_or_skip()) GTEST_SKIP();
  const ucs2_t breakers[] = {0x100, 0x20AC, 0xD800, 0xDC00, 0xFFFF};
  for (std::size_t n = 0; n <= 300; ++n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + n);
    std::vector<ucs2_t> want(n + 8, 0x5A5A), got(n + 8, 0x5A5A);
    zel::simd::latin1_to_ucs2(isa::portable, bytes.data(), n, want.data());
    zel::simd::latin1_to_ucs2(isa::avx512, bytes.data(), n, got.data());
    ASSERT_EQ(want, got) << "to UCS-2, length " << n;
    for (std::size_t at = 0; at <= n; ++at) {
      for (ucs2_t b : breakers) {
        std::vector<ucs2_t> units(n);
        for (std::size_t i = 0; i < n; ++i) units[i] = bytes[i];
        if (at < n) units[at] = b;
        std::vector<unsigned char> w(n + 8, 0xA5), g(n + 8, 0xA5);
        const std::size_t kw =
            zel::simd::latin1_from_ucs2(isa::portable, units.data(), n, w.data());
        const std::size_t kg = zel::simd::latin1_from_ucs2(isa::avx512, units.data(), n, g.data());
        ASSERT_EQ(kw, at) << "length " << n;
        ASSERT_EQ(kg, kw) << "length " << n << " break at " << at;
        ASSERT_EQ(w, g) << "length " << n << " break at " << at;
        if (at == n) break;
      }
    }
  }
}

// UTF-8 to Latin-1 against its portable loop: ASCII and two-byte forms of
// U+0080-U+00FF, broken at every place by what the kernel leaves (a lead
// cut by the end, a stray continuation, an overlong or a longer form, a
// character above U+00FF), every output room around a block.
TEST_F(simd_sbcs, latin1_from_utf8_matches_portable) {
  if (!avx512_or_skip()) GTEST_SKIP();
  const std::vector<std::vector<unsigned char>> fine = {
      {'a'}, {' '}, {0x7F}, {0xC2, 0x80}, {0xC2, 0xBF}, {0xC3, 0xA9}, {0xC3, 0xBF}};
  const std::vector<std::vector<unsigned char>> breaks = {
      {0xC3},      {0x80}, {0xC0, 0x80}, {0xC1, 0xBF}, {0xC4, 0x80}, {0xE2, 0x82, 0xAC},
      {0xC3, 'a'}, {0xFF}};
  std::uint32_t seed = 1;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int round = 0; round < 3000; ++round) {
    std::vector<unsigned char> text;
    const std::size_t chars = next() % 200;
    const std::size_t at = next() % (chars + 1);  // chars: no break
    for (std::size_t i = 0; i < chars; ++i) {
      const auto& c = i == at ? breaks[next() % breaks.size()] : fine[next() % fine.size()];
      text.insert(text.end(), c.begin(), c.end());
    }
    if (next() % 8 == 0) text.push_back(0xC3);  // a lead cut by the end
    const std::size_t n = text.size();
    for (std::size_t room : {std::size_t(63), std::size_t(64), std::size_t(100), n + 64}) {
      std::vector<unsigned char> want(room + 1, 0xA5), got(room + 1, 0xA5);
      std::size_t ww = 0, gw = 0;
      const std::size_t w =
          zel::simd::latin1_from_utf8(isa::portable, text.data(), n, want.data(), room, &ww);
      const std::size_t g =
          zel::simd::latin1_from_utf8(isa::avx512, text.data(), n, got.data(), room, &gw);
      ASSERT_EQ(g, w) << "round " << round << " room " << room;
      ASSERT_EQ(gw, ww) << "round " << round << " room " << room;
      ASSERT_EQ(want, got) << "round " << round << " room " << room;
    }
  }
}

// The cached maps of a table are the maps a call builds from its image and
// the flag tables, row h the table's row with the most mappings; only
// ISO-8859-1 is Latin-1.
TEST_F(simd_sbcs, cached_maps_are_the_built_ones) {
  if (!avx512_or_skip()) GTEST_SKIP();
  struct table {
    cs_t* cs;
    bool ebcdic, latin1;
    std::uint32_t row_h;
  };
  const table tables[] = {{open_shipped("ISO88591"), false, true, 0},
                          {open_shipped("CP1252"), false, false, 0x20},
                          {open_shipped("CP1251"), false, false, 0x04},
                          {open_shipped("CP037"), true, false, 0},
                          {open_fixture("FIXSBCS"), false, false, 0xFFFF},
                          {open_fixture("FIXEBCDIC"), true, false, 0xFFFF}};
  for (const table& tb : tables) {
    ASSERT_NE(tb.cs, nullptr);
    SCOPED_TRACE(zel_get_cs_name(tb.cs));
    const zel::conv::sbcs_maps* m = zel::conv::find_sbcs_maps(tb.cs->table);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ebcdic, tb.ebcdic);
    EXPECT_EQ(m->latin1, tb.latin1);
    EXPECT_EQ(zel::conv::is_latin1_image(tb.cs->table), tb.latin1);
    if (tb.row_h != 0xFFFF) {
      EXPECT_EQ(m->from.h, tb.row_h);
    }
    const zel::table_view t(tb.cs->table);
    zel::simd::byte_map to;
    zel::simd::build_byte_map(to, t.data() + zel::layout::to_map,
                              tb.ebcdic ? invar_eb_to_ucs : nullptr);
    EXPECT_EQ(0, std::memcmp(to.lo, m->to.lo, 256));
    EXPECT_EQ(0, std::memcmp(to.hi, m->to.hi, 256));
    EXPECT_EQ(to.holes, m->to.holes);
    const unsigned char q = tb.ebcdic ? 0x6F : 0x3F;
    EXPECT_EQ(m->from.question, q);
    unsigned char row[256];
    for (std::uint32_t h : {0u, m->from.h}) {
      zel::simd::build_row_map(row, h, t.data() + t.row(t.from_index(h)), t.subst_byte(),
                               t.subst_ucs(), q, tb.ebcdic ? invar_ucs_to_eb : nullptr);
      EXPECT_EQ(0, std::memcmp(row, h == 0 ? m->from.row0 : m->from.rowh, 256)) << "row " << h;
    }
    EXPECT_EQ(zel::conv::cached_to_map(m, tb.ebcdic ? invar_eb_to_ucs : nullptr), &m->to);
    EXPECT_EQ(zel::conv::cached_row_maps(m, tb.ebcdic ? invar_ucs_to_eb : nullptr), &m->from);
    // Asked for the other kind of code page, they are not given.
    EXPECT_EQ(zel::conv::cached_to_map(m, tb.ebcdic ? nullptr : invar_eb_to_ucs), nullptr);
  }
  // A flag table that changed since: not for that direction.
  const zel::conv::sbcs_maps* m = zel::conv::find_sbcs_maps(tables[3].cs->table);
  invar_eb_to_ucs[0xC1] = invar_eb_to_ucs[0xC1] ? 0 : 1;
  EXPECT_EQ(zel::conv::cached_to_map(m, invar_eb_to_ucs), nullptr);
  EXPECT_EQ(zel::conv::cached_row_maps(m, invar_ucs_to_eb), &m->from);
  invar_ucs_to_eb[0x41] = invar_ucs_to_eb[0x41] ? 0 : 1;
  EXPECT_EQ(zel::conv::cached_row_maps(m, invar_ucs_to_eb), nullptr);
  std::memcpy(invar_eb_to_ucs, eb_to_ucs_, sizeof eb_to_ucs_);
  std::memcpy(invar_ucs_to_eb, ucs_to_eb_, sizeof ucs_to_eb_);
  EXPECT_EQ(zel::conv::cached_to_map(m, invar_eb_to_ucs), &m->to);
  for (const table& tb : tables) zel_cs_free(tb.cs);
}

// The EBCDIC code pages' cached view of their invariant characters is the
// one a call builds and widens, and is given up while either flag table
// differs from the one it was made with.
TEST_F(simd_sbcs, cached_eb_views_are_the_built_ones) {
  for (const char* name : {"CP037", "CP930"}) {
    SCOPED_TRACE(name);
    cs_t* cs = open_shipped(name);
    ASSERT_NE(cs, nullptr);
    const bool stateful = std::strcmp(name, "CP930") == 0;
    const zel::simd::eb_view* v = zel::conv::cached_eb_view(cs->table, stateful);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(zel::conv::cached_eb_view(cs->table, !stateful), nullptr);
    zel::simd::eb_view built;
    zel::simd::build_eb_view(built);
    zel::simd::widen_eb_view(built, zel::simd::own_table_of(zel::table_view(cs->table), stateful));
    EXPECT_EQ(0, std::memcmp(built.to, v->to, sizeof built.to));
    EXPECT_EQ(0, std::memcmp(built.from, v->from, sizeof built.from));
    EXPECT_EQ(built.changed, v->changed);
    for (unsigned char* flags : {invar_eb_to_ucs, invar_ucs_to_eb}) {
      flags[0x7F] = flags[0x7F] ? 0 : 1;
      EXPECT_EQ(zel::conv::cached_eb_view(cs->table, stateful), nullptr);
      flags[0x7F] = flags[0x7F] ? 0 : 1;
    }
    EXPECT_EQ(zel::conv::cached_eb_view(cs->table, stateful), v);
    zel_cs_free(cs);
  }
}

// The maps leave with their image: once the cache frees it, its address
// finds none (and another image there finds its own).
TEST_F(simd_sbcs, cached_maps_leave_with_their_image) {
  if (!avx512_or_skip()) GTEST_SKIP();
  cs_t* cs = open_shipped("ISO88591");
  ASSERT_NE(cs, nullptr);
  const unsigned char* image = cs->table;
  ASSERT_NE(zel::conv::find_sbcs_maps(image), nullptr);
  // A second descriptor shares the image and its maps.
  cs_t* again = open_shipped("ISO88591");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->table, image);
  zel_cs_free(again);
  zel_cs_free(cs);
  EXPECT_NE(zel::conv::find_sbcs_maps(image), nullptr);  // still cached, unused
  zel::release_unused_tables();
  EXPECT_EQ(zel::conv::find_sbcs_maps(image), nullptr);
  EXPECT_FALSE(zel::conv::is_latin1_image(image));
  cs_t* other = open_shipped("CP1251");
  ASSERT_NE(other, nullptr);
  const zel::conv::sbcs_maps* m = zel::conv::find_sbcs_maps(other->table);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->latin1);
  zel_cs_free(other);
}

// ---------------------------------------------------------------------------
// The converters with the cached maps, against the per-character path.

template <class Out>
struct result {
  int status = -1;
  std::size_t consumed = 0;
  std::vector<Out> out;
  std::uint8_t bad_length = 0;
  std::size_t malformed = 0, unmapped = 0;
  bool operator==(const result&) const = default;
};

template <class In, class Out>
result<Out> run(int (*fn)(cs_t*, const In**, size_t*, Out**, size_t*), cs_t* cs,
                const std::vector<In>& input, std::size_t room, int mode) {
  const cs_t saved = *cs;
  cs->mode = static_cast<std::uint8_t>(mode);
  zel_cs_counts(cs, nullptr, 1);
  // Exact heap buffers, so that the sanitizer sees a unit read or written
  // past either end.
  std::unique_ptr<In[]> in(new In[input.size() + 1]);
  std::copy(input.begin(), input.end(), in.get());
  std::unique_ptr<Out[]> out(new Out[room + 1]);
  std::fill(out.get(), out.get() + room, Out(0x5A));
  const In* p = in.get();
  size_t inleft = input.size();
  Out* o = out.get();
  size_t outleft = room;
  result<Out> r;
  r.status = fn(cs, &p, &inleft, &o, &outleft);
  r.consumed = input.size() - inleft;
  r.bad_length = cs->bad_length;
  zel_counts counts{};
  zel_cs_counts(cs, &counts, 1);
  r.malformed = counts.malformed;
  r.unmapped = counts.unmapped;
  // In the stopping mode only the output up to the cursor counts.
  r.out.assign(out.get(), mode == ZEL_STOP ? o : out.get() + room);
  *cs = saved;
  return r;
}

// fn on input at the portable level (character by character) and with the
// AVX-512 kernels, in both modes, with room for all and cut at `at` and
// in the middle: the same statuses, cursors, output, counts and stops.
template <class In, class Out>
void same_as_portable(int (*fn)(cs_t*, const In**, size_t*, Out**, size_t*), cs_t* cs,
                      const std::vector<In>& input, std::size_t at) {
  const std::size_t n = input.size();
  for (int mode : {ZEL_SUBSTITUTE, ZEL_STOP}) {
    for (std::size_t room : {4 * n + 8, at, n / 2, n}) {
      zel::simd::use_isa_for_tests(isa::portable);
      const result<Out> want = run(fn, cs, input, room, mode);
      zel::simd::use_isa_for_tests(isa::avx512);
      const result<Out> got = run(fn, cs, input, room, mode);
      ASSERT_TRUE(got == want) << (mode == ZEL_STOP ? "stopping" : "substituting") << ", length "
                               << n << ", break at " << at << ", room " << room << ", status "
                               << got.status << " vs " << want.status << ", consumed "
                               << got.consumed << " vs " << want.consumed << ", substituted "
                               << got.unmapped << " vs " << want.unmapped;
    }
  }
}

// Text of each code page's own characters, lengths 0-300, broken once at
// every place by a unit or byte that the kernels leave (one without a
// mapping, above 0xFF, a lone surrogate, ill-formed UTF-8): all four
// directions.
TEST_F(simd_sbcs, converters_with_cached_maps_match_portable) {
  if (!avx512_or_skip()) GTEST_SKIP();
  struct page {
    const char* name;
    std::vector<ucs2_t> alphabet;  // mapped characters, ASCII among them
  };
  const page pages[] = {
      {"ISO88591", {'a', 'Z', ' ', 0xE9, 0xFC, 0xDF, 0xA0, 0xFF, 0x80}},
      {"CP1251", {'a', ' ', 0x0430, 0x0416, 0x044F, 0x2014, 0x00AB, 0x0401}},
      {"CP037", {'a', 'Z', ' ', '1', 0xE9, 0xFC, 0xA2, '!', '\n'}},
  };
  const ucs2_t breakers[] = {0x0100, 0x4E00, 0xD800, 0xFFFF, 0x20AC};
  for (const page& pg : pages) {
    SCOPED_TRACE(pg.name);
    cs_t* cs = open_shipped(pg.name);
    ASSERT_NE(cs, nullptr);
    ASSERT_NE(zel::conv::find_sbcs_maps(cs->table), nullptr);
    std::uint32_t seed = 99;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (std::size_t n = 0; n <= 300; n += (n < 80 ? 1 : 7)) {
      std::vector<ucs2_t> units(n);
      for (auto& u : units) u = pg.alphabet[next() % pg.alphabet.size()];
      for (std::size_t at = 0; at <= n; at += (n < 80 ? 1 : 5)) {
        std::vector<ucs2_t> broken = units;
        if (at < n) broken[at] = breakers[(at + n) % std::size(breakers)];
        same_as_portable(zel_from_ucs2_r, cs, broken, at);
        // The same text in the code page (what it cannot map written as
        // its substitute), broken by a byte, and as UTF-8 broken by an
        // ill-formed sequence.
        std::vector<char> native(n + 8);
        {
          const ucs2_t* p = broken.data();
          size_t inleft = n, outleft = native.size();
          char* o = native.data();
          zel_from_ucs2_r(cs, &p, &inleft, &o, &outleft);
          native.resize(std::size_t(o - native.data()));
        }
        if (at < native.size()) native[at] = static_cast<char>(0x80 + (at % 0x7F));
        same_as_portable(zel_to_ucs2_r, cs, native, at);
        same_as_portable(zel_to_utf8_r, cs, native, at);
        std::vector<char> utf8(3 * n + 8);
        {
          const ucs2_t* p = units.data();
          size_t inleft = n, outleft = utf8.size();
          char* o = utf8.data();
          zel_from_ucs2_r(utf8_cs, &p, &inleft, &o, &outleft);
          utf8.resize(std::size_t(o - utf8.data()));
        }
        if (at < utf8.size()) utf8.insert(utf8.begin() + std::ptrdiff_t(at), '\xC0');
        same_as_portable(zel_from_utf8_r, cs, utf8, at);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    zel_cs_free(cs);
  }
}

// With the EBCDIC flag tables changed after the table was opened, the
// converters leave the cached maps and follow the flags as they are.
TEST_F(simd_sbcs, changed_flags_are_followed) {
  if (!avx512_or_skip()) GTEST_SKIP();
  cs_t* cs = open_shipped("CP037");
  ASSERT_NE(cs, nullptr);
  std::uint32_t seed = 5;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (unsigned i = 0; i < 256; ++i) {
    invar_eb_to_ucs[i] = next() % 4 != 0;
    invar_ucs_to_eb[i] = next() % 4 != 0;
  }
  std::vector<ucs2_t> units;
  for (int i = 0; i < 200; ++i) units.push_back(static_cast<ucs2_t>(next() % 256));
  std::vector<char> native;
  for (int i = 0; i < 200; ++i) native.push_back(static_cast<char>(next() % 256));
  for (std::size_t at : {std::size_t(0), std::size_t(17), std::size_t(100)}) {
    same_as_portable(zel_from_ucs2_r, cs, units, at);
    same_as_portable(zel_to_ucs2_r, cs, native, at);
    same_as_portable(zel_to_utf8_r, cs, native, at);
  }
  zel_cs_free(cs);
}

}  // namespace

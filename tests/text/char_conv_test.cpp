// Character conversion: the one-unit window of zel_mbtowc, the second
// attempt of zel_mbtowc32 for surrogate pairs, zel_wctomb's four bytes, the
// string conversions with their termination rules and private state, and
// the bound at the terminator of every NUL-terminated scan.
#include "text/char_conv.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "text_fixtures.hpp"
#include "zel.h"

using text_test::bytes;
using text_test::heap_buf;
using text_test::heap_str;
using text_test::w;

namespace {

constexpr int none = -2;  // no unit expected to be stored

struct mb_case {
  const char* name;
  cs_t* (*cs)();
  std::string in;
  std::size_t n;
  int result;    // zel_mbtowc
  int unit;      // unit stored, or none
  int result32;  // zel_mbtowc32 and zel_mblen
  long value32;  // value stored by zel_mbtowc32, or none
};

cs_t* utf8() { return utf8_cs; }

}  // namespace

TEST(mbtowc, cases) {
  const mb_case cases[] = {
      // UTF-8
      {"nul", utf8, bytes({0x00}), 4, 0, 0, 0, 0},
      {"ascii", utf8, "A", 1, 1, 'A', 1, 'A'},
      {"n0", utf8, "A", 0, -1, none, -1, none},
      {"euro", utf8, bytes({0xE2, 0x82, 0xAC}), 3, 3, 0x20AC, 3, 0x20AC},
      {"euro_cut", utf8, bytes({0xE2, 0x82, 0xAC}), 2, -1, none, -1, none},
      {"supplementary", utf8, bytes({0xF0, 0x90, 0x80, 0x80}), 4, -1, none, 4, 0x10000},
      {"supplementary_max", utf8, bytes({0xF4, 0x8F, 0xBF, 0xBF}), 4, -1, none, 4, 0x10FFFF},
      // Ill-formed: one substitution per maximal subpart, the byte that
      // ends it is the next character's.
      {"above_10ffff", utf8, bytes({0xF4, 0x90, 0x80, 0x80}), 4, 1, 0x3F, 1, 0x3F},
      {"lone_continuation", utf8, bytes({0x80}), 1, 1, 0x3F, 1, 0x3F},
      {"overlong_nul", utf8, bytes({0xC0, 0x80}), 2, 1, 0x3F, 1, 0x3F},
      {"overlong_slash", utf8, bytes({0xE0, 0x80, 0xAF}), 3, 1, 0x3F, 1, 0x3F},
      {"two_in_window", utf8, bytes({0xC3, 0xA9, 0x41}), 3, 2, 0xE9, 2, 0xE9},
      {"surrogate_3byte", utf8, bytes({0xED, 0xA0, 0x80}), 3, 1, 0x3F, 1, 0x3F},
      {"cut_by_a_letter", utf8, bytes({0xF0, 0x9F, 0x98, 0x41}), 4, 3, 0x3F, 3, 0x3F},
      {"cut_by_nul", utf8, bytes({0xE2, 0x82, 0x00}), 3, 2, 0x3F, 2, 0x3F},
      {"bad_start_decided_at_once", utf8, bytes({0xED, 0xA0}), 2, 1, 0x3F, 1, 0x3F},
      // Double-byte code page
      {"dbcs_pair", text_test::dbcs, bytes({0x81, 0x5C}), 4, 2, 0x2015, 2, 0x2015},
      {"dbcs_lead_only", text_test::dbcs, bytes({0x81, 0x5C}), 1, -1, none, -1, none},
      {"dbcs_trail_any", text_test::dbcs, bytes({0x83, 0x41}), 2, 2, 0x30A2, 2, 0x30A2},
      {"dbcs_unmapped", text_test::dbcs, bytes({0x81, 0x41}), 2, 2, 0x3F, 2, 0x3F},
      {"dbcs_single", text_test::dbcs, bytes({0xA1}), 1, 1, 0xFF61, 1, 0xFF61},
      {"dbcs_invalid", text_test::dbcs, bytes({0x80, 0x41}), 2, 1, 0x3F, 1, 0x3F},
      {"dbcs_ascii", text_test::dbcs, bytes({0x5C, 0x41}), 2, 1, 0x5C, 1, 0x5C},
      // Single-byte code page
      {"sbcs_euro", text_test::sbcs, bytes({0x80}), 4, 1, 0x20AC, 1, 0x20AC},
      {"sbcs_unmapped", text_test::sbcs, bytes({0xFE}), 1, 1, 0x3F, 1, 0x3F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cs_t* cs = c.cs();
    ASSERT_NE(cs, nullptr);
    // The bytes offered: the case's bytes, zero-padded to n.
    heap_buf<char> in(std::max(c.in.size(), c.n), '\0');
    std::memcpy(in.get(), c.in.data(), c.in.size());
    ucs2_t unit = 0x7777;
    EXPECT_EQ(zel_mbtowc(cs, &unit, in.get(), c.n), c.result);
    EXPECT_EQ(long(unit), c.unit == none ? 0x7777 : c.unit);
    EXPECT_EQ(zel_mbtowc(cs, nullptr, in.get(), c.n), c.result);
    std::uint32_t v = 0x7777;
    EXPECT_EQ(zel::zel_mbtowc32(cs, &v, in.get(), c.n), c.result32);
    EXPECT_EQ(long(v), c.value32 == none ? 0x7777 : c.value32);
    EXPECT_EQ(zel_mblen(cs, in.get(), c.n), c.result32);
  }
}

TEST(mbtowc, null_string_is_zero_and_keeps_state) {
  cs_t cs = *text_test::ebcdic();
  cs.to_state = 1;
  ucs2_t unit = 0x7777;
  EXPECT_EQ(zel_mbtowc(&cs, &unit, nullptr, 4), 0);
  EXPECT_EQ(unit, 0x7777);
  EXPECT_EQ(zel_mblen(&cs, nullptr, 4), 0);
  EXPECT_EQ(cs.to_state, 1);
  char out[4] = {1, 2, 3, 4};
  cs.from_state = 1;
  EXPECT_EQ(zel_wctomb(&cs, nullptr, u'A'), 0);
  EXPECT_EQ(cs.from_state, 1);
  EXPECT_EQ(out[0], 1);
}

TEST(mbtowc, stateful_codeset_moves_callers_state) {
  cs_t cs = *text_test::ebcdic();
  const std::string s = bytes({0x0E, 0x42, 0xC1, 0x0F, 0xC1});
  ucs2_t unit = 0;
  // The shift-out is consumed together with the character after it.
  EXPECT_EQ(zel_mbtowc(&cs, &unit, s.data(), 4), 3);
  EXPECT_EQ(unit, 0xFF21);
  EXPECT_EQ(cs.to_state, 1);
  EXPECT_EQ(zel_mbtowc(&cs, &unit, s.data() + 3, 2), 2);
  EXPECT_EQ(unit, u'A');
  EXPECT_EQ(cs.to_state, 0);
  // Shift bytes alone produce no unit.
  EXPECT_EQ(zel_mbtowc(&cs, &unit, s.data(), 1), -1);
  EXPECT_EQ(cs.to_state, 1);
}

TEST(wctomb, cases) {
  struct {
    const char* name;
    cs_t* (*cs)();
    ucs2_t wc;
    int result;
    std::string out;
  } cases[] = {
      {"utf8_e_acute", utf8, 0x00E9, 2, bytes({0xC3, 0xA9})},
      {"utf8_euro", utf8, 0x20AC, 3, bytes({0xE2, 0x82, 0xAC})},
      {"utf8_nul", utf8, 0x0000, 1, bytes({0x00})},
      {"utf8_high_surrogate", utf8, 0xD83D, -1, ""},
      {"utf8_low_surrogate", utf8, 0xDE00, 1, "?"},
      {"dbcs_pair", text_test::dbcs, 0x2015, 2, bytes({0x81, 0x5C})},
      {"dbcs_single", text_test::dbcs, 0xFF61, 1, bytes({0xA1})},
      {"dbcs_unmapped", text_test::dbcs, 0x4E00, 1, "?"},
      {"sbcs_euro", text_test::sbcs, 0x20AC, 1, bytes({0x80})},
      {"sbcs_unmapped", text_test::sbcs, 0x4E00, 1, "?"},
      {"ebcdic_dbcs", text_test::ebcdic, 0xFF21, 3, bytes({0x0E, 0x42, 0xC1})},
      {"ebcdic_single", text_test::ebcdic, 0x0041, 1, bytes({0xC1})},
      {"ebcdic_unmapped", text_test::ebcdic, 0x4E00, 1, bytes({0x6F})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cs_t cs = *c.cs();
    heap_buf<char> out(4, '\x55');
    EXPECT_EQ(zel_wctomb(&cs, out.get(), c.wc), c.result);
    std::string expected = c.out;
    expected.resize(4, '\x55');  // no terminator, nothing else touched
    EXPECT_EQ(std::string(out.get(), 4), expected);
  }
}

TEST(wctomb, stateful_codeset_keeps_new_state) {
  cs_t cs = *text_test::ebcdic();
  char out[4];
  EXPECT_EQ(zel_wctomb(&cs, out, 0xFF21), 3);
  EXPECT_EQ(cs.from_state, 1);
  EXPECT_EQ(zel_wctomb(&cs, out, 0x3042), 2);
  EXPECT_EQ(std::string(out, 2), bytes({0x44, 0x81}));
  EXPECT_EQ(zel_wctomb(&cs, out, u'A'), 2);
  EXPECT_EQ(std::string(out, 2), bytes({0x0F, 0xC1}));
  EXPECT_EQ(cs.from_state, 0);
}

// --- zel_wcstombs ---

TEST(wcstombs, counting_ignores_n) {
  const auto s = w(u"a\u00E9");
  EXPECT_EQ(zel_wcstombs(utf8_cs, nullptr, s.data(), 0), 3);
  EXPECT_EQ(zel_wcstombs(utf8_cs, nullptr, s.data(), 1), 3);
  const auto empty = w(u"");
  EXPECT_EQ(zel_wcstombs(utf8_cs, nullptr, empty.data(), 0), 0);
  // A surrogate pair is one character: four bytes of UTF-8, one question
  // mark where the codeset lacks it.
  const auto pair = w(u"a\U0001F600");
  EXPECT_EQ(zel_wcstombs(utf8_cs, nullptr, pair.data(), 0), 5);
  EXPECT_EQ(zel_wcstombs(text_test::dbcs(), nullptr, pair.data(), 0), 2);
  EXPECT_EQ(zel_wcstombs(text_test::sbcs(), nullptr, pair.data(), 0), 2);
  const auto kanji = w(u"\u2015x");
  EXPECT_EQ(zel_wcstombs(text_test::dbcs(), nullptr, kanji.data(), 0), 3);
  // A high surrogate without its low one fails, as zel_wctomb does.
  const std::vector<ucs2_t> broken = {'a', 0xD83D, 'b', 0};
  EXPECT_EQ(zel_wcstombs(utf8_cs, nullptr, broken.data(), 0), -1);
  EXPECT_EQ(zel_wcstombs(text_test::dbcs(), nullptr, broken.data(), 0), -1);
  const std::vector<ucs2_t> low = {'a', 0xDE00, 'b', 0};
  EXPECT_EQ(zel_wcstombs(utf8_cs, nullptr, low.data(), 0), 3);
}

TEST(wcstombs, storing_termination_rules) {
  const auto s = w(u"a\u00E9\u20AC");  // 61 C3A9 E282AC
  struct {
    std::size_t n;
    std::ptrdiff_t result;
    std::string out;  // the first bytes of the output
  } cases[] = {
      {0, 0, ""},
      {1, 1, bytes({0x61})},              // the character fills n exactly
      {2, 1, bytes({0x61, 0x00})},        // é does not fit: terminated
      {3, 3, bytes({0x61, 0xC3, 0xA9})},  // exact: no terminator
      {4, 3, bytes({0x61, 0xC3, 0xA9, 0x00})},
      {5, 3, bytes({0x61, 0xC3, 0xA9, 0x00})},
      {6, 6, bytes({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC})},  // terminator does not fit
      {7, 6, bytes({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x00})},
      {10, 6, bytes({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    heap_buf<char> out(c.n, '\x55');
    EXPECT_EQ(zel_wcstombs(utf8_cs, out.get(), s.data(), c.n), c.result);
    std::string expected = c.out;
    expected.resize(c.n, '\x55');
    EXPECT_EQ(std::string(out.get(), c.n), expected);
  }
}

TEST(wcstombs, failure_keeps_output_before_it) {
  const std::vector<ucs2_t> s = {'a', 'b', 0xD83D, 'c', 0};
  heap_buf<char> out(8, '\x55');
  EXPECT_EQ(zel_wcstombs(utf8_cs, out.get(), s.data(), 8), -1);
  EXPECT_EQ(std::string(out.get(), 3), "ab\x55");
}

TEST(wcstombs, a_surrogate_pair_is_stored_as_one_character) {
  const auto s = w(u"a\U0001F600b");
  heap_buf<char> out(8, '\x55');
  EXPECT_EQ(zel_wcstombs(utf8_cs, out.get(), s.data(), 8), 6);
  EXPECT_EQ(std::string(out.get(), 7), bytes({'a', 0xF0, 0x9F, 0x98, 0x80, 'b', 0}));
  heap_buf<char> cut(4, '\x55');  // the four bytes do not fit after 'a'
  EXPECT_EQ(zel_wcstombs(utf8_cs, cut.get(), s.data(), 4), 1);
  EXPECT_EQ(std::string(cut.get(), 4), bytes({'a', 0, 0x55, 0x55}));
  heap_buf<char> native(8, '\x55');
  EXPECT_EQ(zel_wcstombs(text_test::dbcs(), native.get(), s.data(), 8), 3);
  EXPECT_EQ(std::string(native.get(), 4), bytes({'a', '?', 'b', 0}));
}

TEST(wcstombs, double_byte_characters_are_never_cut) {
  const auto s = w(u"a\u2015");
  heap_buf<char> out(2, '\x55');
  EXPECT_EQ(zel_wcstombs(text_test::dbcs(), out.get(), s.data(), 2), 1);
  EXPECT_EQ(std::string(out.get(), 2), bytes({0x61, 0x00}));
}

TEST(wcstombs, stateful_codeset_runs_on_a_private_copy) {
  cs_t* cs = text_test::ebcdic();
  cs->from_state = 1;  // as left by an earlier counted conversion
  const auto s = w(u"A\uFF21");
  heap_buf<char> out(8, '\x55');
  // From the initial state: 'A' is C1, not 0F C1; the closing shift-in
  // comes with the terminator (0F 00) and is counted, the 00 is not.
  EXPECT_EQ(zel_wcstombs(cs, out.get(), s.data(), 8), 5);
  EXPECT_EQ(std::string(out.get(), 6), bytes({0xC1, 0x0E, 0x42, 0xC1, 0x0F, 0x00}));
  EXPECT_EQ(zel_wcstombs(cs, nullptr, s.data(), 0), 5);
  EXPECT_EQ(cs->from_state, 1);
  cs->from_state = 0;
}

// --- zel_mbstowcs ---

TEST(mbstowcs, utf8_cases) {
  const heap_str s(bytes({0x61, 0xC3, 0xA9}));
  EXPECT_EQ(zel_mbstowcs(utf8_cs, nullptr, s.get(), 0), 2);
  {
    heap_buf<ucs2_t> out(1, 0x7777);
    EXPECT_EQ(zel_mbstowcs(utf8_cs, out.get(), s.get(), 1), 1);
    EXPECT_EQ(out.vec(), (std::vector<ucs2_t>{0x61}));
  }
  {
    heap_buf<ucs2_t> out(5, 0x7777);
    EXPECT_EQ(zel_mbstowcs(utf8_cs, out.get(), s.get(), 5), 2);
    EXPECT_EQ(out.vec(), (std::vector<ucs2_t>{0x61, 0xE9, 0, 0x7777, 0x7777}));
  }
  {
    heap_buf<ucs2_t> out(1, 0x7777);
    EXPECT_EQ(zel_mbstowcs(utf8_cs, out.get(), s.get(), 0), 0);
    EXPECT_EQ(out.get()[0], 0x7777);
  }
  const heap_str supp(bytes({0x61, 0xF0, 0x9F, 0x98, 0x80}));
  EXPECT_EQ(zel_mbstowcs(utf8_cs, nullptr, supp.get(), 0), -1);
  heap_buf<ucs2_t> out(4, 0x7777);
  EXPECT_EQ(zel_mbstowcs(utf8_cs, out.get(), supp.get(), 4), -1);
  EXPECT_EQ(out.get()[0], 0x61);  // the output before the failure stays
}

TEST(mbstowcs, double_byte_and_stateful) {
  const heap_str s(bytes({0x81, 0x5C, 0x5C, 0xA1}));
  heap_buf<ucs2_t> out(4, 0x7777);
  EXPECT_EQ(zel_mbstowcs(text_test::dbcs(), out.get(), s.get(), 4), 3);
  EXPECT_EQ(out.vec(), (std::vector<ucs2_t>{0x2015, 0x5C, 0xFF61, 0}));

  cs_t* eb = text_test::ebcdic();
  eb->to_state = 1;  // as left by an earlier counted conversion
  const heap_str e(bytes({0xC1, 0x0E, 0x42, 0xC1, 0x0F, 0xC1}));
  heap_buf<ucs2_t> u(4, 0x7777);
  EXPECT_EQ(zel_mbstowcs(eb, u.get(), e.get(), 4), 3);
  EXPECT_EQ(u.vec(), (std::vector<ucs2_t>{u'A', 0xFF21, u'A', 0}));
  EXPECT_EQ(zel_mbstowcs(eb, nullptr, e.get(), 0), 3);
  EXPECT_EQ(eb->to_state, 1);
  eb->to_state = 0;
}

TEST(mbstowcs, shift_in_before_the_terminator_ends_the_string) {
  // 0F 00: the shift-in and the NUL character come out as the terminator.
  const heap_str e(bytes({0x0E, 0x42, 0xC1, 0x0F}));
  heap_buf<ucs2_t> u(3, 0x7777);
  EXPECT_EQ(zel_mbstowcs(text_test::ebcdic(), u.get(), e.get(), 3), 1);
  EXPECT_EQ(u.vec(), (std::vector<ucs2_t>{0xFF21, 0, 0x7777}));
}

// --- the bound at the terminator ---

// Strings whose last character is cut off by the terminator, each in an
// exact-size heap block: nothing past the NUL is read, and the cut-off
// character counts as one substituted byte.
TEST(terminated_scan, cut_off_character_is_one_substituted_byte) {
  struct {
    const char* name;
    cs_t* (*cs)();
    std::string in;
    std::vector<ucs2_t> units;  // zel_mbstowcs, terminator included
  } cases[] = {
      {"dbcs_lone_lead", text_test::dbcs, bytes({0x61, 0x81}), {0x61, 0x3F, 0}},
      {"dbcs_only_lead", text_test::dbcs, bytes({0x81}), {0x3F, 0}},
      {"dbcs_pair_then_lead", text_test::dbcs, bytes({0x81, 0x5C, 0xE0}), {0x2015, 0x3F, 0}},
      // In UTF-8 the terminator ends a well-formed start like any byte that
      // does not continue it: the start is one substitution of its bytes.
      {"utf8_two_cut", utf8, bytes({0xC3}), {0x3F, 0}},
      {"utf8_three_cut", utf8, bytes({0xE2, 0x82}), {0x3F, 0}},
      {"utf8_four_cut", utf8, bytes({0xF0, 0x9F, 0x98}), {0x3F, 0}},
      {"utf8_bad_start", utf8, bytes({0xED, 0xA0}), {0x3F, 0x3F, 0}},
      // A byte below 0x40 is no trail byte: the lead alone is substituted
      // and the terminator ends the string.
      {"ebcdic_lead_in_run", text_test::ebcdic, bytes({0x0E, 0x42}), {0x3F, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cs_t cs = *c.cs();
    const heap_str s(c.in);
    const std::size_t n = c.units.size();
    EXPECT_EQ(zel_mbstowcs(&cs, nullptr, s.get(), 0), std::ptrdiff_t(n - 1));
    heap_buf<ucs2_t> out(n, 0x7777);
    EXPECT_EQ(zel_mbstowcs(&cs, out.get(), s.get(), n), std::ptrdiff_t(n - 1));
    EXPECT_EQ(out.vec(), c.units);
    // The per-character queries agree.
    std::size_t pos = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      ucs2_t u = 0;
      cs_t before = cs;
      const int r = zel::str_mbtowc(&cs, &u, s.get() + pos);
      ASSERT_GE(r, 1);
      EXPECT_EQ(u, c.units[k]);
      EXPECT_EQ(zel::str_mblen(&before, s.get() + pos), r);
      pos += std::size_t(r);
    }
    EXPECT_EQ(pos, c.in.size());
    EXPECT_EQ(zel::str_mbtowc(&cs, nullptr, s.get() + pos), 0);
  }
}

TEST(terminated_scan, whole_characters_before_the_terminator_are_kept) {
  cs_t* d = text_test::dbcs();
  const heap_str pair(bytes({0x81, 0x5C}));
  ucs2_t u = 0;
  EXPECT_EQ(zel::str_mbtowc(d, &u, pair.get()), 2);
  EXPECT_EQ(u, 0x2015);
  const heap_str supp(bytes({0xF0, 0x9F, 0x98, 0x80}));
  std::uint32_t v = 0;
  EXPECT_EQ(zel::str_mbtowc32(utf8_cs, &v, supp.get()), 4);
  EXPECT_EQ(v, 0x1F600u);
  EXPECT_EQ(zel::str_mbtowc(utf8_cs, &u, supp.get()), -1);  // needs a pair
  EXPECT_EQ(zel::str_mblen(utf8_cs, supp.get()), 4);
  EXPECT_EQ(zel::full_length_converted(utf8_cs, supp.get()), 4u);
  EXPECT_EQ(zel::unit_length_converted(utf8_cs, supp.get()), 1u);
}

// The lengths answered without a conversion equal the converted ones.
TEST(terminated_scan, length_shortcuts_agree_with_the_converter) {
  std::vector<cs_t*> sets = {utf8_cs, os_cs, text_test::sbcs(), text_test::dbcs()};
  cs_t type8 = *text_test::sbcs();
  type8.type = CS_EBCDIC_SBCS;  // the EBCDIC single-byte reader reads only to_map
  sets.push_back(&type8);
  cs_t type5 = os_uc_ch_t;
  type5.type = 5;
  sets.push_back(&type5);
  const unsigned char tails[] = {0x00, 0x41, 0x80, 0x8F, 0x90, 0xBF, 0xC0, 0xF4};
  for (cs_t* cs : sets) {
    SCOPED_TRACE(cs->type);
    for (unsigned b = 1; b < 256; ++b)
      for (unsigned char t1 : tails)
        for (unsigned char t2 : tails)
          for (unsigned char t3 : tails) {
            const unsigned char s[5] = {static_cast<unsigned char>(b), t1, t2, t3, 0};
            const char* p = reinterpret_cast<const char*>(s);
            cs_t* c = cs;
            ASSERT_EQ(zel::full_length(c, p), zel::full_length_converted(cs, p))
                << std::hex << b << " " << int(t1) << " " << int(t2) << " " << int(t3);
            ASSERT_EQ(zel::unit_length(c, p), zel::unit_length_converted(cs, p))
                << std::hex << b << " " << int(t1) << " " << int(t2) << " " << int(t3);
          }
  }
  // Random UTF-8-like text, every position.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> pick(0, 255);
  for (int round = 0; round < 2000; ++round) {
    unsigned char s[9];
    for (int i = 0; i < 8; ++i)
      s[i] = static_cast<unsigned char>(pick(rng) | (pick(rng) < 64 ? 0 : 0x80));
    s[8] = 0;
    for (int i = 0; i < 8 && s[i]; ++i) {
      const char* p = reinterpret_cast<const char*>(s + i);
      cs_t* c = utf8_cs;
      ASSERT_EQ(zel::full_length(c, p), zel::full_length_converted(utf8_cs, p));
      ASSERT_EQ(zel::unit_length(c, p), zel::unit_length_converted(utf8_cs, p));
    }
  }
}

TEST(terminated_scan, null_descriptor_is_resolved_once) {
  zel_init();
  cs_t* saved = zel_get_def_cs();
  zel_set_def_cs(utf8_cs);
  const heap_str s(bytes({0xC3, 0xA9}));
  cs_t* cs = nullptr;
  EXPECT_EQ(zel::full_length(cs, s.get()), 2u);
  EXPECT_EQ(cs, utf8_cs);
  EXPECT_EQ(zel_mbstowcs(nullptr, nullptr, s.get(), 0), 1);
  zel_set_def_cs(saved);
}

TEST(string_conversion, missing_string_converts_as_empty) {
  ucs2_t u[2] = {0x7777, 0x7777};
  EXPECT_EQ(zel_mbstowcs(utf8_cs, u, nullptr, 2), 0);
  EXPECT_EQ(u[0], 0);
  EXPECT_EQ(zel_mbstowcs(utf8_cs, nullptr, nullptr, 0), 0);
  char b[2] = {'~', '~'};
  EXPECT_EQ(zel_wcstombs(utf8_cs, b, nullptr, 2), 0);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(zel_wcstombs(utf8_cs, nullptr, nullptr, 0), 0);
}

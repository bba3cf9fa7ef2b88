// Multibyte string functions: searches never match, and copies never cut,
// the second byte of a double-byte character; scans stop at the terminator
// even when a double-byte first byte stands just before it.  Every string
// lives in an exact-size heap block, so a read past its NUL is an
// AddressSanitizer error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text_fixtures.hpp"
#include "zel.h"

using text_test::bytes;
using text_test::heap_buf;
using text_test::heap_str;

namespace {

cs_t* utf8() { return utf8_cs; }

// Offset of p in s, or -1 for null.
long at(const char* s, const char* p) { return p == nullptr ? -1 : long(p - s); }

}  // namespace

// --- searches and spans ---

TEST(mbs_search, strchr_and_strrchr) {
  struct {
    const char* name;
    cs_t* (*cs)();
    std::string s;
    int c;
    long first, last;  // -1: null
  } cases[] = {
      {"trail_never_matches", text_test::dbcs, bytes({0x81, 0x5C}), 0x5C, -1, -1},
      {"lead_matches", text_test::dbcs, bytes({0x81, 0x5C}), 0x81, 0, 0},
      {"after_pair", text_test::dbcs, bytes({0x81, 0x5C, 0x5C}), 0x5C, 2, 2},
      // A second byte equal to a first byte is still inside its character.
      {"trail_like_lead", text_test::dbcs, bytes({0x81, 0x81, 0x5C}), 0x81, 0, 0},
      {"trail_like_lead_twice", text_test::dbcs, bytes({0x81, 0x81, 0x81, 0x81}), 0x81, 0, 2},
      {"terminator", text_test::dbcs, "abc", 0, 3, 3},
      {"slashes", text_test::dbcs, "a/b/c", '/', 1, 3},
      {"not_found", text_test::dbcs, "abc", 'x', -1, -1},
      {"empty", text_test::dbcs, "", 'a', -1, -1},
      {"empty_nul", text_test::dbcs, "", 0, 0, 0},
      {"out_of_range", text_test::dbcs, "abc", 'a' + 256, -1, -1},
      {"negative", text_test::dbcs, bytes({0xFF}), -1, -1, -1},
      {"lone_lead_at_end", text_test::dbcs, bytes({0x61, 0x81}), 0x81, 1, 1},
      {"lone_lead_nul", text_test::dbcs, bytes({0x61, 0x81}), 0, 2, 2},
      {"utf8_continuation", utf8, bytes({0xC3, 0xA9, 0xC3, 0xA8}), 0xA8, -1, -1},
      {"utf8_lead", utf8, bytes({0xC3, 0xA9, 0xC3, 0xA8}), 0xC3, 0, 2},
      // A well-formed start that the terminator ends is one substitution of
      // both its bytes; the byte that ends a start is a character of its own.
      {"utf8_cut_at_end", utf8, bytes({0x61, 0xE2, 0x82}), 0x82, -1, -1},
      {"utf8_cut_at_end_lead", utf8, bytes({0x61, 0xE2, 0x82}), 0xE2, 1, 1},
      {"utf8_cut_by_slash", utf8, bytes({0xE2, 0x82, 0x2F}), 0x2F, 2, 2},
      {"utf8_overlong_slash_bytes_stand_alone", utf8, bytes({0xC0, 0xAF, 0xC0, 0xAF}), 0xAF, 1, 3},
      {"sbcs_every_byte", text_test::sbcs, bytes({0x81, 0x5C}), 0x5C, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const heap_str s(c.s);
    EXPECT_EQ(at(s.get(), zel_strchr(c.cs(), s.get(), c.c)), c.first);
    EXPECT_EQ(at(s.get(), zel_strrchr(c.cs(), s.get(), c.c)), c.last);
  }
}

TEST(mbs_search, strnlen_counts_whole_characters) {
  struct {
    const char* name;
    cs_t* (*cs)();
    std::string s;
    std::size_t maxlen, expected;
  } cases[] = {
      {"pair_cut", text_test::dbcs, bytes({0x61, 0x81, 0x5C}), 2, 1},
      {"pair_fits", text_test::dbcs, bytes({0x61, 0x81, 0x5C}), 3, 3},
      {"limit_above", text_test::dbcs, bytes({0x61, 0x81, 0x5C}), 100, 3},
      {"zero", text_test::dbcs, "abc", 0, 0},
      {"huge_limit", text_test::dbcs, "abc", SIZE_MAX, 3},
      {"lone_lead_at_end", text_test::dbcs, bytes({0x61, 0x81}), 10, 2},
      {"utf8_supplementary_whole", utf8, bytes({0x61, 0xF0, 0x9F, 0x98, 0x80}), 4, 1},
      {"utf8_supplementary_fits", utf8, bytes({0x61, 0xF0, 0x9F, 0x98, 0x80}), 5, 5},
      {"utf8_cut", utf8, bytes({0x61, 0xE2, 0x82}), 10, 3},
      {"sbcs", text_test::sbcs, bytes({0x81, 0x5C}), 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const heap_str s(c.s);
    EXPECT_EQ(zel_strnlen(c.cs(), s.get(), c.maxlen), c.expected);
  }
}

TEST(mbs_search, span_functions_compare_whole_characters) {
  struct {
    const char* name;
    cs_t* (*cs)();
    std::string s, set;
    std::size_t spn, cspn;
    long pbrk;
  } cases[] = {
      {"aab_a", text_test::dbcs, "aab", "a", 2, 0, 0},
      {"empty_set", text_test::dbcs, "abc", "", 0, 3, -1},
      {"xyz", text_test::dbcs, "abc", "xyz", 0, 3, -1},
      {"empty_s", text_test::dbcs, "", "a", 0, 0, -1},
      // The second byte of 0x81 0x5C is no '\'.
      {"trail_not_in_set", text_test::dbcs, bytes({0x81, 0x5C, 0x61}), "\\", 0, 3, -1},
      {"pair_in_set", text_test::dbcs, bytes({0x81, 0x5C, 0x81, 0x5C, 0x5C}), bytes({0x81, 0x5C}),
       4, 0, 0},
      // A set holding only a first byte does not match the pair.
      {"lead_alone_in_set", text_test::dbcs, bytes({0x81, 0x5C}), bytes({0x81}), 0, 2, -1},
      {"lone_lead_at_end", text_test::dbcs, bytes({0x61, 0x81}), bytes({0x81}), 0, 1, 1},
      {"utf8_continuation", utf8, bytes({0x61, 0xC3, 0xA9}), bytes({0xA9}), 0, 3, -1},
      {"utf8_char", utf8, bytes({0xC3, 0xA9, 0x61}), bytes({0x62, 0xC3, 0xA9}), 2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const heap_str s(c.s), set(c.set);
    EXPECT_EQ(zel_strspn(c.cs(), s.get(), set.get()), c.spn);
    EXPECT_EQ(zel_strcspn(c.cs(), s.get(), set.get()), c.cspn);
    EXPECT_EQ(at(s.get(), zel_strpbrk(c.cs(), s.get(), set.get())), c.pbrk);
  }
}

TEST(mbs_search, strstr_starts_only_at_character_boundaries) {
  struct {
    const char* name;
    cs_t* (*cs)();
    std::string hay, needle;
    long expected;
  } cases[] = {
      {"after_pair", text_test::dbcs, bytes({0x81, 0x5C, 0x5C}), "\\", 2},
      {"inside_pair", text_test::dbcs, bytes({0x81, 0x5C}), "\\", -1},
      {"pair", text_test::dbcs, bytes({0x61, 0x81, 0x5C}), bytes({0x81, 0x5C}), 1},
      {"straddling", text_test::dbcs, bytes({0x81, 0x81, 0x5C}), bytes({0x81, 0x5C}), -1},
      {"aab_ab", text_test::dbcs, "aab", "ab", 1},
      {"both_empty", text_test::dbcs, "", "", 0},
      {"empty_needle", text_test::dbcs, "abc", "", 0},
      {"needle_longer", text_test::dbcs, "ab", "abc", -1},
      {"empty_hay", text_test::dbcs, "", "a", -1},
      {"lone_lead_at_end", text_test::dbcs, bytes({0x61, 0x81}), bytes({0x81}), 1},
      {"utf8_last_byte", utf8, bytes({0xC3, 0xA9, 0xC3, 0xA8}), bytes({0xA8}), -1},
      {"utf8_char", utf8, bytes({0xC3, 0xA9, 0xC3, 0xA8}), bytes({0xC3, 0xA8}), 2},
      {"sbcs_every_byte", text_test::sbcs, bytes({0x81, 0x5C}), "\\", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const heap_str hay(c.hay), needle(c.needle);
    EXPECT_EQ(at(hay.get(), zel_strstr(c.cs(), hay.get(), needle.get())), c.expected);
  }
}

// --- zel_strtok ---

TEST(mbs_tok, splits_on_blanks) {
  const heap_str s("  a b ");
  const heap_str blank(" ");
  char* save = nullptr;
  char* t = zel_strtok(text_test::dbcs(), s.get(), blank.get(), &save);
  ASSERT_EQ(at(s.get(), t), 2);
  EXPECT_STREQ(t, "a");
  t = zel_strtok(text_test::dbcs(), nullptr, blank.get(), &save);
  ASSERT_EQ(at(s.get(), t), 4);
  EXPECT_STREQ(t, "b");
  EXPECT_EQ(zel_strtok(text_test::dbcs(), nullptr, blank.get(), &save), nullptr);
  EXPECT_EQ(at(s.get(), save), 6);  // the terminator
  EXPECT_EQ(zel_strtok(text_test::dbcs(), nullptr, blank.get(), &save), nullptr);
  char* none = nullptr;
  EXPECT_EQ(zel_strtok(text_test::dbcs(), nullptr, blank.get(), &none), nullptr);
}

TEST(mbs_tok, second_byte_is_no_delimiter) {
  const heap_str s(bytes({0x61, 0x81, 0x5C, 0x62, 0x5C, 0x63}));
  const heap_str d("\\");
  char* save = nullptr;
  char* t = zel_strtok(text_test::dbcs(), s.get(), d.get(), &save);
  EXPECT_EQ(std::string(t), bytes({0x61, 0x81, 0x5C, 0x62}));
  t = zel_strtok(text_test::dbcs(), nullptr, d.get(), &save);
  EXPECT_STREQ(t, "c");
  EXPECT_EQ(zel_strtok(text_test::dbcs(), nullptr, d.get(), &save), nullptr);
}

// Regression: the split went on one byte after the first byte of a
// multi-byte delimiter, so its remaining bytes began the next token.
TEST(mbs_tok, multibyte_delimiter_is_skipped_whole) {
  {
    const heap_str s(bytes({0x61, 0xC3, 0xA9, 0x62, 0xC3, 0xA9}));
    const heap_str d(bytes({0xC3, 0xA9}));
    char* save = nullptr;
    EXPECT_STREQ(zel_strtok(utf8_cs, s.get(), d.get(), &save), "a");
    EXPECT_STREQ(zel_strtok(utf8_cs, nullptr, d.get(), &save), "b");
    EXPECT_EQ(zel_strtok(utf8_cs, nullptr, d.get(), &save), nullptr);
    EXPECT_EQ(at(s.get(), save), 6);
  }
  {
    const heap_str s(bytes({0x78, 0x81, 0x5C, 0x5C, 0x79}));
    const heap_str d(bytes({0x81, 0x5C}));
    char* save = nullptr;
    EXPECT_STREQ(zel_strtok(text_test::dbcs(), s.get(), d.get(), &save), "x");
    EXPECT_STREQ(zel_strtok(text_test::dbcs(), nullptr, d.get(), &save), "\\y");
    EXPECT_EQ(zel_strtok(text_test::dbcs(), nullptr, d.get(), &save), nullptr);
  }
}

TEST(mbs_tok, lone_lead_at_end) {
  const heap_str s(bytes({0x61, 0x2C, 0x81}));
  const heap_str d(",");
  char* save = nullptr;
  EXPECT_STREQ(zel_strtok(text_test::dbcs(), s.get(), d.get(), &save), "a");
  EXPECT_EQ(std::string(zel_strtok(text_test::dbcs(), nullptr, d.get(), &save)), bytes({0x81}));
  EXPECT_EQ(zel_strtok(text_test::dbcs(), nullptr, d.get(), &save), nullptr);
  EXPECT_EQ(at(s.get(), save), 3);
}

// --- copies ---

namespace {

struct copy_case {
  const char* name;
  cs_t* (*cs)();
  std::string src;
  std::size_t n;
  std::string out;  // the n bytes of dst afterwards ('~' where untouched)
};

void check_copy(const copy_case& c) {
  SCOPED_TRACE(c.name);
  const heap_str src(c.src);
  heap_buf<char> dst(c.n, '~');
  EXPECT_EQ(zel_strncpy(c.cs(), dst.get(), src.get(), c.n), dst.get());
  EXPECT_EQ(std::string(dst.get(), c.n), c.out);
}

}  // namespace

TEST(mbs_copy, strncpy_cases) {
  const copy_case cases[] = {
      // UTF-8: a cut copy holds whole characters only.
      {"utf8_cut", utf8, bytes({0x61, 0xC3, 0xA9}), 2, bytes({0x61, 0x00})},
      {"utf8_exact", utf8, bytes({0x61, 0xC3, 0xA9}), 3, bytes({0x61, 0xC3, 0xA9})},
      {"utf8_room", utf8, bytes({0x61, 0xC3, 0xA9}), 4, bytes({0x61, 0xC3, 0xA9, 0x00})},
      {"utf8_plain_copy", utf8, bytes({0x61, 0xC3, 0xA9}), 6,
       bytes({0x61, 0xC3, 0xA9, 0x00, '~', '~'})},
      {"utf8_nothing_fits", utf8, bytes({0xC3, 0xA9}), 1, bytes({0x00})},
      {"n0", utf8, "abc", 0, ""},
      // A supplementary character fails the conversion: byte copy.
      {"utf8_fallback", utf8, bytes({0x61, 0xF0, 0x90, 0x80, 0x80}), 3, bytes({0x61, 0xF0, 0x90})},
      // Single-byte: strncpy with its NUL padding.
      {"sbcs_pads", text_test::sbcs, "abc", 6, bytes({'a', 'b', 'c', 0, 0, 0})},
      {"sbcs_cut", text_test::sbcs, bytes({0x61, 0x81, 0x5C}), 2, bytes({0x61, 0x81})},
      // Double-byte: 0x81 0x5C is never cut.
      {"dbcs_cut", text_test::dbcs, bytes({0x61, 0x81, 0x5C, 0x62}), 2, bytes({0x61, 0x00})},
      {"dbcs_exact", text_test::dbcs, bytes({0x61, 0x81, 0x5C, 0x62}), 3,
       bytes({0x61, 0x81, 0x5C})},
      {"dbcs_room", text_test::dbcs, bytes({0x61, 0x81, 0x5C, 0x62}), 4,
       bytes({0x61, 0x81, 0x5C, 0x62})},
      {"dbcs_plain", text_test::dbcs, bytes({0x61, 0x81, 0x5C}), 5,
       bytes({0x61, 0x81, 0x5C, 0x00, '~'})},
      // A cut copy is re-encoded: the lone first byte comes out as '?'.
      {"dbcs_lone_lead", text_test::dbcs, bytes({0x61, 0x81}), 2, bytes({0x61, 0x3F})},
  };
  for (const auto& c : cases) check_copy(c);
}

TEST(mbs_copy, strncat_appends_whole_characters) {
  {
    heap_buf<char> dst(2, '~');
    dst.get()[0] = 'x';
    dst.get()[1] = 0;
    const heap_str src(bytes({0xC3, 0xA9}));
    EXPECT_EQ(zel_strncat(utf8_cs, dst.get(), src.get(), 1), dst.get());
    EXPECT_EQ(std::string(dst.get(), 2), bytes({'x', 0}));
  }
  {
    heap_buf<char> dst(4, '~');
    dst.get()[0] = 'x';
    dst.get()[1] = 0;
    const heap_str src(bytes({0xC3, 0xA9, 0x61}));
    zel_strncat(utf8_cs, dst.get(), src.get(), 2);
    EXPECT_EQ(std::string(dst.get(), 4), bytes({'x', 0xC3, 0xA9, '~'}));  // no terminator
  }
  {
    // Single-byte: fills up to n bytes with NULs, unlike strncat.
    heap_buf<char> dst(5, '~');
    dst.get()[0] = 'x';
    dst.get()[1] = 0;
    const heap_str src("ab");
    zel_strncat(text_test::sbcs(), dst.get(), src.get(), 4);
    EXPECT_EQ(std::string(dst.get(), 5), bytes({'x', 'a', 'b', 0, 0}));
  }
}

TEST(mbs_copy, stateful_codeset_copies_from_the_initial_state) {
  cs_t* cs = text_test::ebcdic();
  cs->to_state = 1;
  cs->from_state = 1;
  // A, shift-out, U+FF21, shift-in, A.
  const heap_str src(bytes({0xC1, 0x0E, 0x42, 0xC1, 0x0F, 0xC1}));
  heap_buf<char> dst(5, '~');
  zel_strncpy(cs, dst.get(), src.get(), 5);
  // 'A', then the double-byte character with its shift-out; the second 'A'
  // needs 0F C1 and does not fit, so the rest is terminated.
  EXPECT_EQ(std::string(dst.get(), 5), bytes({0xC1, 0x0E, 0x42, 0xC1, 0x00}));
  EXPECT_EQ(cs->to_state, 1);
  EXPECT_EQ(cs->from_state, 1);
  cs->to_state = 0;
  cs->from_state = 0;
}

TEST(mbs_copy, null_descriptor_uses_the_default) {
  zel_init();
  cs_t* saved = zel_get_def_cs();
  zel_set_def_cs(utf8_cs);
  const heap_str src(bytes({0x61, 0xC3, 0xA9}));
  heap_buf<char> dst(2, '~');
  zel_strncpy(nullptr, dst.get(), src.get(), 2);
  EXPECT_EQ(std::string(dst.get(), 2), bytes({0x61, 0x00}));
  const heap_str s(bytes({0xC3, 0xA9, 0xC3, 0xA8}));
  EXPECT_EQ(zel_strchr(nullptr, s.get(), 0xA8), nullptr);
  EXPECT_EQ(zel_strnlen(nullptr, s.get(), 3), 2u);
  zel_set_def_cs(saved);
}

// Every function over strings that end in a lone first byte, with every
// byte value searched for: nothing is read past the terminator (the heap
// blocks are exact), and nothing is found past it.
TEST(mbs_bounds, lone_first_byte_before_terminator) {
  const std::string strings[] = {bytes({0x81}), bytes({0x61, 0x81}), bytes({0x81, 0x5C, 0xE0}),
                                 bytes({0x5C, 0x9F})};
  for (const std::string& str : strings) {
    SCOPED_TRACE(str.size());
    const heap_str s(str);
    cs_t* cs = text_test::dbcs();
    EXPECT_EQ(zel_strnlen(cs, s.get(), SIZE_MAX), str.size());
    for (int c = 0; c < 256; ++c) {
      const char* p = zel_strchr(cs, s.get(), c);
      EXPECT_TRUE(p == nullptr || p <= s.get() + str.size());
      const char* q = zel_strrchr(cs, s.get(), c);
      EXPECT_TRUE(q == nullptr || q <= s.get() + str.size());
    }
    const heap_str lead(bytes({0x81})), z("z");
    EXPECT_EQ(zel_strcspn(cs, s.get(), z.get()), str.size());
    EXPECT_LE(zel_strspn(cs, s.get(), lead.get()), str.size());
    zel_strpbrk(cs, s.get(), lead.get());
    EXPECT_EQ(zel_strstr(cs, s.get(), z.get()), nullptr);
    const heap_str copy(str);
    char* save = nullptr;
    for (char* t = zel_strtok(cs, copy.get(), z.get(), &save); t != nullptr;
         t = zel_strtok(cs, nullptr, z.get(), &save)) {
      EXPECT_LE(t, copy.get() + str.size());
    }
    heap_buf<char> dst(str.size(), '~');
    zel_strncpy(cs, dst.get(), s.get(), str.size());
  }
}

// Scans read a string from its start in the initial shift state, whatever
// state a counted conversion left in the caller's descriptor, and leave that
// state where it was.
TEST(mbs_scan, stateful_descriptor_state_is_neither_used_nor_moved) {
  cs_t* cs = text_test::ebcdic();
  // 'A', shift-out, one double-byte character 0x42 0xC1, shift-in, 'A'.
  const heap_str s(bytes({0xC1, 0x0E, 0x42, 0xC1, 0x0F, 0xC1}));
  for (const std::uint8_t state : {std::uint8_t(0), std::uint8_t(1)}) {
    SCOPED_TRACE(int(state));
    cs->to_state = state;
    // From the initial state the characters are C1 | 0E 42 C1 | 0F C1 (a
    // shift byte belongs to the character after it); read in the double-byte
    // state, C1 0E would be taken for one character.
    EXPECT_EQ(zel_strchr(cs, s.get(), 0xC1), s.get());
    EXPECT_EQ(zel_strchr(cs, s.get(), 0x0E), s.get() + 1);
    EXPECT_EQ(zel_strrchr(cs, s.get(), 0xC1), s.get());  // never the trail byte
    EXPECT_EQ(zel_strnlen(cs, s.get(), 1), 1u);
    EXPECT_EQ(cs->to_state, state);
  }
  cs->to_state = 0;
}

// UCS-2 string functions: unit-by-unit behaviour and the points where they
// depart from the C library (wcsncat terminates, wcsncmp is unsigned,
// wcstok keeps its position in the caller's pointer).
#include <gtest/gtest.h>

#include <vector>

#include "text_fixtures.hpp"
#include "zel.h"

using text_test::heap_buf;
using text_test::w;

namespace {

// A copy of s (with terminator) in an exact-size heap block.
struct wheap {
  // The vector already ends with its terminator, so the terminator lands in the last unit of the
  // block and reading one unit further leaves the allocation.
  explicit wheap(const std::vector<ucs2_t>& s) : buf(s.size()) {
    for (std::size_t i = 0; i < s.size(); ++i) buf.get()[i] = s[i];
  }
  // Hands out a writable pointer even from a const wheap, which the wcstok tests need because the
  // function writes terminators into the string it splits.
  ucs2_t* get() const { return buf.get(); }
  heap_buf<ucs2_t> buf;
};

}  // namespace

TEST(wcs_length, wcslen_and_wcsnlen) {
  const wheap s(w(u"abcde"));
  EXPECT_EQ(zel_wcslen(s.get()), 5u);
  const wheap empty(w(u""));
  EXPECT_EQ(zel_wcslen(empty.get()), 0u);
  struct {
    std::size_t n, expected;
  } cases[] = {{3, 3}, {0, 0}, {5, 5}, {10, 5}};
  // The limits fall below, at and above the real length of 5, plus zero. The result is the smaller
  // of the limit and the length.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(zel_wcsnlen(s.get(), c.n), c.expected);
  }
  // Reads at most n units: an unterminated block of 3 units is fine.
  heap_buf<ucs2_t> raw(3, u'x');
  EXPECT_EQ(zel_wcsnlen(raw.get(), 3), 3u);
}

TEST(wcs_copy, wcscpy_and_wcscat) {
  // Exactly 2 + 3 units and one terminator. The non-zero fill means the terminator in the result
  // must have been written by the calls, not left over from the buffer.
  heap_buf<ucs2_t> dst(6, 0xFFFF);
  const wheap ab(w(u"ab")), cde(w(u"cde"));
  EXPECT_EQ(zel_wcscpy(dst.get(), ab.get()), dst.get());
  EXPECT_EQ(zel_wcscat(dst.get(), cde.get()), dst.get());
  EXPECT_EQ(dst.vec(), w(u"abcde"));
}

TEST(wcs_copy, wcsncpy_pads_or_leaves_unterminated) {
  {
    heap_buf<ucs2_t> dst(4, 0xFFFF);
    const wheap src(w(u"ab"));
    zel_wcsncpy(dst.get(), src.get(), 4);
    // The source has two units, so the rest of the four is filled with zeros and not just the
    // first unit after the text.
    EXPECT_EQ(dst.vec(), (std::vector<ucs2_t>{u'a', u'b', 0, 0}));
  }
  {
    heap_buf<ucs2_t> dst(4, 0xFFFF);
    const wheap src(w(u"abcdef"));
    zel_wcsncpy(dst.get(), src.get(), 4);
    // With six units to copy and room for four, no terminator is written, so such a result must
    // not be passed to functions that look for one.
    EXPECT_EQ(dst.vec(), (std::vector<ucs2_t>{u'a', u'b', u'c', u'd'}));
  }
  {
    heap_buf<ucs2_t> dst(1, 0xFFFF);
    const wheap src(w(u"ab"));
    zel_wcsncpy(dst.get(), src.get(), 0);
    EXPECT_EQ(dst.get()[0], 0xFFFF);
  }
}

TEST(wcs_copy, wcsncat_always_terminates) {
  {
    // n = 0 only rewrites the terminator of dst.
    heap_buf<ucs2_t> dst(3, 0xFFFF);
    // Builds the string "x" by hand, since appending starts at the existing terminator of dst and
    // the fill value contains none.
    dst.get()[0] = u'x';
    dst.get()[1] = 0;
    const wheap src(w(u"abcde"));
    EXPECT_EQ(zel_wcsncat(dst.get(), src.get(), 0), dst.get());
    EXPECT_EQ(dst.vec(), (std::vector<ucs2_t>{u'x', 0, 0xFFFF}));
  }
  {
    // n = 2 from 5 units: two units and a terminator, n + 1 units.
    heap_buf<ucs2_t> dst(4, 0xFFFF);
    dst.get()[0] = u'x';
    dst.get()[1] = 0;
    const wheap src(w(u"abcde"));
    zel_wcsncat(dst.get(), src.get(), 2);
    // One existing unit, two appended and the terminator fill the four-unit block exactly.
    EXPECT_EQ(dst.vec(), w(u"xab"));
  }
  {
    // A source shorter than n is appended whole, once terminated.
    heap_buf<ucs2_t> dst(4, 0xFFFF);
    dst.get()[0] = u'x';
    dst.get()[1] = 0;
    const wheap src(w(u"ab"));
    // The count exceeds both the source and the free space. Copying has to stop at the source
    // terminator without zero padding as in wcsncpy, or it would run past the block.
    zel_wcsncat(dst.get(), src.get(), 10);
    EXPECT_EQ(dst.vec(), w(u"xab"));
  }
}

TEST(wcs_compare, wcsncmp_subtracts_unsigned_units) {
  struct {
    const char16_t* a;
    const char16_t* b;
    std::size_t n;
    // The exact difference of the first differing units, not just its sign. "a" against "ab"
    // compares the terminator with 'b' and gives 0 - 0x62 = -98. Signed 16-bit units would turn
    // 0xFFFF against 1 into -2 instead of 65534.
    int expected;
  } cases[] = {
      {u"ab", u"ac", 1, 0},
      {u"ab", u"ac", 2, 0x62 - 0x63},
      {u"a", u"ab", 5, 0 - 0x62},
      {u"ab", u"a", 5, 0x62},
      {u"\xFFFF", u"\x0001", 1, 0xFFFE},  // positive: unsigned units
      {u"\xD800", u"\x0041", 1, 0xD800 - 0x41},
      {u"abc", u"abc", 10, 0},  // stops at the terminator of s1
      {u"abc", u"abd", 0, 0},   // n = 0
      {u"", u"", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " expected=" << c.expected);
    const wheap a(w(c.a)), b(w(c.b));
    EXPECT_EQ(zel_wcsncmp(a.get(), b.get(), c.n), c.expected);
  }
}

TEST(wcs_search, wcschr_and_wcsrchr) {
  const wheap s(w(u"abca"));
  EXPECT_EQ(zel_wcschr(s.get(), u'a'), s.get());
  EXPECT_EQ(zel_wcschr(s.get(), u'c'), s.get() + 2);
  EXPECT_EQ(zel_wcschr(s.get(), u'z'), nullptr);
  // The terminator counts as part of the string, so searching for 0 finds it at index 4 instead of
  // returning null.
  EXPECT_EQ(zel_wcschr(s.get(), 0), s.get() + 4);
  // Only the low 16 bits of the character count.
  const wheap t(w(u"xA"));
  const unsigned wide = 0x10041;
  // The cast reduces 0x10041 to 0x41 before the call, which is why the 'A' at index 1 is found.
  EXPECT_EQ(zel_wcschr(t.get(), ucs2_t(wide)), t.get() + 1);

  EXPECT_EQ(zel_wcsrchr(s.get(), u'a'), s.get() + 3);
  EXPECT_EQ(zel_wcsrchr(s.get(), 0), s.get() + 4);
  EXPECT_EQ(zel_wcsrchr(s.get(), u'z'), nullptr);
  EXPECT_EQ(zel_wcsrchr(s.get(), u'b'), s.get() + 1);
  // The block holds nothing but the terminator, so a backward search must neither step before the
  // start nor miss a search for 0.
  const wheap e(w(u""));
  EXPECT_EQ(zel_wcsrchr(e.get(), u'a'), nullptr);
  EXPECT_EQ(zel_wcsrchr(e.get(), 0), e.get());
}

TEST(wcs_search, span_functions) {
  struct {
    const char16_t* s;
    const char16_t* set;
    // spn counts the leading units that are in the set, cspn those that are not. When a unit of
    // the set occurs, its index equals cspn; when none does, cspn is the whole length and the
    // pointer search returns null.
    std::size_t spn, cspn;
    int pbrk;  // -1: null
  } cases[] = {
      {u"aab", u"a", 2, 0, 0},
      {u"abc", u"", 0, 3, -1},
      {u"abc", u"xyz", 0, 3, -1},
      {u"abc", u"cb", 0, 1, 1},
      {u"", u"a", 0, 0, -1},
      {u"\xD83D\xDE00x", u"\xDE00", 0, 1, 1},  // surrogates are plain units
  };
  for (const auto& c : cases) {
    const wheap s(w(c.s)), set(w(c.set));
    SCOPED_TRACE(zel_wcslen(s.get()));
    EXPECT_EQ(zel_wcsspn(s.get(), set.get()), c.spn);
    EXPECT_EQ(zel_wcscspn(s.get(), set.get()), c.cspn);
    EXPECT_EQ(zel_wcspbrk(s.get(), set.get()), c.pbrk < 0 ? nullptr : s.get() + c.pbrk);
  }
}

TEST(wcs_tok, splits_and_keeps_position_in_callers_pointer) {
  const wheap s(w(u"  a b"));
  const wheap blank(w(u" "));
  ucs2_t* save = nullptr;
  ucs2_t* t = zel_wcstok(s.get(), blank.get(), &save);
  // Both leading blanks are skipped. The blank at index 3 is overwritten with 0 to end the token,
  // and the saved position moves to index 4, just behind it.
  ASSERT_EQ(t, s.get() + 2);
  EXPECT_EQ(t[0], u'a');
  EXPECT_EQ(t[1], 0);
  EXPECT_EQ(save, s.get() + 4);
  // A null string means continue from the saved position.
  t = zel_wcstok(nullptr, blank.get(), &save);
  ASSERT_EQ(t, s.get() + 4);
  EXPECT_EQ(t[0], u'b');
  EXPECT_EQ(save, s.get() + 5);  // the token ends the string: the terminator
  // The saved position rests on the terminator, so further calls keep returning null and leave it
  // there.
  EXPECT_EQ(zel_wcstok(nullptr, blank.get(), &save), nullptr);
  EXPECT_EQ(save, s.get() + 5);
  EXPECT_EQ(zel_wcstok(nullptr, blank.get(), &save), nullptr);
}

TEST(wcs_tok, two_splits_interleave) {
  const wheap s1(w(u"a,b")), s2(w(u"x;y"));
  const wheap d(w(u",;"));
  // Each split has its own position. If the function kept one shared position, the third call
  // would carry on in s2 instead of returning the 'b' of s1.
  ucs2_t *p1 = nullptr, *p2 = nullptr;
  EXPECT_EQ(zel_wcstok(s1.get(), d.get(), &p1), s1.get());
  EXPECT_EQ(zel_wcstok(s2.get(), d.get(), &p2), s2.get());
  EXPECT_EQ(zel_wcstok(nullptr, d.get(), &p1), s1.get() + 2);
  EXPECT_EQ(zel_wcstok(nullptr, d.get(), &p2), s2.get() + 2);
  EXPECT_EQ(zel_wcstok(nullptr, d.get(), &p1), nullptr);
  EXPECT_EQ(zel_wcstok(nullptr, d.get(), &p2), nullptr);
}

TEST(wcs_tok, only_delimiters_and_no_split) {
  const wheap s(w(u"   "));
  const wheap blank(w(u" "));
  ucs2_t* save = nullptr;
  EXPECT_EQ(zel_wcstok(s.get(), blank.get(), &save), nullptr);
  // Skipping delimiters runs to the terminator at index 3, and the position is stored even though
  // no token was found.
  EXPECT_EQ(save, s.get() + 3);
  // Continuing without a split in progress finds nothing, without a crash.
  ucs2_t* none = nullptr;
  EXPECT_EQ(zel_wcstok(nullptr, blank.get(), &none), nullptr);
}

TEST(wcs_search, wcswcs) {
  struct {
    const char16_t* hay;
    const char16_t* needle;
    // The index counts 16-bit units, so a match behind one surrogate pair is at 2. An empty needle
    // matches at 0, even in an empty string. For "aaab" and "aab" the attempt at 0 fails on its
    // third unit, and the search has to resume at 1, not behind the units already compared.
    int at;  // -1: null
  } cases[] = {
      {u"aab", u"ab", 1},
      {u"", u"", 0},
      {u"abc", u"", 0},
      {u"ab", u"abc", -1},
      {u"", u"a", -1},
      {u"abab", u"bab", 1},
      {u"aaab", u"aab", 1},
      // A surrogate pair in the needle matches only the same pair.
      {u"\xD83D\xDE01\xD83D\xDE00", u"\xD83D\xDE00", 2},
      {u"\xD83D\xDE01", u"\xD83D\xDE00", -1},
  };
  for (const auto& c : cases) {
    // Exact-size copies also check the bounds: with "ab" and "abc" the comparison must stop at the
    // end of the shorter haystack.
    const wheap hay(w(c.hay)), needle(w(c.needle));
    SCOPED_TRACE(testing::Message()
                 << zel_wcslen(hay.get()) << "/" << zel_wcslen(needle.get()) << " at " << c.at);
    EXPECT_EQ(zel_wcswcs(hay.get(), needle.get()), c.at < 0 ? nullptr : hay.get() + c.at);
  }
}

// Case mapping of UCS-2 strings in place, and case-insensitive comparison of
// UCS-2 strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel.h"

namespace {

// A heap copy sized exactly (terminator included), so a sanitizer sees a
// read or write one unit past the end.
std::vector<ucs2_t> w(const std::u16string& s) {
  std::vector<ucs2_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

TEST(case_wcs, upper_and_lower_map_in_place_up_to_the_terminator) {
  auto s = w(u"abc\u00e9\u00ff\u03c2\u03c3\u0430\u1f00\uff41\u00df!");
  EXPECT_EQ(zel_wcsupper(nullptr, s.data()), s.data());
  EXPECT_EQ(s, w(u"ABC\u00c9\u0178\u03c2\u03a3\u0410\u1f08\uff21\u00df!"));
  EXPECT_EQ(zel_wcslower(nullptr, s.data()), s.data());
  EXPECT_EQ(s, w(u"abc\u00e9\u00ff\u03c2\u03c3\u0430\u1f00\uff41\u00df!"));
}

TEST(case_wcs, mapping_stops_at_the_terminator) {
  ucs2_t s[] = {'a', 0, 'b', 0};
  zel_wcsupper(nullptr, s);
  EXPECT_EQ(s[0], 'A');
  EXPECT_EQ(s[2], 'b');
  ucs2_t empty[] = {0};
  EXPECT_EQ(zel_wcslower(nullptr, empty), empty);
  EXPECT_EQ(empty[0], 0);
  EXPECT_EQ(zel_wcsupper(nullptr, nullptr), nullptr);
  EXPECT_EQ(zel_wcslower(nullptr, nullptr), nullptr);
}

struct cmp_case {
  const char* name;
  std::u16string a, b;
  int sign;   // -1, 0, 1
  int exact;  // expected value where the design fixes it, else 0x7fffffff
};
constexpr int kAny = 0x7fffffff;

int sign_of(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(case_wcs, wcsicmp_signs_and_values) {
  const cmp_case cases[] = {
      {"shorter first: raw terminator difference", u"a", u"aB", -1, 0 - 0x42},
      {"longer first", u"aB", u"a", 1, 0x42},
      {"case differences only", u"Ab", u"aB", 0, 0},
      {"empty strings", u"", u"", 0, 0},
      {"empty against capital: raw unit, not its mapping", u"", u"A", -1, -0x41},
      {"below Latin Extended-A", u"a", u"\u0100", -1, 0x61 - 0x101},
      {"compared as lower case", u"Z", u"_", 1, 0x7A - 0x5F},
      {"Latin-1 pair", u"\u00c9t\u00c9", u"\u00e9T\u00e9", 0, 0},
      {"Greek and Cyrillic", u"\u0391\u0416", u"\u03b1\u0436", 0, 0},
      {"unit above 0x8000 stays unsigned", u"\uff21", u"a", 1, 0xFF41 - 0x61},
      {"first difference decides", u"abD", u"ABc", 1, 1},
      {"self-mapped letters differ", u"\u00df", u"\u1e9e", -1, kAny},
  };
  for (const cmp_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = w(c.a), b = w(c.b);
    const int r = zel_wcsicmp(nullptr, nullptr, a.data(), b.data());
    EXPECT_EQ(sign_of(r), c.sign) << r;
    if (c.exact != kAny) {
      EXPECT_EQ(r, c.exact);
    }
  }
}

TEST(case_wcs, wcsnicmp_counts_units) {
  struct row {
    std::u16string a, b;
    size_t n;
    int expected;
  };
  const row rows[] = {
      {u"abX", u"ABy", 2, 0},  {u"abX", u"ABy", 3, 'x' - 'y'}, {u"abX", u"ABy", 0, 0},
      {u"", u"x", 0, 0},       {u"ab", u"AB", 100, 0},  // terminators meet before n runs out
      {u"ab", u"abc", 2, 0},   {u"ab", u"abc", 3, -'c'},       {u"abc", u"ab", 3, 'c'},
      {u"a", u"aB", 5, -0x42},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "n=" << r.n << " expect " << r.expected);
    auto a = w(r.a), b = w(r.b);
    EXPECT_EQ(zel_wcsnicmp(nullptr, a.data(), b.data(), r.n), r.expected);
  }
}

// With n = 0 nothing is read at all.
TEST(case_wcs, wcsnicmp_with_zero_count_reads_nothing) {
  EXPECT_EQ(zel_wcsnicmp(nullptr, nullptr, nullptr, 0), 0);
}

// A count exactly the strings' length never touches the unit after it.
TEST(case_wcs, wcsnicmp_stops_at_n_without_reading_further) {
  std::vector<ucs2_t> a = {'a', 'B'};  // no terminator
  std::vector<ucs2_t> b = {'A', 'b'};
  EXPECT_EQ(zel_wcsnicmp(nullptr, a.data(), b.data(), 2), 0);
}

}  // namespace

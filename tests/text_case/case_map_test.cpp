// Case mapping of single UCS-2 characters: every pair of the mapping tables
// in both directions, and nothing else mapped.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "text/unicode_tables.hpp"
#include "zel.h"

namespace {

// The mapping tables as written down in the design of the case functions,
// one row per span.  "sel" picks every code point of the span, or every
// second one (odd or even, which the endpoints must agree with).  A row maps
// either by a delta or onto one explicit target.
enum class sel { all, odd, even };
// The span includes both first and last. A target of 0 can mean "no explicit target" because no
// row maps onto U+0000; a row that needed that result would be read as a delta row instead.
struct case_row {
  sel pick;
  unsigned first;
  unsigned last;
  // Signed and added to the code point itself: 0x0061 with -0x20 gives 0x0041.
  int delta;        // used when target is 0
  unsigned target;  // explicit target of a one-point row, else 0
};

// With plus below, this lets the rows state the direction of each offset: minus(37) is the value
// -37, and expand adds it as it is.
constexpr int minus(int v) { return -v; }
constexpr int plus(int v) { return v; }

// Small letter to capital.
const case_row kUpperRows[] = {
    {sel::all, 0x0061, 0x007A, minus(0x20), 0},
    {sel::all, 0x00E0, 0x00F6, minus(0x20), 0},
    {sel::all, 0x00F8, 0x00FE, minus(0x20), 0},
    {sel::all, 0x00FF, 0x00FF, 0, 0x0178},
    {sel::odd, 0x0101, 0x012F, minus(1), 0},
    {sel::odd, 0x0133, 0x0137, minus(1), 0},
    {sel::even, 0x013A, 0x0148, minus(1), 0},
    {sel::odd, 0x014B, 0x0177, minus(1), 0},
    {sel::even, 0x017A, 0x017E, minus(1), 0},
    {sel::all, 0x0183, 0x0183, minus(1), 0},
    {sel::all, 0x018C, 0x018C, minus(1), 0},
    {sel::all, 0x01A1, 0x01A1, minus(1), 0},
    {sel::all, 0x01B0, 0x01B0, minus(1), 0},
    {sel::even, 0x01CE, 0x01DC, minus(1), 0},
    {sel::odd, 0x01DF, 0x01ED, minus(1), 0},
    // UniCaseRange03ac
    {sel::all, 0x03AC, 0x03AC, 0, 0x0386},
    {sel::all, 0x03AD, 0x03AF, minus(37), 0},
    {sel::all, 0x03B1, 0x03C1, minus(0x20), 0},
    {sel::all, 0x03C3, 0x03CB, minus(0x20), 0},
    {sel::all, 0x03CC, 0x03CC, 0, 0x038C},
    {sel::all, 0x03CD, 0x03CE, minus(63), 0},
    // UniCaseRange0430
    {sel::all, 0x0430, 0x044F, minus(0x20), 0},
    {sel::all, 0x0451, 0x045C, minus(0x50), 0},
    {sel::all, 0x045E, 0x045F, minus(0x50), 0},
    // UniCaseRange0491
    {sel::odd, 0x0491, 0x04BF, minus(1), 0},
    {sel::even, 0x04C2, 0x04C8, minus(1), 0},
    {sel::even, 0x04CA, 0x04CC, minus(1), 0},
    // UniCaseRange1e01
    {sel::odd, 0x1E01, 0x1E95, minus(1), 0},
    {sel::odd, 0x1E9D, 0x1EF9, minus(1), 0},
    {sel::all, 0x1F00, 0x1F07, plus(8), 0},
    {sel::all, 0x1F10, 0x1F15, plus(8), 0},
    {sel::all, 0x1F20, 0x1F27, plus(8), 0},
    {sel::all, 0x1F30, 0x1F37, plus(8), 0},
    {sel::all, 0x1F40, 0x1F45, plus(8), 0},
    {sel::odd, 0x1F51, 0x1F57, plus(8), 0},
    {sel::all, 0x1F60, 0x1F67, plus(8), 0},
    {sel::all, 0x1F80, 0x1F87, plus(8), 0},
    {sel::all, 0x1F90, 0x1F97, plus(8), 0},
    {sel::all, 0x1FA0, 0x1FA7, plus(8), 0},
    {sel::all, 0x1FB0, 0x1FB1, plus(8), 0},
    {sel::all, 0x1FD0, 0x1FD1, plus(8), 0},
    {sel::all, 0x1FE0, 0x1FE1, plus(8), 0},
    {sel::all, 0x1F70, 0x1F71, plus(74), 0},
    {sel::all, 0x1F72, 0x1F75, plus(86), 0},
    {sel::all, 0x1F76, 0x1F77, plus(100), 0},
    {sel::all, 0x1F7A, 0x1F7B, plus(112), 0},
    {sel::all, 0x1F7C, 0x1F7D, plus(126), 0},
    {sel::all, 0x1FB3, 0x1FB3, plus(9), 0},
    {sel::all, 0x1FC3, 0x1FC3, plus(9), 0},
    {sel::all, 0x1FF3, 0x1FF3, plus(9), 0},
    {sel::all, 0x1FE5, 0x1FE5, plus(7), 0},
    // UniCaseRangeff41
    {sel::all, 0xFF41, 0xFF5A, minus(0x20), 0},
};

// Capital to small letter.
const case_row kLowerRows[] = {
    {sel::all, 0x0041, 0x005A, plus(0x20), 0},
    {sel::all, 0x00C0, 0x00D6, plus(0x20), 0},
    {sel::all, 0x00D8, 0x00DE, plus(0x20), 0},
    {sel::all, 0x0178, 0x0178, 0, 0x00FF},
    {sel::even, 0x0100, 0x012E, plus(1), 0},
    {sel::even, 0x0132, 0x0136, plus(1), 0},
    {sel::odd, 0x0139, 0x0147, plus(1), 0},
    {sel::even, 0x014A, 0x0176, plus(1), 0},
    {sel::odd, 0x0179, 0x017D, plus(1), 0},
    {sel::all, 0x0182, 0x0182, plus(1), 0},
    {sel::all, 0x018B, 0x018B, plus(1), 0},
    {sel::all, 0x01A0, 0x01A0, plus(1), 0},
    {sel::all, 0x01AF, 0x01AF, plus(1), 0},
    {sel::odd, 0x01CD, 0x01DB, plus(1), 0},
    {sel::even, 0x01DE, 0x01EC, plus(1), 0},
    // UniCaseRange0386
    {sel::all, 0x0386, 0x0386, 0, 0x03AC},
    {sel::all, 0x0388, 0x038A, plus(37), 0},
    {sel::all, 0x038C, 0x038C, 0, 0x03CC},
    {sel::all, 0x038E, 0x038F, plus(63), 0},
    {sel::all, 0x0391, 0x03A1, plus(0x20), 0},
    {sel::all, 0x03A3, 0x03AB, plus(0x20), 0},
    // UniCaseRange0401
    {sel::all, 0x0401, 0x040C, plus(0x50), 0},
    {sel::all, 0x040E, 0x040F, plus(0x50), 0},
    {sel::all, 0x0410, 0x042F, plus(0x20), 0},
    // UniCaseRange0490
    {sel::even, 0x0490, 0x04BE, plus(1), 0},
    {sel::odd, 0x04C1, 0x04C7, plus(1), 0},
    {sel::odd, 0x04C9, 0x04CB, plus(1), 0},
    // UniCaseRange1e00
    {sel::even, 0x1E00, 0x1E94, plus(1), 0},
    {sel::even, 0x1E9C, 0x1EF8, plus(1), 0},
    {sel::all, 0x1F08, 0x1F0F, minus(8), 0},
    {sel::all, 0x1F18, 0x1F1D, minus(8), 0},
    {sel::all, 0x1F28, 0x1F2F, minus(8), 0},
    {sel::all, 0x1F38, 0x1F3F, minus(8), 0},
    {sel::all, 0x1F48, 0x1F4D, minus(8), 0},
    {sel::odd, 0x1F59, 0x1F5F, minus(8), 0},
    {sel::all, 0x1F68, 0x1F6F, minus(8), 0},
    {sel::all, 0x1F88, 0x1F8F, minus(8), 0},
    {sel::all, 0x1F98, 0x1F9F, minus(8), 0},
    {sel::all, 0x1FA8, 0x1FAF, minus(8), 0},
    {sel::all, 0x1FB8, 0x1FB9, minus(8), 0},
    {sel::all, 0x1FD8, 0x1FD9, minus(8), 0},
    {sel::all, 0x1FE8, 0x1FE9, minus(8), 0},
    {sel::all, 0x1FBA, 0x1FBB, minus(74), 0},
    {sel::all, 0x1FC8, 0x1FCB, minus(86), 0},
    {sel::all, 0x1FDA, 0x1FDB, minus(100), 0},
    {sel::all, 0x1FEA, 0x1FEB, minus(112), 0},
    {sel::all, 0x1FFA, 0x1FFB, minus(126), 0},
    {sel::all, 0x1FBC, 0x1FBC, minus(9), 0},
    {sel::all, 0x1FCC, 0x1FCC, minus(9), 0},
    {sel::all, 0x1FFC, 0x1FFC, minus(9), 0},
    {sel::all, 0x1FEC, 0x1FEC, minus(7), 0},
    // UniCaseRangeff21
    {sel::all, 0xFF21, 0xFF3A, plus(0x20), 0},
};

// The expected mapping of every code point: identity except where a row
// says otherwise.  A code point named by two rows is a transcription fault.
std::vector<unsigned> expand(const case_row* rows, std::size_t count) {
  // One slot per UCS-2 value, indexed directly by code point. Row endpoints therefore have to stay
  // below 0x10000, since the writes further down do no bounds check.
  std::vector<unsigned> map(0x10000);
  std::vector<bool> seen(0x10000);
  // Identity goes in first, so a code point that no row touches is expected to map to itself. The
  // rows then overwrite their own slots; filling in identity after them would erase the mappings.
  for (unsigned c = 0; c < 0x10000; ++c) map[c] = c;
  for (std::size_t i = 0; i < count; ++i) {
    const case_row& r = rows[i];
    // Odd and even rows differ from full ones just in this stride. For 0x0133 to 0x0137 the loop
    // visits 0x0133, 0x0135 and 0x0137.
    const unsigned step = r.pick == sel::all ? 1 : 2;
    // The loop below starts at first and does not look at pick again, so the endpoints alone
    // decide which half of the span is mapped. A first of the wrong parity would map the opposite
    // half, and a last of the wrong parity would name a point the loop never reaches. Both are
    // reported here.
    if (r.pick != sel::all) {
      const unsigned parity = r.pick == sel::odd ? 1 : 0;
      EXPECT_EQ(r.first % 2, parity) << std::hex << r.first;
      EXPECT_EQ(r.last % 2, parity) << std::hex << r.last;
    }
    // An explicit target belongs to a single code point. Over a wider span all the points would
    // collapse onto the same target and the mapping could not be inverted.
    if (r.target != 0) {
      EXPECT_EQ(r.first, r.last);
    }
    for (unsigned c = r.first; c <= r.last; c += step) {
      // The failure is not fatal: expansion continues and the later row's value replaces the
      // earlier one, so one run can report several duplicates.
      EXPECT_FALSE(seen[c]) << "listed twice: " << std::hex << c;
      seen[c] = true;
      // The sum is formed in signed arithmetic because deltas may be negative. For example 0x1F70
      // + 74 = 0x1FBA, while 0x00FF has a target and becomes 0x0178 without using its delta.
      map[c] = r.target != 0 ? r.target : unsigned(int(c) + r.delta);
    }
  }
  return map;
}

// Built on the first call and shared by later tests in the same process. Failures raised inside
// expand are thus charged to whichever test asks first and are not repeated in the others.
const std::vector<unsigned>& expected_upper() {
  static const std::vector<unsigned> m = expand(kUpperRows, std::size(kUpperRows));
  return m;
}
// Comes from its own list of rows, not by inverting the upper map, so comparing the two directions
// is a real cross-check of the transcription.
const std::vector<unsigned>& expected_lower() {
  static const std::vector<unsigned> m = expand(kLowerRows, std::size(kLowerRows));
  return m;
}

TEST(case_map, every_code_point_maps_as_listed) {
  const auto& up = expected_upper();
  const auto& lo = expected_lower();
  int upper_faults = 0, lower_faults = 0;
  // The counter is wider than 16 bits on purpose of the bound: a ucs2_t counter would wrap from
  // 0xFFFF to 0 and never reach 0x10000.
  for (unsigned c = 0; c < 0x10000; ++c) {
    const ucs2_t u = zel_towupper(nullptr, ucs2_t(c));
    const ucs2_t l = zel_towlower(nullptr, ucs2_t(c));
    // The increment runs for each mismatch, but just the first ten print a message, so a broken
    // table cannot flood the log with thousands of lines. The operand order matters: the count
    // must not rise when the values agree.
    if (u != up[c] && ++upper_faults <= 10)
      ADD_FAILURE() << "towupper U+" << std::hex << c << " = " << u << ", want " << up[c];
    if (l != lo[c] && ++lower_faults <= 10)
      ADD_FAILURE() << "towlower U+" << std::hex << c << " = " << l << ", want " << lo[c];
  }
  // Gives the full number of mismatches, including those past the ten that were printed.
  EXPECT_EQ(upper_faults, 0);
  EXPECT_EQ(lower_faults, 0);
}

// Follows each mapped character to its partner and back, once through the library function and
// once through the expected map. If the map check fails, the rows above disagree with each other;
// if just the function check fails, the library departs from them.
TEST(case_map, directions_are_inverse_on_every_pair) {
  const auto& up = expected_upper();
  const auto& lo = expected_lower();
  std::size_t upper_pairs = 0, lower_pairs = 0;
  for (unsigned c = 0; c < 0x10000; ++c) {
    // Self-mapped points are left out because they need not survive a round trip through a
    // partner. For a pair such as 0x00FF, up gives 0x0178 and the lower mapping has to return
    // 0x00FF.
    if (up[c] != c) {
      ++upper_pairs;
      EXPECT_EQ(zel_towlower(nullptr, ucs2_t(up[c])), c) << std::hex << c;
      EXPECT_EQ(lo[up[c]], c) << std::hex << c;
    }
    // The same walk from the capital's side. It catches a capital whose small letter does not lead
    // back to it, which the first branch would miss if that small letter had no upper row.
    if (lo[c] != c) {
      ++lower_pairs;
      EXPECT_EQ(zel_towupper(nullptr, ucs2_t(lo[c])), c) << std::hex << c;
      EXPECT_EQ(up[lo[c]], c) << std::hex << c;
    }
  }
  // A one-to-one pairing: as many capitals as small letters.
  EXPECT_EQ(upper_pairs, lower_pairs);
  // Equal counts would also hold for two empty lists, with no round trip checked at all. This
  // floor keeps the test from passing on nothing.
  EXPECT_GT(upper_pairs, 400u);
}

// These results are written as literals and do not pass through expand, so a mistake in the rows
// or their expansion cannot hide here. Several inputs sit beside a mapped span: 0x0450 falls
// between the spans ending at 0x044F and starting at 0x0451.
TEST(case_map, design_examples) {
  struct row {
    unsigned in, upper, lower;
  };
  const row rows[] = {
      {0x0061, 0x0041, 0x0061},
      {0x0041, 0x0041, 0x0061},
      {0x00FF, 0x0178, 0x00FF},
      {0x0178, 0x0178, 0x00FF},
      {0x03C2, 0x03C2, 0x03C2},
      {0x0450, 0x0450, 0x0450},
      {0x04C8, 0x04C7, 0x04C8},
      {0x04C7, 0x04C7, 0x04C8},
      {0x04C6, 0x04C5, 0x04C6},
      {0x1E01, 0x1E00, 0x1E01},
      {0x1E00, 0x1E00, 0x1E01},
      {0x1F00, 0x1F08, 0x1F00},
      {0x1F88, 0x1F88, 0x1F80},
      {0x1FB3, 0x1FBC, 0x1FB3},
      {0x1FBC, 0x1FBC, 0x1FB3},
      {0xFF41, 0xFF21, 0xFF41},
      {0xFF3A, 0xFF3A, 0xFF5A},
      {0x0130, 0x0130, 0x0130},
      {0x01D3, 0x01D3, 0x01D4},
      {0x2160, 0x2160, 0x2160},
      // Self-mapped: no capital in the tables, or a partner beyond a delta.
      {0x00DF, 0x00DF, 0x00DF},
      {0x00B5, 0x00B5, 0x00B5},
      {0x0131, 0x0131, 0x0131},
      {0x017F, 0x017F, 0x017F},
      {0x039C, 0x039C, 0x03BC},
      {0x1F78, 0x1F78, 0x1F78},
      {0x1FF8, 0x1FF8, 0x1FF8},
      {0x1E96, 0x1E96, 0x1E96},
      // Ends of the lists and of the ranges.
      {0x0000, 0x0000, 0x0000},
      {0xFFFF, 0xFFFF, 0xFFFF},
      {0x1FF7, 0x1FF7, 0x1FF7},
      {0x1FFC, 0x1FFC, 0x1FF3},
      {0xFF5A, 0xFF3A, 0xFF5A},
      {0xFF5B, 0xFF5B, 0xFF5B},
  };
  for (const row& r : rows) {
    // Adds the input code point to any failure below, which would otherwise show just the two
    // differing results.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << r.in);
    EXPECT_EQ(zel_towupper(nullptr, ucs2_t(r.in)), r.upper);
    EXPECT_EQ(zel_towlower(nullptr, ucs2_t(r.in)), r.lower);
  }
}

TEST(case_map, gap_between_latin_and_greek_maps_to_itself) {
  // The upper limit is exact: 0x0386 is the first Greek capital in the rows and maps to 0x03AC in
  // the lower direction, so going one further would fail.
  for (unsigned c = 0x0200; c <= 0x0385; ++c) {
    EXPECT_EQ(zel_towupper(nullptr, ucs2_t(c)), c) << std::hex << c;
    EXPECT_EQ(zel_towlower(nullptr, ucs2_t(c)), c) << std::hex << c;
  }
  // U+1E96 lies inside the spans of UniCaseRange1e01 and UniCaseRange1e00 but between their rows,
  // which stop at 0x1E95 and 0x1E94 and resume at 0x1E9D and 0x1E9C. It shows that lying within a
  // range does not imply a mapping.
  EXPECT_EQ(zel_towupper(nullptr, 0x1E96), 0x1E96);
  EXPECT_EQ(zel_towlower(nullptr, 0x1E96), 0x1E96);
}

TEST(case_map, context_argument_is_ignored) {
  // The other tests pass null here. A real address must give the same results, and the final check
  // shows that nothing was written through it.
  int dummy = 0;
  EXPECT_EQ(zel_towupper(&dummy, 0x00E9), 0x00C9);
  EXPECT_EQ(zel_towlower(&dummy, 0x00C9), 0x00E9);
  EXPECT_EQ(dummy, 0);
}

// The range lists have the design's five named ranges per direction, in
// ascending order, ended by an entry with first code point 0.
TEST(case_tables, range_lists_hold_the_named_ranges) {
  struct range {
    // Signed 8-bit entries suffice for the rows in these ranges: the largest offset is 126 in
    // either direction, as in 0x1F7C + 126 = 0x1FFA.
    const std::int8_t* deltas;
    unsigned first, last;
  };
  // Position matters, as the loop compares entry i with entry i of the library's list. A reordered
  // list fails even when it holds the same ranges.
  const range upper[] = {{zel::UniCaseRange03ac, 0x03AC, 0x03CE},
                         {zel::UniCaseRange0430, 0x0430, 0x045F},
                         {zel::UniCaseRange0491, 0x0491, 0x04CC},
                         {zel::UniCaseRange1e01, 0x1E01, 0x1FF7},
                         {zel::UniCaseRangeff41, 0xFF41, 0xFF5A}};
  const range lower[] = {{zel::UniCaseRange0386, 0x0386, 0x03AB},
                         {zel::UniCaseRange0401, 0x0401, 0x042F},
                         {zel::UniCaseRange0490, 0x0490, 0x04CB},
                         {zel::UniCaseRange1e00, 0x1E00, 0x1FFC},
                         {zel::UniCaseRangeff21, 0xFF21, 0xFF3A}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(zel::UniUpperRange[i].first, upper[i].first);
    EXPECT_EQ(zel::UniUpperRange[i].last, upper[i].last);
    // Compares addresses, not contents: the entry has to refer to the named array itself, and an
    // equal copy would not pass.
    EXPECT_EQ(zel::UniUpperRange[i].deltas, upper[i].deltas);
    EXPECT_EQ(zel::UniLowerRange[i].first, lower[i].first);
    EXPECT_EQ(zel::UniLowerRange[i].last, lower[i].last);
    EXPECT_EQ(zel::UniLowerRange[i].deltas, lower[i].deltas);
  }
  // Index 5 follows the five ranges, so both lists need at least six entries. Zero can serve as
  // the end mark because no range starts at U+0000.
  EXPECT_EQ(zel::UniUpperRange[5].first, 0);
  EXPECT_EQ(zel::UniLowerRange[5].first, 0);
  // Each range's ends are mapped: the ranges are no wider than their
  // content, except where the design's names say otherwise (U+1FF7).
  EXPECT_EQ(zel::UniCaseRange03ac[0], 0x0386 - 0x03AC);
  // A delta is indexed by its distance from the range's first code point. Here 0xFF3A - 0xFF21 =
  // 25 selects the last letter, and adding 0x20 yields 0xFF5A.
  EXPECT_EQ(zel::UniCaseRangeff21[0x3A - 0x21], 0x20);
}

}  // namespace

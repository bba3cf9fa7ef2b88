// Whole-string conversion: the terminator and count rules, the private copy
// of the descriptor, the closing call of the from-directions, and the
// allocating forms with their size limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text_fixtures.hpp"
#include "zel.h"

#ifdef ZEL_HAVE_ICU
#include <unicode/ustring.h>
#endif

using text_test::bytes;
using text_test::heap_buf;
using text_test::w;

TEST(whole_string, output_size_zero_reads_nothing) {
  zel_uninit();
  ASSERT_EQ(zel_initialized, 0);
  char out[1] = {'~'};
  ucs2_t uout[1] = {0x7777};
  // Null descriptor and null input: nothing is read, nothing initialised.
  EXPECT_EQ(zel_to_utf8(nullptr, nullptr, -1, out, 0), 0);
  EXPECT_EQ(zel_from_utf8(nullptr, nullptr, -1, out, 0), 0);
  EXPECT_EQ(zel_to_ucs2(nullptr, nullptr, -1, uout, 0), 0);
  EXPECT_EQ(zel_from_ucs2(nullptr, nullptr, -1, out, 0), 0);
  EXPECT_EQ(zel_initialized, 0);
  EXPECT_EQ(out[0], '~');
  EXPECT_EQ(uout[0], 0x7777);
}

TEST(whole_string, terminator_and_count_rules) {
  cs_t* cs = text_test::sbcs();
  struct {
    const char* name;
    std::string in;
    std::ptrdiff_t inlen;
    std::size_t outsize;
    std::ptrdiff_t result;
    std::string out;  // the outsize bytes afterwards ('~' untouched)
  } cases[] = {
      {"only_terminator", "abc", -1, 1, 1, bytes({0})},
      {"terminated_cut", "abc", -1, 3, 3, bytes({'a', 'b', 0})},
      {"terminated_room", "abc", -1, 5, 4, bytes({'a', 'b', 'c', 0, '~'})},
      {"counted_exact", "abc", 3, 3, 3, "abc"},
      {"counted_room", "abc", 3, 5, 3, "abc~~"},
      {"counted_zero", "abc", 0, 3, 0, "~~~"},
      {"counted_nul_inside", bytes({'a', 0, 'b'}), 3, 3, 3, bytes({'a', 0, 'b'})},
      {"mapped", bytes({0xE9, 0x80}), -1, 6, 6, bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0})},
      // Only whole characters are written.
      {"whole_chars", bytes({0x61, 0x80}), -1, 4, 2, bytes({0x61, 0, '~', '~'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const text_test::heap_str in(c.in);
    heap_buf<char> out(c.outsize, '~');
    EXPECT_EQ(zel_to_utf8(cs, in.get(), c.inlen, out.get(), c.outsize), c.result);
    EXPECT_EQ(std::string(out.get(), c.outsize), c.out);
  }
}

TEST(whole_string, every_direction) {
  cs_t* cs = text_test::dbcs();
  const std::string native = bytes({0x61, 0x81, 0x5C, 0xA1});
  const std::string utf8 = bytes({0x61, 0xE2, 0x80, 0x95, 0xEF, 0xBD, 0xA1});
  const std::vector<ucs2_t> units = {0x61, 0x2015, 0xFF61};
  {
    heap_buf<char> out(utf8.size() + 1);
    EXPECT_EQ(zel_to_utf8(cs, native.c_str(), -1, out.get(), utf8.size() + 1),
              std::ptrdiff_t(utf8.size() + 1));
    EXPECT_EQ(std::string(out.get()), utf8);
  }
  {
    heap_buf<char> out(native.size() + 1);
    EXPECT_EQ(zel_from_utf8(cs, utf8.c_str(), -1, out.get(), native.size() + 1),
              std::ptrdiff_t(native.size() + 1));
    EXPECT_EQ(std::string(out.get()), native);
  }
  {
    heap_buf<ucs2_t> out(units.size() + 1);
    // The count includes the 0 unit written.
    EXPECT_EQ(zel_to_ucs2(cs, native.c_str(), -1, out.get(), units.size() + 1), 4);
    std::vector<ucs2_t> expected = units;
    expected.push_back(0);
    EXPECT_EQ(out.vec(), expected);
  }
  {
    const auto in = w(u"a\u2015\uFF61");
    heap_buf<char> out(native.size() + 1);
    EXPECT_EQ(zel_from_ucs2(cs, in.data(), -1, out.get(), native.size() + 1),
              std::ptrdiff_t(native.size() + 1));
    EXPECT_EQ(std::string(out.get()), native);
    // Counted: no terminator, and the double-byte character is not cut.
    heap_buf<char> cut(2, '~');
    EXPECT_EQ(zel_from_ucs2(cs, in.data(), 2, cut.get(), 2), 1);
    EXPECT_EQ(std::string(cut.get(), 2), "a~");
  }
  {
    // Length 0 writes nothing in every direction.
    char out[2] = {'~', '~'};
    ucs2_t uout[2] = {0x7777, 0x7777};
    const ucs2_t one[] = {0x41, 0};
    EXPECT_EQ(zel_to_utf8(cs, "a", 0, out, 2), 0);
    EXPECT_EQ(zel_from_utf8(cs, "a", 0, out, 2), 0);
    EXPECT_EQ(zel_to_ucs2(cs, "a", 0, uout, 2), 0);
    EXPECT_EQ(zel_from_ucs2(cs, one, 0, out, 2), 0);
    EXPECT_EQ(out[0], '~');
    EXPECT_EQ(uout[0], 0x7777);
  }
}

// A sequence cut off by the end of the input is ill-formed: one question
// mark, never dropped in silence (in EBCDIC the target's own, after a
// shift-in when a run is open).
TEST(whole_string, incomplete_final_sequence_is_one_question_mark) {
  cs_t* cs = text_test::dbcs();
  heap_buf<char> out(4, '~');
  EXPECT_EQ(zel_from_utf8(cs, "a\xE2\x80", 3, out.get(), 4), 2);
  EXPECT_EQ(std::string(out.get(), 4), "a?~~");
  heap_buf<ucs2_t> u(4, 0x7777);
  EXPECT_EQ(zel_to_ucs2(cs, "a\x81", 2, u.get(), 4), 2);
  EXPECT_EQ(u.vec(), (std::vector<ucs2_t>{0x61, 0x3F, 0x7777, 0x7777}));
  size_t len = 0;
  char* a = zel_fromu_alloc(cs, "a\xE2\x80", 3, &len);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a, len), "a?");
  zel_free(a);
  heap_buf<char> e(6, '~');
  const ucs2_t fw[] = {0xFF21, 0xD83D};  // a double-byte character, then a cut pair
  EXPECT_EQ(zel_from_ucs2(text_test::ebcdic(), fw, 2, e.get(), 6), 5);
  EXPECT_EQ(std::string(e.get(), 6), bytes({0x0E, 0x42, 0xC1, 0x0F, 0x6F, '~'}));
}

TEST(whole_string, null_input_converts_as_empty) {
  char out[2] = {'~', '~'};
  EXPECT_EQ(zel_to_utf8(utf8_cs, nullptr, -1, out, 2), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(zel_from_ucs2(utf8_cs, nullptr, 5, out, 2), 0);
}

// --- the stateful EBCDIC double-byte codeset ---

TEST(whole_string, shift_in_closes_the_output_when_room_remains) {
  cs_t* cs = text_test::ebcdic();
  const auto in = w(u"A\uFF21");
  struct {
    std::size_t outsize;
    std::ptrdiff_t inlen;
    std::ptrdiff_t result;
    std::string out;
  } cases[] = {
      {5, 2, 5, bytes({0xC1, 0x0E, 0x42, 0xC1, 0x0F})},
      {4, 2, 4, bytes({0xC1, 0x0E, 0x42, 0xC1})},  // the shift-in is left out
      {6, -1, 6, bytes({0xC1, 0x0E, 0x42, 0xC1, 0x0F, 0x00})},
      {5, -1, 5, bytes({0xC1, 0x0E, 0x42, 0xC1, 0x00})},
      {3, 2, 1, bytes({0xC1, '~', '~'})},  // the double-byte character does not fit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outsize << " " << c.inlen);
    heap_buf<char> out(c.outsize, '~');
    EXPECT_EQ(zel_from_ucs2(cs, in.data(), c.inlen, out.get(), c.outsize), c.result);
    EXPECT_EQ(std::string(out.get(), c.outsize), c.out);
    heap_buf<char> out8(c.outsize, '~');
    const std::string utf8 = bytes({0x41, 0xEF, 0xBC, 0xA1});
    EXPECT_EQ(zel_from_utf8(cs, utf8.c_str(), c.inlen < 0 ? -1 : 4, out8.get(), c.outsize),
              c.result);
    EXPECT_EQ(std::string(out8.get(), c.outsize), c.out);
  }
}

TEST(whole_string, callers_state_is_untouched) {
  cs_t cs = *text_test::ebcdic();
  // Leave both directions in the double-byte state by counted conversions.
  const ucs2_t dbcs_unit[] = {0xFF21};
  const ucs2_t* pin = dbcs_unit;
  size_t inleft = 1;
  char buf[8];
  char* pout = buf;
  size_t outleft = sizeof buf;
  ASSERT_EQ(zel_from_ucs2_r(&cs, &pin, &inleft, &pout, &outleft), CONV_DONE);
  const char so[] = {0x0E};
  const char* nin = so;
  size_t nleft = 1;
  ucs2_t ubuf[2];
  ucs2_t* uout = ubuf;
  size_t uleft = 2;
  ASSERT_EQ(zel_to_ucs2_r(&cs, &nin, &nleft, &uout, &uleft), CONV_DONE);
  ASSERT_EQ(cs.from_state, 1);
  ASSERT_EQ(cs.to_state, 1);

  const auto in = w(u"A");
  char out[4] = {};
  EXPECT_EQ(zel_from_ucs2(&cs, in.data(), -1, out, 4), 2);
  EXPECT_EQ(std::string(out, 2), bytes({0xC1, 0x00}));  // from the initial state
  EXPECT_EQ(zel_from_utf8(&cs, "A", -1, out, 4), 2);
  EXPECT_EQ(std::string(out, 2), bytes({0xC1, 0x00}));
  ucs2_t u[2] = {};
  EXPECT_EQ(zel_to_ucs2(&cs, "\xC1", -1, u, 2), 2);
  EXPECT_EQ(u[0], u'A');  // C1 read as a single byte, not as a first byte
  EXPECT_EQ(zel_to_utf8(&cs, "\xC1", -1, out, 4), 2);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(cs.from_state, 1);
  EXPECT_EQ(cs.to_state, 1);
}

// --- allocating forms ---

TEST(whole_string_alloc, tou_and_fromu) {
  cs_t* cs = text_test::sbcs();
  size_t n = 99;
  char* p = zel_tou_alloc(cs, "\xE9\x80x", 3, &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::string(p, n), bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 'x'}));
  zel_free(p);

  p = zel_fromu_alloc(cs, "\xC3\xA9\xE2\x82\xAC", 5, &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(p, n), bytes({0xE9, 0x80}));
  zel_free(p);

  // Length 0: a buffer of one byte, nothing written.
  p = zel_tou_alloc(cs, "", 0, &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 0u);
  zel_free(p);
  zel_free(nullptr);
}

TEST(whole_string_alloc, worst_case_fits_the_buffer) {
  // Every input byte may become three UTF-8 bytes; the last byte of the
  // buffer is spare, so nothing is cut.
  cs_t* cs = text_test::dbcs();
  std::string in;
  for (int i = 0; i < 50; ++i) in += "\xA1";
  size_t n = 0;
  char* p = zel_tou_alloc(cs, in.data(), in.size(), &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 150u);
  zel_free(p);
  std::string u;
  for (int i = 0; i < 50; ++i) u += "\xE2\x80\x95";  // U+2015, two native bytes each
  p = zel_fromu_alloc(cs, u.data(), u.size(), &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 100u);
  zel_free(p);
}

// A negative length passed through size_t, or one whose buffer size would
// overflow, is refused with a count of 0.
TEST(whole_string_alloc, refuses_lengths_that_overflow) {
  const size_t lengths[] = {SIZE_MAX, SIZE_MAX / 2, SIZE_MAX / 3 + 1, size_t(PTRDIFF_MAX) + 1,
                            size_t(-5)};
  for (size_t len : lengths) {
    SCOPED_TRACE(len);
    size_t n = 99;
    EXPECT_EQ(zel_tou_alloc(text_test::sbcs(), "abc", len, &n), nullptr);
    EXPECT_EQ(n, 0u);
    n = 99;
    EXPECT_EQ(zel_fromu_alloc(text_test::sbcs(), "abc", len, &n), nullptr);
    EXPECT_EQ(n, 0u);
  }
}

#ifdef ZEL_HAVE_ICU
// The UTF-8 codeset against ICU's UTF-8 <-> UTF-16 conversion, for
// well-formed text with characters of every length.
TEST(whole_string, utf8_matches_icu) {
  const std::string texts[] = {"plain ascii", "caf\xC3\xA9 \xE2\x82\xAC 100",
                               "\xF0\x9F\x98\x80 grin \xF0\x90\x80\x80",
                               "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xEF\xBF\xBF\xC2\x80\x7F"};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    UChar icu[64];
    int32_t icu_len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(icu, 64, &icu_len, t.data(), int32_t(t.size()), &err);
    ASSERT_TRUE(U_SUCCESS(err));
    heap_buf<ucs2_t> out(std::size_t(icu_len) + 1);
    ASSERT_EQ(zel_to_ucs2(utf8_cs, t.c_str(), -1, out.get(), std::size_t(icu_len) + 1),
              icu_len + 1);
    for (int32_t i = 0; i < icu_len; ++i) EXPECT_EQ(out.get()[i], icu[i]) << i;
    heap_buf<char> back(t.size() + 1);
    EXPECT_EQ(zel_from_ucs2(utf8_cs, out.get(), -1, back.get(), t.size() + 1),
              std::ptrdiff_t(t.size() + 1));
    EXPECT_EQ(std::string(back.get()), t);
  }
}
#endif

namespace {

// The reporting companions give the size of the whole result, so that a cut
// result can be told from an exact fit, and they count what was substituted.
TEST(whole_string_ex, needed_tells_a_cut_result_from_an_exact_fit) {
  const char* nine = "abcdefghi";
  char out[16];
  zel_conv_report r;
  EXPECT_EQ(zel_to_utf8_ex(utf8_cs, nine, 9, out, 5, &r), 5);
  EXPECT_EQ(r.needed, 9u);
  EXPECT_EQ(zel_to_utf8_ex(utf8_cs, nine, 9, out, 9, &r), 9);
  EXPECT_EQ(r.needed, 9u);
  // Terminated: the terminator counts, and a cut result is still terminated.
  EXPECT_EQ(zel_to_utf8_ex(utf8_cs, nine, -1, out, 5, &r), 5);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(r.needed, 10u);
  // Measuring only.
  EXPECT_EQ(zel_to_utf8_ex(utf8_cs, nine, -1, nullptr, 0, &r), 0);
  EXPECT_EQ(r.needed, 10u);
  // A null report is the plain function.
  EXPECT_EQ(zel_to_utf8_ex(utf8_cs, nine, 9, out, 5, nullptr), 5);
}

TEST(whole_string_ex, needed_in_every_direction_and_with_shift_bytes) {
  cs_t* eb = text_test::ebcdic();
  const auto in = w(u"A\uFF21\uFF22B");
  char out[16];
  zel_conv_report r;
  // C1 0E 42C1 42C2 0F C2: eight bytes; room for four cuts after the shift-out's pair.
  EXPECT_EQ(zel_from_ucs2_ex(eb, in.data(), ptrdiff_t(in.size()), out, 4, &r), 4);
  EXPECT_EQ(r.needed, 8u);
  EXPECT_EQ(zel_from_ucs2_ex(eb, in.data(), ptrdiff_t(in.size()), out, 16, &r), 8);
  EXPECT_EQ(r.needed, 8u);
  ucs2_t u[8];
  const std::string native = bytes({0xC1, 0x0E, 0x42, 0xC1, 0x42, 0xC2, 0x0F, 0xC2});
  EXPECT_EQ(zel_to_ucs2_ex(eb, native.data(), ptrdiff_t(native.size()), u, 2, &r), 2);
  EXPECT_EQ(r.needed, 4u);
  char b8[16];
  EXPECT_EQ(zel_from_utf8_ex(eb, "A\xEF\xBC\xA1", 4, b8, 3, &r), 1);
  EXPECT_EQ(r.needed, 5u);
  EXPECT_EQ(r.malformed + r.unmapped, 0u);
}

}  // namespace

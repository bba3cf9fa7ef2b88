// Regression: a UTF-8 sequence that decodes to U+003F without being '?'
// itself (an overlong form such as C0 BF, which the decoder reads as it is)
// was taken for a substitution by the per-character step - the stopping
// mode stopped at it as ill-formed - while the block path, which the
// substituting mode uses, converted it as the character it decodes to and
// counted nothing.  The stopping mode must stop exactly where the
// substituting mode counts, whatever the decoder makes of such a sequence.
// Found by fuzz_convert's check of the stopping mode against the counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel.h"

namespace {

// Stops of the stopping mode (each character skipped) against what the
// substituting mode reports, and the output of both.
template <class Out>
void check(int (*fn)(cs_t*, const char**, size_t*, Out**, size_t*),
           ptrdiff_t (*report_fn)(cs_t*, const char*, ptrdiff_t, Out*, size_t, zel_conv_report*),
           const std::string& text) {
  cs_t cs = utf8_uc_ch_t;
  cs.mode = ZEL_STOP;
  const char* p = text.data();
  size_t left = text.size();
  std::vector<Out> out(4 * text.size() + 8);
  Out* o = out.data();
  size_t room = out.size();
  std::size_t stops = 0;
  for (;;) {
    const int st = fn(&cs, &p, &left, &o, &room);
    if (st != ZEL_CONV_MALFORMED && st != ZEL_CONV_UNMAPPED) {
      ASSERT_EQ(st, CONV_DONE);
      break;
    }
    ++stops;
    *o++ = Out('?');  // what the substituting mode writes there
    --room;
    p += cs.bad_length;
    left -= cs.bad_length;
  }
  out.resize(std::size_t(o - out.data()));
  cs_t sub = utf8_uc_ch_t;
  zel_conv_report rep{};
  std::vector<Out> want(4 * text.size() + 8);
  want.resize(std::size_t(
      report_fn(&sub, text.data(), ptrdiff_t(text.size()), want.data(), want.size(), &rep)));
  EXPECT_EQ(stops, rep.malformed + rep.unmapped);
  EXPECT_EQ(out, want);
}

TEST(regress, stops_where_the_substituting_mode_counts) {
  for (const std::string& text :
       {std::string("a\xC0\xBF"
                    "b"),
        std::string("\xC0\xFF\xC1\xBF"), std::string("x\xE0\x80\xBFy"), std::string("a??\x80?")}) {
    SCOPED_TRACE(testing::PrintToString(text));
    check<ucs2_t>(zel_to_ucs2_r, zel_to_ucs2_ex, text);
    check<char>(zel_to_utf8_r, zel_to_utf8_ex, text);
  }
}

}  // namespace

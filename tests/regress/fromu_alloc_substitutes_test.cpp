// Regression: zel_fromu_alloc converted on a copy of the descriptor in the
// descriptor's own mode and without the whole-string rules: a sequence cut
// off by the end was dropped in silence, a descriptor in the stopping mode
// cut the result short at the first character it stopped at (with no sign
// of it), and its substitutions counted for nobody.  It now converts as
// zel_from_utf8 does.  Found by fuzz_convert's whole-string checks.
#include <gtest/gtest.h>

#include <string>

#include "zel.h"

namespace {

std::string alloc(cs_t* cs, const std::string& utf8) {
  size_t n = 0;
  char* p = zel_fromu_alloc(cs, utf8.data(), utf8.size(), &n);
  EXPECT_NE(p, nullptr);
  std::string r(p, n);
  zel_free(p);
  return r;
}

std::string whole(cs_t* cs, const std::string& utf8) {
  std::string out(4 * utf8.size() + 8, '\0');
  const ptrdiff_t n =
      zel_from_utf8(cs, utf8.data(), ptrdiff_t(utf8.size()), out.data(), out.size());
  out.resize(std::size_t(n));
  return out;
}

TEST(regress, fromu_alloc_substitutes_and_counts_as_from_utf8_does) {
  cs_t* cs = zel_cs_new("UTF-8");
  ASSERT_NE(cs, nullptr);
  zel_counts c{};
  ASSERT_EQ(zel_cs_counts(cs, nullptr, 1), 0);
  for (int mode : {ZEL_SUBSTITUTE, ZEL_STOP}) {
    SCOPED_TRACE(mode);
    zel_cs_set_mode(cs, mode);
    for (const std::string& text : {std::string("a\xE2\x80"), std::string("a\x80"
                                                                          "b\xFF"
                                                                          "c")}) {
      EXPECT_EQ(alloc(cs, text), whole(cs, text));
    }
    EXPECT_EQ(alloc(cs, "a\xE2\x80"), "a?");
    EXPECT_EQ(alloc(cs,
                    "a\x80"
                    "b"),
              "a?b");
    ASSERT_EQ(zel_cs_counts(cs, &c, 1), 0);
    EXPECT_EQ(c.malformed, 2 * (1u + 2u) + 1u + 1u);  // the comparisons above count too
    EXPECT_EQ(c.unmapped, 0u);
  }
  EXPECT_EQ(cs->mode, ZEL_STOP);  // the caller's descriptor is left as it was
  zel_cs_free(cs);
}

}  // namespace

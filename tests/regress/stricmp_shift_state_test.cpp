// Regression: zel_stricmp and zel_strnicmp read the second string's
// character only when the first one converted.  In a stateful EBCDIC
// codeset a read that fails (a lead byte cut off by the four-byte window)
// still passes the shift bytes before it, so the first string's state moved
// and the second's did not: a string did not compare equal to itself, and
// swapping the arguments did not swap the sign.  Found by fuzz_mbstring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zel.h"

namespace {

struct descriptor {
  cs_t* cs = cs_new(ZEL_FIXTURE_DIR "/FIXEBCDICDBCS");
  ~descriptor() { zel_cs_free(cs); }
};

int sign(int v) { return (v > 0) - (v < 0); }

TEST(regress, stricmp_of_a_string_with_itself_is_zero_after_a_failed_read) {
  descriptor d;
  ASSERT_NE(d.cs, nullptr);
  // SO SI SO, then 0x81 in the double-byte run: the window of four bytes
  // holds the lead byte without its trail byte, so the read fails after the
  // three shift bytes.
  const char* cases[] = {
      "\x0e\x0f\x0e\x81\x0e\x0f",
      "\x0f\x2c\x79\x2c\xd3\x0d\xc2\x81\x0e\x0f\x0e\x81\x0e\x0f",
      "\x0e\x0e\x0e\x81\xc1\x0f\xc1",
      "\x0e\x44\x81\x0e\x0f\x0e\x44",
  };
  for (const char* s : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(s)));
    const std::string copy(s);  // a different address, the same bytes
    EXPECT_EQ(zel_stricmp(d.cs, nullptr, s, copy.c_str()), 0);
    for (std::size_t n = 1; n <= std::strlen(s) + 1; ++n)
      EXPECT_EQ(zel_strnicmp(d.cs, nullptr, s, copy.c_str(), n), 0) << "n = " << n;
  }
}

TEST(regress, stricmp_swapped_arguments_swap_the_sign_after_a_failed_read) {
  descriptor d;
  ASSERT_NE(d.cs, nullptr);
  const char* pairs[][2] = {
      {"\x0e\x0f\x0e\x81\x0e\x0f", "\x0e\x0f\x0e\x81\x0e\x0f\xc1"},
      {"\x0e\x0f\x0e\x81\xc1", "\x0e\x0f\x0e\x81\xc2"},
      {"\x0e\x0e\x0e\x81", "\x0e\x0e\x0e\x82"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(testing::PrintToString(std::string(p[0])) + " vs " +
                 testing::PrintToString(std::string(p[1])));
    EXPECT_EQ(sign(zel_stricmp(d.cs, nullptr, p[0], p[1])),
              -sign(zel_stricmp(d.cs, nullptr, p[1], p[0])));
    for (std::size_t n = 1; n <= 8; ++n)
      EXPECT_EQ(sign(zel_strnicmp(d.cs, nullptr, p[0], p[1], n)),
                -sign(zel_strnicmp(d.cs, nullptr, p[1], p[0], n)))
          << "n = " << n;
  }
}

}  // namespace

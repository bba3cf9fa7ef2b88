// Regression: zel_strtok scanned a token's leading delimiters and then its
// end as two separate walks, each from the initial shift state, and the
// first walk's look at the character after the delimiters moved the state.
// In a stateful EBCDIC codeset the two walks could read that character
// differently and give an empty token.  Found by fuzz_mbstring.  One walk
// now covers the delimiters, the token and the delimiter after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel.h"

namespace {

TEST(regress, strtok_in_a_stateful_codeset_never_gives_an_empty_token) {
  cs_t* cs = cs_new(ZEL_FIXTURE_DIR "/FIXEBCDICDBCS");
  ASSERT_NE(cs, nullptr);
  std::string text("\x5D\xE4\x0E\x0E\x5D\x0E", 6);
  const std::string delim("\x65\x30\x5D\xBC\xF5\x8D\xE4\x0E\x0E\x0E\x0E", 11);
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char* save = nullptr;
  char* first = buf.data();
  int tokens = 0;
  while (char* tok = zel_strtok(cs, first, delim.c_str(), &save)) {
    first = nullptr;
    EXPECT_NE(*tok, '\0') << "empty token at offset " << (tok - buf.data());
    ASSERT_LT(++tokens, 8);
  }
  zel_cs_free(cs);
}

}  // namespace

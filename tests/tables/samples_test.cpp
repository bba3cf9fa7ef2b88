// The example texts in examples/ are what they say they are: each native
// sample converts under ICU, without substitutions, to its UTF-8 twin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shipped.hpp"

#ifdef ZEL_HAVE_ICU
#include <unicode/ucnv.h>
#endif

namespace {

// Both converters stop at faulty input, and one flushing call turns the whole sample into UTF-8,
// so a sample passes only if every byte converts and the result equals the stored text byte for
// byte. Without ICU the body reduces to a skip.
TEST(shipped_samples, native_samples_match_their_utf8_text) {
#ifndef ZEL_HAVE_ICU
  GTEST_SKIP() << "ICU is not available";
#else
  const struct {
    const char* file;
    const char* converter;
  } cases[] = {{"sample-sjis", "Shift_JIS"}, {"sample-cp930", "ibm-930"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<unsigned char> native, utf8;
    ASSERT_TRUE(
        shipped::read_file(ZEL_SOURCE_DIR "/examples/" + std::string(c.file) + ".txt", &native));
    ASSERT_TRUE(
        shipped::read_file(ZEL_SOURCE_DIR "/examples/" + std::string(c.file) + ".utf8.txt", &utf8));
    ASSERT_FALSE(native.empty());

    UErrorCode err = U_ZERO_ERROR;
    UConverter* from = ucnv_open(c.converter, &err);
    UConverter* to = ucnv_open("UTF-8", &err);
    ASSERT_TRUE(U_SUCCESS(err));
    // ICU's default callback would write a substitution character and report success; stopping
    // turns a bad sequence into an error code.
    ucnv_setToUCallBack(from, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    std::vector<char> out(native.size() * 4 + 16);
    char* target = out.data();
    const char* source = reinterpret_cast<const char*>(native.data());
    // With null pivot pointers ICU uses its own UTF-16 buffer, which requires flush to be true.
    // Flushing also makes a character cut off at the end an error.
    ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, source + native.size(),
                   nullptr, nullptr, nullptr, nullptr, true, true, &err);
    EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
    EXPECT_EQ(std::string(out.data(), target), std::string(utf8.begin(), utf8.end()));
    ucnv_close(from);
    ucnv_close(to);
  }
#endif
}

}  // namespace

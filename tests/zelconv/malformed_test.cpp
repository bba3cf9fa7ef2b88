// zelconv on ill-formed input in the double-byte, multi-byte, GB18030 and
// stateful EBCDIC code pages: with --substitute each bad sequence is one
// substitution and the bytes that can begin a character after it are
// kept; a sequence cut off by the end of the input is named at its first
// byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "child.hpp"

namespace {

#ifdef ZEL_HAVE_TABLES

zelconv_test::child_result convert(const char* from, const std::string& input,
                                   bool substitute = true) {
  setenv("ZELDIR", ZEL_TABLE_DIR, 1);
  zelconv_test::child_options o;
  o.args = {"-f", from, "-t", "UTF-8"};
  if (substitute) o.args.push_back("--substitute");
  o.input = input;
  return zelconv_test::run_zelconv(o);
}

TEST(zelconv_malformed, bad_sequences_keep_the_good_bytes) {
  const struct {
    const char* from;
    std::string in, out;
  } cases[] = {
      {"SHIFTJIS", "\x93\x20\x63\x64", "? cd"},
      {"SHIFTJIS", "\x85\x40\x41", "?A"},
      {"BIG5", "\xA4\x30", "?0"},
      {"EUCJP", "\xF5\xA1\x41", "?A"},
      {"EUCJP", "\xA9\xA1\x41\x42", "?AB"},
      {"GB18030", "\x81\x30\xFF\x30", "?0?0"},
      {"GB18030", "\x81\x3C\x81\xFF", "?<?"},
      {"GB18030", "\x81\x30\xFC\x81", "?0\xE9\xBC\x87"},
      {"CP930", "\x0E\x45\x62\x45\x0F\xC2", "\xE6\x97\xA5?B"},
      {"CP939", "\x0E\xAB\x0F\xC1", "?A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.out);
    const zelconv_test::child_result r = convert(c.from, c.in);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Each one counted.
    const std::size_t marks = std::size_t(std::count(c.out.begin(), c.out.end(), '?'));
    EXPECT_NE(r.err.find("zelconv: " + std::to_string(marks) + " substitution"), std::string::npos)
        << r.err;
  }
}

TEST(zelconv_malformed, a_cut_off_sequence_is_named_at_its_first_byte) {
  const struct {
    const char* from;
    std::string in;
    const char* offset;
  } cases[] = {
      {"CP930", "ab\x0E\x45", "byte offset 3"},
      {"EUCJP", "ab\x8F\xA2", "byte offset 2"},
      {"GB18030", "\x81\x30\x81", "byte offset 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const zelconv_test::child_result r = convert(c.from, c.in, false);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.offset), std::string::npos) << r.err;
  }
  // What is already bad is not cut off: 0x8F 0x41 is a bad byte and an 'A'.
  const zelconv_test::child_result r = convert("EUCJP", "ab\x8F\x41");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ab?A");
}

#else

TEST(zelconv_malformed, skipped) { GTEST_SKIP() << "the shipped tables are not built"; }

#endif

}  // namespace

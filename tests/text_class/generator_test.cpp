// The committed tables are exactly what tools/gen_unicode_tables.py writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kAgeFile[] = "/usr/share/unicode/DerivedAge.txt";

// Appends to out without clearing it, so the caller passes an empty string. Binary mode keeps the
// comparison byte for byte.
bool slurp(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

TEST(unicode_tables, generator_reproduces_the_committed_file) {
#ifndef ZEL_PYTHON
  GTEST_SKIP() << "no Python 3 interpreter was found at configure time";
#else
  // A missing data file says nothing about the tables, so the test is skipped rather than failed.
  if (access(kAgeFile, R_OK) != 0)
    GTEST_SKIP() << kAgeFile << " is missing (Debian package unicode-data)";
  // Written to the build directory, so the committed file is never overwritten.
  const std::string out = std::string(ZEL_BINARY_DIR) + "/unicode_tables.regenerated.cpp";
  // The quotes keep paths with spaces as single arguments when the shell started by std::system
  // splits the command.
  const std::string cmd = std::string("\"") + ZEL_PYTHON + "\" \"" + ZEL_SOURCE_DIR +
                          "/tools/gen_unicode_tables.py\" --age \"" + kAgeFile + "\" --output \"" +
                          out + "\"";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string fresh, committed;
  ASSERT_TRUE(slurp(out, fresh));
  ASSERT_TRUE(slurp(std::string(ZEL_SOURCE_DIR) + "/src/text/unicode_tables.cpp", committed));
  // Compared as a bool because EXPECT_EQ would print both files in full on a mismatch.
  EXPECT_TRUE(fresh == committed)
      << "src/text/unicode_tables.cpp differs from the generator's output in " << out;
  std::remove(out.c_str());
#endif
}

}  // namespace

// Why an open failed: zel_cs_new sets errno to ENOENT when no file of the
// name is anywhere on the search, to EINVAL when one is found that is not a
// valid table, and leaves a working open alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "image.hpp"
#include "zel.h"

namespace {

using zel_test::image;
using zel_test::scratch_dir;

class open_errors : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZELDIR", dir.path().c_str(), 1);
    dir.mkdir("codeset");
  }
  void TearDown() override { unsetenv("ZELDIR"); }
  scratch_dir dir;
};

TEST_F(open_errors, no_table_of_that_name_is_enoent) {
  errno = 0;
  EXPECT_EQ(zel_cs_new("NOSUCHCODESET"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // A redirect that leads nowhere is no table either.
  dir.write("codeset/LOST", "NOWHERE\n");
  errno = 0;
  EXPECT_EQ(zel_cs_new("LOST"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(open_errors, a_file_that_is_no_valid_table_is_einval) {
  image bad(CS_ASCII_SBCS, 1800);
  bad.from_index(0x20, 0xFFFF);  // a from-row far outside the image
  dir.write("codeset/BROKEN", std::string(bad.b.begin(), bad.b.end()));
  errno = 0;
  EXPECT_EQ(zel_cs_new("BROKEN"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // Through a redirect, too.
  dir.write("codeset/ALSOBROKEN", "BROKEN");
  errno = 0;
  EXPECT_EQ(zel_cs_new("ALSOBROKEN"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(open_errors, a_good_table_opens) {
  const image good(CS_ASCII_SBCS, 1760 + 256);
  dir.write("codeset/GOOD", std::string(good.b.begin(), good.b.end()));
  cs_t* cs = zel_cs_new("GOOD");
  ASSERT_NE(cs, nullptr);
  zel_cs_free(cs);
}

TEST_F(open_errors, table_dirs_lists_the_search_in_order) {
  char buf[1024];
  const std::size_t n = zel_table_dirs(buf, sizeof buf);
  ASSERT_LT(n, sizeof buf);
  const std::string list(buf, n);
  const std::string z = dir.path();
  EXPECT_EQ(list.rfind(z + "/codeset/\n" + z + "/\n", 0), 0u) << list;
  EXPECT_EQ(list.substr(list.size() - 3), "./\n") << list;
  // Cut to the buffer, and still terminated.
  char small[8];
  EXPECT_EQ(zel_table_dirs(small, sizeof small), n);
  EXPECT_EQ(std::string(small), list.substr(0, 7));
  EXPECT_EQ(zel_table_dirs(nullptr, 0), n);
}

}  // namespace

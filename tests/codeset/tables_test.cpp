// Table search, loading, redirect files and the "930variant" marker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "codeset/codeset.hpp"
#include "image.hpp"
#include "zel.h"

using zel_test::env_var;
using zel_test::image;
using zel_test::scratch_dir;

namespace {

struct loaded {
  const unsigned char* p;
  std::size_t size;
  ~loaded() { std::free(const_cast<unsigned char*>(p)); }
};

loaded load(const std::string& prefix, const char* name) {
  std::size_t size = 99;
  const unsigned char* p = zel::load_table(prefix.c_str(), name, &size);
  return {p, size};
}

loaded find(const char* name) {
  std::size_t size = 99;
  const unsigned char* p = zel::get_table(name, &size);
  return {p, size};
}

class table_files : public ::testing::Test {
 protected:
  void SetUp() override { zel::reset_marker_check_for_tests(); }
  void TearDown() override { zel::reset_marker_check_for_tests(); }
  scratch_dir dir;
  std::string prefix() const { return dir.path() + "/"; }
};

TEST_F(table_files, size_and_magic_decide_what_is_a_table) {
  dir.write("t1760", image(1, 1760, "T1760"));
  dir.write("t1759", image(1, 1759, "T1759"));
  image no_magic(1, 1800);
  no_magic.b[8] = 'x';
  dir.write("nomagic", no_magic);

  loaded a = load(prefix(), "t1760");
  ASSERT_NE(a.p, nullptr);
  EXPECT_EQ(a.size, 1760u);
  // Shorter than 1760 bytes: read as a redirect file, whose name is garbage.
  loaded b = load(prefix(), "t1759");
  EXPECT_EQ(b.p, nullptr);
  EXPECT_EQ(b.size, 0u);
  loaded c = load(prefix(), "nomagic");
  EXPECT_EQ(c.p, nullptr);
  EXPECT_EQ(c.size, 0u);
}

TEST_F(table_files, redirect_name_is_every_visible_byte) {
  dir.write("real", image(1, 2000, "REAL"));
  // At least 1760 bytes without the magic: still a redirect file.
  std::string redirect = "  re\n\tal \r\n";
  redirect += std::string(1800, ' ');
  dir.write("big", redirect);
  dir.write("small", "real\n");
  dir.write("empty", "");
  EXPECT_EQ(load(prefix(), "big").size, 2000u);
  EXPECT_EQ(load(prefix(), "small").size, 2000u);
  // An empty redirect leads to the prefix itself, which is no file.
  EXPECT_EQ(load(prefix(), "empty").p, nullptr);
}

TEST_F(table_files, at_most_four_redirects_are_followed) {
  dir.write("t", image(1, 1800));
  dir.write("r1", "t");
  dir.write("r2", "r1");
  dir.write("r3", "r2");
  dir.write("r4", "r3");
  dir.write("r5", "r4");
  EXPECT_EQ(load(prefix(), "r4").size, 1800u);
  EXPECT_EQ(load(prefix(), "r5").p, nullptr);

  // A broken chain in the first directory moves the search on, same name.
  scratch_dir other;
  other.mkdir("codeset");
  other.write("codeset/r5", "r4");
  for (int i = 1; i <= 4; ++i)
    other.write("codeset/r" + std::to_string(i), i == 1 ? "x" : "r" + std::to_string(i - 1));
  other.write("codeset/x", "y");  // five files without a table
  other.write("r5", image(1, 1900));
  env_var zeldir("ZELDIR", other.path().c_str());
  env_var bindir("BINDIR", nullptr);
  EXPECT_EQ(find("r5").size, 1900u);
}

TEST_F(table_files, search_order_of_the_directories) {
  dir.mkdir("codeset");
  dir.write("codeset/T", image(1, 1800));
  dir.write("T", image(1, 1900));
  dir.write("ONLYTOP", image(1, 1950));
  scratch_dir bin;
  bin.mkdir("bin");
  bin.mkdir("generic");
  bin.mkdir("generic/codeset");
  bin.write("generic/codeset/B", image(1, 2100));
  env_var zeldir("ZELDIR", dir.path().c_str());
  env_var bindir("BINDIR", bin.file("bin").c_str());
  EXPECT_EQ(find("T").size, 1800u);        // the codeset subdirectory wins
  EXPECT_EQ(find("ONLYTOP").size, 1950u);  // then the directory itself
  EXPECT_EQ(find("B").size, 2100u);        // then BINDIR/../generic/codeset
  EXPECT_EQ(find("MISSING").p, nullptr);
  // An absolute path is tried below each prefix and finally as it stands.
  EXPECT_EQ(find(dir.file("T").c_str()).size, 1900u);
}

TEST_F(table_files, without_directories_the_name_is_relative_to_the_cwd) {
  dir.write("CWD", image(1, 1850));
  env_var zeldir("ZELDIR", nullptr);
  env_var bindir("BINDIR", "");
  char old[PATH_MAX];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const std::size_t size = find("CWD").size;
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(size, 1850u);
}

TEST_F(table_files, long_paths_fail_without_overrunning_buffers) {
  const std::string long_name(300, 'A');
  EXPECT_EQ(load(prefix(), long_name.c_str()).p, nullptr);
  const std::string long_dir(250, 'd');
  env_var zeldir("ZELDIR", long_dir.c_str());
  env_var bindir("BINDIR", long_dir.c_str());
  EXPECT_EQ(find("X").p, nullptr);
  // A redirect naming a very long file is cut before the 256th path byte.
  dir.write("longredirect", std::string(600, 'z'));
  EXPECT_EQ(load(prefix(), "longredirect").p, nullptr);
}

TEST_F(table_files, a_directory_or_fifo_under_the_name_fails_cleanly) {
  dir.mkdir("ADIR");
  ASSERT_EQ(::mkfifo(dir.file("FIFO").c_str(), 0600), 0);
  EXPECT_EQ(load(prefix(), "ADIR").p, nullptr);
  EXPECT_EQ(load(prefix(), "FIFO").p, nullptr);
}

TEST_F(table_files, marker_in_the_first_directory_narrows_the_invariants) {
  dir.write("930variant", "");
  dir.write("T", image(1, 1800));
  EXPECT_EQ(invar_eb_to_ucs[0x81], 1);
  EXPECT_EQ(invar_ucs_to_eb[0x61], 1);
  ASSERT_NE(load(prefix(), "T").p, nullptr);
  for (unsigned b = 0x80; b <= 0xAF; ++b) EXPECT_EQ(invar_eb_to_ucs[b], 0) << b;
  for (unsigned v = 0x60; v <= 0x7F; ++v) EXPECT_EQ(invar_ucs_to_eb[v], 0) << v;
  EXPECT_EQ(invar_eb_to_ucs[0xC1], 1);
  EXPECT_EQ(invar_eb_to_ucs[0x07], 1);
  EXPECT_EQ(invar_ucs_to_eb[0x41], 1);
}

TEST_F(table_files, marker_is_looked_for_only_once) {
  scratch_dir later;
  later.write("930variant", "");
  later.write("T", image(1, 1800));
  // The first load of the process looks in its own directory only.
  EXPECT_EQ(load(prefix(), "MISSING").p, nullptr);
  ASSERT_NE(load(later.path() + "/", "T").p, nullptr);
  EXPECT_EQ(invar_eb_to_ucs[0x81], 1);
  EXPECT_EQ(invar_ucs_to_eb[0x7F], 1);
}

TEST(invariant_tables, initial_contents) {
  zel::reset_marker_check_for_tests();
  int eb = 0, uc = 0;
  for (int i = 0; i < 256; ++i) eb += invar_eb_to_ucs[i] != 0, uc += invar_ucs_to_eb[i] != 0;
  EXPECT_EQ(eb, 115);
  EXPECT_EQ(uc, 114);
  // Every flagged byte maps to a flagged value and back (0x25 is the one
  // extra newline, to-direction only).
  for (int b = 0; b < 256; ++b) {
    if (!invar_eb_to_ucs[b]) continue;
    const ucs2_t u = def_eb_to_ucs[b];
    ASSERT_LT(u, 256) << b;
    EXPECT_TRUE(invar_ucs_to_eb[u]) << b;
    if (b != 0x25) {
      EXPECT_EQ(def_ucs_to_eb[u], b) << b;
    }
  }
  EXPECT_EQ(def_eb_to_ucs[0x15], 0x000A);
  EXPECT_EQ(def_eb_to_ucs[0x25], 0x000A);
  EXPECT_EQ(def_ucs_to_eb[0x0A], 0x15);
  EXPECT_EQ(def_ucs_to_eb[0x85], 0x6F);
}

}  // namespace

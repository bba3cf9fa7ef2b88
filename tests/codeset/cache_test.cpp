// The image cache: descriptors of one table file share one validated image;
// a file replaced, rewritten or removed between opens is read afresh (or not
// found); zel_uninit releases the images nothing uses and the others with
// their last descriptor; the aliases file is read again when it changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "codeset/codeset.hpp"
#include "image.hpp"
#include "zel.h"

using zel_test::env_var;
using zel_test::image;
using zel_test::scratch_dir;

namespace {

// Sets a file's modification time to `seconds` after a fixed time long
// past.  A file older than two seconds is known again by its identity alone;
// a younger one is compared byte for byte before its cached image is shared.
void age(const std::string& path, int seconds) {
  struct timespec t[2];
  t[0].tv_sec = 1000000000 + seconds;
  t[0].tv_nsec = 0;
  t[1] = t[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

std::string name_of(cs_t* cs) { return cs ? zel_get_cs_name(cs) : "<none>"; }

class image_cache : public ::testing::Test {
 protected:
  void SetUp() override { zel_uninit(); }
  void TearDown() override {
    zel_uninit();
    EXPECT_EQ(zel::cached_tables_for_tests(), 0u);
  }
  // A single-byte table named `name` whose byte 0xC1 reads as `a`.
  void write(const std::string& file, const char* name, std::uint16_t a = 0xC1,
             std::size_t size = 2048) {
    image img(CS_ASCII_SBCS, size, name);
    img.to_map(0xC1, a);
    dir.write(file, img);
  }
  // Writes through a new file renamed over the old one (a new inode).
  void replace(const std::string& file, const char* name, std::uint16_t a = 0xC1) {
    write(file + ".new", name, a);
    ASSERT_EQ(std::rename(dir.file(file + ".new").c_str(), dir.file(file).c_str()), 0);
  }
  scratch_dir dir;
  env_var zeldir{"ZELDIR", dir.path().c_str()};
  env_var bindir{"BINDIR", nullptr};
  env_var codeset{"ZEL_CODESET", nullptr};
};

TEST_F(image_cache, descriptors_of_one_table_share_its_image) {
  write("T", "TABLE", 0x263A);
  for (int aged : {0, 1}) {
    SCOPED_TRACE(aged ? "known by identity" : "compared byte for byte");
    if (aged) age(dir.file("T"), 1);
    cs_t* a = zel_cs_new("T");
    cs_t* b = zel_cs_new("t");
    cs_t* c = zel_cs_new(dir.file("T").c_str());  // the same file by path
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->table, b->table);
    EXPECT_EQ(a->table, c->table);
    size_t n = 0;
    EXPECT_EQ(zel_cs_table(b, &n), a->table);
    EXPECT_EQ(n, 2048u);
    EXPECT_EQ(zel::cached_tables_for_tests(), 1u);
    // A copy of a record shares the image and converts while the original
    // lives; releasing one descriptor leaves the others their image.
    cs_t copy = *a;
    char out[8];
    EXPECT_EQ(zel_to_utf8(&copy, "\xC1", -1, out, sizeof out), 4);
    EXPECT_STREQ(out, "\xE2\x98\xBA");
    zel_cs_free(a);
    EXPECT_EQ(zel_to_utf8(b, "\xC1", -1, out, sizeof out), 4);
    EXPECT_STREQ(out, "\xE2\x98\xBA");
    EXPECT_EQ(name_of(c), "TABLE");
    zel_cs_free(b);
    zel_cs_free(c);
    // Unused, the image stays cached until zel_uninit.
    EXPECT_EQ(zel::cached_tables_for_tests(), 1u);
    cs_t* again = zel_cs_new("T");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(zel::cached_tables_for_tests(), 1u);
    zel_cs_free(again);
    zel_uninit();
    EXPECT_EQ(zel::cached_tables_for_tests(), 0u);
  }
}

TEST_F(image_cache, a_replaced_or_rewritten_file_is_loaded_afresh) {
  struct step {
    const char* what;
    bool rename;  // a new file renamed over the old one, else rewritten in place
    int age;      // the new file's time stamp (0: now), see age()
  };
  const step steps[] = {
      {"renamed over, same size and time stamp", true, 1},
      {"renamed over, fresh", true, 0},
      {"rewritten in place, same size, fresh", false, 0},
      {"rewritten in place, same size, another old time stamp", false, 50},
  };
  write("T", "OLD");
  age(dir.file("T"), 1);
  cs_t* old = zel_cs_new("T");
  ASSERT_NE(old, nullptr);
  int k = 0;
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    const std::string name = "NEW" + std::to_string(k++);
    if (s.rename) {
      replace("T", name.c_str());
    } else {
      write("T", name.c_str());
    }
    if (s.age) age(dir.file("T"), s.age);
    cs_t* now = zel_cs_new("T");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(name_of(now), name);
    EXPECT_NE(now->table, old->table);
    // The descriptor opened before keeps the image it had.
    EXPECT_EQ(name_of(old), "OLD");
    zel_cs_free(now);
  }
  zel_cs_free(old);
  // Every superseded image was freed with its last descriptor.
  EXPECT_EQ(zel::cached_tables_for_tests(), 1u);
}

TEST_F(image_cache, a_removed_file_is_not_found_again) {
  write("T", "GONE");
  age(dir.file("T"), 1);
  cs_t* before = zel_cs_new("T");
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(std::remove(dir.file("T").c_str()), 0);
  EXPECT_EQ(zel_cs_new("T"), nullptr);
  EXPECT_EQ(name_of(before), "GONE");
  zel_cs_free(before);
  // Written again (perhaps on the same inode), it is found with its new bytes.
  write("T", "BACK");
  cs_t* after = zel_cs_new("T");
  EXPECT_EQ(name_of(after), "BACK");
  zel_cs_free(after);
}

TEST_F(image_cache, uninit_releases_unused_images_and_the_others_with_their_last_descriptor) {
  write("A", "AAA");
  write("B", "BBB");
  cs_t* a = zel_cs_new("A");
  cs_t* b = zel_cs_new("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  zel_cs_free(b);
  EXPECT_EQ(zel::cached_tables_for_tests(), 2u);
  zel_uninit();
  EXPECT_EQ(zel::cached_tables_for_tests(), 1u);  // A's, still in use
  EXPECT_EQ(name_of(a), "AAA");
  // An image in use when zel_uninit ran is not handed out again.
  cs_t* a2 = zel_cs_new("A");
  ASSERT_NE(a2, nullptr);
  EXPECT_NE(a2->table, a->table);
  zel_cs_free(a);
  EXPECT_EQ(zel::cached_tables_for_tests(), 1u);  // a2's
  zel_cs_free(a2);
}

TEST_F(image_cache, an_invalid_table_is_not_cached) {
  image bad(CS_ASCII_SBCS, 2048, "BAD");
  bad.from_index(7, 0x4000);  // a from-row far outside the image
  dir.write("T", bad);
  EXPECT_EQ(zel_cs_new("T"), nullptr);
  EXPECT_EQ(zel::cached_tables_for_tests(), 0u);
  // The search ends at the first table file found, valid or not.
  dir.mkdir("codeset");
  dir.write("codeset/T", bad);
  write("T", "GOOD");
  EXPECT_EQ(zel_cs_new("T"), nullptr);
  std::remove(dir.file("codeset/T").c_str());
  cs_t* cs = zel_cs_new("T");
  EXPECT_EQ(name_of(cs), "GOOD");
  zel_cs_free(cs);
}

TEST_F(image_cache, a_redirect_is_followed_anew_at_every_open) {
  write("A", "AAA");
  write("B", "BBB");
  dir.write("R", "A\n");
  cs_t* a = zel_cs_new("R");
  EXPECT_EQ(name_of(a), "AAA");
  dir.write("R", "B\n");
  cs_t* b = zel_cs_new("R");
  EXPECT_EQ(name_of(b), "BBB");
  zel_cs_free(a);
  zel_cs_free(b);
}

TEST_F(image_cache, the_aliases_file_is_read_again_when_it_changes) {
  write("TA", "TABLEA");
  write("TB", "TABLEB");
  char out[128];
  dir.write("aliases", "NICK TA\n");
  get_table_name("nick", out, sizeof out);
  EXPECT_STREQ(out, "TA");
  // Rewritten at once, in place, with the same size.
  dir.write("aliases", "NICK TB\n");
  get_table_name("nick", out, sizeof out);
  EXPECT_STREQ(out, "TB");
  cs_t* cs = zel_cs_new("nick");
  EXPECT_EQ(name_of(cs), "TABLEB");
  zel_cs_free(cs);
  // An old file, known again by its identity; then changed, same size.
  age(dir.file("aliases"), 1);
  get_table_name("nick", out, sizeof out);
  EXPECT_STREQ(out, "TB");
  dir.write("aliases", "NICK TA\n");
  age(dir.file("aliases"), 50);
  get_table_name("nick", out, sizeof out);
  EXPECT_STREQ(out, "TA");
  // A file found before it now comes first.
  dir.mkdir("codeset");
  dir.write("codeset/aliases", "NICK TB\n");
  age(dir.file("codeset/aliases"), 50);
  get_table_name("nick", out, sizeof out);
  EXPECT_STREQ(out, "TB");
  // Removed: the next one is read, and then none.
  std::remove(dir.file("codeset/aliases").c_str());
  get_table_name("nick", out, sizeof out);
  EXPECT_STREQ(out, "TA");
  std::remove(dir.file("aliases").c_str());
  get_table_name("nick", out, sizeof out);
  EXPECT_STREQ(out, "NICK");
}

}  // namespace

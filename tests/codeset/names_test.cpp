// Codeset name normalisation, generic names and the aliases file.
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "codeset/codeset.hpp"
#include "image.hpp"
#include "zel.h"

using zel_test::env_var;
using zel_test::scratch_dir;

namespace {

std::string normalise(const char* name, std::size_t size = 128) {
  std::string out(size, '\x7f');
  EXPECT_EQ(get_table_name(name, out.data(), size), 0);
  return std::string(out.c_str());
}

// The tests run without an aliases file unless they write one.
class names : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(old_), 0); }
  scratch_dir cwd;
  scratch_dir zeldir;
  env_var zel{"ZELDIR", zeldir.path().c_str()};
  env_var lc_all{"LC_ALL", "C"};

 private:
  char old_[PATH_MAX];
};

TEST_F(names, normalisation) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"utf-8", "UTF8"},
      {"ISO8859-1", "ISO88591"},
      {"qva-1047", "1047"},
      {"QVAQVA1", "QVA1"},  // only the first "QVA" goes
      {"-_. /", ""},        // punctuation only
      {"os2", "OS2"},       // not a generic name
      {"os ", "OS"},        // compared with its space, filtered afterwards
      {"Ibm-943_P15A", "IBM943P15A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalise(c.in), c.out);
  }
}

TEST_F(names, generic_names_are_the_locale_codeset) {
  // The C locale's codeset is ANSI_X3.4-1968.
  for (const char* n : {"dos", "Win", "os", "OS"}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(normalise(n), "ANSIX341968");
  }
  char buf[128];
  EXPECT_EQ(zel_os_cs_name(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "ANSIX341968");
}

TEST_F(names, zero_size_and_short_buffers) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(get_table_name("utf8", buf, 0), 1);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(normalise("ISO8859-15", 5), "ISO8");
  EXPECT_EQ(normalise("utf8", 1), "");
  // A name far longer than the 127-character work buffer is cut, not overrun.
  const std::string longname(1000, 'a');
  EXPECT_EQ(normalise(longname.c_str()), std::string(127, 'A'));
}

TEST_F(names, alias_lookup) {
  zeldir.write("aliases",
               "# comment line\n"
               "  #KEY hash-key\n"
               "943 MyFile-943\n"
               "ONLYKEY\n"
               "ONLYKEY second\n"
               "SPACED   target-one   trailing words\n"
               "LAST last-target");
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"qva-943", "MyFile-943"},  // target used exactly as written
      {"onlykey", "second"},      // a line holding only the key is ignored
      {"spaced", "target-one"},   // anything after the target is ignored
      {"last", "LAST"},           // last line without a newline: ignored
      {"#key", "KEY"},            // '#' is filtered before the lookup
      {"unknown", "UNKNOWN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalise(c.in), c.out);
  }
  // A '#' after leading white space makes no comment: the key begins with it.
  char key[128] = "#KEY";
  EXPECT_EQ(zel::get_alias(key, sizeof key), 0);
  EXPECT_STREQ(key, "hash-key");
}

TEST_F(names, alias_file_places_in_order) {
  cwd.write("aliases", "A cwd-target\n");
  EXPECT_EQ(normalise("a"), "cwd-target");  // ZELDIR has none: the cwd's
  zeldir.write("aliases", "A top-target\n");
  EXPECT_EQ(normalise("a"), "top-target");
  zeldir.mkdir("codeset");
  zeldir.write("codeset/aliases", "A sub-target\n");
  EXPECT_EQ(normalise("a"), "sub-target");
}

TEST_F(names, long_alias_lines_are_read_in_pieces) {
  // The 127-character reads cut this line; its tail is a line of its own.
  const std::string filler(126, 'F');
  zeldir.write("aliases", filler + " X\nTAIL real\n" + "K " + std::string(300, 't') + "\n");
  EXPECT_EQ(normalise("tail"), "real");
  // A target cut by the read is disregarded, and the tail "tt..." is not a key.
  EXPECT_EQ(normalise("k"), "K");
  // A target longer than the caller's buffer is cut to fit.
  zeldir.write("aliases", "B " + std::string(100, 'b') + "\n");
  EXPECT_EQ(normalise("b", 10), std::string(9, 'b'));
}

}  // namespace

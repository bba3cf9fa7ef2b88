// Descriptors, the default codeset and lazy initialisation.
#include <gtest/gtest.h>

#include <string>

#include "codeset/codeset.hpp"
#include "image.hpp"
#include "zel.h"

using zel_test::env_var;
using zel_test::image;
using zel_test::scratch_dir;

namespace {

// The members are built before SetUp runs and destroyed after TearDown, so the environment points
// at the scratch directory during both.
class descriptors : public ::testing::Test {
 protected:
  void SetUp() override { zel_uninit(); }
  // zel_uninit releases the library's descriptors; a built-in one that a
  // test installed is put back by hand.  zel_set_def_cs would initialise
  // again first and then drop the new default without releasing it.
  void TearDown() override {
    zel_uninit();
    def_cs = os_cs;
    os_loc_cs = os_cs;
  }
  // Has to stay ahead of zeldir, which takes its path; destruction in reverse order restores
  // ZELDIR before the directory is removed.
  scratch_dir dir;
  env_var zeldir{"ZELDIR", dir.path().c_str()};
  env_var bindir{"BINDIR", nullptr};
  env_var codeset{"ZEL_CODESET", nullptr};
};

TEST_F(descriptors, built_in_names_need_no_table) {
  cs_t* u = zel_cs_new("utf-8");
  ASSERT_NE(u, nullptr);
  // A descriptor of its own, not the shared built-in, so the test can release it.
  EXPECT_NE(u, utf8_cs);
  EXPECT_EQ(u->type, CS_UTF8);
  EXPECT_EQ(u->table, nullptr);
  EXPECT_STREQ(zel_get_cs_name(u), "UTF8");
  cs_t* p = zel_cs_new("internal-37");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->type, CS_OS);
  EXPECT_STREQ(zel_get_cs_name(p), "OS");
  // Starts non-zero so that the 0 expected below shows the call wrote it.
  size_t n = 7;
  EXPECT_EQ(zel_cs_table(p, &n), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(zel_cs_free(u), 0);
  EXPECT_EQ(zel_cs_free(p), 0);
  // cs_new does not normalise.
  EXPECT_EQ(cs_new("utf8"), nullptr);
}

TEST_F(descriptors, a_table_fills_the_descriptor) {
  // The size differs from the image's default of 2048, so table_size has to come from the file
  // that was written.
  image img(CS_ASCII_SBCS, 2100, "MYCP");
  img.put16(56, 0x1234);
  img.put16(62, 0xBEEF);
  // Bytes 64 to 79 become 0xA0 to 0xAF; hdr64[15] reading 0xAF shows that the last of the sixteen
  // arrived in its place.
  for (std::size_t i = 0; i < 16; ++i) img.b[64 + i] = std::uint8_t(0xA0 + i);
  dir.write("MYCP", img);
  cs_t* cs = zel_cs_new("my-cp");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->type, CS_ASCII_SBCS);
  EXPECT_EQ(cs->loaded, 1);
  EXPECT_EQ(cs->hdr56, 0x1234);
  EXPECT_EQ(cs->hdr62, 0xBEEF);
  EXPECT_EQ(cs->hdr64[15], 0xAF);
  EXPECT_EQ(cs->table_size, 2100u);
  EXPECT_STREQ(zel_get_cs_name(cs), "MYCP");
  size_t n = 0;
  EXPECT_EQ(zel_cs_table(cs, &n), cs->table);
  EXPECT_EQ(n, 2100u);
  zel_cs_free(cs);
}

TEST_F(descriptors, ebcdic_scheme_overrides_the_type) {
  image img(CS_ASCII_SBCS, 2048, "EB");
  // The constructor put the ASCII type at offset 48; this value at offset 50 makes the loader
  // report the EBCDIC one instead.
  img.put16(50, 0x1100);
  dir.write("EB", img);
  cs_t* cs = zel_cs_new("EB");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->type, CS_EBCDIC_SBCS);
  zel_cs_free(cs);
}

TEST_F(descriptors, a_path_is_neither_upper_cased_nor_aliased) {
  dir.mkdir("codeset");
  dir.mkdir("codeset/sub");
  dir.write("codeset/sub/mytable", image(CS_ASCII_SBCS, 2048, "LOWER"));
  // Normalised, the path would become SUBMYTABLE and be led by this line to a table that was not
  // written, so the open below would fail.
  dir.write("aliases", "SUBMYTABLE other\n");
  cs_t* cs = zel_cs_new("sub/mytable");
  ASSERT_NE(cs, nullptr);
  EXPECT_STREQ(zel_get_cs_name(cs), "LOWER");
  zel_cs_free(cs);
  EXPECT_EQ(zel_cs_new("SUB/MYTABLE"), nullptr);
}

TEST_F(descriptors, no_tables_and_a_c_locale_give_the_pass_through_default) {
  env_var lc("LC_ALL", "C");
  // Nothing has initialised the library since SetUp, so this call does it and picks the default.
  EXPECT_EQ(zel_get_def_cs(), os_cs);
  EXPECT_EQ(zel_initialized, 1);
  EXPECT_STREQ(zel_get_cs_name(nullptr), "OS");
  size_t n = 5;
  EXPECT_EQ(zel_cs_table(nullptr, &n), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(os_loc_cs, os_cs);
}

TEST_F(descriptors, a_utf8_locale_gives_a_utf8_default) {
  env_var lc("LC_ALL", "C.UTF-8");
  cs_t* def = zel_get_def_cs();
  ASSERT_NE(def, nullptr);
  EXPECT_NE(def, utf8_cs);
  EXPECT_EQ(def->type, CS_UTF8);
  EXPECT_STREQ(zel_get_cs_name(nullptr), "UTF8");
  EXPECT_EQ(os_loc_cs->type, CS_UTF8);
  // Releasing the default puts the pass-through built-in in its place.
  zel_cs_free(def);
  EXPECT_EQ(def_cs, os_cs);
  zel_cs_free(os_cs);  // built-ins are never released
  EXPECT_EQ(os_cs->type, CS_OS);
}

TEST_F(descriptors, zel_codeset_and_fallback_names) {
  env_var lc("LC_ALL", "C");
  dir.write("DEFAULT", image(CS_ASCII_SBCS, 2048, "DEFTABLE"));
  {
    // Lives only to the closing brace, so ZEL_CODESET is unset again before the second part.
    env_var cs("ZEL_CODESET", "no-such-codeset");
    EXPECT_STREQ(zel_get_cs_name(zel_get_def_cs()), "DEFTABLE");
  }
  // The default is chosen at initialisation; without this the new ZEL_CODESET below would not be
  // looked at.
  zel_uninit();
  EXPECT_EQ(zel_initialized, 0);
  EXPECT_EQ(zel_uninit(), 0);  // a second uninit does nothing
  {
    env_var cs("ZEL_CODESET", "utf8");
    EXPECT_EQ(zel_get_def_cs()->type, CS_UTF8);  // re-initialised, new name
  }
}

TEST_F(descriptors, set_def_cs) {
  env_var lc("LC_ALL", "C");
  cs_t* u = zel_cs_new("utf8");
  EXPECT_EQ(zel_set_def_cs(u), 0);
  EXPECT_EQ(zel_get_def_cs(), u);
  // Null selects the pass-through built-in. It must not release u, which is installed again below.
  EXPECT_EQ(zel_set_def_cs(nullptr), 0);
  EXPECT_EQ(zel_get_def_cs(), os_cs);
  // A descriptor held as default and locale codeset is cleared from both.
  zel_set_def_cs(u);
  os_loc_cs = u;
  zel_cs_free(u);
  EXPECT_EQ(def_cs, os_cs);
  EXPECT_EQ(os_loc_cs, os_cs);
}

TEST(build_identification, strings_are_marked) {
  for (const std::string& s : {std::string(zel::build_level()), std::string(zel::build_stamp())}) {
    // Position 0 makes this a prefix test; together with the next line it accepts text such as
    // "$BLD: x $".
    EXPECT_EQ(s.rfind("$BLD: ", 0), 0u) << s;
    EXPECT_EQ(s.substr(s.size() - 2), " $") << s;
  }
}

}  // namespace

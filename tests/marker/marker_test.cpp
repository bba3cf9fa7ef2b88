// The "930variant" marker's effect on both EBCDIC families.  The marker is
// looked for once per process, at the first table load, and narrows the
// process-wide invariant flag tables; these tests live in their own
// executable so that nothing they do reaches the other tests, and each one
// starts and ends with the flags and the one-time check restored.
//
// After the marker: the EBCDIC bytes 0x80-0xAF and the values U+0060-U+007F
// convert through each codeset's table; the byte 0x07 still reads as U+007F
// through the built-in map, and U+0041 still writes 0xC1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codeset/codeset.hpp"
#include "table_builder.hpp"
#include "zel.h"

#ifdef ZEL_HAVE_ICU
#include <unicode/ucnv.h>
#endif

namespace {

using units = std::vector<unsigned>;

// A private directory tree under the temporary directory, removed at the end.
class scratch {
 public:
  scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-marker-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) root_ = buf.data();
  }
  ~scratch() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) std::remove(it->c_str());
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) rmdir(it->c_str());
    if (!root_.empty()) rmdir(root_.c_str());
  }
  const std::string& root() const { return root_; }
  std::string dir(const std::string& rel) {
    const std::string p = root_ + "/" + rel;
    mkdir(p.c_str(), 0700);
    dirs_.push_back(p);
    return p;
  }
  void write(const std::string& rel, const std::vector<unsigned char>& bytes) {
    const std::string p = root_ + "/" + rel;
    if (std::FILE* f = std::fopen(p.c_str(), "wb")) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      files_.push_back(p);
    }
  }

 private:
  std::string root_;
  std::vector<std::string> dirs_, files_;
};

std::vector<unsigned char> read_file(const std::string& path) {
  std::vector<unsigned char> b;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
  }
  return b;
}

std::vector<unsigned char> fixture(const char* name) {
  return read_file(std::string(ZEL_BINARY_DIR) + "/tests/fixtures/" + name);
}

// A single-byte EBCDIC table with katakana where the small letters are
// invariant, the small letters elsewhere, and U+007F at 0xFA.
std::vector<unsigned char> kana_sbcs() {
  zel_test::table_builder b(CS_EBCDIC_SBCS, "KANA8");
  for (unsigned i = 0; i < 9; ++i) b.sbcs(0x81 + i, std::uint16_t(0xFF71 + i));
  for (unsigned i = 0; i < 9; ++i) b.sbcs(0x62 + i, std::uint16_t(0x61 + i));  // a-i
  b.sbcs(0xFA, 0x7F).sbcs(0xC1, 0x41).sbcs(0xAA, 0xFF7B);
  return b.image();
}

units to_ucs2(cs_t* cs, const units& in, std::uint8_t state = 0) {
  std::string s(in.begin(), in.end());
  cs_t c = *cs;
  c.to_state = state;
  std::vector<ucs2_t> out(in.size() + 1);
  const char* p = s.data();
  size_t left = s.size();
  ucs2_t* o = out.data();
  size_t room = out.size();
  EXPECT_EQ(zel_to_ucs2_r(&c, &p, &left, &o, &room), CONV_DONE);
  return units(out.data(), o);
}

units from_ucs2(cs_t* cs, const units& in) {
  std::vector<ucs2_t> s(in.begin(), in.end());
  cs_t c = *cs;
  std::vector<char> out(3 * in.size() + 1);
  const ucs2_t* p = s.data();
  size_t left = s.size();
  char* o = out.data();
  size_t room = out.size();
  EXPECT_EQ(zel_from_ucs2_r(&c, &p, &left, &o, &room), CONV_DONE);
  const ucs2_t* none = nullptr;
  EXPECT_EQ(zel_from_ucs2_r(&c, &none, &left, &o, &room), CONV_DONE);
  units r;
  for (char* q = out.data(); q < o; ++q) r.push_back(static_cast<unsigned char>(*q));
  return r;
}

units from_utf8(cs_t* cs, const char* text) {
  const std::string s(text);
  cs_t c = *cs;
  std::vector<char> out(3 * s.size() + 1);
  const char* p = s.data();
  size_t left = s.size();
  char* o = out.data();
  size_t room = out.size();
  EXPECT_EQ(zel_from_utf8_r(&c, &p, &left, &o, &room), CONV_DONE);
  const char* none = nullptr;
  EXPECT_EQ(zel_from_utf8_r(&c, &none, &left, &o, &room), CONV_DONE);
  units r;
  for (char* q = out.data(); q < o; ++q) r.push_back(static_cast<unsigned char>(*q));
  return r;
}

int flagged(const unsigned char* flags) {
  int n = 0;
  for (int i = 0; i < 256; ++i) n += flags[i] != 0;
  return n;
}

class marker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.root().empty());
    zel::reset_marker_check_for_tests();
    ASSERT_EQ(flagged(invar_eb_to_ucs), 115);
    ASSERT_EQ(flagged(invar_ucs_to_eb), 114);
    unsetenv("BINDIR");
  }
  void TearDown() override {
    zel::reset_marker_check_for_tests();
    unsetenv("ZELDIR");
  }
  // ZELDIR/codeset/ with the two EBCDIC test tables, and the marker when
  // asked for.
  void install(bool with_marker) {
    dir.dir("codeset");
    dir.write("codeset/FIXEBCDIC930", fixture("FIXEBCDIC930"));
    dir.write("codeset/KANA8", kana_sbcs());
    if (with_marker) dir.write("codeset/930variant", {});
    setenv("ZELDIR", dir.root().c_str(), 1);
  }
  scratch dir;
};

TEST_F(marker, narrows_both_ebcdic_families) {
  install(true);
  zel_test::cs_holder dbcs(zel_cs_new("FIXEBCDIC930"));  // the first load finds the marker
  zel_test::cs_holder sbcs(zel_cs_new("KANA8"));
  ASSERT_NE(dbcs.get(), nullptr);
  ASSERT_NE(sbcs.get(), nullptr);
  ASSERT_EQ(dbcs->type, CS_EBCDIC_DBCS);
  ASSERT_EQ(sbcs->type, CS_EBCDIC_SBCS);
  EXPECT_EQ(flagged(invar_eb_to_ucs), 89);
  EXPECT_EQ(flagged(invar_ucs_to_eb), 87);

  for (cs_t* cs : {sbcs.get(), dbcs.get()}) {
    SCOPED_TRACE(zel_get_cs_name(cs));
    // The katakana bytes and the small letters come from the table.
    EXPECT_EQ(to_ucs2(cs, {0x81, 0x85, 0x89, 0x62, 0x6A}),
              (units{0xFF71, 0xFF75, 0xFF79, 0x61, 0x69}));
    EXPECT_EQ(from_ucs2(cs, {0x61, 0x65, 0x69}), (units{0x62, 0x66, 0x6A}));
    EXPECT_EQ(from_utf8(cs, "abc"), (units{0x62, 0x63, 0x64}));
    // Still invariant: 0x07 reads as U+007F, capitals, digits, space.
    EXPECT_EQ(to_ucs2(cs, {0x07, 0xC1, 0xF0, 0x40}), (units{0x7F, 0x41, 0x30, 0x20}));
    EXPECT_EQ(from_ucs2(cs, {0x41, 0x30, 0x20, 0x0A}), (units{0xC1, 0xF0, 0x40, 0x15}));
  }
  // U+007F now goes to the table: 0xFA in the built table, 0x07 in the
  // fixture (which maps it there itself).
  EXPECT_EQ(from_ucs2(sbcs.get(), {0x7F}), units{0xFA});
  EXPECT_EQ(from_ucs2(dbcs.get(), {0x7F}), units{0x07});
  // A small letter the table does not map is now the question mark.
  EXPECT_EQ(from_ucs2(sbcs.get(), {0x7A}), units{0x6F});
  EXPECT_EQ(to_ucs2(sbcs.get(), {0xA2, 0xAA}), (units{0x3F, 0xFF7B}));
  // Double-byte characters and the controls of a run are not touched.
  EXPECT_EQ(to_ucs2(dbcs.get(), {0x0E, 0x45, 0x41, 0x0F, 0x81}), (units{0x4E00, 0xFF71}));
  EXPECT_EQ(to_ucs2(dbcs.get(), {0x05, 0x07}, 1), (units{0x09, 0x7F}));
  EXPECT_EQ(from_ucs2(dbcs.get(), {0x4E00, 0x61}), (units{0x0E, 0x45, 0x41, 0x0F, 0x62}));
}

// The narrowing lasts for the process: later loads, from anywhere, and an
// initialisation and release of the library leave it in place.
TEST_F(marker, lasts_for_the_process) {
  install(true);
  { zel_test::cs_holder first(zel_cs_new("KANA8")); }
  unsetenv("ZELDIR");
  zel_init();
  zel_uninit();
  EXPECT_EQ(flagged(invar_eb_to_ucs), 89);
  EXPECT_EQ(flagged(invar_ucs_to_eb), 87);
  const std::string path = dir.root() + "/codeset/FIXEBCDIC930";
  zel_test::cs_holder cs(zel_cs_new(path.c_str()));
  ASSERT_NE(cs.get(), nullptr);
  EXPECT_EQ(to_ucs2(cs.get(), {0x81}), units{0xFF71});
}

// Without the marker, or with it where the first load does not look, the
// small letters stay invariant: the byte 0x81 is U+0061 whatever the table
// says.
TEST_F(marker, absent_or_elsewhere_changes_nothing) {
  {
    SCOPED_TRACE("no marker");
    install(false);
    zel_test::cs_holder cs(zel_cs_new("FIXEBCDIC930"));
    ASSERT_NE(cs.get(), nullptr);
    EXPECT_EQ(to_ucs2(cs.get(), {0x81, 0x62}), (units{0x61, 0x61}));
    EXPECT_EQ(from_ucs2(cs.get(), {0x61, 0x7F}), (units{0x81, 0x07}));
    EXPECT_EQ(flagged(invar_eb_to_ucs), 115);
  }
  zel::reset_marker_check_for_tests();
  {
    // The marker beside ZELDIR/codeset/, in ZELDIR itself: the first load
    // looks only in ZELDIR/codeset/, where it fails, and finds the table
    // in ZELDIR/ without looking for the marker again.
    SCOPED_TRACE("marker in the second directory");
    dir.write("930variant", {});
    dir.write("ROOTKANA", kana_sbcs());
    zel_test::cs_holder cs(zel_cs_new("ROOTKANA"));
    ASSERT_NE(cs.get(), nullptr);
    EXPECT_EQ(to_ucs2(cs.get(), {0x81}), units{0x61});
    EXPECT_EQ(from_ucs2(cs.get(), {0x61, 0x7F}), (units{0x81, 0x07}));
    EXPECT_EQ(flagged(invar_ucs_to_eb), 114);
  }
}

// The marker is looked for at the first load only: one placed after it has
// no effect.
TEST_F(marker, looked_for_at_the_first_load_only) {
  install(false);
  { zel_test::cs_holder first(zel_cs_new("KANA8")); }
  dir.write("codeset/930variant", {});
  zel_test::cs_holder cs(zel_cs_new("FIXEBCDIC930"));
  ASSERT_NE(cs.get(), nullptr);
  EXPECT_EQ(to_ucs2(cs.get(), {0x81}), units{0x61});
  EXPECT_EQ(flagged(invar_eb_to_ucs), 115);
}

// With the marker, the shipped CP930 table converts the single-byte
// katakana and the small letters as ICU's code page 930 does; without it,
// the built-in letters win.
TEST_F(marker, shipped_cp930_agrees_with_icu_only_with_the_marker) {
#if !defined(ZEL_HAVE_TABLES) || !defined(ZEL_HAVE_ICU)
  GTEST_SKIP() << "needs the shipped tables and ICU";
#else
  const std::string cp930 = std::string(ZEL_TABLE_DIR) + "/codeset/CP930";
  UErrorCode err = U_ZERO_ERROR;
  UConverter* icu = ucnv_open("ibm-930_P120-1999", &err);
  ASSERT_TRUE(U_SUCCESS(err));
  ucnv_setToUCallBack(icu, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(icu, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFallback(icu, true);
  // ICU's result for the single bytes 0x80-0xAF and the values U+0060-U+007F.
  auto icu_to = [&](unsigned b) -> unsigned {
    const char s = char(b);
    UChar u[4];
    UErrorCode e = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(icu, u, 4, &s, 1, &e);
    return U_SUCCESS(e) && n == 1 ? u[0] : 0x3F;
  };
  auto icu_from = [&](unsigned v) -> units {
    const UChar u = UChar(v);
    char b[8];
    UErrorCode e = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(icu, b, 8, &u, 1, &e);
    if (U_FAILURE(e) || n <= 0) return {0x6F};
    units r;
    for (int32_t i = 0; i < n; ++i) r.push_back(static_cast<unsigned char>(b[i]));
    return r;
  };
  int differ_without = 0;
  {
    install(false);
    { zel_test::cs_holder first(zel_cs_new("KANA8")); }
    zel_test::cs_holder cs(zel_cs_new(cp930.c_str()));
    ASSERT_NE(cs.get(), nullptr);
    for (unsigned b = 0x81; b <= 0x89; ++b)
      differ_without += to_ucs2(cs.get(), {b}) != units{icu_to(b)};
    for (unsigned v = 0x61; v <= 0x7A; ++v)
      differ_without += from_ucs2(cs.get(), {v}) != icu_from(v);
  }
  EXPECT_GT(differ_without, 9) << "without the marker the built-in letters are used";
  zel::reset_marker_check_for_tests();
  dir.write("codeset/930variant", {});
  { zel_test::cs_holder first(zel_cs_new("KANA8")); }
  zel_test::cs_holder cs(zel_cs_new(cp930.c_str()));
  ASSERT_NE(cs.get(), nullptr);
  for (unsigned b = 0x80; b <= 0xAF; ++b) EXPECT_EQ(to_ucs2(cs.get(), {b}), units{icu_to(b)}) << b;
  for (unsigned v = 0x60; v <= 0x7F; ++v) EXPECT_EQ(from_ucs2(cs.get(), {v}), icu_from(v)) << v;
  ucnv_close(icu);
#endif
}

}  // namespace

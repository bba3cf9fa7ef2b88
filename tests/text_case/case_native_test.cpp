// Case mapping and case-insensitive comparison of native strings, under the
// built-in UTF-8 codeset and under small hand-made table images.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zel.h"

namespace {

// A heap string sized exactly (terminator included), so a sanitizer sees a
// read one byte past it.
std::vector<char> str(const std::string& s) {
  std::vector<char> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}
std::string text(const std::vector<char>& v) { return std::string(v.data()); }

// Little-endian writers for table images.
void put16(std::vector<unsigned char>& img, std::size_t off, unsigned v) {
  img[off] = static_cast<unsigned char>(v);
  img[off + 1] = static_cast<unsigned char>(v >> 8);
}

constexpr std::size_t kData = 1760;      // data area right after the fixed regions
constexpr std::size_t kFromIndex = 224;  // u16 x 256
constexpr std::size_t kToMap = 736;      // u16 x 256
constexpr std::size_t kByteType = 1248;  // u8 x 256

std::vector<unsigned char> image_header(std::size_t size, unsigned type) {
  std::vector<unsigned char> img(size);
  put16(img, 0, unsigned(kData));
  img[8] = 'u';
  img[9] = 'c';
  img[10] = 'v';
  const char name[] = "test";
  for (std::size_t i = 0; i < sizeof name; ++i) img[16 + i] = static_cast<unsigned char>(name[i]);
  put16(img, 48, type);
  return img;
}

cs_t descriptor(const std::vector<unsigned char>& img, std::uint16_t type) {
  cs_t cs{};
  cs.table = img.data();
  cs.type = type;
  cs.loaded = 1;
  cs.table_size = std::uint32_t(img.size());
  return cs;
}

// An ASCII-based single-byte code page holding ASCII and the small letter
// e acute (byte 0xE9) but not its capital; the substitute byte is 0x1A.
// Row 0 (data + 0) is the from-row of U+00xx, row 64 (data + 256) the row
// of every other high byte.
std::vector<unsigned char> sbcs_image() {
  auto img = image_header(kData + 512, CS_ASCII_SBCS);
  put16(img, 58, 0x001A);  // subst_ucs: U+001A genuinely maps to 0x1A
  img[60] = 0x1A;          // subst_byte
  for (unsigned hi = 0; hi < 256; ++hi) put16(img, kFromIndex + 2 * hi, hi == 0 ? 0 : 64);
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned v = b < 0x80 ? b : b == 0xE9 ? 0x00E9 : 0xFFFF;
    put16(img, kToMap + 2 * b, v);
    img[kData + b] = static_cast<unsigned char>(b < 0x80 || b == 0xE9 ? b : 0x1A);
    img[kData + 256 + b] = 0x1A;
  }
  return img;
}

// An ASCII-based double-byte code page: ASCII, and the lead byte 0x81 with
// the trails 0x41 for U+3042 and 0x61 for U+FF41 (fullwidth small a, whose
// capital U+FF21 goes out as the single byte 0x41); every other trail after
// 0x81 is unmapped (it reads as U+003F), bytes 0x80 and 0x82 to 0xFF are
// invalid.  Rows (4-byte units): 0 single-byte to-row, 128 to-row of 0x81,
// 256 from-row U+00xx, 384 from-row U+30xx, 512 the empty from-row, 640
// from-row U+FFxx.
std::vector<unsigned char> dbcs_image() {
  auto img = image_header(kData + 3072, CS_ASCII_DBCS);
  for (unsigned b = 0; b < 256; ++b) {
    img[kByteType + b] = b < 0x80 ? 1 : b == 0x81 ? 2 : 0;
    put16(img, kToMap + 2 * b, b == 0x81 ? 128 : 0);
    put16(img, kData + 2 * b, b < 0x80 ? b : 0xFFFF);
    put16(img, kData + 512 + 2 * b, b == 0x41 ? 0x3042 : b == 0x61 ? 0xFF41 : 0xFFFF);
    put16(img, kData + 1024 + 2 * b, b < 0x80 ? b : 0xFFFF);
    put16(img, kData + 1536 + 2 * b, b == 0x42 ? 0x8141 : 0xFFFF);
    put16(img, kData + 2048 + 2 * b, 0xFFFF);
    put16(img, kData + 2560 + 2 * b, b == 0x21 ? 0x0041 : b == 0x41 ? 0x8161 : 0xFFFF);
  }
  for (unsigned hi = 0; hi < 256; ++hi)
    put16(img, kFromIndex + 2 * hi, hi == 0 ? 256 : hi == 0x30 ? 384 : hi == 0xFF ? 640 : 512);
  return img;
}

TEST(case_native, utf8_upper_maps_in_place) {
  auto s = str("a\xC3\xA9");
  EXPECT_EQ(zel_strupper(utf8_cs, nullptr, s.data()), s.data());
  EXPECT_EQ(text(s), "A\xC3\x89");
}

TEST(case_native, utf8_upper_and_lower_across_scripts) {
  struct row {
    const char* lower;
    const char* upper;
  };
  const row rows[] = {
      {"hello, world!", "HELLO, WORLD!"},
      {"\xC3\xBF", "\xC5\xB8"},                                  // U+00FF / U+0178: 2 and 2 bytes
      {"\xCE\xB1\xCE\xB2\xCF\x82", "\xCE\x91\xCE\x92\xCF\x82"},  // final sigma stays
      {"\xD0\xB6\xD1\x91", "\xD0\x96\xD0\x81"},                  // Cyrillic
      {"\xE1\xB8\x81\xEF\xBD\x81", "\xE1\xB8\x80\xEF\xBC\xA1"},  // U+1E01, U+FF41
      {"\xC3\x9F\xE2\x82\xAC", "\xC3\x9F\xE2\x82\xAC"},          // sharp s and euro sign stay
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.lower);
    auto s = str(r.lower);
    zel_strupper(utf8_cs, nullptr, s.data());
    EXPECT_EQ(text(s), r.upper);
    zel_strlower(utf8_cs, nullptr, s.data());
    EXPECT_EQ(text(s), r.lower);
  }
}

// A mapping that converts back to another number of bytes leaves the
// character alone: the string never changes length.  In the double-byte
// fixture the fullwidth small a is two bytes and its capital one.
TEST(case_native, mapping_of_another_length_is_skipped) {
  std::vector<unsigned char> img = dbcs_image();
  cs_t cs = descriptor(img, CS_ASCII_DBCS);
  auto s =
      str("a\x81\x61"
          "b");
  EXPECT_EQ(zel_strupper(&cs, nullptr, s.data()), s.data());
  EXPECT_EQ(text(s),
            "A\x81\x61"
            "B");
}

// The pass-through codeset holds U+0000 to U+00FF.  Its converter writes
// the low 8 bits of any unit, so the capital of U+00FF (U+0178) would come
// out as 0x78; the small letter stays instead.
TEST(case_native, pass_through_keeps_letters_whose_mapping_it_cannot_hold) {
  auto s = str("\xE9\xFF\xB5z");
  zel_strupper(os_cs, nullptr, s.data());
  EXPECT_EQ(text(s), "\xC9\xFF\xB5Z");
  zel_strlower(os_cs, nullptr, s.data());
  EXPECT_EQ(text(s), "\xE9\xFF\xB5z");
  cs_t unassigned = {nullptr, 7, 0, 0, 0, {}, 0, 0, 0, 0, 0};
  auto t = str("\xFF\xDE");
  zel_strupper(&unassigned, nullptr, t.data());
  EXPECT_EQ(text(t), "\xFF\xDE");
  zel_strlower(&unassigned, nullptr, t.data());
  EXPECT_EQ(text(t), "\xFF\xFE");
}

TEST(case_native, null_string_is_returned_as_is) {
  EXPECT_EQ(zel_strupper(utf8_cs, nullptr, nullptr), nullptr);
  EXPECT_EQ(zel_strlower(utf8_cs, nullptr, nullptr), nullptr);
}

TEST(case_native, sbcs_capital_missing_becomes_the_substitute) {
  std::vector<unsigned char> img = sbcs_image();
  cs_t cs = descriptor(img, CS_ASCII_SBCS);
  auto s = str("caf\xE9!");
  EXPECT_EQ(zel_strupper(&cs, nullptr, s.data()), s.data());
  EXPECT_EQ(text(s), "CAF?!");
  auto t = str("CAF\xE9");
  zel_strlower(&cs, nullptr, t.data());
  EXPECT_EQ(text(t), "caf\xE9");
}

TEST(case_native, lower_stops_at_the_first_character_without_a_code_unit) {
  // Under UTF-8 a four-byte character needs two code units: zel_mbtowc
  // fails on it, and everything from it on stays as it was.
  auto s =
      str("AB\xF0\x90\x80\x80"
          "CD");
  EXPECT_EQ(zel_strlower(utf8_cs, nullptr, s.data()), s.data());
  EXPECT_EQ(text(s),
            "ab\xF0\x90\x80\x80"
            "CD");
}

TEST(case_native, undecodable_bytes_are_stepped_over) {
  // A lone continuation byte converts to U+003F (one byte): the scan goes on.
  auto s = str("a\x80z");
  zel_strupper(utf8_cs, nullptr, s.data());
  EXPECT_EQ(text(s), "A\x80Z");
}

// A double-byte lead byte right before the terminator: the converter would
// take the NUL as its trail byte.  Such a cut-off character counts as one
// substituted byte (U+003F), the scan stops at the terminator, and nothing
// past it is read (the sanitizer build proves the last part).
TEST(case_native, character_cut_off_by_the_terminator) {
  std::vector<unsigned char> img = dbcs_image();
  cs_t cs = descriptor(img, CS_ASCII_DBCS);
  auto s = str("ab\x81");
  zel_strupper(&cs, nullptr, s.data());
  EXPECT_EQ(text(s), "AB\x81");
  auto t =
      str("ab\x81\x41"
          "cd\x81");
  zel_strupper(&cs, nullptr, t.data());
  EXPECT_EQ(text(t),
            "AB\x81\x41"
            "CD\x81");

  EXPECT_EQ(zel_stricmp(&cs, nullptr, str("a\x81").data(), str("A\x81").data()), 0);
  EXPECT_EQ(zel_stricmp(&cs, nullptr, str("a\x81").data(), str("A?").data()), 0);
  EXPECT_EQ(zel_stricmp(&cs, nullptr, str("a\x81").data(), str("A\x81\x41").data()), 0x3F - 0x3042);
  EXPECT_EQ(zel_strnicmp(&cs, nullptr, str("x\x81").data(), str("X\x81").data(), 10), 0);
  EXPECT_EQ(zel_strnicmp(&cs, nullptr, str("x\x81").data(), str("X\x81").data(), 2), 0);
}

TEST(case_native, stricmp_design_examples) {
  EXPECT_EQ(zel_stricmp(utf8_cs, nullptr, str("\xC3\x89").data(), str("\xC3\xA9").data()), 0);
  EXPECT_EQ(zel_stricmp(utf8_cs, nullptr, str("abc").data(), str("ABD").data()), 0x63 - 0x64);
  EXPECT_EQ(zel_strnicmp(utf8_cs, nullptr, str("abc").data(), str("ABx").data(), 2), 0);
}

TEST(case_native, comparison_signs_and_lengths) {
  struct row {
    const char* name;
    std::string a, b;
    size_t n;  // 0: zel_stricmp, else zel_strnicmp with this n
    int expected;
  };
  const row rows[] = {
      {"equal but for case", "Hello", "hELLO", 0, 0},
      {"shorter first: raw bytes at the terminator", "ab", "ABc", 0, -'c'},
      {"longer first", "abC", "AB", 0, 'C'},
      {"empty against capital: raw byte", "", "A", 0, -'A'},
      {"compared as lower case", "Z", "_", 0, 'z' - '_'},
      {"code values, not bytes", "\xC4\x80", "\xC3\xBF", 0, 0x101 - 0xFF},
      {"Greek capital and small", "\xCE\xA3", "\xCF\x83", 0, 0},
      {"undecodable bytes compare as converted", "\x80", "\x81", 0, 0},
      {"first difference decides", "abc", "xyz", 0, 0x61 - 0x78},
      {"n stops inside the strings", "abcX", "ABCy", 3, 0},
      {"n reaches the difference", "abcX", "ABCy", 4, 'x' - 'y'},
      {"n counts bytes of multibyte characters", "\xC3\xA9x", "\xC3\x89y", 2, 0},
      {"n cuts a character: its bytes compared raw", "\xC3\xA9", "\xC3\x89", 1, 0},
      {"n beyond both terminators", "ab", "AB", 100, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto a = str(r.a), b = str(r.b);
    const int got = r.n == 0 ? zel_stricmp(utf8_cs, nullptr, a.data(), b.data())
                             : zel_strnicmp(utf8_cs, nullptr, a.data(), b.data(), r.n);
    EXPECT_EQ(got, r.expected);
  }
  EXPECT_EQ(zel_strnicmp(utf8_cs, nullptr, str("abc").data(), str("xyz").data(), 0), 0);
  EXPECT_EQ(zel_strnicmp(utf8_cs, nullptr, nullptr, nullptr, 0), 0);
}

// A cut character's bytes: with n = 1 the window holds only 0xC3 of each
// string, no conversion succeeds, and the raw bytes decide.
TEST(case_native, strnicmp_raw_bytes_of_a_cut_character) {
  EXPECT_EQ(zel_strnicmp(utf8_cs, nullptr, str("\xC3\xA9").data(), str("\xC4\x80").data(), 1),
            0xC3 - 0xC4);
}

// Two characters that compare equal but occupy different numbers of bytes
// (an unmapped double-byte character and a question mark both read as
// U+003F): each string moves by its own character, so the second string is
// not stepped over its terminator.
TEST(case_native, equal_characters_of_different_lengths) {
  std::vector<unsigned char> img = dbcs_image();
  cs_t cs = descriptor(img, CS_ASCII_DBCS);
  auto a = str("\x81\x42");
  auto b = str("?");
  EXPECT_EQ(zel_stricmp(&cs, nullptr, a.data(), b.data()), 0);
  EXPECT_EQ(zel_stricmp(&cs, nullptr, b.data(), a.data()), 0);
  EXPECT_EQ(zel_strnicmp(&cs, nullptr, a.data(), b.data(), 2), 0);
  EXPECT_EQ(zel_strnicmp(&cs, nullptr, a.data(), b.data(), 5), 0);
  auto c = str("\x81\x42x");
  auto d = str("?y");
  EXPECT_EQ(zel_stricmp(&cs, nullptr, c.data(), d.data()), 'x' - 'y');
  EXPECT_EQ(zel_stricmp(&cs, nullptr, d.data(), c.data()), 'y' - 'x');
}

TEST(case_native, double_byte_characters_compare_by_code_value) {
  std::vector<unsigned char> img = dbcs_image();
  cs_t cs = descriptor(img, CS_ASCII_DBCS);
  EXPECT_EQ(zel_stricmp(&cs, nullptr, str("A\x81\x41z").data(), str("a\x81\x41Z").data()), 0);
  EXPECT_EQ(zel_stricmp(&cs, nullptr, str("\x81\x41").data(), str("a").data()), 0x3042 - 0x61);
}

}  // namespace

namespace {

// ASCII bytes of every ASCII-based codeset map and compare as their code
// points do, whatever path the functions take for them.
TEST(case_native, ascii_bytes_behave_as_their_code_points) {
  std::vector<unsigned char> sbcs = sbcs_image(), dbcs = dbcs_image();
  cs_t cs_sbcs = descriptor(sbcs, CS_ASCII_SBCS);
  cs_t cs_dbcs = descriptor(dbcs, CS_ASCII_DBCS);
  struct named {
    const char* name;
    cs_t* cs;
  };
  const named sets[] = {{"utf-8", utf8_cs},
                        {"pass-through", os_cs},
                        {"single-byte", &cs_sbcs},
                        {"double-byte", &cs_dbcs}};
  for (const named& n : sets) {
    SCOPED_TRACE(n.name);
    int faults = 0;
    for (unsigned b = 1; b < 0x80; ++b) {
      auto up = str(std::string(1, char(b)));
      auto lo = up;
      zel_strupper(n.cs, nullptr, up.data());
      zel_strlower(n.cs, nullptr, lo.data());
      if (unsigned(up[0]) != zel_towupper(nullptr, ucs2_t(b)) ||
          unsigned(lo[0]) != zel_towlower(nullptr, ucs2_t(b)))
        ++faults;
      for (unsigned c = 1; c < 0x80; ++c) {
        const char a[2] = {char(b), 0}, z[2] = {char(c), 0};
        const int want =
            int(zel_towlower(nullptr, ucs2_t(b))) - int(zel_towlower(nullptr, ucs2_t(c)));
        if (zel_stricmp(n.cs, nullptr, a, z) != want) ++faults;
        if (zel_strnicmp(n.cs, nullptr, a, z, 1) != want) ++faults;
      }
    }
    EXPECT_EQ(faults, 0);
  }
}

}  // namespace

namespace {

// The compiled EBCDIC fixtures of tests/fixtures (code page 037 letters).
struct fixture_cs {
  explicit fixture_cs(const char* name)
      : cs(zel_cs_new((std::string(ZEL_FIXTURE_DIR) + "/" + name).c_str())) {}
  ~fixture_cs() {
    if (cs) zel_cs_free(cs);
  }
  cs_t* cs;
};

// EBCDIC bytes below 0x80 are not ASCII: 0x61 is "/", and 0x81 to 0x89 are
// the small letters a to i.
TEST(case_native, ebcdic_single_byte) {
  fixture_cs f("FIXEBCDIC");
  ASSERT_NE(f.cs, nullptr);
  auto s = str("\x81\x61\x82\x51\x49");  // a / b e-acute n-tilde
  zel_strupper(f.cs, nullptr, s.data());
  EXPECT_EQ(text(s), "\xC1\x61\xC2\x71\x69");
  zel_strlower(f.cs, nullptr, s.data());
  EXPECT_EQ(text(s), "\x81\x61\x82\x51\x49");
  // U+00FF has no capital in the code page: the substitute 0x6F replaces it.
  auto t = str("\xDF");
  zel_strupper(f.cs, nullptr, t.data());
  EXPECT_EQ(text(t), "\x6F");
  EXPECT_EQ(zel_stricmp(f.cs, nullptr, str("\x81\x82").data(), str("\xC1\xC2").data()), 0);
  EXPECT_EQ(zel_stricmp(f.cs, nullptr, str("\x61").data(), str("\x41").data()), 0x2F - 0xA0);
}

// In the stateful code page a character's bytes include the shift byte that
// precedes it; the mapping is written in the input's state, so a letter
// right after a shift-in is mapped too, with its shift-in kept.
TEST(case_native, ebcdic_double_byte_letters_around_shifts) {
  fixture_cs f("FIXEBCDICDBCS");
  ASSERT_NE(f.cs, nullptr);
  auto s = str("\x81\x0E\x42\xC1\x0F\x82\x83");  // a FF21 b c
  zel_strupper(f.cs, nullptr, s.data());
  EXPECT_EQ(text(s), "\xC1\x0E\x42\xC1\x0F\xC2\xC3");
  zel_strlower(f.cs, nullptr, s.data());
  EXPECT_EQ(text(s), "\x81\x0E\x42\xC1\x0F\x82\x83");
  EXPECT_EQ(f.cs->to_state, 0);
}

// Fullwidth A and B have no small letters in the fixture: their mappings
// would be written as the single-byte substitute (closing the double-byte
// run with 0x0F 0x6F), so they stay and the run stays whole.
TEST(case_native, ebcdic_double_byte_run_keeps_its_structure) {
  fixture_cs f("FIXEBCDICDBCS");
  ASSERT_NE(f.cs, nullptr);
  auto s = str("\x0E\x42\xC1\x42\xC2\x42\xC1\x0F\xC1");
  zel_strlower(f.cs, nullptr, s.data());
  EXPECT_EQ(text(s), "\x0E\x42\xC1\x42\xC2\x42\xC1\x0F\x81");
}

// A from_state left over from earlier output on the same descriptor does
// not keep a single-byte letter from being mapped.
TEST(case_native, ebcdic_double_byte_leftover_output_state) {
  fixture_cs f("FIXEBCDICDBCS");
  ASSERT_NE(f.cs, nullptr);
  f.cs->from_state = 1;
  auto s = str("\x81\x82");
  zel_strupper(f.cs, nullptr, s.data());
  EXPECT_EQ(text(s), "\xC1\xC2");
}

// Each string of a comparison is read in its own shift state: two equal
// strings compare equal, and the first difference is one of code values.
TEST(case_native, ebcdic_double_byte_comparison) {
  fixture_cs f("FIXEBCDICDBCS");
  ASSERT_NE(f.cs, nullptr);
  struct row {
    const char* name;
    std::string a, b;
    size_t n;
    int expected;
  };
  const row rows[] = {
      {"same string", "\x0E\x42\xC1\x0F\x81", "\x0E\x42\xC1\x0F\x81", 0, 0},
      {"case differs after the run", "\x0E\x42\xC1\x0F\x81", "\x0E\x42\xC1\x0F\xC1", 0, 0},
      {"double-byte characters differ", "\x0E\x42\xC1\x0F", "\x0E\x42\xC2\x0F", 0, 0xFF41 - 0xFF42},
      {"letter against double-byte", "\xC1", "\x0E\x42\xC1\x0F", 0, 0x61 - 0xFF41},
      {"n covers the run", "\x0E\x42\xC1\x0F\x81", "\x0E\x42\xC1\x0F\x82", 3, 0},
      {"n reaches the letters", "\x0E\x42\xC1\x0F\x81", "\x0E\x42\xC1\x0F\x82", 5, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    f.cs->to_state = 0;
    auto a = str(r.a), b = str(r.b);
    const int got = r.n == 0 ? zel_stricmp(f.cs, nullptr, a.data(), b.data())
                             : zel_strnicmp(f.cs, nullptr, a.data(), b.data(), r.n);
    EXPECT_EQ(got, r.expected);
  }
}

}  // namespace

namespace {

// A null descriptor stands for the default codeset.
TEST(case_native, null_descriptor_uses_the_default_codeset) {
  cs_t* const saved = zel_get_def_cs();
  zel_set_def_cs(utf8_cs);
  auto s = str("a\xC3\xA9z");
  EXPECT_EQ(zel_strupper(nullptr, nullptr, s.data()), s.data());
  EXPECT_EQ(text(s), "A\xC3\x89Z");
  zel_strlower(nullptr, nullptr, s.data());
  EXPECT_EQ(text(s), "a\xC3\xA9z");
  EXPECT_EQ(zel_stricmp(nullptr, nullptr, str("\xC3\x89t\xC3\xA9").data(),
                        str("\xC3\xA9T\xC3\x89").data()),
            0);
  EXPECT_EQ(zel_strnicmp(nullptr, nullptr, str("\xC3\x89x").data(), str("\xC3\xA9y").data(), 2), 0);
  zel_set_def_cs(saved);
}

// The caller's shift state is neither used nor moved: a descriptor left in
// its double-byte state by a counted conversion still maps and compares a
// string from its start in the initial state.
TEST(case_native, caller_shift_state_is_left_alone) {
  fixture_cs f("FIXEBCDICDBCS");
  ASSERT_NE(f.cs, nullptr);
  f.cs->to_state = 1;
  f.cs->from_state = 1;
  auto s = str("\x81\x0E\x42\xC1\x0F\x82");
  zel_strupper(f.cs, nullptr, s.data());
  EXPECT_EQ(text(s), "\xC1\x0E\x42\xC1\x0F\xC2");
  auto a = str("\x81"), b = str("\xC1");
  EXPECT_EQ(zel_stricmp(f.cs, nullptr, a.data(), b.data()), 0);
  EXPECT_EQ(f.cs->to_state, 1);
  EXPECT_EQ(f.cs->from_state, 1);
  f.cs->to_state = 0;
  f.cs->from_state = 0;
}

}  // namespace

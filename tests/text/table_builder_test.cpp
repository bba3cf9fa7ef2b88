// The test table builder itself: every family's image loads (passes the
// validator) and converts both ways as built; a raw poke that points a row
// outside the image is rejected.
#include "table_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_fixtures.hpp"
#include "zel.h"

using text_test::bytes;
using zel_test::cs_holder;
using zel_test::table_builder;

namespace {

// Converts with an explicit length, so no terminator is added and n counts just the converted
// units. One unit per input byte is enough for the data used here, and the extra unit keeps the
// output size above zero even for empty input, before the final resize trims the vector to n.
std::vector<ucs2_t> to_ucs2(cs_t* cs, const std::string& in) {
  std::vector<ucs2_t> out(in.size() + 1);
  const ptrdiff_t n = zel_to_ucs2(cs, in.data(), ptrdiff_t(in.size()), out.data(), out.size());
  out.resize(std::size_t(n));
  return out;
}

// Four bytes per unit covers the longest results here: a four-byte GB18030 form, or one EBCDIC
// double-byte character between its two shift bytes. For example {0x41, 0xFF21} has 10 bytes of
// room and uses 5.
std::string from_ucs2(cs_t* cs, const std::vector<ucs2_t>& in) {
  std::string out(4 * in.size() + 2, '\0');
  const ptrdiff_t n = zel_from_ucs2(cs, in.data(), ptrdiff_t(in.size()), out.data(), out.size());
  out.resize(std::size_t(n));
  return out;
}

}  // namespace

TEST(table_builder, single_byte) {
  table_builder b(CS_ASCII_SBCS, "BUILT1");
  b.sbcs(0xE9, 0x00E9).sbcs_to(0x80, 0x20AC);
  cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  EXPECT_STREQ(zel_get_cs_name(cs.get()), "BUILT1");
  // 0x41 was never added to the builder, so its mapping comes from the base table, while the
  // unmapped 0x81 turns into a question mark.
  EXPECT_EQ(to_ucs2(cs.get(), bytes({0x41, 0xE9, 0x80, 0x81})),
            (std::vector<ucs2_t>{0x41, 0xE9, 0x20AC, 0x3F}));
  // U+20AC was mapped one way only; U+001A is the genuine substitution byte.
  EXPECT_EQ(from_ucs2(cs.get(), {0x41, 0xE9, 0x20AC, 0x1A}), bytes({0x41, 0xE9, 0x3F, 0x1A}));
}

TEST(table_builder, ebcdic_single_byte) {
  table_builder b(CS_EBCDIC_SBCS, "BUILT8");
  b.sbcs(0x4A, 0x00A2);
  cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  EXPECT_EQ(cs->type, CS_EBCDIC_SBCS);
  EXPECT_EQ(to_ucs2(cs.get(), bytes({0xC1, 0x4A})), (std::vector<ucs2_t>{0x41, 0xA2}));
  // The substitute is the codeset's own question mark, 0x6F in EBCDIC, not the ASCII 0x3F.
  EXPECT_EQ(from_ucs2(cs.get(), {0x41, 0xA2, 0x4E00}), bytes({0xC1, 0x4A, 0x6F}));
}

TEST(table_builder, scheme_makes_type_8) {
  table_builder b(CS_ASCII_SBCS);
  // The builder was created with the ASCII type, so the EBCDIC type seen after opening can only
  // come from this scheme value.
  b.scheme(0x1100);
  cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  EXPECT_EQ(cs->type, CS_EBCDIC_SBCS);
}

TEST(table_builder, double_byte) {
  table_builder b(CS_ASCII_DBCS);
  b.byte_types(0x81, 0x9F, 2);
  // A code below 0x100 defines a single-byte character. The dbcs_from entry works in one direction
  // only: U+2014 is written as 0x81 0x5C, which still reads back as U+2015.
  b.dbcs(0x815C, 0x2015).dbcs(0xA1, 0xFF61).dbcs_from(0x2014, 0x815C);
  cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  // The unmapped pair 0x82 0x41 is consumed whole and gives one question mark, so its 0x41 does
  // not reappear as a letter. The invalid single byte 0xA0 gives the second one.
  EXPECT_EQ(to_ucs2(cs.get(), bytes({0x41, 0x81, 0x5C, 0xA1, 0x82, 0x41, 0xA0})),
            (std::vector<ucs2_t>{0x41, 0x2015, 0xFF61, 0x3F, 0x3F}));
  EXPECT_EQ(from_ucs2(cs.get(), {0x2015, 0x2014, 0xFF61, 0x4E00}),
            bytes({0x81, 0x5C, 0x81, 0x5C, 0xA1, 0x3F}));
}

TEST(table_builder, ebcdic_double_byte) {
  table_builder b(CS_EBCDIC_DBCS);
  b.dbcs(0x42C1, 0xFF21);
  cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  // The shift state decides what 0xC1 means: a letter A outside the 0x0E/0x0F run, the second byte
  // of 0x42 0xC1 inside it. Shift bytes produce no units.
  EXPECT_EQ(to_ucs2(cs.get(), bytes({0xC1, 0x0E, 0x42, 0xC1, 0x0F, 0xC1})),
            (std::vector<ucs2_t>{0x41, 0xFF21, 0x41}));
  // The input ends inside a double-byte run, so a closing 0x0F follows the last character.
  EXPECT_EQ(from_ucs2(cs.get(), {0x41, 0xFF21}), bytes({0xC1, 0x0E, 0x42, 0xC1, 0x0F}));
}

TEST(table_builder, multi_byte) {
  table_builder b(CS_ASCII_MBCS);
  b.mbcs({0x8F, 0xA2, 0xAF}, 0x02D8)
      .mbcs({0xA4, 0xA2}, 0x3042)
      .mbcs({0x8E, 0xA2, 0xA1, 0xA1}, 0x4E42);
  b.mbcs({0x80}, 0x0080);
  cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  // The first byte fixes the sequence length, so the unmapped 0x8F 0xA2 0xB0 costs all three bytes
  // and yields one question mark, and 0xFF yields another.
  EXPECT_EQ(to_ucs2(cs.get(), bytes({0x8F, 0xA2, 0xAF, 0xA4, 0xA2, 0x8E, 0xA2, 0xA1, 0xA1, 0x80,
                                     0x8F, 0xA2, 0xB0, 0xFF})),
            (std::vector<ucs2_t>{0x02D8, 0x3042, 0x4E42, 0x80, 0x3F, 0x3F}));
  EXPECT_EQ(from_ucs2(cs.get(), {0x02D8, 0x3042, 0x4E42, 0x80, 0x41, 0x4E00}),
            bytes({0x8F, 0xA2, 0xAF, 0xA4, 0xA2, 0x8E, 0xA2, 0xA1, 0xA1, 0x80, 0x41, 0x3F}));
}

TEST(table_builder, gb18030_block) {
  // 0xB0 0xA1 has the code number 191 * 0x2F + 0x62 = 9075.
  table_builder b(CS_ASCII_GB18030, "BUILTGB");
  // In these rows, kind 2 carries the target itself and kind 1 carries an index into the list that
  // follows. Codes 9076 and 9077 thus take entries 0 and 1, U+4E00 and U+4E01, and the second pair
  // of arguments describes the reverse direction in the same way.
  b.gb18030({{9075, 9075, 2, 0x554A}, {9076, 9077, 1, 0}}, {0x4E00, 0x4E01},
            {{0x4E00, 0x4E01, 1, 0}, {0x554A, 0x554A, 2, 9075}}, {9076, 9077});
  cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  // 0xB0 0xA4 is code number 9078, one past the last row, so it becomes a question mark.
  EXPECT_EQ(to_ucs2(cs.get(), bytes({0xB0, 0xA1, 0xB0, 0xA2, 0xB0, 0xA3, 0xB0, 0xA4, 0x41})),
            (std::vector<ucs2_t>{0x554A, 0x4E00, 0x4E01, 0x3F, 0x41}));
  // No row covers U+FFFF, yet it comes out in its four-byte GB18030 form instead of as a question
  // mark.
  EXPECT_EQ(from_ucs2(cs.get(), {0x554A, 0x4E00, 0x4E01, 0xFFFF}),
            bytes({0xB0, 0xA1, 0xB0, 0xA2, 0xB0, 0xA3, 0x84, 0x31, 0xA4, 0x39}));
}

TEST(table_builder, row_outside_the_image_is_rejected) {
  table_builder b(CS_ASCII_DBCS);
  b.from_index(0x12, 0xFFFF);
  EXPECT_EQ(b.open(), nullptr);
  table_builder short_image(CS_ASCII_SBCS);
  short_image.resize(1759);  // below the smallest table: read as a redirect
  EXPECT_EQ(short_image.open(), nullptr);
}

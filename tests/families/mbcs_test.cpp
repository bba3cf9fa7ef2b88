// ASCII multi-byte converters (type 3) on the FIXMBCS fixture (shaped like
// EUC-JP: two- and three-byte characters), the FIXMBCS4 fixture (shaped like
// EUC-TW: four-byte characters) and small built tables.
//
// FIXMBCS: 0x80-0x8D and 0x90-0x9F are single bytes U+0080-U+009F; 0x8E
// starts two-byte characters (its node covers 0xA1-0xDF: U+FF61-U+FF9F);
// 0x8F starts three-byte ones (0x8F 0xA2 0xAF U+02D8, 0x8F 0xB0 0xA1 U+4E02,
// 0x8F 0xA2 0xB7 reads as U+FF5E); 0xA1, 0xA4, 0xB0 and 0xF5 start two-byte
// ones (0xA1 0xA1 U+3000, 0xA1 0xBD U+2014, also written for U+2015; 0xF5
// 0xA1 only written, for U+E000); every other byte from 0xA0 up starts none.
// U+00A5 writes 0x5C.
#include "families.hpp"
#include "table_builder.hpp"

using fam::all;
using fam::ascii;
using fam::cat;
using fam::dir;

namespace {

const fam::units run40 = ascii("0123456789abcdefghijklmnopqrstuvwxyzABCD");

TEST(ascii_mbcs, fixture_to_ucs2) {
  cs_t* cs = fam::fixture("FIXMBCS");
  ASSERT_NE(cs, nullptr);
  ASSERT_EQ(cs->type, CS_ASCII_MBCS);
  fam::check(
      *cs,
      {
          {"ascii", dir::to_ucs2, {0x41, 0x5C}, {0x41, 0x5C}},
          {"single bytes", dir::to_ucs2, {0x80, 0x8D, 0x9F}, {0x80, 0x8D, 0x9F}},
          {"two bytes", dir::to_ucs2, {0x8E, 0xA1, 0xA1, 0xA1}, {0xFF61, 0x3000}},
          {"ascii run then two bytes", dir::to_ucs2, cat({run40, {0xA4, 0xA2}}),
           cat({run40, {0x3042}})},
          {"three bytes walk two nodes",
           dir::to_ucs2,
           {0x8F, 0xA2, 0xAF, 0x8F, 0xB0, 0xA1},
           {0x2D8, 0x4E02}},
          {"to-only mapping", dir::to_ucs2, {0x8F, 0xA2, 0xB7}, {0xFF5E}},
          // Outside a node's range: below first, at first + count, and ASCII.
          {"second byte below the node", dir::to_ucs2, {0x8E, 0xA0}, {0x3F}},
          {"second byte above the node", dir::to_ucs2, {0x8E, 0xE0}, {0x3F}},
          // A byte that no character has in that place ends the bad sequence
          // before the first of its later bytes that can begin a character.
          {"second byte 'A' is kept", dir::to_ucs2, {0x8E, 0x41, 0x42}, {0x3F, 0x41, 0x42}},
          {"bad second byte of three",
           dir::to_ucs2,
           {0x8F, 0x41, 0x42, 0x43},
           {0x3F, 0x41, 0x42, 0x43}},
          {"bad third byte of three", dir::to_ucs2, {0x8F, 0xA2, 0x41, 0x42}, {0x3F, 0x41, 0x42}},
          {"bad third byte: a lead second byte is read again",
           dir::to_ucs2,
           {0x8F, 0xA1, 0x41},
           {0x3F, 0x3F, 0x41}},
          {"bad second byte at the end", dir::to_ucs2, {0x8F, 0x41}, {0x3F, 0x41}},
          {"unmapped entry inside a node", dir::to_ucs2, {0xA1, 0xA3}, {0x3F}},
          {"lead byte without to-mappings", dir::to_ucs2, {0xF5, 0xA1}, {0x3F}},
          {"bytes that start nothing",
           dir::to_ucs2,
           {0xA0, 0x41, 0xFF, 0xA2},
           {0x3F, 0x41, 0x3F, 0x3F}},
          {"two-byte lead at the end", dir::to_ucs2, {0x41, 0xA1}, {0x41}, CONV_PARTIAL, 1},
          {"three-byte lead with two bytes left",
           dir::to_ucs2,
           {0x41, 0x8F, 0xA2},
           {0x41},
           CONV_PARTIAL,
           1},
          {"three-byte lead alone", dir::to_ucs2, {0x8F}, {}, CONV_PARTIAL, 0},
          {"invalid byte, then a cut-off lead",
           dir::to_ucs2,
           {0xA2, 0xA1},
           {0x3F},
           CONV_PARTIAL,
           1},
          {"no room before three bytes",
           dir::to_ucs2,
           {0x41, 0x8F, 0xA2, 0xAF},
           {0x41},
           CONV_FULL,
           1,
           1},
      });
}

TEST(ascii_mbcs, fixture_to_utf8) {
  cs_t* cs = fam::fixture("FIXMBCS");
  ASSERT_NE(cs, nullptr);
  fam::check(
      *cs,
      {
          {"three native bytes to two", dir::to_utf8, {0x8F, 0xA2, 0xAF}, {0xCB, 0x98}},
          {"two native bytes to three", dir::to_utf8, {0xA1, 0xA1}, {0xE3, 0x80, 0x80}},
          {"all three bytes stay", dir::to_utf8, {0x41, 0x8F, 0xA2, 0xAF}, {0x41}, CONV_FULL, 1, 2},
          {"cut off", dir::to_utf8, {0x8F, 0xA2}, {}, CONV_PARTIAL, 0},
      });
}

TEST(ascii_mbcs, fixture_from_ucs2) {
  cs_t* cs = fam::fixture("FIXMBCS");
  ASSERT_NE(cs, nullptr);
  fam::check(
      *cs,
      {
          {"ascii", dir::from_ucs2, {0x41}, {0x41}},
          {"single byte", dir::from_ucs2, {0x80, 0x9F}, {0x80, 0x9F}},
          {"prefix record of count 0: two bytes", dir::from_ucs2, {0x3000}, {0xA1, 0xA1}},
          {"prefix record of count 1: three bytes", dir::from_ucs2, {0x2D8}, {0x8F, 0xA2, 0xAF}},
          {"ascii run then three bytes", dir::from_ucs2, cat({run40, {0x4E02}}),
           cat({run40, {0x8F, 0xB0, 0xA1}})},
          {"0x8E lead", dir::from_ucs2, {0xFF61}, {0x8E, 0xA1}},
          {"from-only mapping", dir::from_ucs2, {0x2015, 0xE000}, {0xA1, 0xBD, 0xF5, 0xA1}},
          {"from-only mapping to ascii byte", dir::from_ucs2, {0xA5}, {0x5C}},
          {"to-only mapping is not written", dir::from_ucs2, {0xFF5E}, {0x3F}},
          {"unmapped", dir::from_ucs2, {0x4E00, 0xFFFF, 0xDC00}, {0x3F, 0x3F, 0x3F}},
          {"a surrogate pair is one character", dir::from_ucs2, {0xD83D, 0xDE00}, {0x3F}},
          {"high surrogate at the end", dir::from_ucs2, {0x41, 0xD800}, {0x41}, CONV_PARTIAL, 1},
          {"three bytes, two left", dir::from_ucs2, {0x2D8}, {}, CONV_FULL, 0, 2},
          {"two bytes, one left", dir::from_ucs2, {0x41, 0x3000}, {0x41}, CONV_FULL, 1, 2},
      });
}

TEST(ascii_mbcs, fixture_from_utf8) {
  cs_t* cs = fam::fixture("FIXMBCS");
  ASSERT_NE(cs, nullptr);
  fam::check(*cs,
             {
                 {"two utf-8 bytes to three", dir::from_utf8, {0xCB, 0x98}, {0x8F, 0xA2, 0xAF}},
                 {"does not fit: back to the sequence start",
                  dir::from_utf8,
                  {0x41, 0xCB, 0x98},
                  {0x41},
                  CONV_FULL,
                  1,
                  3},
                 {"cut off", dir::from_utf8, {0xCB}, {}, CONV_PARTIAL, 0},
                 {"lone continuation byte", dir::from_utf8, {0xBF}, {0x3F}},
                 {"four bytes are one character", dir::from_utf8, {0xF0, 0x9F, 0x98, 0x80}, {0x3F}},
                 {"encoded surrogate", dir::from_utf8, {0xED, 0xA0, 0x80}, {0x3F, 0x3F, 0x3F}},
             });
}

// FIXMBCS4: 0x8E starts four-byte characters (0x8E 0xA2 0xA1 0xA1 U+4E42,
// 0x8E 0xA2 0xA1 0xA2 U+4E5C, 0x8E 0xA3 0xA1 0xA1 U+4E28; 0x8E 0xA1 0xA4
// 0xA1 reads as U+4E00), 0xA1 and 0xA4 two-byte ones (0xA4 0xA1 U+4E00).
TEST(ascii_mbcs, four_byte_characters) {
  cs_t* cs = fam::fixture("FIXMBCS4");
  ASSERT_NE(cs, nullptr);
  fam::check(
      *cs,
      {
          {"four bytes",
           dir::to_ucs2,
           {0x8E, 0xA2, 0xA1, 0xA1, 0x8E, 0xA3, 0xA1, 0xA1},
           {0x4E42, 0x4E28}},
          {"to-only four bytes", dir::to_ucs2, {0x8E, 0xA1, 0xA4, 0xA1}, {0x4E00}},
          {"cut off after three", dir::to_ucs2, {0x41, 0x8E, 0xA2, 0xA1}, {0x41}, CONV_PARTIAL, 1},
          {"bad second byte keeps the ascii after it",
           dir::to_ucs2,
           {0x8E, 0x41, 0x42, 0x43, 0x44},
           {0x3F, 0x41, 0x42, 0x43, 0x44}},
          {"unmapped in the last node", dir::to_ucs2, {0x8E, 0xA3, 0xA1, 0xA2}, {0x3F}},
          // 0xA3 is no fourth byte; 0xA1, a lead byte, begins the next sequence.
          {"bad fourth byte", dir::to_ucs2, {0x8E, 0xA2, 0xA1, 0xA3}, {0x3F, 0x3F}},
          {"prefix record of count 2", dir::from_ucs2, {0x4E5C}, {0x8E, 0xA2, 0xA1, 0xA2}},
          {"round trip goes to two bytes", dir::from_ucs2, {0x4E00}, {0xA4, 0xA1}},
          {"four bytes, three left", dir::from_ucs2, {0x4E42}, {}, CONV_FULL, 0, 3},
          {"utf-8 to four bytes", dir::from_utf8, {0xE4, 0xB9, 0x82}, {0x8E, 0xA2, 0xA1, 0xA1}},
          {"four bytes to utf-8", dir::to_utf8, {0x8E, 0xA2, 0xA1, 0xA1}, {0xE4, 0xB9, 0x82}},
      });
}

// From-entries as the table holds them: a tail of at most 0xFF is one byte
// whatever the prefix index; prefix 0xFFFF with a longer tail is the
// question mark; characters of five and sixteen bytes; byte_type 0.
TEST(ascii_mbcs, from_entries_long_characters_and_type_0) {
  zel_test::table_builder b(CS_ASCII_MBCS, "LONG");
  const std::vector<std::uint8_t> five{0x90, 0xA1, 0xA2, 0xA3, 0xA4};
  std::vector<std::uint8_t> sixteen{0x91};
  for (int i = 1; i < 16; ++i) sixteen.push_back(std::uint8_t(0xA0 + i));
  b.mbcs(five, 0x1234).mbcs(sixteen, 0x5678);
  b.mbcs_from(0x2000, {0x20});  // gives the values U+20xx their own from-row
  const std::uint16_t row = b.from_index(0x20);
  const std::uint16_t rec = b.add_prefix({0x99});
  b.entry(row, 0x01, rec, 0x00B5);     // U+2001: tail 0xB5, a prefix index that is not read
  b.entry(row, 0x02, 0xFFFF, 0xB1B2);  // U+2002: no prefix record
  b.byte_type(0x95, 0);
  zel_test::cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  fam::units five_u(five.begin(), five.end()), sixteen_u(sixteen.begin(), sixteen.end());
  fam::check(*cs.get(),
             {
                 {"five bytes", dir::to_ucs2, five_u, {0x1234}},
                 {"sixteen bytes", dir::to_ucs2, cat({sixteen_u, {0x41}}), {0x5678, 0x41}},
                 {"sixteen bytes cut off",
                  dir::to_ucs2,
                  fam::units(sixteen_u.begin(), sixteen_u.end() - 1),
                  {},
                  CONV_PARTIAL,
                  0},
                 {"five to utf-8", dir::to_utf8, five_u, {0xE1, 0x88, 0xB4}},
                 {"write five", dir::from_ucs2, {0x1234}, five_u},
                 {"write sixteen", dir::from_ucs2, {0x5678}, sixteen_u},
                 {"sixteen bytes, fifteen left", dir::from_ucs2, {0x5678}, {}, CONV_FULL, 0, 15},
                 {"tail up to 0xFF is one byte", dir::from_ucs2, {0x2001}, {0xB5}},
                 {"no prefix record", dir::from_ucs2, {0x2002}, {0x3F}},
                 // byte_type 0 names no length: the byte is taken alone, as U+003F.
                 {"type 0 consumes one byte", dir::to_ucs2, {0x95, 0x41}, {0x3F, 0x41}},
             });
}

}  // namespace

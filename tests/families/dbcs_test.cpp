// ASCII double-byte converters (type 2) on the FIXDBCS fixture (shaped like
// Shift_JIS) and on small built tables.
//
// FIXDBCS: 0x80 is U+0080 and 0xA1-0xDF are U+FF61-U+FF9F (single bytes);
// 0x81, 0x82, 0x88, 0xFC and 0xF0 are lead bytes (0xF0 only written, for
// U+E000); every other byte from 0x80 up starts no character.  0x81 0x41 is
// U+3001, 0x81 0x5C U+2015 (U+2014 writes it too), 0x81 0x80 U+00F7, 0x81
// 0x60 reads as U+FF5E (to Unicode only); U+00A5 writes 0x5C and U+203E 0x7E.
#include "families.hpp"
#include "table_builder.hpp"

using fam::all;
using fam::ascii;
using fam::cat;
using fam::dir;

namespace {

const fam::units run40 = ascii("0123456789abcdefghijklmnopqrstuvwxyzABCD");

TEST(ascii_dbcs, fixture_to_ucs2) {
  cs_t* cs = fam::fixture("FIXDBCS");
  ASSERT_NE(cs, nullptr);
  ASSERT_EQ(cs->type, CS_ASCII_DBCS);
  fam::check(
      *cs,
      {
          {"ascii", dir::to_ucs2, {0x41, 0x5C, 0x7E}, {0x41, 0x5C, 0x7E}},
          {"single-byte characters", dir::to_ucs2, {0x80, 0xA1, 0xDF}, {0x80, 0xFF61, 0xFF9F}},
          {"pair", dir::to_ucs2, {0x82, 0xA0}, {0x3042}},
          {"ascii run then a pair", dir::to_ucs2, cat({run40, {0x81, 0x40}}),
           cat({run40, {0x3000}})},
          // A trail byte may be ASCII ('A', '\\'); a byte that no character has
          // in second place ends the bad sequence before it and is read again.
          {"second byte 'A' is not ascii", dir::to_ucs2, {0x81, 0x41, 0x41}, {0x3001, 0x41}},
          {"second byte backslash", dir::to_ucs2, {0x81, 0x5C}, {0x2015}},
          {"second byte a lead byte is read again",
           dir::to_ucs2,
           {0x81, 0x81, 0x41},
           {0x3F, 0x3001}},
          {"second byte 0x00 is kept", dir::to_ucs2, {0x81, 0x00, 0x41}, {0x3F, 0x00, 0x41}},
          {"second byte space is kept",
           dir::to_ucs2,
           {0x82, 0x20, 0x63, 0x64},
           {0x3F, 0x20, 0x63, 0x64}},
          {"to-only mapping", dir::to_ucs2, {0x81, 0x60}, {0xFF5E}},
          {"unmapped pair is one question mark", dir::to_ucs2, {0x88, 0x40}, {0x3F}},
          {"lead byte without to-mappings", dir::to_ucs2, {0xF0, 0x40}, {0x3F}},
          {"byte that starts nothing",
           dir::to_ucs2,
           {0xA0, 0x41, 0xFD, 0xE0},
           {0x3F, 0x41, 0x3F, 0x3F}},
          {"lead byte at the end", dir::to_ucs2, {0x81}, {}, CONV_PARTIAL, 0},
          {"lead byte at the end after text",
           dir::to_ucs2,
           {0x41, 0xA1, 0x82},
           {0x41, 0xFF61},
           CONV_PARTIAL,
           2},
          {"no room before a pair", dir::to_ucs2, {0x41, 0x81, 0x40}, {0x41}, CONV_FULL, 1, 1},
          {"no room before a cut-off pair", dir::to_ucs2, {0x41, 0x81}, {0x41}, CONV_FULL, 1, 1},
      });
}

TEST(ascii_dbcs, fixture_to_utf8) {
  cs_t* cs = fam::fixture("FIXDBCS");
  ASSERT_NE(cs, nullptr);
  fam::check(*cs, {
                      {"pair to three bytes", dir::to_utf8, {0x81, 0x41}, {0xE3, 0x80, 0x81}},
                      {"pair to two bytes", dir::to_utf8, {0x81, 0x80}, {0xC3, 0xB7}},
                      {"single byte to three", dir::to_utf8, {0xA1}, {0xEF, 0xBD, 0xA1}},
                      {"U+0080 to two", dir::to_utf8, {0x80}, {0xC2, 0x80}},
                      {"three bytes, two left: both bytes stay",
                       dir::to_utf8,
                       {0x81, 0x41},
                       {},
                       CONV_FULL,
                       0,
                       2},
                      {"after ascii", dir::to_utf8, {0x41, 0x81, 0x80}, {0x41}, CONV_FULL, 1, 2},
                      {"cut off", dir::to_utf8, {0x41, 0x81}, {0x41}, CONV_PARTIAL, 1},
                      {"unmapped pair", dir::to_utf8, {0x88, 0x40}, {0x3F}},
                  });
}

TEST(ascii_dbcs, fixture_from_ucs2) {
  cs_t* cs = fam::fixture("FIXDBCS");
  ASSERT_NE(cs, nullptr);
  fam::check(
      *cs,
      {
          {"ascii", dir::from_ucs2, {0x41, 0x5C}, {0x41, 0x5C}},
          {"double-byte code", dir::from_ucs2, {0x3001}, {0x81, 0x41}},
          {"ascii run then a pair", dir::from_ucs2, cat({run40, {0x3000}}),
           cat({run40, {0x81, 0x40}})},
          {"single-byte code", dir::from_ucs2, {0xFF61, 0x80}, {0xA1, 0x80}},
          {"from-only mapping to a pair", dir::from_ucs2, {0x2014}, {0x81, 0x5C}},
          {"from-only mapping to ascii bytes", dir::from_ucs2, {0xA5, 0x203E}, {0x5C, 0x7E}},
          {"from-only lead byte", dir::from_ucs2, {0xE000}, {0xF0, 0x40}},
          {"to-only mapping is not written", dir::from_ucs2, {0xFF5E}, {0x3F}},
          {"unmapped", dir::from_ucs2, {0x4E00, 0xFFFF}, {0x3F, 0x3F}},
          {"a surrogate pair is one character",
           dir::from_ucs2,
           {0xD83D, 0xDE00, 0x41},
           {0x3F, 0x41}},
          {"lone surrogates", dir::from_ucs2, {0xDE00, 0xD83D, 0x41}, {0x3F, 0x3F, 0x41}},
          {"high surrogate at the end", dir::from_ucs2, {0x41, 0xD83D}, {0x41}, CONV_PARTIAL, 1},
          {"pair with one byte left", dir::from_ucs2, {0x3001}, {}, CONV_FULL, 0, 1},
          {"pair after ascii with two left",
           dir::from_ucs2,
           {0x41, 0x3001},
           {0x41},
           CONV_FULL,
           1,
           2},
      });
}

TEST(ascii_dbcs, fixture_from_utf8) {
  cs_t* cs = fam::fixture("FIXDBCS");
  ASSERT_NE(cs, nullptr);
  fam::check(
      *cs, {
               {"three bytes to a pair", dir::from_utf8, {0xE3, 0x80, 0x81}, {0x81, 0x41}},
               {"two bytes to one", dir::from_utf8, {0xC2, 0xA5}, {0x5C}},
               {"overlong ascii is two substitutions", dir::from_utf8, {0xC1, 0x81}, {0x3F, 0x3F}},
               {"four bytes are one character",
                dir::from_utf8,
                {0xF0, 0x9F, 0x98, 0x80, 0x41},
                {0x3F, 0x41}},
               {"lone continuation byte", dir::from_utf8, {0x80}, {0x3F}},
               {"cut off", dir::from_utf8, {0x41, 0xE3, 0x80}, {0x41}, CONV_PARTIAL, 1},
               {"pair does not fit: back to the sequence start",
                dir::from_utf8,
                {0x41, 0xE3, 0x80, 0x81},
                {0x41},
                CONV_FULL,
                1,
                2},
           });
}

// Byte types other than 1 and 2, the single-byte row through to_map[0], and
// single-byte from-codes.
TEST(ascii_dbcs, byte_types_and_rows) {
  zel_test::table_builder b(CS_ASCII_DBCS, "TYPES");
  b.dbcs(0x85, 0x1234);       // byte_type 1, entry 0x85 of the row of to_map[0]
  b.dbcs(0x9041, 0x5678);     // lead 0x90
  b.dbcs_to(0x9142, 0x1111);  // a to-row for 0x91, never read: its type becomes 3
  b.byte_type(0x91, 3).byte_type(0x92, 0xFF).byte_type(0x93, 0);
  b.dbcs_from(0x00A5, 0x00A5);  // a single-byte code above 0x7F
  b.dbcs_from(0x20AC, 0x0080);
  zel_test::cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  fam::check(*cs.get(), {
                            {"type 1 through the single row", dir::to_ucs2, {0x85}, {0x1234}},
                            {"type 2", dir::to_ucs2, {0x90, 0x41}, {0x5678}},
                            {"type 3 starts nothing", dir::to_ucs2, {0x91, 0x42}, {0x3F, 0x42}},
                            {"type 0xFF starts nothing", dir::to_ucs2, {0x92, 0x42}, {0x3F, 0x42}},
                            {"type 0 starts nothing", dir::to_ucs2, {0x93}, {0x3F}},
                            {"code 0x00A5 is the byte 0xA5", dir::from_ucs2, {0xA5}, {0xA5}},
                            {"code 0x0080 is one byte", dir::from_ucs2, {0x20AC}, {0x80}},
                            {"type 1 back", dir::from_ucs2, {0x1234, 0x5678}, {0x85, 0x90, 0x41}},
                        });
}

}  // namespace

// GB18030 converters (type 10) on the FIXGB18030 fixture and on built range
// lists.
//
// FIXGB18030 holds real GB18030 mappings: U+0080-U+00B7 (four-byte codes
// from 0x81 0x30 0x81 0x30, and a few two-byte ones: U+00A4 0xA1 0xE8),
// U+3000-U+3010 (U+3004 is 0x81 0x39 0xA3 0x36), U+4E00-U+4E10 (0x81 0x40
// is U+4E02), U+554A 0xB0 0xA1, U+E4C5 0xFE 0xFE, U+FFFE 0x84 0x31 0xA4
// 0x38, U+FFFF (written only, 0x84 0x31 0xA4 0x39); U+2002 writes 0x20 and
// 0xA2 0xA0 reads as U+E000.
#include "families.hpp"
#include "table_builder.hpp"

using fam::all;
using fam::ascii;
using fam::cat;
using fam::dir;

namespace {

const fam::units run40 = ascii("0123456789abcdefghijklmnopqrstuvwxyzABCD");

// The two-byte code of code number k (1 to 24066).
fam::units two(unsigned k) { return {0x81 + (k - 1) / 191, 0x40 + (k - 1) % 191}; }

// The four-byte code of a linear number of the standard (0 for 0x81 0x30
// 0x81 0x30); the supplementary planes begin at 189000.
fam::units four(unsigned linear) {
  const unsigned b4 = 0x30 + linear % 10, b3 = 0x81 + linear / 10 % 126,
                 b2 = 0x30 + linear / 1260 % 10, b1 = 0x81 + linear / 12600;
  return {b1, b2, b3, b4};
}

TEST(ascii_gb18030, fixture_to_ucs2) {
  cs_t* cs = fam::fixture("FIXGB18030");
  ASSERT_NE(cs, nullptr);
  ASSERT_EQ(cs->type, CS_ASCII_GB18030);
  fam::check(
      *cs,
      {
          {"ascii", dir::to_ucs2, {0x41, 0x7F}, {0x41, 0x7F}},
          {"code number 1", dir::to_ucs2, {0x81, 0x40}, {0x4E02}},
          {"code number 24066", dir::to_ucs2, {0xFE, 0xFE}, {0xE4C5}},
          {"ascii run then two bytes", dir::to_ucs2, cat({run40, {0xB0, 0xA1}}),
           cat({run40, {0x554A}})},
          {"0x7F is no second byte", dir::to_ucs2, {0x81, 0x7F}, {0x3F, 0x7F}},
          {"code number 24067", dir::to_ucs2, {0x81, 0x30, 0x81, 0x30}, {0x80}},
          {"four-byte BMP code", dir::to_ucs2, {0x81, 0x39, 0xA3, 0x36}, {0x3004}},
          {"U+FFFE", dir::to_ucs2, {0x84, 0x31, 0xA4, 0x38}, {0xFFFE}},
          {"code number 63486 cannot read as U+FFFF",
           dir::to_ucs2,
           {0x84, 0x31, 0xA4, 0x39},
           {0x3F}},
          {"to-only mapping", dir::to_ucs2, {0xA2, 0xA0}, {0xE000}},
          {"U+10000 without the table", dir::to_ucs2, {0x90, 0x30, 0x81, 0x30}, {0xD800, 0xDC00}},
          {"U+10FFFF", dir::to_ucs2, {0xE3, 0x32, 0x9A, 0x35}, {0xDBFF, 0xDFFF}},
          {"past U+10FFFF", dir::to_ucs2, {0xE3, 0x32, 0x9A, 0x36}, {0x3F}},
          {"between the BMP and the planes", dir::to_ucs2, {0x85, 0x30, 0x81, 0x30}, {0x3F}},
          {"last four-byte code", dir::to_ucs2, {0xFE, 0x39, 0xFE, 0x39}, {0x3F}},
          {"lone 0x80 and 0xFF", dir::to_ucs2, {0x80, 0x41, 0xFF}, {0x3F, 0x41, 0x3F}},
          // A byte out of its range ends the bad sequence before it when it can
          // begin a character (every byte below 0x80 can), else goes with it.
          {"second byte below 0x30 is kept", dir::to_ucs2, {0x81, 0x20, 0x41}, {0x3F, 0x20, 0x41}},
          {"second byte 0xFF goes with the first", dir::to_ucs2, {0xFE, 0xFF, 0x41}, {0x3F, 0x41}},
          {"fourth byte out of range",
           dir::to_ucs2,
           {0x81, 0x30, 0x85, 0x07},
           {0x3F, 0x30, 0x3F, 0x07}},
          {"third byte out of range",
           dir::to_ucs2,
           {0x81, 0x30, 0xFF, 0x30},
           {0x3F, 0x30, 0x3F, 0x30}},
          {"third byte 0x80", dir::to_ucs2, {0x81, 0x30, 0x80, 0x41}, {0x3F, 0x30, 0x3F, 0x41}},
          {"bad third byte at the end", dir::to_ucs2, {0x81, 0x30, 0x7F}, {0x3F, 0x30, 0x7F}},
          {"lead at the end", dir::to_ucs2, {0x41, 0x81}, {0x41}, CONV_PARTIAL, 1},
          {"four-byte code cut after three", dir::to_ucs2, {0x81, 0x30, 0x81}, {}, CONV_PARTIAL, 0},
          {"four-byte code cut after two",
           dir::to_ucs2,
           {0x41, 0x90, 0x30},
           {0x41},
           CONV_PARTIAL,
           1},
          {"supplementary with one unit left",
           dir::to_ucs2,
           {0x41, 0x90, 0x30, 0x81, 0x30},
           {0x41},
           CONV_FULL,
           1,
           2},
      });
}

TEST(ascii_gb18030, fixture_to_utf8) {
  cs_t* cs = fam::fixture("FIXGB18030");
  ASSERT_NE(cs, nullptr);
  fam::check(
      *cs,
      {
          {"two bytes", dir::to_utf8, {0x81, 0x40}, {0xE4, 0xB8, 0x82}},
          {"four bytes to two", dir::to_utf8, {0x81, 0x30, 0x81, 0x30}, {0xC2, 0x80}},
          {"U+10000 to four", dir::to_utf8, {0x90, 0x30, 0x81, 0x30}, {0xF0, 0x90, 0x80, 0x80}},
          {"four utf-8 bytes, three left",
           dir::to_utf8,
           {0x90, 0x30, 0x81, 0x30},
           {},
           CONV_FULL,
           0,
           3},
          {"cut off", dir::to_utf8, {0xE3, 0x32, 0x9A}, {}, CONV_PARTIAL, 0},
      });
}

TEST(ascii_gb18030, fixture_from_ucs2) {
  cs_t* cs = fam::fixture("FIXGB18030");
  ASSERT_NE(cs, nullptr);
  fam::check(
      *cs,
      {
          {"ascii", dir::from_ucs2, {0x41, 0x00}, {0x41, 0x00}},
          {"code number 1", dir::from_ucs2, {0x4E02}, {0x81, 0x40}},
          {"code number 24066", dir::from_ucs2, {0xE4C5}, {0xFE, 0xFE}},
          {"code number 24067", dir::from_ucs2, {0x80}, {0x81, 0x30, 0x81, 0x30}},
          {"code number 63486 (from-only)", dir::from_ucs2, {0xFFFF}, {0x84, 0x31, 0xA4, 0x39}},
          {"two-byte code inside four-byte runs",
           dir::from_ucs2,
           {0xA3, 0xA4, 0xA5},
           {0x81, 0x30, 0x84, 0x35, 0xA1, 0xE8, 0x81, 0x30, 0x84, 0x36}},
          {"ascii run then four bytes", dir::from_ucs2, cat({run40, {0x3004}}),
           cat({run40, {0x81, 0x39, 0xA3, 0x36}})},
          {"single-byte result", dir::from_ucs2, {0x2002}, {0x20}},
          {"to-only mapping is not written", dir::from_ucs2, {0xE000}, {0x3F}},
          {"a gap between records", dir::from_ucs2, {0x3011, 0x0100, 0x4E11}, {0x3F, 0x3F, 0x3F}},
          {"surrogate pair U+10000", dir::from_ucs2, {0xD800, 0xDC00}, {0x90, 0x30, 0x81, 0x30}},
          {"surrogate pair U+10FFFF", dir::from_ucs2, {0xDBFF, 0xDFFF}, {0xE3, 0x32, 0x9A, 0x35}},
          // An unpaired high surrogate is the question mark alone: the unit
          // after it is read afresh, not lost with it.
          {"high surrogate without its low one",
           dir::from_ucs2,
           {0xD800, 0x41, 0x4E02},
           {0x3F, 0x41, 0x81, 0x40}},
          {"high surrogate before a high surrogate",
           dir::from_ucs2,
           {0xD800, 0xD800, 0xDC00},
           {0x3F, 0x90, 0x30, 0x81, 0x30}},
          {"lone low surrogate", dir::from_ucs2, {0xDC00, 0x41}, {0x3F, 0x41}},
          {"high surrogate at the end", dir::from_ucs2, {0x41, 0xD800}, {0x41}, CONV_PARTIAL, 1},
          {"four bytes, three left", dir::from_ucs2, {0x80}, {}, CONV_FULL, 0, 3},
          {"pair, three left", dir::from_ucs2, {0x41, 0xD800, 0xDC00}, {0x41}, CONV_FULL, 1, 4},
          {"two bytes, one left", dir::from_ucs2, {0x4E02}, {}, CONV_FULL, 0, 1},
      });
}

TEST(ascii_gb18030, fixture_from_utf8) {
  cs_t* cs = fam::fixture("FIXGB18030");
  ASSERT_NE(cs, nullptr);
  fam::check(
      *cs,
      {
          {"four utf-8 bytes", dir::from_utf8, {0xF0, 0x90, 0x80, 0x80}, {0x90, 0x30, 0x81, 0x30}},
          {"U+10FFFF", dir::from_utf8, {0xF4, 0x8F, 0xBF, 0xBF}, {0xE3, 0x32, 0x9A, 0x35}},
          {"0x110000 is ill-formed",
           dir::from_utf8,
           {0xF4, 0x90, 0x80, 0x80},
           {0x3F, 0x3F, 0x3F, 0x3F}},
          {"F7 starts nothing", dir::from_utf8, {0xF7, 0xBF, 0xBF, 0xBF}, {0x3F, 0x3F, 0x3F, 0x3F}},
          {"encoded surrogate is ill-formed",
           dir::from_utf8,
           {0xED, 0xA0, 0x80},
           {0x3F, 0x3F, 0x3F}},
          {"overlong zero is not NUL", dir::from_utf8, {0xC0, 0x80}, {0x3F, 0x3F}},
          {"overlong 'A' is not A", dir::from_utf8, {0xC1, 0x81}, {0x3F, 0x3F}},
          {"cut by a letter: one substitution",
           dir::from_utf8,
           {0xF0, 0x9F, 0x98, 0x41},
           {0x3F, 0x41}},
          {"bytes that start nothing", dir::from_utf8, {0x80, 0xF8, 0xFF}, {0x3F, 0x3F, 0x3F}},
          {"cut off", dir::from_utf8, {0x41, 0xF0, 0x90, 0x80}, {0x41}, CONV_PARTIAL, 1},
          {"four bytes, three left", dir::from_utf8, {0xC2, 0x80}, {}, CONV_FULL, 0, 3},
      });
}

// The supplementary planes are arithmetic in both directions: a sample of
// code points against the standard's linear numbers, through UCS-2 and
// UTF-8.
TEST(ascii_gb18030, supplementary_planes_are_computed) {
  cs_t* cs = fam::fixture("FIXGB18030");
  ASSERT_NE(cs, nullptr);
  for (unsigned v = 0x10000; v <= 0x10FFFF; v += v < 0x10FFF0 ? 4099 : 1) {
    SCOPED_TRACE(v);
    const fam::units pair{0xD800 | (v - 0x10000) >> 10, 0xDC00 | (v & 0x3FF)};
    const fam::units code = four(v - 0x10000 + 189000);
    ASSERT_EQ(fam::convert(*cs, dir::from_ucs2, pair, 4).out, code);
    ASSERT_EQ(fam::convert(*cs, dir::to_ucs2, code, 2).out, pair);
    ASSERT_EQ(fam::convert(*cs, dir::from_utf8, fam::utf8_of(pair), 4).out, code);
    ASSERT_EQ(fam::convert(*cs, dir::to_utf8, code, 4).out, fam::utf8_of(pair));
  }
}

// Range lists built by hand: kinds, overlaps, index blocks, and the lists'
// ending records.
TEST(ascii_gb18030, range_lists) {
  zel_test::table_builder b(CS_ASCII_GB18030, "GBLISTS");
  b.gb18030(
      // To-direction: keys are code numbers.
      {
          {100, 200, 2, 0x1000},  // U+1000 + (k - 100)
          {150, 160, 1, 0},       // overlaps: the later record wins inside it
          {300, 310, 3, 0x2000},  // kind 3 gives no result
          {400, 500, 2, 0x3000},
          {450, 460, 3, 0x4000},  // kind 3 inside a kind 2 record changes nothing
          {510, 520, 1, 11},      // runs over the block boundary at 512
      },
      {0x5000, 0x5001, 0x5002, 0x5003, 0x5004, 0x5005, 0x5006, 0x5007, 0x5008, 0x5009, 0xFFFF,
       0x6000, 0x6001, 0x6002, 0x6003, 0x6004, 0x6005, 0x6006, 0x6007, 0x6008, 0x6009, 0x600A},
      // From-direction: keys are UCS-2 values.
      {
          {0x0100, 0x0102, 1, 0},      // code numbers from the value list
          {0x0110, 0x011F, 2, 24067},  // four-byte codes
          {0x0120, 0x012F, 3, 0x41},   // single bytes 'A'...
          {0x01F0, 0x0210, 2, 1000},   // over the block boundary at 0x200
          {0x0300, 0x03FF, 2, 1},      // the first covering record decides ...
          {0x0350, 0x0360, 2, 5000},   // ... so this one is never reached
      },
      {5, 0, 24066});
  zel_test::cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  fam::check(
      *cs.get(),
      {
          {"kind 2", dir::to_ucs2, two(100), {0x1000}},
          {"kind 2, last key", dir::to_ucs2, two(200), {0x1064}},
          {"overlap: later kind 1 wins", dir::to_ucs2, two(155), {0x5005}},
          {"overlap: value 0xFFFF has no mapping", dir::to_ucs2, two(160), {0x3F}},
          {"after the overlap", dir::to_ucs2, two(161), {0x1000 + 61}},
          {"kind 3 gives nothing", dir::to_ucs2, two(305), {0x3F}},
          {"kind 3 inside kind 2", dir::to_ucs2, two(455), {0x3000 + 55}},
          {"before the boundary", dir::to_ucs2, two(511), {0x6001}},
          {"after the boundary", dir::to_ucs2, two(515), {0x6005}},
          {"no record", dir::to_ucs2, two(1000), {0x3F}},
          {"code number 0xFFFE", dir::to_ucs2, four(0xFFFE - 24067), {0x3F}},
          {"kind 1 from", dir::from_ucs2, {0x100}, two(5)},
          {"kind 1 value 0 is a single byte", dir::from_ucs2, {0x101}, {0x01}},
          {"kind 1 value 24066", dir::from_ucs2, {0x102}, {0xFE, 0xFE}},
          {"kind 2 four bytes", dir::from_ucs2, {0x111}, {0x81, 0x30, 0x81, 0x31}},
          {"kind 3 single bytes", dir::from_ucs2, {0x120, 0x12F}, {0x41, 0x50}},
          {"before the from boundary", dir::from_ucs2, {0x1FF}, two(1015)},
          {"after the from boundary", dir::from_ucs2, {0x205}, two(1021)},
          {"first covering record decides", dir::from_ucs2, {0x355}, two(0x56)},
          {"gap", dir::from_ucs2, {0x103, 0x0130, 0x0400}, {0x3F, 0x3F, 0x3F}},
          {"the ending record covers U+FFFF", dir::from_ucs2, {0xFFFF}, {0x84, 0x31, 0xA4, 0x39}},
      });
}

}  // namespace

// Stateful EBCDIC double-byte converters (type 4) on the FIXEBCDICDBCS
// fixture and on built tables: shift bytes, the state kept in the
// descriptor, the ending call, and the controls inside a double-byte run.
//
// FIXEBCDICDBCS: single bytes of code page 037 (0x0E and 0x0F are the
// shifts); double-byte characters 0x40 0x40 U+3000, 0x42 0xC1 U+FF21, 0x42
// 0xC2 U+FF22, 0x44 0x41 U+3002, 0x44 0x4A U+2014 (U+2015 writes it too),
// 0x44 0x81 U+3041, 0x45 0x41 U+4E00, 0x45 0x42 U+4E8C, 0x45 0x43 U+4E09,
// 0x45 0x44 reads as U+5F0C (to Unicode only), 0xFE 0xFD U+E000.
#include "families.hpp"
#include "invariants.hpp"
#include "table_builder.hpp"

using fam::all;
using fam::dir;

namespace {

// The rows below are positional, so a row that starts or ends inside a double-byte run has to
// spell out status, consumed and room as well, even when they are plain DONE, all and all.
constexpr int DONE = CONV_DONE, FULL = CONV_FULL, PARTIAL = CONV_PARTIAL;

// Reading a shift byte yields no character of its own but still needs room for one unit, so with
// no room the call is full and the shift stays unread. A second byte that cannot follow its lead
// is read again: 0x40 0x41 0x41 gives one question mark for 0x40, then another for the unmapped
// pair 0x41 0x41. In 0x45 0x0F the 0x0F still ends the run, while in 0x45 0x15 the control is
// swallowed with the lead and one question mark stands for both.
TEST(ebcdic_dbcs, fixture_to_ucs2) {
  cs_t* cs = fam::fixture("FIXEBCDICDBCS");
  ASSERT_NE(cs, nullptr);
  // A fixture of another converter type ends the test here, before the rows could report confusing
  // mismatches.
  ASSERT_EQ(cs->type, CS_EBCDIC_DBCS);
  //  name, direction, input, output, status, consumed, room, state before, state after
  fam::check(*cs,
             {
                 {"shift out and in",
                  dir::to_ucs2,
                  {0xC1, 0x0E, 0x45, 0x41, 0x0F, 0xC2},
                  {0x41, 0x4E00, 0x42}},
                 {"a lone shift-out (with room)", dir::to_ucs2, {0x0E}, {}, DONE, all, 1, 0, 1},
                 {"the run goes on in the next call",
                  dir::to_ucs2,
                  {0x45, 0x41},
                  {0x4E00},
                  DONE,
                  all,
                  all,
                  1,
                  1},
                 {"first byte at the end", dir::to_ucs2, {0x45}, {}, PARTIAL, 0, all, 1, 1},
                 {"shift consumed before a cut-off pair",
                  dir::to_ucs2,
                  {0x0E, 0x45},
                  {},
                  PARTIAL,
                  1,
                  all,
                  0,
                  1},
                 {"cut-off pair after a character",
                  dir::to_ucs2,
                  {0x40, 0x40, 0x45},
                  {0x3000},
                  PARTIAL,
                  2,
                  all,
                  1,
                  1},
                 {"controls inside a run",
                  dir::to_ucs2,
                  {0x05, 0xFF, 0x04, 0x25},
                  {0x09, 0x9F, 0x9C, 0x0A},
                  DONE,
                  all,
                  all,
                  1,
                  1},
                 {"shift-in alone in the single-byte state", dir::to_ucs2, {0x0F}, {0x0F}},
                 {"shift-out inside a run", dir::to_ucs2, {0x0E}, {0x0E}, DONE, all, all, 1, 1},
                 {"second shift-out, then a pair",
                  dir::to_ucs2,
                  {0x0E, 0x0E, 0x45, 0x41},
                  {0x0E, 0x4E00},
                  DONE,
                  all,
                  all,
                  0,
                  1},
                 {"empty run", dir::to_ucs2, {0x0E, 0x0F, 0xC1}, {0x41}},
                 {"pairs",
                  dir::to_ucs2,
                  {0x40, 0x40, 0x42, 0xC1, 0xFE, 0xFD},
                  {0x3000, 0xFF21, 0xE000},
                  DONE,
                  all,
                  all,
                  1,
                  1},
                 {"to-only pair", dir::to_ucs2, {0x45, 0x44}, {0x5F0C}, DONE, all, all, 1, 1},
                 {"unmapped pairs",
                  dir::to_ucs2,
                  {0x46, 0x41, 0xFE, 0xFE},
                  {0x3F, 0x3F},
                  DONE,
                  all,
                  all,
                  1,
                  1},
                 // A shift byte cannot be a trail byte: the lead alone is bad, the
                 // shift is honoured.
                 {"shift-in as a second byte",
                  dir::to_ucs2,
                  {0x42, 0x0F, 0xC1, 0xC1},
                  {0x3F, 0x41, 0x41},
                  DONE,
                  all,
                  all,
                  1,
                  0},
                 {"odd bytes in a run",
                  dir::to_ucs2,
                  {0x0E, 0x45, 0x41, 0x45, 0x0F, 0xC2},
                  {0x4E00, 0x3F, 0x42}},
                 {"0x40 takes only 0x40",
                  dir::to_ucs2,
                  {0x40, 0x41, 0x41},
                  {0x3F, 0x3F},
                  DONE,
                  all,
                  all,
                  1,
                  1},
                 {"a control after a lead goes with it",
                  dir::to_ucs2,
                  {0x45, 0x15, 0x45, 0x41},
                  {0x3F, 0x4E00},
                  DONE,
                  all,
                  all,
                  1,
                  1},
                 {"single bytes through the table",
                  dir::to_ucs2,
                  {0x4A, 0x5B, 0x41, 0x04},
                  {0xA2, 0x24, 0xA0, 0x9C}},
                 {"both line ends", dir::to_ucs2, {0x15, 0x25}, {0x0A, 0x0A}},
                 {"no room: the shift-out stays", dir::to_ucs2, {0x0E}, {}, FULL, 0, 0, 0, 0},
                 {"no room: the shift-in stays", dir::to_ucs2, {0x0F}, {}, FULL, 0, 0, 1, 1},
                 {"full before the shift-out",
                  dir::to_ucs2,
                  {0xC1, 0x0E, 0x45, 0x41},
                  {0x41},
                  FULL,
                  1,
                  1,
                  0,
                  0},
             });
}

// Room is counted in bytes here, so a pair that needs three bytes is refused whole when two are
// left. For 0x0E 0x45 0x41 with room 2 the call is full with one byte consumed and state 1; a
// retry must therefore start at 0x45 with that state, or the pair would be read as two single
// bytes.
TEST(ebcdic_dbcs, fixture_to_utf8) {
  cs_t* cs = fam::fixture("FIXEBCDICDBCS");
  ASSERT_NE(cs, nullptr);
  fam::check(*cs, {
                      {"pair to three bytes",
                       dir::to_utf8,
                       {0x45, 0x41},
                       {0xE4, 0xB8, 0x80},
                       DONE,
                       all,
                       all,
                       1,
                       1},
                      {"three bytes, two left", dir::to_utf8, {0x45, 0x41}, {}, FULL, 0, 2, 1, 1},
                      // The shift-out is consumed while there is room; the pair then does
                      // not fit.
                      {"shift-out consumed, pair does not fit",
                       dir::to_utf8,
                       {0x0E, 0x45, 0x41},
                       {},
                       FULL,
                       1,
                       2,
                       0,
                       1},
                      {"cut off after the shift",
                       dir::to_utf8,
                       {0xC1, 0x0E, 0x45},
                       {0x41},
                       PARTIAL,
                       2,
                       all,
                       0,
                       1},
                      {"mixed",
                       dir::to_utf8,
                       {0xC1, 0x0E, 0x44, 0x41, 0x0F, 0x4A},
                       {0x41, 0xE3, 0x80, 0x82, 0xC2, 0xA2}},
                  });
}

// From Unicode the bytes needed depend on the state: U+4E00 takes three from the single-byte state
// (0x0E 0x45 0x41) but two inside a run. The substitution 0x6F is a single byte, so inside a run
// it needs 0x0F first. U+000E is written as the byte 0x0E, which is also the shift-out, so the
// state after it is 1. In the row "back and forth" U+0041 costs 0x0F 0xC1, U+4E00 opens a new run,
// and U+FF21 joins that run without another shift.
TEST(ebcdic_dbcs, fixture_from_ucs2) {
  cs_t* cs = fam::fixture("FIXEBCDICDBCS");
  ASSERT_NE(cs, nullptr);
  fam::check(
      *cs,
      {
          {"shift out and back",
           dir::from_ucs2,
           {0x41, 0x4E00, 0x42},
           {0xC1, 0x0E, 0x45, 0x41, 0x0F, 0xC2}},
          {"run left open",
           dir::from_ucs2,
           {0x41, 0x4E00},
           {0xC1, 0x0E, 0x45, 0x41},
           DONE,
           all,
           all,
           0,
           1},
          {"pair needs three bytes", dir::from_ucs2, {0x4E00}, {}, FULL, 0, 2, 0, 0},
          {"pair in a run",
           dir::from_ucs2,
           {0x4E8C, 0x3000},
           {0x45, 0x42, 0x40, 0x40},
           DONE,
           all,
           all,
           1,
           1},
          {"pair in a run, one left", dir::from_ucs2, {0x4E8C}, {}, FULL, 0, 1, 1, 1},
          {"single byte in a run", dir::from_ucs2, {0x41}, {0x0F, 0xC1}, DONE, all, all, 1, 0},
          {"single byte in a run, one left", dir::from_ucs2, {0x41}, {}, FULL, 0, 1, 1, 1},
          {"table single byte in a run",
           dir::from_ucs2,
           {0x24},
           {0x0F, 0x5B},
           DONE,
           all,
           all,
           1,
           0},
          {"unmapped", dir::from_ucs2, {0x4E01}, {0x6F}},
          {"unmapped in a run closes it",
           dir::from_ucs2,
           {0x4E01},
           {0x0F, 0x6F},
           DONE,
           all,
           all,
           1,
           0},
          {"to-only pair is not written", dir::from_ucs2, {0x5F0C}, {0x6F}},
          {"from-only pair", dir::from_ucs2, {0x2015}, {0x0E, 0x44, 0x4A}, DONE, all, all, 0, 1},
          {"U+000E opens a run", dir::from_ucs2, {0x0E}, {0x0E}, DONE, all, all, 0, 1},
          {"U+000E in a run", dir::from_ucs2, {0x0E}, {0x0F, 0x0E}, DONE, all, all, 1, 1},
          {"U+000F in a run", dir::from_ucs2, {0x0F}, {0x0F, 0x0F}, DONE, all, all, 1, 0},
          {"U+000F alone", dir::from_ucs2, {0x0F}, {0x0F}},
          {"newline", dir::from_ucs2, {0x0A}, {0x15}},
          {"a surrogate pair is one character", dir::from_ucs2, {0xD83D, 0xDE00}, {0x6F}},
          {"a pair in a run", dir::from_ucs2, {0xD83D, 0xDE00}, {0x0F, 0x6F}, DONE, all, all, 1, 0},
          {"lone surrogate in a run", dir::from_ucs2, {0xDC00}, {0x0F, 0x6F}, DONE, all, all, 1, 0},
          {"high surrogate at the end of a run",
           dir::from_ucs2,
           {0x4E00, 0xD800},
           {0x45, 0x41},
           PARTIAL,
           1,
           all,
           1,
           1},
          {"back and forth",
           dir::from_ucs2,
           {0x41, 0x4E00, 0xFF21},
           {0x0F, 0xC1, 0x0E, 0x45, 0x41, 0x42, 0xC1},
           DONE,
           all,
           all,
           1,
           1},
          {"shift-in does not go out alone",
           dir::from_ucs2,
           {0x3000, 0x41},
           {0x40, 0x40},
           FULL,
           1,
           3,
           1,
           1},
      });
}

// UTF-8 input is consumed by whole sequences: a cut-off or unwritable one leaves consumed at its
// first byte, and no shift byte is written ahead of it. The state therefore stays 1 after 0xE4
// 0xB8 inside a run, and the caller can offer the sequence again once the rest has arrived.
TEST(ebcdic_dbcs, fixture_from_utf8) {
  cs_t* cs = fam::fixture("FIXEBCDICDBCS");
  ASSERT_NE(cs, nullptr);
  fam::check(
      *cs, {
               {"three bytes to a pair",
                dir::from_utf8,
                {0xE4, 0xB8, 0x80},
                {0x0E, 0x45, 0x41},
                DONE,
                all,
                all,
                0,
                1},
               {"ascii is decoded", dir::from_utf8, {0x41}, {0xC1}},
               {"ascii in a run", dir::from_utf8, {0x41}, {0x0F, 0xC1}, DONE, all, all, 1, 0},
               {"cut off keeps the state", dir::from_utf8, {0xE4, 0xB8}, {}, PARTIAL, 0, all, 1, 1},
               {"cut off", dir::from_utf8, {0x41, 0xE4, 0xB8}, {0xC1}, PARTIAL, 1},
               {"does not fit: back to the sequence start",
                dir::from_utf8,
                {0xE4, 0xB8, 0x80},
                {},
                FULL,
                0,
                1,
                1,
                1},
               {"lone continuation byte", dir::from_utf8, {0x80}, {0x6F}},
           });
}

// A character that needs a shift byte goes out with it or not at all: at
// every room short of the shift byte and the character, the call is full,
// writes nothing and leaves from_state where it was.
TEST(ebcdic_dbcs, shift_and_character_at_every_room) {
  cs_t* cs = fam::fixture("FIXEBCDICDBCS");
  ASSERT_NE(cs, nullptr);
  // The ucs2 and utf8 fields hold the same character in two encodings, so both directions are held
  // to the same output bytes and the same closing state.
  struct row {
    const char* name;
    fam::units ucs2, utf8, out;
    std::uint8_t state, state_after;
  };
  // Each output starts with a shift byte, so room 1 would fit the shift but not the character
  // behind it. The U+000E row begins and ends in state 1; there the state alone cannot show that
  // the shift-in was written, and the output bytes have to.
  const row rows[] = {
      {"shift-out and a pair", {0x4E00}, {0xE4, 0xB8, 0x80}, {0x0E, 0x45, 0x41}, 0, 1},
      {"shift-out and a from-only pair", {0x2015}, {0xE2, 0x80, 0x95}, {0x0E, 0x44, 0x4A}, 0, 1},
      {"shift-in and an invariant byte", {0x41}, {0x41}, {0x0F, 0xC1}, 1, 0},
      {"shift-in and a table byte", {0x24}, {0x24}, {0x0F, 0x5B}, 1, 0},
      {"shift-in and U+000E, which opens a run again", {0x0E}, {0x0E}, {0x0F, 0x0E}, 1, 1},
      {"shift-in and the substitution", {0x4E01}, {0xE4, 0xB8, 0x81}, {0x0F, 0x6F}, 1, 0},
  };
  for (const row& r : rows) {
    for (dir d : {dir::from_ucs2, dir::from_utf8}) {
      SCOPED_TRACE(std::string(r.name) + " (" + fam::dir_name(d) + ")");
      const fam::units& in = d == dir::from_ucs2 ? r.ucs2 : r.utf8;
      // This tries each room below the full length. For 0x0E 0x45 0x41 that is 0, 1 and 2, where
      // room 2 would hold the shift-out and half a pair.
      for (std::size_t room = 0; room < r.out.size(); ++room) {
        SCOPED_TRACE("room " + std::to_string(room));
        const fam::result t = fam::convert(*cs, d, in, room, r.state);
        EXPECT_EQ(t.status, CONV_FULL);
        EXPECT_EQ(t.consumed, 0u);
        EXPECT_TRUE(t.out.empty());
        // An unchanged state matters as much as empty output: if it had moved to 1 without 0x0E
        // being written, a retry would leave out the shift and the pair would be read as single
        // bytes.
        EXPECT_EQ(t.state, r.state);
      }
      // Exactly enough room must succeed, which shows that the converter does not demand spare
      // bytes beyond the shift and the character.
      const fam::result t = fam::convert(*cs, d, in, r.out.size(), r.state);
      EXPECT_EQ(t.status, CONV_DONE);
      EXPECT_EQ(t.consumed, in.size());
      EXPECT_EQ(t.out, r.out);
      EXPECT_EQ(t.state, r.state_after);
    }
  }
}

// The ending call writes the closing shift-in, whole or not at all; the
// to-directions only reset.
TEST(ebcdic_dbcs, ending_call) {
  cs_t* cs = fam::fixture("FIXEBCDICDBCS");
  ASSERT_NE(cs, nullptr);
  for (dir d : {dir::from_ucs2, dir::from_utf8}) {
    SCOPED_TRACE(fam::dir_name(d));
    // The last two arguments are the room and the state before the call. Here one byte of room is
    // just enough for the closing 0x0F.
    fam::result r = fam::finish(*cs, d, 1, 1);
    EXPECT_EQ(r.status, CONV_DONE);
    EXPECT_EQ(r.out, fam::units{0x0F});
    EXPECT_EQ(r.state, 0);
    // When the shift-in does not fit, the state must stay 1 so that the caller can repeat the
    // ending call with more room. Resetting it here would lose the shift-in and leave the text
    // unclosed.
    r = fam::finish(*cs, d, 0, 1);
    EXPECT_EQ(r.status, CONV_FULL);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.state, 1);
    // In the single-byte state there is nothing to close, so the call succeeds without room, and
    // in the next case it writes nothing although three bytes are free.
    r = fam::finish(*cs, d, 0, 0);
    EXPECT_EQ(r.status, CONV_DONE);
    EXPECT_TRUE(r.out.empty());
    r = fam::finish(*cs, d, 3, 0);
    EXPECT_EQ(r.status, CONV_DONE);
    EXPECT_TRUE(r.out.empty());
  }
  for (dir d : {dir::to_ucs2, dir::to_utf8}) {
    SCOPED_TRACE(fam::dir_name(d));
    // Room 0 with an open run is still done in these directions, because dropping the state
    // produces no output.
    const fam::result r = fam::finish(*cs, d, 0, 1);
    EXPECT_EQ(r.status, CONV_DONE);
    EXPECT_EQ(r.state, 0);
  }
  // A text whose run is left open is closed by the ending call.
  EXPECT_EQ(fam::whole(*cs, dir::from_ucs2, {0x41, 0x4E00}),
            (fam::units{0xC1, 0x0E, 0x45, 0x41, 0x0F}));
  // 0xE4 0xB8 0x80 is U+4E00, so this must give the same bytes as the UCS-2 text above.
  EXPECT_EQ(fam::whole(*cs, dir::from_utf8, {0x41, 0xE4, 0xB8, 0x80}),
            (fam::units{0xC1, 0x0E, 0x45, 0x41, 0x0F}));
}

// On a table without mappings: in the single-byte state exactly the
// invariant bytes convert (0x0E shifts); in the double-byte state the bytes
// 0x00-0x3F and 0xFF read through the built-in map without a flag test,
// every other byte starts a pair; from Unicode only the invariant values
// convert.
TEST(ebcdic_dbcs, built_in_map_in_both_states) {
  zel_test::table_builder b(CS_EBCDIC_DBCS, "EMPTYDB");
  zel_test::cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  // Every byte value is tried in both states with room for one unit, which is as much as any of
  // these inputs produces.
  for (unsigned byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    fam::result r = fam::convert(*cs.get(), dir::to_ucs2, {byte}, 1, 0);
    if (byte == 0x0E) {
      EXPECT_TRUE(r.out.empty());
      EXPECT_EQ(r.state, 1);
    } else {
      // A negative result means that the byte has no invariant mapping, in which case the
      // to-Unicode substitution 0x3F is expected.
      const int want = fam::invariant_to(byte);
      EXPECT_EQ(r.out, fam::units{want < 0 ? 0x3Fu : unsigned(want)});
      EXPECT_EQ(r.state, 0);
    }
    r = fam::convert(*cs.get(), dir::to_ucs2, {byte}, 1, 1);
    if (byte == 0x0F) {
      EXPECT_TRUE(r.out.empty());
      EXPECT_EQ(r.state, 0);
    } else if (byte <= 0x3F || byte == 0xFF) {
      EXPECT_EQ(r.out, fam::units{unsigned(fam::double_byte_control(byte))});
      EXPECT_EQ(r.state, 1);
    } else {
      // Alone, the byte waits for its second half. With 0x41 behind it the table has no mapping,
      // so one question mark comes out; consumed 2 shows that 0x41 went with its lead and was not
      // read again.
      EXPECT_EQ(r.status, CONV_PARTIAL);  // the first byte of a pair
      r = fam::convert(*cs.get(), dir::to_ucs2, {byte, 0x41}, 1, 1);
      EXPECT_EQ(r.out, fam::units{0x3F});
      EXPECT_EQ(r.consumed, 2u);
    }
  }
  // Each item pairs one UCS-2 value with its expected bytes. The values skipped below are those
  // whose result does not stand alone: U+000E leaves a run open behind it, and a high surrogate
  // waits for the unit that follows.
  std::vector<fam::item> units;
  // The counter is wider than 16 bits, so it can pass 0xFFFF and end the loop; a 16-bit one would
  // wrap to 0 and run forever.
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    if (v == 0x0E) continue;                   // opens a run: tested with the fixture
    if (v >= 0xD800 && v <= 0xDFFF) continue;  // they pair: tested with the fixture
    // A negative result again means no mapping, but in this direction the substitution is the
    // EBCDIC byte 0x6F, not 0x3F.
    const int want = fam::invariant_from(v);
    units.push_back({{v}, {want < 0 ? 0x6Fu : unsigned(want)}});
  }
  fam::expect_each(*cs.get(), dir::from_ucs2, units);
}

// A text through both directions, with the state carried by the caller's
// descriptor across calls: the same descriptor converts piece after piece.
TEST(ebcdic_dbcs, state_lives_in_the_descriptor) {
  cs_t* fixture = fam::fixture("FIXEBCDICDBCS");
  ASSERT_NE(fixture, nullptr);
  // The calls below change the state fields of the descriptor they are given, so the test works on
  // a copy and leaves the fixture's own fields alone.
  cs_t cs = *fixture;
  // The pieces are zero-terminated because they are appended as C strings, so a piece cannot
  // contain the byte 0x00. The cuts fall after the shift-out and between the two bytes of a pair.
  const char pieces[][3] = {
      {'\xC1', '\x0E', 0}, {'\x45', 0, 0}, {'\x41', '\x0F', 0}, {'\xC2', 0, 0}};
  // Input that a call leaves unread stays here and is put in front of the next piece. The lone
  // 0x45 of the second piece is kept, so the third call sees 0x45 0x41 0x0F.
  std::string rest;
  fam::units out;
  for (const char* p : pieces) {
    rest += p;
    // The pointer is taken anew for each piece, since appending to or erasing from the string can
    // invalidate an earlier one.
    const char* in = rest.data();
    size_t inleft = rest.size();
    ucs2_t buf[4];
    ucs2_t* o = buf;
    size_t outleft = 4;
    const int st = zel_to_ucs2_r(&cs, &in, &inleft, &o, &outleft);
    // The second piece ends in the middle of a pair and so cannot report done. Full is ruled out
    // because at most three bytes are pending and the buffer holds four units.
    EXPECT_NE(st, CONV_FULL);
    out.insert(out.end(), buf, o);
    // The size minus inleft is the number of bytes consumed, so this drops what was read and keeps
    // the unread tail.
    rest.erase(0, rest.size() - inleft);
  }
  EXPECT_EQ(out, (fam::units{0x41, 0x4E00, 0x42}));
  // The 0x0F in the third piece has closed the run. The other direction keeps its state in a
  // separate field, which reading must not touch.
  EXPECT_EQ(cs.to_state, 0);
  EXPECT_EQ(cs.from_state, 0);

  // The units go in one at a time, so the state has to survive between calls: U+4E00 writes 0x0E
  // 0x45 0x41, and U+4E8C then writes just 0x45 0x42.
  const ucs2_t text[] = {0x41, 0x4E00, 0x4E8C};
  fam::units bytes;
  for (const ucs2_t& u : text) {
    const ucs2_t* in = &u;
    size_t inleft = 1;
    // Three bytes hold the longest output for one unit here, a shift-out and a pair.
    char buf[3];
    char* o = buf;
    size_t outleft = 3;
    EXPECT_EQ(zel_from_ucs2_r(&cs, &in, &inleft, &o, &outleft), CONV_DONE);
    // Without the cast, a byte such as 0xC1 would turn negative where char is signed and would not
    // match the expected value.
    for (char* q = buf; q < o; ++q) bytes.push_back(static_cast<unsigned char>(*q));
  }
  // The run is still open after the last character, since the converter cannot know that the text
  // is over; the closing shift-in is left to the ending call.
  EXPECT_EQ(cs.from_state, 1);
  EXPECT_EQ(cs.to_state, 0);
  char last[1];
  char* o = last;
  size_t outleft = 1;
  // The ending call passes a null input pointer with a zero count, and the descriptor alone tells
  // it whether a shift-in is due.
  const ucs2_t* none = nullptr;
  size_t zero = 0;
  EXPECT_EQ(zel_from_ucs2_r(&cs, &none, &zero, &o, &outleft), CONV_DONE);
  bytes.push_back(static_cast<unsigned char>(last[0]));
  EXPECT_EQ(bytes, (fam::units{0xC1, 0x0E, 0x45, 0x41, 0x45, 0x42, 0x0F}));
  EXPECT_EQ(cs.from_state, 0);
}

// Without the "930variant" marker the invariant small letters of a code
// page that has katakana there still convert through the built-in map.
TEST(ebcdic_dbcs, small_letters_are_invariant_without_the_marker) {
  cs_t* cs = fam::fixture("FIXEBCDIC930");
  ASSERT_NE(cs, nullptr);
  // The built-in map and the table meet at the letter a: both 0x81 and 0x62 read as U+0061, but
  // U+0061 is written as 0x81, so a text holding 0x62 does not come back byte for byte. The last
  // row shows that pairs and shifts work as usual on this fixture.
  fam::check(
      *cs,
      {
          {"bytes", dir::to_ucs2, {0x81, 0x89, 0x91, 0xA2, 0xA9}, {0x61, 0x69, 0x6A, 0x73, 0x7A}},
          {"table byte for a", dir::to_ucs2, {0x62}, {0x61}},
          {"letters", dir::from_ucs2, {0x61, 0x7A, 0x7F}, {0x81, 0xA9, 0x07}},
          {"pair", dir::from_ucs2, {0x4E00}, {0x0E, 0x45, 0x41}, DONE, all, all, 0, 1},
      });
}

}  // namespace

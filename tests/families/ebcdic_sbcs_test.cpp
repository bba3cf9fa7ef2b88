// EBCDIC single-byte converters (type 8) on the FIXEBCDIC fixture (code
// page 037 with changes) and on built tables, and the built-in code page
// maps they share with the double-byte family.
//
// FIXEBCDIC: 0xFE has no mapping; 0xBE reads as U+2032 (to Unicode only) and
// U+00B4 has none; U+2000 writes 0x40, U+FF04 0x5B and U+20AC 0x9F (from
// Unicode only); 0x15 is U+0085 and 0x25 U+000A as in code page 037; the
// substitution byte is 0xFF, the genuine mapping of U+009F (subst_ucs).
#include <cstring>

#include "families.hpp"
#include "invariants.hpp"
#include "table_builder.hpp"

using fam::all;
using fam::cat;
using fam::dir;

namespace {

// Forty invariant bytes: digits and capitals.
const fam::units eb_run40 = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
                             0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1,
                             0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xE2, 0xE3,
                             0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x40, 0x4B, 0x6B, 0x7A};
// Matches eb_run40 position by position, so cat() of either run with the same extra character
// gives input and expected output. The two must keep the same length and order: index 10 pairs
// 0xC1 with 'A', and the last four pair 0x40, 0x4B, 0x6B and 0x7A with space, full stop, comma and
// colon.
const fam::units uc_run40 = fam::ascii("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ .,:");

// Counts the nonzero entries of both flag tables. The tables are process-wide and
// fam::installed_tables can narrow them, so the counts 115 and 114 tell whether an earlier test in
// the same process left them narrowed.
bool initial_flags() {
  int eb = 0, uc = 0;
  // The comma operator keeps both sums in the one loop body; each comparison adds 0 or 1, so the
  // size of a nonzero flag does not matter.
  for (int i = 0; i < 256; ++i) eb += invar_eb_to_ucs[i] != 0, uc += invar_ucs_to_eb[i] != 0;
  return eb == 115 && uc == 114;
}

TEST(ebcdic_sbcs, fixture_to_ucs2) {
  ASSERT_TRUE(initial_flags()) << "the invariant flags were narrowed in this process";
  cs_t* cs = fam::fixture("FIXEBCDIC");
  ASSERT_NE(cs, nullptr);
  ASSERT_EQ(cs->type, CS_EBCDIC_SBCS);
  // After the output, a case may give status, consumed count and room. "full after one" has room 1
  // for two bytes, so it expects one unit consumed and CONV_FULL. Cases without an explicit room
  // are also repeated by check() with every smaller room.
  fam::check(*cs,
             {
                 {"invariant letters", dir::to_ucs2, {0xC1, 0x81, 0xE9}, {0x41, 0x61, 0x5A}},
                 {"invariant run", dir::to_ucs2, cat({eb_run40, {0x4A}}), cat({uc_run40, {0xA2}})},
                 {"both line ends are U+000A", dir::to_ucs2, {0x15, 0x25}, {0x0A, 0x0A}},
                 {"no ascii fast path", dir::to_ucs2, {0x41, 0x7F}, {0xA0, 0x22}},
                 {"controls", dir::to_ucs2, {0x07, 0x3F, 0x00}, {0x7F, 0x1A, 0x00}},
                 {"not invariant: the table",
                  dir::to_ucs2,
                  {0x4A, 0x5A, 0x5B, 0xB0, 0xBA, 0xBF},
                  {0xA2, 0x21, 0x24, 0x5E, 0x5B, 0xD7}},
                 {"non-invariant controls", dir::to_ucs2, {0x04, 0x06, 0x20}, {0x9C, 0x86, 0x80}},
                 {"the substitution byte is a character", dir::to_ucs2, {0xFF}, {0x9F}},
                 {"to-only mapping", dir::to_ucs2, {0xBE}, {0x2032}},
                 {"no mapping", dir::to_ucs2, {0xFE, 0xC1}, {0x3F, 0x41}},
                 {"no room", dir::to_ucs2, {0xC1}, {}, CONV_FULL, 0, 0},
                 {"full after one", dir::to_ucs2, {0xC1, 0xC2}, {0x41}, CONV_FULL, 1, 1},
             });
}

// Room counts UTF-8 bytes here, not characters. With room 2, 0xC1 takes one byte and 0x4A needs
// two (0xC2 0xA2), so the call must stop after one input byte instead of writing half a character.
TEST(ebcdic_sbcs, fixture_to_utf8) {
  cs_t* cs = fam::fixture("FIXEBCDIC");
  ASSERT_NE(cs, nullptr);
  fam::check(*cs, {
                      {"invariant", dir::to_utf8, {0xC1, 0x15}, {0x41, 0x0A}},
                      {"two bytes", dir::to_utf8, {0x4A}, {0xC2, 0xA2}},
                      {"three bytes", dir::to_utf8, {0xBE}, {0xE2, 0x80, 0xB2}},
                      {"two bytes, one left", dir::to_utf8, {0xC1, 0x4A}, {0x41}, CONV_FULL, 1, 2},
                      {"three bytes, two left", dir::to_utf8, {0xBE}, {}, CONV_FULL, 0, 2},
                      {"question mark", dir::to_utf8, {0xFE}, {0x3F}},
                  });
}

// Expects 0x6F, the EBCDIC question mark, for whatever has no mapping. A surrogate pair takes two
// units and gives one 0x6F, while each lone surrogate gives its own.
TEST(ebcdic_sbcs, fixture_from_ucs2) {
  cs_t* cs = fam::fixture("FIXEBCDIC");
  ASSERT_NE(cs, nullptr);
  // In "high surrogate at the end" check() supplies room 2 for the single output byte. With room 1
  // the output would be full after 0xC1, and the call would report CONV_FULL before it looked at
  // the surrogate.
  fam::check(
      *cs,
      {
          {"invariant", dir::from_ucs2, {0x41, 0x61, 0x30}, {0xC1, 0x81, 0xF0}},
          {"invariant run", dir::from_ucs2, cat({uc_run40, {0xA2}}), cat({eb_run40, {0x4A}})},
          {"newline is 0x15", dir::from_ucs2, {0x0A}, {0x15}},
          {"U+007F", dir::from_ucs2, {0x7F}, {0x07}},
          {"question mark is invariant", dir::from_ucs2, {0x3F}, {0x6F}},
          {"not invariant: the table",
           dir::from_ucs2,
           {0x24, 0x21, 0x5B, 0xE9, 0x80, 0xA4},
           {0x5B, 0x5A, 0xBA, 0x51, 0x20, 0x9F}},
          {"U+0085 goes to the table", dir::from_ucs2, {0x85}, {0x15}},
          {"subst_ucs keeps the substitution byte", dir::from_ucs2, {0x9F}, {0xFF}},
          {"unmapped", dir::from_ucs2, {0xB4, 0x4E00, 0xFFFF}, {0x6F, 0x6F, 0x6F}},
          {"to-only mapping is not written", dir::from_ucs2, {0x2032}, {0x6F}},
          {"from-only mappings", dir::from_ucs2, {0x2000, 0xFF04, 0x20AC}, {0x40, 0x5B, 0x9F}},
          {"a surrogate pair is one character", dir::from_ucs2, {0xD83D, 0xDE00}, {0x6F}},
          {"lone surrogates", dir::from_ucs2, {0xDE00, 0xD83D, 0x41}, {0x6F, 0x6F, 0xC1}},
          {"high surrogate at the end", dir::from_ucs2, {0x41, 0xD83D}, {0xC1}, CONV_PARTIAL, 1},
          {"full", dir::from_ucs2, {0x41, 0x42}, {0xC1}, CONV_FULL, 1, 1},
      });
}

TEST(ebcdic_sbcs, fixture_from_utf8) {
  cs_t* cs = fam::fixture("FIXEBCDIC");
  ASSERT_NE(cs, nullptr);
  // Malformed input is replaced byte by byte: the overlong 0xC1 0x81 gives two question marks, and
  // 0xF8 gives one without swallowing the three letters after it. A well-formed four-byte sequence
  // gives just one, and a sequence cut off at the end is left unconsumed with CONV_PARTIAL.
  fam::check(
      *cs,
      {
          {"ascii is decoded, not copied", dir::from_utf8, {0x41, 0x0A}, {0xC1, 0x15}},
          {"two bytes", dir::from_utf8, {0xC3, 0xA9}, {0x51}},
          {"overlong 'A' is not A", dir::from_utf8, {0xC1, 0x81}, {0x6F, 0x6F}},
          {"lone continuation byte", dir::from_utf8, {0x80}, {0x6F}},
          {"cut off", dir::from_utf8, {0xC3}, {}, CONV_PARTIAL, 0},
          {"cut off after a character",
           dir::from_utf8,
           {0x41, 0xE2, 0x82},
           {0xC1},
           CONV_PARTIAL,
           1},
          {"four-byte sequence is one character", dir::from_utf8, {0xF0, 0x9F, 0x98, 0x80}, {0x6F}},
          {"0xF8 starts nothing",
           dir::from_utf8,
           {0xF8, 0x41, 0x42, 0x43},
           {0x6F, 0xC1, 0xC2, 0xC3}},
      });
}

// A table that contradicts the invariant characters: they still convert
// through the built-in maps, and the others through the table.
TEST(ebcdic_sbcs, invariants_never_read_the_table) {
  zel_test::table_builder b(CS_EBCDIC_SBCS, "CONTRA");
  // The entries for 0xC1 and 0x15 contradict the built-in map and must be ignored. 0x4A is not
  // invariant, so its entry must be used; without it the test could not tell a skipped table from
  // an unread one.
  b.sbcs_to(0xC1, 0x00E9).sbcs_to(0x15, 0x0085).sbcs_to(0x4A, 0x00A2);
  // U+0041 and U+000A carry wrong bytes on purpose, 0x99 and 0x25 instead of 0xC1 and 0x15. U+0024
  // and U+0085 are the counterparts that have to come from the table.
  b.sbcs_from(0x0041, 0x99).sbcs_from(0x000A, 0x25).sbcs_from(0x0024, 0x5B).sbcs_from(0x0085, 0x15);
  zel_test::cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  fam::check(*cs.get(), {
                            {"0xC1 is U+0041", dir::to_ucs2, {0xC1}, {0x41}},
                            {"0x15 is U+000A", dir::to_ucs2, {0x15}, {0x0A}},
                            {"0x4A from the table", dir::to_ucs2, {0x4A}, {0xA2}},
                            {"U+0041 is 0xC1", dir::from_ucs2, {0x41}, {0xC1}},
                            {"U+000A is 0x15", dir::from_ucs2, {0x0A}, {0x15}},
                            {"U+0024 from the table", dir::from_ucs2, {0x24}, {0x5B}},
                            {"U+0085 from the table", dir::from_ucs2, {0x85}, {0x15}},
                            {"utf-8 'A' is 0xC1", dir::from_utf8, {0x41}, {0xC1}},
                        });
}

// On a table with no mappings at all, exactly the invariant characters
// convert, to exactly the documented codes; everything else is the
// question mark.
TEST(ebcdic_sbcs, empty_table_leaves_the_invariant_characters) {
  zel_test::table_builder b(CS_EBCDIC_SBCS, "EMPTY");
  b.subst(0xFFFF, 0x3F);  // nothing genuinely maps to the substitution byte
  zel_test::cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  // Expectations are gathered first and then converted in one call per direction, which works
  // because this family keeps no state from one character to the next.
  std::vector<fam::item> bytes, units;
  for (unsigned byte = 0; byte < 256; ++byte) {
    // A negative result means the byte is not invariant. The empty table then leaves only U+003F,
    // and the flag for that byte has to be zero.
    const int want = fam::invariant_to(byte);
    bytes.push_back({{byte}, {want < 0 ? 0x3Fu : unsigned(want)}});
    EXPECT_EQ(invar_eb_to_ucs[byte] != 0, want >= 0) << byte;
  }
  // The counter is wider than 16 bits so that the loop can end: a 16-bit one would wrap from
  // 0xFFFF to 0 and stay within the bound.
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    // In one long row 0xDBFF would stand right before 0xDC00 and the two would give one question
    // mark where the list expects two.
    if (v >= 0xD800 && v <= 0xDFFF) continue;  // they pair: fixture_from_ucs2
    const int want = fam::invariant_from(v);
    units.push_back({{v}, {want < 0 ? 0x6Fu : unsigned(want)}});
    // The flags are indexed by values up to 0xFF only, so larger code units are checked through
    // the conversion alone.
    if (v <= 0xFF) {
      EXPECT_EQ(invar_ucs_to_eb[v] != 0, want >= 0) << v;
    }
  }
  fam::expect_each(*cs.get(), dir::to_ucs2, bytes);
  fam::expect_each(*cs.get(), dir::from_ucs2, units);
}

// The substitution rule with the EBCDIC question mark 0x6F.
TEST(ebcdic_sbcs, substitution_byte_rule) {
  zel_test::table_builder b(CS_EBCDIC_SBCS, "SUBSTEB");
  // Two values write the substitution byte 0xFE, but only U+00E9 is subst_ucs, so U+0100 counts as
  // unmapped and becomes 0x6F. U+0101 writes 0x3F, an ordinary byte in this table, and has to keep
  // it.
  b.subst(0x00E9, 0xFE).sbcs(0xFE, 0x00E9).sbcs_from(0x0100, 0xFE).sbcs_from(0x0101, 0x3F);
  zel_test::cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  fam::check(*cs.get(),
             {
                 {"subst_ucs keeps the substitution byte", dir::from_ucs2, {0xE9}, {0xFE}},
                 {"another value on the substitution byte", dir::from_ucs2, {0x100}, {0x6F}},
                 {"an entry that is not the substitution byte", dir::from_ucs2, {0x101}, {0x3F}},
                 {"an unmapped value", dir::from_ucs2, {0x102}, {0x6F}},
             });
  zel_test::table_builder f(CS_EBCDIC_SBCS, "SUBSTFF");
  // Here subst_ucs is U+FFFF itself, and U+FFFF must still become 0x6F: the exception that lets
  // subst_ucs keep the substitution byte does not extend to it.
  f.subst(0xFFFF, 0x3F);
  zel_test::cs_holder cf(f.open());
  ASSERT_NE(cf.get(), nullptr);
  fam::check(*cf.get(), {
                            {"U+FFFF with subst_ucs U+FFFF", dir::from_ucs2, {0xFFFF}, {0x6F}},
                        });
}

// The built-in maps hold code page 1047 at every position the converters
// read, with U+000A for the byte 0x15.
TEST(ebcdic_sbcs, built_in_maps_agree_with_the_invariant_list) {
  // Both lists return a negative number for bytes they do not cover, and those positions of the
  // map are left unchecked. A byte on both lists would have to satisfy both.
  for (unsigned b = 0; b < 256; ++b) {
    const int u = fam::invariant_to(b);
    if (u >= 0) {
      EXPECT_EQ(def_eb_to_ucs[b], unsigned(u)) << b;
    }
    const int c = fam::double_byte_control(b);
    if (c >= 0) {
      EXPECT_EQ(def_eb_to_ucs[b], unsigned(c)) << b;
    }
  }
  for (unsigned v = 0; v < 256; ++v) {
    const int e = fam::invariant_from(v);
    if (e >= 0) {
      EXPECT_EQ(def_ucs_to_eb[v], unsigned(e)) << v;
    }
  }
  // The built-in map has only the question mark for U+0085, so the 0x15 that other tests expect
  // for it can come from nowhere but the codeset's table.
  EXPECT_EQ(def_ucs_to_eb[0x85], 0x6F);
  // Two bytes read as U+000A but only 0x15 is written for it, so 0x25 does not survive a round
  // trip.
  EXPECT_EQ(def_eb_to_ucs[0x25], 0x0A);
}

}  // namespace

// ASCII single-byte converters (type 1) on the FIXSBCS fixture and on small
// built tables that show where the ASCII fast path and the table part.
//
// FIXSBCS: 0xA0-0xFF are U+00A0-U+00FF; 0x80 is U+20AC; 0x81 has no mapping;
// 0x9F reads as U+0178, which writes the question mark; U+FF01 writes 0x21
// and U+2002 writes 0xA0 (from Unicode only); the substitution byte is 0xFF,
// the genuine mapping of U+00FF (subst_ucs).
#include "families.hpp"
#include "table_builder.hpp"

using fam::all;
using fam::ascii;
using fam::cat;
using fam::dir;

namespace {

// Forty ASCII bytes: a run long enough for the block-wise fast path, cut at
// every room by the smaller-room pass of fam::check.
const fam::units run40 = ascii("0123456789abcdefghijklmnopqrstuvwxyzABCD");

TEST(ascii_sbcs, fixture_to_ucs2) {
  cs_t* cs = fam::fixture("FIXSBCS");
  ASSERT_NE(cs, nullptr);
  ASSERT_EQ(cs->type, CS_ASCII_SBCS);
  fam::check(*cs, {
                      {"ascii", dir::to_ucs2, {0x00, 0x41, 0x7F}, {0x00, 0x41, 0x7F}},
                      {"ascii run then a table byte", dir::to_ucs2, cat({run40, {0x80}}),
                       cat({run40, {0x20AC}})},
                      {"table byte", dir::to_ucs2, {0x80, 0xE9, 0xFF}, {0x20AC, 0xE9, 0xFF}},
                      {"no mapping", dir::to_ucs2, {0x81, 0x41}, {0x3F, 0x41}},
                      {"to-only mapping", dir::to_ucs2, {0x9F}, {0x178}},
                      {"empty input", dir::to_ucs2, {}, {}},
                      {"no room", dir::to_ucs2, {0x41}, {}, CONV_FULL, 0, 0},
                      {"full after ascii", dir::to_ucs2, {0x41, 0x80}, {0x41}, CONV_FULL, 1, 1},
                      {"input and output end together",
                       dir::to_ucs2,
                       {0x41, 0x80},
                       {0x41, 0x20AC},
                       CONV_DONE,
                       all,
                       2},
                  });
}

TEST(ascii_sbcs, fixture_to_utf8) {
  cs_t* cs = fam::fixture("FIXSBCS");
  ASSERT_NE(cs, nullptr);
  fam::check(*cs, {
                      {"ascii", dir::to_utf8, {0x41, 0x00}, {0x41, 0x00}},
                      {"three bytes", dir::to_utf8, {0x80}, {0xE2, 0x82, 0xAC}},
                      {"two bytes", dir::to_utf8, {0xE9}, {0xC3, 0xA9}},
                      {"question mark is one byte", dir::to_utf8, {0x81}, {0x3F}},
                      {"three bytes, two left", dir::to_utf8, {0x80}, {}, CONV_FULL, 0, 2},
                      {"two bytes, one left", dir::to_utf8, {0x41, 0xE9}, {0x41}, CONV_FULL, 1, 2},
                      {"ascii run then euro", dir::to_utf8, cat({run40, {0x80}}),
                       cat({run40, {0xE2, 0x82, 0xAC}})},
                  });
}

TEST(ascii_sbcs, fixture_from_ucs2) {
  cs_t* cs = fam::fixture("FIXSBCS");
  ASSERT_NE(cs, nullptr);
  fam::check(
      *cs,
      {
          {"ascii", dir::from_ucs2, {0x41, 0x7F, 0x00}, {0x41, 0x7F, 0x00}},
          {"ascii run then euro", dir::from_ucs2, cat({run40, {0x20AC}}), cat({run40, {0x80}})},
          {"table unit", dir::from_ucs2, {0x20AC, 0xE9}, {0x80, 0xE9}},
          {"the first unit past ascii is looked up", dir::from_ucs2, {0x80}, {0x3F}},
          {"subst_ucs keeps the substitution byte", dir::from_ucs2, {0xFF}, {0xFF}},
          {"unmapped unit", dir::from_ucs2, {0x4E00}, {0x3F}},
          {"to-only mapping is not written", dir::from_ucs2, {0x178}, {0x3F}},
          {"from-only mapping to ascii", dir::from_ucs2, {0xFF01}, {0x21}},
          {"from-only mapping", dir::from_ucs2, {0x2002}, {0xA0}},
          {"U+FFFF", dir::from_ucs2, {0xFFFF}, {0x3F}},
          {"a surrogate pair is one character",
           dir::from_ucs2,
           {0xD83D, 0xDE00, 0x41},
           {0x3F, 0x41}},
          {"lone surrogates", dir::from_ucs2, {0xDE00, 0xD83D, 0x41}, {0x3F, 0x3F, 0x41}},
          {"high surrogate at the end", dir::from_ucs2, {0x41, 0xD83D}, {0x41}, CONV_PARTIAL, 1},
          {"three units, ten bytes",
           dir::from_ucs2,
           {0x41, 0xE9, 0x42},
           {0x41, 0xE9, 0x42},
           CONV_DONE,
           all,
           10},
          {"full", dir::from_ucs2, {0x41, 0x20AC}, {0x41}, CONV_FULL, 1, 1},
      });
}

TEST(ascii_sbcs, fixture_from_utf8) {
  cs_t* cs = fam::fixture("FIXSBCS");
  ASSERT_NE(cs, nullptr);
  fam::check(
      *cs,
      {
          {"ascii", dir::from_utf8, {0x41, 0x00}, {0x41, 0x00}},
          {"two bytes", dir::from_utf8, {0xC3, 0xA9}, {0xE9}},
          {"three bytes", dir::from_utf8, {0xE2, 0x82, 0xAC}, {0x80}},
          {"cut off after one", dir::from_utf8, {0xC3}, {}, CONV_PARTIAL, 0},
          {"cut off after ascii", dir::from_utf8, {0x41, 0xE2, 0x82}, {0x41}, CONV_PARTIAL, 1},
          {"lone continuation byte", dir::from_utf8, {0x80, 0x41}, {0x3F, 0x41}},
          // A supplementary character the codeset lacks is one substitution.
          {"four-byte sequence", dir::from_utf8, {0xF0, 0x9F, 0x98, 0x80}, {0x3F}},
          {"U+FFFF", dir::from_utf8, {0xEF, 0xBF, 0xBF}, {0x3F}},
          // 0xFF starts nothing: the bytes after it are read afresh.
          {"0xFF keeps the ascii after it",
           dir::from_utf8,
           {0xFF, 0x41, 0x42, 0x43},
           {0x3F, 0x41, 0x42, 0x43}},
          {"0xFF at the end is decided", dir::from_utf8, {0x41, 0xFF}, {0x41, 0x3F}},
          {"cut by a letter", dir::from_utf8, {0xE2, 0x82, 0x41}, {0x3F, 0x41}},
          {"overlong '/'",
           dir::from_utf8,
           {0xC0, 0xAF, 0xE0, 0x80, 0xAF},
           {0x3F, 0x3F, 0x3F, 0x3F, 0x3F}},
          {"full keeps the sequence", dir::from_utf8, {0x41, 0xC3, 0xA9}, {0x41}, CONV_FULL, 1, 1},
          {"no room comes before a cut-off sequence",
           dir::from_utf8,
           {0x41, 0xC3},
           {0x41},
           CONV_FULL,
           1,
           1},
      });
}

// A table that disagrees with ASCII: to_map says 0x41 is U+0391, the
// from-row says U+0041 is 0xC1 and U+003F is 0xBF, U+07D8 is 0xD8.  The
// converters copy ASCII without looking; decoded values go through the table.
TEST(ascii_sbcs, ascii_is_copied_decoded_values_are_looked_up) {
  zel_test::table_builder b(CS_ASCII_SBCS, "QUIRK");
  b.sbcs_to(0x41, 0x0391).sbcs_from(0x0041, 0xC1).sbcs_from(0x003F, 0xBF).sbcs_from(0x07D8, 0xD8);
  zel_test::cs_holder cs(b.open());
  ASSERT_NE(cs.get(), nullptr);
  fam::check(*cs.get(), {
                            {"byte 0x41 is ascii", dir::to_ucs2, {0x41}, {0x41}},
                            {"byte 0x41 to utf8", dir::to_utf8, {0x41}, {0x41}},
                            {"unit U+0041 is ascii", dir::from_ucs2, {0x41}, {0x41}},
                            {"utf-8 0x41 is copied", dir::from_utf8, {0x41}, {0x41}},
                            {"overlong 0x41 is two substitutions, looked up",
                             dir::from_utf8,
                             {0xC1, 0x81},
                             {0xBF, 0xBF}},
                            {"lone 0x80 is looked up as 0x3F", dir::from_utf8, {0x80}, {0xBF}},
                            // A supplementary character is no table's: the question mark itself.
                            {"four-byte sequence is one unmapped character",
                             dir::from_utf8,
                             {0xF0, 0x9F, 0x98, 0x80},
                             {0x3F}},
                        });
}

// The substitution rule: a from-row entry equal to subst_byte is the
// question mark unless the value is subst_ucs (and not U+FFFF).
TEST(ascii_sbcs, substitution_byte_rule) {
  {
    SCOPED_TRACE("subst_ucs U+00E9 maps to the substitution byte 0x1A");
    zel_test::table_builder b(CS_ASCII_SBCS, "SUBSTE9");
    b.subst(0x00E9, 0x1A).sbcs(0xE9, 0x00E9).sbcs_from(0x00E9, 0x1A);
    zel_test::cs_holder cs(b.open());
    ASSERT_NE(cs.get(), nullptr);
    fam::check(*cs.get(), {
                              {"subst_ucs", dir::from_ucs2, {0xE9}, {0x1A}},
                              {"subst_ucs from utf8", dir::from_utf8, {0xC3, 0xA9}, {0x1A}},
                              {"unmapped", dir::from_ucs2, {0xE8}, {0x3F}},
                              {"U+001A is ascii", dir::from_ucs2, {0x1A}, {0x1A}},
                          });
  }
  {
    SCOPED_TRACE("subst_ucs U+FFFF");
    zel_test::table_builder b(CS_ASCII_SBCS, "SUBSTFFFF");
    b.subst(0xFFFF, 0x1A);
    zel_test::cs_holder cs(b.open());
    ASSERT_NE(cs.get(), nullptr);
    fam::check(*cs.get(), {
                              {"U+FFFF", dir::from_ucs2, {0xFFFF}, {0x3F}},
                              {"U+FFFF from utf8", dir::from_utf8, {0xEF, 0xBF, 0xBF}, {0x3F}},
                              {"unmapped", dir::from_ucs2, {0x100}, {0x3F}},
                          });
  }
}

// Every byte and every unit, each on its own, against the fixture's UCM.
TEST(ascii_sbcs, every_byte_and_unit) {
  cs_t* cs = fam::fixture("FIXSBCS");
  ASSERT_NE(cs, nullptr);
  auto to = [](unsigned b) -> unsigned {
    if (b < 0x80 || b >= 0xA0) return b;
    switch (b) {
      case 0x80:
        return 0x20AC;
      case 0x82:
        return 0x201A;
      case 0x84:
        return 0x201E;
      case 0x85:
        return 0x2026;
      case 0x8A:
        return 0x0160;
      case 0x99:
        return 0x2122;
      case 0x9C:
        return 0x0153;
      case 0x9F:
        return 0x0178;
      default:
        return 0x3F;
    }
  };
  std::vector<fam::item> bytes, units;
  for (unsigned b = 0; b < 256; ++b) bytes.push_back({{b}, {to(b)}});
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    if (v >= 0xD800 && v <= 0xDFFF) continue;  // they pair: fixture_from_ucs2
    unsigned want = 0x3F;
    if (v < 0x80 || (v >= 0xA0 && v <= 0xFF)) want = v;
    for (unsigned b = 0x80; b < 0xA0; ++b)
      if (to(b) == v && v != 0x178 && v != 0x3F) want = b;
    if (v == 0xFF01) want = 0x21;
    if (v == 0x2002) want = 0xA0;
    units.push_back({{v}, {want}});
  }
  fam::expect_each(*cs, dir::to_ucs2, bytes);
  fam::expect_each(*cs, dir::from_ucs2, units);
}

}  // namespace

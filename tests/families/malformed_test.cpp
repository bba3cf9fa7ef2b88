// Ill-formed input in the shipped double-byte, multi-byte, GB18030 and
// stateful EBCDIC code pages: a bad sequence becomes one U+003F and ends
// before the first byte that can begin a character, so that no good byte
// is lost with it; a sequence that the byte structure completes is one
// character, assigned or not.  The expected values are ICU's (a callback
// writing U+003F), written out.  Each case runs through the restartable
// dispatcher in one call and split at every byte, through the whole-string
// functions to UCS-2 and to UTF-8, and byte by byte through zel_mbtowc.
#include <string>
#include <vector>

#include "families.hpp"

namespace {

using bytes = std::string;

struct row {
  const char* table;
  const char* what;
  bytes in;
  std::vector<ucs2_t> want;
};

const row rows[] = {
    // A lead byte, then a byte that cannot follow it: the lead alone is bad.
    {"SHIFTJIS", "lead byte, then a space", "\x93\x20\x63\x64", {0x3F, 0x20, 0x63, 0x64}},
    {"BIG5", "lead byte, then a digit", "\xA4\x30", {0x3F, 0x30}},
    {"GBK", "lead byte, then a space", "\x81\x20\x41", {0x3F, 0x20, 0x41}},
    {"CP949", "lead byte, then a space", "\x81\x20\x41", {0x3F, 0x20, 0x41}},
    {"EUCKR", "lead byte, then a space", "\xB0\x20\x41", {0x3F, 0x20, 0x41}},
    {"EUCJP", "lead byte, then a space", "\xB0\x20\x41", {0x3F, 0x20, 0x41}},
    {"EUCTW", "lead byte, then a space", "\xC4\x20\x41", {0x3F, 0x20, 0x41}},
    {"GB18030", "lead byte, then a space", "\xB0\x20\x41", {0x3F, 0x20, 0x41}},
    {"SHIFTJIS", "lead byte, then 0x7F", "\x81\x7F\x81\x40", {0x3F, 0x7F, 0x3000}},
    // A lead byte of a row without characters still takes its trail byte.
    {"SHIFTJIS", "lead of an empty row", "\x85\x40\x41", {0x3F, 0x41}},
    {"SHIFTJIS",
     "leads of empty rows",
     "\x86\x9F\xEB\x40\xEC\xFC\xEF\x80\x41",
     {0x3F, 0x3F, 0x3F, 0x3F, 0x41}},
    {"EUCJP", "lead of an empty row", "\xF5\xA1\x41", {0x3F, 0x41}},
    {"EUCJP", "lead of an empty row, twice", "\xA9\xA1\x41\x42", {0x3F, 0x41, 0x42}},
    {"EUCJP", "three-byte lead, then a lead", "\x8F\xA1\x41", {0x3F, 0x3F, 0x41}},
    {"EUCKR", "lead of an empty row", "\xAD\xA1\x41", {0x3F, 0x41}},
    {"EUCTW", "lead of an empty row", "\xAC\xA1\xC3\xFE\xFE\xA1\x41", {0x3F, 0x3F, 0x3F, 0x41}},
    // GB18030: every byte of a four-byte code in its range.
    {"GB18030", "third byte out of range", "\x81\x30\xFF\x30", {0x3F, 0x30, 0x3F, 0x30}},
    {"GB18030", "fourth byte out of range", "\x81\x3C\x81\xFF", {0x3F, 0x3C, 0x3F}},
    {"GB18030", "fourth byte a lead byte", "\x81\x30\xFC\x81", {0x3F, 0x30, 0x9F07}},
    {"GB18030", "second byte 0x7F", "\x81\x7F\x41", {0x3F, 0x7F, 0x41}},
    // Stateful EBCDIC: a shift byte is never a trail byte.
    {"CP930", "odd bytes before a shift-in", "\x0E\x45\x62\x45\x0F\xC2", {0x65E5, 0x3F, 0x42}},
    {"CP939", "lead byte, then a shift-in", "\x0E\xAB\x0F\xC1", {0x3F, 0x41}},
    {"CP933", "lead byte, then a shift-out", "\x0E\x88\x0E\x0F\xC1", {0x3F, 0x0E, 0x41}},
    {"CP937", "0x40 takes only 0x40", "\x0E\x40\x41\x41", {0x3F, 0x3B1}},
};

std::vector<ucs2_t> to_ucs2(cs_t cs, const bytes& in, std::size_t split, int* status) {
  std::vector<ucs2_t> out(2 * in.size() + 4);
  ucs2_t* o = out.data();
  size_t room = out.size();
  const char* p = in.data();
  size_t left = split;
  *status = zel_to_ucs2_r(&cs, &p, &left, &o, &room);
  if (*status == CONV_DONE || *status == CONV_PARTIAL) {
    left += in.size() - split;
    *status = zel_to_ucs2_r(&cs, &p, &left, &o, &room);
  }
  if (left != 0) *status = -1;
  out.resize(std::size_t(o - out.data()));
  return out;
}

bytes utf8_of(const std::vector<ucs2_t>& u) {
  bytes s;
  for (unsigned v : u) {
    if (v < 0x80) {
      s += char(v);
    } else if (v < 0x800) {
      s += char(0xC0 | v >> 6);
      s += char(0x80 | (v & 0x3F));
    } else {
      s += char(0xE0 | v >> 12);
      s += char(0x80 | (v >> 6 & 0x3F));
      s += char(0x80 | (v & 0x3F));
    }
  }
  return s;
}

TEST(malformed, shipped_code_pages_keep_every_good_byte) {
  if (!fam::tables_built()) GTEST_SKIP() << "the shipped tables are not built";
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.table) + ": " + r.what);
    cs_t* cs = fam::shipped(r.table);
    ASSERT_NE(cs, nullptr);
    for (std::size_t split = 0; split <= r.in.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      int status = 0;
      EXPECT_EQ(to_ucs2(*cs, r.in, split, &status), r.want);
      EXPECT_EQ(status, CONV_DONE);
    }
    std::vector<ucs2_t> whole(r.want.size() + 1);
    EXPECT_EQ(zel_to_ucs2(cs, r.in.data(), ptrdiff_t(r.in.size()), whole.data(), whole.size()),
              ptrdiff_t(r.want.size()));
    whole.resize(r.want.size());
    EXPECT_EQ(whole, r.want);
    const bytes want8 = utf8_of(r.want);
    bytes out8(want8.size() + 1, '\0');
    EXPECT_EQ(zel_to_utf8(cs, r.in.data(), ptrdiff_t(r.in.size()), out8.data(), out8.size()),
              ptrdiff_t(want8.size()));
    out8.resize(want8.size());
    EXPECT_EQ(out8, want8);
    // Character by character on a private copy of the descriptor: the same
    // boundaries (a shift byte is consumed with the character after it).
    cs_t copy = *cs;
    std::vector<ucs2_t> chars;
    for (std::size_t at = 0; at < r.in.size();) {
      ucs2_t u = 0;
      const int n = zel_mbtowc(&copy, &u, r.in.data() + at, r.in.size() - at);
      ASSERT_GE(n, 1) << "at " << at;
      chars.push_back(u);
      at += std::size_t(n);
    }
    EXPECT_EQ(chars, r.want);
  }
}

// The lead bytes of rows without any character in the shipped tables are
// lead bytes all the same: with a trail byte they are one unassigned
// two-byte character, and the byte after it is kept.
TEST(malformed, leads_of_empty_rows_take_their_trail_byte) {
  if (!fam::tables_built()) GTEST_SKIP() << "the shipped tables are not built";
  const struct {
    const char* table;
    std::vector<unsigned> leads;
    unsigned trail;
  } cases[] = {
      {"SHIFTJIS", {0x85, 0x86, 0xEB, 0xEC, 0xEF}, 0x40},
      {"EUCJP", {0xA9, 0xAA, 0xAB, 0xAC, 0xAE, 0xAF, 0xF5, 0xF6, 0xF7, 0xF8, 0xFD, 0xFE}, 0xA1},
      {"EUCKR", {0xAD, 0xAE, 0xAF}, 0xA1},
      {"EUCTW", {0xAC, 0xB0, 0xC1, 0xC3, 0xFE}, 0xA1},
  };
  for (const auto& c : cases) {
    cs_t* cs = fam::shipped(c.table);
    ASSERT_NE(cs, nullptr) << c.table;
    for (unsigned lead : c.leads) {
      SCOPED_TRACE(std::string(c.table) + " lead " + std::to_string(lead));
      const bytes in{char(lead), char(c.trail), 'A'};
      int status = 0;
      EXPECT_EQ(to_ucs2(*cs, in, in.size(), &status), (std::vector<ucs2_t>{0x3F, 0x41}));
      EXPECT_EQ(status, CONV_DONE);
    }
  }
}

}  // namespace

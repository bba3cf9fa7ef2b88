// The string and character functions on the compiled fixture tables (one
// per table family): the double-byte boundary cases on a Shift_JIS shaped
// table, characters cut off by the terminator in every family, and random
// strings in exact-size heap blocks through every scan.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/char_conv.hpp"
#include "text_fixtures.hpp"
#include "zel.h"

using text_test::bytes;
using text_test::heap_buf;
using text_test::heap_str;

namespace {

cs_t* fixture(const char* name) {
  const std::string path = std::string(ZEL_BINARY_DIR) + "/tests/fixtures/" + name;
  return zel_cs_new(path.c_str());
}

struct fixtures {
  zel_test::cs_holder dbcs{fixture("FIXDBCS")}, mbcs{fixture("FIXMBCS")},
      mbcs4{fixture("FIXMBCS4")}, gb{fixture("FIXGB18030")}, ebcdic{fixture("FIXEBCDICDBCS")},
      sbcs{fixture("FIXSBCS")}, ebcdic_sbcs{fixture("FIXEBCDIC")};
  static fixtures& get() {
    static fixtures f;
    return f;
  }
  std::vector<cs_t*> all() const {
    return {dbcs.get(), mbcs.get(),        mbcs4.get(), gb.get(), ebcdic.get(),
            sbcs.get(), ebcdic_sbcs.get(), utf8_cs,     os_cs};
  }
};

long at(const char* s, const char* p) { return p == nullptr ? -1 : long(p - s); }

}  // namespace

TEST(fixture_tables, open) {
  for (cs_t* cs : fixtures::get().all()) ASSERT_NE(cs, nullptr);
  EXPECT_EQ(fixtures::get().dbcs->type, CS_ASCII_DBCS);
  EXPECT_EQ(fixtures::get().ebcdic->type, CS_EBCDIC_DBCS);
}

TEST(fixture_tables, shift_jis_shaped_boundaries) {
  cs_t* cs = fixtures::get().dbcs.get();
  ASSERT_NE(cs, nullptr);
  const heap_str pair(bytes({0x81, 0x5C}));
  EXPECT_EQ(zel_strchr(cs, pair.get(), 0x5C), nullptr);
  const heap_str pa(bytes({0x81, 0x5C, 0x61})), backslash("\\");
  EXPECT_EQ(zel_strcspn(cs, pa.get(), backslash.get()), 3u);
  const heap_str pb(bytes({0x81, 0x5C, 0x5C}));
  EXPECT_EQ(at(pb.get(), zel_strstr(cs, pb.get(), backslash.get())), 2);
  const heap_str ap(bytes({0x61, 0x81, 0x5C}));
  EXPECT_EQ(zel_strnlen(cs, ap.get(), 2), 1u);
  EXPECT_EQ(zel_strnlen(cs, ap.get(), 3), 3u);
  heap_buf<char> dst(2, '~');
  zel_strncpy(cs, dst.get(), ap.get(), 2);
  EXPECT_EQ(std::string(dst.get(), 2), bytes({0x61, 0x00}));
  ucs2_t u = 0;
  EXPECT_EQ(zel_mbtowc(cs, &u, pair.get(), 2), 2);
  EXPECT_EQ(u, 0x2015);
}

TEST(fixture_tables, cut_off_characters_in_every_family) {
  fixtures& f = fixtures::get();
  struct {
    const char* name;
    cs_t* cs;
    std::string in;
    std::vector<ucs2_t> units;  // zel_mbstowcs, terminator included
  } cases[] = {
      {"dbcs_lead", f.dbcs.get(), bytes({0x61, 0x81}), {0x61, 0x3F, 0}},
      // 0x8F 0xA2 is one bad sequence: no three-byte character has 0x00 last.
      {"mbcs_three_cut", f.mbcs.get(), bytes({0x61, 0x8F, 0xA2}), {0x61, 0x3F, 0}},
      {"mbcs_two_cut", f.mbcs.get(), bytes({0xA4}), {0x3F, 0}},
      {"mbcs_three_whole", f.mbcs.get(), bytes({0x8F, 0xB0, 0xA1}), {0x4E02, 0}},
      // 0x8E 0xA2 is bad (0xA1, a lead byte, begins the next sequence), then
      // 0xA1 is cut off.
      {"mbcs4_four_cut", f.mbcs4.get(), bytes({0x8E, 0xA2, 0xA1}), {0x3F, 0x3F, 0}},
      {"mbcs4_four_whole", f.mbcs4.get(), bytes({0x8E, 0xA2, 0xA1, 0xA1}), {0x4E42, 0}},
      {"gb_four_cut", f.gb.get(), bytes({0x81, 0x30, 0x81}), {0x3F, 0x30, 0x3F, 0}},
      {"gb_two_cut", f.gb.get(), bytes({0x61, 0xB0}), {0x61, 0x3F, 0}},
      {"gb_two_whole", f.gb.get(), bytes({0xB0, 0xA1}), {0x554A, 0}},
      {"ebcdic_lead_in_run", f.ebcdic.get(), bytes({0x0E, 0x42}), {0x3F, 0x3F, 0}},
      {"ebcdic_closed_run", f.ebcdic.get(), bytes({0x0E, 0x42, 0xC1, 0x0F}), {0xFF21, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.cs, nullptr);
    const heap_str s(c.in);
    const std::size_t n = c.units.size();
    heap_buf<ucs2_t> out(n, 0x7777);
    EXPECT_EQ(zel_mbstowcs(c.cs, out.get(), s.get(), n), std::ptrdiff_t(n - 1));
    EXPECT_EQ(out.vec(), c.units);
    EXPECT_EQ(zel_strnlen(c.cs, s.get(), SIZE_MAX), c.in.size());
  }
}

// Random text over the bytes that matter (ASCII, leads, trails, shifts), in
// exact-size heap blocks, through every function and every family: no read
// past the terminator, every result inside the string, every walk ending on
// the terminator, and the length shortcuts equal to the converted lengths.
TEST(fixture_tables, random_strings_stay_inside) {
  const unsigned char alphabet[] = {0x61, 0x5C, 0x30, 0x0E, 0x0F, 0x40, 0x42, 0xC1, 0x80, 0x81,
                                    0x8E, 0x8F, 0xA1, 0xA2, 0xB0, 0xC3, 0xA9, 0xE2, 0xF0, 0xFF};
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1), len(0, 9);
  for (cs_t* cs0 : fixtures::get().all()) {
    ASSERT_NE(cs0, nullptr);
    SCOPED_TRACE(zel_get_cs_name(cs0));
    for (int round = 0; round < 300; ++round) {
      std::string str;
      const std::size_t k = len(rng);
      for (std::size_t i = 0; i < k; ++i) str.push_back(char(alphabet[pick(rng)]));
      const heap_str s(str);
      const heap_str set(std::string(1, char(alphabet[pick(rng)])) + char(alphabet[pick(rng)]));
      cs_t cs = *cs0;
      // Walks by both lengths (the state moving along, as in a scan) end
      // exactly on the terminator.
      std::size_t full = 0, unit = 0;
      cs_t walk = *cs0;
      while (s.get()[full] != 0) {
        cs_t conv = walk;
        cs_t* p1 = &walk;
        const std::size_t a = zel::full_length(p1, s.get() + full);
        ASSERT_EQ(a, zel::full_length_converted(&conv, s.get() + full));
        ASSERT_EQ(walk.to_state, conv.to_state);
        full += a;
        ASSERT_LE(full, str.size());
      }
      walk = *cs0;
      while (s.get()[unit] != 0) {
        cs_t conv = walk;
        cs_t* p1 = &walk;
        const std::size_t a = zel::unit_length(p1, s.get() + unit);
        ASSERT_EQ(a, zel::unit_length_converted(&conv, s.get() + unit));
        ASSERT_EQ(walk.to_state, conv.to_state);
        unit += a;
        ASSERT_LE(unit, str.size());
      }
      EXPECT_EQ(zel_strnlen(&cs, s.get(), SIZE_MAX), str.size());
      const char* end = s.get() + str.size();
      for (int c : {0x5C, 0x81, 0xA9, 0x00}) {
        const char* p = zel_strchr(&cs, s.get(), c);
        EXPECT_TRUE(p == nullptr || p <= end);
        p = zel_strrchr(&cs, s.get(), c);
        EXPECT_TRUE(p == nullptr || p <= end);
      }
      EXPECT_LE(zel_strspn(&cs, s.get(), set.get()), str.size());
      EXPECT_LE(zel_strcspn(&cs, s.get(), set.get()), str.size());
      const char* p = zel_strpbrk(&cs, s.get(), set.get());
      EXPECT_TRUE(p == nullptr || p < end);
      p = zel_strstr(&cs, s.get(), set.get());
      EXPECT_TRUE(p == nullptr || p < end);
      const std::ptrdiff_t units = zel_mbstowcs(&cs, nullptr, s.get(), 0);
      if (units >= 0) {
        heap_buf<ucs2_t> u(std::size_t(units) + 1);
        EXPECT_EQ(zel_mbstowcs(&cs, u.get(), s.get(), std::size_t(units) + 1), units);
        // Back to native: a copy cut anywhere holds whole characters.
        for (std::size_t n = 0; n <= str.size(); ++n) {
          heap_buf<char> dst(n, '~');
          zel_strncpy(&cs, dst.get(), s.get(), n);
        }
      }
      const heap_str tok(str);
      char* save = nullptr;
      for (char* t = zel_strtok(&cs, tok.get(), set.get(), &save); t != nullptr;
           t = zel_strtok(&cs, nullptr, set.get(), &save)) {
        EXPECT_LE(t, tok.get() + str.size());
      }
    }
  }
}

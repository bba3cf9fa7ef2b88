// The multi-byte tables' derived view and the paths that read it: the view
// against the tables it is built from, the AVX-512 kernels through it
// against the reader's and the writer's rules, and the converters at every
// level (per character, the scalar block paths, the kernels) in both
// modes, with and without a view.
#include "conv/simd_mbcs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codeset/codeset.hpp"
#include "codeset/mbcs_view.hpp"
#include "codeset/table_view.hpp"
#include "conv/report.hpp"
#include "conv/simd.hpp"
#include "conv/utf8_rules.hpp"
#include "two_byte_rules.hpp"
#include "zel.h"

namespace {

using zel::simd::isa;

using zel_test::expect_run;
using zel_test::pair_value;
using zel_test::table_path;

// The writer's bytes for BMP character v (not a surrogate), empty for none.
std::vector<unsigned char> code_bytes(const zel::table_view& t, std::uint32_t v) {
  if (v < 0x80) return {static_cast<unsigned char>(v)};
  const std::size_t e = t.row(t.from_index(v >> 8)) + 4 * (v & 0xFF);
  const std::uint16_t p = t.u16(e), w = t.u16(e + 2);
  if (w <= 0xFF) return {static_cast<unsigned char>(w)};
  if (p == 0xFFFF) return {};
  const std::size_t rec = t.prefix(p);
  std::vector<unsigned char> r(t.data() + rec, t.data() + rec + t.u16(rec + 14));
  r.push_back(static_cast<unsigned char>(w >> 8));
  r.push_back(static_cast<unsigned char>(w));
  return r;
}

class mbcs_tables : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    cs = zel_cs_new(table_path(GetParam()).c_str());
    ASSERT_NE(cs, nullptr);
    ASSERT_EQ(cs->type, CS_ASCII_MBCS);
  }
  void TearDown() override {
    if (cs != nullptr) zel_cs_free(cs);
    zel::simd::use_isa_for_tests(zel::simd::best());
  }
  cs_t* cs = nullptr;
};

// Every pair through the view is the reader's value (none for a second
// byte below 0x80, which the view leaves to the trie), the pads hold no
// value, and the two-byte prefix record has no leading bytes and is one that
// from-entries name.
void expect_view_of(const zel::table_view& t, const zel::mbcs_view& view) {
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
    for (unsigned trail = 0; trail <= 0xFF; ++trail)
      ASSERT_EQ(zel::view_pair(view, lead, trail),
                trail < 0x80 ? 0xFFFF : pair_value(t, lead, trail))
          << std::hex << lead << " " << trail;
  for (std::size_t i = 0; i < zel::pair_row; ++i) EXPECT_EQ(view.rows[i], 0xFFFF);
  for (std::size_t i = 1; i <= zel::pair_view_pad; ++i) {
    EXPECT_EQ(view.rows[-std::ptrdiff_t(i)], 0xFFFF);
    EXPECT_EQ(view.rows[view.row_count * zel::pair_row + i - 1], 0xFFFF);
  }
  const std::uint16_t two = view.two_byte_prefix;
  ASSERT_NE(two, 0xFFFF);
  EXPECT_EQ(t.u16(t.prefix(two) + 14), 0u);
  std::size_t named = 0;
  for (std::uint32_t v = 0x80; v < 0x10000; ++v) {
    const std::size_t e = t.row(t.from_index(v >> 8)) + 4 * (v & 0xFF);
    if (t.u16(e) == two && t.u16(e + 2) > 0xFF) ++named;
  }
  EXPECT_GT(named, 0u);
}

TEST_P(mbcs_tables, view_holds_the_tables_values) {
  const zel::mbcs_view* view = zel::mbcs_view_of(cs->table);
  ASSERT_NE(view, nullptr);
  expect_view_of(zel::table_view(cs->table), *view);
}

// A descriptor opened again shares the view; one freed with the image and
// opened anew gets a new one.
TEST_P(mbcs_tables, view_lives_with_its_image) {
  cs_t* again = zel_cs_new(table_path(GetParam()).c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->table, cs->table);
  EXPECT_EQ(zel::mbcs_view_of(again->table), zel::mbcs_view_of(cs->table));
  zel_cs_free(again);
  zel_cs_free(cs);
  cs = nullptr;
  zel::release_unused_tables();
  cs = zel_cs_new(table_path(GetParam()).c_str());
  ASSERT_NE(cs, nullptr);
  const zel::mbcs_view* view = zel::mbcs_view_of(cs->table);
  ASSERT_NE(view, nullptr);
  expect_view_of(zel::table_view(cs->table), *view);
}

// ---------------------------------------------------------------------------
// Text of a multi-byte table: ASCII, two-byte characters with and without
// a value, and now and then a single shift (0x8E) or three-byte (0x8F)
// character, a stray byte, or a lead followed by ASCII; and the same
// characters as UCS-2, with unmapped ones, three-byte codes and
// surrogates.

struct mbcs_text {
  explicit mbcs_text(const unsigned char* image) {
    const zel::table_view t(image);
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
      for (unsigned trail = 0x80; trail <= 0xFF; ++trail)
        (pair_value(t, lead, trail) == 0xFFFF ? unmapped : mapped).push_back(lead << 8 | trail);
    for (std::uint32_t v = 0x80; v < 0x10000; ++v) {
      if (zel::simd::is_surrogate(v)) continue;
      const std::size_t n = code_bytes(t, v).size();
      (n == 0 ? no_code : n <= 2 ? short_code : long_code).push_back(v);
    }
  }
  std::vector<unsigned char> bytes(std::uint32_t& seed, std::size_t min_bytes,
                                   unsigned bad_every) const {
    return zel_test::make_euc_text(seed, min_bytes, bad_every, mapped, unmapped);
  }
  std::vector<ucs2_t> units(std::uint32_t& seed, std::size_t min_units, unsigned bad_every) const {
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    auto pick_of = [&](const std::vector<std::uint32_t>& from) {
      return static_cast<ucs2_t>(from[next() % from.size()]);
    };
    std::vector<ucs2_t> r;
    const std::uint32_t ascii_share = next() % 4;
    while (r.size() < min_units) {
      const std::uint32_t pick = next();
      if (bad_every != 0 && pick % bad_every == 0) {
        switch (next() % 4) {
          case 0:
            if (!no_code.empty()) r.push_back(pick_of(no_code));
            break;
          case 1:
            if (!long_code.empty()) r.push_back(pick_of(long_code));
            break;
          case 2:
            r.push_back(0xD83D), r.push_back(0xDE00);
            break;
          default:
            r.push_back(static_cast<ucs2_t>(0xD800 + next() % 0x800));
        }
      } else if (pick % 8 < 2 * ascii_share) {
        r.push_back(static_cast<ucs2_t>(next() % 0x80));
      } else {
        r.push_back(pick_of(short_code));
      }
    }
    return r;
  }
  // The same characters as UTF-8, a lone surrogate as its ill-formed
  // three bytes, and now and then more ill-formed or cut sequences.
  std::vector<unsigned char> utf8(std::uint32_t& seed, std::size_t min_bytes,
                                  unsigned bad_every) const {
    std::vector<unsigned char> r;
    while (r.size() < min_bytes) {
      const std::vector<ucs2_t> u = units(seed, 16, bad_every);
      for (std::size_t i = 0; i < u.size(); ++i) {
        std::uint32_t v = u[i];
        if (v - 0xD800 < 0x400 && i + 1 < u.size() && u[i + 1] - 0xDC00u < 0x400)
          v = 0x10000 + ((v - 0xD800) << 10) + (u[++i] - 0xDC00u);
        unsigned char buf[4], *o = buf;
        if (zel::simd::is_surrogate(v)) {
          buf[0] = 0xED, buf[1] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
          buf[2] = static_cast<unsigned char>(0x80 | (v & 0x3F)), o = buf + 3;
        } else {
          zel::conv::encode_utf8(v, o, buf + 4);
        }
        r.insert(r.end(), buf, o);
      }
      if (bad_every != 0 && (seed >> 9) % 3 == 0) {
        static const std::vector<std::vector<unsigned char>> bad = {
            {0xC0, 0xAF}, {0xE0, 0x80, 0xAF}, {0x80}, {0xE3, 0x81}, {0xFF}};
        const auto& b = bad[(seed >> 12) % bad.size()];
        r.insert(r.end(), b.begin(), b.end());
      }
    }
    return r;
  }
  std::vector<unsigned> mapped, unmapped;
  std::vector<std::uint32_t> no_code, short_code, long_code;
};

expect_run<unsigned char> expected_from(const zel::table_view& t, const std::vector<ucs2_t>& in,
                                        std::size_t room) {
  expect_run<unsigned char> e;
  for (ucs2_t u : in) {
    if (zel::simd::is_surrogate(u)) break;
    const std::vector<unsigned char> b = code_bytes(t, u);
    if (b.empty() || b.size() > 2 || e.out.size() + b.size() > room) break;
    e.out.insert(e.out.end(), b.begin(), b.end());
    ++e.read;
  }
  return e;
}

// From UTF-8: the well-formed characters by the decoder's rules, each as
// from UCS-2 (a supplementary character stops the kernel too).
expect_run<unsigned char> expected_from_utf8(const zel::table_view& t,
                                             const std::vector<unsigned char>& in,
                                             std::size_t room) {
  expect_run<unsigned char> e;
  const unsigned char* p = in.data();
  const unsigned char* end = p + in.size();
  while (p != end) {
    const zel::conv::decoded d = zel::conv::decode_utf8(p, end);
    if (d.length == 0 || (d.value == zel::conv::question_mark && *p != '?')) break;
    if (d.value > 0xFFFF) break;
    const std::vector<unsigned char> b = code_bytes(t, d.value);
    if (b.empty() || b.size() > 2 || e.out.size() + b.size() > room) break;
    e.out.insert(e.out.end(), b.begin(), b.end());
    e.read += d.length;
    p += d.length;
  }
  return e;
}

// Runs one kernel on exactly sized buffers (the sanitizers see a unit read
// or written past either end) and compares it with the rules.
template <class In, class Out, bool FromUtf8 = false>
void check_kernel(const cs_t& cs, const std::vector<In>& input, std::size_t room) {
  const zel::table_view t(cs.table);
  const zel::mbcs_view& view = *zel::mbcs_view_of(cs.table);
  expect_run<Out> e;
  if constexpr (FromUtf8) e = expected_from_utf8(t, input, room);
  else if constexpr (sizeof(In) == 2) e = expected_from(t, input, room);
  else e = zel_test::expected_euc<Out>(t, input, room);
  std::unique_ptr<In[]> in(new In[input.size() + 1]);
  std::copy(input.begin(), input.end(), in.get());
  std::unique_ptr<Out[]> out(new Out[room + 1]);
  for (std::size_t i = 0; i <= room; ++i) out[i] = Out(0xA5);
  zel::simd::dbcs_run r;
  if constexpr (FromUtf8)
    r = zel::simd::utf8_to_mbcs_avx512(cs.table, view.two_byte_prefix, in.get(), input.size(),
                                       out.get(), room);
  else if constexpr (sizeof(In) == 2)
    r = zel::simd::ucs2_to_mbcs_avx512(cs.table, view.two_byte_prefix, in.get(), input.size(),
                                       out.get(), room);
  else if constexpr (sizeof(Out) == 2)
    r = zel::simd::euc_view_to_ucs2_avx512(cs.table, view, in.get(), input.size(), out.get(), room);
  else
    r = zel::simd::euc_view_to_utf8_avx512(cs.table, view, in.get(), input.size(), out.get(), room);
  ASSERT_EQ(r.read, e.read) << "length " << input.size() << ", room " << room;
  ASSERT_EQ(r.written, e.out.size()) << "length " << input.size() << ", room " << room;
  for (std::size_t i = 0; i < r.written; ++i) ASSERT_EQ(out[i], e.out[i]) << "unit " << i;
  for (std::size_t i = r.written; i <= room; ++i) ASSERT_EQ(out[i], Out(0xA5)) << "unit " << i;
}

class mbcs_kernels : public mbcs_tables {
 protected:
  void SetUp() override {
    if (!zel::simd::supported(isa::avx512))
      GTEST_SKIP() << "no AVX-512 F, BW, VL, VBMI and VBMI2 on this machine: the avx512 "
                      "multi-byte kernels are not run";
    mbcs_tables::SetUp();
  }
};

// Lengths 0-300 at every room (sampled past 40), each of three mixes of
// stoppers; then long texts broken at every place of a stretch, and
// rooms ending at every place of it.
template <class In, class Out, class Make, bool FromUtf8 = false>
void every_length_and_room(const cs_t& cs, Make make) {
  std::uint32_t seed = 5;
  for (std::size_t n = 0; n <= 300; ++n) {
    for (unsigned bad_every : {0u, 9u, 40u}) {
      const std::vector<In> input = make(seed, n, bad_every);
      const std::size_t most = 3 * input.size() + 2;
      for (std::size_t room = 0; room <= most; ++room) {
        if (n > 40 && room + 5 < most && room % 37 != 0 && room > 5) continue;
        check_kernel<In, Out, FromUtf8>(cs, input, room);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  for (int round = 0; round < 3; ++round) {
    const std::vector<In> clean = make(seed, 3000, 0);
    for (std::size_t at = 1000; at < 1140; ++at) {
      std::vector<In> broken = clean;
      broken[at] = In(sizeof(In) == 2 ? 0xDC00 : 0xFF);
      check_kernel<In, Out, FromUtf8>(cs, broken, 3 * broken.size());
      check_kernel<In, Out, FromUtf8>(cs, clean, at);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST_P(mbcs_kernels, to_ucs2_and_utf8_through_the_view_match_the_readers_rules) {
  if (!zel::simd::euc_shaped(cs->table)) GTEST_SKIP() << GetParam() << " is not EUC shaped";
  const mbcs_text text(cs->table);
  auto make = [&](std::uint32_t& seed, std::size_t n, unsigned bad) {
    return text.bytes(seed, n, bad);
  };
  every_length_and_room<unsigned char, ucs2_t>(*cs, make);
  every_length_and_room<unsigned char, unsigned char>(*cs, make);
}

TEST_P(mbcs_kernels, from_ucs2_matches_the_writers_rules) {
  const mbcs_text text(cs->table);
  every_length_and_room<ucs2_t, unsigned char>(
      *cs,
      [&](std::uint32_t& seed, std::size_t n, unsigned bad) { return text.units(seed, n, bad); });
}

TEST_P(mbcs_kernels, from_utf8_matches_the_writers_rules) {
  const mbcs_text text(cs->table);
  auto make = [&](std::uint32_t& seed, std::size_t n, unsigned bad) {
    return text.utf8(seed, n, bad);
  };
  every_length_and_room<unsigned char, unsigned char, decltype(make), true>(*cs, make);
}

// ---------------------------------------------------------------------------
// The converters through the dispatchers at every level, in both modes and
// at every room, against the per-character path: the same status, cursors,
// output and counts; and the same with an image that has no view.

template <class In, class Out, class Fn>
std::vector<std::size_t> run_converter(Fn fn, const cs_t& cs0, const std::vector<In>& input,
                                       std::size_t room) {
  cs_t cs = cs0;
  std::vector<In> in(input.begin(), input.end());
  std::vector<Out> out(room + 1, Out(0x5A));
  const In* p = in.data();
  size_t inleft = in.size();
  Out* o = out.data();
  size_t outleft = room;
  zel::conv::subst_tally counts;
  int status;
  {
    const zel::conv::capture c(&cs, &cs0);
    status = fn(&cs, &p, &inleft, &o, &outleft);
    counts = c.tally;
  }
  std::vector<std::size_t> r(out.begin(), out.end());
  for (std::size_t x : {std::size_t(status), inleft, outleft, std::size_t(cs.bad_length),
                        counts.malformed, counts.unmapped})
    r.push_back(x);
  return r;
}

template <class In, class Out, class Fn>
void compare_levels(Fn fn, const cs_t& with_view, const cs_t& without_view,
                    const std::vector<In>& input, std::size_t room) {
  zel::simd::use_isa_for_tests(isa::portable);
  const std::vector<std::size_t> want = run_converter<In, Out>(fn, with_view, input, room);
  for (isa level : {isa::sse2, isa::avx2, isa::avx512}) {
    if (!zel::simd::supported(level)) continue;
    zel::simd::use_isa_for_tests(level);
    for (const cs_t* c : {&with_view, &without_view}) {
      const std::vector<std::size_t> got = run_converter<In, Out>(fn, *c, input, room);
      ASSERT_TRUE(want == got) << "level " << int(level) << (c == &with_view ? "" : ", no view")
                               << ", length " << input.size() << ", room " << room;
    }
  }
}

TEST_P(mbcs_tables, converters_match_the_per_character_path) {
  const mbcs_text text(cs->table);
  // The same image in a buffer of its own: no view.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[cs->table_size]);
  std::memcpy(copy.get(), cs->table, cs->table_size);
  ASSERT_EQ(zel::mbcs_view_of(copy.get()), nullptr);
  cs_t plain = *cs;
  plain.table = copy.get();
  std::uint32_t seed = 9;
  for (std::size_t n : {1u, 5u, 30u, 64u, 65u, 130u, 700u}) {
    for (unsigned bad_every : {0u, 7u, 50u}) {
      const std::vector<unsigned char> bytes = text.bytes(seed, n, bad_every);
      const std::vector<char> chars(bytes.begin(), bytes.end());
      const std::vector<ucs2_t> units = text.units(seed, n, bad_every);
      const std::vector<unsigned char> utf8 = text.utf8(seed, n, bad_every);
      const std::vector<char> utf8_chars(utf8.begin(), utf8.end());
      for (int mode : {ZEL_SUBSTITUTE, ZEL_STOP}) {
        cs_t a = *cs, b = plain;
        a.mode = b.mode = static_cast<std::uint8_t>(mode);
        for (std::size_t room = 0; room <= 3 * n + 1; room += room < 70 ? 1 : 23) {
          compare_levels<char, ucs2_t>(zel_to_ucs2_r, a, b, chars, room);
          compare_levels<char, char>(zel_to_utf8_r, a, b, chars, room);
          compare_levels<ucs2_t, char>(zel_from_ucs2_r, a, b, units, room);
          compare_levels<char, char>(zel_from_utf8_r, a, b, utf8_chars, room);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(codesets, mbcs_tables,
                         ::testing::Values("EUCJP", "EUCTW", "FIXMBCS", "FIXMBCS4"));
INSTANTIATE_TEST_SUITE_P(codesets, mbcs_kernels,
                         ::testing::Values("EUCJP", "EUCTW", "FIXMBCS", "FIXMBCS4"));

}  // namespace

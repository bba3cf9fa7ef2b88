// The AVX-512 kernels from UCS-2 and UTF-8 to the double-byte code pages
// against the per-character rules, on the shipped Shift_JIS and GBK tables
// and the double-byte fixture: the longest run at the start whose
// characters all have a code and whose bytes fit, converted exactly as the
// writer converts it, and nothing written after it.
#include "conv/simd_dbcs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codeset/table_view.hpp"
#include "conv/simd.hpp"
#include "conv/utf8_rules.hpp"
#include "two_byte_rules.hpp"
#include "zel.h"

namespace {

using zel::simd::isa;

// The writer's code of BMP character v, 0xFFFF for none; ASCII is itself.
std::uint32_t code_of(const zel::table_view& t, std::uint32_t v) {
  if (v < 0x80) return v;
  return t.u16(t.data_offset() + zel::layout::row_unit * t.from_index(v >> 8) + 2 * (v & 0xFF));
}

struct expect_run {
  std::size_t read = 0, written = 0;
  std::vector<unsigned char> bytes;
};

// Appends the bytes of v to e if v has a code and they fit in room.
bool take(const zel::table_view& t, std::uint32_t v, std::size_t room, expect_run& e) {
  if (v > 0xFFFF || zel::simd::is_surrogate(v)) return false;
  const std::uint32_t c = code_of(t, v);
  if (c == 0xFFFF) return false;
  const std::size_t n = c > 0xFF ? 2 : 1;
  if (e.written + n > room) return false;
  if (n == 2) e.bytes.push_back(static_cast<unsigned char>(c >> 8));
  e.bytes.push_back(static_cast<unsigned char>(c));
  e.written += n;
  return true;
}

expect_run expected(const zel::table_view& t, const std::vector<ucs2_t>& in, std::size_t room) {
  expect_run e;
  for (ucs2_t u : in) {
    if (!take(t, u, room, e)) break;
    ++e.read;
  }
  return e;
}

expect_run expected(const zel::table_view& t, const std::vector<unsigned char>& in,
                    std::size_t room) {
  expect_run e;
  const unsigned char* p = in.data();
  const unsigned char* end = p + in.size();
  while (p != end) {
    const zel::conv::decoded d = zel::conv::decode_utf8(p, end);
    if (d.length == 0 || (d.value == zel::conv::question_mark && *p != '?')) break;
    if (!take(t, d.value, room, e)) break;
    e.read += d.length;
    p += d.length;
  }
  return e;
}

template <class In>
void check(const unsigned char* image, const std::vector<In>& input, std::size_t room) {
  const zel::table_view t(image);
  const expect_run e = expected(t, input, room);
  // Exactly sized buffers, so that the sanitizers see a unit read or
  // written past either end.
  std::unique_ptr<In[]> in(new In[input.size() + 1]);
  std::copy(input.begin(), input.end(), in.get());
  std::unique_ptr<unsigned char[]> out(new unsigned char[room + 1]);
  std::memset(out.get(), 0xA5, room + 1);
  zel::simd::dbcs_run r;
  if constexpr (sizeof(In) == 2)
    r = zel::simd::ucs2_to_dbcs_avx512(image, in.get(), input.size(), out.get(), room);
  else r = zel::simd::utf8_to_dbcs_avx512(image, in.get(), input.size(), out.get(), room);
  ASSERT_EQ(r.read, e.read) << "length " << input.size() << ", room " << room;
  ASSERT_EQ(r.written, e.written) << "length " << input.size() << ", room " << room;
  for (std::size_t i = 0; i < r.written; ++i) ASSERT_EQ(out[i], e.bytes[i]) << "byte " << i;
  for (std::size_t i = r.written; i <= room; ++i) ASSERT_EQ(out[i], 0xA5) << "byte " << i;
}

// Text of a codeset's characters: mapped ones (single-byte and
// double-byte), ASCII, and now and then one the kernels must stop at: an
// unmapped character, a surrogate (paired or not), ill-formed UTF-8, or the
// first bytes of a character cut by the input end.
struct pieces {
  std::vector<ucs2_t> units;
  std::vector<unsigned char> bytes;
};

class dbcs_text {
 public:
  explicit dbcs_text(const unsigned char* image) {
    const zel::table_view t(image);
    for (std::uint32_t v = 0x80; v < 0x10000; ++v) {
      if (zel::simd::is_surrogate(v)) continue;
      (code_of(t, v) == 0xFFFF ? unmapped_ : mapped_).push_back(v);
    }
  }
  bool usable() const { return !mapped_.empty() && !unmapped_.empty(); }

  // min_units characters; a stopper every `bad_every` on average (0: none).
  pieces make(std::uint32_t& seed, std::size_t min_units, unsigned bad_every) const {
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    static const std::vector<std::vector<unsigned char>> bad_bytes = {
        {0xC0, 0xAF}, {0xE0, 0x80, 0xAF},      {0xED, 0xA0, 0x80}, {0x80}, {0xE3, 0x81},
        {0xFF},       {0xF0, 0x9F, 0x98, 0x80}};
    static const std::vector<std::vector<ucs2_t>> bad_units = {
        {0xD800}, {0xDC00}, {0xD83D, 0xDE00}, {0xDBFF, 'a'}};
    pieces r;
    const std::uint32_t ascii_share = next() % 4;  // none, a little, ... half
    while (r.units.size() < min_units) {
      const std::uint32_t pick = next();
      if (bad_every != 0 && pick % bad_every == 0) {
        switch (next() % 3) {
          case 0: {  // unmapped
            const std::uint32_t v = unmapped_[next() % unmapped_.size()];
            add(r, v);
            break;
          }
          case 1: {
            const auto& u = bad_units[next() % bad_units.size()];
            r.units.insert(r.units.end(), u.begin(), u.end());
            r.bytes.push_back('!');
            break;
          }
          default: {
            const auto& b = bad_bytes[next() % bad_bytes.size()];
            r.bytes.insert(r.bytes.end(), b.begin(), b.end());
            r.units.push_back(0xDFFF);
            break;
          }
        }
        continue;
      }
      if (pick % 8 < 2 * ascii_share) {
        add(r, 0x20 + next() % 0x5F);
      } else {
        add(r, mapped_[next() % mapped_.size()]);
      }
    }
    return r;
  }

 private:
  static void add(pieces& r, std::uint32_t v) {
    r.units.push_back(static_cast<ucs2_t>(v));
    unsigned char buf[4], *o = buf;
    zel::conv::encode_utf8(v, o, buf + 4);
    r.bytes.insert(r.bytes.end(), buf, o);
  }
  std::vector<std::uint32_t> mapped_, unmapped_;
};

class simd_dbcs_kernels : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!zel::simd::supported(isa::avx512))
      GTEST_SKIP() << "no AVX-512 F, BW, VL, VBMI and VBMI2 on this machine: the avx512 "
                      "double-byte kernels are not run";
    const std::string path = zel_test::table_path(GetParam());
    cs = zel_cs_new(path.c_str());
    ASSERT_NE(cs, nullptr) << path;
    ASSERT_NE(cs->table, nullptr);
  }
  void TearDown() override {
    if (cs != nullptr) zel_cs_free(cs);
  }
  cs_t* cs = nullptr;
};

// Every length 0-300, clean and broken; every room for the short texts, the
// rooms around the end of the output for the others.
TEST_P(simd_dbcs_kernels, match_the_per_character_rules) {
  const dbcs_text text(cs->table);
  ASSERT_TRUE(text.usable());
  std::uint32_t seed = 7;
  for (std::size_t n = 0; n <= 300; ++n) {
    for (unsigned bad_every : {0u, 9u, 40u}) {
      const pieces p = text.make(seed, n, bad_every);
      const std::size_t most = 2 * p.units.size() + 2;
      for (std::size_t room = 0; room <= most; ++room) {
        if (n > 40 && room + 5 < most && room % 37 != 0 && room > 5) continue;
        check(cs->table, p.units, room);
        check(cs->table, p.bytes, room);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Long texts, one stopper at every place of a window, and cut by the room
// at every place of another.
TEST_P(simd_dbcs_kernels, long_texts_stop_at_the_first_stopper) {
  const dbcs_text text(cs->table);
  ASSERT_TRUE(text.usable());
  std::uint32_t seed = 11;
  for (int round = 0; round < 4; ++round) {
    const pieces clean = text.make(seed, 3000, 0);
    check(cs->table, clean.units, 4 * clean.units.size());
    check(cs->table, clean.bytes, clean.bytes.size());
    for (std::size_t at = 1000; at < 1100; ++at) {
      pieces broken = clean;
      broken.units[at] = 0xDC00;
      check(cs->table, broken.units, 4 * broken.units.size());
      check(cs->table, clean.units, at);
      broken.bytes[at] = 0xFF;
      check(cs->table, broken.bytes, broken.bytes.size());
      check(cs->table, clean.bytes, at);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(codesets, simd_dbcs_kernels,
                         ::testing::Values("SHIFTJIS", "GBK", "FIXDBCS"));

// ---------------------------------------------------------------------------
// The EUC kernel (multi-byte tables to UTF-8) against the
// reader's rules: ASCII, and two-byte characters of bytes 0xA1-0xFE with a
// value, up to the first anything else or the first whose output does not
// fit.

using zel_test::expected_euc;
using zel_test::pair_value;

template <class Out>
void check_euc(const unsigned char* image, const std::vector<unsigned char>& input,
               std::size_t room) {
  const zel_test::expect_run<Out> e = expected_euc<Out>(zel::table_view(image), input, room);
  std::unique_ptr<unsigned char[]> in(new unsigned char[input.size() + 1]);
  std::copy(input.begin(), input.end(), in.get());
  std::unique_ptr<Out[]> out(new Out[room + 1]);
  for (std::size_t i = 0; i <= room; ++i) out[i] = Out(0xA5);
  const zel::simd::dbcs_run r =
      zel::simd::euc_pairs_to_utf8_avx512(image, in.get(), input.size(), out.get(), room);
  ASSERT_EQ(r.read, e.read) << "length " << input.size() << ", room " << room;
  ASSERT_EQ(r.written, e.out.size()) << "length " << input.size() << ", room " << room;
  for (std::size_t i = 0; i < r.written; ++i) ASSERT_EQ(out[i], e.out[i]) << "unit " << i;
  for (std::size_t i = r.written; i <= room; ++i) ASSERT_EQ(out[i], Out(0xA5)) << "unit " << i;
}

// EUC text: ASCII, two-byte characters with and without a value, and now
// and then a single shift (0x8E) or three-byte (0x8F) character, a stray
// byte 0x80-0xA0 or 0xFF, or a lead followed by ASCII.
class euc_text {
 public:
  explicit euc_text(const unsigned char* image) {
    const zel::table_view t(image);
    for (unsigned lead = 0xA1; lead <= 0xFE; ++lead)
      for (unsigned trail = 0xA1; trail <= 0xFE; ++trail)
        (pair_value(t, lead, trail) == 0xFFFF ? unmapped_ : mapped_).push_back(lead << 8 | trail);
  }
  std::vector<unsigned char> make(std::uint32_t& seed, std::size_t min_bytes,
                                  unsigned bad_every) const {
    return zel_test::make_euc_text(seed, min_bytes, bad_every, mapped_, unmapped_);
  }

 private:
  std::vector<unsigned> mapped_, unmapped_;
};

class simd_euc_kernels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zel::simd::supported(isa::avx512))
      GTEST_SKIP() << "no AVX-512 F, BW, VL, VBMI and VBMI2 on this machine: the avx512 "
                      "EUC kernel is not run";
    cs = zel_cs_new(zel_test::table_path("EUCJP").c_str());
    ASSERT_NE(cs, nullptr);
    ASSERT_TRUE(zel::simd::euc_shaped(cs->table));
  }
  void TearDown() override {
    if (cs != nullptr) zel_cs_free(cs);
    zel::simd::use_isa_for_tests(zel::simd::best());
  }
  cs_t* cs = nullptr;
};

TEST_F(simd_euc_kernels, match_the_readers_rules) {
  const euc_text text(cs->table);
  std::uint32_t seed = 5;
  for (std::size_t n = 0; n <= 300; ++n) {
    for (unsigned bad_every : {0u, 9u, 40u}) {
      const std::vector<unsigned char> bytes = text.make(seed, n, bad_every);
      const std::size_t most = 2 * bytes.size() + 2;
      for (std::size_t room = 0; room <= most; ++room) {
        if (n > 40 && room + 5 < most && room % 37 != 0 && room > 5) continue;
        check_euc<unsigned char>(cs->table, bytes, room);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  for (int round = 0; round < 4; ++round) {
    const std::vector<unsigned char> clean = text.make(seed, 4000, 0);
    for (std::size_t at = 1000; at < 1140; ++at) {
      std::vector<unsigned char> broken = clean;
      broken[at] = 0xFF;
      check_euc<unsigned char>(cs->table, broken, 2 * broken.size());
      check_euc<unsigned char>(cs->table, clean, at);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// A table whose bytes 0xA1-0xFE are not all leads is left alone.
TEST_F(simd_euc_kernels, other_tables_are_left_alone) {
  cs_t* sjis = zel_cs_new(zel_test::table_path("SHIFTJIS").c_str());
  cs_t* fix = zel_cs_new(zel_test::table_path("FIXMBCS").c_str());
  ASSERT_NE(sjis, nullptr);
  ASSERT_NE(fix, nullptr);
  EXPECT_FALSE(zel::simd::euc_shaped(sjis->table));
  if (!zel::simd::euc_shaped(fix->table)) {
    const unsigned char text[] = "ab\xB0\xA1";
    unsigned char out[8];
    EXPECT_EQ(zel::simd::euc_pairs_to_utf8_avx512(fix->table, text, 4, out, 8).read, 0u);
  }
  zel_cs_free(sjis);
  zel_cs_free(fix);
}

// The converters with and without the kernels, through the dispatchers, in
// both modes and at every room: the same status, cursors and output.
template <class Out>
void compare_converter(int (*fn)(cs_t*, const char**, size_t*, Out**, size_t*), const cs_t& cs0,
                       const std::vector<unsigned char>& input, std::size_t room) {
  auto once = [&](isa level) {
    zel::simd::use_isa_for_tests(level);
    cs_t cs = cs0;
    std::vector<char> in(input.begin(), input.end());
    std::vector<Out> out(room + 1, Out(0x5A));
    const char* p = in.data();
    size_t inleft = in.size();
    Out* o = out.data();
    size_t outleft = room;
    const int status = fn(&cs, &p, &inleft, &o, &outleft);
    out.push_back(static_cast<Out>(status));
    out.push_back(static_cast<Out>(inleft));
    out.push_back(static_cast<Out>(outleft));
    return out;
  };
  const std::vector<Out> want = once(isa::avx2);
  const std::vector<Out> got = once(isa::avx512);
  ASSERT_TRUE(want == got) << "length " << input.size() << ", room " << room;
}

TEST_F(simd_euc_kernels, converters_match_without_the_kernels) {
  const euc_text text(cs->table);
  cs_t stopping = *cs;
  stopping.mode = ZEL_STOP;
  std::uint32_t seed = 9;
  for (std::size_t n : {1u, 5u, 30u, 64u, 65u, 130u, 700u}) {
    for (unsigned bad_every : {0u, 7u, 50u}) {
      const std::vector<unsigned char> bytes = text.make(seed, n, bad_every);
      for (std::size_t room = 0; room <= 3 * bytes.size() + 1; room += room < 70 ? 1 : 23) {
        for (const cs_t* c : {cs, &stopping}) {
          compare_converter(zel_to_ucs2_r, *c, bytes, room);
          compare_converter(zel_to_utf8_r, *c, bytes, room);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The double-byte code pages to UTF-8 and UCS-2 through the dispatchers, with
// the block paths and without them (the portable level), in both modes and
// at every room of the short texts: the same status, cursors, output (the
// untouched bytes after it too) and counts.

// Native text: pairs with a value of every UTF-8 length, ASCII, and now and
// then a pair without a value, a single byte above 0x7F (a character or
// not) or a lead byte cut by the end.
class native_text {
 public:
  explicit native_text(const unsigned char* image) {
    const zel::table_view t(image);
    for (unsigned lead = 0x80; lead < 0x100; ++lead) {
      if (t.byte_type(lead) != 2) {
        others_.push_back(lead);
        continue;
      }
      for (unsigned trail = 0; trail < 0x100; ++trail) {
        const std::uint32_t v = t.u16(t.data_offset() + zel::layout::row_unit * t.to_map(lead) +
                                      2 * std::size_t(trail));
        const unsigned pair = lead << 8 | trail;
        if (v == 0xFFFF) unmapped_.push_back(pair);
        else if (v < 0x800) short_.push_back(pair);
        else mapped_.push_back(pair);
      }
    }
  }
  std::vector<unsigned char> make(std::uint32_t& seed, std::size_t min_bytes,
                                  unsigned bad_every) const {
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    auto pair = [](std::vector<unsigned char>& r, unsigned c) {
      r.push_back(static_cast<unsigned char>(c >> 8));
      r.push_back(static_cast<unsigned char>(c));
    };
    std::vector<unsigned char> r;
    const std::uint32_t ascii_share = next() % 4;
    while (r.size() < min_bytes) {
      const std::uint32_t pick = next();
      if (bad_every != 0 && pick % bad_every == 0) {
        if (next() % 2 == 0 && !unmapped_.empty()) pair(r, unmapped_[next() % unmapped_.size()]);
        else if (!others_.empty())
          r.push_back(static_cast<unsigned char>(others_[next() % others_.size()]));
      } else if (pick % 8 < 2 * ascii_share) {
        r.push_back(static_cast<unsigned char>(next() % 0x80));
      } else if (pick % 16 == 15 && !short_.empty()) {
        pair(r, short_[next() % short_.size()]);
      } else {
        pair(r, mapped_[next() % mapped_.size()]);
      }
    }
    if (bad_every != 0 && next() % 3 == 0) r.push_back(static_cast<unsigned char>(mapped_[0] >> 8));
    return r;
  }

 private:
  std::vector<unsigned> mapped_, short_, unmapped_, others_;
};

template <class Out>
struct call_result {
  int status = 0;
  std::size_t inleft = 0, outleft = 0, malformed = 0, unmapped = 0;
  std::uint8_t bad_length = 0;
  std::vector<Out> out;
  bool operator==(const call_result&) const = default;
};

template <class Out>
call_result<Out> call(int (*fn)(cs_t*, const char**, size_t*, Out**, size_t*), cs_t* cs,
                      const std::vector<unsigned char>& input, std::size_t room, isa level) {
  zel::simd::use_isa_for_tests(level);
  cs->bad_length = 0;
  zel_cs_counts(cs, nullptr, 1);
  std::unique_ptr<char[]> in(new char[input.size() + 1]);
  std::copy(input.begin(), input.end(), in.get());
  call_result<Out> r;
  r.out.assign(room + 1, Out(0x5A));
  const char* p = in.get();
  Out* o = r.out.data();
  r.inleft = input.size();
  r.outleft = room;
  r.status = fn(cs, &p, &r.inleft, &o, &r.outleft);
  r.bad_length = cs->bad_length;
  zel_counts counts{};
  zel_cs_counts(cs, &counts, 1);
  r.malformed = counts.malformed;
  r.unmapped = counts.unmapped;
  return r;
}

template <class Out>
void compare_levels(int (*fn)(cs_t*, const char**, size_t*, Out**, size_t*), cs_t* cs,
                    const std::vector<unsigned char>& input, std::size_t room) {
  const call_result<Out> want = call(fn, cs, input, room, isa::portable);
  for (isa level : {isa::avx2, isa::avx512}) {
    if (!zel::simd::supported(level)) continue;
    const call_result<Out> got = call(fn, cs, input, room, level);
    ASSERT_TRUE(got == want) << "level " << int(level) << ", length " << input.size() << ", room "
                             << room << ", status " << got.status << " vs " << want.status
                             << ", left " << got.inleft << " vs " << want.inleft;
  }
}

class dbcs_to_unicode : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string path = zel_test::table_path(GetParam());
    cs = zel_cs_new(path.c_str());
    ASSERT_NE(cs, nullptr) << path;
  }
  void TearDown() override {
    if (cs != nullptr) zel_cs_free(cs);
    zel::simd::use_isa_for_tests(zel::simd::best());
  }
  cs_t* cs = nullptr;
};

TEST_P(dbcs_to_unicode, block_paths_match_the_portable_loop) {
  const native_text text(cs->table);
  std::uint32_t seed = 3;
  for (int mode : {ZEL_SUBSTITUTE, ZEL_STOP}) {
    zel_cs_set_mode(cs, mode);
    for (std::size_t n = 0; n <= 300; n += n < 100 ? 1 : 7) {
      for (unsigned bad_every : {0u, 11u, 50u}) {
        const std::vector<unsigned char> bytes = text.make(seed, n, bad_every);
        const std::size_t most = 3 * bytes.size() + 2;
        for (std::size_t room = 0; room <= most; ++room) {
          if (n > 40 && room + 7 < most && room % 23 != 0) continue;
          compare_levels(zel_to_utf8_r, cs, bytes, room);
          if (room <= bytes.size() + 1) compare_levels(zel_to_ucs2_r, cs, bytes, room);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
    // Long texts, cut by the room around a place in the middle.
    const std::vector<unsigned char> clean = text.make(seed, 3000, 0);
    const std::vector<unsigned char> broken = text.make(seed, 3000, 200);
    for (std::size_t room = 2000; room < 2040; ++room) {
      compare_levels(zel_to_utf8_r, cs, clean, room);
      compare_levels(zel_to_utf8_r, cs, broken, room);
      if (::testing::Test::HasFatalFailure()) return;
    }
    compare_levels(zel_to_utf8_r, cs, broken, 3 * broken.size());
  }
}

INSTANTIATE_TEST_SUITE_P(codesets, dbcs_to_unicode,
                         ::testing::Values("SHIFTJIS", "GBK", "FIXDBCS"));

}  // namespace

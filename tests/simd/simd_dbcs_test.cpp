// The AVX-512 kernels from UCS-2 and UTF-8 to the double-byte code pages
// against the per-character rules, on the shipped Shift_JIS and GBK tables
// and the double-byte fixture: the longest run at the start whose
// characters all have a code and whose bytes fit, converted exactly as the
// writer converts it, and nothing written after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codeset/table_view.hpp"
#include "conv/simd.hpp"
#include "conv/simd_dbcs.hpp"
#include "conv/utf8_rules.hpp"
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
  else
    r = zel::simd::utf8_to_dbcs_avx512(image, in.get(), input.size(), out.get(), room);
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
        {0xC0, 0xAF}, {0xE0, 0x80, 0xAF}, {0xED, 0xA0, 0x80}, {0x80}, {0xE3, 0x81}, {0xFF},
        {0xF0, 0x9F, 0x98, 0x80}};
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
    const std::string& name = GetParam();
    const std::string path = name.rfind("FIX", 0) == 0
                                 ? std::string(ZEL_FIXTURE_DIR) + "/" + name
                                 : std::string(ZEL_TABLE_DIR) + "/codeset/" + name;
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

}  // namespace

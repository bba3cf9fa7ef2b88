// The block kernels and the converters' block paths give exactly what the
// portable loops give: the same count, the same output, nothing written past
// the run, and the same statuses and cursors from every converter.
#include "conv/simd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codeset/gb18030_view.hpp"
#include "codeset/table_view.hpp"
#include "conv/utf8_rules.hpp"
#include "zel.h"

namespace {

using zel::simd::isa;

const isa block_levels[] = {isa::sse2, isa::avx2, isa::avx512};

const char* level_name(isa level) {
  return level == isa::avx512 ? "avx512"
         : level == isa::avx2 ? "avx2"
         : level == isa::sse2 ? "sse2"
                              : "portable";
}

// A heap buffer of exactly `n` units after `align` units of slack, so that
// the sanitizer sees a read or write one unit past the end.
template <class T>
struct exact_buffer {
  exact_buffer(std::size_t align, std::size_t n, T fill)
      : store(new T[align + n]), data(store.get() + align), size(n) {
    for (std::size_t i = 0; i < align + n; ++i) store[i] = fill;
  }
  std::unique_ptr<T[]> store;
  T* data;
  std::size_t size;
};

// ASCII text with some controls, NUL and DEL among the letters.
template <class In>
In ascii_unit(std::size_t i) {
  static const char units[] = " etaoinshrdluEOTAIN0123456789.,;:\n\t\x7F\x01";
  return static_cast<In>(units[i % sizeof units]);  // the terminating NUL too
}

// Every kernel, every length 0-80, every alignment of input and output, an
// ASCII run broken by one non-ASCII unit at every position (or not at all).
template <class In, class Out>
void check_kernel(const std::vector<In>& breakers) {
  for (isa level : block_levels) {
    if (!zel::simd::supported(level)) continue;
    SCOPED_TRACE(level_name(level));
    for (std::size_t align = 0; align < 32; ++align) {
      const std::size_t out_align = (align * 7) % 32;
      for (std::size_t n = 0; n <= 80; ++n) {
        for (std::size_t at = 0; at <= n; ++at) {  // at == n: no break
          for (std::size_t b = 0; b < (at == n ? 1 : breakers.size()); ++b) {
            exact_buffer<In> in(align, n, In(0));
            for (std::size_t i = 0; i < n; ++i) in.data[i] = ascii_unit<In>(i + align);
            if (at < n) in.data[at] = breakers[b];
            exact_buffer<Out> want(out_align, n, Out(0xA5));
            exact_buffer<Out> got(out_align, n, Out(0xA5));
            const std::size_t w = zel::simd::ascii_run_portable(in.data, n, want.data);
            const std::size_t g = zel::simd::ascii_run(level, in.data, n, got.data);
            ASSERT_EQ(w, at) << "n " << n << " align " << align;
            ASSERT_EQ(g, w) << "n " << n << " at " << at << " align " << align;
            ASSERT_EQ(0, std::memcmp(want.data, got.data, n * sizeof(Out)))
                << "n " << n << " at " << at << " align " << align;
          }
        }
      }
    }
  }
}

TEST(simd_kernels, bytes_to_bytes_match_portable) {
  check_kernel<unsigned char, unsigned char>({0x80, 0xC3, 0xFF});
}

TEST(simd_kernels, bytes_to_ucs2_match_portable) {
  check_kernel<unsigned char, ucs2_t>({0x80, 0xC3, 0xFF});
}

// The AVX-512 widening of bytes to units (64 a step, the last step under a
// mask) on runs long enough for several steps: every length 0-300, broken
// at every place or not at all, by the level's kernel and by the
// converters' entry with that level chosen; nothing is written past the
// run, nor past n.
TEST(simd_kernels, bytes_to_ucs2_avx512_long_runs) {
  if (!zel::simd::supported(isa::avx512))
    GTEST_SKIP() << "no AVX-512 F, BW, VL, VBMI and VBMI2 on this machine: the avx512 "
                    "widening kernel is not run";
  const isa before = zel::simd::best();
  zel::simd::use_isa_for_tests(isa::avx512);
  for (std::size_t align : {0u, 1u, 37u}) {
    for (std::size_t n = 0; n <= 300; ++n) {
      for (std::size_t at = 0; at <= n; ++at) {
        exact_buffer<unsigned char> in(align, n, 0);
        for (std::size_t i = 0; i < n; ++i) in.data[i] = ascii_unit<unsigned char>(i + align);
        if (at < n) in.data[at] = at % 2 ? 0x80 : 0xFF;
        exact_buffer<ucs2_t> want(align * 3 % 32, n, 0xA5A5);
        exact_buffer<ucs2_t> got(align * 3 % 32, n, 0xA5A5);
        exact_buffer<ucs2_t> entry(align * 3 % 32, n, 0xA5A5);
        const std::size_t w = zel::simd::ascii_run_portable(in.data, n, want.data);
        ASSERT_EQ(w, at);
        ASSERT_EQ(zel::simd::ascii_run(isa::avx512, in.data, n, got.data), w)
            << "n " << n << " at " << at << " align " << align;
        ASSERT_EQ(zel::simd::copy_ascii_run(in.data, n, entry.data), w)
            << "n " << n << " at " << at << " align " << align;
        ASSERT_EQ(0, std::memcmp(want.data, got.data, n * sizeof(ucs2_t)))
            << "n " << n << " at " << at << " align " << align;
        ASSERT_EQ(0, std::memcmp(want.data, entry.data, n * sizeof(ucs2_t)))
            << "n " << n << " at " << at << " align " << align;
      }
    }
  }
  zel::simd::use_isa_for_tests(before);
}

TEST(simd_kernels, ucs2_to_bytes_match_portable) {
  // 0x0080, 0x00FF: bit 7 of the low byte; 0x0100, 0x7F00, 0x8000, 0x2041:
  // only the high byte says "not ASCII"; 0xFFFF, 0xD83D.
  check_kernel<ucs2_t, unsigned char>(
      {0x0080, 0x00FF, 0x0100, 0x7F00, 0x8000, 0x2041, 0xFFFF, 0xD83D});
}

// The EBCDIC kernels against the portable loops, on views built from the
// flag tables as they start, as the marker narrows them, and as a program
// might leave them (flags cleared and set at random).
class simd_eb_kernels : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(saved_to, invar_eb_to_ucs, 256);
    std::memcpy(saved_from, invar_ucs_to_eb, 256);
  }
  void TearDown() override {
    std::memcpy(invar_eb_to_ucs, saved_to, 256);
    std::memcpy(invar_ucs_to_eb, saved_from, 256);
  }
  unsigned char saved_to[256], saved_from[256];
};

template <class In, class Out, class Fn, class Portable>
void check_eb_kernel(Fn fn, Portable portable, const zel::simd::eb_view& view,
                     const std::vector<In>& alphabet, const std::vector<In>& all_breakers) {
  // A spread of the breakers at every position; each of them at a few.
  std::vector<In> breakers;
  for (std::size_t i = 0; i < all_breakers.size(); i += all_breakers.size() / 5 + 1)
    breakers.push_back(all_breakers[i]);
  for (std::size_t i = 0; i < all_breakers.size(); ++i) {
    exact_buffer<In> in(0, 40, alphabet[0]);
    in.data[33 - i % 3] = all_breakers[i];
    exact_buffer<Out> want(0, 40, Out(0xA5)), got(0, 40, Out(0xA5));
    ASSERT_EQ(fn(isa::avx2, view, in.data, 40, got.data), portable(view, in.data, 40, want.data));
    ASSERT_EQ(0, std::memcmp(want.data, got.data, 40 * sizeof(Out)));
  }
  for (std::size_t align = 0; align < 32; align += 3) {
    for (std::size_t n = 0; n <= 80; ++n) {
      for (std::size_t at = 0; at <= n; ++at) {
        for (std::size_t b = 0; b < (at == n ? 1 : breakers.size()); ++b) {
          exact_buffer<In> in(align, n, In(0));
          for (std::size_t i = 0; i < n; ++i)
            in.data[i] = alphabet[(i * 7 + align) % alphabet.size()];
          if (at < n) in.data[at] = breakers[b];
          exact_buffer<Out> want(align, n, Out(0xA5));
          exact_buffer<Out> got(align, n, Out(0xA5));
          const std::size_t w = portable(view, in.data, n, want.data);
          const std::size_t g = fn(isa::avx2, view, in.data, n, got.data);
          ASSERT_EQ(g, w) << "n " << n << " at " << at << " align " << align;
          ASSERT_EQ(0, std::memcmp(want.data, got.data, n * sizeof(Out)))
              << "n " << n << " at " << at << " align " << align;
        }
      }
    }
  }
}

// A view widened by a codeset's own table covers exactly characters that
// the codeset converts one for one as the view says, whatever the flag
// tables hold; once the marker has narrowed them, the code pages that keep
// the small letters where the built-in map has them are covered as before,
// and the one with katakana there is not.
TEST_F(simd_eb_kernels, widened_view_is_the_codesets_own_conversion) {
  std::uint32_t seed = 777;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
  zel::simd::eb_view initial;
  zel::simd::build_eb_view(initial);
  for (const char* name : {"FIXEBCDIC", "FIXEBCDICDBCS", "FIXEBCDIC930"}) {
    cs_t* cs = zel_cs_new((std::string(ZEL_FIXTURE_DIR) + "/" + name).c_str());
    ASSERT_NE(cs, nullptr) << name;
    const bool stateful = cs->type == CS_EBCDIC_DBCS;
    const zel::simd::eb_own_table own =
        zel::simd::own_table_of(zel::table_view(cs->table), stateful);
    for (int variant = 0; variant < 4; ++variant) {
      SCOPED_TRACE(std::string(name) + " flags " + std::to_string(variant));
      std::memcpy(invar_eb_to_ucs, saved_to, 256);
      std::memcpy(invar_ucs_to_eb, saved_from, 256);
      if (variant == 1) {  // as the marker narrows them
        for (unsigned b = 0x80; b <= 0xAF; ++b) invar_eb_to_ucs[b] = 0;
        for (unsigned v = 0x60; v <= 0x7F; ++v) invar_ucs_to_eb[v] = 0;
      } else if (variant >= 2) {
        for (unsigned i = 0; i < 256; ++i) {
          invar_eb_to_ucs[i] = next() % 3 != 0;
          invar_ucs_to_eb[i] = next() % 3 != 0;
        }
      }
      zel::simd::eb_view view;
      zel::simd::build_eb_view(view);
      zel::simd::eb_view plain = view;
      zel::simd::widen_eb_view(view, own);
      // Every level builds and widens the same view.
      const isa before = zel::simd::active;
      for (isa level : {isa::portable, isa::sse2, isa::avx2}) {
        if (!zel::simd::supported(level)) continue;
        zel::simd::use_isa_for_tests(level);
        zel::simd::eb_view other;
        zel::simd::build_eb_view(other);
        ASSERT_EQ(other.changed, plain.changed) << level_name(level);
        zel::simd::widen_eb_view(other, own);
        zel::simd::use_isa_for_tests(before);
        ASSERT_EQ(0, std::memcmp(other.to, view.to, sizeof view.to)) << level_name(level);
        ASSERT_EQ(0, std::memcmp(other.from, view.from, sizeof view.from)) << level_name(level);
      }
      // Each covered byte and value alone, the per-character way (one unit
      // is too short for any block path), from the single-byte state.
      for (unsigned b = 0; b < 256; ++b) {
        if (view.to[b] & 0x80) continue;
        cs_t c = *cs;
        const char in = char(b);
        const char* p = &in;
        size_t left = 1, room = 4;
        ucs2_t out[4], *o = out;
        ASSERT_EQ(zel_to_ucs2_r(&c, &p, &left, &o, &room), CONV_DONE) << b;
        ASSERT_EQ(o - out, 1) << b;
        ASSERT_EQ(out[0], view.to[b]) << b;
      }
      for (unsigned v = 0; v < 128; ++v) {
        if (view.from[v] == 0) continue;
        cs_t c = *cs;
        const ucs2_t in = ucs2_t(v);
        const ucs2_t* p = &in;
        size_t left = 1, room = 4;
        char out[4], *o = out;
        ASSERT_EQ(zel_from_ucs2_r(&c, &p, &left, &o, &room), CONV_DONE) << v;
        ASSERT_EQ(o - out, 1) << v;
        ASSERT_EQ(static_cast<unsigned char>(out[0]), view.from[v]) << v;
        ASSERT_EQ(c.from_state, 0) << v;
      }
      // Widening only adds.
      for (unsigned b = 0; b < 256; ++b)
        ASSERT_TRUE((plain.to[b] & 0x80) || view.to[b] == plain.to[b]) << b;
      for (unsigned v = 0; v < 128; ++v)
        ASSERT_TRUE(plain.from[v] == 0 || view.from[v] == plain.from[v]) << v;
      if (variant != 1) continue;
      const bool katakana = std::string(name) == "FIXEBCDIC930";
      EXPECT_EQ(view.to[0x81] == 'a', !katakana);
      EXPECT_EQ(view.from[unsigned('a')] == 0x81, !katakana);
      if (!katakana) {
        // Everything the view covered before the marker is covered again.
        for (unsigned b = 0; b < 256; ++b)
          EXPECT_TRUE((initial.to[b] & 0x80) || view.to[b] == initial.to[b]) << b;
        for (unsigned v = 0; v < 128; ++v)
          EXPECT_TRUE(initial.from[v] == 0 || view.from[v] == initial.from[v]) << v;
      }
    }
    zel_cs_free(cs);
  }
}

TEST_F(simd_eb_kernels, every_view_matches_portable) {
  if (!zel::simd::supported(isa::avx2)) GTEST_SKIP() << "no AVX2 on this machine";
  std::uint32_t seed = 12345;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE(variant);
    if (variant == 1) {  // as the marker narrows them
      for (unsigned b = 0x80; b <= 0xAF; ++b) invar_eb_to_ucs[b] = 0;
      for (unsigned v = 0x60; v <= 0x7F; ++v) invar_ucs_to_eb[v] = 0;
    } else if (variant >= 2) {
      for (unsigned i = 0; i < 256; ++i) {
        invar_eb_to_ucs[i] = next() % 4 != 0;
        invar_ucs_to_eb[i] = next() % 4 != 0;
      }
    }
    zel::simd::eb_view view;
    zel::simd::build_eb_view(view);
    // The view covers flagged bytes only, with their built-in conversion,
    // and every flagged letter, digit and space.
    for (unsigned b = 0; b < 256; ++b) {
      if (view.to[b] < 0x80) {
        ASSERT_TRUE(invar_eb_to_ucs[b]) << b;
        ASSERT_EQ(view.to[b], def_eb_to_ucs[b]) << b;
      } else {
        ASSERT_EQ(view.to[b], 0x80) << b;
        ASSERT_FALSE(invar_eb_to_ucs[b] && b >= 0x40 && def_eb_to_ucs[b] < 0x80) << b;
      }
    }
    for (unsigned v = 0; v < 128; ++v) {
      if (view.from[v] != 0) {
        ASSERT_TRUE(invar_ucs_to_eb[v]) << v;
        ASSERT_EQ(view.from[v], def_ucs_to_eb[v]) << v;
      } else {
        ASSERT_FALSE(invar_ucs_to_eb[v] && v >= 0x20) << v;
      }
    }
    // Inputs of the bytes the view covers, broken by the ones it does not.
    std::vector<unsigned char> eb_in, eb_out, ascii_in, ascii_out;
    for (unsigned b = 0; b < 256; ++b)
      (view.to[b] < 0x80 ? eb_in : eb_out).push_back(static_cast<unsigned char>(b));
    for (unsigned v = 0; v < 128; ++v)
      (view.from[v] != 0 ? ascii_in : ascii_out).push_back(static_cast<unsigned char>(v));
    for (unsigned v = 128; v < 256; v += 9) ascii_out.push_back(static_cast<unsigned char>(v));
    ASSERT_FALSE(eb_in.empty());
    ASSERT_FALSE(ascii_in.empty());
    std::vector<ucs2_t> units_in(ascii_in.begin(), ascii_in.end());
    std::vector<ucs2_t> units_out(ascii_out.begin(), ascii_out.end());
    for (ucs2_t u : std::initializer_list<ucs2_t>{0x0100, 0x3042, 0x8000, 0x8041, 0xFFFF})
      units_out.push_back(u);

    using zel::simd::eb_view;
    check_eb_kernel<unsigned char, unsigned char>(
        [](isa l, const eb_view& v, const unsigned char* i, std::size_t n, unsigned char* o) {
          return zel::simd::eb_to_ascii_run(l, v, i, n, o);
        },
        [](const eb_view& v, const unsigned char* i, std::size_t n, unsigned char* o) {
          return zel::simd::eb_to_ascii_portable(v, i, n, o);
        },
        view, eb_in, eb_out);
    check_eb_kernel<unsigned char, ucs2_t>(
        [](isa l, const eb_view& v, const unsigned char* i, std::size_t n, ucs2_t* o) {
          return zel::simd::eb_to_ascii_run(l, v, i, n, o);
        },
        [](const eb_view& v, const unsigned char* i, std::size_t n, ucs2_t* o) {
          return zel::simd::eb_to_ascii_portable(v, i, n, o);
        },
        view, eb_in, eb_out);
    check_eb_kernel<unsigned char, unsigned char>(
        [](isa l, const eb_view& v, const unsigned char* i, std::size_t n, unsigned char* o) {
          return zel::simd::ascii_to_eb_run(l, v, i, n, o);
        },
        [](const eb_view& v, const unsigned char* i, std::size_t n, unsigned char* o) {
          return zel::simd::ascii_to_eb_portable(v, i, n, o);
        },
        view, ascii_in, ascii_out);
    check_eb_kernel<ucs2_t, unsigned char>(
        [](isa l, const eb_view& v, const ucs2_t* i, std::size_t n, unsigned char* o) {
          return zel::simd::ascii_to_eb_run(l, v, i, n, o);
        },
        [](const eb_view& v, const ucs2_t* i, std::size_t n, unsigned char* o) {
          return zel::simd::ascii_to_eb_portable(v, i, n, o);
        },
        view, units_in, units_out);
  }
}

// Three-byte UTF-8 runs from UCS-2: the units converted are a multiple of 8
// up to the first unit that does not take three bytes, within the room, and
// each gives exactly the encoder's bytes.
TEST(simd_kernels, three_byte_runs_match_the_encoder) {
  if (!zel::simd::supported(isa::avx2)) GTEST_SKIP() << "no AVX2 on this machine";
  zel::simd::use_isa_for_tests(isa::avx2);
  const ucs2_t breakers[] = {0x0041, 0x07FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x00E9};
  const ucs2_t fine[] = {0x0800, 0x3042, 0x4E00, 0xD7FF, 0xE000, 0xFFFF, 0x20AC, 0x9FA5};
  for (std::size_t n = 0; n <= 40; ++n) {
    for (std::size_t at = 0; at <= n; ++at) {
      for (std::size_t b = 0; b < (at == n ? 1 : std::size(breakers)); ++b) {
        for (std::size_t room : {3 * n, 3 * n + 2, 3 * (n / 2), std::size_t(23), std::size_t(24)}) {
          exact_buffer<ucs2_t> in(1, n, 0);
          for (std::size_t i = 0; i < n; ++i) in.data[i] = fine[(i * 5 + n) % std::size(fine)];
          if (at < n) in.data[at] = breakers[b];
          exact_buffer<unsigned char> got(3, room, 0xA5);
          const std::size_t k = zel::simd::utf8_three_run(in.data, n, got.data, room);
          const std::size_t limit = std::min(at, room / 3);
          ASSERT_EQ(k, limit - limit % 8) << "n " << n << " at " << at << " room " << room;
          for (std::size_t i = 0; i < k; ++i) {
            const unsigned u = in.data[i];
            ASSERT_EQ(got.data[3 * i], 0xE0 | u >> 12) << i;
            ASSERT_EQ(got.data[3 * i + 1], 0x80 | (u >> 6 & 0x3F)) << i;
            ASSERT_EQ(got.data[3 * i + 2], 0x80 | (u & 0x3F)) << i;
          }
          for (std::size_t i = 3 * k; i < room; ++i) ASSERT_EQ(got.data[i], 0xA5) << i;
        }
      }
    }
  }
  zel::simd::use_isa_for_tests(zel::simd::best());
}

// Three-byte UTF-8 runs to UCS-2: the characters decoded are a multiple of 8
// up to the first one that is not a well-formed three-byte sequence (an
// overlong form, a surrogate, a broken or shorter sequence, a byte that
// shifts the rest), within the room and the 28 bytes a step reads, and each
// is the decoder's value; nothing is written past them.
TEST(simd_kernels, three_byte_decoding_matches_the_decoder) {
  if (!zel::simd::supported(isa::avx2)) GTEST_SKIP() << "no AVX2 on this machine";
  zel::simd::use_isa_for_tests(isa::avx2);
  const std::vector<std::vector<unsigned char>> breakers = {{0xE0, 0x80, 0x80},
                                                            {0xE0, 0x9F, 0xBF},
                                                            {0xED, 0xA0, 0x80},
                                                            {0xED, 0xBF, 0xBF},
                                                            {0xE3, 0x41, 0x82},
                                                            {0xE3, 0x81, 0xC2},
                                                            {0x41, 0x42, 0x43},
                                                            {0xC3, 0xA9, 0x41},
                                                            {0xF0, 0x9F, 0x98},
                                                            {0x80, 0x80, 0x80},
                                                            {0x41},
                                                            {0xE3, 0x81}};
  const unsigned fine[] = {0x0800, 0x3042, 0x4E00, 0xD7FF, 0xE000, 0xFFFF, 0x20AC, 0x9FA5, 0xFFFD};
  for (std::size_t chars = 0; chars <= 40; ++chars) {
    for (std::size_t at = 0; at <= chars; ++at) {
      for (std::size_t b = 0; b < (at == chars ? 1 : breakers.size()); ++b) {
        std::vector<unsigned char> bytes;
        std::vector<unsigned> values;
        for (std::size_t i = 0; i < chars; ++i) {
          if (i == at && at < chars) {
            bytes.insert(bytes.end(), breakers[b].begin(), breakers[b].end());
            continue;
          }
          const unsigned u = fine[(i * 5 + chars) % std::size(fine)];
          if (i < at || at == chars) values.push_back(u);
          bytes.push_back(static_cast<unsigned char>(0xE0 | u >> 12));
          bytes.push_back(static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F)));
          bytes.push_back(static_cast<unsigned char>(0x80 | (u & 0x3F)));
        }
        for (std::size_t room : {chars, chars + 3, chars / 2, std::size_t(7), std::size_t(8)}) {
          exact_buffer<unsigned char> in(1, bytes.size(), 0);
          std::copy(bytes.begin(), bytes.end(), in.data);
          exact_buffer<ucs2_t> got(3, room, 0xA5A5);
          const std::size_t k =
              zel::simd::utf8_three_decode_run(in.data, bytes.size(), got.data, room);
          std::size_t limit =
              std::min({values.size(), room, bytes.size() >= 4 ? (bytes.size() - 4) / 3 : 0});
          limit -= limit % 8;
          ASSERT_EQ(k, limit) << "chars " << chars << " at " << at << " breaker " << b << " room "
                              << room;
          for (std::size_t i = 0; i < k; ++i) ASSERT_EQ(got.data[i], values[i]) << i;
          for (std::size_t i = k; i < room; ++i) ASSERT_EQ(got.data[i], 0xA5A5) << i;
        }
      }
    }
  }
  zel::simd::use_isa_for_tests(zel::simd::best());
}

// UTF-8 validation against the decoder.  The first ill-formed part the
// decoder finds (at s, of length L) is seen by the kernel at the byte that
// breaks the rules: s itself for a continuation byte that continues
// nothing, else s + L, the byte that does not continue the part (for a
// first byte that starts nothing, the byte after it).  The kernel passes
// exactly the 32-byte blocks before the one holding that byte.
std::size_t expected_checked(const std::vector<unsigned char>& s) {
  const unsigned char* p = s.data();
  const unsigned char* end = p + s.size();
  std::size_t flagged = s.size();
  while (p != end) {
    const zel::conv::decoded d = zel::conv::decode_utf8(p, end);
    if (d.length == 0) break;  // cut by the end: not judged
    if (d.value == 0x3F && *p != '?') {
      flagged = std::size_t(p - s.data()) + (*p >= 0x80 && *p <= 0xBF ? 0 : d.length);
      break;
    }
    p += d.length;
  }
  const std::size_t whole = s.size() - s.size() % 32;
  return std::min(whole, flagged - flagged % 32);
}

void expect_checked(const std::vector<unsigned char>& s) {
  exact_buffer<unsigned char> in(0, s.size(), 0);
  std::copy(s.begin(), s.end(), in.data);
  const std::size_t got = zel::simd::utf8_checked_run(in.data, s.size());
  const std::size_t want = expected_checked(s);
  if (got != want) {
    std::string hex;
    char buf[4];
    for (unsigned char c : s) std::snprintf(buf, sizeof buf, "%02X ", c), hex += buf;
    FAIL() << "checked " << got << ", want " << want << " of " << hex;
  }
}

TEST(simd_kernels, utf8_validation_matches_the_decoder) {
  if (!zel::simd::supported(isa::avx2)) GTEST_SKIP() << "no AVX2 on this machine";
  zel::simd::use_isa_for_tests(isa::avx2);
  // Every two bytes, and three and four bytes from representative later
  // bytes, in ASCII text at the start, across a lane and across a block.
  const unsigned char later[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                                 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  for (std::size_t at : {0u, 14u, 15u, 30u, 31u, 60u}) {
    SCOPED_TRACE(at);
    std::vector<unsigned char> s(96, 'a');
    for (unsigned b0 = 0x80; b0 < 0x100; ++b0) {
      for (unsigned b1 = 0; b1 < 0x100; ++b1) {
        s[at] = static_cast<unsigned char>(b0);
        s[at + 1] = static_cast<unsigned char>(b1);
        s[at + 2] = s[at + 3] = 'a';
        expect_checked(s);
        if (b0 < 0xE0) continue;
        for (unsigned char b2 : later) {
          s[at + 2] = b2;
          s[at + 3] = 'a';
          expect_checked(s);
          if (b0 < 0xF0 || (b1 & 0xC0) != 0x80) continue;
          for (unsigned char b3 : later) {
            s[at + 3] = b3;
            expect_checked(s);
          }
        }
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  // Random texts of well-formed and ill-formed pieces.
  const std::vector<std::vector<unsigned char>> pieces = {{'a', 'b', 'c'},
                                                          {0xC3, 0xA9},
                                                          {0xE3, 0x81, 0x82},
                                                          {0xF0, 0x9F, 0x98, 0x80},
                                                          {0xF4, 0x8F, 0xBF, 0xBF},
                                                          {0xED, 0x9F, 0xBF},
                                                          {0xEE, 0x80, 0x80},
                                                          {0xE0, 0xA0, 0x80},
                                                          {0xC2, 0x80},
                                                          {0xEF, 0xBF, 0xBF}};
  const std::vector<std::vector<unsigned char>> bad = {{0xC0, 0xAF},
                                                       {0xE0, 0x80, 0xAF},
                                                       {0xED, 0xA0, 0x80},
                                                       {0xF4, 0x90, 0x80, 0x80},
                                                       {0xF5},
                                                       {0xFF},
                                                       {0x80},
                                                       {0xE3, 0x81},
                                                       {0xF0, 0x9F, 0x98},
                                                       {0xC3},
                                                       {0xF0, 0x80, 0x80, 0x80}};
  std::uint32_t seed = 77;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int round = 0; round < 20000; ++round) {
    std::vector<unsigned char> s;
    const std::size_t n = next() % 160;
    while (s.size() < n) {
      const auto& piece =
          next() % 40 == 0 ? bad[next() % bad.size()] : pieces[next() % pieces.size()];
      s.insert(s.end(), piece.begin(), piece.end());
    }
    expect_checked(s);
    if (::testing::Test::HasFatalFailure()) return;
  }
  zel::simd::use_isa_for_tests(zel::simd::best());
}

TEST(simd_kernels, detected_level_is_supported) {
  EXPECT_TRUE(zel::simd::supported(zel::simd::best()));
  EXPECT_TRUE(zel::simd::supported(isa::portable));
}

// ---------------------------------------------------------------------------
// The converters, through the dispatchers, with the block paths on and off.

struct codeset {
  const char* name;  // fixture name, or "UTF8" / "OS" for the built-in codesets
  bool ebcdic;
};

const codeset codesets[] = {
    {"UTF8", false},    {"OS", false},         {"FIXSBCS", false},  {"FIXDBCS", false},
    {"FIXMBCS", false}, {"FIXGB18030", false}, {"FIXEBCDIC", true}, {"FIXEBCDICDBCS", true},
};

cs_t* open_codeset(const codeset& c) {
  if (std::strcmp(c.name, "UTF8") == 0) return utf8_cs;
  if (std::strcmp(c.name, "OS") == 0) return os_cs;
  return zel_cs_new((std::string(ZEL_FIXTURE_DIR) + "/" + c.name).c_str());
}

template <class Out>
struct run_result {
  int status = -1;
  std::size_t consumed = 0;
  std::vector<Out> out;  // the whole output buffer, untouched units included
  std::uint8_t to_state = 0, from_state = 0;
  std::uint8_t bad_length = 0;              // of a stop
  std::size_t malformed = 0, unmapped = 0;  // the call's substitution counts
  bool operator==(const run_result& o) const {
    return status == o.status && consumed == o.consumed && out == o.out && to_state == o.to_state &&
           from_state == o.from_state && bad_length == o.bad_length && malformed == o.malformed &&
           unmapped == o.unmapped;
  }
};

// One call on the descriptor itself (its counts are kept by its address;
// a copy in a test's variable has none), in the substituting or the
// stopping mode; the descriptor is left as it was.
template <class In, class Out>
run_result<Out> convert(int (*fn)(cs_t*, const In**, size_t*, Out**, size_t*), const cs_t& cs0,
                        const std::vector<In>& input, std::size_t align, std::size_t room,
                        int mode = ZEL_SUBSTITUTE) {
  cs_t& cs = const_cast<cs_t&>(cs0);
  const cs_t saved = cs;
  cs.mode = static_cast<std::uint8_t>(mode);
  cs.bad_length = 0;
  zel_cs_counts(&cs, nullptr, 1);
  exact_buffer<In> in(align, input.size(), In(0));
  std::copy(input.begin(), input.end(), in.data);
  exact_buffer<Out> out(align, room, Out(0x5A));
  const In* p = in.data;
  size_t inleft = input.size();
  Out* o = out.data;
  size_t outleft = room;
  run_result<Out> r;
  r.status = fn(&cs, &p, &inleft, &o, &outleft);
  r.consumed = input.size() - inleft;
  r.to_state = cs.to_state;
  r.from_state = cs.from_state;
  r.bad_length = cs.bad_length;
  zel_counts counts{};
  zel_cs_counts(&cs, &counts, 1);
  r.malformed = counts.malformed;
  r.unmapped = counts.unmapped;
  cs = saved;
  EXPECT_EQ(std::size_t(p - in.data), r.consumed);
  EXPECT_EQ(std::size_t(o - out.data), room - outleft);
  // (In the stopping mode a block that substituted is taken back: what it
  // wrote past the output cursor stays there, and only the output up to
  // the cursor counts.)
  r.out.assign(out.data, mode == ZEL_STOP ? o : out.data + room);
  return r;
}

// Runs fn on input with the portable kernels (character by character) and
// with every block level, for several output sizes around the break, in
// the substituting and the stopping mode, and requires identical results:
// statuses, cursors, output, substitution counts and stops.
template <class In, class Out>
void compare_paths(int (*fn)(cs_t*, const In**, size_t*, Out**, size_t*), const cs_t& cs,
                   const std::vector<In>& input, std::size_t at) {
  const std::size_t n = input.size();
  const std::size_t rooms[] = {4 * n + 8, at, at + 1, n / 2, n};
  for (int mode : {ZEL_SUBSTITUTE, ZEL_STOP}) {
    for (std::size_t room : rooms) {
      for (std::size_t align = 0; align < 2; ++align) {
        zel::simd::use_isa_for_tests(isa::portable);
        const run_result<Out> want = convert(fn, cs, input, align, room, mode);
        for (isa level : block_levels) {
          if (!zel::simd::supported(level)) continue;
          zel::simd::use_isa_for_tests(level);
          const run_result<Out> got = convert(fn, cs, input, align, room, mode);
          ASSERT_TRUE(got == want)
              << level_name(level) << (mode == ZEL_STOP ? " stopping" : "") << ": length " << n
              << ", break at " << at << ", room " << room << ", align " << align << ", status "
              << got.status << " vs " << want.status << ", consumed " << got.consumed << " vs "
              << want.consumed << ", substituted " << got.malformed << "+" << got.unmapped << " vs "
              << want.malformed << "+" << want.unmapped;
        }
      }
    }
  }
  zel::simd::use_isa_for_tests(zel::simd::best());
}

// ASCII text, or the same characters as EBCDIC invariant bytes.
std::vector<unsigned char> run_bytes(std::size_t n, bool ebcdic) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = ascii_unit<unsigned char>(i);
    v[i] = ebcdic ? def_ucs_to_eb[c] : c;
  }
  return v;
}

class simd_converters : public ::testing::Test {
 protected:
  void TearDown() override { zel::simd::use_isa_for_tests(zel::simd::best()); }
};

TEST_F(simd_converters, native_and_utf8_input_give_the_same_results) {
  // Breaks: single bytes of every kind, and the leading bytes of two- and
  // three-byte sequences (followed by the run, or cut off by the end); then,
  // in runs of up to 40, ill-formed UTF-8 that the block paths must leave to
  // the per-character step: overlong forms, an encoded surrogate, a
  // sequence broken by an ASCII byte.
  const std::vector<std::vector<unsigned char>> breaks = {{0x80},
                                                          {0xA4},
                                                          {0xE9},
                                                          {0xFF},
                                                          {0x0E},
                                                          {0x8E},
                                                          {0x81, 0x40},
                                                          {0xC3, 0xA9},
                                                          {0xE3, 0x81, 0x82},
                                                          {0xC0, 0xAF},
                                                          {0xE0, 0x80, 0xAF},
                                                          {0xED, 0xA0, 0x80},
                                                          {0xE3, 0x81}};
  const std::size_t well_formed_breaks = 9;
  for (const codeset& c : codesets) {
    SCOPED_TRACE(c.name);
    cs_t* cs = open_codeset(c);
    ASSERT_NE(cs, nullptr);
    for (std::size_t n = 0; n <= 80; ++n) {
      const std::size_t kinds = n <= 40 ? breaks.size() : well_formed_breaks;
      for (std::size_t at = 0; at <= n; ++at) {
        for (std::size_t b = 0; b < (at == n ? 1 : kinds); ++b) {
          std::vector<unsigned char> input = run_bytes(n, c.ebcdic);
          if (at < n) {
            input.erase(input.begin() + std::ptrdiff_t(at));
            input.insert(input.begin() + std::ptrdiff_t(at), breaks[b].begin(), breaks[b].end());
          }
          const std::vector<char> text(input.begin(), input.end());
          compare_paths(zel_to_ucs2_r, *cs, text, at);
          compare_paths(zel_to_utf8_r, *cs, text, at);
          // UTF-8 input is ASCII-based in every codeset.
          if (!c.ebcdic) compare_paths(zel_from_utf8_r, *cs, text, at);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
    if (cs != utf8_cs && cs != os_cs) zel_cs_free(cs);
  }
}

// Runs of two- and three-byte UTF-8 characters, which the block paths take
// in their own loops, broken at every byte (inside a character too) by
// ill-formed UTF-8: the block paths stop before anything not plainly well
// formed and the per-character step decides it.
TEST_F(simd_converters, utf8_runs_broken_by_ill_formed_sequences) {
  const std::vector<std::vector<unsigned char>> chars = {
      {0xC3, 0xA9}, {0xE3, 0x81, 0x82}, {0xEF, 0xBF, 0xBF}};
  const std::vector<std::vector<unsigned char>> breaks = {
      {0xC0, 0xAF}, {0xE0, 0x80, 0xAF}, {0xED, 0xA0, 0x80}, {0xF4, 0x90, 0x80, 0x80}, {0x41},
      {0x80},       {0xF0, 0x9F, 0x98}};
  for (const char* name : {"UTF8", "FIXSBCS", "FIXDBCS", "FIXEBCDICDBCS"}) {
    SCOPED_TRACE(name);
    const codeset c{name, std::strcmp(name, "FIXEBCDICDBCS") == 0};
    cs_t* cs = open_codeset(c);
    ASSERT_NE(cs, nullptr);
    cs_t shifted = *cs;
    shifted.from_state = 1;
    for (const auto& ch : chars) {
      for (std::size_t n = 0; n <= 24; n += n < 6 ? 1 : 6) {
        std::vector<unsigned char> run;
        for (std::size_t i = 0; i < n; ++i) run.insert(run.end(), ch.begin(), ch.end());
        for (std::size_t at = 0; at <= run.size(); ++at) {
          for (const auto& b : breaks) {
            std::vector<unsigned char> input = run;
            input.insert(input.begin() + std::ptrdiff_t(at), b.begin(), b.end());
            const std::vector<char> text(input.begin(), input.end());
            compare_paths(zel_from_utf8_r, *cs, text, at);
            if (c.ebcdic) compare_paths(zel_from_utf8_r, shifted, text, at);
            if (cs == utf8_cs) compare_paths(zel_to_ucs2_r, *cs, text, at);
            if (::testing::Test::HasFatalFailure()) return;
          }
        }
      }
    }
    if (cs != utf8_cs) zel_cs_free(cs);
  }
}

TEST_F(simd_converters, ucs2_input_gives_the_same_results) {
  const ucs2_t breaks[] = {0x0080, 0x00E9, 0x0100, 0x3042, 0xD83D, 0xDE00, 0xFFFF, 0x000E};
  // The same runs broken by a surrogate pair: the one-for-one block paths
  // of the single-byte codesets stop before it (two units, one character).
  const std::vector<ucs2_t> pair = {0xD83D, 0xDE00};
  for (const codeset& c : codesets) {
    SCOPED_TRACE(c.name);
    cs_t* cs = open_codeset(c);
    ASSERT_NE(cs, nullptr);
    for (std::size_t n = 0; n <= 80; ++n) {
      for (std::size_t at = 0; at <= n; ++at) {
        for (std::size_t b = 0; b < (at == n ? 1 : std::size(breaks)); ++b) {
          std::vector<ucs2_t> input(n);
          for (std::size_t i = 0; i < n; ++i) input[i] = ascii_unit<ucs2_t>(i);
          if (at < n) input[at] = breaks[b];
          compare_paths(zel_from_ucs2_r, *cs, input, at);
          if (::testing::Test::HasFatalFailure()) return;
        }
        if (at < n) {
          std::vector<ucs2_t> input(n);
          for (std::size_t i = 0; i < n; ++i) input[i] = i % 5 == 3 ? 0xE9 : ascii_unit<ucs2_t>(i);
          input.insert(input.begin() + std::ptrdiff_t(at), pair.begin(), pair.end());
          compare_paths(zel_from_ucs2_r, *cs, input, at);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
    if (cs != utf8_cs && cs != os_cs) zel_cs_free(cs);
  }
}

// Mixed text of every kind, made at random from pieces that exercise the
// block paths (ASCII and EBCDIC runs, two- and three-byte UTF-8, lead and
// trail bytes, shift bytes, controls, surrogates), through every converter
// with the block paths on and off, also with the EBCDIC flag tables
// narrowed as the marker does and changed at random as a program might.
class simd_mixed : public simd_converters {
 protected:
  void SetUp() override {
    std::memcpy(saved_to, invar_eb_to_ucs, 256);
    std::memcpy(saved_from, invar_ucs_to_eb, 256);
  }
  void TearDown() override {
    std::memcpy(invar_eb_to_ucs, saved_to, 256);
    std::memcpy(invar_ucs_to_eb, saved_from, 256);
    simd_converters::TearDown();
  }
  unsigned char saved_to[256], saved_from[256];
};

TEST_F(simd_mixed, random_texts_give_the_same_results) {
  std::uint32_t seed = 2024;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  const std::vector<std::vector<unsigned char>> byte_pieces = {
      {'a', 'b', 'c', ' ', 'd'},
      {0x81, 0x82, 0x40, 0xC1, 0x4B},
      {0xC3, 0xA9},
      {0xE3, 0x81, 0x82},
      {0x0E},
      {0x0F},
      {0x0E, 0x45, 0x41, 0x46, 0x42},
      {0x82, 0xA0},
      {0x8E, 0xA1},
      {0x80},
      {0xFF},
      {0x15, 0x25, 0x05},
      {0x0A},
      {0xF0, 0x9F, 0x98, 0x80},
      {0x4A, 0x5A, 0xB0},
      // Ill-formed UTF-8 of every kind.
      {0xC0, 0xAF},
      {0xC1, 0xBF},
      {0xE0, 0x80, 0xAF},
      {0xE0, 0x9F, 0xBF},
      {0xED, 0xA0, 0x80},
      {0xED, 0xBF, 0xBF},
      {0xF0, 0x8F, 0xBF, 0xBF},
      {0xF4, 0x90, 0x80, 0x80},
      {0xF5, 0x80},
      {0xF0, 0x9F, 0x98},
      {0xE2, 0x82},
      {0xC3},
      {0xC3, 0x28},
      {0xE3, 0x81, 0x41},
      {0xBF, 0xA9},
      // Well-formed edges around the ill-formed ones.
      {0xC2, 0x80},
      {0xDF, 0xBF},
      {0xE0, 0xA0, 0x80},
      {0xED, 0x9F, 0xBF},
      {0xEE, 0x80, 0x80},
      {0xEF, 0xBF, 0xBF},
      {0xF4, 0x8F, 0xBF, 0xBF}};
  const std::vector<std::vector<ucs2_t>> unit_pieces = {{'a', 'b', 'c', ' ', 'd'},
                                                        {0xE9, 0xFC},
                                                        {0x3042, 0x30A2, 0x4E00},
                                                        {0x0E},
                                                        {0x0F},
                                                        {0xD83D, 0xDE00},
                                                        {0xDC00},
                                                        {0xFFFF},
                                                        {'\n', '\t'},
                                                        {0x7F, 0x80, 0x100},
                                                        {'!', '$', '#'},
                                                        {0xD83D},
                                                        {0xDBFF, 0xDFFF},
                                                        {0xE9, 0xD800, 0xDC00, 0xE9}};
  for (int flags = 0; flags < 3; ++flags) {
    SCOPED_TRACE(flags);
    if (flags == 1) {
      for (unsigned b = 0x80; b <= 0xAF; ++b) invar_eb_to_ucs[b] = 0;
      for (unsigned v = 0x60; v <= 0x7F; ++v) invar_ucs_to_eb[v] = 0;
    } else if (flags == 2) {
      for (unsigned i = 0; i < 256; ++i) {
        invar_eb_to_ucs[i] = next() % 5 != 0;
        invar_ucs_to_eb[i] = next() % 5 != 0;
      }
    }
    for (const codeset& c : codesets) {
      SCOPED_TRACE(c.name);
      cs_t* cs = open_codeset(c);
      ASSERT_NE(cs, nullptr);
      for (int round = 0; round < 300; ++round) {
        // Long same-kind stretches now and then, so that blocks fill up.
        std::vector<char> text;
        std::vector<ucs2_t> units;
        const int pieces = int(next() % 40);
        for (int k = 0; k < pieces; ++k) {
          const auto& bp = byte_pieces[next() % byte_pieces.size()];
          const auto& up = unit_pieces[next() % unit_pieces.size()];
          const unsigned repeat = next() % 4 == 0 ? next() % 20 + 1 : 1;
          for (unsigned r = 0; r < repeat; ++r) {
            text.insert(text.end(), bp.begin(), bp.end());
            units.insert(units.end(), up.begin(), up.end());
          }
        }
        const std::size_t at = text.empty() ? 0 : next() % text.size();
        compare_paths(zel_to_ucs2_r, *cs, text, at);
        compare_paths(zel_to_utf8_r, *cs, text, at);
        compare_paths(zel_from_utf8_r, *cs, text, at);
        compare_paths(zel_from_ucs2_r, *cs, units, units.empty() ? 0 : next() % units.size());
        // The same conversions continued from the double-byte shift state.
        cs_t shifted = *cs;
        shifted.to_state = shifted.from_state = 1;
        if (c.ebcdic) {
          compare_paths(zel_to_ucs2_r, shifted, text, at);
          compare_paths(zel_from_ucs2_r, shifted, units, at / 2);
          compare_paths(zel_from_utf8_r, shifted, text, at);
        }
        if (::testing::Test::HasFatalFailure()) return;
      }
      if (cs != utf8_cs && cs != os_cs) zel_cs_free(cs);
    }
  }
}

// Long mixed text (runs of three-byte characters of every length, ASCII
// words, two- and four-byte characters, one ill-formed sequence late in the
// text) cut by the output end at every place, so that the three-byte
// kernel, the judged parts and the per-character step each meet the end.
TEST_F(simd_converters, long_mixed_utf8_cut_by_the_output_end) {
  std::vector<char> text;
  auto put = [&](std::initializer_list<int> bytes) {
    for (int b : bytes) text.push_back(static_cast<char>(b));
  };
  for (int run = 1; run <= 40; ++run) {
    for (int i = 0; i < run; ++i) put({0xE3, 0x81, 0x82 + i % 8});
    put({' ', 'a', 'b'});
    if (run % 5 == 0) put({0xC3, 0xA9});
    if (run % 7 == 0) put({0xF0, 0x9F, 0x98, 0x80});
    if (run == 20) put({0xE3, 0x80, 0x41});
  }
  const std::size_t n = text.size();
  for (const char* name : {"UTF8", "FIXDBCS", "FIXMBCS", "FIXGB18030"}) {
    SCOPED_TRACE(name);
    const codeset c{name, false};
    cs_t* cs = open_codeset(c);
    ASSERT_NE(cs, nullptr);
    for (std::size_t at = 0; at <= n; at += at < 64 ? 1 : 13) {
      compare_paths(zel_from_utf8_r, *cs, text, at);
      if (cs == utf8_cs) compare_paths(zel_to_ucs2_r, *cs, text, at);
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (cs != utf8_cs) zel_cs_free(cs);
  }
}

// Runs the conversion at every room from 0 to enough for all of it, with
// the portable kernels and with every block level.
template <class In, class Out>
void compare_at_every_room(int (*fn)(cs_t*, const In**, size_t*, Out**, size_t*), const cs_t& cs,
                           const std::vector<In>& input) {
  for (std::size_t room = 0; room <= 2 * input.size() + 2; ++room) {
    zel::simd::use_isa_for_tests(isa::portable);
    const run_result<Out> want = convert(fn, cs, input, 0, room);
    for (isa level : block_levels) {
      if (!zel::simd::supported(level)) continue;
      zel::simd::use_isa_for_tests(level);
      const run_result<Out> got = convert(fn, cs, input, 0, room);
      ASSERT_TRUE(got == want) << level_name(level) << ": length " << input.size() << ", room "
                               << room << ", status " << got.status << " vs " << want.status
                               << ", consumed " << got.consumed << " vs " << want.consumed;
    }
  }
  zel::simd::use_isa_for_tests(zel::simd::best());
}

// The double-byte code page from UTF-8 and UCS-2: runs of characters it
// maps (one or two bytes each, from two- and three-byte UTF-8, long enough
// for the three-byte kernel), broken at every place by one it does not map,
// an ill-formed sequence, a four-byte character or a surrogate, at every
// room: the block paths stop before each and the per-character step
// substitutes it, or in the stopping mode stops at it.
TEST_F(simd_converters, double_byte_runs_from_unicode_broken_and_cut) {
  const std::vector<std::uint32_t> mapped = {0x3042, 0x4E9C, 0x3000, 0xFF61, 0x00A7, 0x3044,
                                             0x9ED1, 0xFF10, 0x00F7, 0x3001, 0xFF76, 0x25EF};
  struct breaker {
    std::vector<unsigned char> utf8;
    std::vector<ucs2_t> units;
  };
  const std::vector<breaker> breakers = {
      {{0xE3, 0x81, 0x83}, {0x3043}},                // unmapped, three bytes
      {{0xC3, 0xA9}, {0x00E9}},                      // unmapped, two bytes
      {{0xEF, 0xBF, 0xBF}, {0xFFFF}},                // a noncharacter, unmapped
      {{0xE3, 0x80, 0x41}, {0xDC00}},                // ill-formed; a lone low surrogate
      {{0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}},  // supplementary
      {{0xED, 0xA0, 0x80}, {0xD83D, 0x0041}},        // an encoded surrogate; a broken pair
      {{'a'}, {'a'}}};
  cs_t* cs = open_codeset({"FIXDBCS", false});
  ASSERT_NE(cs, nullptr);
  cs_t stopping = *cs;
  stopping.mode = ZEL_STOP;
  for (std::size_t n : {1u, 7u, 17u, 40u}) {
    for (std::size_t at = 0; at <= n; at += at < 3 || n - at < 3 ? 1 : 5) {
      for (const breaker& br : breakers) {
        std::vector<char> text;
        std::vector<ucs2_t> units;
        for (std::size_t i = 0; i < n; ++i) {
          if (i == at) {
            text.insert(text.end(), br.utf8.begin(), br.utf8.end());
            units.insert(units.end(), br.units.begin(), br.units.end());
          }
          const std::uint32_t v = mapped[(i * 5 + n) % mapped.size()];
          unsigned char bytes[4], *e = bytes;
          ASSERT_TRUE(zel::conv::encode_utf8(v, e, bytes + 4));
          text.insert(text.end(), bytes, e);
          units.push_back(static_cast<ucs2_t>(v));
        }
        for (const cs_t* c : {cs, &stopping}) {
          compare_at_every_room(zel_from_utf8_r, *c, text);
          compare_at_every_room(zel_from_ucs2_r, *c, units);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
  zel_cs_free(cs);
}

// Long runs cut by the output end at every place.
TEST_F(simd_converters, long_runs_split_by_the_output_end) {
  std::vector<char> text(1000);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = char(ascii_unit<unsigned char>(i));
  for (std::size_t room = 0; room <= 130; ++room) {
    compare_paths(zel_to_ucs2_r, *utf8_cs, text, room);
    std::vector<ucs2_t> units(text.begin(), text.end());
    compare_paths(zel_from_ucs2_r, *utf8_cs, units, room);
  }
}

// ---------------------------------------------------------------------------
// Single-byte maps: the AVX-512 kernels against the portable loops, the maps
// against the per-character conversions, and the converters on stretches
// long enough for the kernels.

#define SKIP_WITHOUT_AVX512()                                                         \
  if (!zel::simd::supported(isa::avx512))                                             \
  GTEST_SKIP() << "no AVX-512 F, BW, VL, VBMI and VBMI2 on this machine: the avx512 " \
                  "map kernels are not run"

struct lcg {
  std::uint32_t seed;
  std::uint32_t operator()() { return (seed = seed * 1664525u + 1013904223u) >> 8; }
};

// A map of values of every UTF-8 length, and the edges between them, at
// random.
zel::simd::byte_map random_byte_map(lcg& next) {
  static const std::uint32_t edges[] = {0x0000, 0x007F, 0x0080, 0x07FF,
                                        0x0800, 0xFFFF, 0x00FF, 0x0100};
  zel::simd::byte_map m;
  for (unsigned b = 0; b < 256; ++b) {
    const std::uint32_t kind = next() % 5;
    const std::uint32_t v = kind == 0   ? next() % 0x80
                            : kind == 1 ? 0x80 + next() % 0x780
                            : kind == 2 ? edges[next() % std::size(edges)]
                                        : next() % 0x10000;
    m.lo[b] = static_cast<unsigned char>(v);
    m.hi[b] = static_cast<unsigned char>(v >> 8);
    if (v == 0xFFFF) m.holes = true;  // a byte without a mapping
  }
  return m;
}

const std::size_t map_lengths[] = {0,  1,  2,  15, 16,  17,  31,  32,  33,  47,  48,  63,  64,
                                   65, 66, 95, 96, 127, 128, 129, 130, 191, 192, 200, 255, 300};

TEST(simd_maps, bytes_to_ucs2_match_portable) {
  SKIP_WITHOUT_AVX512();
  lcg next{7};
  for (int round = 0; round < 4; ++round) {
    const zel::simd::byte_map map = random_byte_map(next);
    for (std::size_t n : map_lengths) {
      for (std::size_t align = 0; align < 3; ++align) {
        exact_buffer<unsigned char> in(align, n, 0);
        for (std::size_t i = 0; i < n; ++i) in.data[i] = static_cast<unsigned char>(next());
        exact_buffer<ucs2_t> want(align, n, 0xA5A5), got(align, n, 0xA5A5);
        std::size_t ws = 99, gs = 99, holes = 0;
        for (std::size_t i = 0; i < n; ++i)
          holes += (map.lo[in.data[i]] & map.hi[in.data[i]]) == 0xFF;
        ASSERT_EQ(zel::simd::map_to_ucs2(isa::portable, map, in.data, n, want.data, &ws), n);
        ASSERT_EQ(zel::simd::map_to_ucs2(isa::avx512, map, in.data, n, got.data, &gs), n);
        ASSERT_EQ(0, std::memcmp(want.data, got.data, 2 * n)) << "n " << n;
        ASSERT_EQ(ws, holes) << "n " << n;
        ASSERT_EQ(gs, holes) << "n " << n;
      }
    }
  }
}

TEST(simd_maps, bytes_to_utf8_match_portable) {
  SKIP_WITHOUT_AVX512();
  lcg next{8};
  for (int round = 0; round < 12; ++round) {
    const zel::simd::byte_map map = random_byte_map(next);
    // Input of bytes whose forms take one byte, up to two, or any number,
    // with an exception now and then: every kind of block.
    std::vector<unsigned char> by_length[3];
    for (unsigned b = 0; b < 256; ++b) {
      const auto v = static_cast<unsigned>(map.lo[b] | map.hi[b] << 8);
      for (unsigned k = v < 0x80 ? 0 : v < 0x800 ? 1 : 2; k < 3; ++k)
        by_length[k].push_back(static_cast<unsigned char>(b));
    }
    const auto& pool = by_length[round % 3];
    for (std::size_t n : map_lengths) {
      exact_buffer<unsigned char> in(1, n, 0);
      for (std::size_t i = 0; i < n; ++i)
        in.data[i] =
            next() % 97 == 0 ? static_cast<unsigned char>(next()) : pool[next() % pool.size()];
      for (std::size_t room : {std::size_t(0), std::size_t(15), std::size_t(16), std::size_t(47),
                               std::size_t(48), n, 2 * n, 3 * n, 3 * n + 1}) {
        exact_buffer<unsigned char> want(2, room, 0xA5), got(2, room, 0xA5);
        std::size_t ww = 0, gw = 0, ws = 99, gs = 99;
        const std::size_t w =
            zel::simd::map_to_utf8(isa::portable, map, in.data, n, want.data, room, &ww, &ws);
        const std::size_t g =
            zel::simd::map_to_utf8(isa::avx512, map, in.data, n, got.data, room, &gw, &gs);
        ASSERT_EQ(g, w) << "n " << n << " room " << room;
        ASSERT_EQ(gw, ww) << "n " << n << " room " << room;
        std::size_t holes = 0;  // among the bytes converted
        for (std::size_t i = 0; i < w; ++i)
          holes += (map.lo[in.data[i]] & map.hi[in.data[i]]) == 0xFF;
        ASSERT_EQ(ws, holes) << "n " << n << " room " << room;
        ASSERT_EQ(gs, holes) << "n " << n << " room " << room;
        ASSERT_EQ(0, std::memcmp(want.data, got.data, room)) << "n " << n << " room " << room;
        if (room >= 3 * n) {
          ASSERT_EQ(w, n);
        }
      }
    }
  }
}

// Row 0 alone, and with a second row of two-byte UTF-8 forms (rows 1-7)
// or of three-byte ones.
zel::simd::row_maps random_row_maps(lcg& next, std::uint32_t h) {
  zel::simd::row_maps m;
  for (unsigned v = 0; v < 256; ++v) {
    m.row0[v] = static_cast<unsigned char>(next());
    m.rowh[v] = static_cast<unsigned char>(next());
  }
  m.h = h;
  return m;
}

TEST(simd_maps, ucs2_to_bytes_match_portable) {
  SKIP_WITHOUT_AVX512();
  lcg next{9};
  const ucs2_t others[] = {0x0100, 0x20AC, 0x2019, 0x0410, 0x7FFF, 0x8000, 0xFF00, 0xFFFF};
  const ucs2_t surrogates[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF};
  auto patch = [](std::uint32_t u) { return static_cast<unsigned char>(u * 7 + (u >> 8)); };
  for (std::uint32_t h : {0u, 0x04u, 0x20u, 0xFFu}) {
    SCOPED_TRACE(h);
    zel::simd::row_maps maps = random_row_maps(next, h);
    for (std::size_t n : map_lengths) {
      for (int kind = 0; kind < 4; ++kind) {  // rows 0 and h, some others, many, a surrogate
        for (std::size_t at :
             {std::size_t(0), n / 3, n - (n != 0), std::size_t(64), std::size_t(130)}) {
          exact_buffer<ucs2_t> in(1, n, 0);
          for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t r = next();
            const std::uint32_t row = h != 0 && r % 3 == 0 ? h : 0;
            in.data[i] = static_cast<ucs2_t>(kind >= 1 && r % (kind == 2 ? 2 : 23) == 0
                                                 ? others[r / 64 % std::size(others)]
                                                 : row << 8 | (r >> 4) % 256);
          }
          if (kind == 3 && at < n) in.data[at] = surrogates[next() % 4];
          exact_buffer<unsigned char> want(0, n, 0xA5), got(0, n, 0xA5);
          // The rows as the kernels find them; the portable path's new row
          // is the same as the kernel's.
          zel::simd::row_maps mw = maps, mg = maps;
          std::uint32_t added_w = 0, added_g = 0;
          const std::size_t w = zel::simd::rows_from_ucs2(isa::portable, mw, in.data, n, want.data,
                                                          patch, [&](std::uint32_t r) {
                                                            if (mw.h != 0) return false;
                                                            added_w = r;
                                                            mw.h = r;
                                                            return true;
                                                          });
          const std::size_t g = zel::simd::rows_from_ucs2(isa::avx512, mg, in.data, n, got.data,
                                                          patch, [&](std::uint32_t r) {
                                                            if (mg.h != 0) return false;
                                                            added_g = r;
                                                            mg.h = r;
                                                            return true;
                                                          });
          ASSERT_EQ(g, w) << "n " << n << " kind " << kind << " at " << at;
          ASSERT_EQ(added_g, added_w);
          ASSERT_EQ(w, kind == 3 && at < n ? at : n);
          ASSERT_EQ(0, std::memcmp(want.data, got.data, n)) << "n " << n << " kind " << kind;
        }
      }
    }
  }
}

TEST(simd_maps, utf8_to_bytes_match_portable) {
  SKIP_WITHOUT_AVX512();
  lcg next{10};
  // Characters the kernel takes (for the rows below), and breaks: a
  // continuation byte alone, a lead without one, leads of other rows,
  // overlong forms, surrogates, four-byte sequences, a lead cut off.
  const std::vector<std::vector<unsigned char>> fine = {{'a'},
                                                        {' '},
                                                        {0x00},
                                                        {0x7F},
                                                        {0xC2, 0x80},
                                                        {0xC2, 0xBF},
                                                        {0xC3, 0xA9},
                                                        {0xC3, 0xBF},
                                                        {0xD0, 0x90},
                                                        {0xD1, 0x8F},
                                                        {0xD3, 0xBF},
                                                        {0xE2, 0x80, 0x99},
                                                        {0xE2, 0x82, 0xAC},
                                                        {0xE2, 0x83, 0xBF},
                                                        {0xEF, 0xBF, 0xBF}};
  const std::vector<std::vector<unsigned char>> breaks = {{0x80},
                                                          {0xBF},
                                                          {0xC3, 0x41},
                                                          {0xC3, 0xC3},
                                                          {0xC4, 0x80},
                                                          {0xC0, 0x81},
                                                          {0xC1, 0xBF},
                                                          {0xD4, 0x80},
                                                          {0xE2, 0x84, 0x80},
                                                          {0xE2, 0x80},
                                                          {0xE0, 0x80, 0x80},
                                                          {0xED, 0xA0, 0x80},
                                                          {0xF0, 0x9F, 0x98, 0x80},
                                                          {0xFF},
                                                          {0xC3},
                                                          {0xE2}};
  for (std::uint32_t h : {0u, 0x04u, 0x20u, 0xFFu}) {
    SCOPED_TRACE(h);
    const zel::simd::row_maps maps = random_row_maps(next, h);
    for (int round = 0; round < 400; ++round) {
      std::vector<unsigned char> text;
      const std::size_t chars = next() % 200;
      const std::size_t at = next() % (chars + 1);  // chars: no break
      // All kinds, or ASCII with the two-byte forms of row 0, or with the
      // forms of one other row only (so that they meet every block end).
      std::vector<std::size_t> pool;
      const std::uint32_t mix = next() % 4;
      for (std::size_t f = 0; f < fine.size(); ++f)
        if (mix == 0 || (mix == 1 && f < 8) || (mix == 2 && (f < 2 || (f >= 8 && f < 11))) ||
            (mix == 3 && (f < 2 || f >= 11)))
          pool.push_back(f);
      for (std::size_t i = 0; i < chars; ++i) {
        const auto& c = i == at ? breaks[next() % breaks.size()] : fine[pool[next() % pool.size()]];
        text.insert(text.end(), c.begin(), c.end());
      }
      if (next() % 8 == 0) text.push_back(0xC3);  // a lead cut by the end
      const std::size_t n = text.size();
      exact_buffer<unsigned char> in(0, n, 0);
      std::copy(text.begin(), text.end(), in.data);
      for (std::size_t room : {std::size_t(63), std::size_t(64), std::size_t(100), n + 64}) {
        exact_buffer<unsigned char> want(0, room, 0xA5), got(0, room, 0xA5);
        std::size_t ww = 0, gw = 0;
        const std::size_t w =
            zel::simd::rows_from_utf8(isa::portable, maps, in.data, n, want.data, room, &ww);
        const std::size_t g =
            zel::simd::rows_from_utf8(isa::avx512, maps, in.data, n, got.data, room, &gw);
        ASSERT_EQ(g, w) << "round " << round << " room " << room;
        ASSERT_EQ(gw, ww) << "round " << round << " room " << room;
        ASSERT_EQ(0, std::memcmp(want.data, got.data, room)) << "round " << round;
      }
    }
  }
}

// The maps hold exactly the per-character conversions (the portable path's)
// of every byte and of every value up to 0xFF, for the flag tables as they
// start, as the marker narrows them and as a program might leave them.
TEST_F(simd_mixed, maps_hold_the_per_character_conversions) {
  std::uint32_t seed = 77;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  zel::simd::use_isa_for_tests(isa::portable);
  for (int flags = 0; flags < 3; ++flags) {
    SCOPED_TRACE(flags);
    if (flags == 1) {
      for (unsigned b = 0x80; b <= 0xAF; ++b) invar_eb_to_ucs[b] = 0;
      for (unsigned v = 0x60; v <= 0x7F; ++v) invar_ucs_to_eb[v] = 0;
    } else if (flags == 2) {
      for (unsigned i = 0; i < 256; ++i) {
        invar_eb_to_ucs[i] = next() % 3 != 0;
        invar_ucs_to_eb[i] = next() % 3 != 0;
      }
    }
    for (const char* name : {"FIXSBCS", "FIXEBCDIC"}) {
      SCOPED_TRACE(name);
      const bool ebcdic = std::strcmp(name, "FIXEBCDIC") == 0;
      cs_t* cs = open_codeset({name, ebcdic});
      ASSERT_NE(cs, nullptr);
      const zel::table_view t(cs->table);
      zel::simd::byte_map to;
      zel::simd::build_byte_map(to, t.data() + zel::layout::to_map,
                                ebcdic ? invar_eb_to_ucs : nullptr);
      zel::simd::row_maps from;
      zel::simd::build_row_map(from.row0, 0, t.data() + t.row(t.from_index(0)), t.subst_byte(),
                               t.subst_ucs(), ebcdic ? 0x6F : 0x3F,
                               ebcdic ? invar_ucs_to_eb : nullptr);
      // Every other row, as a call fills it in.
      for (std::uint32_t h = 1; h < 256; ++h) {
        if (h - 0xD8 < 8) continue;  // a surrogate pairs: no row the kernels take
        zel::simd::build_row_map(from.rowh, h, t.data() + t.row(t.from_index(h)), t.subst_byte(),
                                 t.subst_ucs(), ebcdic ? 0x6F : 0x3F,
                                 ebcdic ? invar_ucs_to_eb : nullptr);
        for (unsigned low = 0; low < 256; ++low) {
          const ucs2_t v = static_cast<ucs2_t>(h << 8 | low);
          const ucs2_t* q = &v;
          char e = 0, *eo = &e;
          size_t inleft = 1, outleft = 1;
          cs_t copy = *cs;
          ASSERT_EQ(zel_from_ucs2_r(&copy, &q, &inleft, &eo, &outleft), CONV_DONE) << v;
          ASSERT_EQ(from.rowh[low], static_cast<unsigned char>(e)) << "value " << v;
        }
      }
      for (unsigned b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const char* p = &c;
        size_t inleft = 1, outleft = 1;
        ucs2_t u = 0, *o = &u;
        cs_t copy = *cs;
        // A byte without a mapping (where the stopping mode stops) is 0xFFFF.
        copy.mode = ZEL_STOP;
        const int st = zel_to_ucs2_r(&copy, &p, &inleft, &o, &outleft);
        copy.mode = cs->mode;
        if (st == ZEL_CONV_UNMAPPED) u = 0xFFFF;
        else ASSERT_EQ(st, CONV_DONE);
        ASSERT_EQ(to.lo[b] | to.hi[b] << 8, u) << "byte " << b;
        const ucs2_t v = static_cast<ucs2_t>(b);
        const ucs2_t* q = &v;
        char e = 0, *eo = &e;
        inleft = outleft = 1;
        ASSERT_EQ(zel_from_ucs2_r(&copy, &q, &inleft, &eo, &outleft), CONV_DONE);
        ASSERT_EQ(from.row0[b], static_cast<unsigned char>(e)) << "value " << b;
      }
      zel_cs_free(cs);
    }
  }
}

// The converters on stretches long enough for the map kernels: mostly
// non-ASCII text broken by every kind of unit, all levels against the
// portable path, with the output cut short as well.
TEST_F(simd_mixed, long_single_byte_stretches_give_the_same_results) {
  std::uint32_t seed = 4242;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  const std::vector<std::vector<unsigned char>>
      byte_pieces = {{'a', 'b'},
                     {0x80},
                     {0x81},
                     {0x9F},
                     {0xA0},
                     {0xC1, 0xE9},
                     {0xE9, 0xFC, 0xDF},
                     {0xFF},
                     {0x15, 0x25},
                     {0x4A, 0x5A},
                     {0xC3, 0xA9},
                     {0xC2, 0xA0},
                     {0xE2, 0x82, 0xAC},
                     {0xC4, 0x80},
                     {0xC3},
                     {0x0E},
                     {0xFE, 0x81}};  // (0xFE: FIXEBCDIC has no character for it)
  const std::vector<std::vector<ucs2_t>> unit_pieces = {
      {'a', 'b'},       {0xE9, 0xFC}, {0xA0, 0xFF}, {0x80, 0x9F}, {0x20AC}, {0x2019, 0x0178},
      {0xD83D, 0xDE00}, {0xDC00},     {0xFFFF},     {'\n'},       {0x0100}, {0xFF01}};
  for (int flags = 0; flags < 2; ++flags) {
    if (flags == 1) {
      for (unsigned i = 0; i < 256; ++i) {
        invar_eb_to_ucs[i] = next() % 5 != 0;
        invar_ucs_to_eb[i] = next() % 5 != 0;
      }
    }
    for (const char* name : {"FIXSBCS", "FIXEBCDIC"}) {
      SCOPED_TRACE(name);
      cs_t* cs = open_codeset({name, std::strcmp(name, "FIXEBCDIC") == 0});
      ASSERT_NE(cs, nullptr);
      for (int round = 0; round < 60; ++round) {
        std::vector<char> text;
        std::vector<ucs2_t> units;
        const std::size_t target =
            100 + next() % (round % 4 == 0
                                ? 1500
                                : 300);  // now and then long enough for the maps to change rows
        const std::size_t spread = 1 + next() % byte_pieces.size();  // how mixed
        while (text.size() < target) {
          const auto& bp = byte_pieces[next() % spread];
          const auto& up =
              unit_pieces[next() % (spread < unit_pieces.size() ? spread : unit_pieces.size())];
          text.insert(text.end(), bp.begin(), bp.end());
          units.insert(units.end(), up.begin(), up.end());
        }
        const std::size_t at = next() % text.size();
        compare_paths(zel_to_ucs2_r, *cs, text, at);
        compare_paths(zel_to_utf8_r, *cs, text, at);
        compare_paths(zel_from_utf8_r, *cs, text, at);
        compare_paths(zel_from_ucs2_r, *cs, units, next() % units.size());
        if (::testing::Test::HasFatalFailure()) return;
      }
      zel_cs_free(cs);
    }
  }
}

// GB18030 runs of two-byte codes between four-byte, ill-formed and cut-off
// ones, and BMP characters between supplementary ones and broken pairs,
// short and long.
TEST_F(simd_converters, gb18030_runs_give_the_same_results) {
  std::uint32_t seed = 18030;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  cs_t* cs = open_codeset({"FIXGB18030", false});
  ASSERT_NE(cs, nullptr);
  const std::vector<std::vector<unsigned char>> byte_pieces = {{0xD2, 0xBB},
                                                               {0xB6, 0xA1},
                                                               {0x81, 0x40},
                                                               {0xFE, 0xFE},
                                                               {0xA1, 0xA1},
                                                               {0x81, 0x7F},
                                                               {0x81, 0xFF},
                                                               {0x80},
                                                               {0xFF},
                                                               {0x81, 0x30, 0x81, 0x30},
                                                               {0x90, 0x30, 0x81, 0x30},
                                                               {0x81, 0x30, 0x20},
                                                               {0x81, 0x20},
                                                               {'a', 'b'},
                                                               {0xE4, 0xB8, 0x80},
                                                               {0xC3, 0xA9},
                                                               {0xE0, 0x80, 0x80},
                                                               {0xED, 0xA0, 0x80},
                                                               {0xF0, 0x90, 0x80, 0x80},
                                                               {0xE4, 0xB8}};
  const std::vector<std::vector<ucs2_t>> unit_pieces = {
      {0x4E00, 0x4E01}, {0x3000},         {0xE4C5}, {0x0080, 0x00B7}, {0xFFFF}, {0x2002},
      {0x5000},         {0xD800, 0xDC00}, {0xDC00}, {0xD800, 0x41},   {'a'}};
  for (int round = 0; round < 300; ++round) {
    std::vector<char> text;
    std::vector<ucs2_t> units;
    // Now and then long enough for the block index of a long stretch.
    const std::size_t pieces = round % 6 == 0 ? 400 + next() % 400 : next() % 60;
    const std::size_t spread = 1 + next() % byte_pieces.size();
    for (std::size_t k = 0; k < pieces; ++k) {
      const auto& bp = byte_pieces[next() % spread];
      const auto& up = unit_pieces[next() % unit_pieces.size()];
      text.insert(text.end(), bp.begin(), bp.end());
      units.insert(units.end(), up.begin(), up.end());
    }
    const std::size_t at = text.empty() ? 0 : next() % text.size();
    compare_paths(zel_to_ucs2_r, *cs, text, at);
    compare_paths(zel_to_utf8_r, *cs, text, at);
    compare_paths(zel_from_utf8_r, *cs, text, at);
    compare_paths(zel_from_ucs2_r, *cs, units, units.empty() ? 0 : next() % units.size());
    if (::testing::Test::HasFatalFailure()) return;
  }
  zel_cs_free(cs);
}

// The shipped tables (when the build has them) on long random texts: the
// maps of the single-byte code pages and the block index of GB18030 are
// built from real tables here, every level against the portable path.
TEST_F(simd_converters, shipped_tables_on_long_texts) {
  std::uint32_t seed = 31337;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  int tested = 0;
  for (const char* name : {"GB18030", "CP1252", "ISO88591", "CP1251", "CP037", "KOI8R"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(ZEL_TABLE_DIR) + "/codeset/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) std::fclose(f);
    else continue;
    cs_t* cs = zel_cs_new(path.c_str());
    ASSERT_NE(cs, nullptr);
    ++tested;
    const bool gb = std::strcmp(name, "GB18030") == 0;
    for (int round = 0; round < 6; ++round) {
      const std::size_t n = 1000 + next() % 2000;
      std::vector<ucs2_t> units;
      std::vector<char> native;
      while (units.size() < n) {
        const std::uint32_t r = next() % 100;
        if (r < 15) units.push_back(static_cast<ucs2_t>(' ' + next() % 95));
        else if (gb && r < 75) units.push_back(static_cast<ucs2_t>(0x4E00 + next() % 0x51A6));
        else if (!gb && r < 75) units.push_back(static_cast<ucs2_t>(0x80 + next() % 0x80));
        else if (r < 85) units.push_back(static_cast<ucs2_t>(0x100 + next() % 0x500));
        else if (r < 95) units.push_back(static_cast<ucs2_t>(0x2000 + next() % 0x30));
        else if (r < 98) units.push_back(static_cast<ucs2_t>(0xE000 + next() % 0x2000));
        else {
          units.push_back(0xD83D);
          if (r == 98) units.push_back(0xDE00);  // a pair, or a lone surrogate
        }
      }
      while (native.size() < n) {
        const std::uint32_t r = next() % 100;
        if (r < 15) {
          native.push_back(static_cast<char>(' ' + next() % 95));
        } else if (gb && r < 90) {  // two-byte codes, now and then a four-byte or broken one
          native.push_back(static_cast<char>(0x81 + next() % 0x7E));
          native.push_back(static_cast<char>(r < 85 ? 0x40 + next() % 0xBF : 0x30 + next() % 10));
          if (r >= 85 && r < 89) {
            native.push_back(static_cast<char>(0x81 + next() % 0x7E));
            native.push_back(static_cast<char>(0x30 + next() % 10));
          }
        } else {
          native.push_back(static_cast<char>(next() % 256));
        }
      }
      // UTF-8 of the units (the lone surrogates as broken sequences).
      std::vector<char> utf8;
      for (ucs2_t u : units) {
        if (u < 0x80) {
          utf8.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
          utf8.push_back(static_cast<char>(0xC0 | u >> 6));
          utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
          utf8.push_back(static_cast<char>(0xE0 | u >> 12));
          utf8.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
          utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
      }
      compare_paths(zel_to_ucs2_r, *cs, native, next() % native.size());
      compare_paths(zel_to_utf8_r, *cs, native, next() % native.size());
      compare_paths(zel_from_ucs2_r, *cs, units, next() % units.size());
      compare_paths(zel_from_utf8_r, *cs, utf8, next() % utf8.size());
      if (::testing::Test::HasFatalFailure()) return;
    }
    zel_cs_free(cs);
  }
  if (tested == 0) GTEST_SKIP() << "no shipped tables in this build";
}

}  // namespace

// ---------------------------------------------------------------------------
// The AVX-512 UTF-8 <-> UCS-2 kernels against the per-character rules: the
// longest run of well-formed characters at the start whose output fits,
// converted exactly as the rules convert it, and nothing written after it.

namespace {

struct utf_expect {
  std::size_t read = 0, written = 0;
};

// The run of well-formed UTF-8 the kernel must take, with its units.
utf_expect expected_utf8_run(const std::vector<unsigned char>& in, std::size_t room,
                             std::vector<ucs2_t>& units) {
  utf_expect e;
  const unsigned char* p = in.data();
  const unsigned char* end = p + in.size();
  while (p != end) {
    const zel::conv::decoded d = zel::conv::decode_utf8(p, end);
    if (d.length == 0 || (d.value == zel::conv::question_mark && *p != '?')) break;
    const std::size_t n = d.value > 0xFFFF ? 2 : 1;
    if (e.written + n > room) break;
    if (n == 1) {
      units.push_back(ucs2_t(d.value));
    } else {
      units.push_back(ucs2_t(0xD800 | (d.value - 0x10000) >> 10));
      units.push_back(ucs2_t(0xDC00 | (d.value & 0x3FF)));
    }
    e.written += n;
    e.read += d.length;
    p += d.length;
  }
  return e;
}

utf_expect expected_utf16_run(const std::vector<ucs2_t>& in, std::size_t room,
                              std::vector<unsigned char>& bytes) {
  utf_expect e;
  const ucs2_t* p = in.data();
  const ucs2_t* end = p + in.size();
  while (p != end) {
    const zel::conv::decoded d = zel::conv::pair_surrogates(p, end);
    if (d.length == 0 || (d.value == zel::conv::question_mark && *p != '?')) break;
    unsigned char buf[4];
    unsigned char* o = buf;
    zel::conv::encode_utf8(d.value, o, buf + 4);
    if (e.written + std::size_t(o - buf) > room) break;
    bytes.insert(bytes.end(), buf, o);
    e.written += std::size_t(o - buf);
    e.read += d.length;
    p += d.length;
  }
  return e;
}

// Text of every UTF-8 length and its edges, at random, now and then broken
// by ill-formed UTF-8 or by a lone surrogate, as both forms.
struct utf_pieces {
  std::vector<unsigned char> bytes;
  std::vector<ucs2_t> units;
};

// The kinds of text: 0-3 one UTF-8 length only (1, 2, 3, 4 bytes), 4 the
// edges, 5 a mix of all; 6 one to three bytes mixed (no surrogates), 7 the
// same with a four-byte character now and then (emoji among words), 8 ASCII
// with three-byte characters (CJK with English words).
enum utf_kind : int { utf_any = -1, utf_mixed_no_pairs = 6, utf_mixed_rare_pairs, utf_ascii_three };

utf_pieces random_utf(std::uint32_t& seed, std::size_t min_units, int bad_every,
                      int force_kind = utf_any) {
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  static const std::uint32_t edges[] = {0x00,   0x7F,   0x80,    0x7FF,   0x800,    0xD7FF,
                                        0xE000, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF, '?'};
  static const std::vector<std::vector<unsigned char>> bad_bytes = {{0xC0, 0xAF},
                                                                    {0xE0, 0x80, 0xAF},
                                                                    {0xED, 0xA0, 0x80},
                                                                    {0xF4, 0x90, 0x80, 0x80},
                                                                    {0x80},
                                                                    {0xF0, 0x9F, 0x98},
                                                                    {0xE3, 0x81},
                                                                    {0xC3},
                                                                    {0xFF},
                                                                    {0xF8, 0x88, 0x80, 0x80, 0x80}};
  static const std::vector<std::vector<ucs2_t>> bad_units = {
      {0xD800}, {0xDC00}, {0xDBFF, 'a'}, {0xDFFF, 0xD800}};
  utf_pieces r;
  // Long stretches of one kind (the kernels' fast steps), or a mix.
  const std::uint32_t kind = force_kind == utf_any ? next() % 6 : std::uint32_t(force_kind);
  while (r.units.size() < min_units) {
    if (bad_every != 0 && next() % std::uint32_t(bad_every) == 0) {
      const auto& b = bad_bytes[next() % bad_bytes.size()];
      const auto& u = bad_units[next() % bad_units.size()];
      r.bytes.insert(r.bytes.end(), b.begin(), b.end());
      r.units.insert(r.units.end(), u.begin(), u.end());
      continue;
    }
    std::uint32_t k = kind;
    if (kind == 5) k = next() % 5;
    if (kind == utf_mixed_no_pairs) k = next() % 3;
    if (kind == utf_mixed_rare_pairs) k = next() % 16 == 0 ? 3 : next() % 3;
    if (kind == utf_ascii_three) k = next() % 3 == 0 ? 2 : 0;
    std::uint32_t v;
    switch (k) {
      case 0:
        v = next() % 0x80;
        break;
      case 1:
        v = 0x80 + next() % 0x780;
        break;
      case 2:
        v = 0x800 + next() % 0xF800;
        break;
      case 3:
        v = 0x10000 + next() % 0x100000;
        break;
      default:
        v = edges[next() % std::size(edges)];
        break;
    }
    if (v - 0xD800 < 0x800) v = 0x3042;
    unsigned char buf[4];
    unsigned char* o = buf;
    zel::conv::encode_utf8(v, o, buf + 4);
    r.bytes.insert(r.bytes.end(), buf, o);
    ucs2_t* w = nullptr;
    ucs2_t pair[2];
    w = pair;
    zel::conv::split_surrogates(v, w, pair + 2);
    r.units.insert(r.units.end(), pair, w);
  }
  return r;
}

template <class In, class Out>
void check_utf_kernel(const std::vector<In>& input, std::size_t room,
                      zel::simd::utf_run (*kernel)(const In*, std::size_t, Out*, std::size_t),
                      utf_expect (*expected)(const std::vector<In>&, std::size_t,
                                             std::vector<Out>&)) {
  std::vector<Out> want;
  const utf_expect e = expected(input, room, want);
  exact_buffer<In> in(1, input.size(), In(0));
  std::copy(input.begin(), input.end(), in.data);
  exact_buffer<Out> out(3, room, Out(0xA5));
  const zel::simd::utf_run r = kernel(in.data, input.size(), out.data, room);
  ASSERT_EQ(r.read, e.read) << "length " << input.size() << ", room " << room;
  ASSERT_EQ(r.written, e.written) << "length " << input.size() << ", room " << room;
  for (std::size_t i = 0; i < r.written; ++i) ASSERT_EQ(out.data[i], want[i]) << i;
  for (std::size_t i = r.written; i < room; ++i) ASSERT_EQ(out.data[i], Out(0xA5)) << i;
}

#define SKIP_WITHOUT_AVX512_UTF()                                                     \
  if (!zel::simd::supported(isa::avx512))                                             \
  GTEST_SKIP() << "no AVX-512 F, BW, VL, VBMI and VBMI2 on this machine: the avx512 " \
                  "UTF-8 <-> UCS-2 kernels are not run"

// Both kernels on the text t cut to n bytes and to n units exactly (inside a
// character too): every output room for short text, the rooms around the end
// of the output for longer text, and in the middle every 17th room to UCS-2
// and every step8-th to UTF-8.
void check_utf_kernels_cut(const utf_pieces& t, std::size_t n, std::size_t step8) {
  std::vector<unsigned char> bytes(t.bytes.begin(),
                                   t.bytes.begin() + std::ptrdiff_t(std::min(n, t.bytes.size())));
  std::vector<ucs2_t> units(t.units.begin(), t.units.begin() + std::ptrdiff_t(n));
  std::vector<ucs2_t> u16;
  std::vector<unsigned char> u8;
  const std::size_t full16 = expected_utf8_run(bytes, SIZE_MAX, u16).written;
  const std::size_t full8 = expected_utf16_run(units, SIZE_MAX, u8).written;
  for (std::size_t room = 0; room <= full16 + 2;
       room += (n <= 80 || room + 70 >= full16 || room < 70) ? 1 : 17)
    check_utf_kernel(bytes, room, zel::simd::utf8_to_utf16_avx512, expected_utf8_run);
  for (std::size_t room = 0; room <= full8 + 2;
       room += (n <= 80 || room + 140 >= full8 || room < 140) ? 1 : step8)
    check_utf_kernel(units, room, zel::simd::utf16_to_utf8_avx512, expected_utf16_run);
}

// Every length 0-300 of text of every kind, well formed and broken; every
// output room for the short ones, the rooms around the end of the output for
// the others.
TEST(simd_utf_kernels, match_the_per_character_rules) {
  SKIP_WITHOUT_AVX512_UTF();
  std::uint32_t seed = 7;
  for (std::size_t n = 0; n <= 300; ++n) {
    for (int variant = 0; variant < 6; ++variant) {
      check_utf_kernels_cut(random_utf(seed, n, variant < 3 ? 0 : 40), n, 29);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Blocks that mix one-, two- and three-byte characters, without
// surrogates or with a pair now and then (the pairs' blocks are taken up to
// their first surrogate that way): every length 0-300, well formed and
// broken, the same rooms as above.
TEST(simd_utf_kernels, mixed_lengths_match_the_per_character_rules) {
  SKIP_WITHOUT_AVX512_UTF();
  std::uint32_t seed = 31;
  for (const int kind : {utf_mixed_no_pairs, utf_mixed_rare_pairs, utf_ascii_three}) {
    SCOPED_TRACE(kind);
    for (std::size_t n = 0; n <= 300; ++n) {
      for (int variant = 0; variant < 4; ++variant) {
        check_utf_kernels_cut(random_utf(seed, n, variant < 2 ? 0 : 30, kind), n, 13);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Long ASCII runs (the kernels' unmasked steps) broken by one character of
// every length, or by a lone surrogate or an ill-formed byte, at every
// position of a window, with the output room ending around it.
TEST(simd_utf_kernels, long_ascii_runs_broken_anywhere) {
  SKIP_WITHOUT_AVX512_UTF();
  const std::vector<std::vector<unsigned char>> breaks8 = {
      {0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80}, {0x80}, {0xE2, 0x82}, {0xFF}};
  const std::vector<std::vector<ucs2_t>> breaks16 = {{0xE9},   {0x20AC}, {0xD83D, 0xDE00},
                                                     {0xDC00}, {0xD800}, {0x7F}};
  for (std::size_t n : {127u, 128u, 129u, 191u, 256u, 300u}) {
    for (std::size_t at = 0; at <= n; ++at) {
      for (std::size_t b = 0; b < breaks8.size(); ++b) {
        std::vector<unsigned char> bytes(n, 'e');
        bytes.insert(bytes.begin() + std::ptrdiff_t(at), breaks8[b].begin(), breaks8[b].end());
        std::vector<ucs2_t> units(n, 'e');
        units.insert(units.begin() + std::ptrdiff_t(at), breaks16[b].begin(), breaks16[b].end());
        for (std::size_t room : {n + 8, at, at + 1, n / 2, std::size_t(64), std::size_t(128)}) {
          check_utf_kernel(bytes, room, zel::simd::utf8_to_utf16_avx512, expected_utf8_run);
          check_utf_kernel(units, room, zel::simd::utf16_to_utf8_avx512, expected_utf16_run);
        }
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Short UTF-8 (the kernel's step for the last 32 bytes): well-formed text
// of every length up to 40 bytes, alone and with one sequence at the edge
// of a rule (or across it, or cut) at every position, with every output
// room.
TEST(simd_utf_kernels, short_utf8_at_the_edges_of_the_rules) {
  SKIP_WITHOUT_AVX512_UTF();
  const std::vector<std::vector<unsigned char>> edges = {
      // well formed: the smallest and largest of each form
      {0xC2, 0x80},
      {0xDF, 0xBF},
      {0xE0, 0xA0, 0x80},
      {0xED, 0x9F, 0xBF},
      {0xEE, 0x80, 0x80},
      {0xEF, 0xBF, 0xBF},
      {0xF0, 0x90, 0x80, 0x80},
      {0xF4, 0x8F, 0xBF, 0xBF},
      {0xF3, 0xBF, 0xBF, 0xBF},
      // ill formed: overlong, surrogate, too large, no lead, a lead without
      // its continuation bytes, continuation bytes too many
      {0xC0, 0x80},
      {0xC1, 0xBF},
      {0xE0, 0x9F, 0xBF},
      {0xED, 0xA0, 0x80},
      {0xF0, 0x8F, 0xBF, 0xBF},
      {0xF4, 0x90, 0x80, 0x80},
      {0xF5, 0x80, 0x80, 0x80},
      {0xFF},
      {0x80},
      {0xBF, 0xBF},
      {0xC3},
      {0xE2, 0x82},
      {0xF0, 0x9F, 0x98},
      {0xC3, 0xA9, 0xA9},
      {0xE2, 0x82, 0xAC, 0x80},
      {0xC3, 'a'},
      {0xE2, 0x82, 'a'},
      {0xF0, 0x9F, 0x98, 'a'}};
  std::uint32_t seed = 5;
  for (std::size_t n = 0; n <= 40; ++n) {
    for (const int kind : {utf_any, utf_mixed_no_pairs, utf_mixed_rare_pairs}) {
      const utf_pieces t = random_utf(seed, n, 0, kind);
      const std::vector<unsigned char> text(
          t.bytes.begin(), t.bytes.begin() + std::ptrdiff_t(std::min(n, t.bytes.size())));
      std::vector<std::vector<unsigned char>> cases = {text};
      for (const auto& e : edges) {
        for (std::size_t at = 0; at <= text.size(); ++at) {
          std::vector<unsigned char> b = text;
          b.insert(b.begin() + std::ptrdiff_t(at), e.begin(), e.end());
          cases.push_back(b);
        }
      }
      for (const auto& b : cases) {
        std::vector<ucs2_t> u16;
        const std::size_t full = expected_utf8_run(b, SIZE_MAX, u16).written;
        for (std::size_t room = 0; room <= full + 2; ++room)
          check_utf_kernel(b, room, zel::simd::utf8_to_utf16_avx512, expected_utf8_run);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Short calls through the dispatchers (the leading ASCII copy, the
// kernels' short steps, the loop after them): a leading ASCII run of 0-20
// units, then text of every kind, well formed or broken now and then, cut
// to every length up to 48 units, at every room, in the substituting and
// the stopping mode, against the portable path.
TEST_F(simd_converters, short_utf8_calls_through_the_dispatchers) {
  cs_t stopping = *utf8_cs;
  stopping.mode = ZEL_STOP;
  const cs_t* const modes[] = {utf8_cs, &stopping};
  std::uint32_t seed = 17;
  for (const std::size_t lead : {0u, 5u, 15u, 16u, 17u, 20u}) {
    for (const int kind : {utf_any, utf_mixed_no_pairs, utf_mixed_rare_pairs, utf_ascii_three}) {
      for (const int bad_every : {0, 12}) {
        utf_pieces t = random_utf(seed, 48, bad_every, kind);
        t.bytes.insert(t.bytes.begin(), lead, 'x');
        t.units.insert(t.units.begin(), lead, 'x');
        for (std::size_t n = 0; n <= 48; ++n) {
          const std::vector<char> bytes(t.bytes.begin(), t.bytes.begin() + std::ptrdiff_t(n));
          const std::vector<ucs2_t> units(t.units.begin(), t.units.begin() + std::ptrdiff_t(n));
          for (const cs_t* c : modes) {
            compare_at_every_room(zel_to_ucs2_r, *c, bytes);
            compare_at_every_room(zel_from_ucs2_r, *c, units);
            compare_paths(zel_to_ucs2_r, *c, bytes, n / 2);
            compare_paths(zel_from_ucs2_r, *c, units, n / 2);
            if (::testing::Test::HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// Long texts, with one ill-formed place at every position of a window.
TEST(simd_utf_kernels, long_texts_stop_at_the_first_ill_formed_place) {
  SKIP_WITHOUT_AVX512_UTF();
  std::uint32_t seed = 99;
  for (int round = 0; round < 12; ++round) {
    const utf_pieces t = random_utf(seed, 4000, 0);
    check_utf_kernel(t.bytes, 4 * t.bytes.size(), zel::simd::utf8_to_utf16_avx512,
                     expected_utf8_run);
    check_utf_kernel(t.units, 4 * t.units.size(), zel::simd::utf16_to_utf8_avx512,
                     expected_utf16_run);
    for (std::size_t at = 2000; at < 2140; ++at) {
      std::vector<unsigned char> b = t.bytes;
      b[at] = round % 2 ? 0xFF : 0x80;
      check_utf_kernel(b, 4 * b.size(), zel::simd::utf8_to_utf16_avx512, expected_utf8_run);
      std::vector<ucs2_t> u = t.units;
      u[at] = round % 2 ? 0xDC00 : 0xD800;
      check_utf_kernel(u, 4 * u.size(), zel::simd::utf16_to_utf8_avx512, expected_utf16_run);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The GB18030 kernels (AVX-512) on the shipped table: long runs of two-byte
// codes and of BMP characters, each broken once by something the kernels
// leave to the per-character step, and ending in a tail of 0-300 further
// characters, against the portable path; the output room ends in the run,
// at the break and in the tail.

namespace {

struct gb_texts {
  std::vector<char> native;
  std::vector<ucs2_t> units;
  std::vector<char> utf8;
};

void append_utf8(std::vector<char>& out, std::uint32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | u >> 6));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | u >> 12));
    out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// n characters of a run: two-byte codes of the GB2312 area, CJK characters
// (with now and then a full-width sign).
void append_run(gb_texts& t, std::size_t n, lcg& next) {
  for (std::size_t i = 0; i < n; ++i) {
    t.native.push_back(static_cast<char>(0xB0 + next() % 0x48));
    t.native.push_back(static_cast<char>(0xA1 + next() % 0x5E));
    const std::uint32_t u = next() % 16 == 0 ? 0xFF01 + next() % 0x5E : 0x4E00 + next() % 0x51A6;
    t.units.push_back(static_cast<ucs2_t>(u));
    append_utf8(t.utf8, u);
  }
}

}  // namespace

TEST_F(simd_converters, gb18030_kernels_on_long_runs) {
  SKIP_WITHOUT_AVX512();
  const std::string path = std::string(ZEL_TABLE_DIR) + "/codeset/GB18030";
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) std::fclose(f);
  else GTEST_SKIP() << "no shipped GB18030 table in this build";
  cs_t* cs = zel_cs_new(path.c_str());
  ASSERT_NE(cs, nullptr);
  // What breaks a run: ASCII; a four-byte code of the BMP and of a
  // supplementary plane; one without a character; ill-formed and cut-off
  // codes; two-byte codes of values below U+0800 (two UTF-8 bytes).  And
  // from Unicode: characters of one and four bytes, U+FFFF, pairs and lone
  // surrogates, two-byte UTF-8, ill-formed UTF-8.
  const std::vector<std::vector<unsigned char>> native_breaks = {{'a'},
                                                                 {0x81, 0x30, 0x81, 0x30},
                                                                 {0x90, 0x30, 0x81, 0x30},
                                                                 {0x84, 0x31, 0xA5, 0x30},
                                                                 {0x80},
                                                                 {0x81, 0x7F},
                                                                 {0xFF},
                                                                 {0x81, 0x30, 0x20},
                                                                 {0xA1, 0xA4},
                                                                 {0xA8, 0xA4},
                                                                 {0x81}};
  const std::vector<std::vector<ucs2_t>> unit_breaks = {{'a'},    {0x0080},         {0x00B7},
                                                        {0xFFFF}, {0xD83D, 0xDE00}, {0xDC00},
                                                        {0xE5E5}, {0x20AC},         {0xD800}};
  const std::vector<std::vector<unsigned char>> utf8_breaks = {{'a'},
                                                               {0xC2, 0x80},
                                                               {0xC2, 0xB7},
                                                               {0xF0, 0x9F, 0x98, 0x80},
                                                               {0xED, 0xA0, 0x80},
                                                               {0xE0, 0x80, 0x80},
                                                               {0xEF, 0xBF, 0xBF},
                                                               {0xE4, 0xB8},
                                                               {0x80}};
  lcg next{54936};
  for (std::size_t tail = 0; tail <= 300; ++tail) {
    SCOPED_TRACE(tail);
    gb_texts t;
    append_run(t, 1030 + next() % 200, next);  // a stretch the converter indexes
    const std::size_t run_bytes = t.native.size(), run_units = t.units.size(),
                      run_utf8 = t.utf8.size();
    const auto& nb = native_breaks[tail % native_breaks.size()];
    const auto& ub = unit_breaks[tail % unit_breaks.size()];
    const auto& b8 = utf8_breaks[tail % utf8_breaks.size()];
    const bool at_end = tail % 7 == 6;  // the break ends the input
    if (!at_end) {
      append_run(t, tail, next);
      t.native.insert(t.native.begin() + std::ptrdiff_t(run_bytes - 2 * (tail % 40)), nb.begin(),
                      nb.end());
      t.units.insert(t.units.begin() + std::ptrdiff_t(run_units - tail % 40), ub.begin(), ub.end());
      const std::size_t at8 = run_utf8 - 3 * (tail % 40);  // whole characters before it
      t.utf8.insert(t.utf8.begin() + std::ptrdiff_t(at8), b8.begin(), b8.end());
    } else {
      t.native.insert(t.native.end(), nb.begin(), nb.end());
      t.units.insert(t.units.end(), ub.begin(), ub.end());
      t.utf8.insert(t.utf8.end(), b8.begin(), b8.end());
    }
    // Rooms that end inside a kernel step, at the break and in the tail.
    const std::size_t at = run_bytes - 2 * (tail % 40) + tail % 5;
    compare_paths(zel_to_ucs2_r, *cs, t.native, at / 2);
    compare_paths(zel_to_utf8_r, *cs, t.native, 3 * at / 2);
    compare_paths(zel_from_ucs2_r, *cs, t.units, 2 * (run_units - tail % 40) + tail % 5);
    compare_paths(zel_from_utf8_r, *cs, t.utf8, 2 * (run_utf8 / 3) + tail % 5);
    if (::testing::Test::HasFatalFailure()) break;
  }
  zel_cs_free(cs);
}

// The mixed GB18030 kernels (AVX-512): Chinese and English mixed, with
// two-byte codes whose second byte is below 0x80, four-byte codes alone
// and in a row, runs of every length (long ones too, which go to the
// long-run kernel), a break of each kind at a place that moves through the
// 64-byte steps, and a tail of 0-300 bytes, against the portable path; the
// rooms end inside a step.
TEST_F(simd_converters, gb18030_mixed_kernel_on_mixed_text) {
  SKIP_WITHOUT_AVX512();
  const std::string path = std::string(ZEL_TABLE_DIR) + "/codeset/GB18030";
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) std::fclose(f);
  else GTEST_SKIP() << "no shipped GB18030 table in this build";
  cs_t* cs = zel_cs_new(path.c_str());
  ASSERT_NE(cs, nullptr);
  const std::vector<std::vector<unsigned char>> breaks = {{0x81, 0x30, 0x81, 0x30},
                                                          {0x90, 0x30, 0x81, 0x30},
                                                          {0x80},
                                                          {0xFF},
                                                          {0x81, 0x7F},
                                                          {0x81, 0xFF},
                                                          {0x81, 0x30, 0x20},
                                                          {0x81, 0x20},
                                                          {0xA1, 0xA4},
                                                          {0xA8, 0xA4},
                                                          {0xA2, 0xAB},
                                                          {0x81}};
  // Four-byte codes: of the BMP (one without a character among them), of
  // the supplementary planes, and beyond them.
  const std::vector<std::vector<unsigned char>> four_byte = {
      {0x81, 0x30, 0x84, 0x36}, {0x81, 0x30, 0x81, 0x30}, {0x82, 0x35, 0x8F, 0x33},
      {0x84, 0x31, 0xA4, 0x39}, {0x84, 0x31, 0xA5, 0x30}, {0x90, 0x30, 0x81, 0x30},
      {0x95, 0x32, 0x82, 0x36}, {0xE3, 0x32, 0x9A, 0x35}, {0xE3, 0x32, 0x9A, 0x36},
      {0xFE, 0x39, 0xFE, 0x39}};
  lcg next{936};
  auto append_mixed = [&](std::vector<char>& t, std::size_t bytes) {
    while (t.size() < bytes) {
      const std::uint32_t r = next() % 10;
      const std::size_t n = r == 0 ? 30 + next() % 40 : 1 + next() % 15;
      for (std::size_t i = 0; i < n; ++i) {
        if (next() % 8 == 0) {  // a second byte below 0x80
          t.push_back(static_cast<char>(0x81 + next() % 0x20));
          t.push_back(static_cast<char>(0x40 + next() % 0x3F));
        } else {
          t.push_back(static_cast<char>(0xB0 + next() % 0x48));
          t.push_back(static_cast<char>(0xA1 + next() % 0x5E));
        }
      }
      const std::size_t a = 1 + next() % 9;
      for (std::size_t i = 0; i < a; ++i) t.push_back(static_cast<char>('a' + next() % 26));
      if (next() % 4 == 0) {  // four-byte codes, now and then several
        const auto& f = four_byte[next() % four_byte.size()];
        for (std::size_t k = 1 + next() % 3; k > 0; --k) t.insert(t.end(), f.begin(), f.end());
      }
    }
  };
  for (std::size_t tail = 0; tail <= 300; ++tail) {
    SCOPED_TRACE(tail);
    std::vector<char> text;
    append_mixed(text, 1030 + next() % 100);
    const std::size_t at = text.size() - 1 - tail % 97;  // may split a code: that is a break too
    const auto& b = breaks[tail % breaks.size()];
    if (tail % 5 != 4) text.insert(text.begin() + std::ptrdiff_t(at), b.begin(), b.end());
    std::vector<char> rest;
    append_mixed(rest, tail);
    rest.resize(tail);
    text.insert(text.end(), rest.begin(), rest.end());
    compare_paths(zel_to_utf8_r, *cs, text, 3 * at / 2 + tail % 7);
    compare_paths(zel_to_ucs2_r, *cs, text, at / 2 + tail % 7);
    if (::testing::Test::HasFatalFailure()) break;
  }
  zel_cs_free(cs);
}

// From Unicode, steps that mix two-byte codes with a few or many other
// characters (four-byte codes of the BMP, one-byte results, no mapping,
// surrogates, U+FFFF), at densities from none to most, so that the view's
// steps take the others one by one, stop at one they cannot take, or leave
// the step to the block entries; from UCS-2 and from three-byte UTF-8.
TEST_F(simd_converters, gb18030_from_unicode_with_four_byte_codes) {
  SKIP_WITHOUT_AVX512();
  const std::string path = std::string(ZEL_TABLE_DIR) + "/codeset/GB18030";
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) std::fclose(f);
  else GTEST_SKIP() << "no shipped GB18030 table in this build";
  cs_t* cs = zel_cs_new(path.c_str());
  ASSERT_NE(cs, nullptr);
  const std::uint32_t others[] = {0x0080, 0x00A5, 0x0F40, 0x1820, 0x3400, 0x2EFF, 0xE5E5,
                                  0xFFFF, 0xD800, 0xDC00, 0x0410, 0x00E9, 0xFE10, 0x9FFF};
  lcg next{4242};
  for (std::uint32_t density : {0u, 2u, 6u, 12u, 25u, 50u, 90u}) {
    for (std::size_t tail = 0; tail <= 60; ++tail) {
      SCOPED_TRACE(testing::Message() << "density " << density << ", tail " << tail);
      std::vector<ucs2_t> units;
      std::vector<char> utf8;
      const std::size_t n = 1030 + next() % 100 + tail;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t r = next() % 100;
        std::uint32_t u = 0x4E00 + next() % 0x51A6;
        if (r < density) u = others[next() % std::size(others)];
        else if (r < density + 3) u = ' ' + next() % 95;
        units.push_back(static_cast<ucs2_t>(u));
        if (u - 0xD800 >= 0x800) append_utf8(utf8, u);
      }
      compare_paths(zel_from_ucs2_r, *cs, units, n / 2 + tail);
      compare_paths(zel_from_utf8_r, *cs, utf8, utf8.size() / 2 + tail);
      if (::testing::Test::HasFatalFailure()) break;
    }
  }
  zel_cs_free(cs);
}

// The view of two-byte codes that the from-direction's block paths and
// kernels read holds, for every BMP character, the two bytes the
// per-character step writes when they are a two-byte code, and 0 for
// every other result.
TEST_F(simd_converters, gb18030_view_holds_the_two_byte_codes) {
  const std::string path = std::string(ZEL_TABLE_DIR) + "/codeset/GB18030";
  std::vector<cs_t*> sets = {open_codeset({"FIXGB18030", false})};
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    sets.push_back(zel_cs_new(path.c_str()));
  }
  const isa before = zel::simd::active;
  zel::simd::use_isa_for_tests(isa::portable);
  for (cs_t* cs : sets) {
    ASSERT_NE(cs, nullptr);
    const zel::gb18030_view* view = zel::gb18030_view_of(cs->table);
    ASSERT_NE(view, nullptr) << "a cached GB18030 image has a view";
    EXPECT_EQ(view->rows[0], 0);
    std::size_t pairs = 0;
    for (std::uint32_t v = 0x80; v <= 0xFFFF; ++v) {
      if (v - 0xD800 < 0x800) {
        EXPECT_EQ(zel::gb_view_pair(*view, v), 0) << std::hex << v;
        continue;
      }
      const ucs2_t unit = static_cast<ucs2_t>(v);
      const ucs2_t* in = &unit;
      size_t inleft = 1, outleft = 8;
      char buf[8];
      char* out = buf;
      zel_from_ucs2_r(cs, &in, &inleft, &out, &outleft);
      const std::size_t n = std::size_t(out - buf);
      std::uint16_t want = 0;
      if (inleft == 0 && n == 2) std::memcpy(&want, buf, 2);
      pairs += want != 0;
      ASSERT_EQ(zel::gb_view_pair(*view, v), want) << std::hex << v;
    }
    EXPECT_GT(pairs, 0u);
    zel_cs_free(cs);
  }
  zel::simd::use_isa_for_tests(before);
}

// GB18030 from mixed UTF-8 in an indexed stretch (the block path and the
// AVX-512 kernel of three-byte sequences): ASCII, two- and three-byte
// sequences mixed (characters of the GB2312 area, Latin and Greek letters,
// full-width signs), now and then a four-byte one, and one ill-formed piece
// (a stray continuation byte, a cut-off, overlong or surrogate sequence, a
// byte that never begins one) at a place that moves through the text, with
// a tail of 0-300 bytes, against the portable path.
TEST_F(simd_converters, gb18030_from_mixed_utf8) {
  SKIP_WITHOUT_AVX512();
  const std::string path = std::string(ZEL_TABLE_DIR) + "/codeset/GB18030";
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) std::fclose(f);
  else GTEST_SKIP() << "no shipped GB18030 table in this build";
  cs_t* cs = zel_cs_new(path.c_str());
  ASSERT_NE(cs, nullptr);
  const std::vector<std::vector<unsigned char>> breaks = {{0x80},
                                                          {0xBF, 0xBF},
                                                          {0xE4, 0xB8},
                                                          {0xC3},
                                                          {0xE0, 0x80, 0x80},
                                                          {0xC0, 0xAF},
                                                          {0xC1, 0xBF},
                                                          {0xED, 0xA0, 0x80},
                                                          {0xF5},
                                                          {0xFF},
                                                          {0xF0, 0x9F},
                                                          {0xEF, 0xBF, 0xBF},
                                                          {0xC2, 0x80},
                                                          {0xE4, 0xB8, 0x41},
                                                          {0xE0, 0x9F, 0xBF},
                                                          {0xED, 0xBF, 0xBF}};
  lcg next{18030};
  auto append_mixed = [&](std::vector<char>& t, std::size_t bytes) {
    while (t.size() < bytes) {
      const std::uint32_t r = next() % 100;
      std::uint32_t u;
      if (r < 30) u = ' ' + next() % 95;
      else if (r < 38) u = 0xA0 + next() % 0x300;
      else if (r < 42) u = 0xFF01 + next() % 0x5E;
      else if (r < 43) u = 0x1F600 + next() % 0x40;
      else u = 0x4E00 + next() % 0x51A6;
      if (u >= 0x10000) {
        t.push_back(static_cast<char>(0xF0 | u >> 18));
        t.push_back(static_cast<char>(0x80 | (u >> 12 & 0x3F)));
        t.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
        t.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else {
        append_utf8(t, u);
      }
    }
  };
  for (std::size_t tail = 0; tail <= 300; ++tail) {
    SCOPED_TRACE(tail);
    std::vector<char> text;
    append_mixed(text, 1030 + next() % 100);
    const std::size_t at = text.size() - 1 - tail % 97;  // may split a sequence: a break too
    const auto& b = breaks[tail % breaks.size()];
    if (tail % 5 != 4) text.insert(text.begin() + std::ptrdiff_t(at), b.begin(), b.end());
    append_mixed(text, text.size() + tail);
    compare_paths(zel_from_utf8_r, *cs, text, at + tail % 7);
    if (::testing::Test::HasFatalFailure()) break;
  }
  zel_cs_free(cs);
}

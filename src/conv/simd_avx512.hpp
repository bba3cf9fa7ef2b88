// What the files of the x86 kernels share (simd.cpp and the
// simd_*_avx512.cpp files): the intrinsics, the target
// attribute of the AVX-512 functions (the library is built for plain
// x86-64; these are chosen at run time) and the small helpers of their
// steps.  Internal to those files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "conv/simd.hpp"

#if ZEL_SIMD_X86
// g++ 12 takes the undefined pass-through operand inside the AVX-512
// intrinsics for an uninitialised variable (its warning points into the
// header, so it is silenced there only).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#define ZEL_AVX512 \
  __attribute__((  \
      target("avx2,bmi,bmi2,popcnt,lzcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")))

namespace zel::simd {

// How far ahead of a step the kernels that walk long inputs prefetch.
inline constexpr std::size_t prefetch_ahead = 1024;  // bytes

// A mask of the low k bits (all 64 from k = 64 on).
inline std::uint64_t low_bits64(std::size_t k) noexcept {
  return k >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << k) - 1;
}

// The helpers of the kernels' steps are inlined into them whatever the
// optimisation, so that they take the kernels' registers and constants.
#define ZEL_AVX512_INLINE ZEL_AVX512 __attribute__((always_inline)) inline

// Permute indexes shared by the table kernels' steps.
struct step_indexes {
  alignas(64) std::uint16_t odd_words[32];  // word 2i + 1 of two sources
  alignas(64) unsigned char next[64];       // byte i + 1
  alignas(64) unsigned char lane_byte[64];  // the byte's place in its dword
  alignas(64) unsigned char lane_len[64];   // the dword's first byte
  constexpr step_indexes() noexcept : odd_words{}, next{}, lane_byte{}, lane_len{} {
    for (int i = 0; i < 32; ++i) odd_words[i] = static_cast<std::uint16_t>(2 * i + 1);
    for (int i = 0; i < 64; ++i) {
      next[i] = static_cast<unsigned char>((i + 1) & 63);
      lane_byte[i] = static_cast<unsigned char>(i & 3);
      lane_len[i] = static_cast<unsigned char>(i & 60);
    }
  }
};
inline constexpr step_indexes step_index;

// Entry i of 256 words held in eight registers, for the byte i of every
// word lane (four two-register word permutes on its low six bits, two
// blends on its top bits).
ZEL_AVX512_INLINE __m512i words_of(const __m512i (&table)[8], __m512i i) noexcept {
  const __m512i r0 = _mm512_permutex2var_epi16(table[0], i, table[1]);
  const __m512i r1 = _mm512_permutex2var_epi16(table[2], i, table[3]);
  const __m512i r2 = _mm512_permutex2var_epi16(table[4], i, table[5]);
  const __m512i r3 = _mm512_permutex2var_epi16(table[6], i, table[7]);
  const __mmask32 b6 = _mm512_test_epi16_mask(i, _mm512_set1_epi16(0x40));
  const __mmask32 b7 = _mm512_test_epi16_mask(i, _mm512_set1_epi16(0x80));
  return _mm512_mask_blend_epi16(b7, _mm512_mask_blend_epi16(b6, r0, r1),
                                 _mm512_mask_blend_epi16(b6, r2, r3));
}

// Writes the first `take` of 32 values (16-bit) as UTF-8 at
// out + w while they fit in `room`, advancing w; returns how many it
// wrote.  The values are encoded in dword lanes, 16 at a time, and
// compressed to their bytes (`lane_byte` and `lane_len` hold
// step_index.lane_byte and .lane_len).
ZEL_AVX512_INLINE std::size_t put_utf8_values(__m512i lane_byte, __m512i lane_len, __m512i values,
                                              std::size_t take, unsigned char* out,
                                              std::size_t room, std::size_t& w) noexcept {
  std::size_t done = 0;
  for (int half = 0; half < 2 && done < take; ++half) {
    const __m512i v = _mm512_cvtepu16_epi32(half == 0 ? _mm512_castsi512_si256(values)
                                                      : _mm512_extracti64x4_epi64(values, 1));
    const std::size_t k = take - done < 16 ? take - done : 16;
    const __m512i low6 = _mm512_set1_epi32(0x3F), cont = _mm512_set1_epi32(0x80);
    const __m512i last = _mm512_or_si512(_mm512_and_si512(v, low6), cont);
    const __m512i mid = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(v, 6), low6), cont);
    const __m512i form2 =
        _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(v, 6), _mm512_set1_epi32(0xC0)),
                        _mm512_slli_epi32(last, 8));
    const __m512i form3 =
        _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(v, 12), _mm512_set1_epi32(0xE0)),
                        _mm512_or_si512(_mm512_slli_epi32(mid, 8), _mm512_slli_epi32(last, 16)));
    const __mmask16 m1 = _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(0x80));
    const __mmask16 m2 = _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(0x800));
    const __m512i bytes = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(form3, m2, form2), m1, v);
    const __m512i len =
        _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(_mm512_set1_epi32(3), m2, _mm512_set1_epi32(2)),
                              m1, _mm512_set1_epi32(1));
    std::uint64_t keep = _mm512_cmplt_epu8_mask(lane_byte, _mm512_permutexvar_epi8(lane_len, len)) &
                         low_bits64(4 * k);
    std::size_t count = std::size_t(__builtin_popcountll(keep));
    std::size_t units = k;
    if (count > room - w) {
      const std::size_t fit = room - w;
      units = std::size_t(__builtin_ctzll(_pdep_u64(std::uint64_t(1) << fit, keep))) / 4;
      keep &= low_bits64(4 * units);
      count = std::size_t(__builtin_popcountll(keep));
    }
    _mm512_mask_storeu_epi8(out + w, low_bits64(count), _mm512_maskz_compress_epi8(keep, bytes));
    w += count;
    done += units;
    if (units < k) break;
  }
  return done;
}

// Stores the first `take` of 32 values as UCS-2 at out + w while they fit
// in `room`, advancing w; returns how many it stored.
ZEL_AVX512_INLINE std::size_t put_ucs2_values(__m512i values, std::size_t take, ucs2_t* out,
                                              std::size_t room, std::size_t& w) noexcept {
  const std::size_t k = take < room - w ? take : room - w;
  _mm512_mask_storeu_epi16(out + w, __mmask32(low_bits64(k)), values);
  w += k;
  return k;
}

// The first and second bytes of the pairs led at `pairs` in the 64 bytes
// of x, in order, zero-extended to words (at most 32 pairs); `next` holds
// step_index.next.
ZEL_AVX512_INLINE void pair_bytes(__m512i x, std::uint64_t pairs, __m512i next, __m512i& first,
                                  __m512i& second) noexcept {
  first = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_maskz_compress_epi8(pairs, x)));
  second = _mm512_cvtepu8_epi16(
      _mm512_castsi512_si256(_mm512_maskz_compress_epi8(pairs, _mm512_permutexvar_epi8(next, x))));
}

// Writes the characters of a step of a code page's text (the 64 bytes of
// x from a character start) in their order at out + w, 32 at a time, as
// UTF-8 or UCS-2 while they fit in `room`, advancing w: the ASCII bytes and
// the values of the pairs.  `chars` marks the first byte of every character
// of the step, `pairs` those that lead a pair, `pair_value` holds the
// pairs' values in order (64 words, the first 32 used) and `none` the pairs
// without a value: the characters from the first of those on are not
// written.  Returns whether it wrote all `chars`; if not, `left` is the
// place in the step of the first character it did not write.
template <class Out>
ZEL_AVX512_INLINE bool put_chars(__m512i x, std::uint64_t chars, std::uint64_t pairs,
                                 const std::uint16_t* pair_value, std::uint32_t none,
                                 __m512i lane_byte, __m512i lane_len, Out* out, std::size_t room,
                                 std::size_t& w, std::size_t& left) noexcept {
  const std::size_t total = std::size_t(__builtin_popcountll(chars));
  const std::uint64_t lead_chars = _pext_u64(pairs, chars);
  std::size_t good = total;
  if (none != 0)  // the characters before the first pair without a value
    good = std::size_t(
        __builtin_ctzll(_pdep_u64(std::uint64_t(1) << __builtin_ctz(none), lead_chars)));
  const __m512i first = _mm512_maskz_compress_epi8(chars, x);
  std::size_t taken = 0;
  for (std::size_t g = 0; g < good; g += 32) {
    const std::size_t k = good - g < 32 ? good - g : 32;
    const __m512i c0 = _mm512_cvtepu8_epi16(g == 0 ? _mm512_castsi512_si256(first)
                                                   : _mm512_extracti64x4_epi64(first, 1));
    const std::size_t before =
        g == 0 ? 0 : std::size_t(__builtin_popcount(std::uint32_t(lead_chars)));
    const __m512i values = _mm512_mask_expand_epi16(c0, __mmask32(lead_chars >> g),
                                                    _mm512_loadu_si512(pair_value + before));
    std::size_t put;
    if constexpr (sizeof(Out) == 1)
      put = put_utf8_values(lane_byte, lane_len, values, k, out, room, w);
    else put = put_ucs2_values(values, k, out, room, w);
    taken += put;
    if (put < k) break;
  }
  if (taken == total) return true;
  // Back to the first byte of the character left.
  left = std::size_t(__builtin_ctzll(_pdep_u64(std::uint64_t(1) << taken, chars)));
  return false;
}

// Byte-swaps the words of a register (`_mm512_shuffle_epi8` index).
ZEL_AVX512_INLINE __m512i word_swap_index() noexcept {
  return _mm512_broadcast_i32x4(
      _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
}

struct code_put {
  std::size_t taken, written;
  bool full;  // the room ended the step
};

// Writes the bytes of the leading codes of 32 lanes up to the first lane in
// `stop` or the first whose bytes do not fit in `room`: the two bytes of a
// lane in `two`, lead first, and the low byte of the others.  `swap` holds
// word_swap_index().
ZEL_AVX512_INLINE code_put put_code_bytes(__m512i codes, __m512i swap, std::uint32_t two,
                                          std::uint32_t stop, unsigned char* out,
                                          std::size_t room) noexcept {
  std::size_t j = stop == 0 ? 32 : std::size_t(__builtin_ctz(stop));
  std::uint64_t keep =
      (_pdep_u64(two, 0x5555555555555555u) | 0xAAAAAAAAAAAAAAAAu) & low_bits64(2 * j);
  std::size_t count = std::size_t(__builtin_popcountll(keep));
  bool full = false;
  if (__builtin_expect(count > room, 0)) {  // once a call at most
    // The characters whose bytes fit: up to the one holding byte `room`.
    j = std::size_t(__builtin_ctzll(_pdep_u64(std::uint64_t(1) << room, keep))) / 2;
    keep &= low_bits64(2 * j);
    count = std::size_t(__builtin_popcountll(keep));
    full = true;
  }
  _mm512_mask_storeu_epi8(out, low_bits64(count),
                          _mm512_maskz_compress_epi8(keep, _mm512_shuffle_epi8(codes, swap)));
  return {j, count, full};
}

// The UTF-8 length of the first n of `units` (BMP, no surrogates): where
// the input cursor of a kernel that decoded them goes back to.
inline std::size_t utf8_length(const ucs2_t* units, std::size_t n) noexcept {
  std::size_t r = 0;
  for (std::size_t i = 0; i < n; ++i) r += units[i] < 0x80 ? 1 : units[i] < 0x800 ? 2 : 3;
  return r;
}

}  // namespace zel::simd

#endif  // ZEL_SIMD_X86

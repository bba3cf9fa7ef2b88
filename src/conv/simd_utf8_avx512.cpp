// UTF-8 <-> UCS-2 (with surrogate pairs) with AVX-512 F, BW, VL, VBMI and
// VBMI2: 64 bytes or 32 units a step, chosen at run time like the AVX2
// kernels (the library is built for plain x86-64; these carry a target
// attribute).
//
// UTF-8 to UCS-2.  Each step loads 64 bytes at a character start and judges
// them with the same three nibble tables as the AVX2 validation (simd.cpp),
// the byte before each byte coming from a byte permute instead of a lane
// alignment.  The part before the first byte found wrong is clean, and every
// character that lies wholly inside it is well formed; of those the step
// converts all, and the next one starts where the first character cut by
// the part's end (or the first one not judged well formed) begins.  The
// characters are gathered by compressing the bytes at every lead position,
// and at lead + 1, + 2, + 3 (VBMI2), so that one lane holds one character
// with its bytes in order; the values are then computed 32 (16-bit lanes)
// or, where the part holds a four-byte character, 16 at a time (32-bit
// lanes, split into surrogate pairs and compressed to units).
//
// UCS-2 to UTF-8.  Each step takes 32 units, all ASCII stored at once.
// Without surrogates every unit's bytes are made in 16-bit lanes: one and
// two bytes in one lane, compressed to bytes once; three bytes in two
// lanes, put in order by two permutes (and, mixed with shorter forms,
// compressed without the places those leave empty).  A block with
// surrogates takes the units before the first one that way; from there
// every unit's UTF-8 form is made in a 32-bit lane (a high surrogate's lane
// makes the four bytes of its pair, the low one's none) and the lanes
// compressed to bytes, 16 units at a time.  A surrogate that is not
// one of a pair, and a high surrogate at the input end, stop the step
// before it.
//
// Both stop before anything ill-formed, cut by the input end or too large
// for the output room left, and leave it to the per-character step.
#include "conv/simd.hpp"
#include "conv/simd_avx512.hpp"

namespace zel::simd {

#if ZEL_SIMD_X86

namespace {

// Byte permute indexes: lane i takes lane i - k (back[k - 1]) or i + k
// (ahead[k - 1]), modulo 64.
struct shift_indexes {
  alignas(64) unsigned char back[3][64];
  alignas(64) unsigned char ahead[3][64];
  constexpr shift_indexes() noexcept : back{}, ahead{} {
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 64; ++i) {
        back[k][i] = static_cast<unsigned char>((i - k - 1) & 63);
        ahead[k][i] = static_cast<unsigned char>((i + k + 1) & 63);
      }
    }
  }
};
constexpr shift_indexes shifts;

ZEL_AVX512 inline __m512i table16(char a0, char a1, char a2, char a3, char a4, char a5, char a6,
                                  char a7, char a8, char a9, char a10, char a11, char a12, char a13,
                                  char a14, char a15) noexcept {
  return _mm512_broadcast_i32x4(
      _mm_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15));
}

// The bytes of 64 that break the rules of well-formed UTF-8, judged with the
// bytes before them (those before the first taken as ASCII: it starts a
// character).  The error classes are the AVX2 validation's.
ZEL_AVX512 inline std::uint64_t utf8_errors(__m512i v, __m512i p1, __m512i p2,
                                            __m512i p3) noexcept {
  constexpr char shrt = 1, stray = 2, over3 = 4, large = 8, surr = 16, over2 = 32, f8 = 64;
  constexpr char two = char(0x80);
  constexpr char any = shrt | stray | two;
  const __m512i hi_before =
      table16(stray, stray, stray, stray, stray, stray, stray, stray, two, two, two, two,
              shrt | over2, shrt, shrt | over3 | surr, shrt | large | f8);
  const __m512i lo_before =
      table16(any | over2 | over3 | f8, any | over2, any, any, any | large, any | large | f8,
              any | large | f8, any | large | f8, any | large | f8, any | large | f8,
              any | large | f8, any | large | f8, any | large | f8, any | large | f8 | surr,
              any | large | f8, any | large | f8);
  constexpr char cont8 = stray | two | over2 | over3 | f8;
  constexpr char cont9 = stray | two | over2 | over3 | large;
  constexpr char contab = stray | two | over2 | surr | large;
  const __m512i hi_this = table16(shrt, shrt, shrt, shrt, shrt, shrt, shrt, shrt, cont8, cont9,
                                  contab, contab, shrt, shrt, shrt, shrt);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i classes = _mm512_and_si512(
      _mm512_and_si512(
          _mm512_shuffle_epi8(hi_before, _mm512_and_si512(_mm512_srli_epi16(p1, 4), nibble)),
          _mm512_shuffle_epi8(lo_before, _mm512_and_si512(p1, nibble))),
      _mm512_shuffle_epi8(hi_this, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
  // The third and fourth bytes of a sequence: bit 7 where the byte two
  // before is E0 or more, or the byte three before F0 or more.
  const __m512i later = _mm512_or_si512(_mm512_subs_epu8(p2, _mm512_set1_epi8(char(0xE0 - 0x80))),
                                        _mm512_subs_epu8(p3, _mm512_set1_epi8(char(0xF0 - 0x80))));
  const __m512i err =
      _mm512_xor_si512(classes, _mm512_and_si512(later, _mm512_set1_epi8(char(0x80))));
  return _mm512_test_epi8_mask(err, err);
}

// The byte permutes that put 32 three-byte forms in order from a vector of
// lead and middle bytes (bytes 2j, 2j + 1 for unit j) and one of last bytes
// (byte 2j, at index 64 + 2j): output bytes 0-63 and 64-95.
struct three_byte_order {
  alignas(64) unsigned char first[64];
  alignas(64) unsigned char rest[64];
  constexpr three_byte_order() noexcept : first{}, rest{} {
    for (int o = 0; o < 96; ++o) {
      const int j = o / 3, r = o % 3;
      const int from = r == 2 ? 64 + 2 * j : 2 * j + r;
      (o < 64 ? first[o] : rest[o - 64]) = static_cast<unsigned char>(from);
    }
  }
};
constexpr three_byte_order three_order;

// A 16-bit lane permute: lane j takes lane j - 1.
struct unit_before_indexes {
  alignas(64) unsigned short index[32];
  constexpr unit_before_indexes() noexcept : index{} {
    for (int j = 0; j < 32; ++j) index[j] = static_cast<unsigned short>((j + 31) & 31);
  }
};
constexpr unit_before_indexes unit_before;

// The length of the UTF-8 sequence that lead byte b starts.
inline std::size_t lead_length(unsigned b) noexcept {
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// The last 32 bytes or fewer (a short call): when they are well formed,
// none cut by the end, and their units fit, the bytes are judged by masks
// and every lead's unit made with the bytes after it in the same lane (a
// four-byte lead's lane makes the high surrogate, the next lane the low
// one), the units then compressed out of the 32 lanes at once; all ASCII,
// they are only widened.  Anything else (anything ill-formed or cut, too
// little room) goes the long way: false.
ZEL_AVX512 inline bool utf8_short_to_utf16(const unsigned char* in, std::size_t left, ucs2_t* out,
                                           std::size_t room, utf_run& r) noexcept {
  const __mmask32 live = __mmask32(low_bits64(left));
  const __m256i b = _mm256_maskz_loadu_epi8(live, in);
  const __m256i b1 = _mm256_maskz_loadu_epi8(__mmask32(live >> 1), in + 1);
  const __m256i b2 = _mm256_maskz_loadu_epi8(__mmask32(live >> 2), in + 2);
  // (The bytes past the input end load as 0: no lead, no continuation.)
  const std::uint32_t ascii = _mm256_cmplt_epu8_mask(b, _mm256_set1_epi8(char(0x80))) & live;
  if (ascii == live && left <= room) {
    _mm512_mask_storeu_epi16(out, live, _mm512_cvtepu8_epi16(b));
    r = {left, left};
    return true;
  }
  const std::uint32_t conts = _mm256_cmplt_epi8_mask(b, _mm256_set1_epi8(char(0xC0)));
  const std::uint32_t lead2 = _mm256_cmplt_epu8_mask(
      _mm256_sub_epi8(b, _mm256_set1_epi8(char(0xC2))), _mm256_set1_epi8(0x1E));
  const std::uint32_t lead3 = _mm256_cmplt_epu8_mask(
      _mm256_sub_epi8(b, _mm256_set1_epi8(char(0xE0))), _mm256_set1_epi8(0x10));
  const std::uint32_t lead4 = _mm256_cmplt_epu8_mask(
      _mm256_sub_epi8(b, _mm256_set1_epi8(char(0xF0))), _mm256_set1_epi8(0x05));
  // E0 takes A0-BF after it (shorter forms are overlong), ED 80-9F
  // (above are the surrogates), F0 90-BF (overlong again), F4 80-8F
  // (above is past U+10FFFF).
  const std::uint32_t a0 = _mm256_cmpge_epu8_mask(b1, _mm256_set1_epi8(char(0xA0)));
  const std::uint32_t n0 = _mm256_cmpge_epu8_mask(b1, _mm256_set1_epi8(char(0x90)));
  const std::uint32_t wrong = (_mm256_cmpeq_epi8_mask(b, _mm256_set1_epi8(char(0xE0))) & ~a0) |
                              (_mm256_cmpeq_epi8_mask(b, _mm256_set1_epi8(char(0xED))) & a0) |
                              (_mm256_cmpeq_epi8_mask(b, _mm256_set1_epi8(char(0xF0))) & ~n0) |
                              (_mm256_cmpeq_epi8_mask(b, _mm256_set1_epi8(char(0xF4))) & n0);
  // Every lead followed by as many continuation bytes as it takes, and
  // every continuation byte one of a lead's (a lead cut by the end has
  // too few: not taken here).  Leads and continuation bytes never share
  // a place, so the places the leads ask for are continuation bytes
  // exactly when the two sets are equal.
  const std::uint32_t low_sur = lead4 << 1;
  const std::uint32_t units_mask = ascii | lead2 | lead3 | lead4 | low_sur;
  const std::size_t units = std::size_t(__builtin_popcount(units_mask));
  const std::uint64_t wanted = std::uint64_t(lead2 | lead3 | lead4) << 1 |
                               std::uint64_t(lead3 | lead4) << 2 | std::uint64_t(lead4) << 3;
  if ((units_mask | conts) == live && wanted == conts && wrong == 0 && units <= room) {
    const __m512i c0 = _mm512_cvtepu8_epi16(b);
    const __m512i six = _mm512_set1_epi16(0x3F);
    const __m512i c1 = _mm512_and_si512(_mm512_cvtepu8_epi16(b1), six);
    const __m512i two =
        _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(c0, _mm512_set1_epi16(0x1F)), 6), c1);
    // Three bytes: the lead's low four bits land in the top of the unit
    // (the shift drops the rest).
    const __m512i c2 = _mm512_and_si512(_mm512_cvtepu8_epi16(b2), six);
    const __m512i three =
        _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi16(c0, 12), _mm512_slli_epi16(c1, 6)), c2);
    __m512i u = _mm512_mask_mov_epi16(c0, lead2, two);
    u = _mm512_mask_mov_epi16(u, lead3, three);
    if (lead4 != 0) {
      // A value v of four bytes: the high unit D7C0 + (v >> 10) takes the
      // lead's three bits and the next byte and a half; the low one
      // DC00 | (v & 3FF) the rest, which are the next lane's next two.
      const __m512i high = _mm512_add_epi16(
          _mm512_or_si512(
              _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(c0, _mm512_set1_epi16(0x07)), 8),
                              _mm512_slli_epi16(c1, 2)),
              _mm512_srli_epi16(c2, 4)),
          _mm512_set1_epi16(short(0xD7C0)));
      const __m512i low = _mm512_or_si512(
          _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(c1, _mm512_set1_epi16(0x0F)), 6), c2),
          _mm512_set1_epi16(short(0xDC00)));
      u = _mm512_mask_mov_epi16(u, lead4, high);
      u = _mm512_mask_mov_epi16(u, low_sur, low);
    }
    _mm512_mask_storeu_epi16(out, __mmask32(low_bits64(units)),
                             _mm512_maskz_compress_epi16(units_mask, u));
    r = {left, units};
    return true;
  }
  return false;
}

// The steps of 64 bytes.
ZEL_AVX512 __attribute__((noinline)) utf_run utf8_to_utf16_steps(const unsigned char* in,
                                                                 std::size_t n, ucs2_t* out,
                                                                 std::size_t room) noexcept {
  const __m512i back1 = _mm512_load_si512(shifts.back[0]);
  const __m512i back2 = _mm512_load_si512(shifts.back[1]);
  const __m512i back3 = _mm512_load_si512(shifts.back[2]);
  const __m512i ahead1 = _mm512_load_si512(shifts.ahead[0]);
  const __m512i ahead2 = _mm512_load_si512(shifts.ahead[1]);
  const __m512i ahead3 = _mm512_load_si512(shifts.ahead[2]);
  std::size_t i = 0, w = 0;
  while (i < n && w < room) {
    const std::size_t left = n - i;
    if (left <= 32) {
      utf_run r;
      if (utf8_short_to_utf16(in + i, left, out + w, room - w, r)) {
        i += r.read;
        w += r.written;
        break;
      }
    }
    const std::uint64_t live = low_bits64(left);
    const __m512i v =
        left >= 64 ? _mm512_loadu_si512(in + i) : _mm512_maskz_loadu_epi8(live, in + i);
    const std::uint64_t high = _mm512_movepi8_mask(v);
    if (high == 0) {  // ASCII (the bytes past the input end load as 0)
      std::size_t k = left < 64 ? left : 64;
      if (k > room - w) k = room - w;
      const std::uint64_t m = low_bits64(k);
      _mm512_mask_storeu_epi16(out + w, __mmask32(m),
                               _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
      _mm512_mask_storeu_epi16(out + w + 32, __mmask32(m >> 32),
                               _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
      i += k;
      w += k;
      // A long ASCII run: 128 bytes a step, then 64, without masks.
      while (n - i >= 128 && room - w >= 128) {
        const __m512i a = _mm512_loadu_si512(in + i), b = _mm512_loadu_si512(in + i + 64);
        if (_mm512_movepi8_mask(_mm512_or_si512(a, b)) != 0) break;
        _mm512_storeu_si512(out + w, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(a)));
        _mm512_storeu_si512(out + w + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(a, 1)));
        _mm512_storeu_si512(out + w + 64, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(b)));
        _mm512_storeu_si512(out + w + 96, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(b, 1)));
        i += 128;
        w += 128;
      }
      continue;
    }
    const __m512i p1 = _mm512_maskz_permutexvar_epi8(~std::uint64_t(1), back1, v);
    const __m512i p2 = _mm512_maskz_permutexvar_epi8(~std::uint64_t(3), back2, v);
    const __m512i p3 = _mm512_maskz_permutexvar_epi8(~std::uint64_t(7), back3, v);
    const std::uint64_t errors = utf8_errors(v, p1, p2, p3);
    std::size_t clean = errors == 0 ? 64 : std::size_t(__builtin_ctzll(errors));
    if (clean > left) clean = left;
    // The characters wholly inside the clean part: every lead before the
    // last, and the last when its sequence ends inside.
    const std::uint64_t cont = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(char(0xC0)));
    std::uint64_t leads = ~cont & low_bits64(clean);
    if (leads == 0) break;
    const std::size_t last = 63 - std::size_t(__builtin_clzll(leads));
    std::size_t end = last + lead_length(in[i + last]);
    if (end > clean) {
      end = last;
      leads &= ~(std::uint64_t(1) << last);
      if (leads == 0) break;
    }
    const std::uint64_t four = _mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(char(0xF0)));
    std::size_t chars = std::size_t(__builtin_popcountll(leads));
    std::size_t units = chars + std::size_t(__builtin_popcountll(leads & four));
    while (units > room - w) {  // keep the characters that fit
      const std::size_t keep = room - w < chars ? room - w : chars - 1;
      if (keep == 0) break;
      end = std::size_t(__builtin_ctzll(_pdep_u64(std::uint64_t(1) << keep, leads)));
      leads &= low_bits64(end);
      chars = keep;
      units = chars + std::size_t(__builtin_popcountll(leads & four));
    }
    if (units > room - w) break;
    const __m512i b0 = _mm512_maskz_compress_epi8(leads, v);
    const __m512i b1 = _mm512_maskz_compress_epi8(leads, _mm512_permutexvar_epi8(ahead1, v));
    const __m512i b2 = _mm512_maskz_compress_epi8(leads, _mm512_permutexvar_epi8(ahead2, v));
    const __m512i six = _mm512_set1_epi16(0x3F);
    if ((leads & four) == 0) {
      // One unit per character, 32 at a time.
      for (std::size_t g = 0; g < chars; g += 32) {
        const __m512i c0 = _mm512_cvtepu8_epi16(g == 0 ? _mm512_castsi512_si256(b0)
                                                       : _mm512_extracti64x4_epi64(b0, 1));
        const __m512i c1 =
            _mm512_and_si512(_mm512_cvtepu8_epi16(g == 0 ? _mm512_castsi512_si256(b1)
                                                         : _mm512_extracti64x4_epi64(b1, 1)),
                             six);
        const __m512i c2 =
            _mm512_and_si512(_mm512_cvtepu8_epi16(g == 0 ? _mm512_castsi512_si256(b2)
                                                         : _mm512_extracti64x4_epi64(b2, 1)),
                             six);
        const __mmask32 ascii = _mm512_cmplt_epu16_mask(c0, _mm512_set1_epi16(0x80));
        const __mmask32 upto2 = _mm512_cmplt_epu16_mask(c0, _mm512_set1_epi16(0xE0));
        // Three bytes: the lead's low four bits land in the top of the unit
        // (the shift drops the rest).
        const __m512i three = _mm512_or_si512(
            _mm512_or_si512(_mm512_slli_epi16(c0, 12), _mm512_slli_epi16(c1, 6)), c2);
        const __m512i two = _mm512_or_si512(
            _mm512_slli_epi16(_mm512_and_si512(c0, _mm512_set1_epi16(0x1F)), 6), c1);
        __m512i u = _mm512_mask_mov_epi16(three, upto2, two);
        u = _mm512_mask_mov_epi16(u, ascii, c0);
        const std::size_t k = chars - g < 32 ? chars - g : 32;
        _mm512_mask_storeu_epi16(out + w + g, __mmask32(low_bits64(k)), u);
      }
    } else {
      // Four-byte characters among them: 16 at a time in 32-bit lanes, each
      // one or two units.
      __m512i d0 = b0, d1 = b1, d2 = b2;
      __m512i d3 = _mm512_maskz_compress_epi8(leads, _mm512_permutexvar_epi8(ahead3, v));
      const __m512i six32 = _mm512_set1_epi32(0x3F);
      ucs2_t* o = out + w;
      for (std::size_t g = 0; g < chars; g += 16) {
        const __m512i c0 = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(d0));
        const __m512i c1 =
            _mm512_and_si512(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(d1)), six32);
        const __m512i c2 =
            _mm512_and_si512(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(d2)), six32);
        const __m512i c3 =
            _mm512_and_si512(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(d3)), six32);
        const __mmask16 ascii = _mm512_cmplt_epu32_mask(c0, _mm512_set1_epi32(0x80));
        const __mmask16 upto2 = _mm512_cmplt_epu32_mask(c0, _mm512_set1_epi32(0xE0));
        const __mmask16 upto3 = _mm512_cmplt_epu32_mask(c0, _mm512_set1_epi32(0xF0));
        const __m512i x = _mm512_or_si512(_mm512_slli_epi32(c1, 6), c2);  // the last two
        const __m512i v4 = _mm512_or_si512(
            _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(c0, _mm512_set1_epi32(0x07)), 18),
                            _mm512_slli_epi32(x, 6)),
            c3);
        const __m512i v3 = _mm512_or_si512(
            _mm512_slli_epi32(_mm512_and_si512(c0, _mm512_set1_epi32(0x0F)), 12), x);
        const __m512i v2 = _mm512_or_si512(
            _mm512_slli_epi32(_mm512_and_si512(c0, _mm512_set1_epi32(0x1F)), 6), c1);
        // A value above 0xFFFF as its pair: high unit, then low unit.
        const __m512i pair = _mm512_or_si512(
            _mm512_add_epi32(_mm512_srli_epi32(v4, 10),
                             _mm512_set1_epi32(0xD800 - (0x10000 >> 10))),
            _mm512_slli_epi32(_mm512_or_si512(_mm512_and_si512(v4, _mm512_set1_epi32(0x3FF)),
                                              _mm512_set1_epi32(0xDC00)),
                              16));
        __m512i u = _mm512_mask_mov_epi32(pair, upto3, v3);
        u = _mm512_mask_mov_epi32(u, upto2, v2);
        u = _mm512_mask_mov_epi32(u, ascii, c0);
        const std::size_t k = chars - g < 16 ? chars - g : 16;
        const std::uint32_t lanes = std::uint32_t(low_bits64(k));
        const std::uint32_t words =
            _pdep_u32(lanes, 0x55555555u) | _pdep_u32(lanes & ~std::uint32_t(upto3), 0xAAAAAAAAu);
        const unsigned count = unsigned(__builtin_popcount(words));
        _mm512_mask_storeu_epi16(o, __mmask32(low_bits64(count)),
                                 _mm512_maskz_compress_epi16(words, u));
        o += count;
        const __m512i zero = _mm512_setzero_si512();
        d0 = _mm512_alignr_epi32(zero, d0, 4);
        d1 = _mm512_alignr_epi32(zero, d1, 4);
        d2 = _mm512_alignr_epi32(zero, d2, 4);
        d3 = _mm512_alignr_epi32(zero, d3, 4);
      }
    }
    i += end;
    w += units;
  }
  return {i, w};
}

}  // namespace

// A short call is the short step alone, without the long steps' constants
// and frame.
ZEL_AVX512 utf_run utf8_to_utf16_avx512(const unsigned char* in, std::size_t n, ucs2_t* out,
                                        std::size_t room) noexcept {
  if (n <= 32 && n != 0 && room != 0) {
    utf_run r;
    if (utf8_short_to_utf16(in, n, out, room, r)) return r;
  }
  return utf8_to_utf16_steps(in, n, out, room);
}

namespace {

// The steps of 32 units.
ZEL_AVX512 __attribute__((noinline, aligned(64))) utf_run utf16_to_utf8_steps(
    const ucs2_t* in, std::size_t n, unsigned char* out, std::size_t room) noexcept {
  // Byte j of every 32-bit lane, and byte 0 of its lane copied to all four.
  const __m512i byte_of_lane = _mm512_set1_epi32(0x03020100);
  const __m512i lane_byte0 =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
  std::size_t i = 0, w = 0;
  while (i < n && w < room) {
    const std::size_t left = n - i;
    const std::uint32_t live = std::uint32_t(low_bits64(left < 32 ? left : 32));
    const __m512i u =
        left >= 32 ? _mm512_loadu_si512(in + i) : _mm512_maskz_loadu_epi16(live, in + i);
    const std::uint32_t non_ascii = _mm512_cmpge_epu16_mask(u, _mm512_set1_epi16(0x80));
    if (non_ascii == 0) {
      std::size_t k = left < 32 ? left : 32;
      if (k > room - w) k = room - w;
      _mm256_mask_storeu_epi8(out + w, __mmask32(low_bits64(k)), _mm512_cvtepi16_epi8(u));
      i += k;
      w += k;
      // A long ASCII run: 64 units a step, packed without masks (the pack
      // takes 128-bit lanes of the two in turn; the permute puts them back
      // in order).
      const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
      while (n - i >= 64 && room - w >= 64) {
        const __m512i a = _mm512_loadu_si512(in + i), b = _mm512_loadu_si512(in + i + 32);
        if (_mm512_cmpge_epu16_mask(_mm512_or_si512(a, b), _mm512_set1_epi16(0x80)) != 0) break;
        _mm512_storeu_si512(out + w, _mm512_permutexvar_epi64(order, _mm512_packus_epi16(a, b)));
        i += 64;
        w += 64;
      }
      continue;
    }
    const std::uint32_t wide = _mm512_cmpge_epu16_mask(u, _mm512_set1_epi16(0x800));
    if (wide == 0) {
      // One and two bytes only: every unit's bytes in its 16-bit lane, the
      // lanes compressed to bytes once for the 32.
      const std::size_t k = left < 32 ? left : 32;
      const __m512i two = _mm512_or_si512(
          _mm512_ternarylogic_epi32(_mm512_srli_epi16(u, 6), _mm512_slli_epi16(u, 8),
                                    _mm512_set1_epi16(0x3F00), 0xF8),  // a | (b & c)
          _mm512_set1_epi16(short(0x80C0)));
      const __m512i f = _mm512_mask_mov_epi16(two, ~non_ascii, u);
      const std::uint64_t bytes =
          _pdep_u64(live, 0x5555555555555555u) | _pdep_u64(non_ascii & live, 0xAAAAAAAAAAAAAAAAu);
      const std::size_t count = std::size_t(__builtin_popcountll(bytes));
      if (count <= room - w) {
        _mm512_mask_storeu_epi8(out + w, low_bits64(count), _mm512_maskz_compress_epi8(bytes, f));
        i += k;
        w += count;
        continue;
      }
    }
    const __m512i top5 = _mm512_and_si512(u, _mm512_set1_epi16(short(0xF800)));
    const std::uint32_t sur = _mm512_cmpeq_epi16_mask(top5, _mm512_set1_epi16(short(0xD800)));
    const std::size_t k3 = left < 32 ? left : 32;
    if (wide == live && sur == 0 && 3 * k3 <= room - w) {
      // Three bytes each (CJK text): lead and middle byte in one 16-bit
      // lane, the last in another, put in order by two permutes.
      const __m512i six = _mm512_set1_epi16(0x3F);
      const __m512i lead_mid = _mm512_or_si512(
          _mm512_or_si512(_mm512_srli_epi16(u, 12),
                          _mm512_slli_epi16(_mm512_and_si512(_mm512_srli_epi16(u, 6), six), 8)),
          _mm512_set1_epi16(short(0x80E0)));
      const __m512i last = _mm512_or_si512(_mm512_and_si512(u, six), _mm512_set1_epi16(0x80));
      const __m512i lo =
          _mm512_permutex2var_epi8(lead_mid, _mm512_load_si512(three_order.first), last);
      const __m512i hi =
          _mm512_permutex2var_epi8(lead_mid, _mm512_load_si512(three_order.rest), last);
      if (k3 == 32) {
        _mm512_storeu_si512(out + w, lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + w + 64), _mm512_castsi512_si256(hi));
      } else {  // the last units of the input
        _mm512_mask_storeu_epi8(out + w, low_bits64(3 * k3), lo);
        _mm512_mask_storeu_epi8(out + w + 64, low_bits64(3 * k3 > 64 ? 3 * k3 - 64 : 0), hi);
      }
      i += k3;
      w += 3 * k3;
      continue;
    }
    // One, two and three bytes mixed (accented or CJK text with ASCII), and
    // surrogate pairs among them: every unit's bytes in two 16-bit lanes as
    // for three bytes, the places a shorter form leaves empty holding 0xFF
    // (no byte of UTF-8), put in order by the same two permutes and
    // compressed to bytes without the empty places.  A pair's four bytes
    // are two in each unit's lane: the high surrogate's carry the value's
    // top bits, the low one's the rest with two bits of the high one.  The
    // step stops before a surrogate that is not one of a pair inside the
    // block (a high one ending the block is the next block's).
    std::uint32_t lone_here = 0;
    std::uint32_t hs = 0, ls = 0;
    if (sur != 0) {
      const __m512i top6 = _mm512_and_si512(u, _mm512_set1_epi16(short(0xFC00)));
      hs = _mm512_cmpeq_epi16_mask(top6, _mm512_set1_epi16(short(0xD800)));
      ls = _mm512_cmpeq_epi16_mask(top6, _mm512_set1_epi16(short(0xDC00)));
      lone_here = (hs & ~(ls >> 1)) | (ls & ~(hs << 1));
    }
    const std::size_t plain = lone_here == 0 ? k3 : std::size_t(__builtin_ctz(lone_here));
    if (plain != 0) {
      const __mmask32 m = __mmask32(low_bits64(plain));
      const __m512i six = _mm512_set1_epi16(0x3F);
      const __m512i none = _mm512_set1_epi16(-1);
      const __m512i three = _mm512_or_si512(
          _mm512_or_si512(_mm512_srli_epi16(u, 12),
                          _mm512_slli_epi16(_mm512_and_si512(_mm512_srli_epi16(u, 6), six), 8)),
          _mm512_set1_epi16(short(0x80E0)));
      const __m512i two = _mm512_or_si512(
          _mm512_ternarylogic_epi32(_mm512_srli_epi16(u, 6), _mm512_slli_epi16(u, 8),
                                    _mm512_set1_epi16(0x3F00), 0xF8),  // a | (b & c)
          _mm512_set1_epi16(short(0x80C0)));
      __m512i lead_mid = _mm512_mask_mov_epi16(three, ~wide, two);
      lead_mid = _mm512_mask_mov_epi16(lead_mid, ~non_ascii,
                                       _mm512_or_si512(u, _mm512_set1_epi16(short(0xFF00))));
      if (sur != 0) {
        // High: h = its ten bits + 0x40 (the value's bits 10-20), bytes
        // F0 | h >> 8 and 80 | (h >> 2 & 3F).  Low: 80 | (the high one's
        // two low bits) << 4 | its bits 6-9, and 80 | its bits 0-5.
        const __m512i h = _mm512_add_epi16(_mm512_and_si512(u, _mm512_set1_epi16(0x3FF)),
                                           _mm512_set1_epi16(0x40));
        const __m512i high = _mm512_or_si512(
            _mm512_ternarylogic_epi32(_mm512_srli_epi16(h, 8), _mm512_slli_epi16(h, 6),
                                      _mm512_set1_epi16(0x3F00), 0xF8),
            _mm512_set1_epi16(short(0x80F0)));
        const __m512i before = _mm512_maskz_permutexvar_epi16(
            ~std::uint32_t(1), _mm512_load_si512(unit_before.index), u);
        const __m512i low = _mm512_or_si512(
            _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(before, _mm512_set1_epi16(3)), 4),
                            _mm512_and_si512(_mm512_srli_epi16(u, 6), _mm512_set1_epi16(0xF))),
            _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(u, 8), _mm512_set1_epi16(0x3F00)),
                            _mm512_set1_epi16(short(0x8080))));
        lead_mid = _mm512_mask_mov_epi16(lead_mid, hs, high);
        lead_mid = _mm512_mask_mov_epi16(lead_mid, ls, low);
      }
      lead_mid = _mm512_mask_mov_epi16(none, m, lead_mid);
      const __m512i last =
          _mm512_mask_mov_epi16(none, wide & ~sur & m,
                                _mm512_or_si512(_mm512_and_si512(u, six), _mm512_set1_epi16(0x80)));
      const __m512i lo =
          _mm512_permutex2var_epi8(lead_mid, _mm512_load_si512(three_order.first), last);
      const __m512i hi =
          _mm512_permutex2var_epi8(lead_mid, _mm512_load_si512(three_order.rest), last);
      const std::uint64_t blo = _mm512_cmpneq_epi8_mask(lo, none);
      const std::uint64_t bhi = _mm512_cmpneq_epi8_mask(hi, none) & 0xFFFFFFFFu;
      const std::size_t c1 = std::size_t(__builtin_popcountll(blo));
      const std::size_t c2 = std::size_t(__builtin_popcountll(bhi));
      if (c1 + c2 <= room - w) {
        _mm512_mask_storeu_epi8(out + w, low_bits64(c1), _mm512_maskz_compress_epi8(blo, lo));
        _mm512_mask_storeu_epi8(out + w + c1, low_bits64(c2), _mm512_maskz_compress_epi8(bhi, hi));
        i += plain;
        w += c1 + c2;
        continue;
      }
    }
    // The unit after the 32, when a high surrogate ends them.
    const std::uint32_t low_after =
        left > 32 && (in[i + 32] & 0xFC00) == 0xDC00 ? std::uint32_t(1) << 31 : 0;
    // Units past the input end load as 0: a high surrogate before them is
    // not paired here.
    const std::uint32_t lone = (hs & ~(ls >> 1 | low_after)) | (ls & ~(hs << 1));
    std::size_t take = lone == 0 ? (left < 32 ? left : 32) : std::size_t(__builtin_ctz(lone));
    if (take == 0) break;
    // Every unit's successor (for the high surrogates' pairs).
    const std::size_t ahead = left - 1 < 32 ? left - 1 : 32;
    const __m512i next = _mm512_maskz_loadu_epi16(std::uint32_t(low_bits64(ahead)), in + i + 1);
    bool full = false;
    std::size_t done = 0;  // units converted
    for (std::size_t h = 0; h < take; h += 16) {
      const __m512i a = _mm512_cvtepu16_epi32(h == 0 ? _mm512_castsi512_si256(u)
                                                     : _mm512_extracti64x4_epi64(u, 1));
      const __m512i b = _mm512_cvtepu16_epi32(h == 0 ? _mm512_castsi512_si256(next)
                                                     : _mm512_extracti64x4_epi64(next, 1));
      const std::size_t k = take - h < 16 ? take - h : 16;
      const __mmask16 lanes = __mmask16(low_bits64(k));
      const __mmask16 hi = __mmask16(hs >> h), lo = __mmask16(ls >> h);
      const __mmask16 one = _mm512_cmplt_epu32_mask(a, _mm512_set1_epi32(0x80));
      const __mmask16 upto2 = _mm512_cmplt_epu32_mask(a, _mm512_set1_epi32(0x800));
      // The value: a pair's, in the high surrogate's lane.
      const __m512i v = _mm512_mask_add_epi32(
          a, hi, _mm512_slli_epi32(a, 10),
          _mm512_add_epi32(b, _mm512_set1_epi32(0x10000 - (0xD800 << 10) - 0xDC00)));
      const __m512i six = _mm512_set1_epi32(0x3F), cont = _mm512_set1_epi32(0x80);
      const __m512i t0 = _mm512_or_si512(_mm512_and_si512(v, six), cont);  // last
      const __m512i t1 =
          _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(v, 6), six), cont);  // last but one
      const __m512i t2 =
          _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(v, 12), six), cont);  // last but two
      const __m512i f4 = _mm512_or_si512(
          _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(v, 18), _mm512_set1_epi32(0xF0)),
                          _mm512_slli_epi32(t2, 8)),
          _mm512_or_si512(_mm512_slli_epi32(t1, 16), _mm512_slli_epi32(t0, 24)));
      const __m512i f3 =
          _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(v, 12), _mm512_set1_epi32(0xE0)),
                          _mm512_or_si512(_mm512_slli_epi32(t1, 8), _mm512_slli_epi32(t0, 16)));
      const __m512i f2 =
          _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(v, 6), _mm512_set1_epi32(0xC0)),
                          _mm512_slli_epi32(t0, 8));
      __m512i f = _mm512_mask_mov_epi32(f3, hi, f4);
      f = _mm512_mask_mov_epi32(f, upto2, f2);
      f = _mm512_mask_mov_epi32(f, one, a);
      __m512i len = _mm512_mask_mov_epi32(_mm512_set1_epi32(3), hi, _mm512_set1_epi32(4));
      len = _mm512_mask_mov_epi32(len, upto2, _mm512_set1_epi32(2));
      len = _mm512_mask_mov_epi32(len, one, _mm512_set1_epi32(1));
      len = _mm512_maskz_mov_epi32(__mmask16(lanes & ~lo), len);
      std::uint64_t bytes =
          _mm512_cmplt_epu8_mask(byte_of_lane, _mm512_shuffle_epi8(len, lane_byte0));
      std::size_t count = std::size_t(__builtin_popcountll(bytes));
      std::size_t units = k;
      if (count > room - w) {
        // The lanes whose bytes fit, a pair never split.
        const std::size_t fit = room - w;
        const std::size_t stop =
            std::size_t(__builtin_ctzll(_pdep_u64(std::uint64_t(1) << fit, bytes)));
        units = stop / 4;
        if (units > 0 && (hi >> (units - 1) & 1)) --units;
        bytes &= low_bits64(4 * units);
        count = std::size_t(__builtin_popcountll(bytes));
        full = true;
      }
      _mm512_mask_storeu_epi8(out + w, low_bits64(count), _mm512_maskz_compress_epi8(bytes, f));
      w += count;
      done += units;
      if (full) break;
    }
    // A pair of the last unit and the one after the 32.
    if (!full && done == 32 && (hs >> 31 & 1)) ++done;
    i += done;
    if (full || done < take || lone != 0) break;
  }
  return {i, w};
}

}  // namespace

// Up to 16 units (a short call) in one step whatever they hold: every
// unit's UTF-8 form made in a 32-bit lane (a high surrogate's lane makes
// the four bytes of its pair, the low one's none) and the lanes compressed
// to bytes once.  A surrogate that is not one of a pair inside the units,
// or bytes that do not fit, go the long way: false.
ZEL_AVX512 inline bool utf16_short_to_utf8(const ucs2_t* in, std::size_t n, unsigned char* out,
                                           std::size_t room, utf_run& r) noexcept {
  const __mmask16 live = __mmask16(low_bits64(n));
  const __m512i a = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(live, in));
  const __m512i b = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(__mmask16(live >> 1), in + 1));
  const __m512i top6 = _mm512_and_si512(a, _mm512_set1_epi32(0xFC00));
  const __mmask16 hi = _mm512_cmpeq_epi32_mask(top6, _mm512_set1_epi32(0xD800));
  const __mmask16 lo = _mm512_cmpeq_epi32_mask(top6, _mm512_set1_epi32(0xDC00));
  // (Units past the input end load as 0: a high surrogate before them is
  // not paired here.)
  if (((hi & ~(lo >> 1)) | (lo & ~(hi << 1))) != 0) return false;
  const __mmask16 one = _mm512_cmplt_epu32_mask(a, _mm512_set1_epi32(0x80));
  const __mmask16 upto2 = _mm512_cmplt_epu32_mask(a, _mm512_set1_epi32(0x800));
  // The value: a pair's, in the high surrogate's lane.
  const __m512i v = _mm512_mask_add_epi32(
      a, hi, _mm512_slli_epi32(a, 10),
      _mm512_add_epi32(b, _mm512_set1_epi32(0x10000 - (0xD800 << 10) - 0xDC00)));
  const __m512i six = _mm512_set1_epi32(0x3F), cont = _mm512_set1_epi32(0x80);
  const __m512i t0 = _mm512_or_si512(_mm512_and_si512(v, six), cont);
  const __m512i t1 = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(v, 6), six), cont);
  const __m512i t2 = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(v, 12), six), cont);
  const __m512i f4 = _mm512_or_si512(
      _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(v, 18), _mm512_set1_epi32(0xF0)),
                      _mm512_slli_epi32(t2, 8)),
      _mm512_or_si512(_mm512_slli_epi32(t1, 16), _mm512_slli_epi32(t0, 24)));
  const __m512i f3 =
      _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(v, 12), _mm512_set1_epi32(0xE0)),
                      _mm512_or_si512(_mm512_slli_epi32(t1, 8), _mm512_slli_epi32(t0, 16)));
  const __m512i f2 = _mm512_or_si512(
      _mm512_or_si512(_mm512_srli_epi32(v, 6), _mm512_set1_epi32(0xC0)), _mm512_slli_epi32(t0, 8));
  __m512i f = _mm512_mask_mov_epi32(f3, hi, f4);
  f = _mm512_mask_mov_epi32(f, upto2, f2);
  f = _mm512_mask_mov_epi32(f, one, a);
  // Each lane's bytes: the low 1-4 of its four (0x7F marks a place without
  // a byte), none past the input end or in a low surrogate's lane.
  __m512i len =
      _mm512_mask_mov_epi32(_mm512_set1_epi32(0x7F020100), hi, _mm512_set1_epi32(0x03020100));
  len = _mm512_mask_mov_epi32(len, upto2, _mm512_set1_epi32(0x7F7F0100));
  len = _mm512_mask_mov_epi32(len, one, _mm512_set1_epi32(0x7F7F7F00));
  len = _mm512_mask_mov_epi32(len, __mmask16(lo | ~live), _mm512_set1_epi32(0x7F7F7F7F));
  const std::uint64_t bytes = _mm512_cmpneq_epi8_mask(len, _mm512_set1_epi8(0x7F));
  const std::size_t count = std::size_t(__builtin_popcountll(bytes));
  if (count > room) return false;
  _mm512_mask_storeu_epi8(out, low_bits64(count), _mm512_maskz_compress_epi8(bytes, f));
  r = {n, count};
  return true;
}

// A short call (the short step, or all ASCII) without the steps'
// constants and frame.
ZEL_AVX512 utf_run utf16_to_utf8_avx512(const ucs2_t* in, std::size_t n, unsigned char* out,
                                        std::size_t room) noexcept {
  if (n <= 16) {
    utf_run r;
    if (n != 0 && utf16_short_to_utf8(in, n, out, room, r)) return r;
  } else if (n <= 32 && n <= room) {
    const __mmask32 live = __mmask32(low_bits64(n));
    const __m512i u = _mm512_maskz_loadu_epi16(live, in);
    if (_mm512_cmpge_epu16_mask(u, _mm512_set1_epi16(0x80)) == 0) {
      _mm256_mask_storeu_epi8(out, live, _mm512_cvtepi16_epi8(u));
      return {n, n};
    }
  }
  return utf16_to_utf8_steps(in, n, out, room);
}

#else

utf_run utf8_to_utf16_avx512(const unsigned char*, std::size_t, ucs2_t*, std::size_t) noexcept {
  return {0, 0};
}
utf_run utf16_to_utf8_avx512(const ucs2_t*, std::size_t, unsigned char*, std::size_t) noexcept {
  return {0, 0};
}

#endif

}  // namespace zel::simd

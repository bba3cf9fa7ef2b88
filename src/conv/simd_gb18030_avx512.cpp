// GB18030 with AVX-512 F, BW, VL, VBMI and VBMI2, chosen at run time like
// the other AVX-512 kernels (gb18030_kernels.hpp says what each takes).
//
// To Unicode, a step takes 16 byte pairs: each is judged a two-byte code
// (first byte 0x81-0xFE, second 0x40-0x7E or 0x80-0xFE), its code number
// 191 * (first - 0x81) + second - 0x3F made in a 32-bit lane, its block's
// index entry gathered, and for a block of kind 1 its value gathered from
// the value list (as the 32-bit word that ends with it, so that no read
// leaves the list: the element before the list is the index's last).
// UCS-2 takes the values as units, UTF-8 makes three bytes in each lane
// and compresses them.
//
// From Unicode, a step takes 16 characters (UCS-2 units, or three-byte
// UTF-8 sequences gathered into lanes by a byte permute): ASCII stays one
// byte; any other character's entry and value give its code number, from
// which the lane makes its one, two or four bytes (the divisions by 191, 10
// and 126 as multiplications, exact over the whole range of code numbers),
// and the lanes are compressed to bytes.
#include "conv/gb18030_codes.hpp"
#include "conv/gb18030_kernels.hpp"
#include "conv/simd_avx512.hpp"

namespace zel::simd {

#if ZEL_SIMD_X86

namespace {

// The number of leading lanes (of the first cnt) set in good.
inline unsigned leading(__mmask16 good, std::size_t cnt) noexcept {
  const unsigned c = unsigned(__builtin_ctz(~unsigned(good)));
  return c < cnt ? c : unsigned(cnt);
}

inline __mmask16 first_lanes(std::size_t cnt) noexcept {
  return static_cast<__mmask16>((1u << cnt) - 1);
}

ZEL_AVX512 inline __m512i splat(int v) noexcept { return _mm512_set1_epi32(v); }

// The 128 index entries in eight registers, looked up by permutes (a
// gather costs more): blocks 0-63 in the first four, 64-127 in the others.
struct entries {
  __m512i r[8];
  ZEL_AVX512 explicit entries(const std::int32_t* e) noexcept {
    for (int i = 0; i < 8; ++i) r[i] = _mm512_loadu_si512(e + 16 * i);
  }
  // Blocks 0-63 only (two-byte code numbers reach block 47).
  ZEL_AVX512 __m512i low(__m512i blk) const noexcept {
    const __m512i a = _mm512_permutex2var_epi32(r[0], blk, r[1]);
    const __m512i b = _mm512_permutex2var_epi32(r[2], blk, r[3]);
    return _mm512_mask_mov_epi32(a, _mm512_test_epi32_mask(blk, _mm512_set1_epi32(32)), b);
  }
  ZEL_AVX512 __m512i all(__m512i blk) const noexcept {
    const __m512i a = low(blk);
    const __m512i c = _mm512_permutex2var_epi32(r[4], blk, r[5]);
    const __m512i d = _mm512_permutex2var_epi32(r[6], blk, r[7]);
    const __m512i b =
        _mm512_mask_mov_epi32(c, _mm512_test_epi32_mask(blk, _mm512_set1_epi32(32)), d);
    return _mm512_mask_mov_epi32(a, _mm512_test_epi32_mask(blk, _mm512_set1_epi32(64)), b);
  }
};

// The values of the two-byte code numbers k (lanes ok); good: the lanes of
// a block of kind 1 or 2 with a value below 0xFFFF.
ZEL_AVX512 inline __m512i values_of(const gb_index& ix, const entries& en, __m512i k, __mmask16 ok,
                                    __mmask16& good) noexcept {
  const __m512i e = _mm512_maskz_mov_epi32(ok, en.low(_mm512_srli_epi32(k, 9)));
  const __m512i kind = _mm512_and_si512(e, splat(3));
  const __mmask16 k1 = _mm512_mask_cmpeq_epi32_mask(ok, kind, splat(1));
  const __mmask16 k2 = _mm512_mask_cmpeq_epi32_mask(ok, kind, splat(2));
  const __m512i at = _mm512_add_epi32(k, _mm512_srai_epi32(e, 2));
// Without optimisation g++'s intrinsics header makes the gather a macro
// that casts its mask to a signed short: a -Wsign-conversion of its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
  __m512i v = _mm512_mask_i32gather_epi32(at, k1, at, ix.values - 2, 2);
#pragma GCC diagnostic pop
  v = _mm512_mask_srli_epi32(v, k1, v, 16);
  good = _mm512_mask_cmplt_epu32_mask(static_cast<__mmask16>(k1 | k2), v, splat(0xFFFF));
  return v;
}

// The code numbers of up to 16 pairs at in (lanes lm), and the lanes that
// are two-byte codes.
ZEL_AVX512 inline __m512i code_numbers(const unsigned char* in, __mmask16 lm,
                                       __mmask16& ok) noexcept {
  const __m512i x = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lm, in));
  const __m512i b2 = _mm512_srli_epi32(x, 8);
  const __m512i d1 = _mm512_sub_epi32(_mm512_and_si512(x, splat(0xFF)), splat(0x81));
  ok = _mm512_mask_cmplt_epu32_mask(lm, d1, splat(0x7E));
  ok = _mm512_mask_cmplt_epu32_mask(ok, _mm512_sub_epi32(b2, splat(0x40)), splat(0xBF));
  ok = _mm512_mask_cmpneq_epi32_mask(ok, b2, splat(0x7F));
  return _mm512_add_epi32(_mm512_mullo_epi32(d1, splat(gb18030::trail_bytes)),
                          _mm512_sub_epi32(b2, splat(0x3F)));
}

// Whether the first 32 pairs at in are all two-byte codes (ok: the first
// 16 judged): the kernels pay on long runs only and leave the short ones
// to the caller's loop.
ZEL_AVX512 inline bool long_run(const unsigned char* in, std::size_t pairs, __mmask16 ok) noexcept {
  if (pairs < 32 || ok != 0xFFFF) return false;
  __mmask16 ok2;
  (void)code_numbers(in + 32, 0xFFFF, ok2);
  return ok2 == 0xFFFF;
}

// The GB18030 bytes of the characters u (lanes ok): ASCII as itself, the
// others through their block's entry.  Returns the compressed bytes of the
// leading lanes it takes (*taken of them, *bytes bytes).
ZEL_AVX512 inline __m512i bytes_of(const gb_index& ix, const entries& en, __m512i u, __mmask16 ok,
                                   std::size_t cnt, unsigned* taken, unsigned* bytes) noexcept {
  const __mmask16 ascii = _mm512_mask_cmplt_epu32_mask(ok, u, splat(0x80));
  const __mmask16 rest = static_cast<__mmask16>(ok & ~ascii);
  const __m512i e = _mm512_maskz_mov_epi32(rest, en.all(_mm512_srli_epi32(u, 9)));
  const __m512i kind = _mm512_and_si512(e, splat(3));
  const __mmask16 has = _mm512_mask_cmpneq_epi32_mask(rest, kind, _mm512_setzero_si512());
  const __mmask16 k1 = _mm512_mask_cmpeq_epi32_mask(has, kind, splat(1));
  const __mmask16 k2 = _mm512_mask_cmpeq_epi32_mask(has, kind, splat(2));
  const __m512i at = _mm512_add_epi32(u, _mm512_srai_epi32(e, 2));
  __m512i m = _mm512_maskz_mov_epi32(k2, at);
// Without optimisation g++'s intrinsics header makes the gather a macro
// that casts its mask to a signed short: a -Wsign-conversion of its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
  const __m512i g = _mm512_mask_i32gather_epi32(at, k1, at, ix.values - 2, 2);
#pragma GCC diagnostic pop
  m = _mm512_mask_srli_epi32(m, k1, g, 16);
  const __mmask16 coded = _mm512_mask_cmpneq_epi32_mask(has, m, _mm512_setzero_si512());
  const __mmask16 four = _mm512_mask_cmpgt_epu32_mask(coded, m, splat(gb18030::two_byte_last));
  const __mmask16 two = static_cast<__mmask16>(coded & ~four);

  // One byte: ASCII, or the low byte of base + offset.
  __m512i out = _mm512_mask_and_epi32(u, has, at, splat(0xFF));
  __m512i len = splat(1);
  // Two bytes: 0x81 + t / 191, 0x40 + t % 191 for t = m - 1.
  {
    const __m512i t = _mm512_sub_epi32(m, splat(1));
    const __m512i q = _mm512_srli_epi32(_mm512_mullo_epi32(t, splat(2745)), 19);
    const __m512i r = _mm512_sub_epi32(t, _mm512_mullo_epi32(q, splat(gb18030::trail_bytes)));
    const __m512i w = _mm512_or_si512(_mm512_add_epi32(q, splat(0x81)),
                                      _mm512_slli_epi32(_mm512_add_epi32(r, splat(0x40)), 8));
    out = _mm512_mask_mov_epi32(out, two, w);
    len = _mm512_mask_mov_epi32(len, two, splat(2));
  }
  // Four bytes of t = m - 24067: digits d0 d1 d2 d3 with d2 in base 126.
  {
    const __m512i t = _mm512_sub_epi32(m, splat(gb18030::four_byte_first));
    const __m512i a = _mm512_srli_epi32(_mm512_mullo_epi32(t, splat(52429)), 19);
    const __m512i d3 = _mm512_sub_epi32(t, _mm512_mullo_epi32(a, splat(10)));
    const __m512i b = _mm512_srli_epi32(_mm512_mullo_epi32(a, splat(8323)), 20);
    const __m512i d2 = _mm512_sub_epi32(a, _mm512_mullo_epi32(b, splat(gb18030::lead_bytes)));
    const __m512i c = _mm512_srli_epi32(_mm512_mullo_epi32(b, splat(52429)), 19);
    const __m512i d1 = _mm512_sub_epi32(b, _mm512_mullo_epi32(c, splat(10)));
    __m512i w = _mm512_add_epi32(c, splat(0x81));
    w = _mm512_or_si512(w, _mm512_slli_epi32(_mm512_add_epi32(d1, splat(0x30)), 8));
    w = _mm512_or_si512(w, _mm512_slli_epi32(_mm512_add_epi32(d2, splat(0x81)), 16));
    w = _mm512_or_si512(w, _mm512_slli_epi32(_mm512_add_epi32(d3, splat(0x30)), 24));
    out = _mm512_mask_mov_epi32(out, four, w);
    len = _mm512_mask_mov_epi32(len, four, splat(4));
  }
  const unsigned c = leading(static_cast<__mmask16>(ascii | has), cnt);
  len = _mm512_maskz_mov_epi32(first_lanes(c), len);
  const __mmask64 bm = _mm512_cmplt_epu8_mask(_mm512_set1_epi32(0x03020100),
                                              _mm512_mullo_epi32(len, splat(0x01010101)));
  *taken = c;
  *bytes = unsigned(__builtin_popcountll(bm));
  return _mm512_maskz_compress_epi8(bm, out);
}

inline __mmask64 first_bytes(unsigned n) noexcept {
  return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1;
}

}  // namespace

ZEL_AVX512 std::size_t gb_pairs_to_ucs2_avx512(const gb_index& ix, const unsigned char* in,
                                               std::size_t pairs, ucs2_t* out) noexcept {
  const entries en(ix.entry);
  std::size_t i = 0;
  while (i < pairs) {
    const std::size_t cnt = pairs - i < 16 ? pairs - i : 16;
    __mmask16 ok, good;
    const __m512i k = code_numbers(in + 2 * i, first_lanes(cnt), ok);
    if (i == 0 && !long_run(in, pairs, ok)) return 0;
    const __m512i v = values_of(ix, en, k, ok, good);
    const unsigned c = leading(good, cnt);
    _mm256_mask_storeu_epi16(out + i, first_lanes(c), _mm512_cvtepi32_epi16(v));
    if (c < cnt) return i + c;
    i += cnt;
  }
  return i;
}

ZEL_AVX512 std::size_t gb_pairs_to_utf8_avx512(const gb_index& ix, const unsigned char* in,
                                               std::size_t pairs, unsigned char* out) noexcept {
  const entries en(ix.entry);
  std::size_t i = 0;
  while (i < pairs) {
    const std::size_t cnt = pairs - i < 16 ? pairs - i : 16;
    __mmask16 ok, good;
    const __m512i k = code_numbers(in + 2 * i, first_lanes(cnt), ok);
    if (i == 0 && !long_run(in, pairs, ok)) return 0;
    const __m512i v = values_of(ix, en, k, ok, good);
    good = _mm512_mask_cmpge_epu32_mask(good, v, splat(0x800));
    const unsigned c = leading(good, cnt);
    __m512i w = _mm512_or_si512(_mm512_srli_epi32(v, 12), splat(0x008080E0));
    w = _mm512_or_si512(w, _mm512_slli_epi32(_mm512_and_si512(v, splat(0xFC0)), 2));
    w = _mm512_or_si512(w, _mm512_slli_epi32(_mm512_and_si512(v, splat(0x3F)), 16));
    const __m512i b = _mm512_maskz_compress_epi8(0x7777777777777777ull, w);
    _mm512_mask_storeu_epi8(out + 3 * i, first_bytes(3 * c), b);
    if (c < cnt) return i + c;
    i += cnt;
  }
  return i;
}

ZEL_AVX512 std::size_t gb_from_ucs2_avx512(const gb_index& ix, const ucs2_t* in, std::size_t n,
                                           unsigned char* out, std::size_t* written) noexcept {
  const entries en(ix.entry);
  std::size_t i = 0, w = 0;
  while (i < n) {
    const std::size_t cnt = n - i < 16 ? n - i : 16;
    const __mmask16 lm = first_lanes(cnt);
    const __m512i u = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lm, in + i));
    unsigned c, nb;
    const __m512i b = bytes_of(ix, en, u, lm, cnt, &c, &nb);
    _mm512_mask_storeu_epi8(out + w, first_bytes(nb), b);
    w += nb;
    if (c < cnt) {
      i += c;
      break;
    }
    i += cnt;
  }
  *written = w;
  return i;
}

ZEL_AVX512 std::size_t gb_from_utf8_avx512(const gb_index& ix, const unsigned char* in,
                                           std::size_t n, unsigned char* out, std::size_t room,
                                           std::size_t* written) noexcept {
  alignas(64) static constexpr unsigned char gather3[64] = {
      0,  1,  2,  0,  3,  4,  5,  0,  6,  7,  8,  0,  9,  10, 11, 0,  12, 13, 14, 0,  15, 16,
      17, 0,  18, 19, 20, 0,  21, 22, 23, 0,  24, 25, 26, 0,  27, 28, 29, 0,  30, 31, 32, 0,
      33, 34, 35, 0,  36, 37, 38, 0,  39, 40, 41, 0,  42, 43, 44, 0,  45, 46, 47, 0};
  const __m512i perm = _mm512_load_si512(gather3);
  const entries en(ix.entry);
  // At most four bytes a character: the number of characters that fit
  // does not wait for the steps' results.
  const std::size_t total = n / 3 < room / 4 ? n / 3 : room / 4;
  std::size_t i = 0, w = 0;
  for (std::size_t j = 0; j < total; j += 16) {
    const std::size_t cnt = total - j < 16 ? total - j : 16;
    const __m512i raw = _mm512_maskz_loadu_epi8(first_bytes(unsigned(3 * cnt)), in + i);
    const __m512i x = _mm512_and_si512(_mm512_permutexvar_epi8(perm, raw), splat(0xFFFFFF));
    __mmask16 ok = _mm512_mask_cmpeq_epi32_mask(
        first_lanes(cnt), _mm512_and_si512(x, splat(0xC0C0F0)), splat(0x8080E0));
    __m512i u = _mm512_slli_epi32(_mm512_and_si512(x, splat(0x0F)), 12);
    u = _mm512_or_si512(u, _mm512_and_si512(_mm512_srli_epi32(x, 2), splat(0xFC0)));
    u = _mm512_or_si512(u, _mm512_and_si512(_mm512_srli_epi32(x, 16), splat(0x3F)));
    ok = _mm512_mask_cmpge_epu32_mask(ok, u, splat(0x800));
    ok = _mm512_mask_cmpge_epu32_mask(ok, _mm512_sub_epi32(u, splat(0xD800)), splat(0x800));
    if (j == 0 && (leading(ok, 16) < 16 || total < 32 || (in[45 + 48] & 0xF0) != 0xE0))
      break;  // a short run (as above): the caller's
    unsigned c, nb;
    const __m512i b = bytes_of(ix, en, u, ok, cnt, &c, &nb);
    _mm512_mask_storeu_epi8(out + w, first_bytes(nb), b);
    w += nb;
    if (c < cnt) {
      i += 3 * std::size_t(c);
      break;
    }
    i += 3 * cnt;
  }
  *written = w;
  return i;
}

#else  // not x86-64: never called (avx512_kernels stays false)

std::size_t gb_pairs_to_ucs2_avx512(const gb_index&, const unsigned char*, std::size_t,
                                    ucs2_t*) noexcept {
  return 0;
}
std::size_t gb_pairs_to_utf8_avx512(const gb_index&, const unsigned char*, std::size_t,
                                    unsigned char*) noexcept {
  return 0;
}
std::size_t gb_from_ucs2_avx512(const gb_index&, const ucs2_t*, std::size_t, unsigned char*,
                                std::size_t* written) noexcept {
  *written = 0;
  return 0;
}
std::size_t gb_from_utf8_avx512(const gb_index&, const unsigned char*, std::size_t, unsigned char*,
                                std::size_t, std::size_t* written) noexcept {
  *written = 0;
  return 0;
}

#endif

}  // namespace zel::simd

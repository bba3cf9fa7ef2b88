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
// Mixed text to Unicode, a step takes 64 bytes: the first bytes of the
// codes found from the runs of high bytes (mixed_step below), the codes'
// bytes compressed into lanes, their values looked up as above and put
// between the ASCII bytes by an expand; a four-byte code ends a step and
// is taken by itself.
//
// From Unicode, a step takes 16 characters (UCS-2 units, or three-byte
// UTF-8 sequences gathered into lanes by a byte permute): ASCII stays one
// byte; any other character's entry and value give its code number, from
// which the lane makes its one, two or four bytes (the divisions by 191, 10
// and 126 as multiplications, exact over the whole range of code numbers),
// and the lanes are compressed to bytes.
#include <cstring>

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
  // Two bytes: 0x81 + t / 191, 0x40 + t % 191 for t = m - 1.
  {
    const __m512i t = _mm512_sub_epi32(m, splat(1));
    const __m512i q = _mm512_srli_epi32(_mm512_mullo_epi32(t, splat(2745)), 19);
    const __m512i r = _mm512_sub_epi32(t, _mm512_mullo_epi32(q, splat(gb18030::trail_bytes)));
    const __m512i w = _mm512_or_si512(_mm512_add_epi32(q, splat(0x81)),
                                      _mm512_slli_epi32(_mm512_add_epi32(r, splat(0x40)), 8));
    out = _mm512_mask_mov_epi32(out, two, w);
  }
  // Four bytes of t = m - 24067: digits d0 d1 d2 d3 with d2 in base 126.
  if (four != 0) {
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
  }
  const unsigned c = leading(static_cast<__mmask16>(ascii | has), cnt);
  // The bytes each lane writes, one a byte of `used`.
  __m512i used = _mm512_maskz_mov_epi32(first_lanes(c), splat(0x01));
  used = _mm512_mask_mov_epi32(used, static_cast<__mmask16>(two & first_lanes(c)), splat(0x0101));
  used =
      _mm512_mask_mov_epi32(used, static_cast<__mmask16>(four & first_lanes(c)), splat(0x01010101));
  const __mmask64 bm = _mm512_test_epi8_mask(used, used);
  *taken = c;
  *bytes = unsigned(__builtin_popcountll(bm));
  return _mm512_maskz_compress_epi8(bm, out);
}

// Row numbers for a kernel called without a view (never looked up).
alignas(64) constexpr unsigned char no_rows[256] = {};

// The image's view of two-byte codes (codeset/gb18030_view.hpp): its 256
// row numbers in four registers, looked up by byte permutes.
struct pair_rows {
  __m512i t[4];
  const std::uint16_t* rows;
  ZEL_AVX512 explicit pair_rows(const gb_index& ix) noexcept : rows(ix.rows) {
    for (int i = 0; i < 4; ++i) t[i] = _mm512_loadu_si512(ix.row_of + 64 * i);
  }
};

// The GB18030 bytes of one character v (0x80-0xFFFF) through its block's
// entry, as bytes_of() makes them: the word its lane writes and how many of
// its bytes; false for a character bytes_of() does not take.
inline bool one_code(const gb_index& ix, std::uint32_t v, std::uint32_t* word,
                     std::uint32_t* used) noexcept {
  if (v - 0xD800 < 0x800) return false;
  const std::int32_t e = ix.entry[v >> 9];
  if (e == 0) return false;
  const std::uint32_t at = std::uint32_t(std::int32_t(v) + (e >> 2));
  std::uint32_t m = 0;
  if ((e & 3) == 1) {
    std::uint16_t x;
    std::memcpy(&x, ix.values + 2 * std::size_t(at), 2);
    m = x;
  } else if ((e & 3) == 2) {
    m = at;
  }
  if (m == 0) {
    *word = at & 0xFF;
    *used = 0x01;
  } else if (m <= std::uint32_t(gb18030::two_byte_last)) {
    const std::uint32_t t = m - 1;
    *word = (0x81 + t / 191) | (0x40 + t % 191) << 8;
    *used = 0x0101;
  } else {
    std::uint32_t t = m - std::uint32_t(gb18030::four_byte_first);
    const std::uint32_t d3 = t % 10;
    t /= 10;
    const std::uint32_t d2 = t % 126;
    t /= 126;
    *word = (0x81 + t / 10) | (0x30 + t % 10) << 8 | (0x81 + d2) << 16 | (0x30 + d3) << 24;
    *used = 0x01010101;
  }
  return true;
}

// bytes_of() through the view: ASCII as itself, the characters with a
// two-byte code by one row number permuted and one entry gathered (no
// division), and the few others (at most four a step: four-byte codes,
// mostly) one by one through their block's entry.  False, with nothing
// set, for a step with more others, which bytes_of() takes.
ZEL_AVX512 inline bool bytes_by_view(const gb_index& ix, const pair_rows& pr, __m512i u,
                                     __mmask16 ok, std::size_t cnt, __m512i* out, unsigned* taken,
                                     unsigned* bytes) noexcept {
  const __mmask16 lm = first_lanes(cnt);
  if ((ok & lm) != lm) return false;
  const __mmask16 ascii = _mm512_mask_cmplt_epu32_mask(lm, u, splat(0x80));
  const __mmask16 rest = static_cast<__mmask16>(lm & ~ascii);
  // The high byte in the low byte of each lane (the others are 0): its row
  // number from the first or the second 128 by its top bit.
  const __m512i hi = _mm512_srli_epi32(u, 8);
  const __m512i r0 = _mm512_permutex2var_epi8(pr.t[0], hi, pr.t[1]);
  const __m512i r1 = _mm512_permutex2var_epi8(pr.t[2], hi, pr.t[3]);
  const __m512i row =
      _mm512_and_si512(_mm512_mask_blend_epi8(_mm512_movepi8_mask(hi), r0, r1), splat(0xFF));
  const __m512i at = _mm512_or_si512(_mm512_slli_epi32(row, 8), _mm512_and_si512(u, splat(0xFF)));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
  const __m512i g = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), rest, at, pr.rows, 2);
#pragma GCC diagnostic pop
  const __m512i e = _mm512_and_si512(g, splat(0xFFFF));
  const __mmask16 two = _mm512_mask_test_epi32_mask(rest, e, e);
  const unsigned others = unsigned(rest & ~two);
  if (__builtin_popcount(others) > 4) return false;
  __m512i w = _mm512_mask_mov_epi32(u, two, e);
  __m512i used = _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(lm, splat(0x01)), two, splat(0x0101));
  unsigned c = unsigned(cnt);
  if (others != 0) {
    alignas(64) std::uint32_t uu[16];
    _mm512_store_si512(uu, u);
    for (unsigned m = others; m != 0; m &= m - 1) {
      const unsigned i = unsigned(__builtin_ctz(m));
      std::uint32_t word, len;
      if (!one_code(ix, uu[i], &word, &len)) {
        c = i;
        break;
      }
      const __mmask16 lane = static_cast<__mmask16>(1u << i);
      w = _mm512_mask_set1_epi32(w, lane, int(word));
      used = _mm512_mask_set1_epi32(used, lane, int(len));
    }
    used = _mm512_maskz_mov_epi32(first_lanes(c), used);
  }
  const __mmask64 bm = _mm512_test_epi8_mask(used, used);
  *taken = c;
  *bytes = unsigned(__builtin_popcountll(bm));
  *out = _mm512_maskz_compress_epi8(bm, w);
  return true;
}

inline __mmask64 first_bytes(unsigned n) noexcept {
  return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1;
}

// One step of the mixed kernels: the characters that begin in the 64
// bytes at in (x; y: the 64 bytes after the first, the second byte of a
// code beginning at each place).  A byte 0x80 or above begins a character
// unless it is the second byte of the one before, so the first bytes of
// two-byte codes are the high bytes at an even offset in their run of high
// bytes (a second byte below 0x80 ends the run anyway); `carry` says that
// the first byte is the second of the last code of the step before.  The
// step ends before the first of them that is not a two-byte code (cut),
// and the caller ends it before the first whose value the kernels do not
// take (shorten()); the next step's bytes do not wait for either, only for
// the carry.
struct mixed_step {
  __m512i x, y;
  std::uint64_t high, trail, lead;  // lead: the first bytes of two-byte codes before cut
  unsigned cut;                     // 64: the whole step
};

ZEL_AVX512 inline void scan_step(const unsigned char* in, std::uint64_t carry,
                                 mixed_step& st) noexcept {
  st.x = _mm512_loadu_si512(in);
  st.y = _mm512_loadu_si512(in + 1);
  const __m512i x = st.x, y = st.y;
  const std::uint64_t high = _mm512_movepi8_mask(x) & ~carry;
  constexpr std::uint64_t even = 0x5555555555555555u;
  const std::uint64_t starts = high & ~(high << 1);
  // The runs of high bytes that begin at an even place: an added 1 at the
  // start clears the run (the carry stops at the byte after it).
  const std::uint64_t runs_even = high & ~(high + (starts & even));
  const std::uint64_t lead = (runs_even & even) | (high & ~runs_even & ~even);
  const std::uint64_t bad_first = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(char(0x80))) |
                                  _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(char(0xFF)));
  const std::uint64_t second_ok = _mm512_cmpge_epu8_mask(y, _mm512_set1_epi8(0x40)) &
                                  ~(_mm512_cmpeq_epi8_mask(y, _mm512_set1_epi8(char(0xFF))) |
                                    _mm512_cmpeq_epi8_mask(y, _mm512_set1_epi8(0x7F)));
  const std::uint64_t bad = lead & (bad_first | ~second_ok);
  st.cut = bad == 0 ? 64 : unsigned(__builtin_ctzll(bad));
  st.high = high;
  st.trail = lead << 1 | carry;
  st.lead = st.cut == 64 ? lead : lead & ((std::uint64_t(1) << st.cut) - 1);
}

// The places before cut.
inline std::uint64_t before_cut(unsigned cut) noexcept {
  return cut >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << cut) - 1;
}

// The values of the step's two-byte codes, in order, 16 in each of v[0]
// and v[1]; good: the codes the kernels take (of the first 32 bits).
ZEL_AVX512 inline void pair_values(const gb_index& ix, const entries& en, const mixed_step& st,
                                   __m512i (&v)[2], std::uint32_t& ok,
                                   std::uint32_t& good) noexcept {
  const __m256i b1 = _mm512_castsi512_si256(_mm512_maskz_compress_epi8(st.lead, st.x));
  const __m256i b2 = _mm512_castsi512_si256(_mm512_maskz_compress_epi8(st.lead, st.y));
  const __m512i k = _mm512_add_epi16(
      _mm512_mullo_epi16(_mm512_sub_epi16(_mm512_cvtepu8_epi16(b1), _mm512_set1_epi16(0x81)),
                         _mm512_set1_epi16(gb18030::trail_bytes)),
      _mm512_sub_epi16(_mm512_cvtepu8_epi16(b2), _mm512_set1_epi16(0x3F)));
  const unsigned pairs = unsigned(__builtin_popcountll(st.lead));
  ok = pairs >= 32 ? ~0u : (1u << pairs) - 1;
  __mmask16 g0, g1;
  v[0] = values_of(ix, en, _mm512_cvtepu16_epi32(_mm512_castsi512_si256(k)),
                   static_cast<__mmask16>(ok), g0);
  if (pairs > 16)
    v[1] = values_of(ix, en, _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(k, 1)),
                     static_cast<__mmask16>(ok >> 16), g1);
  else v[1] = _mm512_setzero_si512(), g1 = 0;
  good = std::uint32_t(g0) | std::uint32_t(g1) << 16;
}

// Ends the step before the first two-byte code not in good.
ZEL_AVX512 inline void shorten(mixed_step& st, std::uint32_t good) noexcept {
  const unsigned j = unsigned(__builtin_ctz(~good));
  st.cut = unsigned(__builtin_ctzll(_pdep_u64(std::uint64_t(1) << j, st.lead)));
  st.lead &= before_cut(st.cut);
}

// The characters' first bytes, in order (*chars of them), and which of
// them are two-byte codes.
ZEL_AVX512 inline __m512i first_bytes_of(const mixed_step& st, std::uint64_t& pairs,
                                         unsigned& chars) noexcept {
  const std::uint64_t s = (st.lead | (~st.high & ~st.trail)) & before_cut(st.cut);
  pairs = _pext_u64(st.lead, s);
  chars = unsigned(__builtin_popcountll(s));
  return _mm512_maskz_compress_epi8(s, st.x);
}

// The value of the four-byte code at p (a first byte has been read there;
// four bytes can be read): of the BMP through its block's entry, of the
// supplementary planes computed; no_value for anything else, a block
// without an entry or a code without a character.
constexpr std::uint32_t no_value = 0xFFFFFFFFu;
inline std::uint32_t four_byte_value(const gb_index& ix, const unsigned char* p) noexcept {
  const unsigned b1 = p[0], b2 = p[1], b3 = p[2], b4 = p[3];
  if (b1 - 0x81 > 0x7D || b2 - 0x30 > 9 || b3 - 0x81 > 0x7D || b4 - 0x30 > 9) return no_value;
  const std::int32_t k = gb18030::four_byte_number(b1, b2, b3, b4);
  if (k <= 0xFFFE) {
    const std::int32_t e = ix.entry[k >> 9];
    const std::uint32_t at = std::uint32_t(k + (e >> 2));
    std::uint32_t v;
    if ((e & 3) == 1) {
      std::uint16_t u;
      std::memcpy(&u, ix.values + 2 * std::size_t(at), 2);
      v = u;
    } else if ((e & 3) == 2) {
      v = at;
    } else {
      return no_value;
    }
    return v < 0xFFFF ? v : no_value;
  }
  if (k >= gb18030::supplementary_first && k <= gb18030::supplementary_last)
    return std::uint32_t(k - gb18030::supplementary_bias);
  return no_value;
}

// The mixed kernels' loop, while 67 bytes are left: Put(step, values)
// writes a step's characters and returns how many units or bytes; a step
// of `need` of them must fit.
template <class Put>
ZEL_AVX512 inline std::size_t mixed_run(const gb_index& ix, const unsigned char* in, std::size_t n,
                                        std::size_t room, std::size_t need, std::size_t* written,
                                        Put put) noexcept {
  const entries en(ix.entry);
  std::size_t i = 0, o = 0;
  std::uint64_t carry = 0;
  while (n - i >= 67 && room - o >= need) {
    mixed_step st;
    scan_step(in + i, carry, st);
    __m512i v[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
    if (st.lead != 0) {
      std::uint32_t ok, good;
      pair_values(ix, en, st, v, ok, good);
      if (good != ok) [[unlikely]] {
        shorten(st, good);
        o += put(st, v, o);
        i += st.cut;
        carry = 0;
        break;
      }
    }
    o += put(st, v, o);
    if (st.cut < 64) [[unlikely]] {
      // A four-byte code is taken here, one by itself; anything else, or
      // one whose value the kernels do not take, is the caller's.
      i += st.cut;
      carry = 0;
      const std::uint32_t c = four_byte_value(ix, in + i);
      if (c == no_value || room - o < 4) break;
      o += put.one(c, o);
      i += 4;
      continue;
    }
    i += 64;
    carry = st.lead >> 63;
    if (st.high == 0) break;  // ASCII: the caller's copy is faster
  }
  *written = o;
  return i + carry;
}

// The UTF-8 bytes of the first c of the values v (below 0x10000) at out;
// returns how many.
ZEL_AVX512 inline unsigned put_utf8(__m512i v, unsigned c, unsigned char* out) noexcept {
  const __mmask16 two = _mm512_cmpge_epu32_mask(v, splat(0x80));
  const __mmask16 three = _mm512_cmpge_epu32_mask(v, splat(0x800));
  const __m512i lo6 = _mm512_or_si512(_mm512_and_si512(v, splat(0x3F)), splat(0x80));
  const __m512i mid6 =
      _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(v, 6), splat(0x3F)), splat(0x80));
  const __m512i w2 = _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(v, 6), splat(0xC0)),
                                     _mm512_slli_epi32(lo6, 8));
  const __m512i w3 =
      _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(v, 12), splat(0xE0)),
                      _mm512_or_si512(_mm512_slli_epi32(mid6, 8), _mm512_slli_epi32(lo6, 16)));
  __m512i w = _mm512_mask_mov_epi32(v, two, w2);
  w = _mm512_mask_mov_epi32(w, three, w3);
  __m512i used = _mm512_maskz_mov_epi32(first_lanes(c), splat(0x01));
  used = _mm512_mask_mov_epi32(used, static_cast<__mmask16>(two & first_lanes(c)), splat(0x0101));
  used =
      _mm512_mask_mov_epi32(used, static_cast<__mmask16>(three & first_lanes(c)), splat(0x010101));
  const __mmask64 bm = _mm512_test_epi8_mask(used, used);
  _mm512_mask_storeu_epi8(out, first_bytes(unsigned(__builtin_popcountll(bm))),
                          _mm512_maskz_compress_epi8(bm, w));
  return unsigned(__builtin_popcountll(bm));
}

// A step's characters as UCS-2: the first bytes widened, the pairs'
// values put in their places, 32 characters a half; one() writes a value
// of its own (a pair of surrogates above U+FFFF).
struct put_mixed_ucs2 {
  ucs2_t* out;
  ZEL_AVX512 std::size_t operator()(const mixed_step& st, const __m512i (&v)[2],
                                    std::size_t o) const noexcept {
    std::uint64_t pairs;
    unsigned chars;
    const __m512i f = first_bytes_of(st, pairs, chars);
    const __m512i vals = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(v[0])),
                                            _mm512_cvtepi32_epi16(v[1]), 1);
    const __m512i lo = _mm512_mask_expand_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(f)),
                                                static_cast<__mmask32>(pairs), vals);
    const short low_pairs = short(__builtin_popcount(static_cast<std::uint32_t>(pairs)));
    const __m512i rest = _mm512_permutexvar_epi16(
        _mm512_add_epi16(
            _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                             13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
            _mm512_set1_epi16(low_pairs)),
        vals);
    const __m512i hi =
        _mm512_mask_expand_epi16(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(f, 1)),
                                 static_cast<__mmask32>(pairs >> 32), rest);
    const std::uint64_t m = before_cut(chars);
    _mm512_mask_storeu_epi16(out + o, static_cast<__mmask32>(m), lo);
    _mm512_mask_storeu_epi16(out + o + 32, static_cast<__mmask32>(m >> 32), hi);
    return chars;
  }
  std::size_t one(std::uint32_t v, std::size_t o) const noexcept {
    if (v < 0x10000) {
      out[o] = static_cast<ucs2_t>(v);
      return 1;
    }
    out[o] = static_cast<ucs2_t>(0xD800 + ((v - 0x10000) >> 10));
    out[o + 1] = static_cast<ucs2_t>(0xDC00 + (v & 0x3FF));
    return 2;
  }
};

// A step's characters as UTF-8, in quarters of 16: the first bytes
// widened, the pairs' values put in their places, each quarter encoded.
struct put_mixed_utf8 {
  unsigned char* out;
  ZEL_AVX512 std::size_t operator()(const mixed_step& st, const __m512i (&v)[2],
                                    std::size_t o) const noexcept {
    std::uint64_t pairs;
    unsigned chars;
    const __m512i f = first_bytes_of(st, pairs, chars);
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    std::size_t nb = 0;
    unsigned used = 0;  // values taken so far
    for (unsigned q = 0; q < 4 && 16 * q < chars; ++q) {
      const std::uint32_t pm = std::uint32_t(pairs >> (16 * q)) & 0xFFFF;
      // The next 16 values: v[0] and v[1] as one list of 32.
      const __m512i idx = _mm512_add_epi32(iota, splat(int(used)));
      const __m512i src = _mm512_permutex2var_epi32(v[0], idx, v[1]);
      __m128i fq;
      switch (q) {
        case 0:
          fq = _mm512_extracti32x4_epi32(f, 0);
          break;
        case 1:
          fq = _mm512_extracti32x4_epi32(f, 1);
          break;
        case 2:
          fq = _mm512_extracti32x4_epi32(f, 2);
          break;
        default:
          fq = _mm512_extracti32x4_epi32(f, 3);
          break;
      }
      const __m512i lanes =
          _mm512_mask_expand_epi32(_mm512_cvtepu8_epi32(fq), static_cast<__mmask16>(pm), src);
      const unsigned c = chars - 16 * q < 16 ? chars - 16 * q : 16;
      nb += put_utf8(lanes, c, out + o + nb);
      used += unsigned(__builtin_popcount(pm));
    }
    return nb;
  }
  std::size_t one(std::uint32_t v, std::size_t o) const noexcept {
    unsigned char* b = out + o;
    if (v < 0x800) {
      b[0] = static_cast<unsigned char>(0xC0 | v >> 6);
      b[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
      return 2;
    }
    if (v < 0x10000) {
      b[0] = static_cast<unsigned char>(0xE0 | v >> 12);
      b[1] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
      return 3;
    }
    b[0] = static_cast<unsigned char>(0xF0 | v >> 18);
    b[1] = static_cast<unsigned char>(0x80 | (v >> 12 & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
    b[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    return 4;
  }
};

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

ZEL_AVX512 std::size_t gb_mixed_to_ucs2_avx512(const gb_index& ix, const unsigned char* in,
                                               std::size_t n, ucs2_t* out, std::size_t room,
                                               std::size_t* written) noexcept {
  return mixed_run(ix, in, n, room, 64, written, put_mixed_ucs2{out});
}

ZEL_AVX512 std::size_t gb_mixed_to_utf8_avx512(const gb_index& ix, const unsigned char* in,
                                               std::size_t n, unsigned char* out, std::size_t room,
                                               std::size_t* written) noexcept {
  return mixed_run(ix, in, n, room, 97, written, put_mixed_utf8{out});
}

ZEL_AVX512 std::size_t gb_from_ucs2_avx512(const gb_index& ix, const ucs2_t* in, std::size_t n,
                                           unsigned char* out, std::size_t* written) noexcept {
  const entries en(ix.entry);
  const bool viewed = ix.rows != nullptr;
  const pair_rows pr(viewed ? ix : gb_index{ix.entry, ix.values, no_rows, nullptr});
  std::size_t i = 0, w = 0;
  while (i < n) {
    const std::size_t cnt = n - i < 16 ? n - i : 16;
    const __mmask16 lm = first_lanes(cnt);
    const __m512i u = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lm, in + i));
    unsigned c = unsigned(cnt), nb;
    __m512i b;
    if (!viewed || !bytes_by_view(ix, pr, u, lm, cnt, &b, &c, &nb))
      b = bytes_of(ix, en, u, lm, cnt, &c, &nb);
    _mm512_mask_storeu_epi8(out + w, first_bytes(nb), b);
    w += nb;
    if (c < cnt) {
      i += c;
      break;
    }
    i += cnt;
    if (nb == 16) break;  // a step of ASCII: the caller's copy is faster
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
  const bool viewed = ix.rows != nullptr;
  const pair_rows pr(viewed ? ix : gb_index{ix.entry, ix.values, no_rows, nullptr});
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
    unsigned c = unsigned(cnt), nb;
    __m512i b;
    if (!viewed || !bytes_by_view(ix, pr, u, ok, cnt, &b, &c, &nb))
      b = bytes_of(ix, en, u, ok, cnt, &c, &nb);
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
std::size_t gb_mixed_to_ucs2_avx512(const gb_index&, const unsigned char*, std::size_t, ucs2_t*,
                                    std::size_t, std::size_t* written) noexcept {
  *written = 0;
  return 0;
}
std::size_t gb_mixed_to_utf8_avx512(const gb_index&, const unsigned char*, std::size_t,
                                    unsigned char*, std::size_t, std::size_t* written) noexcept {
  *written = 0;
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

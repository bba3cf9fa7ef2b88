// The block kernels of simd.hpp: SSE2 (the x86-64 baseline), AVX2 (chosen
// at run time) and the portable loops.
#include "conv/simd.hpp"

#if ZEL_SIMD_X86
#include <immintrin.h>
#endif

namespace zel::simd {
namespace {

// What the view holds for a byte or value whose flag is set: the built-in
// conversion when it is one ASCII byte for one EBCDIC byte and not a control
// other than tab and newline (so never a shift byte).  Read from the
// built-in maps when the library is loaded, before the instruction set is
// chosen, so no block kernel can see it unfilled.
struct eb_defaults {
  alignas(32) unsigned char to[256];
  alignas(32) unsigned char from[128];
  // The flag tables as the library starts with them (constant data, set
  // before any code runs), against which a view records what changed.
  alignas(32) unsigned char start_eb[256];
  alignas(32) unsigned char start_ucs[128];
  eb_defaults() noexcept {
    std::memcpy(start_eb, invar_eb_to_ucs, sizeof start_eb);
    std::memcpy(start_ucs, invar_ucs_to_eb, sizeof start_ucs);
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned v = def_eb_to_ucs[b];
      const bool control = b < 0x40 && b != 0x05 && b != 0x15 && b != 0x25;
      to[b] = v < 0x80 && !control ? static_cast<unsigned char>(v) : 0x80;
    }
    for (unsigned v = 0; v < 128; ++v) {
      const bool control = v < 0x20 && v != 0x09 && v != 0x0A;
      from[v] = control ? 0 : def_ucs_to_eb[v];
    }
  }
};
const eb_defaults eb_default_view;

#if ZEL_SIMD_X86

isa detect() noexcept {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return isa::sse2;
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                      __builtin_cpu_supports("avx512vbmi2");
  return avx512 ? isa::avx512 : isa::avx2;
}

// SSE2: 16 units a step; the block with the first non-ASCII unit is finished
// unit by unit, so nothing is written past the run.
template <class In, class Out>
std::size_t run_sse2(const In* in, std::size_t n, Out* out) noexcept {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v;
    const std::uint32_t m = block16::mask(in + i, v);
    if (m != 0) {
      const unsigned k = unsigned(__builtin_ctz(m));
      block16::store_prefix(v, k, out + i);
      return i + k;
    }
    block16::store(v, out + i);
  }
  return i + ascii_run_portable(in + i, n - i, out + i);
}

// AVX2: 32 units a step.
#define ZEL_AVX2 __attribute__((target("avx2")))

ZEL_AVX2 inline std::uint32_t mask32(const unsigned char* in, __m256i& v) noexcept {
  v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  return std::uint32_t(_mm256_movemask_epi8(v));
}
ZEL_AVX2 inline std::uint32_t mask32(const ucs2_t* in, __m256i& v) noexcept {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
  // As in block16: packus and packs together mark every unit above 0x7F.
  // The packs work within 128-bit lanes, so the mask's bits are not in
  // input order (a caller only tests it for zero); the permutation restores
  // the order of the bytes to store.
  const __m256i u = _mm256_packus_epi16(a, b);
  v = _mm256_permute4x64_epi64(u, 0xD8);
  return std::uint32_t(_mm256_movemask_epi8(_mm256_or_si256(u, _mm256_packs_epi16(a, b))));
}
ZEL_AVX2 inline void store32(__m256i v, unsigned char* out) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}
ZEL_AVX2 inline void store32(__m256i v, ucs2_t* out) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                      _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
}

template <class In, class Out>
ZEL_AVX2 std::size_t run_avx2(const In* in, std::size_t n, Out* out) noexcept {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {  // two blocks a step, one test for both
    __m256i v0, v1;
    const std::uint32_t m0 = mask32(in + i, v0);
    const std::uint32_t m1 = mask32(in + i + 32, v1);
    if ((m0 | m1) != 0) break;
    store32(v0, out + i);
    store32(v1, out + i + 32);
  }
  for (; i + 32 <= n; i += 32) {
    __m256i v;
    const std::uint32_t m = mask32(in + i, v);
    if (m != 0) return i + ascii_run_portable(in + i, 32, out + i);  // stops at the break
    store32(v, out + i);
  }
  // The last 16-unit block here too: calling the SSE2 kernels with the
  // upper register halves in use would cost a state transition each way.
  for (; i + 16 <= n; i += 16) {
    __m128i v;
    const std::uint32_t m = block16::mask(in + i, v);
    if (m != 0) {
      const unsigned k = unsigned(__builtin_ctz(m));
      block16::store_prefix(v, k, out + i);
      return i + k;
    }
    block16::store(v, out + i);
  }
  return i + ascii_run_portable(in + i, n - i, out + i);
}

// EBCDIC: a 256-entry byte table looked up 32 bytes at a time.  A row of
// 16 entries per high nibble, each selected by a compare and filled in by a
// shuffle on the low nibble.
ZEL_AVX2 inline __m256i row(const unsigned char* table, int h) noexcept {
  return _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(table + 16 * h)));
}

template <int Rows>
ZEL_AVX2 inline __m256i lookup(const unsigned char* table, __m256i b) noexcept {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lo = _mm256_and_si256(b, nibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble);
  // Bytes whose high nibble has no row (Rows == 8: bytes of 0x80 and up)
  // come out as 0.
  __m256i r = Rows == 16 ? _mm256_shuffle_epi8(row(table, 0), lo) : _mm256_setzero_si256();
  for (int h = Rows == 16 ? 1 : 0; h < Rows; ++h)
    r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(row(table, h), lo),
                           _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(char(h))));
  return r;
}

template <class Out>
ZEL_AVX2 std::size_t eb_to_ascii_avx2(const eb_view& view, const unsigned char* in, std::size_t n,
                                      Out* out) noexcept {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i r =
        lookup<16>(view.to, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)));
    if (_mm256_movemask_epi8(r) != 0) break;  // a byte the view leaves out
    store32(r, out + i);
  }
  return i + eb_to_ascii_portable(view, in + i, n - i, out + i);
}

ZEL_AVX2 inline __m256i ascii_bytes(const unsigned char* in) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
}
ZEL_AVX2 inline __m256i ascii_bytes(const ucs2_t* in) noexcept {
  // Units above 0x7FFF pack to 0 and units 0x80-0x7FFF to bytes of 0x80 and
  // up: the view covers neither (it leaves U+0000 out).
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

template <class In>
ZEL_AVX2 std::size_t ascii_to_eb_avx2(const eb_view& view, const In* in, std::size_t n,
                                      unsigned char* out) noexcept {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i r = lookup<8>(view.from, ascii_bytes(in + i));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())) != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
  }
  return i + ascii_to_eb_portable(view, in + i, n - i, out + i);
}

ZEL_AVX2 std::uint32_t eb_block_to_avx2(const eb_view& view, const unsigned char* in,
                                        ucs2_t* out) noexcept {
  const __m256i r =
      lookup<16>(view.to, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
  store32(r, out);
  return std::uint32_t(_mm256_movemask_epi8(r));
}

ZEL_AVX2 std::uint64_t eb_block_from_avx2(const eb_view& view, const ucs2_t* in,
                                          unsigned char* out) noexcept {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
  const __m256i top = _mm256_set1_epi16(short(0xF800));
  const __m256i sur = _mm256_set1_epi16(short(0xD800));
  const __m256i surrogates = _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_and_si256(a, top), sur),
                                             _mm256_cmpeq_epi16(_mm256_and_si256(b, top), sur));
  if (!_mm256_testz_si256(surrogates, surrogates)) return eb_not_one_for_one;
  // As ascii_bytes: units above 0x7F pack to bytes the view does not cover.
  const __m256i r =
      lookup<8>(view.from, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), r);
  return std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())));
}

// UCS-2 to UTF-8, units that all take three bytes (0x0800-0xFFFF, no
// surrogates): 8 units a step, the three bytes of each computed in 16-bit
// lanes and put in order by two shuffles.
ZEL_AVX2 std::size_t utf8_three_avx2(const ucs2_t* in, std::size_t n, unsigned char* out,
                                     std::size_t room) noexcept {
  const __m128i bias = _mm_set1_epi16(short(0x8000));
  const __m128i below = _mm_set1_epi16(short(0x0800 ^ 0x8000));
  const __m128i sur_mask = _mm_set1_epi16(short(0xF800));
  const __m128i sur = _mm_set1_epi16(short(0xD800));
  const __m128i six = _mm_set1_epi16(0x3F);
  const __m128i cont = _mm_set1_epi16(0x80);
  const __m128i lead = _mm_set1_epi16(0xE0);
  // Output byte j of the 24: character j / 3, byte j % 3 (lead, middle, last).
  // P holds the leads (bytes 0-7) and middles (8-15), L the last bytes.
  const __m128i p0 = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m128i l0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i p1 = _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i l1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  std::size_t i = 0;
  for (; i + 8 <= n && 3 * (i + 8) <= room; i += 8) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i small = _mm_cmplt_epi16(_mm_xor_si128(u, bias), below);
    const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(u, sur_mask), sur);
    if (_mm_movemask_epi8(_mm_or_si128(small, surrogate)) != 0) break;
    const __m128i hi = _mm_or_si128(_mm_srli_epi16(u, 12), lead);
    const __m128i mid = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(u, 6), six), cont);
    const __m128i lo = _mm_or_si128(_mm_and_si128(u, six), cont);
    const __m128i p = _mm_packus_epi16(hi, mid);
    const __m128i l = _mm_packus_epi16(lo, lo);
    unsigned char* o = out + 3 * i;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                     _mm_or_si128(_mm_shuffle_epi8(p, p0), _mm_shuffle_epi8(l, l0)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16),
                     _mm_or_si128(_mm_shuffle_epi8(p, p1), _mm_shuffle_epi8(l, l1)));
  }
  return i;
}

// build_eb_view, 32 entries a step (the views serve the AVX2 kernels; the
// SSE2 and portable versions below give the same).
ZEL_AVX2 void build_eb_view_avx2(eb_view& view) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i none = _mm256_set1_epi8(char(0x80));
  std::uint32_t changed = 0;
  for (unsigned k = 0; k < 256; k += 32) {
    const __m256i flags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(invar_eb_to_ucs + k));
    const __m256i clear = _mm256_cmpeq_epi8(flags, zero);
    const __m256i d = _mm256_load_si256(reinterpret_cast<const __m256i*>(eb_default_view.to + k));
    _mm256_store_si256(reinterpret_cast<__m256i*>(view.to + k), _mm256_blendv_epi8(d, none, clear));
    const __m256i start = _mm256_load_si256(reinterpret_cast<const __m256i*>(eb_default_view.start_eb + k));
    changed |= std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(flags, start)) != -1) << (k / 32);
  }
  for (unsigned k = 0; k < 128; k += 32) {
    const __m256i flags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(invar_ucs_to_eb + k));
    const __m256i clear = _mm256_cmpeq_epi8(flags, zero);
    const __m256i d = _mm256_load_si256(reinterpret_cast<const __m256i*>(eb_default_view.from + k));
    _mm256_store_si256(reinterpret_cast<__m256i*>(view.from + k), _mm256_andnot_si256(clear, d));
    const __m256i start = _mm256_load_si256(reinterpret_cast<const __m256i*>(eb_default_view.start_ucs + k));
    changed |= std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(flags, start)) != -1) << (8 + k / 32);
  }
  view.changed = changed;
}

// Two vectors of 16 u16 results of a comparison as 32 bytes, in order.
ZEL_AVX2 inline __m256i pack_masks(__m256i lo, __m256i hi) noexcept {
  return _mm256_permute4x64_epi64(_mm256_packs_epi16(lo, hi), 0xD8);
}

// entry = equal ? built-in : entry, for the 32 entries at `entry`.
ZEL_AVX2 inline void take_where(__m256i eq, unsigned char* entry, const unsigned char* builtin) noexcept {
  const __m256i def = _mm256_load_si256(reinterpret_cast<const __m256i*>(builtin));
  __m256i* v = reinterpret_cast<__m256i*>(entry);
  _mm256_store_si256(v, _mm256_blendv_epi8(_mm256_load_si256(v), def, eq));
}

// widen_eb_view of the changed 32-entry blocks, 32 entries a step.
ZEL_AVX2 void widen_eb_view_avx2(eb_view& view, const eb_own_table& table) noexcept {
  for (std::uint32_t m = view.changed; m != 0; m &= m - 1) {
    const unsigned block = unsigned(__builtin_ctz(m));
    if (block < 8) {
      const unsigned k = 32 * block;
      const __m256i* t = reinterpret_cast<const __m256i*>(table.to + 2 * k);
      const __m256i* d = reinterpret_cast<const __m256i*>(def_eb_to_ucs + k);
      const __m256i eq = pack_masks(_mm256_cmpeq_epi16(_mm256_loadu_si256(t), _mm256_loadu_si256(d)),
                                    _mm256_cmpeq_epi16(_mm256_loadu_si256(t + 1), _mm256_loadu_si256(d + 1)));
      take_where(eq, view.to + k, eb_default_view.to + k);
      continue;
    }
    const unsigned k = 32 * (block - 8);
    __m256i eq;
    if (table.wide) {
      const __m256i* c = reinterpret_cast<const __m256i*>(table.from + 2 * k);
      const __m256i none = _mm256_set1_epi16(-1), question = _mm256_set1_epi16(0x6F);
      __m256i half[2];
      for (int h = 0; h < 2; ++h) {
        const __m256i code = _mm256_loadu_si256(c + h);
        const __m256i own = _mm256_blendv_epi8(code, question, _mm256_cmpeq_epi16(code, none));
        const __m256i d16 = _mm256_cvtepu8_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(def_ucs_to_eb + k + 16 * h)));
        half[h] = _mm256_cmpeq_epi16(own, d16);
      }
      eq = pack_masks(half[0], half[1]);
    } else {
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.from + k));
      const __m256i sub = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(char(table.subst_byte)));
      const __m256i own = _mm256_blendv_epi8(c, _mm256_set1_epi8(0x6F), sub);
      eq = _mm256_cmpeq_epi8(own, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(def_ucs_to_eb + k)));
    }
    take_where(eq, view.from + k, eb_default_view.from + k);
  }
}


// UTF-8 to UCS-2, three-byte characters: 8 a step, 4 from each 128-bit lane
// (bytes 0-11 of in[0..16) and of in[12..28)).  The byte pattern (lead
// E0..EF, two continuation bytes) is tested as a whole, the values for the
// overlong forms and surrogates after decoding.
ZEL_AVX2 std::size_t utf8_three_decode_avx2(const unsigned char* in, std::size_t n, ucs2_t* out,
                                            std::size_t room) noexcept {
  const __m256i shape = _mm256_setr_epi8(
      char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0),
      char(0xC0), char(0xF0), char(0xC0), char(0xC0), 0, 0, 0, 0, char(0xF0), char(0xC0), char(0xC0),
      char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0),
      char(0xC0), 0, 0, 0, 0);
  const __m256i want = _mm256_setr_epi8(
      char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80),
      char(0x80), char(0xE0), char(0x80), char(0x80), 0, 0, 0, 0, char(0xE0), char(0x80), char(0x80),
      char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80),
      char(0x80), 0, 0, 0, 0);
  // Unit k of a lane: lead and last byte (high and low byte), middle byte.
  const __m256i lead_last = _mm256_setr_epi8(2, 0, 5, 3, 8, 6, 11, 9, -1, -1, -1, -1, -1, -1, -1, -1,
                                             2, 0, 5, 3, 8, 6, 11, 9, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i middle = _mm256_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          1, -1, 4, -1, 7, -1, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i lead_bits = _mm256_set1_epi16(0x0F00);
  const __m256i six = _mm256_set1_epi16(0x3F);
  const __m256i bias = _mm256_set1_epi16(short(0x8000));
  const __m256i below = _mm256_set1_epi16(short(0x0800 ^ 0x8000));
  const __m256i sur_mask = _mm256_set1_epi16(short(0xF800));
  const __m256i sur = _mm256_set1_epi16(short(0xD800));
  const __m256i units = _mm256_setr_epi64x(-1, 0, -1, 0);  // units 0-3 of each lane
  std::size_t i = 0;
  for (; 3 * i + 28 <= n && i + 8 <= room; i += 8) {
    const unsigned char* p = in + 3 * i;
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    if (std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, shape), want))) !=
        0xFFFFFFFFu)
      break;
    const __m256i ll = _mm256_shuffle_epi8(v, lead_last);
    const __m256i mid = _mm256_shuffle_epi8(v, middle);
    const __m256i u = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(ll, lead_bits), 4),
                        _mm256_slli_epi16(_mm256_and_si256(mid, six), 6)),
        _mm256_and_si256(ll, six));
    const __m256i bad = _mm256_or_si256(
        _mm256_cmpgt_epi16(below, _mm256_xor_si256(u, bias)),
        _mm256_cmpeq_epi16(_mm256_and_si256(u, sur_mask), sur));
    if (_mm256_movemask_epi8(_mm256_and_si256(bad, units)) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(u, 0x08)));
  }
  return i;
}

// UTF-8 validation, 32 bytes a step.  Every byte is judged with the byte
// before it by three 16-entry tables (the high nibble of the byte before,
// its low nibble, the high nibble of the byte), whose entries AND to the
// error classes the pair falls in:
//
//   short     a lead byte followed by no continuation byte
//   stray     a continuation byte after ASCII
//   over2     C0, C1 followed by a continuation byte
//   over3     E0 followed by 80..9F
//   surr      ED followed by A0..BF
//   large     F4..FF followed by 90..BF
//   f8        F0 or F5..FF followed by 80..8F (overlong, too large)
//   two       a continuation byte after a continuation byte
//
// "two" is right exactly where the byte two before is E0 or more, or the
// byte three before F0 or more (the third and fourth bytes of a sequence):
// XORed with that condition, every bit left is an error.
ZEL_AVX2 inline __m256i before(__m256i v, __m256i prev, int k) noexcept {
  // The 32 bytes ending k bytes before the end of v (the last k of prev
  // first).
  const __m256i joined = _mm256_permute2x128_si256(prev, v, 0x21);
  switch (k) {
    case 1: return _mm256_alignr_epi8(v, joined, 15);
    case 2: return _mm256_alignr_epi8(v, joined, 14);
    default: return _mm256_alignr_epi8(v, joined, 13);
  }
}

ZEL_AVX2 std::size_t utf8_checked_avx2(const unsigned char* in, std::size_t n) noexcept {
  constexpr char shrt = 1, stray = 2, over3 = 4, large = 8, surr = 16, over2 = 32, f8 = 64;
  constexpr char two = char(0x80);
  constexpr char any = shrt | stray | two;  // the classes no low nibble limits
  const __m256i hi_before = _mm256_setr_epi8(
      stray, stray, stray, stray, stray, stray, stray, stray, two, two, two, two, shrt | over2, shrt,
      shrt | over3 | surr, shrt | large | f8, stray, stray, stray, stray, stray, stray, stray, stray,
      two, two, two, two, shrt | over2, shrt, shrt | over3 | surr, shrt | large | f8);
  const __m256i lo_before = _mm256_setr_epi8(
      any | over2 | over3 | f8, any | over2, any, any, any | large, any | large | f8,
      any | large | f8, any | large | f8, any | large | f8, any | large | f8, any | large | f8,
      any | large | f8, any | large | f8, any | large | f8 | surr, any | large | f8,
      any | large | f8, any | over2 | over3 | f8, any | over2, any, any, any | large,
      any | large | f8, any | large | f8, any | large | f8, any | large | f8, any | large | f8,
      any | large | f8, any | large | f8, any | large | f8, any | large | f8 | surr,
      any | large | f8, any | large | f8);
  constexpr char cont8 = stray | two | over2 | over3 | f8;
  constexpr char cont9 = stray | two | over2 | over3 | large;
  constexpr char contab = stray | two | over2 | surr | large;
  const __m256i hi_this = _mm256_setr_epi8(
      shrt, shrt, shrt, shrt, shrt, shrt, shrt, shrt, cont8, cont9, contab, contab, shrt, shrt, shrt,
      shrt, shrt, shrt, shrt, shrt, shrt, shrt, shrt, shrt, cont8, cont9, contab, contab, shrt, shrt,
      shrt, shrt);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i third = _mm256_set1_epi8(char(0xE0 - 0x80));
  const __m256i fourth = _mm256_set1_epi8(char(0xF0 - 0x80));
  const __m256i top = _mm256_set1_epi8(char(0x80));
  __m256i prev = _mm256_setzero_si256();  // in[0] starts a character: ASCII before it
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i p1 = before(v, prev, 1);
    const __m256i classes = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(hi_before, _mm256_and_si256(_mm256_srli_epi16(p1, 4), nibble)),
            _mm256_shuffle_epi8(lo_before, _mm256_and_si256(p1, nibble))),
        _mm256_shuffle_epi8(hi_this, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    const __m256i later = _mm256_and_si256(
        _mm256_or_si256(_mm256_subs_epu8(before(v, prev, 2), third),
                        _mm256_subs_epu8(before(v, prev, 3), fourth)),
        top);
    if (!_mm256_testz_si256(_mm256_xor_si256(classes, later), _mm256_xor_si256(classes, later)))
      break;
    prev = v;
  }
  return i;
}

#undef ZEL_AVX2

// Detected when the library is loaded.
const isa detected = detect();

template <class In, class Out>
std::size_t run(isa level, const In* in, std::size_t n, Out* out) noexcept {
  switch (level) {
    case isa::avx512:
    case isa::avx2: return run_avx2(in, n, out);
    case isa::sse2: return run_sse2(in, n, out);
    case isa::portable: break;
  }
  return ascii_run_portable(in, n, out);
}

#else

const isa detected = isa::portable;

template <class In, class Out>
std::size_t run(isa, const In* in, std::size_t n, Out* out) noexcept {
  return ascii_run_portable(in, n, out);
}

#endif

}  // namespace

isa active = detected == isa::avx512 ? isa::avx2 : detected;
bool avx512_kernels = detected == isa::avx512;

isa best() noexcept { return avx512_kernels ? isa::avx512 : active; }

void use_isa_for_tests(isa level) noexcept {
  if (!supported(level)) level = detected;
  avx512_kernels = level == isa::avx512;
  active = avx512_kernels ? isa::avx2 : level;
}

bool supported(isa level) noexcept { return unsigned(level) <= unsigned(detected); }

std::size_t ascii_run(isa level, const unsigned char* in, std::size_t n, unsigned char* out) noexcept {
  return run(level, in, n, out);
}
std::size_t ascii_run(isa level, const unsigned char* in, std::size_t n, ucs2_t* out) noexcept {
  return run(level, in, n, out);
}
std::size_t ascii_run(isa level, const ucs2_t* in, std::size_t n, unsigned char* out) noexcept {
  return run(level, in, n, out);
}

std::size_t ascii_run_best(const unsigned char* in, std::size_t n, unsigned char* out) noexcept {
  return run(active, in, n, out);
}
std::size_t ascii_run_best(const unsigned char* in, std::size_t n, ucs2_t* out) noexcept {
  return run(active, in, n, out);
}
std::size_t ascii_run_best(const ucs2_t* in, std::size_t n, unsigned char* out) noexcept {
  return run(active, in, n, out);
}

// ---------------------------------------------------------------------------
// EBCDIC views.


void build_eb_view(eb_view& view) noexcept {
#if ZEL_SIMD_X86
  if (active == isa::avx2) return build_eb_view_avx2(view);
#endif
  std::uint32_t changed = 0;
  for (unsigned b = 0; b < 256; ++b) {
    view.to[b] = invar_eb_to_ucs[b] ? eb_default_view.to[b] : 0x80;
    if (invar_eb_to_ucs[b] != eb_default_view.start_eb[b]) changed |= 1u << (b / 32);
  }
  for (unsigned v = 0; v < 128; ++v) {
    view.from[v] = invar_ucs_to_eb[v] ? eb_default_view.from[v] : 0;
    if (invar_ucs_to_eb[v] != eb_default_view.start_ucs[v]) changed |= 1u << (8 + v / 32);
  }
  view.changed = changed;
}

inline unsigned le16(const unsigned char* p, unsigned i) noexcept {
  return unsigned(p[2 * i]) | unsigned(p[2 * i + 1]) << 8;
}

// The byte the codeset's own from-lookup writes for v (in the single-byte
// state): 0x6F for a value without a mapping, a value above 0xFF for a
// double-byte code.
inline unsigned own_from(const eb_own_table& table, unsigned v) noexcept {
  if (table.wide) {
    const unsigned c = le16(table.from, v);
    return c == 0xFFFF ? 0x6F : c;
  }
  const unsigned c = table.from[v];
  return c == table.subst_byte && v != table.subst_ucs ? 0x6F : c;
}

// Where the codeset's own conversion equals the built-in map's, the entry
// becomes the built-in view's (which is the view's own where the flag is
// set); elsewhere it stays: entry = equal ? built-in : entry.  Only the
// blocks of 32 entries whose flags changed since the start are widened, so
// a view of the flag tables as they start costs nothing more.
void widen_eb_view(eb_view& view, const eb_own_table& table) noexcept {
  if (view.changed == 0) return;
  const bool subst_low = !table.wide && table.subst_ucs < 128;
  const unsigned char subst_entry = subst_low ? view.from[table.subst_ucs] : 0;
#if ZEL_SIMD_X86
  if (active == isa::avx2) {
    widen_eb_view_avx2(view, table);
  } else
#endif
  {
    for (std::uint32_t m = view.changed; m != 0; m &= m - 1) {
      const unsigned block = unsigned(__builtin_ctz(m));
      if (block < 8) {
        for (unsigned b = 32 * block; b < 32 * block + 32; ++b)
          if (le16(table.to, b) == def_eb_to_ucs[b]) view.to[b] = eb_default_view.to[b];
      } else {
        for (unsigned v = 32 * (block - 8); v < 32 * (block - 8) + 32; ++v)
          if (own_from(table, v) == def_ucs_to_eb[v]) view.from[v] = eb_default_view.from[v];
      }
    }
  }
  // The one value whose own mapping is the substitution byte: the block
  // kernel took it for a value without a mapping.
  if (subst_low && (view.changed >> (8 + table.subst_ucs / 32) & 1)) {
    const unsigned u = table.subst_ucs;
    view.from[u] = own_from(table, u) == def_ucs_to_eb[u] ? eb_default_view.from[u] : subst_entry;
  }
}

template <class Out>
static std::size_t eb_to_ascii(isa level, const eb_view& view, const unsigned char* in,
                               std::size_t n, Out* out) noexcept {
#if ZEL_SIMD_X86
  if (level == isa::avx2) return eb_to_ascii_avx2(view, in, n, out);
#else
  (void)level;
#endif
  return eb_to_ascii_portable(view, in, n, out);
}

template <class In>
static std::size_t ascii_to_eb(isa level, const eb_view& view, const In* in, std::size_t n,
                               unsigned char* out) noexcept {
#if ZEL_SIMD_X86
  if (level == isa::avx2) return ascii_to_eb_avx2(view, in, n, out);
#else
  (void)level;
#endif
  return ascii_to_eb_portable(view, in, n, out);
}

std::size_t utf8_three_run(const ucs2_t* in, std::size_t n, unsigned char* out,
                           std::size_t room) noexcept {
#if ZEL_SIMD_X86
  if (active == isa::avx2) return utf8_three_avx2(in, n, out, room);
#else
  (void)in, (void)n, (void)out, (void)room;
#endif
  return 0;
}

std::size_t utf8_checked_run(const unsigned char* in, std::size_t n) noexcept {
#if ZEL_SIMD_X86
  if (active == isa::avx2) return utf8_checked_avx2(in, n);
#else
  (void)in, (void)n;
#endif
  return 0;
}

std::size_t utf8_three_decode_run(const unsigned char* in, std::size_t n, ucs2_t* out,
                                  std::size_t room) noexcept {
#if ZEL_SIMD_X86
  if (active == isa::avx2) return utf8_three_decode_avx2(in, n, out, room);
#else
  (void)in, (void)n, (void)out, (void)room;
#endif
  return 0;
}

std::uint32_t eb_block_to(const eb_view& view, const unsigned char* in, ucs2_t* out) noexcept {
#if ZEL_SIMD_X86
  return eb_block_to_avx2(view, in, out);
#else
  std::uint32_t m = 0;
  for (unsigned i = 0; i < 32; ++i) {
    out[i] = view.to[in[i]];
    if (view.to[in[i]] & 0x80) m |= 1u << i;
  }
  return m;
#endif
}

std::uint64_t eb_block_from(const eb_view& view, const ucs2_t* in, unsigned char* out) noexcept {
#if ZEL_SIMD_X86
  return eb_block_from_avx2(view, in, out);
#else
  for (unsigned i = 0; i < 32; ++i)
    if (in[i] - 0xD800u < 0x800) return eb_not_one_for_one;
  std::uint32_t m = 0;
  for (unsigned i = 0; i < 32; ++i) {
    out[i] = in[i] < 0x80 ? view.from[in[i]] : 0;
    if (out[i] == 0) m |= 1u << i;
  }
  return m;
#endif
}

std::size_t eb_to_ascii_run(isa level, const eb_view& view, const unsigned char* in, std::size_t n,
                            unsigned char* out) noexcept {
  return eb_to_ascii(level, view, in, n, out);
}
std::size_t eb_to_ascii_run(isa level, const eb_view& view, const unsigned char* in, std::size_t n,
                            ucs2_t* out) noexcept {
  return eb_to_ascii(level, view, in, n, out);
}
std::size_t ascii_to_eb_run(isa level, const eb_view& view, const unsigned char* in, std::size_t n,
                            unsigned char* out) noexcept {
  return ascii_to_eb(level, view, in, n, out);
}
std::size_t ascii_to_eb_run(isa level, const eb_view& view, const ucs2_t* in, std::size_t n,
                            unsigned char* out) noexcept {
  return ascii_to_eb(level, view, in, n, out);
}

}  // namespace zel::simd

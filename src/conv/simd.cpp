// The block kernels of simd.hpp: SSE2 (the x86-64 baseline), AVX2 (chosen
// at run time) and the portable loops.
#include "conv/simd.hpp"

#include "conv/simd_avx512.hpp"
#include "conv/utf8_rules.hpp"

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
  const __m256i r = lookup<16>(view.to, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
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
  const __m256i r = lookup<8>(view.from, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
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
    const __m256i start =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(eb_default_view.start_eb + k));
    changed |= std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(flags, start)) != -1)
               << (k / 32);
  }
  for (unsigned k = 0; k < 128; k += 32) {
    const __m256i flags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(invar_ucs_to_eb + k));
    const __m256i clear = _mm256_cmpeq_epi8(flags, zero);
    const __m256i d = _mm256_load_si256(reinterpret_cast<const __m256i*>(eb_default_view.from + k));
    _mm256_store_si256(reinterpret_cast<__m256i*>(view.from + k), _mm256_andnot_si256(clear, d));
    const __m256i start =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(eb_default_view.start_ucs + k));
    changed |= std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(flags, start)) != -1)
               << (8 + k / 32);
  }
  view.changed = changed;
}

// Two vectors of 16 u16 results of a comparison as 32 bytes, in order.
ZEL_AVX2 inline __m256i pack_masks(__m256i lo, __m256i hi) noexcept {
  return _mm256_permute4x64_epi64(_mm256_packs_epi16(lo, hi), 0xD8);
}

// entry = equal ? built-in : entry, for the 32 entries at `entry`.
ZEL_AVX2 inline void take_where(__m256i eq, unsigned char* entry,
                                const unsigned char* builtin) noexcept {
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
      const __m256i eq =
          pack_masks(_mm256_cmpeq_epi16(_mm256_loadu_si256(t), _mm256_loadu_si256(d)),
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
      eq = _mm256_cmpeq_epi8(
          own, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(def_ucs_to_eb + k)));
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
      char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0), char(0xC0), char(0xF0),
      char(0xC0), char(0xC0), char(0xF0), char(0xC0), char(0xC0), 0, 0, 0, 0, char(0xF0),
      char(0xC0), char(0xC0), char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0),
      char(0xC0), char(0xF0), char(0xC0), char(0xC0), 0, 0, 0, 0);
  const __m256i want = _mm256_setr_epi8(
      char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80), char(0x80), char(0xE0),
      char(0x80), char(0x80), char(0xE0), char(0x80), char(0x80), 0, 0, 0, 0, char(0xE0),
      char(0x80), char(0x80), char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80),
      char(0x80), char(0xE0), char(0x80), char(0x80), 0, 0, 0, 0);
  // Unit k of a lane: lead and last byte (high and low byte), middle byte.
  const __m256i lead_last =
      _mm256_setr_epi8(2, 0, 5, 3, 8, 6, 11, 9, -1, -1, -1, -1, -1, -1, -1, -1, 2, 0, 5, 3, 8, 6,
                       11, 9, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i middle =
      _mm256_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, -1, 4, -1, 7,
                       -1, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1);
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
    const __m256i u =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(ll, lead_bits), 4),
                                        _mm256_slli_epi16(_mm256_and_si256(mid, six), 6)),
                        _mm256_and_si256(ll, six));
    const __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi16(below, _mm256_xor_si256(u, bias)),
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
    case 1:
      return _mm256_alignr_epi8(v, joined, 15);
    case 2:
      return _mm256_alignr_epi8(v, joined, 14);
    default:
      return _mm256_alignr_epi8(v, joined, 13);
  }
}

ZEL_AVX2 std::size_t utf8_checked_avx2(const unsigned char* in, std::size_t n) noexcept {
  constexpr char shrt = 1, stray = 2, over3 = 4, large = 8, surr = 16, over2 = 32, f8 = 64;
  constexpr char two = char(0x80);
  constexpr char any = shrt | stray | two;  // the classes no low nibble limits
  const __m256i hi_before = _mm256_setr_epi8(
      stray, stray, stray, stray, stray, stray, stray, stray, two, two, two, two, shrt | over2,
      shrt, shrt | over3 | surr, shrt | large | f8, stray, stray, stray, stray, stray, stray, stray,
      stray, two, two, two, two, shrt | over2, shrt, shrt | over3 | surr, shrt | large | f8);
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
  const __m256i hi_this =
      _mm256_setr_epi8(shrt, shrt, shrt, shrt, shrt, shrt, shrt, shrt, cont8, cont9, contab, contab,
                       shrt, shrt, shrt, shrt, shrt, shrt, shrt, shrt, shrt, shrt, shrt, shrt,
                       cont8, cont9, contab, contab, shrt, shrt, shrt, shrt);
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
    const __m256i later =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(before(v, prev, 2), third),
                                         _mm256_subs_epu8(before(v, prev, 3), fourth)),
                         top);
    if (!_mm256_testz_si256(_mm256_xor_si256(classes, later), _mm256_xor_si256(classes, later)))
      break;
    prev = v;
  }
  return i;
}

#undef ZEL_AVX2

// AVX-512, bytes to units: 64 a step, one load widened to two stores; the
// step with the first non-ASCII byte (or the last, shorter one) stores the
// units before it under a mask, so nothing is written past the run.
ZEL_AVX512 std::size_t widen_avx512(const unsigned char* in, std::size_t n, ucs2_t* out) noexcept {
  std::size_t i = 0;
  for (;;) {
    const std::size_t left = n - i;
    const std::uint64_t live = low_bits64(left);
    const __m512i v =
        left >= 64 ? _mm512_loadu_si512(in + i) : _mm512_maskz_loadu_epi8(live, in + i);
    const std::uint64_t high = _mm512_movepi8_mask(v);
    if ((high | ~live) == 0) {
      _mm512_storeu_si512(out + i, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
      _mm512_storeu_si512(out + i + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
      i += 64;
      continue;
    }
    const std::size_t k = high != 0 ? std::size_t(__builtin_ctzll(high)) : left;
    const std::uint64_t keep = low_bits64(k);
    _mm512_mask_storeu_epi16(out + i, __mmask32(keep),
                             _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
    _mm512_mask_storeu_epi16(out + i + 32, __mmask32(keep >> 32),
                             _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
    return i + k;
  }
}

// Detected when the library is loaded.
const isa detected = detect();

template <class In, class Out>
std::size_t run(isa level, const In* in, std::size_t n, Out* out) noexcept {
  switch (level) {
    case isa::avx512:
    case isa::avx2:
      return run_avx2(in, n, out);
    case isa::sse2:
      return run_sse2(in, n, out);
    case isa::portable:
      break;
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

std::size_t ascii_run(isa level, const unsigned char* in, std::size_t n,
                      unsigned char* out) noexcept {
  return run(level, in, n, out);
}
std::size_t ascii_run(isa level, const unsigned char* in, std::size_t n, ucs2_t* out) noexcept {
#if ZEL_SIMD_X86
  if (level == isa::avx512) return widen_avx512(in, n, out);
#endif
  return run(level, in, n, out);
}
std::size_t ascii_run(isa level, const ucs2_t* in, std::size_t n, unsigned char* out) noexcept {
  return run(level, in, n, out);
}

std::size_t ascii_run_best(const unsigned char* in, std::size_t n, unsigned char* out) noexcept {
  return run(active, in, n, out);
}
std::size_t ascii_run_best(const unsigned char* in, std::size_t n, ucs2_t* out) noexcept {
#if ZEL_SIMD_X86
  if (avx512_kernels) return widen_avx512(in, n, out);
#endif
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

// ---------------------------------------------------------------------------
// Single-byte code pages: 256-entry maps, looked up 64 bytes at a time.

namespace {

// The portable loops: the kernels' results, one unit at a time.
// The value of byte b in the map: the question mark for a byte without a
// mapping, counted in *substituted.
inline std::uint32_t map_value(const byte_map& map, unsigned b, std::size_t* substituted) noexcept {
  const auto v = static_cast<std::uint32_t>(map.lo[b] | map.hi[b] << 8);
  if (v != 0xFFFF) return v;
  ++*substituted;
  return 0x3F;
}

std::size_t map_to_ucs2_portable(const byte_map& map, const unsigned char* in, std::size_t n,
                                 ucs2_t* out, std::size_t* substituted) noexcept {
  *substituted = 0;
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<ucs2_t>(map_value(map, in[i], substituted));
  return n;
}

// The UTF-8 form of v (at most 0xFFFF) at o; its length.
inline std::size_t put_utf8(std::uint32_t v, unsigned char* o) noexcept {
  if (v < 0x80) {
    o[0] = static_cast<unsigned char>(v);
    return 1;
  }
  if (v < 0x800) {
    conv::put_utf8_two(v, o);
    return 2;
  }
  conv::put_utf8_three(v, o);
  return 3;
}

std::size_t map_to_utf8_portable(const byte_map& map, const unsigned char* in, std::size_t n,
                                 unsigned char* out, std::size_t room, std::size_t* written,
                                 std::size_t* substituted) noexcept {
  std::size_t i = 0, w = 0;
  *substituted = 0;
  while (i < n) {
    const std::size_t g = n - i < 16 ? n - i : 16;
    std::size_t len = 0, none = 0;
    for (std::size_t j = 0; j < g; ++j) {
      const std::uint32_t v = map_value(map, in[i + j], &none);
      len += v < 0x80 ? 1 : v < 0x800 ? 2 : 3;
    }
    if (len > room - w) break;
    for (std::size_t j = 0; j < g; ++j)
      w += put_utf8(map_value(map, in[i + j], substituted), out + w);
    i += g;
  }
  *written = w;
  return i;
}

inline bool unit_is_surrogate(std::uint32_t u) noexcept { return u - 0xD800 < 0x800; }

// The byte of unit u from the maps, or -1 when they do not hold it.
inline int rows_byte(const row_maps& maps, std::uint32_t u) noexcept {
  int c = -1;
  if (u <= 0xFF) c = maps.row0[u];
  else if (maps.h != 0 && u >> 8 == maps.h) c = maps.rowh[u & 0xFF];
  return c == maps.question && u != 0x3F ? -1 : c;
}

std::size_t rows_from_ucs2_portable(const row_maps& maps, const ucs2_t* in, std::size_t n,
                                    unsigned char* out, std::size_t* block,
                                    std::uint64_t* marks) noexcept {
  *block = 0;
  *marks = 0;
  for (std::size_t b = 0; b < n; b += 64) {
    const std::size_t e = n - b < 64 ? n : b + 64;
    std::uint64_t m = 0;
    std::size_t i = b;
    for (; i < e && !unit_is_surrogate(in[i]); ++i) {
      const int c = rows_byte(maps, in[i]);
      if (c < 0) m |= std::uint64_t(1) << (i - b);
      else out[i] = static_cast<unsigned char>(c);
    }
    if (m != 0) {
      *block = b;
      *marks = m;
      return i;
    }
    if (i < e) return i;  // a surrogate
  }
  return n;
}

inline bool continuation(std::uint32_t b) noexcept { return (b & 0xC0) == 0x80; }

// The length of the character rows_from_utf8 takes at in[i] (0: none), and
// its byte.
inline std::size_t rows_char(const row_maps& maps, const unsigned char* in, std::size_t i,
                             std::size_t n, unsigned char* byte) noexcept {
  const std::uint32_t b = in[i];
  std::uint32_t c = 0;
  std::size_t len = 0;
  const std::uint32_t h = maps.h;
  if (b < 0x80) {
    c = maps.row0[b];
    len = 1;
  } else if (i + 1 < n && continuation(in[i + 1]) &&
             ((b & 0xFE) == 0xC2 || (h != 0 && h < 8 && (b & 0xFC) == 0xC0 + 4 * h))) {
    const std::uint32_t low = (b & 3) << 6 | (in[i + 1] & 0x3Fu);
    c = (b & 0xFE) == 0xC2 ? maps.row0[low] : maps.rowh[low];
    len = 2;
  } else if (h >= 8 && i + 2 < n && b == (0xE0 | h >> 4) &&
             (in[i + 1] & 0xFCu) == (0x80 | (h & 0xF) << 2) && continuation(in[i + 2])) {
    c = maps.rowh[(in[i + 1] & 3u) << 6 | (in[i + 2] & 0x3Fu)];
    len = 3;
  }
  if (len == 0 || (c == maps.question && b != 0x3F)) return 0;  // not taken here
  *byte = static_cast<unsigned char>(c);
  return len;
}

std::size_t rows_from_utf8_portable(const row_maps& maps, const unsigned char* in, std::size_t n,
                                    unsigned char* out, std::size_t room,
                                    std::size_t* written) noexcept {
  std::size_t i = 0, w = 0;
  for (std::size_t block = 0; block < n && room - w >= 64; block += 64) {
    while (i < block + 64 && i < n) {  // the characters that begin in the block
      const std::size_t len = rows_char(maps, in, i, n, out + w);
      if (len == 0) {
        *written = w;
        return i;
      }
      ++w;
      i += len;
    }
  }
  *written = w;
  return i;
}

#if ZEL_SIMD_X86

// The four 64-byte quarters of a 256-entry table.
struct table4 {
  __m512i q0, q1, q2, q3;
};

ZEL_AVX512 inline table4 load4(const unsigned char* t) noexcept {
  return {_mm512_load_si512(t), _mm512_load_si512(t + 64), _mm512_load_si512(t + 128),
          _mm512_load_si512(t + 192)};
}

// t[x] for each of the 64 bytes of x: two two-register permutes on the low
// seven bits, chosen by bit 7.
ZEL_AVX512 inline __m512i lookup256(const table4& t, __m512i x) noexcept {
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), _mm512_permutex2var_epi8(t.q0, x, t.q1),
                                _mm512_permutex2var_epi8(t.q2, x, t.q3));
}

// The kernels' constant vectors, made once: the indexes that interleave two
// byte vectors (the low and the high bytes of 64 units) for the first 32
// units and the last 32, the even and the odd bytes of two vectors (the low
// and the high bytes of 64 units), and 0, 1, 2, ... in bytes and in 16-bit
// lanes.
struct kernel_constants {
  alignas(64) unsigned char interleave[2][64];
  alignas(64) unsigned char even[64];
  alignas(64) unsigned char odd[64];
  alignas(64) unsigned char iota8[64];
  alignas(64) std::uint16_t iota16[32];
  constexpr kernel_constants() noexcept : interleave{}, even{}, odd{}, iota8{}, iota16{} {
    for (int half = 0; half < 2; ++half) {
      for (int j = 0; j < 32; ++j) {
        interleave[half][2 * j] = static_cast<unsigned char>(32 * half + j);
        interleave[half][2 * j + 1] = static_cast<unsigned char>(64 + 32 * half + j);
      }
    }
    for (int j = 0; j < 64; ++j) {
      even[j] = static_cast<unsigned char>(2 * j);
      odd[j] = static_cast<unsigned char>(2 * j + 1);
      iota8[j] = static_cast<unsigned char>(j);
    }
    for (int j = 0; j < 32; ++j) iota16[j] = static_cast<std::uint16_t>(j);
  }
};
constexpr kernel_constants constants;

ZEL_AVX512 inline __m512i interleave_index(int half) noexcept {
  return _mm512_load_si512(constants.interleave[half]);
}

ZEL_AVX512 inline __mmask64 first_bits(std::size_t k) noexcept {
  return k >= 64 ? ~__mmask64(0) : (__mmask64(1) << k) - 1;
}

// The bytes without a mapping among the 64 looked up (their entries 0xFFFF)
// become the question mark in l and h; their mask.
ZEL_AVX512 inline __mmask64 patch_holes(__m512i& l, __m512i& h) noexcept {
  const __m512i ff = _mm512_set1_epi8(char(0xFF));
  const __mmask64 none = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(h, ff), l, ff);
  if (none != 0) {
    l = _mm512_mask_mov_epi8(l, none, _mm512_set1_epi8(0x3F));
    h = _mm512_maskz_mov_epi8(~none, h);
  }
  return none;
}

template <bool Holes>
ZEL_AVX512 std::size_t map_to_ucs2_avx512(const byte_map& map, const unsigned char* in,
                                          std::size_t n, ucs2_t* out,
                                          std::size_t* substituted) noexcept {
  const table4 lo = load4(map.lo), hi = load4(map.hi);
  const __m512i i0 = interleave_index(0), i1 = interleave_index(1);
  std::size_t i = 0, none = 0;
  for (; i + 64 <= n; i += 64) {  // whole blocks without masks (masked ones cost more)
    const __m512i x = _mm512_loadu_si512(in + i);
    __m512i l = lookup256(lo, x), h = lookup256(hi, x);
    if constexpr (Holes) none += std::size_t(__builtin_popcountll(patch_holes(l, h)));
    _mm512_storeu_si512(out + i, _mm512_permutex2var_epi8(l, i0, h));
    _mm512_storeu_si512(out + i + 32, _mm512_permutex2var_epi8(l, i1, h));
  }
  if (i < n) {
    const __mmask64 live = first_bits(n - i);
    const __m512i x = _mm512_maskz_loadu_epi8(live, in + i);
    __m512i l = lookup256(lo, x), h = lookup256(hi, x);
    if constexpr (Holes) none += std::size_t(__builtin_popcountll(patch_holes(l, h) & live));
    _mm512_mask_storeu_epi16(out + i, __mmask32(live), _mm512_permutex2var_epi8(l, i0, h));
    _mm512_mask_storeu_epi16(out + i + 32, __mmask32(live >> 32),
                             _mm512_permutex2var_epi8(l, i1, h));
  }
  *substituted = none;
  return n;
}

// The UTF-8 forms of the live ones of 16 values (at most 0xFFFF, one per
// 32-bit lane), one to three bytes each, packed together at o when they fit
// in `room`; their length, or 0 (with *fits false) when they do not.
ZEL_AVX512 inline std::size_t utf8_16(__m512i v, __mmask16 live, unsigned char* o, std::size_t room,
                                      bool* fits) noexcept {
  const __mmask16 one = _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(0x80));
  const __mmask16 two = _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(0x800));
  const __m512i six = _mm512_set1_epi32(0x3F), cont = _mm512_set1_epi32(0x80);
  const __m512i last = _mm512_or_si512(_mm512_and_si512(v, six), cont);
  const __m512i mid = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(v, 6), six), cont);
  // Three bytes: lead, middle, last; two: lead, last; one: the value.
  const __m512i three_b = _mm512_or_si512(
      _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(v, 12), _mm512_set1_epi32(0xE0)),
                      _mm512_slli_epi32(mid, 8)),
      _mm512_slli_epi32(last, 16));
  const __m512i two_b =
      _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(v, 6), _mm512_set1_epi32(0xC0)),
                      _mm512_slli_epi32(last, 8));
  __m512i d = _mm512_mask_blend_epi32(two, three_b, two_b);
  d = _mm512_mask_blend_epi32(one, d, v);
  // The bytes each lane keeps: three, two or one, none for a lane not live.
  __m512i keep =
      _mm512_mask_blend_epi32(two, _mm512_set1_epi32(0xFFFFFF), _mm512_set1_epi32(0xFFFF));
  keep = _mm512_maskz_mov_epi32(live, _mm512_mask_blend_epi32(one, keep, _mm512_set1_epi32(0xFF)));
  const __mmask64 k = _mm512_test_epi8_mask(keep, keep);
  const std::size_t len = std::size_t(__builtin_popcountll(k));
  *fits = len <= room;
  if (!*fits) return 0;
  _mm512_mask_storeu_epi8(o, first_bits(len), _mm512_maskz_compress_epi8(k, d));
  return len;
}

// The UTF-8 forms of 32 values below 0x800 (one per 16-bit lane), one or
// two bytes each, packed together at o; their length.  With `exact` nothing
// is written after them; otherwise the 64 bytes from o are.
ZEL_AVX512 inline std::size_t utf8_32_short(__m512i u, unsigned char* o, bool exact) noexcept {
  const __mmask32 one = _mm512_cmplt_epu16_mask(u, _mm512_set1_epi16(0x80));
  const __m512i two_b = _mm512_or_si512(
      _mm512_or_si512(_mm512_srli_epi16(u, 6), _mm512_set1_epi16(0xC0)),
      _mm512_slli_epi16(
          _mm512_or_si512(_mm512_and_si512(u, _mm512_set1_epi16(0x3F)), _mm512_set1_epi16(0x80)),
          8));
  const __m512i d = _mm512_mask_blend_epi16(one, two_b, u);
  // Every lane keeps its first byte; a two-byte one its second too.
  const __mmask64 k = 0x5555555555555555ull | _pdep_u64(~std::uint64_t(one), 0xAAAAAAAAAAAAAAAAull);
  const std::size_t len = std::size_t(__builtin_popcountll(k));
  if (exact) _mm512_mask_storeu_epi8(o, first_bits(len), _mm512_maskz_compress_epi8(k, d));
  else _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(k, d));
  return len;
}

template <bool Holes>
ZEL_AVX512 std::size_t map_to_utf8_avx512(const byte_map& map, const unsigned char* in,
                                          std::size_t n, unsigned char* out, std::size_t room,
                                          std::size_t* written, std::size_t* substituted) noexcept {
  const table4 lo = load4(map.lo), hi = load4(map.hi);
  const __m512i i0 = interleave_index(0), i1 = interleave_index(1);
  std::size_t i = 0, w = 0, none = 0;
  // Whole blocks of 64 bytes while the longest output of one (192 bytes, and
  // what a store may touch past the forms) fits: ASCII blocks stored as they
  // are, blocks of one- and two-byte forms 32 units at a time, other blocks
  // 16 at a time.
  for (; i + 64 <= n && room - w >= 256; i += 64) {
    const __m512i x = _mm512_loadu_si512(in + i);
    __m512i l = lookup256(lo, x), h = lookup256(hi, x);
    if constexpr (Holes) none += std::size_t(__builtin_popcountll(patch_holes(l, h)));
    if (_kortestz_mask64_u8(_mm512_test_epi8_mask(h, h), _mm512_movepi8_mask(l))) {
      _mm512_storeu_si512(out + w, l);
      w += 64;
      continue;
    }
    const __m512i w0 = _mm512_permutex2var_epi8(l, i0, h);  // units 0-31
    const __m512i w1 = _mm512_permutex2var_epi8(l, i1, h);  // units 32-63
    const __m512i long_forms = _mm512_set1_epi16(short(0xF800));
    if (_kortestz_mask32_u8(_mm512_test_epi16_mask(w0, long_forms),
                            _mm512_test_epi16_mask(w1, long_forms))) {
      w += utf8_32_short(w0, out + w, false);  // what it writes past its forms, the next one does
      w += utf8_32_short(w1, out + w, true);
      continue;
    }
    const __m512i units[4] = {_mm512_cvtepu16_epi32(_mm512_castsi512_si256(w0)),
                              _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(w0, 1)),
                              _mm512_cvtepu16_epi32(_mm512_castsi512_si256(w1)),
                              _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(w1, 1))};
    for (const __m512i& v : units) {
      bool fits;
      w += utf8_16(v, 0xFFFF, out + w, room - w, &fits);
    }
  }
  // The rest group by group, each only when it fits.
  while (i < n) {
    const std::size_t r = n - i < 64 ? n - i : 64;
    const __m512i x = _mm512_maskz_loadu_epi8(first_bits(r), in + i);
    __m512i l = lookup256(lo, x), h = lookup256(hi, x);
    __mmask64 holes = 0;
    if constexpr (Holes) holes = patch_holes(l, h) & first_bits(r);
    const __m512i w0 = _mm512_permutex2var_epi8(l, i0, h);  // units 0-31
    const __m512i w1 = _mm512_permutex2var_epi8(l, i1, h);  // units 32-63
    const __m512i units[4] = {_mm512_cvtepu16_epi32(_mm512_castsi512_si256(w0)),
                              _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(w0, 1)),
                              _mm512_cvtepu16_epi32(_mm512_castsi512_si256(w1)),
                              _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(w1, 1))};
    for (std::size_t g = 0; g < 4 && i < n; ++g) {
      const std::size_t c = n - i < 16 ? n - i : 16;
      bool fits;
      const std::size_t len = utf8_16(units[g], __mmask16((1u << c) - 1), out + w, room - w, &fits);
      if (!fits) {
        *written = w;
        *substituted = none;
        return i;
      }
      none += std::size_t(__builtin_popcountll(holes >> (16 * g) & ((1u << c) - 1)));
      w += len;
      i += c;
    }
  }
  *written = w;
  *substituted = none;
  return i;
}

// The units (64, in a and b) whose byte c is the question mark qv, U+003F
// apart.
ZEL_AVX512 inline __mmask64 questions(__m512i c, __m512i qv, __m512i a, __m512i b) noexcept {
  const __mmask64 q = _mm512_cmpeq_epi8_mask(c, qv);
  if (q == 0) return q;
  const __m512i qu = _mm512_set1_epi16(0x3F);
  return q & ~(__mmask64(_mm512_cmpeq_epi16_mask(a, qu)) | __mmask64(_mm512_cmpeq_epi16_mask(b, qu))
                                                               << 32);
}

ZEL_AVX512 std::size_t rows_from_ucs2_avx512(const row_maps& maps, const ucs2_t* in, std::size_t n,
                                             unsigned char* out, std::size_t* block,
                                             std::uint64_t* marks) noexcept {
  const table4 t0 = load4(maps.row0), th = load4(maps.rowh);
  const __m512i low_bytes =
      _mm512_load_si512(constants.even);  // byte 2j of the 128 bytes of a and b
  const __m512i top = _mm512_set1_epi16(short(0xF800)), sur = _mm512_set1_epi16(short(0xD800));
  const __m512i high = _mm512_set1_epi16(short(0xFF00));
  // Row h's high byte, or one no unit has while there is no row h.
  const __m512i hv = _mm512_set1_epi16(short(maps.h != 0 ? maps.h : 0x100));
  const __m512i qv = _mm512_set1_epi8(char(maps.question));
  *block = 0;
  *marks = 0;
  std::size_t i = 0;
  // Blocks of units of the two rows alone first.
  for (; i + 64 <= n; i += 64) {
    const __m512i a = _mm512_loadu_si512(in + i), b = _mm512_loadu_si512(in + i + 32);
    const __mmask32 ha = _mm512_cmpeq_epi16_mask(_mm512_srli_epi16(a, 8), hv);
    const __mmask32 hb = _mm512_cmpeq_epi16_mask(_mm512_srli_epi16(b, 8), hv);
    const __mmask32 in_a = _mm512_testn_epi16_mask(a, high) | ha;
    const __mmask32 in_b = _mm512_testn_epi16_mask(b, high) | hb;
    if ((in_a & in_b) != 0xFFFFFFFFu) break;
    const __m512i bytes = _mm512_permutex2var_epi8(a, low_bytes, b);
    const __mmask64 in_h = __mmask64(ha) | __mmask64(hb) << 32;
    const __m512i c = _mm512_mask_blend_epi8(in_h, lookup256(t0, bytes), lookup256(th, bytes));
    if (questions(c, qv, a, b) != 0) break;  // the block again below, with its marks
    _mm512_storeu_si512(out + i, c);
  }
  while (i < n) {
    const std::size_t r = n - i < 64 ? n - i : 64;
    __mmask64 live = first_bits(r);
    const __m512i a = _mm512_maskz_loadu_epi16(__mmask32(live), in + i);
    const __m512i b = _mm512_maskz_loadu_epi16(__mmask32(live >> 32), in + i + 32);
    const __mmask64 s = (__mmask64(_mm512_cmpeq_epi16_mask(_mm512_and_si512(a, top), sur)) |
                         __mmask64(_mm512_cmpeq_epi16_mask(_mm512_and_si512(b, top), sur)) << 32) &
                        live;
    std::size_t k = r;
    if (s != 0) {
      k = std::size_t(__builtin_ctzll(s));
      live = first_bits(k);
    }
    const __mmask64 in_h = __mmask64(_mm512_cmpeq_epi16_mask(_mm512_srli_epi16(a, 8), hv)) |
                           __mmask64(_mm512_cmpeq_epi16_mask(_mm512_srli_epi16(b, 8), hv)) << 32;
    const __mmask64 in_0 = __mmask64(_mm512_testn_epi16_mask(a, high)) |
                           __mmask64(_mm512_testn_epi16_mask(b, high)) << 32;
    const __m512i bytes = _mm512_permutex2var_epi8(a, low_bytes, b);
    const __m512i c = _mm512_mask_blend_epi8(in_h, lookup256(t0, bytes), lookup256(th, bytes));
    const __mmask64 other = (~(in_0 | in_h) | questions(c, qv, a, b)) & live;
    _mm512_mask_storeu_epi8(out + i, live & ~other, c);
    if (other != 0) {
      *block = i;
      *marks = other;
      return i + k;
    }
    i += k;
    if (s != 0) return i;
  }
  return n;
}

ZEL_AVX512 std::size_t rows_from_utf8_avx512(const row_maps& maps, const unsigned char* in,
                                             std::size_t n, unsigned char* out, std::size_t room,
                                             std::size_t* written) noexcept {
  const table4 t0 = load4(maps.row0), th = load4(maps.rowh);
  const std::uint32_t h = maps.h;
  const __m512i c0 = _mm512_set1_epi8(char(0xC0)), c80 = _mm512_set1_epi8(char(0x80));
  const __m512i three = _mm512_set1_epi8(3), six = _mm512_set1_epi8(0x3F);
  // Row h's leads: a two-byte one (lead & 0xFC) for rows 1-7, a three-byte
  // one and its first continuation (& 0xFC) above; none without a row h.
  const bool h2 = h != 0 && h < 8, h3 = h >= 8;
  const __m512i lead_h = _mm512_set1_epi8(char(h2 ? 0xC0 + 4 * h : h3 ? 0xE0 | h >> 4 : 0));
  const __m512i mid_h = _mm512_set1_epi8(char(0x80 | (h & 0xF) << 2));
  const __m512i fc = _mm512_set1_epi8(char(0xFC)), fe = _mm512_set1_epi8(char(0xFE));
  const __m512i c2 = _mm512_set1_epi8(char(0xC2));
  const __m512i qv = _mm512_set1_epi8(char(maps.question)), q3f = _mm512_set1_epi8(0x3F);
  std::size_t i = 0, w = 0;
  // The continuation bytes at the start of a block that belong to a
  // character of the block before (and were written with it).
  __mmask64 carry = 0;
  for (std::size_t block = 0; block < n && room - w >= 64; block += 64) {
    const std::size_t r = n - block < 64 ? n - block : 64;
    const std::size_t r1 = n - block - 1 < 64 ? n - block - 1 : 64;  // bytes after each
    const std::size_t r2 = n - block < 2 ? 0 : n - block - 2 < 64 ? n - block - 2 : 64;
    const bool whole = r2 == 64;
    const __m512i x =
        whole ? _mm512_loadu_si512(in + block) : _mm512_maskz_loadu_epi8(first_bits(r), in + block);
    const __mmask64 high = _mm512_movepi8_mask(x);
    if (whole && high == 0) {  // ASCII only
      const __m512i c = lookup256(t0, x);
      if (_mm512_mask_cmpneq_epi8_mask(_mm512_cmpeq_epi8_mask(c, qv), x, q3f) == 0) {
        _mm512_storeu_si512(out + w, c);
        w += 64;
        i = block + 64;
        carry = 0;
        continue;
      }
    }
    const __m512i n1 = whole ? _mm512_loadu_si512(in + block + 1)
                             : _mm512_maskz_loadu_epi8(first_bits(r1), in + block + 1);
    const __m512i n2 = whole ? _mm512_loadu_si512(in + block + 2)
                             : _mm512_maskz_loadu_epi8(first_bits(r2), in + block + 2);
    const __mmask64 live = first_bits(r);
    const __mmask64 ascii = ~high & live;
    const __mmask64 cont = _mm512_cmpeq_epi8_mask(_mm512_and_si512(x, c0), c80) & live;
    const __mmask64 cont1 = _mm512_cmpeq_epi8_mask(_mm512_and_si512(n1, c0), c80) & first_bits(r1);
    const __mmask64 cont2 = _mm512_cmpeq_epi8_mask(_mm512_and_si512(n2, c0), c80) & first_bits(r2);
    const __mmask64 lead0 = _mm512_cmpeq_epi8_mask(_mm512_and_si512(x, fe), c2) & cont1 & live;
    __mmask64 two_h = 0, three_h = 0;
    if (h2) two_h = _mm512_cmpeq_epi8_mask(_mm512_and_si512(x, fc), lead_h) & cont1 & live;
    if (h3)
      three_h = _mm512_cmpeq_epi8_mask(x, lead_h) &
                _mm512_cmpeq_epi8_mask(_mm512_and_si512(n1, fc), mid_h) & cont2 & live;
    const __mmask64 lead = lead0 | two_h | three_h;
    const __mmask64 claimed = (lead0 | two_h | three_h) << 1 | three_h << 2 | carry;
    // The low byte of a character's value: (lead & 3) << 6 | continuation
    // & 0x3F for two bytes, the same from the two continuations for three.
    const __m512i low2 = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(x, three), 6),
                                         _mm512_and_si512(n1, six));
    const __m512i low3 = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(n1, three), 6),
                                         _mm512_and_si512(n2, six));
    // (The 16-bit shifts move bits 0-1 to 6-7 within each byte.)
    __m512i idx = _mm512_mask_blend_epi8(lead0 | two_h, x, low2);
    idx = _mm512_mask_blend_epi8(three_h, idx, low3);
    const __m512i res =
        _mm512_mask_blend_epi8(two_h | three_h, lookup256(t0, idx), lookup256(th, idx));
    // Bad: a byte that begins no character taken here, a continuation that
    // belongs to none, or a character whose byte is the question mark (but
    // '?' itself).
    const __mmask64 question =
        _mm512_mask_cmpeq_epi8_mask(ascii | lead, res, qv) & ~_mm512_cmpeq_epi8_mask(x, q3f);
    const __mmask64 bad = ~(ascii | lead | cont) | (cont & ~claimed) | question;
    const std::size_t k = bad == 0 ? 64 : std::size_t(__builtin_ctzll(bad));
    const __mmask64 keep = (ascii | lead) & first_bits(k);
    const std::size_t cnt = std::size_t(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(out + w, first_bits(cnt), _mm512_maskz_compress_epi8(keep, res));
    w += cnt;
    if (k < 64) {
      i = block + k;
      break;
    }
    // What the characters at the end of the block take of the next one.
    carry = (lead0 | two_h) >> 63 | (three_h >> 63) * 3 | (three_h >> 62 & 1);
    i = block + 64 + std::size_t(__builtin_popcountll(carry));
    if (r < 64) break;
  }
  *written = w;
  return i;
}

// The maps, built with AVX-512 (only the AVX-512 kernels read them).
// The 16-bit values of 32 bytes from 32 * k on (0xFFFF: none); *holes is
// set when there is such a value.
ZEL_AVX512 inline __m512i byte_values(const unsigned char* to_map, const unsigned char* invariant,
                                      unsigned k, bool* holes) noexcept {
  if (invariant == nullptr && k < 4)  // ASCII
    return _mm512_add_epi16(_mm512_load_si512(constants.iota16), _mm512_set1_epi16(short(32 * k)));
  __m512i v = _mm512_loadu_si512(to_map + 64 * k);
  if (invariant != nullptr) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(invariant + 32 * k));
    v = _mm512_mask_loadu_epi16(v, _mm256_test_epi8_mask(f, f), def_eb_to_ucs + 32 * k);
  }
  if (_mm512_cmpeq_epi16_mask(v, _mm512_set1_epi16(-1)) != 0) *holes = true;
  return v;
}

// The planes are stored 64 bytes at a time, as the kernels load them (a
// load that spans two narrower stores just made waits for them to leave
// the store buffer).
ZEL_AVX512 void build_byte_map_avx512(byte_map& map, const unsigned char* to_map,
                                      const unsigned char* invariant) noexcept {
  const __m512i even = _mm512_load_si512(constants.even), odd = _mm512_load_si512(constants.odd);
  map.holes = false;
  for (unsigned q = 0; q < 4; ++q) {
    const __m512i a = byte_values(to_map, invariant, 2 * q, &map.holes);
    const __m512i b = byte_values(to_map, invariant, 2 * q + 1, &map.holes);
    _mm512_store_si512(map.lo + 64 * q, _mm512_permutex2var_epi8(a, even, b));
    _mm512_store_si512(map.hi + 64 * q, _mm512_permutex2var_epi8(a, odd, b));
  }
}

ZEL_AVX512 void build_row_map_avx512(unsigned char (&to)[256], std::uint32_t hi,
                                     const unsigned char* row, unsigned char subst_byte,
                                     std::uint32_t subst_ucs, unsigned char question,
                                     const unsigned char* invariant) noexcept {
  const __m512i base = _mm512_load_si512(constants.iota8);
  for (unsigned k = 0; k < 4; ++k) {
    __m512i c;
    if (hi == 0 && invariant == nullptr && k < 2) {
      c = _mm512_add_epi8(base, _mm512_set1_epi8(char(64 * k)));  // ASCII
    } else {
      c = _mm512_loadu_si512(row + 64 * k);
      __mmask64 unmapped = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8(char(subst_byte)));
      const std::uint32_t first = hi << 8 | 64 * k;
      if (subst_ucs - first < 64 && subst_ucs != 0xFFFF)
        unmapped &= ~(__mmask64(1) << (subst_ucs - first));
      c = _mm512_mask_mov_epi8(c, unmapped, _mm512_set1_epi8(char(question)));
      if (hi == 0 && invariant != nullptr) {
        const __m512i f = _mm512_loadu_si512(invariant + 64 * k);
        c = _mm512_mask_loadu_epi8(c, _mm512_test_epi8_mask(f, f), def_ucs_to_eb + 64 * k);
      }
    }
    _mm512_storeu_si512(to + 64 * k, c);
  }
}

// Latin-1: the bytes are the values 0x00-0xFF.
ZEL_AVX512 void latin1_to_ucs2_avx512(const unsigned char* in, std::size_t n,
                                      ucs2_t* out) noexcept {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32)
    _mm512_storeu_si512(out + i, _mm512_cvtepu8_epi16(
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i))));
  if (i < n) {
    const auto live = __mmask32((1u << (n - i)) - 1);
    _mm512_mask_storeu_epi16(out + i, live,
                             _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(live, in + i)));
  }
}

ZEL_AVX512 std::size_t latin1_from_ucs2_avx512(const ucs2_t* in, std::size_t n,
                                               unsigned char* out) noexcept {
  const __m512i high = _mm512_set1_epi16(short(0xFF00));
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512i u = _mm512_loadu_si512(in + i);
    const __mmask32 over = _mm512_test_epi16_mask(u, high);
    if (over != 0) {
      const unsigned k = unsigned(__builtin_ctz(over));
      _mm512_mask_cvtepi16_storeu_epi8(out + i, __mmask32((1u << k) - 1), u);
      return i + k;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtepi16_epi8(u));
  }
  if (i < n) {
    const auto live = __mmask32((1u << (n - i)) - 1);
    const __m512i u = _mm512_maskz_loadu_epi16(live, in + i);
    const __mmask32 over = _mm512_mask_test_epi16_mask(live, u, high);
    const __mmask32 keep = over != 0 ? __mmask32((1u << __builtin_ctz(over)) - 1) : live;
    _mm512_mask_cvtepi16_storeu_epi8(out + i, keep, u);
    return i + std::size_t(__builtin_popcount(keep));
  }
  return n;
}

ZEL_AVX512 std::size_t latin1_from_utf8_avx512(const unsigned char* in, std::size_t n,
                                               unsigned char* out, std::size_t room,
                                               std::size_t* written) noexcept {
  const __m512i c0 = _mm512_set1_epi8(char(0xC0)), c80 = _mm512_set1_epi8(char(0x80));
  const __m512i fe = _mm512_set1_epi8(char(0xFE)), c2 = _mm512_set1_epi8(char(0xC2));
  const __m512i three = _mm512_set1_epi8(3), six = _mm512_set1_epi8(0x3F);
  std::size_t i = 0, w = 0;
  __mmask64 carry = 0;  // the continuation byte that a lead of the block before took
  for (std::size_t block = 0; block < n && room - w >= 64; block += 64) {
    const std::size_t r = n - block < 64 ? n - block : 64;
    const std::size_t r1 = n - block - 1 < 64 ? n - block - 1 : 64;  // bytes after each
    const __mmask64 live = first_bits(r), after = first_bits(r1);
    const __m512i x = _mm512_maskz_loadu_epi8(live, in + block);
    const __m512i n1 = _mm512_maskz_loadu_epi8(after, in + block + 1);
    const __mmask64 high = _mm512_movepi8_mask(x);
    const __mmask64 lead = _mm512_cmpeq_epi8_mask(_mm512_and_si512(x, fe), c2) &
                           _mm512_cmpeq_epi8_mask(_mm512_and_si512(n1, c0), c80) & after;
    const __mmask64 cont = _mm512_cmpeq_epi8_mask(_mm512_and_si512(x, c0), c80);
    const __mmask64 claimed = (lead << 1 | carry) & cont;
    const __mmask64 bad = high & ~(lead | claimed) & live;
    const std::size_t k = bad == 0 ? r : std::size_t(__builtin_ctzll(bad));
    // (The 16-bit shift moves bits 0-1 to 6-7 within each byte.)
    const __m512i two = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(x, three), 6),
                                        _mm512_and_si512(n1, six));
    const __m512i v = _mm512_mask_blend_epi8(lead, x, two);
    const __mmask64 keep = (~high | lead) & first_bits(k);
    const std::size_t cnt = std::size_t(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(out + w, first_bits(cnt), _mm512_maskz_compress_epi8(keep, v));
    w += cnt;
    if (k < 64) {
      i = block + k;
      break;
    }
    carry = lead >> 63;
    i = block + 64 + std::size_t(carry);
  }
  *written = w;
  return i;
}

ZEL_AVX512 bool same_256_avx512(const unsigned char* a, const unsigned char* b) noexcept {
  __mmask64 differ = 0;
  for (unsigned k = 0; k < 256; k += 64)
    differ |= _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(a + k), _mm512_loadu_si512(b + k));
  return differ == 0;
}

#endif  // ZEL_SIMD_X86

}  // namespace

void latin1_to_ucs2(isa level, const unsigned char* in, std::size_t n, ucs2_t* out) noexcept {
#if ZEL_SIMD_X86
  if (level == isa::avx512) {
    latin1_to_ucs2_avx512(in, n, out);
    return;
  }
#endif
  (void)level;
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
}

std::size_t latin1_from_ucs2(isa level, const ucs2_t* in, std::size_t n,
                             unsigned char* out) noexcept {
#if ZEL_SIMD_X86
  if (level == isa::avx512) return latin1_from_ucs2_avx512(in, n, out);
#endif
  (void)level;
  std::size_t i = 0;
  for (; i < n && in[i] <= 0xFF; ++i) out[i] = static_cast<unsigned char>(in[i]);
  return i;
}

std::size_t latin1_from_utf8(isa level, const unsigned char* in, std::size_t n, unsigned char* out,
                             std::size_t room, std::size_t* written) noexcept {
#if ZEL_SIMD_X86
  if (level == isa::avx512) return latin1_from_utf8_avx512(in, n, out, room, written);
#endif
  (void)level;
  std::size_t i = 0, w = 0;
  for (std::size_t block = 0; block < n && room - w >= 64; block += 64) {
    const std::size_t e = n - block < 64 ? n : block + 64;  // characters that begin in the block
    while (i < e) {
      const unsigned b = in[i];
      if (b < 0x80) {
        out[w++] = static_cast<unsigned char>(b);
        ++i;
      } else if ((b & 0xFE) == 0xC2 && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
        out[w++] = static_cast<unsigned char>((b & 3) << 6 | (in[i + 1] & 0x3Fu));
        i += 2;
      } else {
        *written = w;
        return i;
      }
    }
  }
  *written = w;
  return i;
}

bool same_256(const unsigned char* a, const unsigned char* b) noexcept {
#if ZEL_SIMD_X86
  if (supported(isa::avx512)) return same_256_avx512(a, b);
#endif
  return std::memcmp(a, b, 256) == 0;
}

void build_byte_map(byte_map& map, const unsigned char* to_map,
                    const unsigned char* invariant) noexcept {
#if ZEL_SIMD_X86
  if (supported(isa::avx512)) {
    build_byte_map_avx512(map, to_map, invariant);
    return;
  }
#endif
  map.holes = false;
  for (unsigned b = 0; b < 256; ++b) {
    std::uint32_t v;
    if (invariant == nullptr && b < 0x80) {
      v = b;
    } else if (invariant != nullptr && invariant[b]) {
      v = def_eb_to_ucs[b];
    } else {
      v = std::uint32_t(to_map[2 * b] | to_map[2 * b + 1] << 8);
      if (v == 0xFFFF) map.holes = true;
    }
    map.lo[b] = static_cast<unsigned char>(v);
    map.hi[b] = static_cast<unsigned char>(v >> 8);
  }
}

void build_row_map(unsigned char (&to)[256], std::uint32_t hi, const unsigned char* row,
                   unsigned char subst_byte, std::uint32_t subst_ucs, unsigned char question,
                   const unsigned char* invariant) noexcept {
#if ZEL_SIMD_X86
  if (supported(isa::avx512)) {
    build_row_map_avx512(to, hi, row, subst_byte, subst_ucs, question, invariant);
    return;
  }
#endif
  for (unsigned low = 0; low < 256; ++low) {
    const std::uint32_t v = hi << 8 | low;
    if (hi == 0 && invariant == nullptr && v < 0x80) {
      to[low] = static_cast<unsigned char>(v);
    } else if (hi == 0 && invariant != nullptr && invariant[v]) {
      to[low] = def_ucs_to_eb[v];
    } else {
      const unsigned char c = row[low];
      to[low] = c == subst_byte && (v != subst_ucs || v == 0xFFFF) ? question : c;
    }
  }
}

std::uint32_t utf8_row(const unsigned char* p, const unsigned char* end) noexcept {
  const std::uint32_t b = p[0];
  if (b - 0xC4 < 0x1C) {  // two bytes, rows 1-7
    if (end - p < 2 || !continuation(p[1])) return 0;
    return (b & 0x1C) >> 2;
  }
  if (b - 0xE0 >= 0x10 || end - p < 3 || !continuation(p[1]) || !continuation(p[2])) return 0;
  const std::uint32_t row = (b & 0x0F) << 4 | (p[1] & 0x3Cu) >> 2;
  return row >= 0x08 && row - 0xD8 >= 8 ? row : 0;  // no overlong form, no surrogate
}

std::size_t map_to_ucs2(isa level, const byte_map& map, const unsigned char* in, std::size_t n,
                        ucs2_t* out, std::size_t* substituted) noexcept {
#if ZEL_SIMD_X86
  if (level == isa::avx512)
    return map.holes ? map_to_ucs2_avx512<true>(map, in, n, out, substituted)
                     : map_to_ucs2_avx512<false>(map, in, n, out, substituted);
#endif
  (void)level;
  return map_to_ucs2_portable(map, in, n, out, substituted);
}

std::size_t map_to_utf8(isa level, const byte_map& map, const unsigned char* in, std::size_t n,
                        unsigned char* out, std::size_t room, std::size_t* written,
                        std::size_t* substituted) noexcept {
#if ZEL_SIMD_X86
  if (level == isa::avx512)
    return map.holes ? map_to_utf8_avx512<true>(map, in, n, out, room, written, substituted)
                     : map_to_utf8_avx512<false>(map, in, n, out, room, written, substituted);
#endif
  (void)level;
  return map_to_utf8_portable(map, in, n, out, room, written, substituted);
}

std::size_t rows_from_ucs2_marked(isa level, const row_maps& maps, const ucs2_t* in, std::size_t n,
                                  unsigned char* out, std::size_t* block,
                                  std::uint64_t* marks) noexcept {
#if ZEL_SIMD_X86
  if (level == isa::avx512) return rows_from_ucs2_avx512(maps, in, n, out, block, marks);
#endif
  (void)level;
  return rows_from_ucs2_portable(maps, in, n, out, block, marks);
}

std::size_t rows_from_utf8(isa level, const row_maps& maps, const unsigned char* in, std::size_t n,
                           unsigned char* out, std::size_t room, std::size_t* written) noexcept {
#if ZEL_SIMD_X86
  if (level == isa::avx512) return rows_from_utf8_avx512(maps, in, n, out, room, written);
#endif
  (void)level;
  return rows_from_utf8_portable(maps, in, n, out, room, written);
}

}  // namespace zel::simd

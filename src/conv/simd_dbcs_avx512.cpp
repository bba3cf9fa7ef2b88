// UCS-2 and UTF-8 to the ASCII double-byte code pages with AVX-512 F, BW,
// VL, VBMI and VBMI2, chosen at run time like the other kernels (the
// library is built for plain x86-64; these carry a target attribute).
//
// UCS-2: 32 units a step.  A step of ASCII only is stored as it is.
// Otherwise the from-index entry of every unit's high byte comes from the
// 256 entries held in eight registers (four two-register word permutes on
// the low six bits of the high byte, two blends on its top bits), the
// from-row entries from two dword gathers of 16, and the 32 codes, byte
// swapped to put a double-byte code's lead first, are compressed to the
// bytes they take: the lead where the code is above 0xFF, the last byte
// always.  ASCII units stay themselves, as on every other path.
//
// A gather reads four bytes for a two-byte entry: it reads from two bytes
// before the entry and takes the upper half, so that the last entry of the
// image is read without a byte past it (a row never starts at the image's
// first bytes: the header is before the data area).
//
// UTF-8: decoded to UCS-2 into a buffer on the stack, runs of three-byte
// characters (dense CJK text) 16 at a time by a step of their own and the
// rest by the AVX-512 UTF-8 kernel (simd_utf8_avx512.cpp); both stop before
// anything ill-formed.  The buffer is then converted by the UCS-2 step (with the units outside
// ASCII packed for the gathers first, where ASCII lies among them).  A character the UCS-2 step
// leaves takes the input cursor back to its first byte: it is one unit of one, two or three bytes
// (the step stops at any surrogate, so no four-byte character lies before it).
//
// The code pages to UTF-8: 64 bytes a step (pairs_run, below).
#include "conv/simd_avx512.hpp"
#include "conv/simd_dbcs.hpp"

namespace zel::simd {

#if ZEL_SIMD_X86

namespace {

// The from-index (256 row indexes) in registers, and the step's constants.
struct dbcs_tables {
  __m512i index[8];
  __m512i odd_words, swap, base;
};

ZEL_AVX512 inline void load_tables(const unsigned char* image, dbcs_tables& tb) noexcept {
  const table_view t(image);
  for (int k = 0; k < 8; ++k) tb.index[k] = _mm512_loadu_si512(image + layout::from_index + 64 * k);
  tb.odd_words = _mm512_load_si512(step_index.odd_words);
  tb.swap = word_swap_index();
  tb.base = _mm512_set1_epi32(int(t.data_offset()) - 2);
}

// The row entries' dword offsets of 16 units (zero-extended to dwords),
// from their row indexes, minus the two bytes the gather reads before.
ZEL_AVX512 inline __m512i entry_offsets(__m512i rows, __m512i units, __m512i base) noexcept {
  const __m512i lo = _mm512_and_si512(units, _mm512_set1_epi32(0xFF));
  return _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(rows, 2), _mm512_slli_epi32(lo, 1)),
                          base);
}

// The codes of the 32 units v (lanes outside `lanes` are not looked up):
// ASCII units as themselves, the others from their from-rows (0xFFFF: none).
ZEL_AVX512 inline __m512i lookup(const unsigned char* image, const dbcs_tables& tb, __m512i v,
                                 __mmask32 ascii, __mmask32 lanes) noexcept {
  const __m512i rows = words_of(tb.index, _mm512_srli_epi16(v, 8));
  const __m512i off0 = entry_offsets(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(rows)),
                                     _mm512_cvtepu16_epi32(_mm512_castsi512_si256(v)), tb.base);
  // A half of ASCII only (a word of Latin text) needs no gather.
  const std::uint32_t wide = ~std::uint32_t(ascii) & std::uint32_t(lanes);
  __m512i g0 = _mm512_setzero_si512(), g1 = g0;
// Without optimisation g++'s intrinsics header makes the gathers macros that
// cast their mask to a signed short: a -Wsign-conversion of the header's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
  if ((wide & 0xFFFF) != 0) g0 = _mm512_i32gather_epi32(off0, image, 1);
  if ((wide >> 16) != 0) {
    const __m512i off1 =
        entry_offsets(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(rows, 1)),
                      _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(v, 1)), tb.base);
    g1 = _mm512_i32gather_epi32(off1, image, 1);
  }
#pragma GCC diagnostic pop
  return _mm512_mask_mov_epi16(_mm512_permutex2var_epi16(g0, tb.odd_words, g1), ascii, v);
}

// Writes the bytes of the leading codes of a step up to the first lane in
// `stop`, the first without a code, or the first whose bytes do not fit in
// `room`.
ZEL_AVX512 inline code_put put_codes(const dbcs_tables& tb, __m512i codes, std::uint32_t stop,
                                     unsigned char* out, std::size_t room) noexcept {
  const __mmask32 none = _mm512_cmpeq_epi16_mask(codes, _mm512_set1_epi16(-1));
  const std::uint32_t two = _mm512_cmpgt_epu16_mask(codes, _mm512_set1_epi16(0xFF));
  return put_code_bytes(codes, tb.swap, two, stop | std::uint32_t(none), out, room);
}

ZEL_AVX512 dbcs_run ucs2_run(const unsigned char* image, const dbcs_tables& tb, const ucs2_t* in,
                             std::size_t n, unsigned char* out, std::size_t room) noexcept {
  std::size_t i = 0, w = 0;
  while (i < n) {
    const std::size_t k = n - i < 32 ? n - i : 32;
    const __mmask32 lanes = __mmask32(low_bits64(k));
    const __m512i v = _mm512_maskz_loadu_epi16(lanes, in + i);
    // The gathers keep the processor's own prefetching from running far
    // enough ahead of a long text: this reads 1 KiB ahead, one line a step.
    _mm_prefetch(reinterpret_cast<const char*>(in + i) + prefetch_ahead, _MM_HINT_T0);
    const __mmask32 ascii = _mm512_cmplt_epu16_mask(v, _mm512_set1_epi16(0x80));
    if ((~ascii & lanes) == 0 && room - w >= k) {
      _mm256_mask_storeu_epi8(out + w, lanes, _mm512_cvtepi16_epi8(v));
      i += k;
      w += k;
      continue;
    }
    const __m512i codes = lookup(image, tb, v, ascii, lanes);
    const __mmask32 surrogate = _mm512_cmpeq_epi16_mask(
        _mm512_and_si512(v, _mm512_set1_epi16(short(0xF800))), _mm512_set1_epi16(short(0xD800)));
    const code_put c =
        put_codes(tb, codes, std::uint32_t(surrogate) | ~std::uint32_t(lanes), out + w, room - w);
    w += c.written;
    i += c.taken;
    if (c.full || c.taken < k) break;
  }
  return {i, w};
}

// The UCS-2 step for a buffer of at most `chunk` units (the UTF-8 path):
// the units outside ASCII are first compressed into a buffer of their own
// and looked up 32 at a time, so that every gather serves 16 of them
// however the ASCII lies between them; their codes are then spread back
// among the ASCII units and written as the UCS-2 step writes them.
constexpr std::size_t chunk = 256;

ZEL_AVX512 dbcs_run ucs2_run_packed(const unsigned char* image, const dbcs_tables& tb,
                                    const ucs2_t* in, std::size_t n, unsigned char* out,
                                    std::size_t room) noexcept {
  // Dense CJK text fills the steps' lanes as it is, and a short text has
  // few gathers to save: the first 64 units tell.
  if (n < 128) return ucs2_run(image, tb, in, n, out, room);
  const std::uint32_t ascii_lead =
      _mm512_cmplt_epu16_mask(_mm512_loadu_si512(in), _mm512_set1_epi16(0x80)) |
      _mm512_cmplt_epu16_mask(_mm512_loadu_si512(in + 32), _mm512_set1_epi16(0x80));
  if (__builtin_popcount(ascii_lead) < 4) return ucs2_run(image, tb, in, n, out, room);
  alignas(64) ucs2_t wide[chunk + 32];
  alignas(64) ucs2_t codes[chunk + 32];
  std::size_t nw = 0;
  for (std::size_t i = 0; i < n; i += 32) {
    const std::size_t k = n - i < 32 ? n - i : 32;
    const __mmask32 lanes = __mmask32(low_bits64(k));
    const __m512i v = _mm512_maskz_loadu_epi16(lanes, in + i);
    const __mmask32 other = _mm512_mask_cmpge_epu16_mask(lanes, v, _mm512_set1_epi16(0x80));
    _mm512_storeu_si512(wide + nw, _mm512_maskz_compress_epi16(other, v));
    nw += std::size_t(__builtin_popcount(other));
  }
  if (4 * nw > 3 * n) return ucs2_run(image, tb, in, n, out, room);
  for (std::size_t j = 0; j < nw; j += 32) {
    const std::size_t k = nw - j < 32 ? nw - j : 32;
    const __mmask32 lanes = __mmask32(low_bits64(k));
    _mm512_storeu_si512(codes + j,
                        lookup(image, tb, _mm512_maskz_loadu_epi16(lanes, wide + j), 0, lanes));
  }
  std::size_t i = 0, w = 0, cw = 0;
  while (i < n) {
    const std::size_t k = n - i < 32 ? n - i : 32;
    const __mmask32 lanes = __mmask32(low_bits64(k));
    const __m512i v = _mm512_maskz_loadu_epi16(lanes, in + i);
    const __mmask32 other = _mm512_mask_cmpge_epu16_mask(lanes, v, _mm512_set1_epi16(0x80));
    const __m512i c = _mm512_mask_expand_epi16(v, other, _mm512_loadu_si512(codes + cw));
    cw += std::size_t(__builtin_popcount(other));
    const __mmask32 surrogate = _mm512_cmpeq_epi16_mask(
        _mm512_and_si512(v, _mm512_set1_epi16(short(0xF800))), _mm512_set1_epi16(short(0xD800)));
    const code_put r =
        put_codes(tb, c, std::uint32_t(surrogate) | ~std::uint32_t(lanes), out + w, room - w);
    w += r.written;
    i += r.taken;
    if (r.full || r.taken < k) break;
  }
  return {i, w};
}

// Dense CJK text: the leading characters of [in, in + n) decoded 16 at a
// time while all 16 are well-formed three-byte sequences (U+0800-U+FFFF, no
// surrogates: the decoder's rules) and `room` has 16 more units; the bytes
// read and the units written.
struct three_bytes {
  alignas(64) unsigned char index[64];
  constexpr three_bytes() noexcept : index{} {
    for (int i = 0; i < 16; ++i) {
      index[4 * i] = static_cast<unsigned char>(3 * i);
      index[4 * i + 1] = static_cast<unsigned char>(3 * i + 1);
      index[4 * i + 2] = static_cast<unsigned char>(3 * i + 2);
      index[4 * i + 3] = 63;
    }
  }
};
constexpr three_bytes three;

ZEL_AVX512 utf_run three_byte_run(const unsigned char* in, std::size_t n, ucs2_t* out,
                                  std::size_t room) noexcept {
  const __m512i index = _mm512_load_si512(three.index);
  std::size_t r = 0, w = 0;
  while (n - r >= 48 && room - w >= 16) {
    const __m512i x = _mm512_maskz_loadu_epi8(__mmask64(low_bits64(48)), in + r);
    const __m512i y = _mm512_permutexvar_epi8(index, x);  // lane i: bytes 3i, 3i + 1, 3i + 2
    const __mmask16 shaped = _mm512_cmpeq_epi32_mask(
        _mm512_and_si512(y, _mm512_set1_epi32(0x00C0C0F0)), _mm512_set1_epi32(0x008080E0));
    const __m512i v = _mm512_or_si512(
        _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(y, _mm512_set1_epi32(0x0F)), 12),
                        _mm512_srli_epi32(_mm512_and_si512(y, _mm512_set1_epi32(0x3F00)), 2)),
        _mm512_srli_epi32(_mm512_and_si512(y, _mm512_set1_epi32(0x3F0000)), 16));
    const __mmask16 overlong = _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(0x800));
    const __mmask16 surrogate = _mm512_cmplt_epu32_mask(
        _mm512_sub_epi32(v, _mm512_set1_epi32(0xD800)), _mm512_set1_epi32(0x800));
    const std::uint32_t good = std::uint32_t(shaped & ~overlong & ~surrogate);
    const std::size_t k = good == 0xFFFF ? 16 : std::size_t(__builtin_ctz(~good));
    _mm256_mask_storeu_epi16(out + w, __mmask16(low_bits64(k)), _mm512_cvtepi32_epi16(v));
    r += 3 * k;
    w += k;
    if (k < 16) break;
  }
  return {r, w};
}

// ---------------------------------------------------------------------------
// Double-byte code pages to UTF-8, 64 bytes a step from a character start.
// Which high bytes lead is told by their byte types (two registers, a byte
// permute) and by where their runs start: a lead's trail may be any byte,
// but a run of lead bytes has its leads at every other place from its
// start (the run bits plus the run starts at odd places carry through
// exactly the runs that start there).  The step ends before a high byte
// that is neither lead nor trail (a single-byte character above 0x7F, or
// no character), a lead whose trail is not in the step, and a pair without
// a value.  The leads and trails of the pairs, at most 32, are compressed
// together; each lead's to-row comes from the 256 to-map entries held in
// eight registers, the value from a dword gather (reading from two bytes
// before the entry, as the from-direction does).  The values are spread
// back among the ASCII bytes, encoded to UTF-8 in dword lanes and
// compressed to their bytes.

struct pair_tables {
  __m512i to_map[8];
  __m512i types[2];  // the byte types of 0x80-0xFF
  __m512i odd_words, next, lane_byte, lane_len, base;
};

ZEL_AVX512 inline void load_pair_tables(const unsigned char* image, pair_tables& tb) noexcept {
  for (int k = 0; k < 8; ++k) tb.to_map[k] = _mm512_loadu_si512(image + layout::to_map + 64 * k);
  tb.types[0] = _mm512_loadu_si512(image + layout::byte_type + 0x80);
  tb.types[1] = _mm512_loadu_si512(image + layout::byte_type + 0xC0);
  tb.odd_words = _mm512_load_si512(step_index.odd_words);
  tb.next = _mm512_load_si512(step_index.next);
  tb.lane_byte = _mm512_load_si512(step_index.lane_byte);
  tb.lane_len = _mm512_load_si512(step_index.lane_len);
  tb.base = _mm512_set1_epi32(int(table_view(image).data_offset()) - 2);
}

ZEL_AVX512 dbcs_run pairs_run(const unsigned char* image, const unsigned char* in, std::size_t n,
                              unsigned char* out, std::size_t room) noexcept {
  pair_tables tb;
  load_pair_tables(image, tb);
  const std::uint64_t even = 0x5555555555555555u;
  std::size_t i = 0, w = 0;
  while (i < n && w < room) {
    const std::size_t len = n - i < 64 ? n - i : 64;
    const std::uint64_t inside = low_bits64(len);
    const __m512i x =
        len == 64 ? _mm512_loadu_si512(in + i) : _mm512_maskz_loadu_epi8(__mmask64(inside), in + i);
    _mm_prefetch(reinterpret_cast<const char*>(in + i) + prefetch_ahead, _MM_HINT_T0);
    const std::uint64_t high = _mm512_movepi8_mask(x) & inside;
    if (high == 0 && room - w >= len) {  // ASCII only
      _mm512_mask_storeu_epi8(out + w, __mmask64(inside), x);
      i += len;
      w += len;
      continue;
    }
    const std::uint64_t ascii = ~high & inside;
    const std::uint64_t lead_type = _mm512_mask_cmpeq_epi8_mask(
        __mmask64(high), _mm512_permutex2var_epi8(tb.types[0], x, tb.types[1]),
        _mm512_set1_epi8(2));
    const std::uint64_t starts = lead_type & ~(lead_type << 1);
    const std::uint64_t even_runs = lead_type & ~(lead_type + (starts & even));
    const std::uint64_t leads = (even_runs & even) | (lead_type & ~even_runs & ~even);
    const std::uint64_t trails = leads << 1;
    const std::uint64_t bad = ~((ascii & ~trails) | leads | trails) | (leads & ~(inside >> 1));
    const std::size_t limit = bad == 0 ? 64 : std::size_t(__builtin_ctzll(bad));
    const std::uint64_t chars = ((ascii & ~trails) | leads) & low_bits64(limit);
    if (chars == 0) break;
    const std::uint64_t pairs = leads & low_bits64(limit);
    alignas(64) std::uint16_t pair_value[64] = {};
    std::uint32_t none = 0;
    if (pairs != 0) {
      const std::size_t np = std::size_t(__builtin_popcountll(pairs));
      __m512i b0, b1;
      pair_bytes(x, pairs, tb.next, b0, b1);
      const __mmask32 lanes = __mmask32(low_bits64(np));
      const __m512i rows = words_of(tb.to_map, b0);
      __m512i g0 = _mm512_setzero_si512(), g1 = g0;
// Without optimisation g++'s intrinsics header makes the gathers macros that
// cast their mask to a signed short: a -Wsign-conversion of the header's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
      g0 = _mm512_i32gather_epi32(
          entry_offsets(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(rows)),
                        _mm512_cvtepu16_epi32(_mm512_castsi512_si256(b1)), tb.base),
          image, 1);
      if (np > 16)
        g1 = _mm512_i32gather_epi32(
            entry_offsets(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(rows, 1)),
                          _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(b1, 1)), tb.base),
            image, 1);
#pragma GCC diagnostic pop
      const __m512i values = _mm512_permutex2var_epi16(g0, tb.odd_words, g1);
      none = _mm512_mask_cmpeq_epi16_mask(lanes, values, _mm512_set1_epi16(-1));
      _mm512_store_si512(pair_value, values);
    }
    // ASCII and the pairs' values in the characters' order.
    std::size_t left;
    if (!put_chars(x, chars, pairs, pair_value, none, tb.lane_byte, tb.lane_len, out, room, w,
                   left)) {
      i += left;
      break;
    }
    i += limit;
  }
  return {i, w};
}

}  // namespace

ZEL_AVX512 dbcs_run ucs2_to_dbcs_avx512(const unsigned char* image, const ucs2_t* in, std::size_t n,
                                        unsigned char* out, std::size_t room) noexcept {
  dbcs_tables tb;
  load_tables(image, tb);
  return ucs2_run(image, tb, in, n, out, room);
}

ZEL_AVX512 dbcs_run utf8_to_dbcs_avx512(const unsigned char* image, const unsigned char* in,
                                        std::size_t n, unsigned char* out,
                                        std::size_t room) noexcept {
  dbcs_tables tb;
  load_tables(image, tb);
  ucs2_t units[chunk];
  std::size_t r = 0, w = 0;
  while (r < n && w < room) {
    // No character is longer in the code page than in UTF-8, but the one
    // the room ends in may be: the UCS-2 step tests the room.
    std::size_t take = n - r;
    if (take > 3 * chunk) take = 3 * chunk;
    for (std::size_t a = 0; a < take; a += 64)
      _mm_prefetch(reinterpret_cast<const char*>(in + r + a) + prefetch_ahead, _MM_HINT_T0);
    // The buffer filled by the dense three-byte step where it applies and by
    // the general decoder from where it stops.
    utf_run d{0, 0};
    while (d.written < chunk) {
      utf_run e =
          three_byte_run(in + r + d.read, take - d.read, units + d.written, chunk - d.written);
      if (e.written == 0)
        e = utf8_to_utf16_avx512(in + r + d.read, take - d.read, units + d.written,
                                 chunk - d.written);
      if (e.written == 0) break;
      d.read += e.read;
      d.written += e.written;
      if (d.read == take) break;  // a short text: no empty round of both decoders
    }
    if (d.written == 0) break;
    const dbcs_run c = ucs2_run_packed(image, tb, units, d.written, out + w, room - w);
    w += c.written;
    if (c.read == d.written) {
      r += d.read;
      continue;
    }
    r += utf8_length(units, c.read);
    break;
  }
  return {r, w};
}

ZEL_AVX512 dbcs_run dbcs_to_utf8_avx512(const unsigned char* image, const unsigned char* in,
                                        std::size_t n, unsigned char* out,
                                        std::size_t room) noexcept {
  return pairs_run(image, in, n, out, room);
}

#else

dbcs_run dbcs_to_utf8_avx512(const unsigned char*, const unsigned char*, std::size_t,
                             unsigned char*, std::size_t) noexcept {
  return {0, 0};
}
dbcs_run ucs2_to_dbcs_avx512(const unsigned char*, const ucs2_t*, std::size_t, unsigned char*,
                             std::size_t) noexcept {
  return {0, 0};
}
dbcs_run utf8_to_dbcs_avx512(const unsigned char*, const unsigned char*, std::size_t,
                             unsigned char*, std::size_t) noexcept {
  return {0, 0};
}

#endif

}  // namespace zel::simd

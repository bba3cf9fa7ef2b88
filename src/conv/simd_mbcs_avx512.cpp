// EUC multi-byte code pages to UTF-8 with AVX-512 F, BW, VL,
// VBMI and VBMI2, chosen at run time like the other kernels.
//
// Each step loads 64 bytes at a character start.  ASCII bytes are
// characters of one byte; bytes 0xA1-0xFE come in pairs, lead and trail,
// and which is which follows from where their run starts (a run that starts
// at an even place has its leads at the even places): the run bits plus
// the run starts at even places carry through exactly the runs that start
// there.  The step ends before the first other byte, or a lead whose trail
// is not there.  The first and second bytes of the characters are
// compressed into character order; the node of each lead comes from the 256
// to-map entries held in eight registers (word permutes), its header (the
// number of entries and the first trail byte) and then its entry for the
// trail from two dword gathers (reading from two bytes before the entry, as
// the double-byte kernels do).  The values are encoded to UTF-8 in dword
// lanes and compressed to their bytes.
//
// With the table's derived view (codeset/mbcs_view.hpp) a pair's value is
// one 16-bit entry of its lead's row (the rows' numbers held in four
// registers): one dword gather for 16 pairs, and no node header.  To UCS-2 the values are then
// stored as they are.  (Without the view, to UCS-2 the step measured no
// faster than the scalar two-byte runs: the four gathers cost what the
// scalar loads do.)
#include "conv/simd_avx512.hpp"
#include "conv/simd_dbcs.hpp"
#include "conv/simd_mbcs.hpp"

namespace zel::simd {

#if ZEL_SIMD_X86

namespace {

struct euc_tables {
  __m512i to_map[8];
  __m512i row_of[4];  // with a view
  __m512i odd, next, lane_byte, lane_len, data;
};

}  // namespace

// Whether every byte 0xA1-0xFE leads a two-byte character.
ZEL_AVX512 bool euc_shaped(const unsigned char* image) noexcept {
  const __m512i two = _mm512_set1_epi8(2);
  const unsigned char* types = image + layout::byte_type + 0xA1;
  const std::uint64_t a = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(types), two);
  const std::uint64_t b =
      _mm512_mask_cmpeq_epi8_mask(__mmask64(low_bits64(30)), _mm512_loadu_si512(types + 64), two);
  return a == ~std::uint64_t(0) && b == low_bits64(30);
}

namespace {

ZEL_AVX512 inline void load_euc(const unsigned char* image, euc_tables& tb) noexcept {
  for (int k = 0; k < 8; ++k) tb.to_map[k] = _mm512_loadu_si512(image + layout::to_map + 64 * k);
  tb.odd = _mm512_load_si512(step_index.odd_words);
  tb.next = _mm512_load_si512(step_index.next);
  tb.lane_byte = _mm512_load_si512(step_index.lane_byte);
  tb.lane_len = _mm512_load_si512(step_index.lane_len);
  tb.data = _mm512_set1_epi32(int(table_view(image).data_offset()));
}

// The values of 16 leads (dword lanes `ok`: a lead with a node) and their
// trails; `ok` keeps the lanes whose trail has an entry.
// Without optimisation g++'s intrinsics header makes the gathers macros that
// cast their mask to a signed short: a -Wsign-conversion of the header's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
ZEL_AVX512 inline __m512i pair_values(const unsigned char* image, const euc_tables& tb,
                                      __m256i nodes, __m256i trails, __mmask16& ok) noexcept {
  const __m512i at = _mm512_add_epi32(_mm512_slli_epi32(_mm512_cvtepu16_epi32(nodes), 2), tb.data);
  const __m512i head = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ok, at, image, 1);
  const __m512i count = _mm512_and_si512(head, _mm512_set1_epi32(0xFFFF));
  const __m512i i = _mm512_sub_epi32(_mm512_cvtepu16_epi32(trails), _mm512_srli_epi32(head, 16));
  ok = _mm512_mask_cmplt_epu32_mask(ok, i, count);
  const __m512i entry =
      _mm512_add_epi32(at, _mm512_add_epi32(_mm512_slli_epi32(i, 1), _mm512_set1_epi32(2)));
  return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ok, entry, image, 1);
}
// The same through the view: entry (row << 7) | (trail - 0x80) of its
// rows, read as the high half of the dword that ends with it.
ZEL_AVX512 inline __m512i view_values(const std::uint16_t* rows, __m256i index,
                                      __mmask16 ok) noexcept {
  const __m512i at = _mm512_cvtepu16_epi32(index);
  return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ok, at, rows - 1, 2);
}
#pragma GCC diagnostic pop

ZEL_AVX512 inline void put_ascii(__m512i x, std::size_t len, unsigned char* out) noexcept {
  _mm512_mask_storeu_epi8(out, __mmask64(low_bits64(len)), x);
}

ZEL_AVX512 inline void put_ascii(__m512i x, std::size_t len, ucs2_t* out) noexcept {
  const std::uint64_t m = low_bits64(len);
  _mm512_mask_storeu_epi16(out, __mmask32(m), _mm512_cvtepu8_epi16(_mm512_castsi512_si256(x)));
  if (len > 32)
    _mm512_mask_storeu_epi16(out + 32, __mmask32(m >> 32),
                             _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(x, 1)));
}

// With a view (`view` not null) the pairs' values come from it, else from
// the trie.
template <class Out>
ZEL_AVX512 dbcs_run euc_run(const unsigned char* image, const mbcs_view* view,
                            const unsigned char* in, std::size_t n, Out* out,
                            std::size_t room) noexcept {
  if (!euc_shaped(image)) return {0, 0};
  euc_tables tb;
  if (view == nullptr) {
    load_euc(image, tb);
  } else {
    for (int k = 0; k < 4; ++k) tb.row_of[k] = _mm512_load_si512(view->row_of + 32 * k);
    tb.odd = _mm512_load_si512(step_index.odd_words);
    tb.next = _mm512_load_si512(step_index.next);
    tb.lane_byte = _mm512_load_si512(step_index.lane_byte);
    tb.lane_len = _mm512_load_si512(step_index.lane_len);
  }
  const std::uint64_t even = 0x5555555555555555u;
  std::size_t i = 0, w = 0;
  while (i < n && w < room) {
    const std::size_t len = n - i < 64 ? n - i : 64;
    const std::uint64_t inside = low_bits64(len);
    const __m512i x = _mm512_maskz_loadu_epi8(__mmask64(inside), in + i);
    _mm_prefetch(reinterpret_cast<const char*>(in + i) + prefetch_ahead, _MM_HINT_T0);
    const std::uint64_t ascii = _mm512_cmplt_epu8_mask(x, _mm512_set1_epi8(char(0x80))) & inside;
    const std::uint64_t high =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8(char(0xA1))),
                               _mm512_set1_epi8(0x5E)) &
        inside;
    if (ascii == inside && room - w >= len) {  // ASCII only
      put_ascii(x, len, out + w);
      i += len;
      w += len;
      continue;
    }
    const std::uint64_t starts = high & ~(high << 1);
    const std::uint64_t even_runs = high & ~(high + (starts & even));
    const std::uint64_t leads = (even_runs & even) | (high & ~even_runs & ~even);
    const std::uint64_t bad = ~(ascii | high) | (leads & ~(high >> 1));
    const std::size_t limit = bad == 0 ? 64 : std::size_t(__builtin_ctzll(bad));
    const std::uint64_t chars = (ascii | leads) & low_bits64(limit);
    if (chars == 0) break;
    // The leads alone, at most 32, with their trails: their values.
    const std::uint64_t pairs = leads & low_bits64(limit);
    alignas(64) std::uint16_t pair_value[64] = {};
    std::uint32_t none = 0;
    if (pairs != 0) {
      const std::size_t np = std::size_t(__builtin_popcountll(pairs));
      __m512i b0, b1;
      pair_bytes(x, pairs, tb.next, b0, b1);
      const __mmask32 lanes = __mmask32(low_bits64(np));
      __m512i values;
      if (view != nullptr) {
        // The leads' rows from the 128 entries of row_of (two permutes and a
        // blend on bit 6 of lead - 0x80), then each pair's entry.
        const __m512i lead = _mm512_sub_epi16(b0, _mm512_set1_epi16(0x80));
        const __mmask32 upper = _mm512_test_epi16_mask(lead, _mm512_set1_epi16(0x40));
        const __m512i row = _mm512_mask_blend_epi16(
            upper, _mm512_permutex2var_epi16(tb.row_of[0], lead, tb.row_of[1]),
            _mm512_permutex2var_epi16(tb.row_of[2], lead, tb.row_of[3]));
        const __m512i index = _mm512_or_si512(_mm512_slli_epi16(row, 7),
                                              _mm512_and_si512(b1, _mm512_set1_epi16(0x7F)));
        const __mmask16 ok0 = __mmask16(lanes), ok1 = __mmask16(lanes >> 16);
        const __m512i v0 = view_values(view->rows, _mm512_castsi512_si256(index), ok0);
        __m512i v1 = _mm512_setzero_si512();
        if (ok1 != 0) v1 = view_values(view->rows, _mm512_extracti64x4_epi64(index, 1), ok1);
        values = _mm512_permutex2var_epi16(v0, tb.odd, v1);
        none = _mm512_mask_cmpeq_epi16_mask(lanes, values, _mm512_set1_epi16(-1));
      } else {
        const __m512i nodes = words_of(tb.to_map, b0);
        const std::uint32_t with_node =
            _mm512_mask_cmpneq_epu16_mask(lanes, nodes, _mm512_set1_epi16(-1));
        __mmask16 ok0 = __mmask16(with_node), ok1 = __mmask16(with_node >> 16);
        __m512i v0 = _mm512_setzero_si512(), v1 = v0;
        if (ok0 != 0)
          v0 = pair_values(image, tb, _mm512_castsi512_si256(nodes), _mm512_castsi512_si256(b1),
                           ok0);
        if (ok1 != 0)
          v1 = pair_values(image, tb, _mm512_extracti64x4_epi64(nodes, 1),
                           _mm512_extracti64x4_epi64(b1, 1), ok1);
        const std::uint32_t ok = std::uint32_t(ok0) | std::uint32_t(ok1) << 16;
        values = _mm512_permutex2var_epi16(v0, tb.odd, v1);
        none = (std::uint32_t(lanes) & ~ok) |
               _mm512_mask_cmpeq_epi16_mask(lanes, values, _mm512_set1_epi16(-1));
      }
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

ZEL_AVX512 dbcs_run euc_pairs_to_utf8_avx512(const unsigned char* image, const unsigned char* in,
                                             std::size_t n, unsigned char* out,
                                             std::size_t room) noexcept {
  return euc_run(image, nullptr, in, n, out, room);
}

ZEL_AVX512 dbcs_run euc_view_to_utf8_avx512(const unsigned char* image, const mbcs_view& view,
                                            const unsigned char* in, std::size_t n,
                                            unsigned char* out, std::size_t room) noexcept {
  return euc_run(image, &view, in, n, out, room);
}

ZEL_AVX512 dbcs_run euc_view_to_ucs2_avx512(const unsigned char* image, const mbcs_view& view,
                                            const unsigned char* in, std::size_t n, ucs2_t* out,
                                            std::size_t room) noexcept {
  return euc_run(image, &view, in, n, out, room);
}

namespace {

// From UCS-2: the from-index (256 row indexes) in registers, and the step's
// constants.
struct from_tables {
  __m512i index[8];
  __m512i odd, even, swap, base, two;
};

struct even_words {
  alignas(64) std::uint16_t index[32];
  constexpr even_words() noexcept : index{} {
    for (int i = 0; i < 32; ++i) index[i] = static_cast<std::uint16_t>(2 * i);
  }
};
constexpr even_words even_word;

// The from-entries' offsets of 16 units, from their row indexes and low
// bytes.
ZEL_AVX512 inline __m512i from_offsets(__m256i rows, __m256i low, __m512i base) noexcept {
  const __m512i at = _mm512_add_epi32(_mm512_cvtepu16_epi32(rows), _mm512_cvtepu16_epi32(low));
  return _mm512_add_epi32(_mm512_slli_epi32(at, 2), base);
}

}  // namespace

// UCS-2: 32 units a step.  A step of ASCII only is stored as it is.  Else
// the from-index entries of the units' high bytes come from four
// two-register word permutes and two blends, the from-entries (four bytes:
// the prefix record's index, then the code) from two dword gathers of 16,
// and the codes, byte swapped to put a two-byte code's first byte first,
// are compressed to the bytes they take.
namespace {

ZEL_AVX512 inline void load_from(const unsigned char* image, std::uint16_t two_byte_prefix,
                                 from_tables& tb) noexcept {
  for (int k = 0; k < 8; ++k) tb.index[k] = _mm512_loadu_si512(image + layout::from_index + 64 * k);
  tb.odd = _mm512_load_si512(step_index.odd_words);
  tb.even = _mm512_load_si512(even_word.index);
  tb.swap = word_swap_index();
  tb.base = _mm512_set1_epi32(int(table_view(image).data_offset()));
  tb.two = _mm512_set1_epi16(short(two_byte_prefix));
}

ZEL_AVX512 dbcs_run ucs2_run(const unsigned char* image, const from_tables& tb, const ucs2_t* in,
                             std::size_t n, unsigned char* out, std::size_t room) noexcept {
  std::size_t i = 0, w = 0;
  while (i < n) {
    const std::size_t k = n - i < 32 ? n - i : 32;
    const __mmask32 lanes = __mmask32(low_bits64(k));
    const __m512i v = _mm512_maskz_loadu_epi16(lanes, in + i);
    _mm_prefetch(reinterpret_cast<const char*>(in + i) + prefetch_ahead, _MM_HINT_T0);
    const __mmask32 ascii = _mm512_cmplt_epu16_mask(v, _mm512_set1_epi16(0x80));
    if ((~ascii & lanes) == 0 && room - w >= k) {
      _mm256_mask_storeu_epi8(out + w, lanes, _mm512_cvtepi16_epi8(v));
      i += k;
      w += k;
      continue;
    }
    const __m512i rows = words_of(tb.index, _mm512_srli_epi16(v, 8));
    // Entry offsets: data + 4 * (row + low byte), in dword lanes.
    const __m512i low = _mm512_and_si512(v, _mm512_set1_epi16(0xFF));
    const std::uint32_t wide = ~std::uint32_t(ascii) & std::uint32_t(lanes);
    __m512i g0 = _mm512_setzero_si512(), g1 = g0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
    if ((wide & 0xFFFF) != 0) {
      const __m512i off =
          from_offsets(_mm512_castsi512_si256(rows), _mm512_castsi512_si256(low), tb.base);
      g0 = _mm512_i32gather_epi32(off, image, 1);
    }
    if ((wide >> 16) != 0) {
      const __m512i off = from_offsets(_mm512_extracti64x4_epi64(rows, 1),
                                       _mm512_extracti64x4_epi64(low, 1), tb.base);
      g1 = _mm512_i32gather_epi32(off, image, 1);
    }
#pragma GCC diagnostic pop
    const __m512i codes =
        _mm512_mask_mov_epi16(_mm512_permutex2var_epi16(g0, tb.odd, g1), ascii, v);
    const __m512i prefixes = _mm512_permutex2var_epi16(g0, tb.even, g1);
    const __mmask32 one = ascii | _mm512_cmple_epu16_mask(codes, _mm512_set1_epi16(0xFF));
    const __mmask32 dbl = ~one & _mm512_cmpeq_epi16_mask(prefixes, tb.two);
    const __mmask32 surrogate = _mm512_cmpeq_epi16_mask(
        _mm512_and_si512(v, _mm512_set1_epi16(short(0xF800))), _mm512_set1_epi16(short(0xD800)));
    const std::uint32_t bad = std::uint32_t(surrogate | ~(one | dbl) | ~lanes);
    const code_put c = put_code_bytes(codes, tb.swap, dbl, bad, out + w, room - w);
    w += c.written;
    i += c.taken;
    if (c.full || c.taken < k) break;
  }
  return {i, w};
}

}  // namespace

ZEL_AVX512 dbcs_run ucs2_to_mbcs_avx512(const unsigned char* image, std::uint16_t two_byte_prefix,
                                        const ucs2_t* in, std::size_t n, unsigned char* out,
                                        std::size_t room) noexcept {
  from_tables tb;
  load_from(image, two_byte_prefix, tb);
  return ucs2_run(image, tb, in, n, out, room);
}

// UTF-8: decoded to UCS-2 into a buffer on the stack by the AVX-512 UTF-8
// kernel, which stops before anything ill-formed, and the buffer converted
// by the UCS-2 step.  A character the UCS-2 step leaves takes the input
// cursor back to its first byte: it is one unit of one, two or three bytes
// (the step stops at any surrogate, so no four-byte character lies before
// it).
ZEL_AVX512 dbcs_run utf8_to_mbcs_avx512(const unsigned char* image, std::uint16_t two_byte_prefix,
                                        const unsigned char* in, std::size_t n, unsigned char* out,
                                        std::size_t room) noexcept {
  constexpr std::size_t chunk = 256;
  from_tables tb;
  load_from(image, two_byte_prefix, tb);
  ucs2_t units[chunk];
  std::size_t r = 0, w = 0;
  while (r < n && w < room) {
    const std::size_t take = n - r < 3 * chunk ? n - r : 3 * chunk;
    const utf_run d = utf8_to_utf16_avx512(in + r, take, units, chunk);
    if (d.written == 0) break;
    const dbcs_run c = ucs2_run(image, tb, units, d.written, out + w, room - w);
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

#else

bool euc_shaped(const unsigned char*) noexcept { return false; }
dbcs_run euc_pairs_to_utf8_avx512(const unsigned char*, const unsigned char*, std::size_t,
                                  unsigned char*, std::size_t) noexcept {
  return {0, 0};
}
dbcs_run euc_view_to_utf8_avx512(const unsigned char*, const mbcs_view&, const unsigned char*,
                                 std::size_t, unsigned char*, std::size_t) noexcept {
  return {0, 0};
}
dbcs_run euc_view_to_ucs2_avx512(const unsigned char*, const mbcs_view&, const unsigned char*,
                                 std::size_t, ucs2_t*, std::size_t) noexcept {
  return {0, 0};
}
dbcs_run ucs2_to_mbcs_avx512(const unsigned char*, std::uint16_t, const ucs2_t*, std::size_t,
                             unsigned char*, std::size_t) noexcept {
  return {0, 0};
}
dbcs_run utf8_to_mbcs_avx512(const unsigned char*, std::uint16_t, const unsigned char*, std::size_t,
                             unsigned char*, std::size_t) noexcept {
  return {0, 0};
}

#endif

}  // namespace zel::simd

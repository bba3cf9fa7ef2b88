// Block kernels from Unicode to the ASCII double-byte code pages (type 2
// tables), AVX-512 (simd_dbcs_avx512.cpp): the from-direction's two table
// reads per character (the from-index entry of the high byte, then the
// from-row entry of the low one) done for 32 units a step, and the one or
// two bytes of each character written by a byte compress; and one from
// these code pages to UTF-8 (below).
//
// Each kernel converts the leading characters of its input exactly as the
// per-character writer converts them, and stops before the first one it
// leaves to the per-character step: a character without a code, a
// surrogate (a pair, a lone one), anything ill-formed or cut by the input
// end (UTF-8), a supplementary character, or one whose bytes do not fit in
// the room left.  Nothing after the bytes it reports is written.  Call only
// when simd::avx512_kernels holds, on a table image the loader has
// validated as a double-byte table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "conv/simd.hpp"

namespace zel::simd {

struct dbcs_run {
  std::size_t read, written;  // input units (or UTF-8 bytes) and output bytes
};

// The from-UCS-2 block paths of the two-byte code pages where the AVX-512
// kernels are not used: runs of BMP characters, each written by
// put(u, b) (which advances b past the one or two bytes of u, or returns
// false to leave u to the per-character step), with one room test per
// stretch (two bytes a unit).  ASCII stays itself; a surrogate ends the run
// (the pairing is the reader's).  Whether it moved.
template <class Put>
inline bool ucs2_bytes_run(const ucs2_t*& p, const ucs2_t* end, unsigned char*& o,
                           unsigned char* out_end, Put put) noexcept {
  const ucs2_t* q = p;
  unsigned char* b = o;
  for (;;) {
    const std::size_t left = std::size_t(end - q), room = std::size_t(out_end - b) / 2;
    const ucs2_t* const stop = q + (left < room ? left : room);
    const ucs2_t* const from = q;
    while (q != stop) {
      const std::uint32_t u = *q;
      if (u < 0x80) {
        const std::size_t n = copy_ascii_run(q, std::size_t(stop - q), b);
        q += n;
        b += n;
        continue;
      }
      if (is_surrogate(u) || !put(u, b)) goto done;
      ++q;
    }
    if (q == from) break;
  }
done:
  const bool moved = q != p;
  p = q;
  o = b;
  return moved;
}

// Moves a block path's cursors past what a kernel converted; whether it
// converted anything.
template <class In, class Out>
inline bool take_run(const dbcs_run& r, const In*& p, Out*& o) noexcept {
  p += r.read;
  o += r.written;
  return r.read != 0;
}

dbcs_run ucs2_to_dbcs_avx512(const unsigned char* image, const ucs2_t* in, std::size_t n,
                             unsigned char* out, std::size_t room) noexcept;
dbcs_run utf8_to_dbcs_avx512(const unsigned char* image, const unsigned char* in, std::size_t n,
                             unsigned char* out, std::size_t room) noexcept;

// The other way, to UTF-8: the leading characters of [in, in + n) that are
// ASCII or a pair with a value, converted exactly as the reader and the
// UTF-8 writer convert them while their bytes fit in `room`.  It stops
// before anything else: a single byte above 0x7F, a byte that is no
// character, a pair without a value or cut by the input end.
dbcs_run dbcs_to_utf8_avx512(const unsigned char* image, const unsigned char* in, std::size_t n,
                             unsigned char* out, std::size_t room) noexcept;

}  // namespace zel::simd

namespace zel::simd {

// Multi-byte code pages (type 3 tables) to UTF-8, AVX-512
// (simd_mbcs_avx512.cpp): runs of ASCII and of two-byte characters whose
// bytes are both 0xA1-0xFE (EUC), one trie node each, converted exactly as
// the reader and the writer convert them.  It stops before anything else:
// another byte, a two-byte character without a value or cut by the input
// end, a character whose output does not fit.  A table in which some byte
// 0xA1-0xFE does not lead a two-byte character (euc_shaped says) is not
// for it: it converts nothing.  Call only when simd::avx512_kernels holds, on a table
// image the loader has validated as a multi-byte table.
bool euc_shaped(const unsigned char* image) noexcept;
dbcs_run euc_pairs_to_utf8_avx512(const unsigned char* image, const unsigned char* in,
                                  std::size_t n, unsigned char* out, std::size_t room) noexcept;

}  // namespace zel::simd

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

#include "conv/simd.hpp"

namespace zel::simd {

struct dbcs_run {
  std::size_t read, written;  // input units (or UTF-8 bytes) and output bytes
};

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

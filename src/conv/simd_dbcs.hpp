// Block kernels from Unicode to the ASCII double-byte code pages (type 2
// tables), AVX-512 (simd_dbcs_avx512.cpp): the from-direction's two table
// reads per character (the from-index entry of the high byte, then the
// from-row entry of the low one) done for 32 units a step, and the one or
// two bytes of each character written by a byte compress.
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

}  // namespace zel::simd

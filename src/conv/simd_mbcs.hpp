// Block kernels of the multi-byte code pages (type 3 tables) through the
// table's derived view (codeset/mbcs_view.hpp), AVX-512
// (simd_mbcs_avx512.cpp): the runs of euc_pairs_to_utf8_avx512 (ASCII, and
// two-byte characters whose bytes are both 0xA1-0xFE, in a table that
// euc_shaped accepts), each pair's value one entry of the view, to UTF-8
// or to UCS-2.  They convert exactly as the reader and the writer convert
// and stop before anything else: another byte, a pair without a value or
// cut by the input end, a character whose output does not fit.  Call only
// when simd::avx512_kernels holds, with the view of the image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codeset/mbcs_view.hpp"
#include "conv/simd_dbcs.hpp"

namespace zel::simd {

dbcs_run euc_view_to_utf8_avx512(const unsigned char* image, const mbcs_view& view,
                                 const unsigned char* in, std::size_t n, unsigned char* out,
                                 std::size_t room) noexcept;
dbcs_run euc_view_to_ucs2_avx512(const unsigned char* image, const mbcs_view& view,
                                 const unsigned char* in, std::size_t n, ucs2_t* out,
                                 std::size_t room) noexcept;

// UCS-2 to a multi-byte code page, 32 units a step: the from-entries of
// the units (from-index entries held in registers, the entries by dword
// gathers), each one byte, or two where the entry names `two_byte_prefix`
// (a prefix record without leading bytes; 0xFFFF for none).  ASCII units
// stay themselves.  It stops before a surrogate, a character without a code
// or with leading bytes, and one whose bytes do not fit.  Call only when
// simd::avx512_kernels holds, on an image the loader has validated as a
// multi-byte table.
dbcs_run ucs2_to_mbcs_avx512(const unsigned char* image, std::uint16_t two_byte_prefix,
                             const ucs2_t* in, std::size_t n, unsigned char* out,
                             std::size_t room) noexcept;
// The same from UTF-8: the leading well-formed characters of [in, in + n)
// that the UCS-2 kernel takes; it also stops before anything ill-formed or
// cut by the input end, and before a supplementary character.
dbcs_run utf8_to_mbcs_avx512(const unsigned char* image, std::uint16_t two_byte_prefix,
                             const unsigned char* in, std::size_t n, unsigned char* out,
                             std::size_t room) noexcept;

}  // namespace zel::simd

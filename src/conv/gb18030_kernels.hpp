// GB18030 block kernels with AVX-512 F, BW, VL, VBMI and VBMI2
// (simd_gb18030_avx512.cpp), for the long stretches whose blocks of 512
// keys the converter has indexed (gb18030.cpp): the index entry of a block
// is the offset base - first of the one record that decides all its keys,
// shifted left by two, and the record's kind (1: value list, 2: base plus
// offset, 3: a single byte) in the low two bits; 0 for a block that needs
// a walk.  A kernel converts 16 characters a step, looks each one's entry
// and value up with gathers, and stops before the first character it does
// not take, which the per-character step then converts: nothing is
// substituted here.  Call only when simd::avx512_kernels is set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel.h"

namespace zel::simd {

struct gb_index {
  const std::int32_t* entry;    // 128 entries
  const unsigned char* values;  // the direction's value list (u16 elements)
  // From Unicode, the image's view of two-byte codes (codeset/gb18030_view.hpp),
  // or both null: its row_of and rows.
  const unsigned char* row_of;
  const std::uint16_t* rows;
};

// Two-byte codes to UCS-2: the leading pairs of [in, in + 2 * pairs) that
// are two-byte codes of a block of kind 1 or 2 and have a value other than
// 0xFFFF; returns how many (as many units written to out).
std::size_t gb_pairs_to_ucs2_avx512(const gb_index& ix, const unsigned char* in, std::size_t pairs,
                                    ucs2_t* out) noexcept;

// The same to UTF-8, taking only values of three bytes (0x800-0xFFFE); out
// has room for three bytes a pair.
std::size_t gb_pairs_to_utf8_avx512(const gb_index& ix, const unsigned char* in, std::size_t pairs,
                                    unsigned char* out) noexcept;

// Mixed text to UCS-2: the leading characters of [in, in + n) that are
// ASCII, two-byte codes of a block of kind 1 or 2 with a value other than
// 0xFFFF, or four-byte codes (of the BMP the same, of the supplementary
// planes as a pair of surrogates), 64 bytes a step while 67 bytes are left
// and the output has room for 64 units (a four-byte code between the steps
// is taken by itself); it also stops after a step of 64 ASCII bytes, which
// the caller's copy takes faster.  Returns the bytes read and sets
// *written to the units written.
std::size_t gb_mixed_to_ucs2_avx512(const gb_index& ix, const unsigned char* in, std::size_t n,
                                    ucs2_t* out, std::size_t room, std::size_t* written) noexcept;

// The same to UTF-8, while the output has room for 97 bytes (what 65 bytes
// of input can become).
std::size_t gb_mixed_to_utf8_avx512(const gb_index& ix, const unsigned char* in, std::size_t n,
                                    unsigned char* out, std::size_t room,
                                    std::size_t* written) noexcept;

// UCS-2 to GB18030: the leading units of [in, in + n) that are ASCII or lie
// in a block with an entry; out has room for four bytes a unit.  It also
// stops after a step of 16 one-byte results (ASCII, which the caller's
// copy takes faster).  Returns the units taken and sets *written to the
// bytes written.
std::size_t gb_from_ucs2_avx512(const gb_index& ix, const ucs2_t* in, std::size_t n,
                                unsigned char* out, std::size_t* written) noexcept;

// UTF-8 to GB18030: the leading well-formed three-byte sequences of
// [in, in + n) (no overlong form, no surrogate) of characters in a block
// with an entry, at most room / 4 of them.  Returns the bytes read and
// sets *written to the bytes written.
std::size_t gb_from_utf8_avx512(const gb_index& ix, const unsigned char* in, std::size_t n,
                                unsigned char* out, std::size_t room,
                                std::size_t* written) noexcept;

}  // namespace zel::simd

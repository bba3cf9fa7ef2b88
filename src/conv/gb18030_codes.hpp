// GB18030 code numbers, shared by the converters and the table compiler.
//
// Every code has a number: the two-byte codes b1 b2 (b1 0x81-0xFE, b2
// 0x40-0xFE, 0x7F included) are 1 to 24066, in order,
//   191 * (b1 - 0x81) + (b2 - 0x3F),
// and the four-byte codes b1 b2 b3 b4 (b1, b3 0x81-0xFE; b2, b4 0x30-0x39)
// follow from 24067 on,
//   24067 + ((10 * (b1 - 0x81) + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30).
// The supplementary planes, U+10000 to U+10FFFF, are the four-byte codes
// from 0x90 0x30 0x81 0x30 on, in order; the converters compute them and
// the table does not hold them.
#pragma once

#include <cstdint>

namespace zel::gb18030 {

inline constexpr std::int32_t trail_bytes = 191;  // 0x40-0xFE
inline constexpr std::int32_t lead_bytes = 126;   // 0x81-0xFE

// The last two-byte code number, and the first four-byte one.
inline constexpr std::int32_t two_byte_last = trail_bytes * lead_bytes;  // 24066
inline constexpr std::int32_t four_byte_first = two_byte_last + 1;       // 24067

// The supplementary planes: code number = value + supplementary_bias.
inline constexpr std::int32_t supplementary_first = 213067;  // 0x90 0x30 0x81 0x30, U+10000
inline constexpr std::int32_t supplementary_last = 1261642;  // 0xE3 0x32 0x9A 0x35, U+10FFFF
inline constexpr std::int32_t supplementary_bias = supplementary_first - 0x10000;  // 147531

// A supplementary value's place among the four-byte codes (its code number
// less four_byte_first), which the writer spells out in bytes.
inline constexpr std::int32_t supplementary_place_bias = supplementary_bias - four_byte_first;

// The code number of a four-byte code.
constexpr std::int32_t four_byte_number(unsigned b1, unsigned b2, unsigned b3,
                                        unsigned b4) noexcept {
  return four_byte_first +
         ((std::int32_t(b1 - 0x81) * 10 + std::int32_t(b2 - 0x30)) * lead_bytes +
          std::int32_t(b3 - 0x81)) *
             10 +
         std::int32_t(b4 - 0x30);
}

static_assert(two_byte_last == 24066 && four_byte_first == 24067);
static_assert(four_byte_number(0x90, 0x30, 0x81, 0x30) == supplementary_first);
static_assert(four_byte_number(0xE3, 0x32, 0x9A, 0x35) == supplementary_last);
static_assert(supplementary_last - supplementary_bias == 0x10FFFF);
static_assert(supplementary_bias == 147531 && supplementary_place_bias == 123464);

}  // namespace zel::gb18030

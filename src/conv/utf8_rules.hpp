// The UTF-8 and surrogate rules shared by every converter: the decoder, the
// encoder, surrogate pairing (UCS-2 input) and surrogate splitting (UCS-2
// output).
//
// Decoding is strict.  A well-formed sequence is one of
//
//   00..7F
//   C2..DF 80..BF
//   E0     A0..BF 80..BF        E1..EC, EE..EF 80..BF 80..BF
//   ED     80..9F 80..BF
//   F0     90..BF 80..BF 80..BF F1..F3 80..BF 80..BF 80..BF
//   F4     80..8F 80..BF 80..BF
//
// so overlong forms, encoded surrogates, values above U+10FFFF and the bytes
// C0, C1 and F5..FF never decode to a character.  Anything else is
// ill-formed and becomes one substitution per maximal subpart: the longest
// start of a well-formed sequence that is there (at least one byte) is
// consumed as one U+003F, and the next byte is read afresh, so a byte that
// could start a character is never swallowed.  E0 80 AF is three
// substitutions, F0 9F 98 41 one and then "A".
//
// Decoders return the character's value and the number of units it takes,
// or a length of 0 when the input ends inside a well-formed start: only
// then is the character incomplete.  A start that is already ill-formed is
// decided at once, whatever follows, so converting in pieces gives what one
// call gives.  Encoders write a character whole or not at all and report
// whether it fitted.
//
// The block kernels of simd.cpp (utf8_checked_run, utf8_three_decode_run)
// test the same rules in vector form; test_simd holds them against the
// decoder here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codeset/types.hpp"
#include "conv/room.hpp"
#include "zel.h"

namespace zel::conv {

struct decoded {
  std::uint32_t value;
  std::uint32_t length;  // 0: incomplete, nothing consumed
};

using zel::question_mark;

// Whether byte c (as c ^ 0x80) is a continuation byte 80..BF.
inline constexpr bool continuation(std::uint32_t c) noexcept { return c <= 0x3F; }

// The second byte of a three-byte sequence, by the low four bits of the
// first: 80..BF, but A0..BF after E0 (no overlong form) and 80..9F after ED
// (no surrogate).  c1 is the byte as it is; one subtraction and one
// comparison test both the range and that it is a continuation byte.
inline constexpr unsigned char three_second_low[16] = {
    0xA0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
inline constexpr unsigned char three_second_span[16] = {
    0x1F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x1F, 0x3F, 0x3F};
inline constexpr bool three_byte_start(std::uint32_t b, std::uint32_t c1) noexcept {
  return c1 - three_second_low[b & 0x0F] <= three_second_span[b & 0x0F];
}

// The same rule on the value of a whole three-byte sequence: neither below
// U+0800 (overlong) nor a surrogate.
inline constexpr bool three_byte_value(std::uint32_t v) noexcept {
  return v >= 0x800 && v - 0xD800 >= 0x800;
}

// The same for a four-byte sequence, (b & 0x07) << 6 | (c ^ 0x80): F0 needs
// 90..BF (no overlong form), F4 needs 80..8F (nothing above U+10FFFF).
inline constexpr bool four_byte_start(std::uint32_t v) noexcept { return v - 0x10 <= 0xFF; }

// The value of a sequence of two, three or four bytes from its first byte
// and the payloads (low six bits) of its continuation bytes: the one place
// of this arithmetic, for the decoders here and the block paths.
inline constexpr std::uint32_t payload(std::uint32_t c) noexcept { return c & 0x3F; }
inline constexpr std::uint32_t utf8_two_value(std::uint32_t b, std::uint32_t c1) noexcept {
  return (b & 0x1F) << 6 | c1;
}
inline constexpr std::uint32_t utf8_three_value(std::uint32_t b, std::uint32_t c1,
                                                std::uint32_t c2) noexcept {
  return (b & 0x0F) << 12 | c1 << 6 | c2;
}
inline constexpr std::uint32_t utf8_four_value(std::uint32_t b, std::uint32_t c1, std::uint32_t c2,
                                               std::uint32_t c3) noexcept {
  return (b & 0x07) << 18 | c1 << 12 | c2 << 6 | c3;
}

// The bytes of v in two (0x80-0x7FF), three (0x800-0xFFFF) or four bytes
// (0x10000-0x10FFFF), written at o without a room test.
inline void put_utf8_two(std::uint32_t v, unsigned char* o) noexcept {
  o[0] = static_cast<unsigned char>(0xC0 | v >> 6);
  o[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
}
inline void put_utf8_three(std::uint32_t v, unsigned char* o) noexcept {
  o[0] = static_cast<unsigned char>(0xE0 | v >> 12);
  o[1] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
  o[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
}
inline void put_utf8_four(std::uint32_t v, unsigned char* o) noexcept {
  o[0] = static_cast<unsigned char>(0xF0 | v >> 18);
  o[1] = static_cast<unsigned char>(0x80 | (v >> 12 & 0x3F));
  o[2] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
  o[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
}

// The decoder's answer for what is not a well-formed sequence of two or
// three bytes that lies wholly before the input end: four-byte sequences,
// and how much of an ill-formed or cut-off start is one substitution.  Out
// of line, so that the common sequences stay short in every loop.
[[gnu::noinline]] inline decoded decode_utf8_rest(const unsigned char* p,
                                                  const unsigned char* end) noexcept {
  const std::uint32_t b = p[0];
  const std::ptrdiff_t left = end - p;
  if (b < 0xC2) return {question_mark, 1};  // continuation byte, C0, C1
  if (b < 0xE0) {
    if (left < 2) return {0, 0};
    return {question_mark, 1};  // the second byte does not continue it
  }
  if (b < 0xF0) {
    if (left < 2) return {0, 0};
    if (!three_byte_start(b, p[1])) return {question_mark, 1};
    if (left < 3) return {0, 0};
    return {question_mark, 2};  // the third byte does not continue it
  }
  if (b > 0xF4) return {question_mark, 1};
  if (left < 2) return {0, 0};
  const std::uint32_t c1 = p[1] ^ 0x80u;
  if (!continuation(c1) || !four_byte_start((b & 0x07) << 6 | c1)) return {question_mark, 1};
  if (left < 3) return {0, 0};
  const std::uint32_t c2 = p[2] ^ 0x80u;
  if (!continuation(c2)) return {question_mark, 2};
  if (left < 4) return {0, 0};
  const std::uint32_t c3 = p[3] ^ 0x80u;
  if (!continuation(c3)) return {question_mark, 3};
  return {utf8_four_value(b, c1, c2, c3), 4};
}

// The decoder.  Values are at most 0x10FFFF and never a surrogate.
inline decoded decode_utf8(const unsigned char* p, const unsigned char* end) noexcept {
  const std::uint32_t b = p[0];
  if (b < 0x80) return {b, 1};
  const std::ptrdiff_t left = end - p;
  if (b - 0xC2 < 0x1E && left >= 2) {
    const std::uint32_t c1 = p[1] ^ 0x80u;
    if (continuation(c1)) return {utf8_two_value(b, c1), 2};
  } else if (b - 0xE0 < 0x10 && left >= 3) {
    const std::uint32_t c1 = p[1] ^ 0x80u, c2 = p[2] ^ 0x80u;
    const std::uint32_t v = utf8_three_value(b, c1, c2);
    if (continuation(c1 | c2) && three_byte_value(v)) return {v, 3};
  }
  return decode_utf8_rest(p, end);
}

// For block paths, which leave everything else to the per-character step: a
// well-formed sequence of two or three bytes that lies wholly before the
// input end gives its value and length; anything else false.
inline bool decode_utf8_two_three(const unsigned char* p, const unsigned char* end,
                                  std::uint32_t& value, std::uint32_t& length) noexcept {
  const std::uint32_t b = p[0];
  const std::ptrdiff_t left = end - p;
  if (b - 0xC2 < 0x1E) {
    if (left < 2) return false;
    const std::uint32_t c1 = p[1] ^ 0x80u;
    if (!continuation(c1)) return false;
    value = utf8_two_value(b, c1);
    length = 2;
    return true;
  }
  if (b - 0xE0 < 0x10) {
    if (left < 3) return false;
    const std::uint32_t c1 = p[1] ^ 0x80u, c2 = p[2] ^ 0x80u;
    if (!continuation(c1 | c2)) return false;
    const std::uint32_t v = utf8_three_value(b, c1, c2);
    if (!three_byte_value(v)) return false;
    value = v;
    length = 3;
    return true;
  }
  return false;
}

// Number of bytes the encoder writes for v.
inline constexpr std::uint32_t utf8_length(std::uint32_t v) noexcept {
  return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
}

// The encoder.  Writes nothing and returns false when the form does not fit.
inline bool encode_utf8(std::uint32_t v, unsigned char*& out, unsigned char* end) noexcept {
  const std::uint32_t n = utf8_length(v);
  if (!fits(out, end, n)) return false;
  unsigned char* o = out;
  switch (n) {
    case 1:
      o[0] = static_cast<unsigned char>(v);
      break;
    case 2:
      put_utf8_two(v, o);
      break;
    case 3:
      put_utf8_three(v, o);
      break;
    default:
      put_utf8_four(v, o);
      break;
  }
  out = o + n;
  return true;
}

// Surrogate pairing.  A lone low surrogate is 0x3F.  A high surrogate not
// followed by a low one is 0x3F too, and only the high surrogate is
// consumed: the unit after it is read afresh, so a character that follows a
// broken pair is never lost with it.
inline decoded pair_surrogates(const ucs2_t* p, const ucs2_t* end) noexcept {
  const std::uint32_t u = p[0];
  if (u < 0xD800 || u > 0xDFFF) return {u, 1};
  if (u >= 0xDC00) return {question_mark, 1};
  if (end - p < 2) return {0, 0};
  const std::uint32_t n = p[1];
  if (n >= 0xDC00 && n <= 0xDFFF) return {0x10000 + ((u & 0x3FF) << 10 | (n & 0x3FF)), 2};
  return {question_mark, 1};
}

// Surrogate splitting.  No reader makes a value above 0x10FFFF; should one
// arrive, it has no UTF-16 form (the split arithmetic would begin it with a
// low surrogate), so it is written as the one unit 0x3F.
inline bool split_surrogates(std::uint32_t v, ucs2_t*& out, ucs2_t* end) noexcept {
  if (v > 0x10FFFF) v = question_mark;
  if (v <= 0xFFFF) {
    if (out == end) return false;
    *out++ = static_cast<ucs2_t>(v);
    return true;
  }
  if (!fits(out, end, 2)) return false;
  out[0] = static_cast<ucs2_t>(0xD800 | (v - 0x10000) >> 10);
  out[1] = static_cast<ucs2_t>(0xDC00 | (v & 0x3FF));
  out += 2;
  return true;
}

}  // namespace zel::conv

// The UTF-8 and surrogate rules shared by every converter: the four-byte and
// three-byte decoders, the four-byte and three-byte encoders, surrogate
// pairing (UCS-2 input) and surrogate splitting (UCS-2 output).
//
// Decoders return the character's value and the number of units it takes,
// or a length of 0 when the input ends inside the character.  Encoders
// write a character whole or not at all and report whether it fitted.
#pragma once

#include <cstdint>

#include "zel.h"

namespace zel::conv {

struct decoded {
  std::uint32_t value;
  std::uint32_t length;  // 0: incomplete, nothing consumed
};

inline constexpr std::uint32_t question_mark = 0x3F;

// Four-byte decoder.  Only the low six bits of the following bytes count;
// overlong forms, surrogates and values above 0x10FFFF come out as they are.
inline decoded decode_utf8_4(const unsigned char* p, const unsigned char* end) noexcept {
  const std::uint32_t b = p[0];
  if (b < 0x80) return {b, 1};
  if (b < 0xC0 || b >= 0xF8) return {question_mark, 1};
  const std::ptrdiff_t left = end - p;
  if (b < 0xE0) {
    if (left < 2) return {0, 0};
    return {(b & 0x1F) << 6 | (p[1] & 0x3Fu), 2};
  }
  if (b < 0xF0) {
    if (left < 3) return {0, 0};
    return {(b & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu), 3};
  }
  if (left < 4) return {0, 0};
  return {(b & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu), 4};
}

// Three-byte decoder: every first byte from 0xE0 up starts a three-byte
// sequence and loses bit 4, so a four-byte sequence reads as a three-byte
// character followed by a lone continuation byte.
inline decoded decode_utf8_3(const unsigned char* p, const unsigned char* end) noexcept {
  const std::uint32_t b = p[0];
  if (b < 0x80) return {b, 1};
  if (b < 0xC0) return {question_mark, 1};
  const std::ptrdiff_t left = end - p;
  if (b < 0xE0) {
    if (left < 2) return {0, 0};
    return {(b & 0x1F) << 6 | (p[1] & 0x3Fu), 2};
  }
  if (left < 3) return {0, 0};
  return {(b & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu), 3};
}

// Number of bytes the four-byte encoder writes for v.
inline constexpr std::uint32_t utf8_length(std::uint32_t v) noexcept {
  return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
}

// Four-byte encoder (the three-byte encoder is the same for values of at
// most 0xFFFF).  Writes nothing and returns false when the form does not fit.
inline bool encode_utf8(std::uint32_t v, unsigned char*& out, unsigned char* end) noexcept {
  const std::uint32_t n = utf8_length(v);
  if (std::uint32_t(end - out) < n) return false;
  unsigned char* o = out;
  switch (n) {
    case 1:
      o[0] = static_cast<unsigned char>(v);
      break;
    case 2:
      o[0] = static_cast<unsigned char>(0xC0 | v >> 6);
      o[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
      break;
    case 3:
      o[0] = static_cast<unsigned char>(0xE0 | v >> 12);
      o[1] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
      o[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
      break;
    default:
      o[0] = static_cast<unsigned char>(0xF0 | v >> 18);
      o[1] = static_cast<unsigned char>(0x80 | (v >> 12 & 0x3F));
      o[2] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
      o[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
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

// Surrogate splitting.  Values above 0x10FFFF (only the four-byte UTF-8
// decoder makes them, from first bytes 0xF4-0xF7) have no UTF-16 form; the
// split arithmetic would begin them with a low surrogate, so they are written
// as the one unit 0x3F instead, like any other undecodable input.
inline bool split_surrogates(std::uint32_t v, ucs2_t*& out, ucs2_t* end) noexcept {
  if (v > 0x10FFFF) v = question_mark;
  if (v <= 0xFFFF) {
    if (out == end) return false;
    *out++ = static_cast<ucs2_t>(v);
    return true;
  }
  if (end - out < 2) return false;
  out[0] = static_cast<ucs2_t>(0xD800 | (v - 0x10000) >> 10);
  out[1] = static_cast<ucs2_t>(0xDC00 | (v & 0x3FF));
  out += 2;
  return true;
}

}  // namespace zel::conv

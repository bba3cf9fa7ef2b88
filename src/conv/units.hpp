// Readers and writers for the Unicode sides of the converters (UTF-8 and
// UCS-2) and for the pass-through codeset.  The table-driven families add
// their own in their files; all of them plug into conv::run (loop.hpp).
#pragma once

#include <cstdint>

#include "conv/loop.hpp"
#include "conv/utf8_rules.hpp"
#include "zel.h"

namespace zel::conv {

// A reader without state: commit() has nothing to do.
struct stateless_reader {
  static void commit(cs_t&, const read_result&) noexcept {}
};

// UTF-8 input, decoded strictly (utf8_rules.hpp): every character up to
// U+10FFFF is one value, so a supplementary character that a codeset lacks
// is one substitution.
struct utf8_reader : stateless_reader {
  using unit = unsigned char;
  explicit utf8_reader(const cs_t&) noexcept {}
  static read_result read(const cs_t&, const unit* p, const unit* end) noexcept {
    const decoded d = decode_utf8(p, end);
    return {d.value, d.length};
  }
};

// UCS-2 input, each unit alone (surrogates are not paired): the
// pass-through codeset only, which keeps each unit's low 8 bits.
struct ucs2_reader : stateless_reader {
  using unit = ucs2_t;
  explicit ucs2_reader(const cs_t&) noexcept {}
  static read_result read(const cs_t&, const unit* p, const unit*) noexcept { return {*p, 1}; }
};

// UCS-2 input with surrogate pairing: a pair is one value above 0xFFFF,
// which a table codeset's writer substitutes once.
struct ucs2_pair_reader : stateless_reader {
  using unit = ucs2_t;
  explicit ucs2_pair_reader(const cs_t&) noexcept {}
  static bool alone(unit u) noexcept { return u - 0xD800u >= 0x800; }
  static read_result read(const cs_t&, const unit* p, const unit* end) noexcept {
    const decoded d = pair_surrogates(p, end);
    return {d.value, d.length};
  }
};

// One byte, taken as its value (pass-through codeset).
struct byte_reader : stateless_reader {
  using unit = unsigned char;
  explicit byte_reader(const cs_t&) noexcept {}
  static read_result read(const cs_t&, const unit* p, const unit*) noexcept { return {*p, 1}; }
};

// One UCS-2 unit; the loop has found room for it.
struct ucs2_writer {
  using unit = ucs2_t;
  explicit ucs2_writer(const cs_t&) noexcept {}
  static bool write(cs_t&, std::uint32_t v, unit*& o, unit*) noexcept {
    *o++ = static_cast<unit>(v);
    return true;
  }
};

// UCS-2 output with surrogate splitting.
struct ucs2_split_writer {
  using unit = ucs2_t;
  explicit ucs2_split_writer(const cs_t&) noexcept {}
  static bool write(cs_t&, std::uint32_t v, unit*& o, unit* end) noexcept {
    return split_surrogates(v, o, end);
  }
};

// UTF-8 output.
struct utf8_writer {
  using unit = unsigned char;
  explicit utf8_writer(const cs_t&) noexcept {}
  static bool write(cs_t&, std::uint32_t v, unit*& o, unit* end) noexcept {
    return encode_utf8(v, o, end);
  }
};

// One byte holding the low 8 bits of the value (pass-through codeset).
struct byte_writer {
  using unit = unsigned char;
  explicit byte_writer(const cs_t&) noexcept {}
  static bool write(cs_t&, std::uint32_t v, unit*& o, unit*) noexcept {
    *o++ = static_cast<unit>(v);
    return true;
  }
};

}  // namespace zel::conv

// The UTF-8 codeset's block paths.
#include "conv/unicode_blocks.hpp"

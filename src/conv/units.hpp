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

// A decoded unit sequence as a reader's result: the decoders give the
// question mark for ill-formed input (a maximal subpart of one to three
// units), and only a lone '?' is one itself: decoding is strict, so no
// longer well-formed sequence is U+003F.
template <class Unit>
read_result decoded_result(const decoded& d, const Unit* p) noexcept {
  read_result r{d.value, d.length};
  if (d.value == question_mark && d.length != 0 && *p != Unit(question_mark)) r.bad = bad_malformed;
  return r;
}

// UTF-8 input, decoded strictly (utf8_rules.hpp): every character up to
// U+10FFFF is one value, so a supplementary character that a codeset lacks
// is one substitution.
struct utf8_reader : stateless_reader, substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = true;
  explicit utf8_reader(const cs_t& cs) noexcept : substitutions(cs) {}
  static read_result read(const cs_t&, const unit* p, const unit* end) noexcept {
    return decoded_result(decode_utf8(p, end), p);
  }
};

// UCS-2 input, each unit alone (surrogates are not paired): the
// pass-through codeset only, which keeps each unit's low 8 bits.
struct ucs2_reader : stateless_reader {
  using unit = ucs2_t;
  static constexpr bool ascii_transparent = true, unicode_side = true;
  explicit ucs2_reader(const cs_t&) noexcept {}
  static read_result read(const cs_t&, const unit* p, const unit*) noexcept { return {*p, 1}; }
};

// UCS-2 input with surrogate pairing: a pair is one value above 0xFFFF,
// which a table codeset's writer substitutes once.
struct ucs2_pair_reader : stateless_reader, substitutions {
  using unit = ucs2_t;
  static constexpr bool ascii_transparent = true, unicode_side = true;
  explicit ucs2_pair_reader(const cs_t& cs) noexcept : substitutions(cs) {}
  static bool alone(unit u) noexcept { return u - 0xD800u >= 0x800; }
  static read_result read(const cs_t&, const unit* p, const unit* end) noexcept {
    return decoded_result(pair_surrogates(p, end), p);
  }
};

// One byte, taken as its value (pass-through codeset).
struct byte_reader : stateless_reader {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = false;
  explicit byte_reader(const cs_t&) noexcept {}
  static read_result read(const cs_t&, const unit* p, const unit*) noexcept { return {*p, 1}; }
};

// One UCS-2 unit; the loop has found room for it.
struct ucs2_writer {
  using unit = ucs2_t;
  static constexpr bool ascii_transparent = true, unicode_side = true;
  explicit ucs2_writer(const cs_t&) noexcept {}
  static bool write(cs_t&, std::uint32_t v, unit*& o, unit*) noexcept {
    *o++ = static_cast<unit>(v);
    return true;
  }
};

// UCS-2 output with surrogate splitting.
struct ucs2_split_writer {
  using unit = ucs2_t;
  static constexpr bool ascii_transparent = true, unicode_side = true;
  explicit ucs2_split_writer(const cs_t&) noexcept {}
  static bool write(cs_t&, std::uint32_t v, unit*& o, unit* end) noexcept {
    return split_surrogates(v, o, end);
  }
};

// UTF-8 output.
struct utf8_writer {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = true;
  explicit utf8_writer(const cs_t&) noexcept {}
  static bool write(cs_t&, std::uint32_t v, unit*& o, unit* end) noexcept {
    return encode_utf8(v, o, end);
  }
};

// One byte holding the low 8 bits of the value (pass-through codeset).  A
// value above 0xFF has no byte of its own: it is counted, and refused in
// the stopping mode.
struct byte_writer : substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = false;
  explicit byte_writer(const cs_t& cs) noexcept : substitutions(cs) {}
  bool write(cs_t&, std::uint32_t v, unit*& o, unit*) const noexcept {
    if (v > 0xFF) {
      if (refuse()) return false;
      substituted();
    }
    *o++ = static_cast<unit>(v);
    return true;
  }
};

}  // namespace zel::conv

// The block paths of the Unicode readers (partial specialisations for every
// writer) must be seen wherever a converter instantiates those readers, so
// they come with the readers' header; they need the types above, hence the
// include at the end.
#include "conv/utf8_blocks.hpp"

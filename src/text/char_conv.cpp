// Character conversion: one native character to one UCS-2 unit (or a 32-bit
// value) and back, character lengths, and whole NUL-terminated strings
// converted one character at a time.  Every conversion is one call of the
// counted dispatchers with a window of one character.
#include "text/char_conv.hpp"

#include "codeset/codeset.hpp"
#include "codeset/types.hpp"
#include "conv/utf8_rules.hpp"

namespace zel {

namespace {

// Bytes a character at s of a NUL-terminated string is offered: four, or up
// to and including the terminator when it stands among them.
inline std::size_t window(const char* s) noexcept {
  for (std::size_t i = 0; i < max_native_char; ++i)
    if (s[i] == 0) return i + 1;
  return max_native_char;
}

// One call of zel_to_ucs2_r on [s, s + n) into `room` units at out.
struct attempt {
  int status;
  std::size_t consumed;  // bytes
  std::size_t written;   // units
};

inline attempt to_units(cs_t* cs, const char* s, std::size_t n, ucs2_t* out,
                        std::size_t room) noexcept {
  const char* in = s;
  std::size_t left = n;
  ucs2_t* o = out;
  std::size_t free = room;
  const int status = zel_to_ucs2_r(cs, &in, &left, &o, &free);
  return {status, n - left, room - free};
}

// The value of a character delivered as two units (the table of the
// second attempt of zel_mbtowc32).
inline std::uint32_t combine(ucs2_t u1, ucs2_t u2) noexcept {
  if (u1 >= 0xD800 && u1 <= 0xDBFF) {
    if (u2 >= 0xDC00 && u2 <= 0xDFFF)
      return 0x10000 + ((std::uint32_t(u1 & 0x3FF) << 10) | (u2 & 0x3FF));
    return question_mark;
  }
  if (u1 >= 0xDC00 && u1 <= 0xDFFF) return question_mark;
  return u1;  // the second unit is dropped
}

// Shared by zel_mbtowc32 and its bounded form.  With `bounded`, s is a
// NUL-terminated string and n its window: a character that the terminator
// cuts off, or that takes the terminator along, becomes one substituted byte.
int mbtowc32(cs_t* cs, std::uint32_t* pwc, const char* s, std::size_t n, bool bounded) noexcept {
  if (s == nullptr) return 0;
  std::uint32_t scratch;
  if (pwc == nullptr) pwc = &scratch;
  const bool cut = bounded && s[n - 1] == 0;
  ucs2_t units[2];
  const attempt a = to_units(cs, s, n, units, 1);
  if (a.written == 1) {
    if (units[0] == 0) {
      *pwc = 0;
      return 0;
    }
    if (cut && a.consumed == n) {
      *pwc = question_mark;
      return 1;
    }
    *pwc = units[0];
    return int(a.consumed);
  }
  if (a.status != CONV_FULL) {
    if (cut && a.status == CONV_PARTIAL) {
      *pwc = question_mark;
      return 1;
    }
    return -1;
  }
  // The character needs two units: convert it again with room for both.
  const attempt b = to_units(cs, s, n, units, 2);
  if (b.written != 2) return -1;
  if (cut && b.consumed == n) {
    *pwc = question_mark;
    return 1;
  }
  *pwc = combine(units[0], units[1]);
  return int(b.consumed);  // this path has no zero test
}

int mbtowc16(cs_t* cs, ucs2_t* pwc, const char* s, std::size_t n, bool bounded) noexcept {
  if (s == nullptr) return 0;
  ucs2_t scratch;
  if (pwc == nullptr) pwc = &scratch;
  const bool cut = bounded && s[n - 1] == 0;
  const attempt a = to_units(cs, s, n, pwc, 1);
  if (a.written == 0) {
    if (cut) {
      // Cut off by the terminator, or a pair that would take it along: only
      // the stateless UTF-8 and GB18030 converters deliver pairs, so trying
      // again with room for both units changes no state.
      bool substituted = a.status == CONV_PARTIAL;
      if (a.status == CONV_FULL) {
        ucs2_t pair[2];
        const attempt b = to_units(cs, s, n, pair, 2);
        substituted = b.written == 2 && b.consumed == n;
      }
      if (substituted) {
        *pwc = question_mark;
        return 1;
      }
    }
    return -1;
  }
  if (*pwc == 0) return 0;
  if (cut && a.consumed == n) {
    *pwc = question_mark;
    return 1;
  }
  return int(a.consumed);
}

}  // namespace

int wctomb_units(cs_t* cs, char* s, const ucs2_t* units, std::size_t n) noexcept {
  const ucs2_t* in = units;
  size_t left = n;
  char* out = s;
  size_t room = max_native_char;
  const int status = zel_from_ucs2_r(cs, &in, &left, &out, &room);
  if (status != CONV_DONE || left != 0) return -1;
  return int(max_native_char - room);
}

namespace {

// Lengths in the UTF-8 codeset (a first byte of 0x80 or more), from the
// decoder the converter uses: what zel_mblen and zel_mbtowc would report,
// without the call.  The terminator continues no sequence, so within the
// window the decoder always decides: a character, or an ill-formed start
// that is one substitution of its own length.
inline std::size_t utf8_length(const char* p, bool full) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  const conv::decoded d = conv::decode_utf8(b, b + window(p));
  if (d.length == 0) return 1;              // not reached, as above
  if (!full && d.value > 0xFFFF) return 1;  // needs a pair
  return d.length;
}

enum class shortcut { one, utf8, convert };

inline shortcut length_shortcut(const cs_t* cs, unsigned char b) noexcept {
  // UTF-8 before the switch: its lengths are the commonest question here,
  // and one compare answers it sooner than the family's jump.
  if (is_utf8(cs->type)) return b < 0x80 ? shortcut::one : shortcut::utf8;
  switch (family_of(cs->type)) {
    case family::dbcs:
    case family::mbcs:
    case family::gb18030:
      // The converters copy ASCII without decoding it.
      return b < 0x80 ? shortcut::one : shortcut::convert;
    case family::eb_dbcs:
      return shortcut::convert;  // shift bytes and state
    case family::sbcs:
    case family::eb_sbcs:
    case family::utf8:
    case family::os:  // and every type without a family: one byte, one unit
      break;
  }
  return shortcut::one;  // every byte is one character
}

}  // namespace

int zel_mbtowc32(cs_t* cs, std::uint32_t* pwc, const char* s, std::size_t n) noexcept {
  return mbtowc32(cs, pwc, s, n, false);
}

int str_mbtowc(cs_t* cs, ucs2_t* pwc, const char* s) noexcept {
  return s == nullptr ? 0 : mbtowc16(cs, pwc, s, window(s), true);
}

int str_mbtowc32(cs_t* cs, std::uint32_t* pwc, const char* s) noexcept {
  return s == nullptr ? 0 : mbtowc32(cs, pwc, s, window(s), true);
}

std::size_t full_length_converted(cs_t* cs, const char* p) noexcept {
  const int r = str_mblen(cs, p);
  return r < 1 ? 1 : std::size_t(r);
}

std::size_t unit_length_converted(cs_t* cs, const char* p) noexcept {
  const int r = str_mbtowc(cs, nullptr, p);
  return r < 1 ? 1 : std::size_t(r);
}

std::size_t full_length_any(cs_t*& cs, const char* p) noexcept {
  cs = resolve(cs);
  switch (length_shortcut(cs, static_cast<unsigned char>(*p))) {
    case shortcut::one:
      return 1;
    case shortcut::utf8:
      return utf8_length(p, true);
    default:
      return full_length_converted(cs, p);
  }
}

std::size_t unit_length_any(cs_t*& cs, const char* p) noexcept {
  cs = resolve(cs);
  switch (length_shortcut(cs, static_cast<unsigned char>(*p))) {
    case shortcut::one:
      return 1;
    case shortcut::utf8:
      return utf8_length(p, false);
    default:
      return unit_length_converted(cs, p);
  }
}

}  // namespace zel

using zel::str_mbtowc;

extern "C" {

ZEL_API int zel_mbtowc(cs_t* cs, ucs2_t* pwc, const char* s, size_t n) {
  return zel::mbtowc16(cs, pwc, s, n, false);
}

ZEL_API int zel_mblen(cs_t* cs, const char* s, size_t n) {
  return zel::zel_mbtowc32(cs, nullptr, s, n);
}

ZEL_API int zel_wctomb(cs_t* cs, char* s, ucs2_t wc) {
  if (s == nullptr) return 0;
  return zel::wctomb_units(cs, s, &wc, 1);
}

ZEL_API ptrdiff_t zel_mbstowcs(cs_t* cs, ucs2_t* pwcs, const char* s, size_t n) {
  cs_t copy = zel::initial_copy(cs);
  if (s == nullptr) s = "";  // a missing string converts as the empty one
  if (pwcs == nullptr) {
    ptrdiff_t count = 0;
    for (;;) {
      const int r = str_mbtowc(&copy, nullptr, s);
      if (r < 0) return -1;
      if (r == 0) return count;
      ++count;
      s += r;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const int r = str_mbtowc(&copy, pwcs, s);
    if (r < 0) return -1;
    if (r == 0) return ptrdiff_t(i);  // the terminator is stored, not counted
    ++pwcs;
    s += r;
  }
  return ptrdiff_t(n);
}

ZEL_API ptrdiff_t zel_wcstombs(cs_t* cs, char* s, const ucs2_t* pwcs, size_t n) {
  cs_t copy = zel::initial_copy(cs);
  static const ucs2_t empty[1] = {0};
  if (pwcs == nullptr) pwcs = empty;  // a missing string converts as the empty one
  if (s == nullptr) {
    ptrdiff_t total = 0;
    for (;; pwcs += zel::character_units(pwcs)) {
      char scratch[zel::max_native_char];
      const int r = zel::wctomb_units(&copy, scratch, pwcs, zel::character_units(pwcs));
      if (r < 0) return -1;
      total += r;
      if (r > 0 && scratch[r - 1] == 0) return total - 1;
      // A unit that yields no bytes does not end the scan.
    }
  }
  size_t room = n;
  char* out = s;
  for (;; pwcs += zel::character_units(pwcs)) {
    const ucs2_t* in = pwcs;
    size_t left = zel::character_units(pwcs);
    char* const before = out;
    const int status = zel_from_ucs2_r(&copy, &in, &left, &out, &room);
    if (status == CONV_FULL) {
      // The character does not fit: end the output after the whole ones.
      if (room > 0) *out = 0;
      return ptrdiff_t(n - room);
    }
    if (left != 0) return -1;
    if (out != before && out[-1] == 0) return ptrdiff_t(n - 1 - room);
  }
}

}  // extern "C"

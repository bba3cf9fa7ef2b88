// case_native.cpp - case mapping of native multibyte strings in place, and
// comparison of native strings without regard to case.
//
// Characters are taken apart and put back together through the
// per-character layer (zel_mbtowc, zel_wctomb) on a private copy of the
// caller's descriptor: like every string function, these read a string from
// its start in the initial shift state and leave the caller's state alone.  Every scan goes through
// the bounded form str_mbtowc (char_conv.hpp) and never reads beyond the
// terminator: a character cut off by the terminator counts as one
// substituted byte (U+003F), as in every other scan of the library.
//
// Shift state (the stateful EBCDIC double-byte codesets, type 4).  The
// length of a character as read includes a shift byte that precedes it
// ("SI a" is two bytes), and the bytes written for its mapping include a
// shift byte only when the output state differs.  So before writing, the
// mapping functions set from_state to the state the input was in where the
// character starts, and replace the character only when its mapping comes
// back with as many bytes and leaves the output in the state the input has
// after it: the mapped string keeps its shift structure.  Without this, a
// letter right after a shift-in would never be mapped, and an unmapped
// value in a double-byte run (written as 0x0F 0x6F) could close the run in
// the middle.  The comparisons read two strings, each with a shift state of
// its own, both starting in the initial state.
//
// Fast path: in the ASCII-based codesets (every type but the two EBCDIC
// ones) a byte below 0x80 is the ASCII character of that value in both
// directions, so ASCII letters are mapped and compared without a
// conversion.  The result is the one the conversion would give.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codeset/codeset.hpp"
#include "codeset/types.hpp"
#include "text/char_conv.hpp"
#include "text/unicode_tables.hpp"
#include "zel.h"

namespace zel {
namespace {

// The pass-through codeset (and every type without a converter family)
// writes a unit as its low 8 bits, without substitution.
inline bool passes_through(const cs_t* cs) noexcept { return family_of(cs->type) == family::os; }

inline unsigned ascii_upper(unsigned b) noexcept { return b - 'a' < 26 ? b - 0x20 : b; }
inline unsigned ascii_lower(unsigned b) noexcept { return b - 'A' < 26 ? b + 0x20 : b; }

// One character of a NUL-terminated string, offered at most `limit` bytes
// (zel_strnicmp's bytes still to compare) and never more than four, the
// native character limit.  A terminator within the window bounds it as in
// str_mbtowc; otherwise a limit below four gives the character exactly
// `limit` bytes, and one that does not fit in them fails.
inline int char_at(cs_t* cs, ucs2_t* w, const char* s, std::size_t limit) noexcept {
  if (limit >= max_native_char) return str_mbtowc(cs, w, s);
  for (std::size_t i = 0; i < limit; ++i)
    if (s[i] == 0) return str_mbtowc(cs, w, s);
  return zel_mbtowc(cs, w, s, limit);
}

template <bool Upper>
char* map_native(cs_t* cs, char* s) noexcept {
  if (s == nullptr) return s;
  cs_t copy = initial_copy(cs);
  cs = &copy;
  const bool ascii = is_ascii_based(cs->type);
  // A mapping above U+00FF cannot be written in the pass-through codeset;
  // its converter would drop the high bits (U+00FF would upper-case to
  // U+0178 and come out as 0x78, "x"), so such a character stays as it was.
  const ucs2_t max_unit = passes_through(cs) ? 0xFF : 0xFFFF;
  const bool stateful = is_stateful(cs->type);
  char* p = s;
  while (*p != 0) {
    const unsigned b = static_cast<unsigned char>(*p);
    if (ascii && b < 0x80) {
      *p++ = static_cast<char>(Upper ? ascii_upper(b) : ascii_lower(b));
      continue;
    }
    ucs2_t w;
    const std::uint8_t state_before = cs->to_state;
    const int len = str_mbtowc(cs, &w, p);
    if (len < 0) break;  // no code unit: the rest of the string stays as it was
    const ucs2_t m = Upper ? uni_to_upper(w) : uni_to_lower(w);
    if (m != w && m <= max_unit) {
      char buf[max_native_char];
      if (stateful) cs->from_state = state_before;
      // The string never changes length: a mapping that converts to another
      // number of bytes leaves the character alone.
      if (zel_wctomb(cs, buf, m) == len && (!stateful || cs->from_state == cs->to_state))
        std::memcpy(p, buf, std::size_t(len));
    }
    p += len == 0 ? 1 : len;
  }
  return s;
}

// zel_stricmp (counted false) and zel_strnicmp.  Each string moves by the
// length of its own character: two characters of different lengths can
// compare equal (an unmapped double-byte character and a question mark both
// read as U+003F), and moving the second string by the first one's length
// could step over its terminator.  For the same reason each string keeps its
// own count of bytes still to compare; the comparison ends with 0 when
// either count runs out.  For characters of equal lengths, the usual case,
// both strings and both counts move together.
int compare_native(cs_t* cs, const char* s1, const char* s2, bool counted, std::size_t n) noexcept {
  cs_t copy = initial_copy(cs);
  cs = &copy;
  const bool ascii = is_ascii_based(cs->type);
  std::size_t n1 = n, n2 = n;
  std::uint8_t state1 = cs->to_state, state2 = cs->to_state;
  for (;;) {
    const unsigned b1 = static_cast<unsigned char>(*s1);
    const unsigned b2 = static_cast<unsigned char>(*s2);
    if (b1 == 0 || b2 == 0) {
      cs->to_state = state1;
      return int(b1) - int(b2);
    }
    std::size_t step1 = 1, step2 = 1;
    if (ascii && b1 < 0x80 && b2 < 0x80) {
      const int d = int(ascii_lower(b1)) - int(ascii_lower(b2));
      if (d != 0) return d;  // the fast path leaves every state alone
    } else {
      ucs2_t w1 = 0, w2 = 0;
      cs->to_state = state1;
      const int r1 = char_at(cs, &w1, s1, counted ? n1 : max_native_char);
      state1 = cs->to_state;
      // Both characters are read even when the first does not convert: a
      // failed read can still pass shift bytes, and the two strings' states
      // must move alike, or a string would not compare equal to itself.
      cs->to_state = state2;
      const int r2 = char_at(cs, &w2, s2, counted ? n2 : max_native_char);
      state2 = cs->to_state;
      cs->to_state = state1;
      int d;
      if (r1 >= 0 && r2 >= 0) {
        d = int(uni_to_lower(w1)) - int(uni_to_lower(w2));
        if (r1 > 0) step1 = std::size_t(r1);
        if (r2 > 0) step2 = std::size_t(r2);
      } else {
        // A character that does not convert is compared by its first byte.
        d = int(b1) - int(b2);
      }
      if (d != 0) return d;
    }
    if (counted) {
      if (step1 >= n1 || step2 >= n2) return 0;
      n1 -= step1;
      n2 -= step2;
    }
    s1 += step1;
    s2 += step2;
  }
}

}  // namespace
}  // namespace zel

extern "C" {

ZEL_API char* zel_strupper(cs_t* cs, void*, char* s) { return zel::map_native<true>(cs, s); }

ZEL_API char* zel_strlower(cs_t* cs, void*, char* s) { return zel::map_native<false>(cs, s); }

ZEL_API int zel_stricmp(cs_t* cs, void*, const char* s1, const char* s2) {
  return zel::compare_native(cs, s1, s2, false, 0);
}

ZEL_API int zel_strnicmp(cs_t* cs, void*, const char* s1, const char* s2, size_t n) {
  if (n == 0) return 0;
  return zel::compare_native(cs, s1, s2, true, n);
}

}  // extern "C"

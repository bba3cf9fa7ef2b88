// Internal interface of the per-character layer: the 32-bit character
// conversion under zel_mblen, and the character queries that every scan over
// a NUL-terminated native string goes through.
//
// Scans never read beyond the terminator.  A character of such a string is
// offered four bytes, or, when the terminator stands among those four, only
// the bytes up to and including it.  A character that the converter cannot
// complete without the terminator (the input ends inside it), or that takes
// the terminator as one of its own bytes (a double-byte first byte directly
// before the NUL), counts as one substituted character: it is one byte long
// and converts to U+003F.  The scan then stops at the terminator.  (In
// UTF-8 the terminator never continues a sequence, so the converter itself
// ends a start cut by it: one substitution of all the start's bytes.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "codeset/types.hpp"
#include "zel.h"

namespace zel {

// zel_mbtowc with a 32-bit result: characters outside the Basic Multilingual
// Plane, delivered by the converter as a surrogate pair, are combined.
int zel_mbtowc32(cs_t* cs, std::uint32_t* pwc, const char* s, std::size_t n) noexcept;

// zel_mbtowc(cs, pwc, s, 4) on a NUL-terminated string, bounded as above.
int str_mbtowc(cs_t* cs, ucs2_t* pwc, const char* s) noexcept;

// zel_mbtowc32(cs, pwc, s, 4) on a NUL-terminated string, bounded as above.
int str_mbtowc32(cs_t* cs, std::uint32_t* pwc, const char* s) noexcept;

// The units of the UCS-2 character at p: 2 for a surrogate pair, else 1.
// A pair is one character to every converter that pairs surrogates (and two
// one-unit characters to the pass-through codeset, which gives the same).
inline std::size_t character_units(const ucs2_t* p) noexcept {
  return p[0] - 0xD800u < 0x400 && p[1] - 0xDC00u < 0x400 ? 2 : 1;
}

// zel_wctomb on the n units of one character (character_units): the bytes
// written to s (room for four), or -1 when it does not convert whole.
int wctomb_units(cs_t* cs, char* s, const ucs2_t* units, std::size_t n) noexcept;

// zel_mblen(cs, s, 4) on a NUL-terminated string, bounded as above.
inline int str_mblen(cs_t* cs, const char* s) noexcept { return str_mbtowc32(cs, nullptr, s); }

// The two character lengths of the string functions, a result below 1
// counted as 1: the full length (str_mblen; characters outside the BMP
// whole) and the unit length (str_mbtowc; such characters one byte long).
// A null descriptor is resolved on the first call and written back, so a
// scan resolves it once.  The single-byte, pass-through and UTF-8 codesets,
// and ASCII bytes of the ASCII-based multibyte codesets, are answered
// without a conversion; the answer is the one the conversion would give.
std::size_t full_length_any(cs_t*& cs, const char* p) noexcept;
std::size_t unit_length_any(cs_t*& cs, const char* p) noexcept;

// The commonest answer inline: a byte that is one character whatever
// follows it (every byte of the single-byte table codesets, an ASCII byte
// of every codeset but the stateful EBCDIC one; the pass-through codeset's
// other bytes take the call, which answers 1 as well).
inline bool one_byte_character(const cs_t* cs, const char* p) noexcept {
  const unsigned t = cs->type;
  if (is_single_byte_table(t)) return true;
  return static_cast<unsigned char>(*p) < 0x80 && !is_stateful(t);
}

inline std::size_t full_length(cs_t*& cs, const char* p) noexcept {
  if (cs != nullptr && one_byte_character(cs, p)) return 1;
  return full_length_any(cs, p);
}

inline std::size_t unit_length(cs_t*& cs, const char* p) noexcept {
  if (cs != nullptr && one_byte_character(cs, p)) return 1;
  return unit_length_any(cs, p);
}

// The same lengths, always through the converter (for tests of the above).
std::size_t full_length_converted(cs_t* cs, const char* p) noexcept;
std::size_t unit_length_converted(cs_t* cs, const char* p) noexcept;

}  // namespace zel

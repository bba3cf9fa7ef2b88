// Wide-character stream I/O: UCS-2 characters read from and written to C
// library streams whose bytes are native text.  Nothing is buffered here:
// every byte goes through fgetc, ungetc and fputc, every conversion through
// zel_mbtowc and zel_wctomb (zel_fputws hands a surrogate pair over as one
// character, as the converters read it).
//
// Push-back is all or nothing.  A character of several bytes is pushed back
// last byte first; when the stream refuses a byte, the bytes this call has
// already pushed back are read off again, so the stream never gives the
// tail of a character without its head.
//
// Shift state (the stateful EBCDIC double-byte codesets, type 4).  Reading
// a character takes several attempts, one per byte read; each attempt
// starts from the to_state the character started in, so a shift byte among
// the bytes read is taken once, and the descriptor ends where the text puts
// it.  Bytes given back to the stream leave to_state at the point they are
// given back to: a pushed-back character is encoded for the current
// to_state, with the shift bytes that read it there and return there.
#include <cstdint>
#include <cstdio>

#include "codeset/codeset.hpp"
#include "codeset/types.hpp"
#include "text/char_conv.hpp"
#include "zel.h"

using zel::character_units;
using zel::wctomb_units;

namespace {

constexpr unsigned end_of_file = 0xFFFF;
using zel::max_native_char;
using zel::resolve;

// Pushes bytes [0, n) back so that the stream gives them again in order.
// All or nothing: on a refusal the bytes already pushed back are taken
// again, and the result is false.
bool push_back(FILE* fp, const char* bytes, std::size_t n) noexcept {
  for (std::size_t i = n; i-- > 0;) {
    if (std::ungetc(static_cast<unsigned char>(bytes[i]), fp) == EOF) {
      for (std::size_t j = i + 1; j < n; ++j) std::fgetc(fp);
      return false;
    }
  }
  return true;
}

// zel_fputwc without the 0xFFFF ambiguity of its result, for the `count`
// units of one character (a surrogate pair is one).
bool put_char(cs_t* cs, const ucs2_t* units, std::size_t count, FILE* fp) noexcept {
  cs = resolve(cs);
  const std::uint8_t state_before = cs->from_state;
  char bytes[max_native_char];
  const int n = wctomb_units(cs, bytes, units, count);
  if (n < 0) return false;
  for (int i = 0; i < n; ++i) {
    if (std::fputc(static_cast<unsigned char>(bytes[i]), fp) == EOF) {
      // Nothing of the character reached the stream: neither did its shift.
      if (i == 0) cs->from_state = state_before;
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

ZEL_API unsigned zel_fgetwc(cs_t* cs, FILE* fp) {
  if (fp == nullptr) return end_of_file;
  char buf[max_native_char];
  std::size_t k = 0;
  bool stateful = false;
  std::uint8_t start_state = 0;
  for (;;) {
    const int c = std::fgetc(fp);
    if (c == EOF) {
      if (k == 0) return end_of_file;
      const std::uint8_t reached = stateful ? cs->to_state : 0;
      if (stateful) cs->to_state = start_state;
      // The bytes of the cut-off character go back, unless the stream
      // refuses: then they stay consumed, and so does their shift.
      if (!push_back(fp, buf, k) && stateful) cs->to_state = reached;
      return end_of_file;
    }
    buf[k++] = static_cast<char>(c);
    if (k == 1) {
      cs = resolve(cs);
      stateful = zel::is_stateful(cs->type);
      start_state = cs->to_state;
    } else if (stateful) {
      cs->to_state = start_state;  // every attempt from the character's start
    }
    ucs2_t unit;
    const int r = zel_mbtowc(cs, &unit, buf, k);
    if (r >= 0) {
      // A character that ends before the bytes read (an invalid sequence
      // substituted by its first bytes) gives the rest back to the stream.
      const std::size_t used = r == 0 ? k : std::size_t(r);
      if (used < k) push_back(fp, buf + used, k - used);
      return unit;
    }
    if (k == max_native_char) return end_of_file;  // these bytes stay consumed
  }
}

ZEL_API ucs2_t* zel_fgetws(cs_t* cs, ucs2_t* ws, int n, FILE* fp) {
  if (n <= 0 || ws == nullptr || fp == nullptr) return nullptr;
  ucs2_t* p = ws;
  for (int budget = n - 1; budget > 0; --budget) {
    const unsigned c = zel_fgetwc(cs, fp);
    if (c == end_of_file) {
      if (p == ws) return nullptr;
      break;
    }
    *p++ = static_cast<ucs2_t>(c);
    if (c == 0x0A) break;
  }
  *p = 0;
  return ws;
}

ZEL_API unsigned zel_ungetwc(cs_t* cs, ucs2_t wc, FILE* fp) {
  if (wc == end_of_file || fp == nullptr) return end_of_file;
  char bytes[max_native_char + 1];
  int n;
  cs = resolve(cs);
  if (zel::is_stateful(cs->type)) {
    // Encode for the reading state, not the writing one, and return to it
    // after the character; from_state belongs to the writer and is kept.
    const std::uint8_t from_before = cs->from_state;
    cs->from_state = cs->to_state;
    n = zel_wctomb(cs, bytes, wc);
    if (n >= 0 && cs->from_state != cs->to_state)
      bytes[n++] = static_cast<char>(cs->to_state != 0 ? zel::shift_out : zel::shift_in);
    cs->from_state = from_before;
  } else {
    n = zel_wctomb(cs, bytes, wc);
  }
  if (n < 0 || !push_back(fp, bytes, std::size_t(n))) return end_of_file;
  return wc;
}

ZEL_API unsigned zel_fputwc(cs_t* cs, ucs2_t wc, FILE* fp) {
  if (fp == nullptr || !put_char(cs, &wc, 1, fp)) return end_of_file;
  return wc;
}

ZEL_API unsigned zel_fputws(cs_t* cs, const ucs2_t* ws, FILE* fp) {
  if (ws == nullptr || fp == nullptr) return end_of_file;
  unsigned count = 0;
  while (ws[count] != 0) {
    const std::size_t k = character_units(ws + count);
    if (!put_char(cs, ws + count, k, fp)) return end_of_file;
    count += unsigned(k);
  }
  return count;
}

}  // extern "C"

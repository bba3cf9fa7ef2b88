// Multibyte string functions: the C library's byte-string functions with
// character boundaries respected, so that a search never matches and a copy
// never cuts the second byte of a double-byte character.  Scans ask the
// per-character layer for the length of each character (text/char_conv.hpp)
// and never read beyond the terminator; only a cut copy converts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codeset/codeset.hpp"
#include "codeset/types.hpp"
#include "text/char_conv.hpp"

namespace {

using zel::full_length;
using zel::unit_length;

inline unsigned char byte(const char* p) noexcept { return static_cast<unsigned char>(*p); }

// A scan reads a string from its start, which is in the initial shift state,
// through a private copy of the descriptor: the caller's conversion state is
// neither used nor moved (a stateful descriptor left in its double-byte state
// by a counted conversion would otherwise misread the string, and the
// conversion in progress would lose its state).
class scan_cs {
 public:
  explicit scan_cs(cs_t* cs) noexcept : copy_(zel::initial_copy(cs)) {}
  scan_cs(const scan_cs&) = delete;
  scan_cs& operator=(const scan_cs&) = delete;
  cs_t*& get() noexcept { return p_; }

 private:
  cs_t copy_;
  cs_t* p_ = &copy_;
};

// Two characters are equal when their unit lengths and their bytes are.
// The set is a string of its own: in the stateful codeset it is read from
// its start in the initial shift state on a copy of its own, so that its
// shift bytes neither take the state of the scanned string nor move it.
inline bool in_set(cs_t* cs, const char* p, std::size_t len, const char* set) noexcept {
  cs_t own;
  if (zel::is_stateful(cs->type)) {
    own = zel::initial_copy(cs);
    cs = &own;
  }
  while (*set != 0) {
    const std::size_t m = unit_length(cs, set);
    if (m == len && std::memcmp(p, set, len) == 0) return true;
    set += m;
  }
  return false;
}

// Bytes of the leading run of characters of s that are (accept) or are not
// (reject) in set.
// The character that ends the run is read but not taken: the shift state
// goes back to where that character starts, so the next walk (zel_strtok's)
// reads it again from the same state.
template <bool Accept>
std::size_t span(cs_t*& cs, const char* s, const char* set) noexcept {
  std::size_t total = 0;
  while (s[total] != 0) {
    const std::uint8_t state = cs != nullptr ? cs->to_state : 0;
    const std::size_t len = unit_length(cs, s + total);
    if (in_set(cs, s + total, len, set) != Accept) {
      cs->to_state = state;
      break;
    }
    total += len;
  }
  return total;
}

}  // namespace

extern "C" {

ZEL_API char* zel_strncpy(cs_t* cs, char* dst, const char* src, size_t n) {
  cs = zel::resolve(cs);
  // The single-byte table codesets copy as the C library does (the
  // pass-through codeset takes the way of the others).
  if (zel::is_single_byte_table(cs->type)) return std::strncpy(dst, src, n);
  const size_t len = std::strlen(src);
  if (len < n) return std::strcpy(dst, src);
  if (n == 0) return dst;  // nothing may be written
  // The copy must be cut: through UCS-2, so only whole characters arrive.
  // Without memory for the units the byte copy stands in, as for a failed
  // conversion.
  ucs2_t* units = len < SIZE_MAX / sizeof(ucs2_t) - 1
                      ? static_cast<ucs2_t*>(std::malloc((len + 1) * sizeof(ucs2_t)))
                      : nullptr;
  if (units == nullptr) return std::strncpy(dst, src, n);
  if (zel_mbstowcs(cs, units, src, len + 1) < 0 || zel_wcstombs(cs, dst, units, n) < 0)
    std::strncpy(dst, src, n);
  std::free(units);
  return dst;
}

ZEL_API char* zel_strncat(cs_t* cs, char* dst, const char* src, size_t n) {
  zel_strncpy(cs, dst + std::strlen(dst), src, n);
  return dst;
}

ZEL_API size_t zel_strnlen(cs_t* caller, const char* s, size_t maxlen) {
  scan_cs scan(caller);
  cs_t*& cs = scan.get();
  size_t total = 0;
  while (s[total] != 0) {
    const size_t len = full_length(cs, s + total);
    if (len > maxlen - total) break;  // a character is not counted in part
    total += len;
  }
  return total;
}

ZEL_API char* zel_strchr(cs_t* caller, const char* s, int c) {
  scan_cs scan(caller);
  cs_t*& cs = scan.get();
  for (;;) {
    if (c == byte(s)) return const_cast<char*>(s);
    if (*s == 0) return nullptr;
    s += full_length(cs, s);
  }
}

// One walk that remembers the last match.  The search goes on after the
// whole character matched, so a match never lies inside a character (going
// on one byte after it would take the second byte of a double-byte match for
// a character of its own).
ZEL_API char* zel_strrchr(cs_t* caller, const char* s, int c) {
  scan_cs scan(caller);
  cs_t*& cs = scan.get();
  char* last = nullptr;
  for (;;) {
    if (c == byte(s)) {
      if (*s == 0) return const_cast<char*>(s);  // c is 0: the terminator
      last = const_cast<char*>(s);
    }
    if (*s == 0) return last;
    s += full_length(cs, s);
  }
}

ZEL_API size_t zel_strcspn(cs_t* cs, const char* s, const char* reject) {
  scan_cs scan(cs);
  return span<false>(scan.get(), s, reject);
}

ZEL_API size_t zel_strspn(cs_t* cs, const char* s, const char* accept) {
  scan_cs scan(cs);
  return span<true>(scan.get(), s, accept);
}

ZEL_API char* zel_strpbrk(cs_t* caller, const char* s, const char* accept) {
  scan_cs scan(caller);
  cs_t*& cs = scan.get();
  for (; *s != 0;) {
    const size_t len = unit_length(cs, s);
    if (in_set(cs, s, len, accept)) return const_cast<char*>(s);
    s += len;
  }
  return nullptr;
}

// The position lives in the caller's pointer, so splits can interleave.
// The first byte of the delimiter that ends a token is overwritten with the
// terminator, and the split goes on after the whole delimiter character.
ZEL_API char* zel_strtok(cs_t* caller, char* s, const char* delim, char** save) {
  char* p = s != nullptr ? s : *save;
  if (p == nullptr) return nullptr;  // no split in progress
  // One walk over the delimiters, the token and the delimiter after it.
  scan_cs scan(caller);
  cs_t*& cs = scan.get();
  p += span<true>(cs, p, delim);
  if (*p == 0) {
    *save = p;
    return nullptr;
  }
  char* end = p + span<false>(cs, p, delim);
  if (*end != 0) {
    const size_t len = unit_length(cs, end);
    *end = 0;
    *save = end + len;
  } else {
    *save = end;
  }
  return p;
}

ZEL_API char* zel_strstr(cs_t* caller, const char* hay, const char* needle) {
  scan_cs scan(caller);
  cs_t*& cs = scan.get();
  for (;;) {
    size_t i = 0;
    while (needle[i] != 0 && hay[i] == needle[i]) ++i;
    if (needle[i] == 0) return const_cast<char*>(hay);
    if (hay[i] == 0) return nullptr;  // hay ends before the needle is matched
    hay += unit_length(cs, hay);
  }
}

}  // extern "C"

// Byte-type queries: whether a byte of a native string is a single-byte
// character, the first byte of a multibyte character or a later byte of
// one.  The scan always walks from the start of the string, since in a
// double-byte codeset a second byte may look like a first byte (0x81 0x5C),
// and it never reads beyond the terminator.
#include <cstddef>

#include "codeset/codeset.hpp"
#include "text/char_conv.hpp"

namespace {

constexpr int single_byte = 0;
constexpr int first_byte = 1;
constexpr int later_byte = 2;
constexpr int no_character = -1;

}  // namespace

extern "C" {

// A string starts in the initial shift state: the scan runs on a private
// copy of the descriptor with to_state 0, so a stateful codeset answers the
// same for the same string every time, and the caller's state is untouched.
ZEL_API int zel_mbsbtype(cs_t* cs, const char* s, ptrdiff_t pos) {
  if (s == nullptr || pos < 0) return no_character;
  cs_t copy = zel::initial_copy(cs);
  cs_t* c = &copy;
  const std::size_t target = std::size_t(pos);
  std::size_t i = 0;
  for (;;) {
    // The terminator, at the target or before it: a position at or beyond
    // the end of the string starts no character.
    if (s[i] == 0) return no_character;
    if (i == target) {
      if (zel::one_byte_character(c, s + i)) return single_byte;
      const int len = zel::str_mblen(c, s + i);
      return len == 1 ? single_byte : len > 1 ? first_byte : no_character;
    }
    // A byte that does not decode counts as a one-byte step.
    const std::size_t len = zel::full_length(c, s + i);
    if (target - i < len) return later_byte;
    i += len;
  }
}

ZEL_API int zel_ismbs1st(cs_t* cs, const char* s, const char* p) {
  if (s == nullptr || p == nullptr || p < s) return 0;
  return zel_mbsbtype(cs, s, p - s) == first_byte ? 1 : 0;
}

}  // extern "C"

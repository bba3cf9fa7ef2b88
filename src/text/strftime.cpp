// Time formatting in any codeset: the format goes from the caller's codeset
// into the codeset of the process locale (os_loc_cs) through UCS-2, the C
// library formats, and the result comes back the same way.  Three working
// buffers live for one call: the format in UCS-2, the format in the
// locale's codeset, and the formatted text in the locale's codeset.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "codeset/codeset.hpp"
#include "zel.h"

namespace {

// Worst-case growth of one unit into the locale's codeset, and of one byte
// of the caller's limit into the C library's result.
constexpr std::size_t bytes_per_unit = 4;

template <class T>
T* allocate(std::size_t count) noexcept {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(std::malloc(count * sizeof(T)));
}

}  // namespace

extern "C" {

ZEL_API size_t zel_strftime(cs_t* cs, void* /*reserved*/, char* buf, size_t max, const char* fmt,
                            const struct tm* tm) {
  cs_t* const loc = zel::locale_cs();  // initialises the library first
  cs = zel::resolve(cs);
  // Without a format, a time or room for a terminator nothing is formatted.
  if (fmt == nullptr || tm == nullptr || buf == nullptr || max == 0) return 0;
  if (cs == loc) return std::strftime(buf, max, fmt, tm);

  // The format, terminated, into UCS-2.  Converting it as a terminated
  // string keeps the terminator even when the last character is cut off by
  // it (a double-byte first byte before the NUL): a unit never takes more
  // than one byte, so n units always hold the units and the terminator.
  const std::size_t n = std::strlen(fmt) + 1;
  if (n > SIZE_MAX / bytes_per_unit) return 0;
  ucs2_t* units = allocate<ucs2_t>(n);
  char* local_fmt = allocate<char>(bytes_per_unit * n);
  char* text = max <= SIZE_MAX / bytes_per_unit ? allocate<char>(bytes_per_unit * max) : nullptr;
  std::size_t result = 0;
  if (units != nullptr && local_fmt != nullptr && text != nullptr) {
    zel_to_ucs2(cs, fmt, -1, units, n);
    zel_from_ucs2(loc, units, -1, local_fmt, bytes_per_unit * n);
    const std::size_t len = std::strftime(text, bytes_per_unit * max, local_fmt, tm);
    std::free(local_fmt);
    local_fmt = nullptr;
    // An empty result, or one that does not fit the working buffer.
    if (len != 0) {
      const std::size_t m = len + 1;
      if (m > n) {
        ucs2_t* grown = static_cast<ucs2_t*>(
            m <= SIZE_MAX / sizeof(ucs2_t) ? std::realloc(units, m * sizeof(ucs2_t)) : nullptr);
        if (grown == nullptr) {
          std::free(units);
          units = nullptr;
        } else {
          units = grown;
        }
      }
      if (units != nullptr) {
        zel_to_ucs2(loc, text, -1, units, m);
        // Cut to the whole characters that fit, not refused: buf always
        // holds a terminator.
        const ptrdiff_t written = zel_from_ucs2(cs, units, -1, buf, max);
        result = written > 0 ? std::size_t(written - 1) : 0;
      }
    }
  }
  std::free(units);
  std::free(local_fmt);
  std::free(text);
  // Nothing formatted (an empty result, one too long for the working
  // buffer, no memory): buf still holds a string, the empty one.
  if (result == 0) buf[0] = 0;
  return result;
}

}  // extern "C"

// String functions for NUL-terminated UCS-2 strings.  They work one code
// unit at a time, with no codeset and no knowledge of surrogate pairs.
#include "zel.h"

namespace {

inline bool in_set(ucs2_t u, const ucs2_t* set) noexcept {
  for (; *set != 0; ++set)
    if (*set == u) return true;
  return false;
}

}  // namespace

extern "C" {

ZEL_API size_t zel_wcslen(const ucs2_t* s) {
  const ucs2_t* p = s;
  while (*p != 0) ++p;
  return size_t(p - s);
}

ZEL_API size_t zel_wcsnlen(const ucs2_t* s, size_t n) {
  size_t i = 0;
  while (i < n && s[i] != 0) ++i;
  return i;
}

ZEL_API ucs2_t* zel_wcscpy(ucs2_t* dst, const ucs2_t* src) {
  ucs2_t* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

ZEL_API ucs2_t* zel_wcsncpy(ucs2_t* dst, const ucs2_t* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

ZEL_API ucs2_t* zel_wcscat(ucs2_t* dst, const ucs2_t* src) {
  zel_wcscpy(dst + zel_wcslen(dst), src);
  return dst;
}

// Unlike wcsncat of some C libraries, always terminates: n + 1 units at most.
ZEL_API ucs2_t* zel_wcsncat(ucs2_t* dst, const ucs2_t* src, size_t n) {
  ucs2_t* d = dst + zel_wcslen(dst);
  size_t i = 0;
  for (; i < n && src[i] != 0; ++i) d[i] = src[i];
  d[i] = 0;
  return dst;
}

// The units are subtracted as unsigned 16-bit values: U+FFFF sorts after
// U+0001 whatever the signedness of the platform's wchar_t.
ZEL_API int zel_wcsncmp(const ucs2_t* s1, const ucs2_t* s2, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (s1[i] != s2[i]) return int(s1[i]) - int(s2[i]);
    if (s1[i] == 0) return 0;
  }
  return 0;
}

ZEL_API ucs2_t* zel_wcschr(const ucs2_t* s, ucs2_t c) {
  for (;; ++s) {
    if (*s == c) return const_cast<ucs2_t*>(s);
    if (*s == 0) return nullptr;
  }
}

ZEL_API ucs2_t* zel_wcsrchr(const ucs2_t* s, ucs2_t c) {
  const ucs2_t* p = s + zel_wcslen(s);  // from the terminator backwards
  for (;; --p) {
    if (*p == c) return const_cast<ucs2_t*>(p);
    if (p == s) return nullptr;
  }
}

ZEL_API size_t zel_wcsspn(const ucs2_t* s, const ucs2_t* accept) {
  size_t i = 0;
  while (s[i] != 0 && in_set(s[i], accept)) ++i;
  return i;
}

ZEL_API size_t zel_wcscspn(const ucs2_t* s, const ucs2_t* reject) {
  size_t i = 0;
  while (s[i] != 0 && !in_set(s[i], reject)) ++i;
  return i;
}

ZEL_API ucs2_t* zel_wcspbrk(const ucs2_t* s, const ucs2_t* accept) {
  for (; *s != 0; ++s)
    if (in_set(*s, accept)) return const_cast<ucs2_t*>(s);
  return nullptr;
}

// The position lives in the caller's pointer, so splits can interleave.
ZEL_API ucs2_t* zel_wcstok(ucs2_t* s, const ucs2_t* delim, ucs2_t** save) {
  ucs2_t* p = s != nullptr ? s : *save;
  if (p == nullptr) return nullptr;  // no split in progress
  p += zel_wcsspn(p, delim);
  if (*p == 0) {
    *save = p;
    return nullptr;
  }
  ucs2_t* end = p + zel_wcscspn(p, delim);
  if (*end != 0) {
    *end = 0;
    *save = end + 1;
  } else {
    *save = end;
  }
  return p;
}

ZEL_API ucs2_t* zel_wcswcs(const ucs2_t* hay, const ucs2_t* needle) {
  if (*needle == 0) return const_cast<ucs2_t*>(hay);
  for (; *hay != 0; ++hay) {
    size_t i = 0;
    while (needle[i] != 0 && hay[i] == needle[i]) ++i;
    if (needle[i] == 0) return const_cast<ucs2_t*>(hay);
    if (hay[i] == 0) return nullptr;  // the rest of hay is shorter than needle
  }
  return nullptr;
}

}  // extern "C"

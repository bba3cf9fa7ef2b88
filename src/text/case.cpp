// case.cpp - case mapping of UCS-2 characters and strings, and comparison of
// UCS-2 strings without regard to case.
//
// The mapping is fixed (unicode_tables.hpp): no codeset, no locale.  The
// case context argument is accepted and ignored everywhere.
#include "text/unicode_tables.hpp"
#include "zel.h"

extern "C" {

ZEL_API ucs2_t zel_towupper(void*, ucs2_t wc) { return zel::uni_to_upper(wc); }

ZEL_API ucs2_t zel_towlower(void*, ucs2_t wc) { return zel::uni_to_lower(wc); }

// A null string is returned as it came.
ZEL_API ucs2_t* zel_wcsupper(void*, ucs2_t* ws) {
  if (ws == nullptr) return ws;
  for (ucs2_t* p = ws; *p != 0; ++p) *p = zel::uni_to_upper(*p);
  return ws;
}

ZEL_API ucs2_t* zel_wcslower(void*, ucs2_t* ws) {
  if (ws == nullptr) return ws;
  for (ucs2_t* p = ws; *p != 0; ++p) *p = zel::uni_to_lower(*p);
  return ws;
}

// The descriptor is not consulted: UCS-2 needs no codeset.
ZEL_API int zel_wcsicmp(cs_t*, void*, const ucs2_t* s1, const ucs2_t* s2) {
  for (;; ++s1, ++s2) {
    // At a terminator the raw units decide, not their mappings.
    if (*s1 == 0 || *s2 == 0) return int(*s1) - int(*s2);
    const int d = int(zel::uni_to_lower(*s1)) - int(zel::uni_to_lower(*s2));
    if (d != 0) return d;
  }
}

ZEL_API int zel_wcsnicmp(void*, const ucs2_t* s1, const ucs2_t* s2, size_t n) {
  for (; n != 0; ++s1, ++s2, --n) {
    if (*s1 == 0 || *s2 == 0) return int(*s1) - int(*s2);
    const int d = int(zel::uni_to_lower(*s1)) - int(zel::uni_to_lower(*s2));
    if (d != 0) return d;
  }
  return 0;
}

}  // extern "C"

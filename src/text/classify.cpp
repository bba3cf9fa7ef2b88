// classify.cpp - the twelve wide-character class predicates.
//
// Each looks up the attribute word of the character c in the built-in
// tables (unicode_tables.hpp) and tests one bit; no codeset and no locale
// play a part.  The tables cover U+0000 to U+FFFF: every predicate is 0 for
// a value above that.
#include "text/unicode_tables.hpp"
#include "zel.h"

using zel::uniQueryChar;

extern "C" {

ZEL_API int zel_iswalnum(uint32_t c) { return uniQueryChar(c, zel::uni_alnum); }
ZEL_API int zel_iswalpha(uint32_t c) { return uniQueryChar(c, zel::uni_alpha); }
ZEL_API int zel_iswblank(uint32_t c) { return uniQueryChar(c, zel::uni_blank); }
ZEL_API int zel_iswcntrl(uint32_t c) { return uniQueryChar(c, zel::uni_cntrl); }
ZEL_API int zel_iswdigit(uint32_t c) { return uniQueryChar(c, zel::uni_digit); }
ZEL_API int zel_iswgraph(uint32_t c) { return uniQueryChar(c, zel::uni_graph); }
ZEL_API int zel_iswlower(uint32_t c) { return uniQueryChar(c, zel::uni_lower); }
ZEL_API int zel_iswprint(uint32_t c) { return uniQueryChar(c, zel::uni_print); }
ZEL_API int zel_iswpunct(uint32_t c) { return uniQueryChar(c, zel::uni_punct); }
ZEL_API int zel_iswspace(uint32_t c) { return uniQueryChar(c, zel::uni_space); }
ZEL_API int zel_iswupper(uint32_t c) { return uniQueryChar(c, zel::uni_upper); }
ZEL_API int zel_iswxdigit(uint32_t c) { return uniQueryChar(c, zel::uni_xdigit); }

}  // extern "C"

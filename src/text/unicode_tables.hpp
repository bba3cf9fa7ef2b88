// unicode_tables.hpp - the built-in Unicode tables of case mapping and
// character classification, and the classification lookup on them.
//
// The tables are defined in unicode_tables.cpp, which
// tools/gen_unicode_tables.py writes.  All of it is internal to the library.
#ifndef ZEL_TEXT_UNICODE_TABLES_HPP
#define ZEL_TEXT_UNICODE_TABLES_HPP

#include <cstdint>

#include "zel.h"

namespace zel {

// ---------------------------------------------------------------------------
// Case mapping.  The mapping of c is c plus a signed delta: from the direct
// table for U+0000 to U+01FF, from a range list above that.

// One range of a range list: a delta for every code point first..last.
// An entry whose first code point is 0 ends the list.
struct uni_case_range {
  std::uint16_t first;
  std::uint16_t last;
  const std::int8_t* deltas;
};

extern const std::int8_t UniUpperTable[512];
extern const std::int8_t UniLowerTable[512];
extern const uni_case_range UniUpperRange[6];
extern const uni_case_range UniLowerRange[6];

extern const std::int8_t UniCaseRange03ac[35];
extern const std::int8_t UniCaseRange0430[48];
extern const std::int8_t UniCaseRange0491[60];
extern const std::int8_t UniCaseRange1e01[503];
extern const std::int8_t UniCaseRangeff41[26];

extern const std::int8_t UniCaseRange0386[38];
extern const std::int8_t UniCaseRange0401[47];
extern const std::int8_t UniCaseRange0490[60];
extern const std::int8_t UniCaseRange1e00[509];
extern const std::int8_t UniCaseRangeff21[26];

// Maps c through one direction's direct table and range list.
inline ucs2_t uni_map_case(const std::int8_t* direct, const uni_case_range* range,
                           ucs2_t c) noexcept {
  if (c <= 0x1FF) return ucs2_t(c + direct[c]);
  for (; range->first != 0; ++range) {
    if (c < range->first) break;  // sorted: no later range holds c
    if (c <= range->last) return ucs2_t(c + range->deltas[c - range->first]);
  }
  return c;
}

inline ucs2_t uni_to_upper(ucs2_t c) noexcept {
  return uni_map_case(UniUpperTable, UniUpperRange, c);
}
inline ucs2_t uni_to_lower(ucs2_t c) noexcept {
  return uni_map_case(UniLowerTable, UniLowerRange, c);
}

// ---------------------------------------------------------------------------
// Character types.  Every code point has one type record; a record holds one
// attribute word, and every character with that word shares the record.

enum : std::uint16_t {
  uni_upper = 0x0001,
  uni_lower = 0x0002,
  uni_digit = 0x0004,
  uni_space = 0x0008,
  uni_punct = 0x0010,
  uni_cntrl = 0x0020,
  uni_blank = 0x0040,
  uni_xdigit = 0x0080,
  uni_alpha = 0x0100,
  uni_alnum = 0x0200,
  uni_graph = 0x0400,
  uni_print = 0x0800,
};

struct uni_char_type {
  std::uint16_t attrs;
};

// Record tables: UniCharTypeTableB for U+0000 to U+01FF, UniCharTypeTable
// above.  Their sizes are the generator's; the lookup needs none.
extern const uni_char_type UniCharTypeTableB[];
extern const uni_char_type UniCharTypeTable[];
// Record number in UniCharTypeTableB of each code point U+0000 to U+01FF.
extern const std::uint8_t UniCharTypeBase[512];
// Per block of 256 code points: at most 255, the record number in
// UniCharTypeTable of the whole block; 512 or more, 512 plus the start of the
// block's record numbers in UniCharTypeData.
extern const std::uint16_t UniCharTypeIndex[256];
extern const std::uint8_t UniCharTypeData[];

// The type record of c: at most three table reads, no search.
inline const uni_char_type& uniQueryCharType(ucs2_t c) noexcept {
  if (c <= 0x1FF) return UniCharTypeTableB[UniCharTypeBase[c]];
  unsigned v = UniCharTypeIndex[c >> 8];
  if (v > 255) v = UniCharTypeData[v - 512 + (c & 0xFF)];
  return UniCharTypeTable[v];
}

// 1 when the character c has every bit of attrs.  The tables cover the
// Basic Multilingual Plane; a value above U+FFFF has no attributes.
inline int uniQueryChar(std::uint32_t c, std::uint16_t attrs) noexcept {
  if (c > 0xFFFF) return 0;
  return (uniQueryCharType(ucs2_t(c)).attrs & attrs) == attrs ? 1 : 0;
}

}  // namespace zel

#endif  // ZEL_TEXT_UNICODE_TABLES_HPP

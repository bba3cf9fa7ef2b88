// The codeset types: one row per value of cs_t.type, with what the rest of
// the library and the tools ask of a type, and the converter family that
// converts it.  A type without a row converts as the pass-through codeset.
//
// Adding a family: its CS_* value in zel.h, a row here, its converter file,
// the dispatchers' switch and the validator's case for its image.
// Everything else (the string and stream functions, descriptor names, the
// table compiler, zelconv, the table type check of cmake/ZelTables.cmake,
// which a test holds against this table) reads the row.
//
// Header-only and free of library state, so the tools include it as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel.h"

namespace zel {

// The converter families, as the dispatchers and the validator switch on
// them.
enum class family : std::uint8_t { sbcs, dbcs, mbcs, eb_dbcs, utf8, eb_sbcs, gb18030, os };

struct codeset_type {
  unsigned value;         // CS_*
  const char* name;       // as zel-mktable and zelconv print it
  bool ebcdic;            // else ASCII-based: bytes 0x00-0x7F are ASCII both ways
  bool stateful;          // shift bytes (0x0E, 0x0F) move a state
  bool single_byte;       // every byte is one character, one unit
  bool has_table;         // converted through a table image (zel-mktable builds it)
  family converter;       // the family that converts it
  const char* ucm_class;  // the <uconv_class> a UCM file gives it, or ""
};

// In the order zelconv lists them: built in, ASCII-based, EBCDIC,
// pass-through.
inline constexpr codeset_type codeset_types[] = {
    {CS_UTF8, "UTF-8", false, false, false, false, family::utf8, ""},
    {CS_ASCII_SBCS, "ASCII single-byte", false, false, true, true, family::sbcs, "SBCS"},
    {CS_ASCII_DBCS, "ASCII double-byte", false, false, false, true, family::dbcs, "MBCS"},
    {CS_ASCII_MBCS, "ASCII multi-byte", false, false, false, true, family::mbcs, "MBCS"},
    {CS_ASCII_GB18030, "GB18030", false, false, false, true, family::gb18030, "MBCS"},
    {CS_EBCDIC_SBCS, "EBCDIC single-byte", true, false, true, true, family::eb_sbcs, "SBCS"},
    {CS_EBCDIC_DBCS, "EBCDIC double-byte", true, true, false, true, family::eb_dbcs,
     "EBCDIC_STATEFUL"},
    {CS_OS, "pass-through, bytes 0x00-0xFF as U+0000-U+00FF", false, false, true, false,
     family::os, ""},
};

// The row of a type, or null for a type without one.
constexpr const codeset_type* find_type(unsigned value) noexcept {
  for (const codeset_type& t : codeset_types)
    if (t.value == value) return &t;
  return nullptr;
}

// The family that converts a type: the pass-through codeset's for a type
// without a row.
constexpr family family_of(unsigned value) noexcept {
  const codeset_type* t = find_type(value);
  return t != nullptr ? t->converter : family::os;
}

// A type whose images zel-mktable builds and the table loader accepts.
constexpr bool is_table_type(unsigned value) noexcept {
  const codeset_type* t = find_type(value);
  return t != nullptr && t->has_table;
}

// The per-character questions of the string functions, asked once a
// character, are answered from bit masks built from the table: one shift
// and test instead of a search.
namespace type_masks {

template <class Pred>
constexpr std::uint32_t of(Pred pred) noexcept {
  std::uint32_t m = 0;
  for (const codeset_type& t : codeset_types)
    if (pred(t)) m |= std::uint32_t{1} << t.value;
  return m;
}

inline constexpr std::uint32_t single_byte = of([](const codeset_type& t) { return t.single_byte; });
inline constexpr std::uint32_t stateful = of([](const codeset_type& t) { return t.stateful; });
inline constexpr std::uint32_t ebcdic = of([](const codeset_type& t) { return t.ebcdic; });

constexpr bool has(std::uint32_t mask, unsigned value) noexcept {
  return value < 32 && (mask >> value & 1u) != 0;
}

}  // namespace type_masks

constexpr bool is_single_byte(unsigned value) noexcept {
  return type_masks::has(type_masks::single_byte, value);
}
constexpr bool is_stateful(unsigned value) noexcept {
  return type_masks::has(type_masks::stateful, value);
}
constexpr bool is_ebcdic(unsigned value) noexcept {
  return type_masks::has(type_masks::ebcdic, value);
}
// ASCII-based: every type but the EBCDIC ones (a type without a row
// converts as the pass-through codeset, which is ASCII-based).
constexpr bool is_ascii_based(unsigned value) noexcept { return !is_ebcdic(value); }

static_assert([] {
  for (const codeset_type& t : codeset_types)
    if (t.value >= 32) return false;
  return true;
}(), "the type masks hold the types 0-31");

// Small facts every part of the library shares.

// The longest native character, in bytes (shift bytes not counted): the
// window a character is offered and the room a converted one needs.
inline constexpr std::size_t max_native_char = 4;

// The shift bytes of the stateful EBCDIC codesets: shift-out enters the
// double-byte state, shift-in returns to the single-byte one.
inline constexpr unsigned char shift_out = 0x0E;
inline constexpr unsigned char shift_in = 0x0F;

// The substitution character of every converter: '?' in Unicode and in the
// ASCII-based codesets.
inline constexpr ucs2_t question_mark = 0x3F;

}  // namespace zel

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

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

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
    {CS_OS, "pass-through, bytes 0x00-0xFF as U+0000-U+00FF", false, false, true, false, family::os,
     ""},
};

static_assert(
    [] {
      for (const codeset_type& t : codeset_types)
        if (t.value >= 32) return false;
      return true;
    }(),
    "the type lookups hold the types 0-31");

namespace type_index {
// The row of each type value 0-31, -1 for none, and its family: find_type
// and family_of are one load, not a search (the character-length functions
// switch on the family once a non-ASCII character).
inline constexpr std::array<signed char, 32> rows = [] {
  std::array<signed char, 32> a{};
  a.fill(-1);
  for (std::size_t i = 0; i < std::size(codeset_types); ++i)
    a[codeset_types[i].value] = static_cast<signed char>(i);
  return a;
}();

// The family of each type value 0-31, the pass-through codeset's for none.
inline constexpr std::array<family, 32> families = [] {
  std::array<family, 32> a{};
  a.fill(family::os);
  for (const codeset_type& t : codeset_types) a[t.value] = t.converter;
  return a;
}();
}  // namespace type_index

// The row of a type, or null for a type without one.
constexpr const codeset_type* find_type(unsigned value) noexcept {
  if (value >= type_index::rows.size() || type_index::rows[value] < 0) return nullptr;
  return &codeset_types[std::size_t(type_index::rows[value])];
}

// The family that converts a type: the pass-through codeset's for a type
// without a row.
constexpr family family_of(unsigned value) noexcept {
  return value < type_index::families.size() ? type_index::families[value] : family::os;
}

// A type whose images zel-mktable builds and the table loader accepts.
constexpr bool is_table_type(unsigned value) noexcept {
  const codeset_type* t = find_type(value);
  return t != nullptr && t->has_table;
}

// The per-character questions of the string functions, asked once a
// character, compare the type with the values of the rows that answer yes,
// unrolled at compile time: a type whose row comes first answers after one
// compare.  (A bit mask built from the rows, a range test and a bit test,
// took about two instructions a byte more in zel_strnlen and zel_strchr on
// single-byte text, counted under callgrind.)
namespace type_sets {

using predicate = bool (*)(const codeset_type&);

template <predicate Pred>
inline constexpr auto values = [] {
  constexpr std::size_t n = [] {
    std::size_t k = 0;
    for (const codeset_type& t : codeset_types)
      if (Pred(t)) ++k;
    return k;
  }();
  std::array<unsigned, n> a{};
  std::size_t i = 0;
  for (const codeset_type& t : codeset_types)
    if (Pred(t)) a[i++] = t.value;
  return a;
}();

template <predicate Pred>
constexpr bool contains(unsigned value) noexcept {
  return [value]<std::size_t... I>(std::index_sequence<I...>) {
    return ((value == values<Pred>[I]) || ...);
  }
  (std::make_index_sequence<values<Pred>.size()>{});
}

constexpr bool single_byte_table(const codeset_type& t) noexcept {
  return t.single_byte && t.has_table;
}
constexpr bool single_byte(const codeset_type& t) noexcept { return t.single_byte; }
constexpr bool stateful(const codeset_type& t) noexcept { return t.stateful; }
constexpr bool ebcdic(const codeset_type& t) noexcept { return t.ebcdic; }
constexpr bool utf8(const codeset_type& t) noexcept { return t.converter == family::utf8; }

}  // namespace type_sets

// Every byte is one character: is_single_byte_table for the single-byte
// table codesets (the hot test of the string functions), is_single_byte
// for those and the pass-through codeset.
constexpr bool is_single_byte_table(unsigned value) noexcept {
  return type_sets::contains<type_sets::single_byte_table>(value);
}
constexpr bool is_single_byte(unsigned value) noexcept {
  return type_sets::contains<type_sets::single_byte>(value);
}
constexpr bool is_stateful(unsigned value) noexcept {
  return type_sets::contains<type_sets::stateful>(value);
}
constexpr bool is_ebcdic(unsigned value) noexcept {
  return type_sets::contains<type_sets::ebcdic>(value);
}
constexpr bool is_utf8(unsigned value) noexcept {
  return type_sets::contains<type_sets::utf8>(value);
}
// ASCII-based: every type but the EBCDIC ones (a type without a row
// converts as the pass-through codeset, which is ASCII-based).
constexpr bool is_ascii_based(unsigned value) noexcept { return !is_ebcdic(value); }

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

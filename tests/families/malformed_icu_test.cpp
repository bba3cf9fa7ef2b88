// Malformed input against ICU, for every shipped codeset of
// tables/codesets.tsv and the built-in UTF-8: random bytes biased to lead,
// trail and shift bytes, and real text of the codeset cut short, with bytes
// flipped, inserted and deleted, converted to UCS-2 and to UTF-8; and
// malformed UTF-8 (stray continuation bytes, overlong and cut sequences,
// encoded surrogates, values above U+10FFFF) and UTF-16 (lone and swapped
// surrogates) converted into every codeset.  ICU runs with callbacks that
// write U+003F for every sequence it cannot convert, so both sides
// substitute the same way; what must agree is:
//
//  - the characters other than the question mark, in order: nothing lost,
//    nothing invented (native to Unicode: the code points; Unicode to
//    native: the native characters, each with its shift state);
//  - the number of question marks;
//  - and, for zel alone, the text converted in random pieces (input and
//    output room) through the restartable dispatchers, and zel_to_ucs2,
//    against the one call.
//
// The shipped tables are used as installed, with the "930variant" marker
// (fam::installed_tables).  Each codeset has three tests,
// native_to_ucs2_and_utf8, utf8_to_native and utf16_to_native, which print
// a line of counts and, when they fail, a few examples of each kind of
// difference, each with an input shrunk to bytes that still show it.
//
// The differences allowed are the ones the library makes by design; each is
// applied, and named, where it arises:
//  [newline]   EBCDIC 0x15 reads as U+000A (ICU: U+0085), and U+000A is
//              written as 0x15 (ICU: 0x25);
//  [pc]        where ICU's table swaps the controls 0x1A, 0x1C and 0x7F (as
//              ICU reads them: its IBM PC code pages and Shift_JIS), the
//              ASCII-based families keep them ASCII;
//  [control]   inside a double-byte run of the stateful EBCDIC codesets the
//              bytes 0x00-0x3F (but the shift bytes) and 0xFF are
//              single-byte controls through the built-in map, where ICU
//              calls them illegal (alone, or with the byte before or after
//              them as a pair): ICU is given them outside the run;
//  [shift]     the stateful EBCDIC byte 0x0F in the single-byte state reads
//              as U+000F, and 0x0E in the double-byte state as U+000E (ICU:
//              shifts that change nothing); U+000E and U+000F are written
//              as the shift bytes themselves (ICU substitutes them);
//  [ucs2]      a table holds one UCS-2 value per sequence: a supplementary
//              character that ICU reads from a table codeset (not GB18030)
//              is a question mark here;
//  [subchar]   towards a codeset, ICU's own substitution bytes count as a
//              question mark on both sides (ICU maps some characters onto
//              them as fallbacks, where zel writes the question mark);
//  [end]       input that ends inside a character is left unconsumed by the
//              restartable converters (CONV_PARTIAL); the caller's end of
//              text makes it one question mark, as ICU's flush does.
//
// The inputs come from a fixed seed, so every run tries the same ones.  For
// a closer look at one codeset:
//
//   ZEL_MALFORMED_CODESET=NAME   only that codeset (a name of codesets.tsv,
//                                or UTF8); the others are skipped
//   ZEL_MALFORMED_ITERATIONS=N   cases of each kind (default 200)
//   ZEL_MALFORMED_SEED=S         another seed (default 1)
//   ZEL_MALFORMED_EXAMPLES=N     examples shown for each difference (default 3)
//
// e.g. ZEL_MALFORMED_CODESET=SHIFTJIS ZEL_MALFORMED_ITERATIONS=20000
//      ZEL_MALFORMED_EXAMPLES=20 build/default/tests/test_families
//      --gtest_filter='*malformed*'
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codeset/table_view.hpp"
#include "families.hpp"
#include "piecewise.hpp"

#ifdef ZEL_HAVE_ICU
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uset.h>
#endif

namespace {

#ifdef ZEL_HAVE_ICU

using bytes = std::string;
using units16 = std::vector<ucs2_t>;
using code_points = std::vector<std::uint32_t>;

struct settings {
  std::string only;
  long iterations = 200;
  unsigned seed = 1;
  int examples = 3;
};

const settings& config() {
  static const settings s = [] {
    settings r;
    if (const char* v = std::getenv("ZEL_MALFORMED_CODESET")) r.only = v;
    if (const char* v = std::getenv("ZEL_MALFORMED_ITERATIONS"))
      r.iterations = std::max(1L, std::atol(v));
    if (const char* v = std::getenv("ZEL_MALFORMED_SEED"))
      r.seed = unsigned(std::strtoul(v, nullptr, 10));
    if (const char* v = std::getenv("ZEL_MALFORMED_EXAMPLES"))
      r.examples = std::max(0, std::atoi(v));
    return r;
  }();
  return s;
}

std::string hex(const bytes& b) {
  std::string s;
  char buf[4];
  for (const char ch : b) {
    const auto c = static_cast<unsigned char>(ch);
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return "<" + s + ">";
}
std::string hex(const units16& u) {
  std::string s;
  char buf[8];
  for (ucs2_t c : u) {
    std::snprintf(buf, sizeof buf, "%04X ", c);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return "[" + s + "]";
}
// UTF-16 code units to code points, pairs combined, lone surrogates kept.
template <class U>
code_points from_utf16(const U* u, std::size_t n) {
  code_points r;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t a = u[i];
    if (a >= 0xD800 && a <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      r.push_back(0x10000 + ((a & 0x3FF) << 10 | (u[i + 1] & 0x3FFu)));
      ++i;
    } else {
      r.push_back(a);
    }
  }
  return r;
}

// zel's UTF-8 output to code points (three-byte surrogates as their values;
// anything else that is not UTF-8 as U+FFFD, which neither side writes).
code_points from_utf8(const bytes& s) {
  code_points r;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) {
      r.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::uint32_t v = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < len; ++k)
      v = v << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    r.push_back(v);
    i += len;
  }
  return r;
}

void put_utf8(bytes& s, std::uint32_t v) {
  if (v < 0x80) {
    s += char(v);
  } else if (v < 0x800) {
    s += char(0xC0 | v >> 6);
    s += char(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    s += char(0xE0 | v >> 12);
    s += char(0x80 | (v >> 6 & 0x3F));
    s += char(0x80 | (v & 0x3F));
  } else {
    s += char(0xF0 | v >> 18);
    s += char(0x80 | (v >> 12 & 0x3F));
    s += char(0x80 | (v >> 6 & 0x3F));
    s += char(0x80 | (v & 0x3F));
  }
}
void put_utf16(units16& u, std::uint32_t v) {
  if (v < 0x10000) {
    u.push_back(ucs2_t(v));
  } else {
    u.push_back(ucs2_t(0xD800 | (v - 0x10000) >> 10));
    u.push_back(ucs2_t(0xDC00 | (v & 0x3FF)));
  }
}

bool dbcs_control(unsigned b) { return (b <= 0x3F && b != 0x0E && b != 0x0F) || b == 0xFF; }

// ICU's callbacks: one U+003F (towards Unicode) or one '?' character
// (towards the codeset) for every sequence it cannot convert.
void to_u_question(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                   UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  const UChar q = u'?';
  ucnv_cbToUWriteUChars(args, &q, 1, 0, err);
}

// [control] What ICU is given of stateful EBCDIC input: every control byte
// that begins a character inside a double-byte run (where both sides take
// 0x0E and 0x0F as shifts wherever they stand) goes between a shift-in and
// a shift-out, because that is what it is here: a single-byte control.  A
// control right after a lead byte is that lead's bad trail byte on both
// sides, and stays.  The lead bytes follow the structure every stateful
// EBCDIC code page shares: 0x40 takes 0x40, 0x41-0xFE take 0x41-0xFE, and a
// lead before another lead it cannot take stands alone.
bytes controls_outside_runs(const bytes& in) {
  bytes r;
  bool dbcs_state = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const unsigned b = static_cast<unsigned char>(in[i]);
    if (b == 0x0E || b == 0x0F) {
      dbcs_state = b == 0x0E;
    } else if (dbcs_state && dbcs_control(b)) {
      r += '\x0F';
      r += in[i];
      r += '\x0E';
      continue;
    } else if (dbcs_state && i + 1 < in.size()) {
      const unsigned t = static_cast<unsigned char>(in[i + 1]);
      const bool pair = t != 0x0E && t != 0x0F &&
                        (dbcs_control(t) || (b == 0x40 ? t == 0x40 : t >= 0x41 && t <= 0xFE));
      if (pair) {
        r += in[i];
        r += in[++i];
        continue;
      }
    }
    r += in[i];
  }
  return r;
}

void from_u_question(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t, UChar32,
                     UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  const UChar q[1] = {u'?'};
  const UChar* p = q;
  ucnv_cbFromUWriteUChars(args, &p, q + 1, 0, err);
}

class icu_converter {
 public:
  explicit icu_converter(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    c_ = ucnv_open(name, &err);
    if (U_FAILURE(err)) {
      c_ = nullptr;
      return;
    }
    ucnv_setToUCallBack(c_, to_u_question, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(c_, from_u_question, nullptr, nullptr, nullptr, &err);
    ucnv_setFallback(c_, true);
  }
  ~icu_converter() {
    if (c_) ucnv_close(c_);
  }
  icu_converter(const icu_converter&) = delete;
  icu_converter& operator=(const icu_converter&) = delete;
  UConverter* get() const { return c_; }

  units16 to_u(const bytes& s) const {
    std::vector<UChar> buf(2 * s.size() + 16);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n =
        ucnv_toUChars(c_, buf.data(), int32_t(buf.size()), s.data(), int32_t(s.size()), &err);
    if (U_FAILURE(err)) return {0xFFFF, 0xFFFF};  // never the output of a conversion
    return units16(buf.data(), buf.data() + n);
  }
  bytes from_u(const units16& u) const {
    bytes buf(4 * u.size() + 16, '\0');
    UErrorCode err = U_ZERO_ERROR;
    std::vector<UChar> in(u.begin(), u.end());
    const int32_t n =
        ucnv_fromUChars(c_, buf.data(), int32_t(buf.size()), in.data(), int32_t(in.size()), &err);
    if (U_FAILURE(err)) return "(ICU failed)";
    buf.resize(std::size_t(n));
    return buf;
  }

 private:
  UConverter* c_ = nullptr;
};

// One codeset under test: ours, ICU's, and what the comparison needs to
// know about them.
struct subject {
  fam::manifest_row row;
  cs_t* cs = nullptr;
  bool ebcdic = false, stateful = false, table_ucs2 = false;
  bool pc = false;  // [pc] ICU swaps 0x1A, 0x1C, 0x7F
  bytes subchar;    // ICU's substitution bytes
  std::unique_ptr<icu_converter> icu, icu_utf8;
  std::vector<std::uint32_t> repertoire;  // BMP characters both round-trip
  std::vector<unsigned char> leads, trails, specials;
};

// ---------------------------------------------------------------------------
// The two sides, each reduced to what must agree.

// What must agree: the characters other than the question mark (code
// points, or native characters as their bytes), and the number of question
// marks.
template <class Char>
struct comparable {
  std::vector<Char> chars;
  long questions = 0;
};

std::string show(const std::vector<std::uint32_t>& c) {
  std::string s;
  char buf[12];
  for (std::uint32_t v : c) {
    std::snprintf(buf, sizeof buf, "U+%04X ", v);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return "{" + s + "}";
}
// Native characters; a stateful codeset's start with their state letter.
std::string show(const std::vector<std::string>& c, bool stateful) {
  std::string s;
  for (const std::string& t : c)
    s += stateful && !t.empty() ? t.substr(0, 1) + hex(t.substr(1)) + " " : hex(t) + " ";
  if (!s.empty()) s.pop_back();
  return "{" + s + "}";
}

// Native to Unicode.
comparable<std::uint32_t> unicode_side(const subject& s, const code_points& cps, bool from_icu,
                                       long extra_questions) {
  comparable<std::uint32_t> r;
  r.questions = extra_questions;
  for (std::uint32_t v : cps) {
    if (from_icu) {
      if (s.ebcdic && v == 0x85) v = 0x0A;                                       // [newline]
      if (s.pc) v = v == 0x1C ? 0x1A : v == 0x7F ? 0x1C : v == 0x1A ? 0x7F : v;  // [pc]
      if (s.table_ucs2 && v > 0xFFFF) v = 0x3F;                                  // [ucs2]
    } else if (s.stateful && (v == 0x0E || v == 0x0F)) {
      continue;  // [shift]
    }
    if (v == 0x3F) {
      ++r.questions;
    } else {
      r.chars.push_back(v);
    }
  }
  return r;
}

// Native text split into characters, each its bytes; in the stateful
// EBCDIC codesets each after a letter for its state ('S' single-byte, 'D'
// double-byte), and the shift bytes, which are state, left out.
std::vector<std::string> native_chars(const subject& s, const bytes& text) {
  std::vector<std::string> r;
  const zel::table_view t(s.cs->table);
  bool dbcs_state = false;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned b = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    switch (s.row.type) {
      case CS_EBCDIC_DBCS:
        if (b == 0x0E || b == 0x0F) {
          dbcs_state = b == 0x0E;
          ++i;
          continue;
        }
        if (dbcs_state) len = 2;
        break;
      case CS_ASCII_DBCS:
        len = t.byte_type(b) == 2 ? 2 : 1;
        break;
      case CS_ASCII_MBCS:
        len = t.byte_type(b) >= 2 && t.byte_type(b) != 0xFF ? t.byte_type(b) : 1;
        break;
      case CS_ASCII_GB18030:
        if (b >= 0x81 && b <= 0xFE)
          len = i + 1 < text.size() && text[i + 1] >= 0x30 && text[i + 1] <= 0x39 ? 4 : 2;
        break;
      case CS_UTF8:
        len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        break;
      default:
        break;
    }
    len = std::min(len, text.size() - i);
    r.push_back((s.stateful ? std::string(dbcs_state ? "D" : "S") : std::string()) +
                text.substr(i, len));
    i += len;
  }
  return r;
}

// Unicode to native: the native characters without the question marks and
// ICU's substitution bytes.
comparable<std::string> native_side(const subject& s, const bytes& text, bool from_icu,
                                    long extra_questions) {
  comparable<std::string> r;
  r.questions = extra_questions;
  const std::string tag = s.stateful ? "S" : "";
  const std::string question = tag + (s.ebcdic ? "\x6F" : "?");
  std::string subchar;
  if (!s.subchar.empty())
    subchar = (s.stateful ? std::string(s.subchar.size() == 2 ? "D" : "S") : "") + s.subchar;
  for (std::string c : native_chars(s, text)) {
    if (from_icu) {
      if (s.ebcdic && c == tag + "\x25") c = tag + "\x15";  // [newline]
      if (s.pc && c.size() == 1) {                          // [pc]
        c = c == "\x7F" ? "\x1A" : c == "\x1A" ? "\x1C" : c == "\x1C" ? "\x7F" : c;
      }
    }
    if (c == question || (!subchar.empty() && c == subchar)) {
      ++r.questions;  // [subchar] counts as one on both sides
    } else {
      r.chars.push_back(c);
    }
  }
  return r;
}

// ---------------------------------------------------------------------------
// One case in each direction: ours against ICU's, and our pieces against
// our one call.  An empty result means agreement; otherwise what differs.

enum class verdict { same, chars, count, pieces };

struct finding {
  verdict v = verdict::same;
  std::string text;
};

template <class In, class Out>
bool pieces_agree(zel_test::dispatcher<In, Out> fn, const cs_t& cs, const std::vector<In>& in,
                  unsigned seed, std::string* why) {
  const zel_test::outcome<Out> whole = zel_test::convert_whole(fn, cs, in);
  for (unsigned k = 0; k < 2; ++k) {
    const zel_test::outcome<Out> parts =
        zel_test::convert_pieces(fn, cs, in, seed * 7 + k, 1 + seed % 9, 4 + seed % 5);
    if (parts.out != whole.out || parts.consumed != whole.consumed ||
        parts.to_state != whole.to_state || parts.from_state != whole.from_state) {
      *why = "in pieces (seed " + std::to_string(seed * 7 + k) + ") consumed " +
             std::to_string(parts.consumed) + " of " + std::to_string(in.size()) + ", one call " +
             std::to_string(whole.consumed) + "; outputs " +
             (parts.out == whole.out ? "equal" : "differ");
      return false;
    }
  }
  return true;
}

finding native_case(const subject& s, const bytes& in, unsigned seed) {
  const std::vector<char> v(in.begin(), in.end());
  const zel_test::outcome<ucs2_t> z16 =
      zel_test::convert_whole<char, ucs2_t>(zel_to_ucs2_r, *s.cs, v);
  const zel_test::outcome<char> z8 = zel_test::convert_whole<char, char>(zel_to_utf8_r, *s.cs, v);
  // [end] a cut-off last character: one question mark.
  const long tail16 = z16.consumed < in.size() ? 1 : 0, tail8 = z8.consumed < in.size() ? 1 : 0;
  const units16 icu16 = s.icu->to_u(s.stateful ? controls_outside_runs(in) : in);
  const auto theirs = unicode_side(s, from_utf16(icu16.data(), icu16.size()), true, 0);
  const auto ours16 = unicode_side(s, from_utf16(z16.out.data(), z16.out.size()), false, tail16);
  const auto ours8 = unicode_side(s, from_utf8(bytes(z8.out.begin(), z8.out.end())), false, tail8);
  auto describe = [&](const char* form, const comparable<std::uint32_t>& ours) {
    return hex(in) + " to " + form + ": ours " + show(ours.chars) + " and " +
           std::to_string(ours.questions) + " '?', ICU " + show(theirs.chars) + " and " +
           std::to_string(theirs.questions) + " '?' (ICU wrote " + hex(icu16) + ")";
  };
  if (ours16.chars != theirs.chars) return {verdict::chars, describe("UCS-2", ours16)};
  if (ours8.chars != theirs.chars) return {verdict::chars, describe("UTF-8", ours8)};
  finding f;
  if (ours16.questions != theirs.questions) f = {verdict::count, describe("UCS-2", ours16)};
  else if (ours8.questions != theirs.questions) f = {verdict::count, describe("UTF-8", ours8)};
  if (f.v != verdict::same) return f;
  // The whole-string function gives the one call's characters, and one
  // question mark for a cut-off last character.
  std::vector<ucs2_t> whole(in.size() + 1);
  const ptrdiff_t n =
      zel_to_ucs2(s.cs, in.data(), ptrdiff_t(in.size()), whole.data(), whole.size());
  std::vector<ucs2_t> want_whole = z16.out;
  if (tail16) want_whole.push_back(0x3F);
  if (std::vector<ucs2_t>(whole.data(), whole.data() + std::max<ptrdiff_t>(n, 0)) != want_whole)
    return {verdict::pieces, hex(in) + " zel_to_ucs2 differs from the one call of zel_to_ucs2_r"};
  std::string why;
  if (!pieces_agree<char, ucs2_t>(zel_to_ucs2_r, *s.cs, v, seed, &why))
    return {verdict::pieces, hex(in) + " to UCS-2 " + why};
  if (!pieces_agree<char, char>(zel_to_utf8_r, *s.cs, v, seed, &why))
    return {verdict::pieces, hex(in) + " to UTF-8 " + why};
  return {};
}

// [shift] U+000E and U+000F in the input: ICU's question marks, zel's shift bytes.
template <class U>
long shift_characters(const subject& s, const std::vector<U>& in) {
  if (!s.stateful) return 0;
  return long(std::count_if(in.begin(), in.end(), [](U c) { return c == 0x0E || c == 0x0F; }));
}

finding utf16_case(const subject& s, const units16& in, unsigned seed) {
  const zel_test::outcome<char> z =
      zel_test::convert_whole<ucs2_t, char>(zel_from_ucs2_r, *s.cs, in);
  const bytes ours_text(z.out.begin(), z.out.end());
  const bytes icu_text = s.icu->from_u(in);
  // [end] a high surrogate last, whose pair may follow in more input.
  const long tail = z.consumed < in.size() ? 1 : 0;
  const auto ours = native_side(s, ours_text, false, tail + shift_characters(s, in));
  const auto theirs = native_side(s, icu_text, true, 0);
  auto describe = [&] {
    return hex(in) + ": ours " + hex(ours_text) + " (" + std::to_string(ours.questions) +
           " '?'), ICU " + hex(icu_text) + " (" + std::to_string(theirs.questions) +
           " '?'); characters ours " + show(ours.chars, s.stateful) + ", ICU " +
           show(theirs.chars, s.stateful);
  };
  if (ours.chars != theirs.chars) return {verdict::chars, describe()};
  if (ours.questions != theirs.questions) return {verdict::count, describe()};
  std::string why;
  if (!pieces_agree<ucs2_t, char>(zel_from_ucs2_r, *s.cs, in, seed, &why))
    return {verdict::pieces, hex(in) + " " + why};
  return {};
}

finding utf8_case(const subject& s, const bytes& in, unsigned seed) {
  const std::vector<char> v(in.begin(), in.end());
  const zel_test::outcome<char> z = zel_test::convert_whole<char, char>(zel_from_utf8_r, *s.cs, v);
  const bytes ours_text(z.out.begin(), z.out.end());
  // ICU in two steps, each with its question marks: the UTF-8 read as
  // UTF-16, then written in the codeset.
  const bytes icu_text = s.icu->from_u(s.icu_utf8->to_u(in));
  // [end] a cut-off last sequence: one question mark.
  const long tail = z.consumed < in.size() ? 1 : 0;
  const auto ours = native_side(s, ours_text, false, tail + shift_characters(s, v));
  const auto theirs = native_side(s, icu_text, true, 0);
  auto describe = [&] {
    return hex(in) + ": ours " + hex(ours_text) + " (" + std::to_string(ours.questions) +
           " '?'), ICU " + hex(icu_text) + " (" + std::to_string(theirs.questions) +
           " '?'); characters ours " + show(ours.chars, s.stateful) + ", ICU " +
           show(theirs.chars, s.stateful);
  };
  if (ours.chars != theirs.chars) return {verdict::chars, describe()};
  if (ours.questions != theirs.questions) return {verdict::count, describe()};
  std::string why;
  if (!pieces_agree<char, char>(zel_from_utf8_r, *s.cs, v, seed, &why))
    return {verdict::pieces, hex(in) + " " + why};
  return {};
}

// A smaller input that still shows the same kind of difference: units taken
// out one at a time while it stays.
template <class Seq, class Check>
Seq shrink(Seq in, verdict v, Check check) {
  for (int budget = 300; budget > 0;) {
    bool smaller = false;
    for (std::size_t i = 0; i < in.size() && budget > 0; ++i, --budget) {
      Seq t = in;
      t.erase(t.begin() + std::ptrdiff_t(i));
      if (check(t).v == v) {
        in = t;
        smaller = true;
        break;
      }
    }
    if (!smaller) break;
  }
  return in;
}

// ---------------------------------------------------------------------------
// Inputs.

class inputs {
 public:
  inputs(const subject& s, unsigned seed) : s_(s), rng_(seed) {}

  unsigned pick(unsigned n) { return unsigned(rng_() % n); }

  // A byte biased to the ones that start, continue or shift sequences.
  unsigned char native_byte() {
    const unsigned r = pick(10);
    if (r < 3 && !s_.leads.empty()) return s_.leads[pick(unsigned(s_.leads.size()))];
    if (r < 5 && !s_.trails.empty()) return s_.trails[pick(unsigned(s_.trails.size()))];
    if (r < 6 && !s_.specials.empty()) return s_.specials[pick(unsigned(s_.specials.size()))];
    if (r < 7) return static_cast<unsigned char>(0x41 + pick(26));
    return static_cast<unsigned char>(pick(256));
  }

  std::uint32_t character() {
    const unsigned r = pick(10);
    if (r < 2) return 0x20 + pick(0x5F);
    if (r < 9 && !s_.repertoire.empty()) return s_.repertoire[pick(unsigned(s_.repertoire.size()))];
    if (r < 9) return 0xA0 + pick(0x60);
    static const std::uint32_t others[] = {0x1F600, 0x10348, 0xFFFD, 0x20AC,
                                           0x3042,  0x4E00,  0xFF71};
    return others[pick(sizeof others / sizeof others[0])];
  }

  std::vector<std::uint32_t> text(unsigned n) {
    std::vector<std::uint32_t> t;
    for (unsigned i = 0; i < n; ++i) t.push_back(character());
    return t;
  }

  // Native text: random biased bytes, or real text with damage.
  bytes native() {
    bytes b;
    if (pick(4) == 0) {
      for (unsigned n = 1 + pick(16); n > 0; --n) b += char(native_byte());
      return b;
    }
    units16 u;
    for (std::uint32_t c : text(2 + pick(10))) put_utf16(u, c);
    b = s_.icu->from_u(u);
    return damage(b, [&] { return char(native_byte()); });
  }

  // UTF-8 with malformed sequences.
  bytes utf8() {
    bytes b;
    for (std::uint32_t c : text(1 + pick(10))) {
      if (pick(4) == 0) b += bad_utf8();
      put_utf8(b, c);
    }
    if (pick(3) == 0) b += bad_utf8();
    return pick(2) ? damage(b, [&] { return char(utf8_byte()); }) : b;
  }

  // UTF-16 with lone and swapped surrogates.
  units16 utf16() {
    units16 u;
    for (std::uint32_t c : text(1 + pick(10))) {
      switch (pick(8)) {
        case 0:
          u.push_back(ucs2_t(0xD800 + pick(0x400)));
          break;
        case 1:
          u.push_back(ucs2_t(0xDC00 + pick(0x400)));
          break;
        case 2:
          u.push_back(ucs2_t(0xDC00 + pick(0x400)));
          u.push_back(ucs2_t(0xD800 + pick(0x400)));
          break;
        default:
          break;
      }
      put_utf16(u, c);
    }
    if (pick(3) == 0) u.push_back(ucs2_t(0xD800 + pick(0x400)));  // a high surrogate last
    if (pick(4) == 0 && !u.empty()) u.erase(u.begin() + pick(unsigned(u.size())));
    return u;
  }

 private:
  unsigned char utf8_byte() {
    static const unsigned char special[] = {0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED,
                                            0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    const unsigned r = pick(4);
    if (r == 0) return special[pick(sizeof special)];
    if (r == 1) return static_cast<unsigned char>(0x80 + pick(0x40));
    return static_cast<unsigned char>(pick(256));
  }
  bytes bad_utf8() {
    static const char* const bad[] = {"\x80",
                                      "\xBF",
                                      "\x80\x80",
                                      "\xC0\x80",
                                      "\xC1\xBF",
                                      "\xC2",
                                      "\xE0\x80\x80",
                                      "\xE0\x9F\xBF",
                                      "\xE3\x81",
                                      "\xED\xA0\x80",
                                      "\xED\xBF\xBF",
                                      "\xF0\x80\x80\x80",
                                      "\xF0\x9F\x98",
                                      "\xF4\x90\x80\x80",
                                      "\xF5\x80\x80\x80",
                                      "\xF8\x88\x80\x80\x80",
                                      "\xFE",
                                      "\xFF",
                                      "\xEF\xBF\xBF",
                                      "\xE3\x41"};
    return bad[pick(sizeof bad / sizeof bad[0])];
  }
  // Cut, flip, insert and delete, one to three times.
  template <class Byte>
  bytes damage(bytes b, Byte byte) {
    for (unsigned n = 1 + pick(3); n > 0; --n) {
      switch (pick(4)) {
        case 0:
          if (!b.empty()) b.resize(pick(unsigned(b.size())) + 1);
          break;
        case 1:
          if (!b.empty()) b[pick(unsigned(b.size()))] = byte();
          break;
        case 2:
          b.insert(b.begin() + pick(unsigned(b.size()) + 1), byte());
          break;
        default:
          if (b.size() > 1) b.erase(b.begin() + pick(unsigned(b.size())));
          break;
      }
    }
    return b;
  }

  const subject& s_;
  std::mt19937 rng_;
};

// ---------------------------------------------------------------------------
// The codesets.

std::vector<fam::manifest_row> codesets() {
  std::vector<fam::manifest_row> r = fam::manifest();
  r.push_back({"UTF8", CS_UTF8, "UTF-8"});
  return r;
}

bool prepare(subject& s) {
  s.cs = s.row.type == CS_UTF8 ? utf8_cs : fam::shipped(s.row.name);
  if (s.cs == nullptr) return false;
  s.ebcdic = s.row.type == CS_EBCDIC_SBCS || s.row.type == CS_EBCDIC_DBCS;
  s.stateful = s.row.type == CS_EBCDIC_DBCS;
  s.table_ucs2 = s.row.type != CS_UTF8 && s.row.type != CS_ASCII_GB18030;
  s.icu = std::make_unique<icu_converter>(s.row.icu.c_str());
  s.icu_utf8 = std::make_unique<icu_converter>("UTF-8");
  if (s.icu->get() == nullptr || s.icu_utf8->get() == nullptr) return false;
  if (!s.ebcdic) {
    const units16 u = s.icu->to_u("\x1A\x1C\x7F");
    s.pc = u == units16{0x1C, 0x7F, 0x1A};
  }
  if (s.row.type != CS_UTF8) {
    char sub[8];
    int8_t len = sizeof sub;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_getSubstChars(s.icu->get(), sub, &len, &err);
    if (U_SUCCESS(err)) s.subchar.assign(sub, std::size_t(len));
  }
  // The BMP characters that both convert in both directions.
  UErrorCode err = U_ZERO_ERROR;
  USet* set = uset_openEmpty();
  ucnv_getUnicodeSet(s.icu->get(), set, UCNV_ROUNDTRIP_SET, &err);
  const int32_t size = uset_size(set);
  std::mt19937 rng(7);
  for (int i = 0; i < 400 && size > 0; ++i) {
    const UChar32 c = uset_charAt(set, int32_t(rng() % std::uint32_t(size)));
    if (c < 0x80 || c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
    const ucs2_t u = ucs2_t(c);
    char native[16];
    const ptrdiff_t n = zel_from_ucs2(s.cs, &u, 1, native, sizeof native);
    ucs2_t back[4];
    if (n > 0 && zel_to_ucs2(s.cs, native, n, back, 4) == 1 && back[0] == u)
      s.repertoire.push_back(std::uint32_t(c));
  }
  uset_close(set);
  // Bytes that begin, continue and shift sequences.
  const zel::table_view t(s.cs->table);
  for (unsigned b = 0x80; b < 256; ++b) {
    switch (s.row.type) {
      case CS_ASCII_DBCS:
      case CS_ASCII_MBCS:
        if (t.byte_type(b) >= 2 && t.byte_type(b) != 0xFF)
          s.leads.push_back(static_cast<unsigned char>(b));
        break;
      case CS_ASCII_GB18030:
        if (b >= 0x81 && b <= 0xFE) s.leads.push_back(static_cast<unsigned char>(b));
        break;
      case CS_UTF8:
        if (b >= 0xC0) s.leads.push_back(static_cast<unsigned char>(b));
        break;
      default:
        break;
    }
  }
  switch (s.row.type) {
    case CS_UTF8:
      for (unsigned b = 0x80; b < 0xC0; ++b) s.trails.push_back(static_cast<unsigned char>(b));
      break;
    case CS_ASCII_GB18030:
      for (unsigned b = 0x30; b <= 0x39; ++b) s.trails.push_back(static_cast<unsigned char>(b));
      for (unsigned b = 0x40; b <= 0x7E; b += 5) s.trails.push_back(static_cast<unsigned char>(b));
      s.specials = {0x7F, 0x80, 0xFF};
      break;
    case CS_ASCII_DBCS:
    case CS_ASCII_MBCS:
      for (unsigned b = 0x40; b <= 0xFE; b += 3) s.trails.push_back(static_cast<unsigned char>(b));
      s.specials = {0x7F, 0x80, 0x8E, 0x8F, 0xA0, 0xFF, 0x0A, 0x00};
      break;
    case CS_EBCDIC_DBCS:
      for (unsigned b = 0x40; b <= 0xFE; b += 2) s.leads.push_back(static_cast<unsigned char>(b));
      s.specials = {0x0E, 0x0E, 0x0F, 0x0F, 0x00, 0x05, 0x15, 0x25, 0x3F, 0xFF, 0x40};
      break;
    case CS_EBCDIC_SBCS:
      s.specials = {0x15, 0x25, 0x0E, 0x0F, 0xFF, 0x00};
      break;
    default:
      s.specials = {0x80, 0x81, 0xA0, 0xFF, 0x00, 0x0A};
      break;
  }
  return true;
}

// What a run found, by kind, with examples.
class tally {
 public:
  tally(const char* direction, long cases) : direction_(direction), cases_(cases) {}
  void add(const finding& f, const std::function<std::string()>& shrunk) {
    long& n = f.v == verdict::chars ? chars_ : f.v == verdict::count ? count_ : pieces_;
    std::vector<std::string>& ex = f.v == verdict::chars   ? chars_ex_
                                   : f.v == verdict::count ? count_ex_
                                                           : pieces_ex_;
    if (n++ < config().examples) ex.push_back(f.text + "\n      shrunk: " + shrunk());
  }
  std::string summary() const {
    return std::string(direction_) + ": " + std::to_string(cases_) + " cases, " +
           std::to_string(chars_) + " other characters, " + std::to_string(count_) +
           " another count of '?', " + std::to_string(pieces_) +
           " differ in pieces or as a whole string";
  }
  bool clean() const { return chars_ + count_ + pieces_ == 0; }
  std::string details() const {
    std::string r;
    auto list = [&](const char* what, const std::vector<std::string>& ex) {
      for (const std::string& e : ex) r += std::string("\n    ") + what + ": " + e;
    };
    list("other characters", chars_ex_);
    list("another count", count_ex_);
    list("pieces or whole string", pieces_ex_);
    return r;
  }

 private:
  const char* direction_;
  long cases_, chars_ = 0, count_ = 0, pieces_ = 0;
  std::vector<std::string> chars_ex_, count_ex_, pieces_ex_;
};

// One codeset per test, the three kinds of input in tests of their own.
class malformed_against_icu : public ::testing::TestWithParam<fam::manifest_row> {
 protected:
  void SetUp() override {
    if (!fam::tables_built()) GTEST_SKIP() << "the shipped tables are not built";
    const settings& cfg = config();
    if (!cfg.only.empty() && cfg.only != GetParam().name)
      GTEST_SKIP() << "ZEL_MALFORMED_CODESET=" << cfg.only;
    installed_ = std::make_unique<fam::installed_tables>();
    ASSERT_TRUE(installed_->marker_found()) << "the 930variant marker ships beside the tables";
    s_.row = GetParam();
    ASSERT_TRUE(prepare(s_)) << "cannot open " << s_.row.name << " or ICU's " << s_.row.icu;
    // A seed of its own for each codeset, from the run's seed.
    seed_ = cfg.seed;
    for (char c : s_.row.name) seed_ = seed_ * 131 + static_cast<unsigned char>(c);
  }
  void TearDown() override { installed_.reset(); }

  // Runs the cases one kind of input gives, and reports what differed.
  template <class Input, class Make, class Check>
  void run(const char* direction, unsigned salt, Make make, Check check) {
    const settings& cfg = config();
    inputs gen(s_, seed_ ^ salt);
    tally t(direction, cfg.iterations);
    for (long i = 0; i < cfg.iterations; ++i) {
      const unsigned case_seed = seed_ + unsigned(i);
      const Input in = make(gen);
      const finding f = check(s_, in, case_seed);
      if (f.v == verdict::same) continue;
      t.add(f, [&] {
        return hex(shrink(in, f.v, [&](const Input& x) { return check(s_, x, case_seed); }));
      });
    }
    std::printf("malformed %s %s\n", s_.row.name.c_str(), t.summary().c_str());
    if (!t.clean()) ADD_FAILURE() << s_.row.name << " " << t.summary() << t.details();
  }

  std::unique_ptr<fam::installed_tables> installed_;
  subject s_;
  unsigned seed_ = 0;
};

TEST_P(malformed_against_icu, native_to_ucs2_and_utf8) {
  run<bytes>(
      "native to UCS-2 and UTF-8", 0x1111, [](inputs& g) { return g.native(); }, native_case);
}

TEST_P(malformed_against_icu, utf8_to_native) {
  run<bytes>(
      "UTF-8 to native", 0x2222, [](inputs& g) { return g.utf8(); }, utf8_case);
}

TEST_P(malformed_against_icu, utf16_to_native) {
  run<units16>(
      "UTF-16 to native", 0x3333, [](inputs& g) { return g.utf16(); }, utf16_case);
}

std::string row_name(const ::testing::TestParamInfo<fam::manifest_row>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(shipped, malformed_against_icu, ::testing::ValuesIn(codesets()), row_name);

#else

TEST(malformed_against_icu, skipped) {
  GTEST_SKIP() << "ICU was not found when the tests were built";
}

#endif

}  // namespace

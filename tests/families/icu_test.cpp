// The converters against ICU, for every shipped codeset of
// tables/codesets.tsv: every BMP code point that ICU maps converts from
// UCS-2 to the bytes ICU gives, every byte sequence ICU decodes converts to
// the code unit ICU gives, and what ICU rejects becomes the question mark
// (U+003F, or 0x3F, or 0x6F in EBCDIC).  The UTF-8 directions are held to
// the UCS-2 ones on the same characters.
//
// ICU runs with stop callbacks, so it substitutes nothing: a character it
// cannot convert is an error.  Fallbacks from Unicode are switched on: the
// tables are built from ICU with them (|1 lines), and ICU always applies
// its fallbacks to Unicode (|3 lines).
//
// The shipped tables are used as installed, with the "930variant" marker
// beside them, so the EBCDIC invariant characters are the narrowed set (the
// small Latin letters and U+007F come from each table): CP930 reads and
// writes its half-width katakana and its own small letters as ICU does.
// The other invariant characters are the same in ICU's EBCDIC code pages,
// but for the ones below.
//
// The differences allowed are the ones the library makes by design; each
// is applied, and named, where it arises:
//  [ascii]     bytes 0x00-0x7F and units up to U+007F are ASCII in the
//              ASCII-based families, whatever the code page says;
//  [newline]   the EBCDIC byte 0x15 reads as U+000A (ICU: U+0085), and
//              U+000A is written as 0x15 (ICU: 0x25);
//  [control]   inside a double-byte run the bytes 0x00-0x3F and 0xFF are
//              single-byte controls through the built-in map;
//  [si]        in the single-byte state the stateful EBCDIC byte 0x0F is
//              the invariant U+000F, and U+000F is written as 0x0F;
//  [invariant] (oracle() only) the EBCDIC invariant bytes, as the flag
//              tables mark them, read through the built-in code page 1047
//              map, which differs from ICU only as [newline] and [si] say;
//  (none)      where a sequence does not convert, ours ends it where ICU
//              does and writes one U+003F for it: the expectation is built
//              from ICU one character at a time (oracle() below);
//  [subst]     the question mark instead of ICU's own substitution
//              character where ICU maps a code point onto it as a fallback,
//              and, in the single-byte tables, for every code point but
//              subst_ucs that ICU maps onto the substitution byte;
//  [ucs2]      a table holds one UCS-2 value per sequence: a sequence ICU
//              reads as a supplementary character (GB18030 computes its own),
//              as several code points, or as U+FFFF (0xFFFF marks a missing
//              mapping) reads as U+003F;
//  [so]        the stateful EBCDIC unit U+000E is the invariant shift-out
//              byte, so it opens a double-byte run that the ending call
//              closes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codeset/table_view.hpp"
#include "families.hpp"

#ifdef ZEL_HAVE_ICU
#include <unicode/ucnv.h>
#endif

namespace {

#ifdef ZEL_HAVE_ICU

using bytes = std::string;

std::string show(const bytes& b) {
  std::string s;
  char buf[8];
  for (const char ch : b) {
    const auto c = static_cast<unsigned char>(ch);
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return "<" + s + ">";
}

// A few code units, without the heap (the loops below run millions of
// times, under the sanitizers too).
struct uv {
  unsigned v[4] = {};
  unsigned n = 0;
  uv() = default;
  uv(std::initializer_list<unsigned> l) {
    for (unsigned x : l) v[n++] = x;
  }
  void push(unsigned x) {
    if (n < 4) v[n] = x;
    ++n;
  }
  bool operator==(const uv& o) const { return n == o.n && std::equal(v, v + std::min(n, 4u), o.v); }
  bool operator!=(const uv& o) const { return !(*this == o); }
};

std::string show_units(const uv& u) {
  std::string s;
  char buf[12];
  for (unsigned i = 0; i < u.n && i < 4; ++i) {
    std::snprintf(buf, sizeof buf, "U+%04X ", u.v[i]);
    s += buf;
  }
  if (u.n > 4) s += "... ";
  if (!s.empty()) s.pop_back();
  return "[" + s + "]";
}

// Mismatches of one codeset, reported together.
class report {
 public:
  void add(const std::string& what) {
    if (count_++ < 12) text_ += "\n  " + what;
  }
  ~report() {
    if (count_) ADD_FAILURE() << count_ << " differences from ICU:" << text_;
  }
  long count() const { return count_; }

 private:
  long count_ = 0;
  std::string text_;
};

// ICU's view of one converter.
class icu_conv {
 public:
  enum kind { one, truncated, rejected, other };
  struct decoded {
    kind k;
    uv u;  // the units ICU gives when it reads the sequence
  };

  explicit icu_conv(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    c_ = ucnv_open(name, &err);
    if (U_FAILURE(err)) {
      c_ = nullptr;
      return;
    }
    ucnv_setToUCallBack(c_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(c_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFallback(c_, true);
    char sub[8];
    int8_t len = sizeof sub;
    ucnv_getSubstChars(c_, sub, &len, &err);
    if (U_SUCCESS(err)) subchar_.assign(sub, std::size_t(len));
  }
  ~icu_conv() {
    if (c_) ucnv_close(c_);
  }
  icu_conv(const icu_conv&) = delete;
  icu_conv& operator=(const icu_conv&) = delete;
  bool ok() const { return c_ != nullptr; }
  const bytes& subchar() const { return subchar_; }

  decoded decode(const bytes& s) const {
    UChar buf[8];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(c_, buf, 8, s.data(), int32_t(s.size()), &err);
    decoded d{other, {}};
    if (err == U_TRUNCATED_CHAR_FOUND) return {truncated, {}};
    if (U_FAILURE(err)) return {rejected, {}};
    for (int32_t i = 0; i < n; ++i) d.u.push(buf[i]);
    if (n == 1 && (buf[0] < 0xD800 || buf[0] > 0xDFFF)) d.k = one;
    return d;
  }
  // ICU's reading of s, a character at a time, as ours should give it: an
  // ill-formed or unassigned sequence ends where ICU ends it and is one
  // U+003F.  `shifted` starts in the double-byte state of a stateful
  // EBCDIC codeset.  The design's own differences are applied where a
  // character begins: [ascii] bytes below 0x80 in the ASCII-based
  // families; [invariant] the invariant bytes of the EBCDIC single-byte
  // state and the controls and 0xFF of the double-byte state (a second
  // 0x0E there among them, which ICU takes for a no-op).  A sequence
  // that the end of s cuts off is left out of `u`; `complete` counts the
  // bytes before it.
  struct reading {
    uv u;
    std::size_t complete = 0;
    bool shifted = false;  // the state after s
  };
  reading oracle(const bytes& s, int type, bool shifted = false) const {
    reading r;
    r.shifted = shifted;
    const bool ebcdic = type == CS_EBCDIC_SBCS || type == CS_EBCDIC_DBCS;
    std::size_t i = 0;
    while (i < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (!ebcdic && b < 0x80) {  // [ascii]
        r.u.push(b);
        ++i;
      } else if (type == CS_EBCDIC_DBCS && b == 0x0E && !r.shifted) {
        r.shifted = true;
        ++i;
      } else if (type == CS_EBCDIC_DBCS && b == 0x0F && r.shifted) {
        r.shifted = false;
        ++i;
      } else if (ebcdic && !r.shifted && invar_eb_to_ucs[b]) {  // [invariant]
        r.u.push(def_eb_to_ucs[b]);
        ++i;
      } else if (r.shifted && (b <= 0x3F || b == 0xFF)) {  // [invariant]
        r.u.push(def_eb_to_ucs[b]);
        ++i;
      } else {
        const std::string shift = r.shifted ? "\x0E" : "";
        std::size_t j = 1;
        for (;; ++j) {
          if (i + j > s.size()) return r;  // cut off
          const bytes part = shift + s.substr(i, j);
          UChar buf[8];
          UErrorCode err = U_ZERO_ERROR;
          const int32_t n = ucnv_toUChars(c_, buf, 8, part.data(), int32_t(part.size()), &err);
          if (err == U_TRUNCATED_CHAR_FOUND) continue;
          if (U_FAILURE(err)) {
            char inv[32];
            int8_t len = sizeof inv;
            UErrorCode e2 = U_ZERO_ERROR;
            ucnv_getInvalidChars(c_, inv, &len, &e2);
            r.u.push(0x3F);
            j = U_SUCCESS(e2) && len > 0 ? std::size_t(len) : j;
          } else if (n == 1 && buf[0] != 0xFFFF && (buf[0] < 0xD800 || buf[0] > 0xDFFF)) {
            r.u.push(buf[0]);
          } else {
            r.u.push(0x3F);  // [ucs2]
          }
          break;
        }
        i += j;
      }
      r.complete = i;
    }
    return r;
  }

  // The bytes ICU writes for u[0..len) into out (room for `room`), or 0.
  std::size_t encode(const UChar* u, int32_t len, char* out, int32_t room) const {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(c_, out, room, u, len, &err);
    if (U_FAILURE(err) || n <= 0) return 0;
    return std::size_t(n);
  }
  bool encode(const UChar* u, int32_t len, bytes* out) const {
    char buf[32];
    const std::size_t n = encode(u, len, buf, sizeof buf);
    out->assign(buf, n);
    return n > 0;
  }

 private:
  UConverter* c_ = nullptr;
  bytes subchar_;
};

// Our side: one call on a fresh copy of the descriptor with ample room.
struct ours {
  int status;
  std::size_t consumed;
  uv out;
  std::uint8_t state;
};

ours to16(const cs_t& cs0, const bytes& s, std::uint8_t state = 0) {
  cs_t cs = cs0;
  cs.to_state = state;
  ucs2_t buf[16];
  const char* in = s.data();
  size_t inleft = s.size();
  ucs2_t* o = buf;
  size_t left = 16;
  const int st = zel_to_ucs2_r(&cs, &in, &inleft, &o, &left);
  ours r{st, s.size() - inleft, {}, cs.to_state};
  for (ucs2_t* q = buf; q < o; ++q) r.out.push(*q);
  return r;
}

// A whole text of any length from the given state, to UCS-2 or UTF-8.
std::vector<unsigned> to16_all(const cs_t& cs0, const bytes& s, std::uint8_t state, int* status) {
  cs_t cs = cs0;
  cs.to_state = state;
  std::vector<ucs2_t> buf(2 * s.size() + 8);
  const char* in = s.data();
  size_t inleft = s.size();
  ucs2_t* o = buf.data();
  size_t left = buf.size();
  *status = zel_to_ucs2_r(&cs, &in, &inleft, &o, &left);
  if (inleft) *status = -1;
  return std::vector<unsigned>(buf.data(), o);
}
bytes to8_all(const cs_t& cs0, const bytes& s, std::uint8_t state) {
  cs_t cs = cs0;
  cs.to_state = state;
  bytes buf(4 * s.size() + 8, '\0');
  const char* in = s.data();
  size_t inleft = s.size();
  char* o = buf.data();
  size_t left = buf.size();
  zel_to_utf8_r(&cs, &in, &inleft, &o, &left);
  buf.resize(std::size_t(o - buf.data()));
  return buf;
}

// From UCS-2 or UTF-8 text of any length, with the ending call.
bytes from16(const cs_t& cs0, const std::vector<ucs2_t>& u) {
  cs_t cs = cs0;
  bytes buf(4 * u.size() + 8, '\0');
  const ucs2_t* in = u.data();
  size_t inleft = u.size();
  char* o = buf.data();
  size_t left = buf.size();
  if (zel_from_ucs2_r(&cs, &in, &inleft, &o, &left) != CONV_DONE) return "(not done)";
  const ucs2_t* none = nullptr;
  zel_from_ucs2_r(&cs, &none, &inleft, &o, &left);
  buf.resize(std::size_t(o - buf.data()));
  return buf;
}
bytes from8(const cs_t& cs0, const bytes& s) {
  cs_t cs = cs0;
  bytes buf(2 * s.size() + 8, '\0');
  const char* in = s.data();
  size_t inleft = s.size();
  char* o = buf.data();
  size_t left = buf.size();
  if (zel_from_utf8_r(&cs, &in, &inleft, &o, &left) != CONV_DONE) return "(not done)";
  const char* none = nullptr;
  zel_from_utf8_r(&cs, &none, &inleft, &o, &left);
  buf.resize(std::size_t(o - buf.data()));
  return buf;
}

// UTF-8 of a value (surrogates as their three-byte form).
void put_utf8(bytes& s, unsigned v) {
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
bytes utf8(unsigned v) {
  bytes s;
  put_utf8(s, v);
  return s;
}
// UTF-8 of UCS-2 units, surrogate pairs combined.
template <class It>
void put_utf8_units(bytes& s, It first, It last) {
  for (It i = first; i != last; ++i) {
    const unsigned u = *i;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 != last && i[1] >= 0xDC00 && i[1] <= 0xDFFF) {
      put_utf8(s, 0x10000 + ((u & 0x3FF) << 10 | (i[1] & 0x3FF)));
      ++i;
    } else {
      put_utf8(s, u);
    }
  }
}

bool ascii_based(int type) { return type != CS_EBCDIC_SBCS && type != CS_EBCDIC_DBCS; }

// Native characters, each with what it should read as, checked together in
// one call per Unicode form: each character is complete and converts the
// same alone or in a row.  Only when the row differs is each one converted
// alone, to name the differences.
class reads {
 public:
  reads(report& rep, const cs_t& cs, std::uint8_t state = 0) : rep_(rep), cs_(cs), state_(state) {}
  ~reads() { flush(); }
  void expect(const bytes& s, const uv& want) { expect(s.data(), s.size(), want); }
  // What ICU's reading says of s: in the row when it is complete and keeps
  // the state, else alone, with the status and cursor it calls for.
  void expect(const bytes& s, const icu_conv::reading& want) {
    if (want.complete == s.size() && want.shifted == (state_ != 0)) {
      expect(s, want.u);
      return;
    }
    const ours r = to16(cs_, s, state_);
    const int status = want.complete == s.size() ? CONV_DONE : CONV_PARTIAL;
    if (r.status != status || r.consumed != want.complete || r.out != want.u ||
        (r.state != 0) != want.shifted)
      rep_.add(show(s) + ": want " + show_units(want.u) + " status " + std::to_string(status) +
               " consumed " + std::to_string(want.complete) + ", ours " + show_units(r.out) +
               " status " + std::to_string(r.status) + " consumed " + std::to_string(r.consumed));
  }
  void expect(const char* s, std::size_t n, const uv& want) {
    items_.push_back({text_.size(), n, want});
    text_.append(s, n);
    for (unsigned i = 0; i < want.n; ++i) want_.push_back(want.v[i]);
    if (items_.size() >= 8192) flush();
  }
  void flush() {
    if (items_.empty()) return;
    int status = 0;
    const std::vector<unsigned> got = to16_all(cs_, text_, state_, &status);
    bytes want8;
    put_utf8_units(want8, want_.begin(), want_.end());
    if (status != CONV_DONE || got != want_ || to8_all(cs_, text_, state_) != want8) {
      for (const item& i : items_) one(text_.substr(i.at, i.n), i.want);
    }
    items_.clear();
    text_.clear();
    want_.clear();
  }

 private:
  struct item {
    std::size_t at, n;
    uv want;
  };
  void one(const bytes& s, const uv& want) {
    const ours r = to16(cs_, s, state_);
    if (r.status != CONV_DONE || r.consumed != s.size() || r.out != want) {
      rep_.add(show(s) + ": want " + show_units(want) + ", ours " + show_units(r.out) + " status " +
               std::to_string(r.status) + " consumed " + std::to_string(r.consumed));
      return;
    }
    bytes want8;
    put_utf8_units(want8, want.v, want.v + want.n);
    const bytes got8 = to8_all(cs_, s, state_);
    if (got8 != want8) rep_.add(show(s) + " to UTF-8: " + show(got8));
  }

  report& rep_;
  const cs_t& cs_;
  std::uint8_t state_;
  std::vector<item> items_;
  bytes text_;
  std::vector<unsigned> want_;
};

// The code unit ICU gives for a sequence, or the question mark.
uv icu_unit(const icu_conv::decoded& d) {
  if (d.k == icu_conv::one && d.u.v[0] != 0xFFFF) return {d.u.v[0]};
  return {0x3F};  // rejected, or [ucs2]
}

// To Unicode, types 1, 2 and 3: every sequence of the table's byte
// structure (the length a first byte gives through byte_type), each prefix
// checked to be reported cut off by our converter and not to be a
// character for ICU.  Where ICU rejects every sequence that begins with a
// prefix of two bytes or more, two completions stand for all.
class walker {
 public:
  walker(report& rep, const cs_t& cs, int type, const icu_conv& icu)
      : rep_(rep), cs_(cs), type_(type), icu_(icu), check_(rep, cs), t_(cs.table) {}

  void run() {
    for (int b = 0; b < 256; ++b) {
      s_[0] = char(b);
      if (b < 0x80) {  // [ascii]
        check_.expect(s_, 1, {unsigned(b)});
        continue;
      }
      const unsigned bt = t_.byte_type(unsigned(b));
      std::size_t len = 1;
      if (type_ == CS_ASCII_DBCS && bt == 2) len = 2;
      if (type_ == CS_ASCII_MBCS && bt != 0 && bt != 0xFF) len = bt;
      if (len > 4) {
        rep_.add("first byte " + show(bytes(1, char(b))) + " of length " + std::to_string(len));
        continue;
      }
      level(1, len);
    }
    check_.flush();
  }

 private:
  // s_[0..n) is filled; the character is len bytes long.
  void level(std::size_t n, std::size_t len) {
    const bytes s(s_, n);
    const icu_conv::decoded d = icu_.decode(s);
    if (n == len) {
      if (d.k == icu_conv::truncated) {
        // ICU would read a longer character: none may exist, since ours
        // cannot read it.
        for (int c = 0; c < 256; ++c)
          if (icu_.decode(s + char(c)).k == icu_conv::one) {
            rep_.add(show(s + char(c)) + ": ICU reads a longer character than ours");
            break;
          }
      }
      check_.expect(s, icu_.oracle(s, type_));
      return;
    }
    if (d.k != icu_conv::truncated) {
      // ICU has decided already: a character, or a sequence that ends
      // before the next byte.  Ours must agree, alone and with whatever
      // follows (two completions stand for all).
      check_.expect(s, icu_.oracle(s, type_));
      for (char fill : {'\xA1', '\x41'}) {
        bytes t = s;
        t.resize(len, fill);
        check_.expect(t, icu_.oracle(t, type_));
      }
      return;
    }
    const ours r = to16(cs_, s);
    if (r.status != CONV_PARTIAL || r.consumed != 0) {
      rep_.add(show(s) + ": not reported cut off");
      return;
    }
    for (int c = 0; c < 256; ++c) {
      s_[n] = char(c);
      level(n + 1, len);
    }
  }

  report& rep_;
  const cs_t& cs_;
  int type_;
  const icu_conv& icu_;
  reads check_;
  zel::table_view t_;
  char s_[8] = {};
};

// An EBCDIC single byte as ICU reads it (in the single-byte state of the
// stateful code pages), [newline] applied.
uv icu_ebcdic_byte(const icu_conv& icu, int b) {
  if (b == 0x15) return {0x0A};  // [newline]
  return icu_unit(icu.decode(bytes(1, char(b))));
}

// To Unicode, EBCDIC single-byte.
void to_ebcdic_sbcs(report& rep, const cs_t& cs, const icu_conv& icu) {
  reads check(rep, cs);
  for (int b = 0; b < 256; ++b) check.expect(bytes(1, char(b)), icu_ebcdic_byte(icu, b));
}

// To Unicode, stateful EBCDIC: single bytes in the initial state, the
// controls of the double-byte state, and every pair after a shift-out.
void to_ebcdic_dbcs(report& rep, const cs_t& cs, const icu_conv& icu) {
  {
    reads check(rep, cs, 0);
    for (int b = 0; b < 256; ++b) {
      const bytes s(1, char(b));
      if (b == 0x0E) {
        const ours r = to16(cs, s);
        if (r.state != 1 || r.out.n != 0) rep.add("0x0E does not shift out");
        continue;
      }
      if (b == 0x0F) {
        check.expect(s, {0x0F});  // [si]
        continue;
      }
      check.expect(s, icu_ebcdic_byte(icu, b));
    }
  }
  reads check(rep, cs, 1);
  for (int b = 0; b < 256; ++b) {
    if (b == 0x0F) continue;
    if (b <= 0x3F || b == 0xFF) {
      check.expect(bytes(1, char(b)), {def_eb_to_ucs[b]});  // [control]
      continue;
    }
    for (int c = 0; c < 256; ++c) {
      const bytes pair{char(b), char(c)};
      check.expect(pair, icu.oracle(pair, CS_EBCDIC_DBCS, true));
    }
  }
}

// GB18030 to Unicode.
bytes gb_two(long k) { return bytes{char(0x81 + (k - 1) / 191), char(0x40 + (k - 1) % 191)}; }
bytes gb_four(long linear) {
  return bytes{char(0x81 + linear / 12600), char(0x30 + linear / 1260 % 10),
               char(0x81 + linear / 10 % 126), char(0x30 + linear % 10)};
}

void to_gb18030(report& rep, const cs_t& cs, const icu_conv& icu) {
  reads check(rep, cs);
  check.expect("\x80", {0x3F});
  check.expect("\xFF", {0x3F});
  for (int b = 0; b < 0x80; ++b) check.expect(bytes(1, char(b)), {unsigned(b)});  // [ascii]
  // Two-byte codes, code numbers 1 to 24066.
  for (long k = 1; k <= 24066; ++k) {
    const bytes s = gb_two(k);
    check.expect(s, icu.oracle(s, CS_ASCII_GB18030));  // 0x7F as second byte: two characters
  }
  // Four-byte codes of the BMP and the gap after them: every one.
  for (long t = 0; t < 12600 * 15; ++t) {
    const bytes s = gb_four(t);
    check.expect(s, icu_unit(icu.decode(s)));
  }
  // The supplementary planes and the codes after them: a sample.
  for (long t = 189000; t < 12600 * 126;
       t += t < 189000 + 20 || (t > 1237565 && t < 1237585) ? 1 : 97) {
    const bytes s = gb_four(t);
    const icu_conv::decoded d = icu.decode(s);
    check.expect(s,
                 d.k == icu_conv::one || (d.k == icu_conv::other && d.u.n == 2) ? d.u : uv{0x3F});
  }
  check.flush();
  // Malformed codes: each byte after the first out of its range.
  for (int b1 = 0x81; b1 <= 0xFE; ++b1) {
    for (int b2 = 0; b2 < 256; ++b2) {
      if (b2 >= 0x30 && b2 <= 0x3F) {
        for (int b3 : {0x00, 0x30, 0x7F, 0x80, 0x81, 0xFE, 0xFF}) {
          for (int b4 : {0x00, 0x2F, 0x30, 0x39, 0x3A, 0x81, 0xFF}) {
            if (b2 <= 0x39 && b3 >= 0x81 && b3 <= 0xFE && b4 >= 0x30 && b4 <= 0x39) continue;
            const bytes s{char(b1), char(b2), char(b3), char(b4)};
            check.expect(s, icu.oracle(s, CS_ASCII_GB18030));
          }
        }
      } else if (b2 < 0x40 || b2 == 0x7F || b2 == 0xFF) {
        const bytes s{char(b1), char(b2)};
        check.expect(s, icu.oracle(s, CS_ASCII_GB18030));
      }
    }
  }
  // Cut off by the end: a possible beginning, or already decided.
  for (const char* s : {"\x81", "\x81\x30", "\x81\x30\x81", "\x81\x30\xFF", "\x81\x3A"})
    check.expect(bytes(s), icu.oracle(s, CS_ASCII_GB18030));
}

// From Unicode: every BMP code point through UCS-2 and UTF-8.  What each
// code point gives alone (from the initial state, with the ending call, as
// ICU's fromUChars converts it) is held against ICU; the whole plane is
// converted in one call and compared with the row of those results.  Only
// when the row differs is each code point converted alone, to name the
// differences.
void from_bmp(report& rep, const cs_t& cs, int type, const icu_conv& icu) {
  const bool ebcdic = !ascii_based(type);
  const char q = ebcdic ? '\x6F' : '\x3F';
  const zel::table_view t(cs.table);
  const bool single = type == CS_ASCII_SBCS || type == CS_EBCDIC_SBCS;
  const bytes& sub = icu.subchar();
  long subchar_reads_as = -1;  // [subst]: the code point of ICU's substitution bytes
  {
    const icu_conv::decoded d =
        icu.decode(type == CS_EBCDIC_DBCS && sub.size() == 2 ? "\x0E" + sub : sub);
    if (d.k == icu_conv::one) subchar_reads_as = d.u.v[0];
  }
  // What the code point v gives alone, with the ending call: into e, its length.
  auto expected = [&](unsigned v, char* e) -> std::size_t {
    if (ascii_based(type) && v < 0x80) return e[0] = char(v), 1;                      // [ascii]
    if (ebcdic && v == 0x0A) return e[0] = '\x15', 1;                                 // [newline]
    if (type == CS_EBCDIC_DBCS && v == 0x0E) return e[0] = '\x0E', e[1] = '\x0F', 2;  // [so]
    if (type == CS_EBCDIC_DBCS && v == 0x0F) return e[0] = '\x0F', 1;                 // [si]
    const UChar u = UChar(v);
    const std::size_t n = (v >= 0xD800 && v <= 0xDFFF) ? 0 : icu.encode(&u, 1, e, 16);
    if (n == 0) return e[0] = q, 1;
    const char* core = e;
    std::size_t core_n = n;
    if (type == CS_EBCDIC_DBCS && n == 4 && e[0] == '\x0E' && e[3] == '\x0F')
      core = e + 1, core_n = 2;
    if (core_n == sub.size() && std::memcmp(core, sub.data(), core_n) == 0 &&
        subchar_reads_as != long(v))
      return e[0] = q, 1;  // [subst]
    if (single && n == 1 && static_cast<unsigned char>(e[0]) == t.subst_byte() &&
        v != t.subst_ucs())
      return e[0] = q, 1;  // [subst]
    return n;
  };
  auto one = [&](unsigned v, const bytes& want) {
    const bytes got = from16(cs, {ucs2_t(v)});
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", v);
    if (got != want) {
      rep.add(std::string(name) + ": want " + show(want) + ", ours " + show(got));
      return;
    }
    const bytes got8 = from8(cs, utf8(v));
    if (got8 != want) rep.add(std::string(name) + " from UTF-8: " + show(got8));
  };

  // The row of every code point, and what it should give: each code
  // point's bytes one after the other, except that in the stateful codesets
  // two double-byte characters in a row share one run (the shift-in of the
  // first and the shift-out of the second drop out).
  std::vector<ucs2_t> row;
  std::vector<std::pair<std::size_t, std::size_t>> at;  // each code point's own bytes in alone
  bytes alone, row_want, row_utf8;
  alone.reserve(4 << 16), row_want.reserve(4 << 16), row_utf8.reserve(3 << 16);
  bool run_open = false;
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    // Every family pairs surrogates: they are tested as pairs, and alone,
    // below.
    if (v >= 0xD800 && v <= 0xDFFF) continue;
    char e[16];
    const std::size_t n = expected(v, e);
    row.push_back(ucs2_t(v));
    at.emplace_back(alone.size(), n);
    alone.append(e, n);
    const bool dbcs = type == CS_EBCDIC_DBCS && n == 4 && e[0] == '\x0E' && e[3] == '\x0F';
    if (dbcs && run_open) {
      row_want.pop_back();
      row_want.append(e + 1, 3);
    } else {
      row_want.append(e, n);
    }
    run_open = dbcs;
    put_utf8(row_utf8, v);
  }
  if (from16(cs, row) == row_want && from8(cs, row_utf8) == row_want) return;
  for (std::size_t i = 0; i < row.size(); ++i) one(row[i], alone.substr(at[i].first, at[i].second));
}

// Supplementary code points, from a surrogate pair or a four-byte UTF-8
// sequence: each is one character.  GB18030 writes ICU's bytes, or one
// question mark where ICU has none; the tables of the other families hold
// the Basic Multilingual Plane only (euc-tw-2014 maps plane 2 in ICU), so
// every one is a single question mark there.
void from_supplementary(report& rep, const cs_t& cs, int type, const icu_conv& icu) {
  const bytes q(1, ascii_based(type) ? '\x3F' : '\x6F');
  std::vector<ucs2_t> row;
  bytes row_want, row_utf8;
  for (unsigned v = 0x10000; v <= 0x10FFFF; v += v > 0x10FFF0 ? 1 : 101) {
    const UChar pair[2] = {UChar(0xD800 | (v - 0x10000) >> 10), UChar(0xDC00 | (v & 0x3FF))};
    bytes want;
    if (type != CS_ASCII_GB18030 || !icu.encode(pair, 2, &want)) want = q;
    row.insert(row.end(), pair, pair + 2);
    row_want += want;
    put_utf8(row_utf8, v);
  }
  if (from16(cs, row) != row_want) rep.add("supplementary code points from UCS-2 differ");
  if (from8(cs, row_utf8) != row_want) rep.add("supplementary code points from UTF-8 differ");
}

// Lone surrogates: each unit, followed by a letter, is one question mark and
// the letter; its three-byte UTF-8 form is ill-formed, three question marks.
// A high surrogate that ends the input waits for its partner.
void from_lone_surrogates(report& rep, const cs_t& cs, int type) {
  const bool ebcdic = !ascii_based(type);
  const char q = ebcdic ? '\x6F' : '\x3F';
  const char a = ebcdic ? '\xC1' : 'A';
  std::vector<ucs2_t> row;
  bytes row_want, row_utf8, row_want8;
  for (unsigned v = 0xD800; v <= 0xDFFF; ++v) {
    row.push_back(ucs2_t(v));
    row.push_back('A');
    row_want += {q, a};
    put_utf8(row_utf8, v);
    row_utf8 += 'A';
    row_want8 += {q, q, q, a};
  }
  if (from16(cs, row) != row_want) rep.add("lone surrogates from UCS-2 differ");
  if (from8(cs, row_utf8) != row_want8) rep.add("three-byte forms of surrogates from UTF-8 differ");
  cs_t copy = cs;
  const ucs2_t last[2] = {'A', 0xD83D};
  const ucs2_t* in = last;
  size_t inleft = 2;
  char out[8];
  char* o = out;
  size_t left = sizeof out;
  if (zel_from_ucs2_r(&copy, &in, &inleft, &o, &left) != CONV_PARTIAL || inleft != 1 ||
      o != out + 1)
    rep.add("a high surrogate at the end of the input is not left for its partner");
}

class against_icu : public ::testing::TestWithParam<fam::manifest_row> {};

TEST_P(against_icu, to_unicode) {
  if (!fam::tables_built()) GTEST_SKIP() << "the shipped tables are not built";
  const fam::installed_tables installed;
  ASSERT_TRUE(installed.marker_found()) << "the 930variant marker ships beside the tables";
  const fam::manifest_row& row = GetParam();
  cs_t* cs = fam::shipped(row.name);
  ASSERT_NE(cs, nullptr);
  const icu_conv icu(row.icu.c_str());
  ASSERT_TRUE(icu.ok()) << "ICU has no converter " << row.icu;
  report rep;
  switch (row.type) {
    case CS_EBCDIC_SBCS:
      to_ebcdic_sbcs(rep, *cs, icu);
      break;
    case CS_EBCDIC_DBCS:
      to_ebcdic_dbcs(rep, *cs, icu);
      break;
    case CS_ASCII_GB18030:
      to_gb18030(rep, *cs, icu);
      break;
    default:
      walker(rep, *cs, row.type, icu).run();
      break;
  }
}

TEST_P(against_icu, from_unicode) {
  if (!fam::tables_built()) GTEST_SKIP() << "the shipped tables are not built";
  const fam::installed_tables installed;
  ASSERT_TRUE(installed.marker_found()) << "the 930variant marker ships beside the tables";
  const fam::manifest_row& row = GetParam();
  cs_t* cs = fam::shipped(row.name);
  ASSERT_NE(cs, nullptr);
  const icu_conv icu(row.icu.c_str());
  ASSERT_TRUE(icu.ok()) << "ICU has no converter " << row.icu;
  report rep;
  from_bmp(rep, *cs, row.type, icu);
  from_supplementary(rep, *cs, row.type, icu);
  from_lone_surrogates(rep, *cs, row.type);
}

std::string row_name(const ::testing::TestParamInfo<fam::manifest_row>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(shipped, against_icu, ::testing::ValuesIn(fam::manifest()), row_name);

// The built-in EBCDIC maps are code page 1047, with the byte 0x15 read as
// U+000A and written from U+000A, and U+0085 written as 0x6F.
TEST(built_in_maps, are_code_page_1047) {
  const icu_conv icu("ibm-1047");
  ASSERT_TRUE(icu.ok());
  for (int b = 0; b < 256; ++b) {
    const icu_conv::decoded d = icu.decode(bytes(1, char(b)));
    ASSERT_EQ(d.k, icu_conv::one) << b;
    EXPECT_EQ(def_eb_to_ucs[b], b == 0x15 ? 0x0Au : d.u.v[0]) << b;
  }
  for (unsigned v = 0; v < 256; ++v) {
    bytes e;
    const UChar u = UChar(v);
    ASSERT_TRUE(icu.encode(&u, 1, &e)) << v;
    ASSERT_EQ(e.size(), 1u);
    const unsigned want = v == 0x0A ? 0x15 : v == 0x85 ? 0x6F : static_cast<unsigned char>(e[0]);
    EXPECT_EQ(def_ucs_to_eb[v], want) << v;
  }
}

#else

TEST(against_icu, skipped) {
  GTEST_SKIP() << "ICU was not found when the tests were built: no comparison with ICU";
}

#endif

}  // namespace

// fuzz_convert: every converter family in all four directions, on the shipped
// tables and the fixtures, fed arbitrary text in arbitrary pieces.
//
// Input: [family] [member] [flags] [seed: 4 bytes] [text...].  The family and
// member bytes pick the codeset, the low two flag bits the direction (to
// UCS-2, from UCS-2, to UTF-8, from UTF-8); for the UCS-2 input direction the
// text is read as little-endian 16-bit units.  The seed drives the piece sizes.
//
// Checked on every call of a dispatcher, against the converter contract:
//  - the status is CONV_DONE, CONV_FULL or CONV_PARTIAL;
//  - the cursors only move forward and stay inside their buffers (both are
//    exact-size heap blocks), and the counts shrink by the distance moved;
//  - CONV_DONE consumed the whole piece; CONV_FULL left input and less room
//    than the largest character of the direction needs; CONV_PARTIAL left
//    less input than the longest character and some room;
//  - the output so far is the one-shot output of the input consumed so far,
//    so a call ends on a character boundary and a CONV_FULL call wrote only
//    whole characters;
//  - piecewise output, the ending call included, equals one-shot output;
//  - whatever the UTF-8 codeset writes is well formed (it decodes strictly
//    and substitutes lone surrogates), checked by a validator of its own.
// With flag bit 2 the whole-string functions (and for the UTF-8 directions
// the allocating ones) are checked against the same one-shot result.
#include <vector>

#include "common.hpp"

using namespace zel_fuzz;

namespace {

template <class In, class Out>
using dispatcher = int (*)(cs_t*, const In**, size_t*, Out**, size_t*);

enum direction { to_ucs2, from_ucs2, to_utf8, from_utf8 };

// Longest character, in input units, that can end a call with CONV_PARTIAL.
std::size_t max_in(direction d, int type) {
  if (d == from_ucs2) return 2;
  if (d == from_utf8) return type == CS_OS ? 1 : 4;
  switch (type) {
    case CS_UTF8: return 4;
    case CS_ASCII_DBCS:
    case CS_EBCDIC_DBCS: return 2;
    case CS_ASCII_MBCS: return 255;  // byte_type gives lengths up to 254
    case CS_ASCII_GB18030: return 4;
    default: return 1;
  }
}

// Most output units one character (with its shift byte) can take.
std::size_t max_out(direction d, int type) {
  if (d == to_ucs2) return 2;
  if (d == to_utf8) return 4;
  switch (type) {
    case CS_UTF8: return 4;
    case CS_ASCII_DBCS: return 2;
    case CS_ASCII_MBCS: return 16;  // 14 prefix bytes and the last two
    case CS_EBCDIC_DBCS: return 3;  // shift-out and two bytes
    case CS_ASCII_GB18030: return 4;
    default: return 1;
  }
}

bool closing(direction d) { return d == from_ucs2 || d == from_utf8; }

// Well-formed UTF-8 and UTF-16, as the Unicode Standard's tables have them.
bool well_formed(const std::vector<char>& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p != end) {
    const unsigned b = *p;
    std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                                 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || std::size_t(end - p) < n) return false;
    for (std::size_t i = 1; i < n; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    if (n > 1) {
      const unsigned c = p[1];
      if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F) || (b == 0xF0 && c < 0x90) ||
          (b == 0xF4 && c > 0x8F))
        return false;
    }
    p += n;
  }
  return true;
}
bool well_formed(const std::vector<ucs2_t>& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned u = text[i];
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

template <class Out>
struct whole_result {
  std::vector<Out> out;      // the converting call
  std::vector<Out> end;      // the ending call
  std::size_t consumed = 0;
  int status = 0;
};

// One call with room for every character, then (with_end) the ending call,
// from the state the descriptor holds.
template <class In, class Out>
whole_result<Out> one_shot_from(dispatcher<In, Out> fn, cs_t& cs, const In* in, std::size_t n,
                                bool with_end = false) {
  whole_result<Out> r;
  exact<In> ib(in, n);
  const std::size_t room = 16 * n + 16;
  exact<Out> ob(room);
  const In* p = ib.get();
  size_t left = n;
  Out* o = ob.get();
  size_t oleft = room;
  r.status = fn(&cs, &p, &left, &o, &oleft);
  FUZZ_CHECK(r.status == CONV_DONE || r.status == CONV_PARTIAL);
  FUZZ_CHECK(p >= ib.get() && p <= ib.get() + n && left == n - std::size_t(p - ib.get()));
  FUZZ_CHECK(o >= ob.get() && o <= ob.get() + room && oleft == room - std::size_t(o - ob.get()));
  FUZZ_CHECK((r.status == CONV_DONE) == (left == 0));
  r.consumed = n - left;
  r.out.assign(ob.get(), o);
  if (with_end) {
    exact<Out> eb(4);
    Out* e = eb.get();
    size_t eleft = 4;
    const In* none = nullptr;
    size_t zero = 0;
    FUZZ_CHECK(fn(&cs, &none, &zero, &e, &eleft) == CONV_DONE);
    FUZZ_CHECK(none == nullptr && zero == 0);
    FUZZ_CHECK(e >= eb.get() && e <= eb.get() + 4 && eleft == 4 - std::size_t(e - eb.get()));
    r.end.assign(eb.get(), e);
  }
  return r;
}

// The same from the initial state.
template <class In, class Out>
whole_result<Out> one_shot(dispatcher<In, Out> fn, const cs_t& base, const In* in, std::size_t n,
                           bool with_end) {
  cs_t cs = base;
  cs.to_state = cs.from_state = 0;
  return one_shot_from(fn, cs, in, n, with_end);
}

template <class In, class Out>
void piecewise(dispatcher<In, Out> fn, const cs_t& base, direction d, const std::vector<In>& text,
               rng& r) {
  const int type = base.type;
  const std::size_t n = text.size();
  const std::size_t in_limit = max_in(d, type), out_limit = max_out(d, type);
  const whole_result<Out> whole = one_shot(fn, base, text.data(), n, closing(d));
  if (type == CS_UTF8) FUZZ_CHECK(well_formed(whole.out));

  cs_t cs = base;
  cs.to_state = cs.from_state = 0;
  std::vector<Out> acc;
  std::size_t pos = 0;  // input consumed
  std::size_t fed = 0;  // input made available
  int boundary_checks = 0;
  int stalled = 0;
  // Piece sizes: mostly small, sometimes large, so that both the character
  // boundaries and the block-wise ASCII paths are crossed.
  auto size = [&](std::size_t small) {
    const std::size_t k = r.below(8);
    return k < 6 ? r.below(small + 1) : r.below(4096);
  };
  for (int guard = 0;; ++guard) {
    FUZZ_CHECK(guard < 200000);
    if (fed < n) fed = std::min(n, fed + 1 + size(6));
    const std::size_t m = fed - pos;
    std::size_t room = size(2 * out_limit);
    if (stalled > 8) room = 4 * out_limit;  // the draw keeps giving no room
    exact<In> ib(text.data() + pos, m);
    exact<Out> ob(room);
    const In* p = ib.get();
    size_t left = m;
    Out* o = ob.get();
    size_t oleft = room;
    const int st = fn(&cs, &p, &left, &o, &oleft);
    FUZZ_CHECK(st == CONV_DONE || st == CONV_FULL || st == CONV_PARTIAL);
    FUZZ_CHECK(p >= ib.get() && p <= ib.get() + m);
    FUZZ_CHECK(o >= ob.get() && o <= ob.get() + room);
    const std::size_t used = std::size_t(p - ib.get()), wrote = std::size_t(o - ob.get());
    FUZZ_CHECK(left == m - used && oleft == room - wrote);
    if (st == CONV_DONE) FUZZ_CHECK(used == m);
    if (st == CONV_FULL) FUZZ_CHECK(used < m && oleft < out_limit);
    if (st == CONV_PARTIAL) FUZZ_CHECK(used < m && m - used < in_limit && oleft > 0);
    acc.insert(acc.end(), ob.get(), o);
    pos += used;
    // The output so far is the one-shot output of the input so far: a
    // prefix of the whole output, ending where the prefix's output ends.
    FUZZ_CHECK(acc.size() <= whole.out.size() &&
               std::equal(acc.begin(), acc.end(), whole.out.begin()));
    if ((st != CONV_DONE || r.below(16) == 0) && boundary_checks < 24) {
      ++boundary_checks;
      // Converted alone, the consumed input gives the output so far (or,
      // where the last character was decided by the unit after it, such as
      // an unpaired high surrogate, stops before that character).
      const whole_result<Out> prefix = one_shot(fn, base, text.data(), pos, false);
      if (prefix.status == CONV_DONE) {
        FUZZ_CHECK(prefix.out == acc);
      } else {
        FUZZ_CHECK(prefix.consumed < pos && prefix.out.size() <= acc.size() &&
                   std::equal(prefix.out.begin(), prefix.out.end(), acc.begin()));
      }
      // Started afresh from here, in the state reached, the rest of the
      // input gives the rest of the output: the call ended on a boundary.
      cs_t from_here = cs;
      const whole_result<Out> rest = one_shot_from(fn, from_here, text.data() + pos, n - pos);
      FUZZ_CHECK(pos + rest.consumed == whole.consumed);
      FUZZ_CHECK(acc.size() + rest.out.size() == whole.out.size() &&
                 std::equal(rest.out.begin(), rest.out.end(), whole.out.begin() + ptrdiff_t(acc.size())));
    }
    stalled = used == 0 && wrote == 0 ? stalled + 1 : 0;
    if (fed == n && (st == CONV_DONE || st == CONV_PARTIAL)) break;
  }
  FUZZ_CHECK(pos == whole.consumed && acc == whole.out);

  // The ending call, in as little room as the draw gives.
  const In* none = nullptr;
  for (int guard = 0;; ++guard) {
    FUZZ_CHECK(guard < 64);
    const std::size_t room = r.below(3);
    exact<Out> ob(room);
    Out* o = ob.get();
    size_t oleft = room;
    size_t zero = 0;
    const int st = fn(&cs, &none, &zero, &o, &oleft);
    FUZZ_CHECK(none == nullptr && zero == 0);
    FUZZ_CHECK(o >= ob.get() && o <= ob.get() + room && oleft == room - std::size_t(o - ob.get()));
    FUZZ_CHECK(st == CONV_DONE || (st == CONV_FULL && room == 0 && o == ob.get()));
    acc.insert(acc.end(), ob.get(), o);
    if (st == CONV_DONE) break;
  }
  // Each direction moves only its own state field, and the ending call
  // returns it to the initial state.
  FUZZ_CHECK(cs.to_state == 0 && cs.from_state == 0);
  if (closing(d)) {
    std::vector<Out> all = whole.out;
    all.insert(all.end(), whole.end.begin(), whole.end.end());
    FUZZ_CHECK(acc == all);
  } else {
    FUZZ_CHECK(acc == whole.out);
  }
}

// The whole-string functions over the same text: a call with any output size
// gives a prefix of the one-shot output (the closing shift-in aside), and one
// with room for everything gives all of it.
void whole_string(const cs_t& base, direction d, const std::vector<std::uint8_t>& bytes,
                  const std::vector<ucs2_t>& units, rng& r) {
  cs_t cs = base;
  if (d == to_ucs2) {
    auto w = one_shot<char, ucs2_t>(zel_to_ucs2_r, base,
                                    reinterpret_cast<const char*>(bytes.data()), bytes.size(), false);
    // A sequence cut off by the end is one question mark in a whole string.
    if (w.consumed < bytes.size()) w.out.push_back(0x3F);
    const std::size_t size = r.below(2) ? 2 * bytes.size() + 1 : r.below(2 * bytes.size() + 2);
    exact<ucs2_t> out(size);
    exact<char> in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const ptrdiff_t got = zel_to_ucs2(&cs, in.get(), ptrdiff_t(bytes.size()), out.get(), size);
    FUZZ_CHECK(got >= 0 && std::size_t(got) <= size && std::size_t(got) <= w.out.size());
    FUZZ_CHECK(std::equal(out.get(), out.get() + got, w.out.begin()));
    if (size >= 2 * bytes.size()) FUZZ_CHECK(std::size_t(got) == w.out.size());
    return;
  }
  if (d == to_utf8) {
    auto w = one_shot<char, char>(zel_to_utf8_r, base,
                                  reinterpret_cast<const char*>(bytes.data()), bytes.size(), false);
    if (w.consumed < bytes.size()) w.out.push_back('?');
    exact<char> in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t size = r.below(2 * bytes.size() + 2);
    exact<char> out(size);
    const ptrdiff_t got = zel_to_utf8(&cs, in.get(), ptrdiff_t(bytes.size()), out.get(), size);
    FUZZ_CHECK(got >= 0 && std::size_t(got) <= size && std::size_t(got) <= w.out.size());
    FUZZ_CHECK(std::equal(out.get(), out.get() + got, w.out.begin()));
    size_t len = 0;
    char* a = zel_tou_alloc(&cs, in.get(), bytes.size(), &len);
    FUZZ_CHECK(a != nullptr);
    FUZZ_CHECK(len == w.out.size() && std::equal(a, a + len, w.out.begin()));
    zel_free(a);
    // NUL-terminated: converted up to the first NUL, the terminator written.
    exact<char> z = c_string(bytes.data(), bytes.size());
    const std::size_t zsize = 1 + r.below(4 * bytes.size() + 2);
    exact<char> zout(zsize);
    const ptrdiff_t zgot = zel_to_utf8(&cs, z.get(), -1, zout.get(), zsize);
    FUZZ_CHECK(zgot >= 1 && std::size_t(zgot) <= zsize && zout.get()[zgot - 1] == '\0');
    return;
  }
  if (d == from_utf8) {
    auto w = one_shot<char, char>(zel_from_utf8_r, base,
                                  reinterpret_cast<const char*>(bytes.data()), bytes.size(), true);
    if (w.consumed < bytes.size()) {
      // A cut-off last character is a '?' converted in its place.
      std::vector<char> fixed(bytes.begin(), bytes.begin() + long(w.consumed));
      fixed.push_back('?');
      w = one_shot<char, char>(zel_from_utf8_r, base, fixed.data(), fixed.size(), true);
    }
    std::vector<char> all = w.out;
    all.insert(all.end(), w.end.begin(), w.end.end());
    exact<char> in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t size = r.below(2) ? 16 * bytes.size() + 16 : r.below(2 * bytes.size() + 2);
    exact<char> out(size);
    const ptrdiff_t got = zel_from_utf8(&cs, in.get(), ptrdiff_t(bytes.size()), out.get(), size);
    FUZZ_CHECK(got >= 0 && std::size_t(got) <= size);
    if (size >= all.size()) FUZZ_CHECK(std::size_t(got) == all.size() && std::equal(all.begin(), all.end(), out.get()));
    size_t len = 0;
    char* a = zel_fromu_alloc(&cs, in.get(), bytes.size(), &len);
    FUZZ_CHECK(a != nullptr);
    FUZZ_CHECK(len == all.size() && std::equal(a, a + len, all.begin()));
    zel_free(a);
    return;
  }
  auto w = one_shot<ucs2_t, char>(zel_from_ucs2_r, base, units.data(), units.size(), true);
  if (w.consumed < units.size()) {
    std::vector<ucs2_t> fixed(units.begin(), units.begin() + long(w.consumed));
    fixed.push_back(0x3F);
    w = one_shot<ucs2_t, char>(zel_from_ucs2_r, base, fixed.data(), fixed.size(), true);
  }
  std::vector<char> all = w.out;
  all.insert(all.end(), w.end.begin(), w.end.end());
  exact<ucs2_t> in(units.data(), units.size());
  const std::size_t size = r.below(2) ? 16 * units.size() + 16 : r.below(4 * units.size() + 2);
  exact<char> out(size);
  const ptrdiff_t got = zel_from_ucs2(&cs, in.get(), ptrdiff_t(units.size()), out.get(), size);
  FUZZ_CHECK(got >= 0 && std::size_t(got) <= size);
  if (size >= all.size()) FUZZ_CHECK(std::size_t(got) == all.size() && std::equal(all.begin(), all.end(), out.get()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  codesets();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  const std::uint8_t family = in.byte(), member = in.byte(), flags = in.byte();
  rng r(in.u32());
  const codeset& c = pick_codeset(family, member);
  const direction d = direction(flags & 3);
  static const char* const names[] = {"to UCS-2", "from UCS-2", "to UTF-8", "from UTF-8"};
  context() = c.name + " " + names[d];
  const std::vector<std::uint8_t> bytes = in.rest();
  std::vector<ucs2_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = ucs2_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  const auto* text = reinterpret_cast<const char*>(bytes.data());
  const std::vector<char> chars(text, text + bytes.size());
  switch (d) {
    case to_ucs2: piecewise<char, ucs2_t>(zel_to_ucs2_r, *c.cs, d, chars, r); break;
    case from_ucs2: piecewise<ucs2_t, char>(zel_from_ucs2_r, *c.cs, d, units, r); break;
    case to_utf8: piecewise<char, char>(zel_to_utf8_r, *c.cs, d, chars, r); break;
    case from_utf8: piecewise<char, char>(zel_from_utf8_r, *c.cs, d, chars, r); break;
  }
  if (flags & 4) whole_string(*c.cs, d, bytes, units, r);
  return 0;
}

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
//  - piecewise output, the ending call included, equals one-shot output.
// With flag bit 2 the whole-string functions (and for the UTF-8 directions
// the allocating ones) are checked against the same one-shot result, with
// one question mark for a character cut off by the end.
//
// With flag bit 3 the stopping mode is checked, fed in pieces: the output
// before each stop is a prefix of the substituting one-shot output; a stop
// comes with room left and names its kind and a length within the input
// left; the character it names, converted alone in the substituting mode
// from the state reached, gives what the substituting mode gives in its
// place, so that the whole output (the ending call included) equals the
// substituting mode's; and when nothing is cut off at the end, the stops
// of each kind are as many as the whole-string function with a report
// counts.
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
    case CS_UTF8:
      return 4;
    case CS_ASCII_DBCS:
    case CS_EBCDIC_DBCS:
      return 2;
    case CS_ASCII_MBCS:
      return 255;  // byte_type gives lengths up to 254
    case CS_ASCII_GB18030:
      return 4;
    default:
      return 1;
  }
}

// Most output units one character (with its shift byte) can take.
std::size_t max_out(direction d, int type) {
  if (d == to_ucs2) return 2;
  if (d == to_utf8) return 4;
  switch (type) {
    case CS_UTF8:
      return 4;
    case CS_ASCII_DBCS:
      return 2;
    case CS_ASCII_MBCS:
      return 16;  // 14 prefix bytes and the last two
    case CS_EBCDIC_DBCS:
      return 3;  // shift-out and two bytes
    case CS_ASCII_GB18030:
      return 4;
    default:
      return 1;
  }
}

bool closing(direction d) { return d == from_ucs2 || d == from_utf8; }

template <class Out>
struct whole_result {
  std::vector<Out> out;  // the converting call
  std::vector<Out> end;  // the ending call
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
      FUZZ_CHECK(
          acc.size() + rest.out.size() == whole.out.size() &&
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

// What the whole-string function with a report counts for the text, or
// false when it is cut off at the end (a cut-off character is one
// substitution there, and no stop).
bool report_counts(const cs_t& base, direction d, const std::vector<std::uint8_t>& bytes,
                   const std::vector<ucs2_t>& units, zel_conv_report& rep) {
  cs_t cs = base;
  cs.to_state = cs.from_state = 0;
  const char* text = reinterpret_cast<const char*>(bytes.data());
  const auto n = ptrdiff_t(bytes.size());
  switch (d) {
    case to_ucs2:
      return zel_to_ucs2_ex(&cs, text, n, nullptr, 0, &rep) >= 0;
    case to_utf8:
      return zel_to_utf8_ex(&cs, text, n, nullptr, 0, &rep) >= 0;
    case from_utf8:
      return zel_from_utf8_ex(&cs, text, n, nullptr, 0, &rep) >= 0;
    case from_ucs2:
      return zel_from_ucs2_ex(&cs, units.data(), ptrdiff_t(units.size()), nullptr, 0, &rep) >= 0;
  }
  return false;
}

template <class In, class Out>
void stopping(dispatcher<In, Out> fn, const cs_t& base, direction d, const std::vector<In>& text,
              rng& r, const zel_conv_report* counted) {
  const int type = base.type;
  const std::size_t n = text.size();
  const std::size_t out_limit = max_out(d, type);
  const whole_result<Out> whole = one_shot(fn, base, text.data(), n, closing(d));
  cs_t cs = base;
  cs.to_state = cs.from_state = 0;
  cs.mode = ZEL_STOP;
  std::vector<Out> acc;
  std::size_t pos = 0, fed = 0, stops[2] = {0, 0};
  int stalled = 0;
  for (int guard = 0;; ++guard) {
    FUZZ_CHECK(guard < 200000);
    if (fed < n) fed = std::min(n, fed + 1 + r.below(8));
    const std::size_t m = fed - pos;
    std::size_t room = r.below(2 * out_limit + 1);
    if (stalled > 8) room = 4 * out_limit;
    exact<In> ib(text.data() + pos, m);
    exact<Out> ob(room);
    const In* p = ib.get();
    size_t left = m;
    Out* o = ob.get();
    size_t oleft = room;
    const int st = fn(&cs, &p, &left, &o, &oleft);
    FUZZ_CHECK(st == CONV_DONE || st == CONV_FULL || st == CONV_PARTIAL ||
               st == ZEL_CONV_MALFORMED || st == ZEL_CONV_UNMAPPED);
    FUZZ_CHECK(p >= ib.get() && p <= ib.get() + m && o >= ob.get() && o <= ob.get() + room);
    const std::size_t used = std::size_t(p - ib.get()), wrote = std::size_t(o - ob.get());
    FUZZ_CHECK(left == m - used && oleft == room - wrote);
    acc.insert(acc.end(), ob.get(), o);
    pos += used;
    FUZZ_CHECK(acc.size() <= whole.out.size() &&
               std::equal(acc.begin(), acc.end(), whole.out.begin()));
    stalled = used == 0 && wrote == 0 ? stalled + 1 : 0;
    if (st == ZEL_CONV_MALFORMED || st == ZEL_CONV_UNMAPPED) {
      const std::size_t bad = cs.bad_length;
      FUZZ_CHECK(oleft > 0 && bad >= 1 && bad <= m - used);
      ++stops[st == ZEL_CONV_MALFORMED ? 0 : 1];
      // The character alone, in room for exactly what the substituting
      // mode writes for it, the input after it there as context.
      bool done = false;
      for (std::size_t want = 1; want <= out_limit && !done; ++want) {
        cs_t sub = cs;
        sub.mode = ZEL_SUBSTITUTE;
        exact<In> sb(text.data() + pos, fed - pos);
        exact<Out> so(want);
        const In* sp = sb.get();
        size_t sleft = fed - pos;
        Out* q = so.get();
        size_t qroom = want;
        fn(&sub, &sp, &sleft, &q, &qroom);
        if (std::size_t(sp - sb.get()) != bad || qroom != 0) continue;
        cs.to_state = sub.to_state;
        cs.from_state = sub.from_state;
        acc.insert(acc.end(), so.get(), q);
        done = true;
      }
      FUZZ_CHECK(done);
      pos += bad;
      stalled = 0;
      continue;
    }
    if (fed == n && (st == CONV_DONE || st == CONV_PARTIAL)) break;
  }
  FUZZ_CHECK(pos == whole.consumed && acc == whole.out);
  exact<Out> eb(4);
  Out* e = eb.get();
  size_t eleft = 4;
  const In* none = nullptr;
  size_t zero = 0;
  FUZZ_CHECK(fn(&cs, &none, &zero, &e, &eleft) == CONV_DONE);
  FUZZ_CHECK(std::vector<Out>(eb.get(), e) == whole.end);
  if (counted != nullptr && whole.status == CONV_DONE)
    FUZZ_CHECK(stops[0] == counted->malformed && stops[1] == counted->unmapped);
}

// What the whole-string functions make of a text: the one-shot output, a
// question mark for a character cut off by the end (U+003F in the
// to-directions, '?' of the source converted in the from-directions), and
// the ending call of the from-directions.
template <class In, class Out>
std::vector<Out> whole_expected(dispatcher<In, Out> fn, const cs_t& base, const In* in,
                                std::size_t n, bool closing_call) {
  cs_t cs = base;
  cs.to_state = cs.from_state = 0;
  cs.mode = ZEL_SUBSTITUTE;
  std::vector<Out> out(16 * n + 32);
  const In* p = in;
  size_t left = n;
  Out* o = out.data();
  size_t room = out.size();
  if (n > 0 && fn(&cs, &p, &left, &o, &room) == CONV_PARTIAL) {
    if (closing_call) {
      const In q = In('?');
      const In* qp = &q;
      size_t one = 1;
      fn(&cs, &qp, &one, &o, &room);
    } else {
      *o++ = Out('?');
      --room;
    }
  }
  if (closing_call) {
    const In* none = nullptr;
    size_t zero = 0;
    fn(&cs, &none, &zero, &o, &room);
  }
  out.resize(std::size_t(o - out.data()));
  return out;
}

// The whole-string functions over the same text: a call with any output size
// gives a prefix of their whole result (the closing shift-in aside), and one
// with room for everything gives all of it.
void whole_string(const cs_t& base, direction d, const std::vector<std::uint8_t>& bytes,
                  const std::vector<ucs2_t>& units, rng& r) {
  cs_t cs = base;
  const char* text = reinterpret_cast<const char*>(bytes.data());
  if (d == to_ucs2) {
    const auto w = whole_expected<char, ucs2_t>(zel_to_ucs2_r, base, text, bytes.size(), false);
    const std::size_t size = r.below(2) ? 2 * bytes.size() + 1 : r.below(2 * bytes.size() + 2);
    exact<ucs2_t> out(size);
    exact<char> in(text, bytes.size());
    const ptrdiff_t got = zel_to_ucs2(&cs, in.get(), ptrdiff_t(bytes.size()), out.get(), size);
    FUZZ_CHECK(got >= 0 && std::size_t(got) <= size && std::size_t(got) <= w.size());
    FUZZ_CHECK(std::equal(out.get(), out.get() + got, w.begin()));
    if (size >= 2 * bytes.size()) FUZZ_CHECK(std::size_t(got) == w.size());
    return;
  }
  if (d == to_utf8) {
    const auto w = whole_expected<char, char>(zel_to_utf8_r, base, text, bytes.size(), false);
    exact<char> in(text, bytes.size());
    const std::size_t size = r.below(2 * bytes.size() + 2);
    exact<char> out(size);
    const ptrdiff_t got = zel_to_utf8(&cs, in.get(), ptrdiff_t(bytes.size()), out.get(), size);
    FUZZ_CHECK(got >= 0 && std::size_t(got) <= size && std::size_t(got) <= w.size());
    FUZZ_CHECK(std::equal(out.get(), out.get() + got, w.begin()));
    size_t len = 0;
    char* a = zel_tou_alloc(&cs, in.get(), bytes.size(), &len);
    FUZZ_CHECK(a != nullptr);
    FUZZ_CHECK(len == w.size() && std::equal(a, a + len, w.begin()));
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
    const std::vector<char> all =
        whole_expected<char, char>(zel_from_utf8_r, base, text, bytes.size(), true);
    exact<char> in(text, bytes.size());
    const std::size_t size = r.below(2) ? 16 * bytes.size() + 16 : r.below(2 * bytes.size() + 2);
    exact<char> out(size);
    const ptrdiff_t got = zel_from_utf8(&cs, in.get(), ptrdiff_t(bytes.size()), out.get(), size);
    FUZZ_CHECK(got >= 0 && std::size_t(got) <= size);
    if (size >= all.size())
      FUZZ_CHECK(std::size_t(got) == all.size() && std::equal(all.begin(), all.end(), out.get()));
    size_t len = 0;
    char* a = zel_fromu_alloc(&cs, in.get(), bytes.size(), &len);
    FUZZ_CHECK(a != nullptr);
    FUZZ_CHECK(len == all.size() && std::equal(a, a + len, all.begin()));
    zel_free(a);
    return;
  }
  const std::vector<char> all =
      whole_expected<ucs2_t, char>(zel_from_ucs2_r, base, units.data(), units.size(), true);
  exact<ucs2_t> in(units.data(), units.size());
  const std::size_t size = r.below(2) ? 16 * units.size() + 16 : r.below(4 * units.size() + 2);
  exact<char> out(size);
  const ptrdiff_t got = zel_from_ucs2(&cs, in.get(), ptrdiff_t(units.size()), out.get(), size);
  FUZZ_CHECK(got >= 0 && std::size_t(got) <= size);
  if (size >= all.size())
    FUZZ_CHECK(std::size_t(got) == all.size() && std::equal(all.begin(), all.end(), out.get()));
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
    case to_ucs2:
      piecewise<char, ucs2_t>(zel_to_ucs2_r, *c.cs, d, chars, r);
      break;
    case from_ucs2:
      piecewise<ucs2_t, char>(zel_from_ucs2_r, *c.cs, d, units, r);
      break;
    case to_utf8:
      piecewise<char, char>(zel_to_utf8_r, *c.cs, d, chars, r);
      break;
    case from_utf8:
      piecewise<char, char>(zel_from_utf8_r, *c.cs, d, chars, r);
      break;
  }
  if (flags & 4) whole_string(*c.cs, d, bytes, units, r);
  if (flags & 8) {
    zel_conv_report rep{};
    const zel_conv_report* counted = report_counts(*c.cs, d, bytes, units, rep) ? &rep : nullptr;
    switch (d) {
      case to_ucs2:
        stopping<char, ucs2_t>(zel_to_ucs2_r, *c.cs, d, chars, r, counted);
        break;
      case from_ucs2:
        stopping<ucs2_t, char>(zel_from_ucs2_r, *c.cs, d, units, r, counted);
        break;
      case to_utf8:
        stopping<char, char>(zel_to_utf8_r, *c.cs, d, chars, r, counted);
        break;
      case from_utf8:
        stopping<char, char>(zel_from_utf8_r, *c.cs, d, chars, r, counted);
        break;
    }
  }
  return 0;
}

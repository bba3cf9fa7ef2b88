// The UTF-8 converters, the loop contract they share with every family, the
// pass-through codeset and the dispatchers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "piecewise.hpp"
#include "zel.h"

using zel_test::expect_piecewise_equals_whole;

namespace {

std::vector<char> bytes(std::initializer_list<int> v) {
  std::vector<char> r;
  for (int b : v) r.push_back(static_cast<char>(b));
  return r;
}

// One converter call on exact-size buffers.
template <class In, class Out>
struct call {
  int status;
  std::size_t consumed;
  std::vector<Out> out;
};

template <class In, class Out>
call<In, Out> run(int (*fn)(cs_t*, const In**, const In*, Out**, Out*),
                  const std::vector<In>& input, std::size_t room, cs_t* cs = utf8_cs) {
  std::vector<In> in_copy(input);  // exact size: a sanitizer sees any over-read
  std::vector<Out> out(room);
  const In* in = in_copy.data();
  Out* o = out.data();
  const int status = fn(cs, &in, in_copy.data() + in_copy.size(), &o, out.data() + out.size());
  out.resize(std::size_t(o - out.data()));
  return {status, std::size_t(in - in_copy.data()), out};
}

struct to_ucs2_case {
  const char* name;
  std::vector<char> in;
  std::size_t room;
  std::vector<ucs2_t> out;
  std::size_t consumed;
  int status;
};

TEST(utf8_to_ucs2, cases) {
  const to_ucs2_case cases[] = {
      {"four bytes make a surrogate pair",
       bytes({0xF0, 0x9F, 0x98, 0x80}),
       2,
       {0xD83D, 0xDE00},
       4,
       CONV_DONE},
      {"pair with one unit of room", bytes({0xF0, 0x9F, 0x98, 0x80}), 1, {}, 0, CONV_FULL},
      {"cut-off sequence", bytes({'a', 0xE2, 0x82}), 8, {'a'}, 1, CONV_PARTIAL},
      {"cut-off four-byte sequence", bytes({0xF0, 0x9F, 0x98}), 8, {}, 0, CONV_PARTIAL},
      {"U+10FFFF", bytes({0xF4, 0x8F, 0xBF, 0xBF}), 2, {0xDBFF, 0xDFFF}, 4, CONV_DONE},
      // A substitution is one unit: it fits where the character would not.
      {"ill-formed four bytes with one unit of room",
       bytes({0xF0, 0x9F, 0x98, 0x41}),
       1,
       {0x3F},
       3,
       CONV_FULL},
      {"three substitutions, room for two",
       bytes({0xE0, 0x80, 0xAF}),
       2,
       {0x3F, 0x3F},
       2,
       CONV_FULL},
      {"input and output end together", bytes({'a', 'b'}), 2, {'a', 'b'}, 2, CONV_DONE},
      {"no output room", bytes({'a'}), 0, {}, 0, CONV_FULL},
      {"no input", bytes({}), 0, {}, 0, CONV_DONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(utf8_to_ucs2_r, c.in, c.room);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.out, c.out);
  }
}

// ---------------------------------------------------------------------------
// Strict decoding.  Each case is its input split into what the decoder
// makes of it: characters, and substitutions of the bytes of one maximal
// subpart (the longest start of a well-formed sequence, at least one byte),
// then the bytes of a well-formed start that the input end cuts off.

constexpr long sub = -1;

struct part {
  unsigned length;  // bytes
  long value;       // the character, or sub
};
part S(unsigned n) { return {n, sub}; }
part C(long v) { return {v < 0x80 ? 1u : v < 0x800 ? 2u : v < 0x10000 ? 3u : 4u, v}; }

struct decode_case {
  const char* name;
  std::vector<char> in;
  std::vector<part> parts;
  std::size_t cut = 0;  // bytes left for CONV_PARTIAL at the end
};

const decode_case decode_cases[] = {
    // Overlong forms: the classic path-filter bypasses.
    {"C0 AF is two substitutions, not '/'", bytes({0xC0, 0xAF}), {S(1), S(1)}},
    {"E0 80 AF is three, not '/'", bytes({0xE0, 0x80, 0xAF}), {S(1), S(1), S(1)}},
    {"C0 80 is two, not NUL", bytes({0xC0, 0x80}), {S(1), S(1)}},
    {"C1 BF", bytes({0xC1, 0xBF}), {S(1), S(1)}},
    {"E0 9F BF, overlong U+07FF", bytes({0xE0, 0x9F, 0xBF}), {S(1), S(1), S(1)}},
    {"F0 8F BF BF, overlong U+FFFF", bytes({0xF0, 0x8F, 0xBF, 0xBF}), {S(1), S(1), S(1), S(1)}},
    {"F0 80 80 AF", bytes({0xF0, 0x80, 0x80, 0xAF}), {S(1), S(1), S(1), S(1)}},
    // Encoded surrogates and values above U+10FFFF.
    {"ED A0 80, U+D800", bytes({0xED, 0xA0, 0x80}), {S(1), S(1), S(1)}},
    {"ED BF BF, U+DFFF", bytes({0xED, 0xBF, 0xBF}), {S(1), S(1), S(1)}},
    {"a pair in three-byte forms",
     bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}),
     {S(1), S(1), S(1), S(1), S(1), S(1)}},
    {"F4 90 80 80, U+110000", bytes({0xF4, 0x90, 0x80, 0x80}), {S(1), S(1), S(1), S(1)}},
    {"F7 BF BF BF", bytes({0xF7, 0xBF, 0xBF, 0xBF}), {S(1), S(1), S(1), S(1)}},
    // Bytes that start nothing.
    {"lone continuation byte", bytes({0x80, 'b'}), {S(1), C('b')}},
    {"continuation bytes", bytes({0xBF, 0x80, 0xA9}), {S(1), S(1), S(1)}},
    {"F5 to FF", bytes({0xF5, 0xF8, 0xFC, 0xFE, 0xFF}), {S(1), S(1), S(1), S(1), S(1)}},
    {"F5 80 80 80", bytes({0xF5, 0x80, 0x80, 0x80}), {S(1), S(1), S(1), S(1)}},
    {"F8 88 80 80 80, an old five-byte form",
     bytes({0xF8, 0x88, 0x80, 0x80, 0x80}),
     {S(1), S(1), S(1), S(1), S(1)}},
    // Continuation bytes are checked: the byte that breaks a sequence is
    // read afresh, never swallowed.
    {"C3 41", bytes({0xC3, 0x41}), {S(1), C('A')}},
    {"E2 82 41", bytes({0xE2, 0x82, 0x41}), {S(2), C('A')}},
    {"F0 9F 98 41 is one substitution, then A", bytes({0xF0, 0x9F, 0x98, 0x41}), {S(3), C('A')}},
    {"E2 28 A1", bytes({0xE2, 0x28, 0xA1}), {S(1), C('('), S(1)}},
    {"truncated starts before characters",
     bytes({0xE2, 0x82, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0xC3, 0xA9}),
     {S(2), C(0x20AC), S(2), C(0xE9)}},
    {"truncated start before a bad lead", bytes({0xF1, 0x80, 0x80, 0xFF}), {S(3), S(1)}},
    {"truncated start before NUL", bytes({0xE2, 0x82, 0x00}), {S(2), C(0)}},
    // Well-formed edges.
    {"U+0080 and U+07FF", bytes({0xC2, 0x80, 0xDF, 0xBF}), {C(0x80), C(0x7FF)}},
    {"U+0800 and U+FFFF", bytes({0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}), {C(0x800), C(0xFFFF)}},
    {"U+D7FF and U+E000", bytes({0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80}), {C(0xD7FF), C(0xE000)}},
    {"U+10000 and U+10FFFF",
     bytes({0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}),
     {C(0x10000), C(0x10FFFF)}},
    {"text around a smiley",
     bytes({'a', 0xF0, 0x9F, 0x98, 0x80, 0xC3, 0xA9}),
     {C('a'), C(0x1F600), C(0xE9)}},
    // The input end: a well-formed start waits, an ill-formed one is decided.
    {"cut after C3", bytes({'a', 0xC3}), {C('a')}, 1},
    {"cut after E2 82", bytes({'a', 0xE2, 0x82}), {C('a')}, 2},
    {"cut after F0 9F 98", bytes({0xF0, 0x9F, 0x98}), {}, 3},
    {"cut after F4 8F", bytes({0xF4, 0x8F}), {}, 2},
    {"E0 80 at the end is decided", bytes({0xE0, 0x80}), {S(1), S(1)}},
    {"ED A0 at the end is decided", bytes({0xED, 0xA0}), {S(1), S(1)}},
    {"F4 90 at the end is decided", bytes({0xF4, 0x90}), {S(1), S(1)}},
    {"C0 at the end is decided", bytes({0xC0}), {S(1)}},
    {"E2 41 at the end", bytes({0xE2, 0x41}), {S(1), C('A')}},
};

// The UCS-2 the parts read as: a substitution is U+003F, a supplementary
// character a surrogate pair.
std::vector<ucs2_t> units_of(const std::vector<part>& parts) {
  std::vector<ucs2_t> u;
  for (const part& p : parts) {
    if (p.value == sub) {
      u.push_back(0x3F);
    } else if (p.value > 0xFFFF) {
      u.push_back(ucs2_t(0xD800 | (p.value - 0x10000) >> 10));
      u.push_back(ucs2_t(0xDC00 | (p.value & 0x3FF)));
    } else {
      u.push_back(ucs2_t(p.value));
    }
  }
  return u;
}

// The same as UTF-8: characters as they came, a substitution as '?'.
std::vector<char> utf8_of(const std::vector<part>& parts, const std::vector<char>& in) {
  std::vector<char> out;
  std::size_t at = 0;
  for (const part& p : parts) {
    if (p.value == sub) out.push_back('?');
    else
      out.insert(out.end(), in.begin() + std::ptrdiff_t(at),
                 in.begin() + std::ptrdiff_t(at + p.length));
    at += p.length;
  }
  return out;
}

// Where the conversion of in[0, k) stops: at the start of the part that k
// cuts (its bytes there are a well-formed start), or of a substitution that
// ends at k but was ended only by the byte after it (it begins with C2..F4,
// so in[0, k) ends in a well-formed start), with CONV_PARTIAL; else at k.
struct stop {
  std::size_t at;
  std::size_t parts;  // parts before it
  int status;
};
stop stop_at(const decode_case& c, std::size_t k) {
  std::size_t at = 0, n = 0;
  for (const part& p : c.parts) {
    if (k < at + p.length) break;
    const unsigned lead = static_cast<unsigned char>(c.in[at]);
    if (k == at + p.length && p.value == sub && lead >= 0xC2 && lead <= 0xF4) break;
    at += p.length;
    ++n;
  }
  return {at, n, at == k ? CONV_DONE : CONV_PARTIAL};
}

// One call of a counted dispatcher on exact-size buffers.
template <class Out>
struct counted {
  int status;
  std::size_t consumed;
  std::vector<Out> out;
};
template <class Out>
counted<Out> call_counted(int (*fn)(cs_t*, const char**, size_t*, Out**, size_t*), cs_t& cs,
                          const std::vector<char>& input, std::size_t from, std::size_t to) {
  // Room reserved past the input, so that an empty input still has a cursor
  // (a null one would be the ending call).
  std::vector<char> in(input.begin() + std::ptrdiff_t(from), input.begin() + std::ptrdiff_t(to));
  in.push_back(0);
  in.pop_back();
  std::vector<Out> out(4 * in.size() + 4);
  const char* p = in.data();
  size_t inleft = in.size(), outleft = out.size();
  Out* o = out.data();
  const int status = fn(&cs, &p, &inleft, &o, &outleft);
  EXPECT_EQ(std::size_t(p - in.data()), in.size() - inleft);
  out.resize(std::size_t(o - out.data()));
  return {status, in.size() - inleft, out};
}

// Every case through fn at every split of its input: the first call gets
// in[0, k) and must stop exactly where stop_at says with the output of the
// parts before it; the second call gets the rest from there, and together
// they give what one call gives.  `expect` says what a list of parts
// converts to.
template <class Out, class Expect>
void check_decoding(int (*fn)(cs_t*, const char**, size_t*, Out**, size_t*), const cs_t& cs0,
                    Expect expect) {
  for (const decode_case& c : decode_cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.in.size();
    cs_t cs = cs0;
    const counted<Out> whole = call_counted(fn, cs, c.in, 0, n);
    EXPECT_EQ(whole.status, c.cut ? CONV_PARTIAL : CONV_DONE);
    EXPECT_EQ(whole.consumed, n - c.cut);
    EXPECT_EQ(whole.out, expect(c.parts, c.in));
    for (std::size_t k = 0; k <= n; ++k) {
      SCOPED_TRACE("split at " + std::to_string(k));
      cs_t piece = cs0;
      const counted<Out> first = call_counted(fn, piece, c.in, 0, k);
      const stop s = stop_at(c, k);
      EXPECT_EQ(first.status, s.status);
      EXPECT_EQ(first.consumed, s.at);
      const std::vector<part> before(c.parts.begin(), c.parts.begin() + std::ptrdiff_t(s.parts));
      EXPECT_EQ(first.out, expect(before, c.in));
      const counted<Out> rest = call_counted(fn, piece, c.in, first.consumed, n);
      std::vector<Out> both = first.out;
      both.insert(both.end(), rest.out.begin(), rest.out.end());
      EXPECT_EQ(both, whole.out);
      EXPECT_EQ(first.consumed + rest.consumed, whole.consumed);
      EXPECT_EQ(rest.status, whole.status);
    }
  }
}

TEST(utf8_decoding, to_ucs2_at_every_split) {
  check_decoding(
      zel_to_ucs2_r, utf8_uc_ch_t,
      [](const std::vector<part>& parts, const std::vector<char>&) { return units_of(parts); });
}

TEST(utf8_decoding, utf8_copy_at_every_split) {
  // Both UTF-8 directions of the UTF-8 codeset are the one copy.
  for (auto fn : {zel_to_utf8_r, zel_from_utf8_r}) {
    check_decoding(fn, utf8_uc_ch_t,
                   [](const std::vector<part>& parts, const std::vector<char>& in) {
                     return utf8_of(parts, in);
                   });
  }
}

// Every table family reads UTF-8 with the same rules: from UTF-8 gives what
// from UCS-2 gives for the units the parts read as (a substitution is the
// codeset's own question mark, a supplementary character it lacks one
// substitution).  Continued from the double-byte state too.
TEST(utf8_decoding, every_family_from_utf8_at_every_split) {
  for (const char* name :
       {"FIXSBCS", "FIXDBCS", "FIXMBCS", "FIXMBCS4", "FIXGB18030", "FIXEBCDIC", "FIXEBCDICDBCS"}) {
    SCOPED_TRACE(name);
    cs_t* cs = zel_cs_new((std::string(ZEL_FIXTURE_DIR) + "/" + name).c_str());
    ASSERT_NE(cs, nullptr);
    for (std::uint8_t state : std::initializer_list<std::uint8_t>{0, 1}) {
      if (state == 1 && cs->type != CS_EBCDIC_DBCS) continue;
      cs_t start = *cs;
      start.from_state = state;
      auto expect = [&start](const std::vector<part>& parts, const std::vector<char>&) {
        cs_t copy = start;
        std::vector<ucs2_t> u = units_of(parts);
        std::vector<char> out(4 * u.size() + 4);
        u.reserve(1);  // never a null cursor, which would be the ending call
        const ucs2_t* p = u.data();
        size_t inleft = u.size(), outleft = out.size();
        char* o = out.data();
        EXPECT_EQ(zel_from_ucs2_r(&copy, &p, &inleft, &o, &outleft), CONV_DONE);
        out.resize(std::size_t(o - out.data()));
        return out;
      };
      check_decoding(zel_from_utf8_r, start, expect);
    }
    zel_cs_free(cs);
  }
}

struct from_ucs2_case {
  const char* name;
  std::vector<ucs2_t> in;
  std::size_t room;
  std::vector<char> out;
  std::size_t consumed;
  int status;
};

TEST(utf8_from_ucs2, cases) {
  const from_ucs2_case cases[] = {
      {"surrogate pair", {0xD83D, 0xDE00}, 4, bytes({0xF0, 0x9F, 0x98, 0x80}), 2, CONV_DONE},
      {"pair with three bytes of room", {0xD83D, 0xDE00}, 3, {}, 0, CONV_FULL},
      // The letter after an unpaired high surrogate is kept, not swallowed.
      {"high surrogate then a letter", {0xD83D, 0x0041}, 4, bytes({0x3F, 0x41}), 2, CONV_DONE},
      {"two high surrogates then a pair",
       {0xD83D, 0xD83D, 0xDE00},
       8,
       bytes({0x3F, 0xF0, 0x9F, 0x98, 0x80}),
       3,
       CONV_DONE},
      {"lone low surrogate", {0xDC00, 'x'}, 4, bytes({0x3F, 'x'}), 2, CONV_DONE},
      {"high surrogate last", {'a', 0xD83D}, 4, bytes({'a'}), 1, CONV_PARTIAL},
      {"two-byte form, one byte of room", {0x00E9}, 1, {}, 0, CONV_FULL},
      {"two-byte form, two bytes of room", {0x00E9}, 2, bytes({0xC3, 0xA9}), 1, CONV_DONE},
      {"three-byte form", {0x20AC}, 3, bytes({0xE2, 0x82, 0xAC}), 1, CONV_DONE},
      {"room runs out mid-text", {'a', 0x20AC}, 3, bytes({'a'}), 1, CONV_FULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(utf8_from_ucs2_r, c.in, c.room);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.out, c.out);
  }
}

struct utf8_case {
  const char* name;
  std::vector<char> in;
  std::vector<char> out;
  int status;
};

TEST(utf8_to_utf8, validating_copy) {
  const utf8_case cases[] = {
      {"well-formed text unchanged",
       bytes({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}),
       bytes({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), CONV_DONE},
      {"overlong forms substituted", bytes({0xC0, 0x80, 0xE0, 0x81, 0x81}),
       bytes({'?', '?', '?', '?', '?'}), CONV_DONE},
      {"broken sequence keeps the byte that broke it", bytes({0xC3, 0x29}), bytes({'?', ')'}),
       CONV_DONE},
      {"bad first byte", bytes({0x80, 0xFF}), bytes({0x3F, 0x3F}), CONV_DONE},
      {"surrogate and above U+10FFFF substituted",
       bytes({0xED, 0xA0, 0x80, 0xF4, 0x90, 0x80, 0x80}),
       bytes({'?', '?', '?', '?', '?', '?', '?'}), CONV_DONE},
      {"cut-off sequence left", bytes({'z', 0xF0, 0x9F}), bytes({'z'}), CONV_PARTIAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(utf8_to_utf8_r, c.in, c.in.size() + 4);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(utf8_converters, ending_calls) {
  cs_t cs = utf8_uc_ch_t;
  cs.to_state = 3, cs.from_state = 4;
  const char* none = nullptr;
  const ucs2_t* none16 = nullptr;
  char buf[4];
  ucs2_t buf16[4];
  char* o = buf;
  ucs2_t* o16 = buf16;
  EXPECT_EQ(utf8_to_utf8_r(&cs, &none, nullptr, &o, buf + 4), CONV_DONE);
  EXPECT_EQ(cs.to_state, 3);  // utf8_to_utf8_r touches nothing
  EXPECT_EQ(cs.from_state, 4);
  EXPECT_EQ(utf8_to_ucs2_r(&cs, &none, nullptr, &o16, buf16 + 4), CONV_DONE);
  EXPECT_EQ(cs.to_state, 0);
  EXPECT_EQ(utf8_from_ucs2_r(&cs, &none16, nullptr, &o, buf + 4), CONV_DONE);
  EXPECT_EQ(cs.from_state, 0);
  EXPECT_EQ(o, buf);
  EXPECT_EQ(o16, buf16);
}

TEST(utf8_converters, piecewise_equals_whole_on_random_input) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const auto text = zel_test::random_bytes(300, seed);
    const auto units = zel_test::random_units(200, seed);
    expect_piecewise_equals_whole<char, ucs2_t>(zel_to_ucs2_r, utf8_uc_ch_t, text);
    expect_piecewise_equals_whole<char, char>(zel_to_utf8_r, utf8_uc_ch_t, text);
    expect_piecewise_equals_whole<ucs2_t, char>(zel_from_ucs2_r, utf8_uc_ch_t, units);
  }
}

TEST(pass_through, converters) {
  const auto r1 = run(os_from_ucs2_r, std::vector<ucs2_t>{0x0041, 0x20AC}, 2, os_cs);
  EXPECT_EQ(r1.out, bytes({0x41, 0xAC}));
  const auto r2 = run(os_to_ucs2_r, bytes({0x41, 0xE9, 0xFF}), 3, os_cs);
  EXPECT_EQ(r2.out, (std::vector<ucs2_t>{0x41, 0xE9, 0xFF}));
  const auto r3 = run(os_to_utf8_r, bytes({0xC3, 0xA9, 0x80}), 3, os_cs);
  EXPECT_EQ(r3.out, bytes({0xC3, 0xA9, 0x80}));
  const auto r4 = run(os_from_utf8_r, bytes({0xE2, 0x82}), 2, os_cs);
  EXPECT_EQ(r4.status, CONV_DONE);  // never partial
  EXPECT_EQ(r4.out, bytes({0xE2, 0x82}));
}

TEST(dispatch, counts_and_cursors) {
  // 3 units into 10 free bytes on a single-byte codeset (pass-through here).
  const ucs2_t units[3] = {'a', 'b', 'c'};
  char out[10];
  const ucs2_t* in = units;
  size_t inleft = 3, outleft = 10;
  char* o = out;
  EXPECT_EQ(zel_from_ucs2_r(os_cs, &in, &inleft, &o, &outleft), CONV_DONE);
  EXPECT_EQ(inleft, 0u);
  EXPECT_EQ(outleft, 7u);
  EXPECT_EQ(in, units + 3);
  // UCS-2 output counts code units, not bytes.
  const char text[] = "xyz";
  const char* tin = text;
  ucs2_t wide[8];
  ucs2_t* w = wide;
  inleft = 3, outleft = 8;
  EXPECT_EQ(zel_to_ucs2_r(utf8_cs, &tin, &inleft, &w, &outleft), CONV_DONE);
  EXPECT_EQ(outleft, 5u);
  // An input count of 0 returns at once; no output room with input: FULL.
  inleft = 0, outleft = 8;
  tin = text;
  EXPECT_EQ(zel_to_utf8_r(utf8_cs, &tin, &inleft, &o, &outleft), CONV_DONE);
  EXPECT_EQ(outleft, 8u);
  inleft = 3, outleft = 0;
  EXPECT_EQ(zel_to_utf8_r(utf8_cs, &tin, &inleft, &o, &outleft), CONV_FULL);
  EXPECT_EQ(inleft, 3u);
  // The ending call leaves every count alone.
  const char* none = nullptr;
  inleft = 5, outleft = 8;
  EXPECT_EQ(zel_to_utf8_r(utf8_cs, &none, &inleft, &o, &outleft), CONV_DONE);
  EXPECT_EQ(inleft, 5u);
  EXPECT_EQ(outleft, 8u);
}

TEST(dispatch, unassigned_types_pass_through) {
  for (uint16_t type : std::initializer_list<uint16_t>{0, 5, 7, 11, 0xFFFF}) {
    SCOPED_TRACE(type);
    cs_t cs = os_uc_ch_t;
    cs.type = type;
    const ucs2_t units[2] = {0x41, 0x20AC};
    const ucs2_t* in = units;
    char out[2];
    char* o = out;
    size_t inleft = 2, outleft = 2;
    EXPECT_EQ(zel_from_ucs2_r(&cs, &in, &inleft, &o, &outleft), CONV_DONE);
    EXPECT_EQ(out[1], char(0xAC));
    EXPECT_STREQ(zel_get_cs_name(&cs), "UNKNOWN");
  }
}

TEST(dispatch, null_descriptor_initialises_and_uses_the_default) {
  zel_uninit();
  setenv("ZEL_CODESET", "utf8", 1);
  const char text[] = "\xC3\xA9";
  const char* in = text;
  size_t inleft = 2, outleft = 2;
  ucs2_t out[2];
  ucs2_t* o = out;
  EXPECT_EQ(zel_to_ucs2_r(nullptr, &in, &inleft, &o, &outleft), CONV_DONE);
  EXPECT_EQ(zel_initialized, 1);
  EXPECT_EQ(out[0], 0x00E9);
  EXPECT_EQ(outleft, 1u);
  unsetenv("ZEL_CODESET");
  zel_uninit();
}

}  // namespace

// The UTF-8 converters, the loop contract they share with every family, the
// pass-through codeset and the dispatchers.
#include <gtest/gtest.h>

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
call<In, Out> run(int (*fn)(cs_t*, const In**, const In*, Out**, Out*), const std::vector<In>& input,
                  std::size_t room, cs_t* cs = utf8_cs) {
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
      {"four bytes make a surrogate pair", bytes({0xF0, 0x9F, 0x98, 0x80}), 2, {0xD83D, 0xDE00}, 4, CONV_DONE},
      {"pair with one unit of room", bytes({0xF0, 0x9F, 0x98, 0x80}), 1, {}, 0, CONV_FULL},
      {"cut-off sequence", bytes({'a', 0xE2, 0x82}), 8, {'a'}, 1, CONV_PARTIAL},
      {"cut-off four-byte sequence", bytes({0xF0, 0x9F, 0x98}), 8, {}, 0, CONV_PARTIAL},
      {"lone continuation byte", bytes({0x80, 'b'}), 8, {0x3F, 'b'}, 2, CONV_DONE},
      {"bytes F8 to FF", bytes({0xF8, 0xFC, 0xFF}), 8, {0x3F, 0x3F, 0x3F}, 3, CONV_DONE},
      {"overlong NUL", bytes({0xC0, 0x80}), 8, {0x0000}, 2, CONV_DONE},
      {"continuation bits not tested", bytes({0xC3, 0x41}), 8, {0xC1}, 2, CONV_DONE},
      {"encoded surrogate is one unit", bytes({0xED, 0xA0, 0x80}), 8, {0xD800}, 3, CONV_DONE},
      {"U+10FFFF", bytes({0xF4, 0x8F, 0xBF, 0xBF}), 2, {0xDBFF, 0xDFFF}, 4, CONV_DONE},
      {"above U+10FFFF is one question mark", bytes({0xF4, 0x90, 0x80, 0x80}), 2, {0x3F}, 4, CONV_DONE},
      {"F7 BF BF BF is one question mark", bytes({0xF7, 0xBF, 0xBF, 0xBF}), 1, {0x3F}, 4, CONV_DONE},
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
      {"two high surrogates then a pair", {0xD83D, 0xD83D, 0xDE00}, 8,
       bytes({0x3F, 0xF0, 0x9F, 0x98, 0x80}), 3, CONV_DONE},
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

TEST(utf8_to_utf8, normalising_copy) {
  const utf8_case cases[] = {
      {"well-formed text unchanged", bytes({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}),
       bytes({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}), CONV_DONE},
      {"overlong to shortest", bytes({0xC0, 0x80, 0xE0, 0x81, 0x81}), bytes({0x00, 0x41}), CONV_DONE},
      {"continuation bits repaired", bytes({0xC3, 0x29}), bytes({0xC3, 0xA9}), CONV_DONE},
      {"bad first byte", bytes({0x80, 0xFF}), bytes({0x3F, 0x3F}), CONV_DONE},
      {"surrogate and above U+10FFFF kept", bytes({0xED, 0xA0, 0x80, 0xF4, 0x90, 0x80, 0x80}),
       bytes({0xED, 0xA0, 0x80, 0xF4, 0x90, 0x80, 0x80}), CONV_DONE},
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
  for (uint16_t type : {0, 5, 7, 11, 0xFFFF}) {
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

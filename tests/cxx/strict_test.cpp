// The C++ layer's strict conversions and the converter's stopping mode:
// zel::conversion_error with the offset, kind and input units of the first
// character the substituting functions would replace, in every family and
// direction; the converter in the stopping mode, fed in two pieces split
// at every place and with little output room, skipping each character it
// stops at, gives what the substituting mode gives for the input without
// those characters; a stop is named in the call's own input even when the
// output was full before it, and after a shift byte at the character
// itself; the mode and the counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "zel.hpp"

namespace {

using namespace std::string_literals;

class cxx_strict : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ZELDIR", ZEL_TABLE_DIR, 1); }
};

static_assert(std::is_base_of_v<std::runtime_error, zel::conversion_error>);
static_assert(std::is_nothrow_copy_constructible_v<zel::conversion_error>);

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string r;
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    r += digits[b >> 4];
    r += digits[b & 15];
    r += ' ';
  }
  return r;
}

// ---------------------------------------------------------------------------
// Strict whole-string conversions

enum class dir { to_utf8, from_utf8, to_ucs2, from_ucs2 };

// Runs one strict conversion; the error it throws, or none.
struct thrown {
  bool any = false;
  std::size_t offset = 0;
  zel::error_kind kind = zel::error_kind::malformed;
  std::string units, what;
};

thrown strict(const zel::codeset& cs, dir d, const std::string& in) {
  thrown t;
  try {
    switch (d) {
      case dir::to_utf8:
        zel::to_utf8(cs, in, zel::strict);
        break;
      case dir::from_utf8:
        zel::from_utf8(cs, in, zel::strict);
        break;
      case dir::to_ucs2:
        zel::to_ucs2(cs, in, zel::strict);
        break;
      case dir::from_ucs2: {
        // The input as little-endian units.
        std::u16string u;
        for (std::size_t i = 0; i + 1 < in.size(); i += 2)
          u += char16_t(static_cast<unsigned char>(in[i]) | static_cast<unsigned char>(in[i + 1])
                                                                << 8);
        zel::from_ucs2(cs, u, zel::strict);
        break;
      }
    }
  } catch (const zel::conversion_error& e) {
    t.any = true;
    t.offset = e.offset();
    t.kind = e.kind();
    t.units = e.units();
    t.what = e.what();
  }
  return t;
}

TEST_F(cxx_strict, conversion_error_carries_offset_kind_and_units) {
  const zel::conversion_error e(7, zel::error_kind::unmapped, "\xE2\x82\xAC");
  EXPECT_EQ(e.offset(), 7u);
  EXPECT_EQ(e.kind(), zel::error_kind::unmapped);
  EXPECT_EQ(e.units(), "\xE2\x82\xAC");
  EXPECT_STREQ(e.what(), "zel: no mapping at offset 7: E2 82 AC");
  const zel::conversion_error copy = e;  // copying shares the units
  EXPECT_EQ(copy.units(), e.units());
  const std::runtime_error& base = e;
  EXPECT_STREQ(base.what(), e.what());
  EXPECT_STREQ(zel::conversion_error(0, zel::error_kind::malformed, "\x80").what(),
               "zel: ill-formed input at offset 0: 80");
}

// The first character the substituting conversion would replace, in each
// family and direction: its offset (bytes, or UCS-2 units), its kind and its
// input units.  A text without one converts as the substituting function
// converts it.
TEST_F(cxx_strict, throws_at_the_first_bad_character) {
  const struct {
    const char* codeset;
    dir d;
    std::string input;  // UCS-2 input as little-endian byte pairs
    std::size_t offset;
    zel::error_kind kind;
    std::string units;
  } cases[] = {
      {"UTF-8", dir::to_ucs2,
       "ab\x80"
       "c",
       2, zel::error_kind::malformed, "\x80"},
      {"UTF-8", dir::to_utf8, "ab\xE6\x97", 2, zel::error_kind::malformed, "\xE6\x97"},  // cut off
      {"UTF-8", dir::from_ucs2, "a\0\x3D\xD8"s, 1, zel::error_kind::malformed,
       "\x3D\xD8"},  // cut off
      {"ISO88591", dir::from_utf8, "ab\xE2\x82\xAC", 2, zel::error_kind::unmapped, "\xE2\x82\xAC"},
      {"ISO88591", dir::from_ucs2, "a\0\xAC\x20"s, 1, zel::error_kind::unmapped, "\xAC\x20"},
      {"ISO88597", dir::to_utf8, "a\xAE", 1, zel::error_kind::unmapped, "\xAE"},
      {"SHIFTJIS", dir::to_utf8, "ab\x82\x20", 2, zel::error_kind::malformed, "\x82"},
      {"SHIFTJIS", dir::to_ucs2, "\x93\xFA\x85\x40", 2, zel::error_kind::unmapped, "\x85\x40"},
      {"SHIFTJIS", dir::from_utf8, "\xE6\x97\xA5\xC3\xA9", 3, zel::error_kind::unmapped,
       "\xC3\xA9"},
      {"EUCJP", dir::to_utf8, "a\xA4\xA2\xFF", 3, zel::error_kind::malformed, "\xFF"},
      {"EUCJP", dir::from_ucs2, "\xE5\x65\xAC\x20"s, 1, zel::error_kind::unmapped, "\xAC\x20"},
      {"GB18030", dir::to_ucs2, "a\xC4\xE3\x80", 3, zel::error_kind::malformed, "\x80"},
      {"GB18030", dir::from_ucs2, "a\0\x00\xDC"s, 1, zel::error_kind::malformed, "\x00\xDC"s},
      {"CP037", dir::from_utf8, "A\xE6\x97\xA5", 1, zel::error_kind::unmapped, "\xE6\x97\xA5"},
      {"CP930", dir::to_utf8, "\xC1\x0E\x45\xFF\x0F", 2, zel::error_kind::malformed, "\x45\xFF"},
      {"CP930", dir::to_ucs2, "\xC1\x0E\xFE\xFE\x0F", 2, zel::error_kind::unmapped, "\xFE\xFE"},
      {"CP930", dir::from_utf8, "A\xE6\x97\xA5\xE2\x82\xAC", 4, zel::error_kind::unmapped,
       "\xE2\x82\xAC"},
      {"CP930", dir::from_ucs2, "\xE5\x65\xAC\x20"s, 1, zel::error_kind::unmapped, "\xAC\x20"},
      {"INTERNAL37", dir::from_ucs2, "a\0\x00\x01"s, 1, zel::error_kind::unmapped, "\x00\x01"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " " + std::to_string(int(c.d)) + " " + hex(c.input));
    const zel::codeset cs(c.codeset);
    const thrown t = strict(cs, c.d, c.input);
    ASSERT_TRUE(t.any);
    EXPECT_EQ(t.offset, c.offset);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(hex(t.units), hex(c.units));
    EXPECT_NE(t.what.find("at offset " + std::to_string(c.offset) + ":"), std::string::npos)
        << t.what;
    // The text before it is clean: strict and substituting agree on it, and
    // the descriptor keeps its mode and its initial state.
    const std::size_t unit = c.d == dir::from_ucs2 ? 2 : 1;
    const std::string before = c.input.substr(0, c.offset * unit);
    EXPECT_FALSE(strict(cs, c.d, before).any);
    if (c.d == dir::to_utf8) {
      EXPECT_EQ(zel::to_utf8(cs, before, zel::strict), zel::to_utf8(cs, before));
    } else if (c.d == dir::from_utf8) {
      EXPECT_EQ(zel::from_utf8(cs, before, zel::strict), zel::from_utf8(cs, before));
    } else if (c.d == dir::to_ucs2) {
      EXPECT_EQ(zel::to_ucs2(cs, before, zel::strict), zel::to_ucs2(cs, before));
    }
    EXPECT_EQ(cs.get()->mode, ZEL_SUBSTITUTE);
    EXPECT_EQ(cs.get()->to_state, 0);
    EXPECT_EQ(cs.get()->from_state, 0);
  }
}

// Clean text converts alike both ways, long texts included (the result
// grows past its first guess), and a stateful codeset is closed.
TEST_F(cxx_strict, clean_text_converts_as_the_substituting_functions_do) {
  const zel::codeset cp930("CP930"), sjis("SHIFTJIS"), utf8("UTF-8");
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "A\xE6\x97\xA5\xE6\x9C\xAC\n";
  EXPECT_EQ(zel::from_utf8(cp930, text, zel::strict), zel::from_utf8(cp930, text));
  const std::string native = zel::from_utf8(sjis, text);
  EXPECT_EQ(zel::to_utf8(sjis, native, zel::strict), text);
  EXPECT_EQ(zel::to_ucs2(sjis, native, zel::strict), zel::to_ucs2(sjis, native));
  const std::u16string u = zel::to_ucs2(utf8, text);
  EXPECT_EQ(zel::from_ucs2(cp930, u, zel::strict), zel::from_ucs2(cp930, u));
  EXPECT_EQ(zel::from_utf8(cp930, "\xE6\x97\xA5", zel::strict), "\x0E\x45\x62\x0F");
  // The error is thrown past a result that had to grow.
  const thrown t = strict(cp930, dir::from_utf8, text + "\xE2\x82\xAC");
  ASSERT_TRUE(t.any);
  EXPECT_EQ(t.offset, text.size());
}

// ---------------------------------------------------------------------------
// The converter in the stopping mode

struct run_result {
  std::string out;
  std::vector<std::pair<std::size_t, std::size_t>> stops;  // offset in the whole input, length
  std::string why;                                         // a broken contract
};

// Feeds `input` in two pieces split at `split`, with `room` bytes of
// output per call: CONV_FULL drains and calls again, CONV_PARTIAL keeps the
// unconsumed bytes for the next piece, a stop is recorded and its bytes
// skipped.  A cut-off character at the end is left out (and recorded).
run_result feed(zel::converter& conv, const std::string& input, std::size_t split,
                std::size_t room) {
  run_result res;
  std::string buf(room, '\0');
  std::size_t consumed = 0;
  const std::size_t ends[2] = {split, input.size()};
  for (std::size_t end : ends) {
    for (int guard = 0;; ++guard) {
      if (guard > 100000) {
        res.why = "no progress";
        return res;
      }
      const std::string_view in(input.data() + consumed, end - consumed);
      const zel::result r = conv.convert(in, buf.data(), buf.size());
      if (r.consumed > in.size() || r.produced > buf.size()) {
        res.why = "cursor out of bounds";
        return res;
      }
      res.out.append(buf.data(), r.produced);
      consumed += r.consumed;
      if (r.status == CONV_FULL) continue;
      if (r.status == ZEL_CONV_MALFORMED || r.status == ZEL_CONV_UNMAPPED) {
        if (r.bad == 0 || r.bad > in.size() - r.consumed) {
          res.why = "a stop of " + std::to_string(r.bad) + " bytes with " +
                    std::to_string(in.size() - r.consumed) + " left";
          return res;
        }
        res.stops.emplace_back(consumed, r.bad);
        consumed += r.bad;
        continue;
      }
      if (r.status == CONV_DONE && consumed != end) res.why = "CONV_DONE with input left";
      break;
    }
  }
  if (consumed < input.size()) {
    res.stops.emplace_back(consumed, input.size() - consumed);
    consumed = input.size();
  }
  for (;;) {
    const zel::result r = conv.finish(buf.data(), buf.size());
    res.out.append(buf.data(), r.produced);
    if (r.status != CONV_FULL) break;
  }
  return res;
}

std::string without(const std::string& input,
                    const std::vector<std::pair<std::size_t, std::size_t>>& cut) {
  std::string r;
  std::size_t at = 0;
  for (const auto& [offset, length] : cut) {
    r.append(input, at, offset - at);
    at = offset + length;
  }
  r.append(input, at, std::string::npos);
  return r;
}

std::string native_text(std::mt19937& rng, std::size_t n) {
  static const unsigned char pool[] = {0x41, 0x20, 0x30, 0x0E, 0x0F, 0x15, 0x40, 0x41,
                                       0x81, 0x82, 0x85, 0x8E, 0x8F, 0x93, 0xA1, 0xA4,
                                       0xB0, 0xC1, 0xE0, 0xFE, 0xFF, 0x80, 0x7F, 0x00,
                                       0x3F, 0x6F, 0x45, 0x62, 0xA9, 0xF5, 0xFA, 0x30};
  std::string s(n, '\0');
  for (char& b : s)
    b = char(rng() % 3 ? pool[rng() % sizeof pool] : static_cast<unsigned char>(rng()));
  return s;
}

std::string utf8_text(std::mt19937& rng, std::size_t n) {
  static const char* const pieces[] = {"A",
                                       "?",
                                       " ",
                                       "\xC3\xA9",
                                       "\xE3\x80\x80",
                                       "\xE4\xB8\x80",
                                       "\xE6\x97\xA5",
                                       "\xF0\x9F\x98\x80",
                                       "\x80",
                                       "\xFF",
                                       "\xEF\xBD\xA1",
                                       "\xE2\x82\xAC",
                                       "\xE2\x82",
                                       "\n",
                                       "\x0E"};
  std::string s;
  while (s.size() < n) s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
  return s;
}

// Every family as the source (to UTF-8) and as the target (from UTF-8),
// and a few pairs of code pages.
TEST_F(cxx_strict, stopping_mode_skipping_equals_substituting_without_those_characters) {
  const struct {
    const char *from, *to;
    bool native;  // the input is code-page text (else UTF-8)
  } pairs[] = {
      {"SHIFTJIS", "UTF-8", true}, {"EUCJP", "UTF-8", true},      {"GB18030", "UTF-8", true},
      {"ISO88597", "UTF-8", true}, {"CP037", "UTF-8", true},      {"CP930", "UTF-8", true},
      {"UTF-8", "UTF-8", false},   {"INTERNAL37", "UTF-8", true}, {"UTF-8", "SHIFTJIS", false},
      {"UTF-8", "EUCJP", false},   {"UTF-8", "GB18030", false},   {"UTF-8", "ISO88591", false},
      {"UTF-8", "CP037", false},   {"UTF-8", "CP930", false},     {"UTF-8", "INTERNAL37", false},
      {"CP930", "SHIFTJIS", true}, {"SHIFTJIS", "CP930", true},   {"GB18030", "ISO88591", true},
  };
  std::mt19937 rng(5);
  for (const auto& p : pairs) {
    for (int round = 0; round < 12; ++round) {
      const std::size_t n = 1 + rng() % 20;
      const std::string input = p.native ? native_text(rng, n) : utf8_text(rng, n);
      SCOPED_TRACE(std::string(p.from) + " -> " + p.to + ": " + hex(input));
      for (std::size_t pivot : {4u, 1024u}) {
        zel::converter conv(zel::codeset(p.from), zel::codeset(p.to), pivot);
        conv.set_mode(ZEL_STOP);
        const run_result first = feed(conv, input, input.size(), 256);
        ASSERT_EQ(first.why, "");
        // What the substituting mode makes of the input without them.
        zel::converter sub(p.from, p.to);
        const std::string clean = without(input, first.stops);
        const run_result want = feed(sub, clean, clean.size(), 4096);
        EXPECT_EQ(sub.counts().malformed + sub.counts().unmapped, 0u) << hex(clean);
        ASSERT_EQ(hex(first.out), hex(want.out));
        for (std::size_t split = 0; split <= input.size(); ++split) {
          for (std::size_t room : {4u, 5u, 9u}) {  // a character of UTF-8 takes up to 4
            SCOPED_TRACE("pivot " + std::to_string(pivot) + ", split " + std::to_string(split) +
                         ", room " + std::to_string(room));
            const run_result got = feed(conv, input, split, room);
            ASSERT_EQ(got.why, "");
            ASSERT_EQ(got.stops, first.stops);
            ASSERT_EQ(hex(got.out), hex(first.out));
          }
        }
      }
    }
  }
}

// Output full before a character the target lacks: the units not yet
// written go back to the input, so the stop of the next call is named in
// that call's own input.
TEST_F(cxx_strict, a_stop_after_a_full_output_is_in_the_calls_own_input) {
  zel::converter conv("SHIFTJIS", "ISO88591");
  conv.set_mode(ZEL_STOP);
  const std::string input = "abcdef\x93\xFAgh";
  char buf[4];
  zel::result r = conv.convert(input, buf, sizeof buf);
  EXPECT_EQ(r.status, CONV_FULL);
  EXPECT_EQ(r.consumed, 4u);  // what was written
  EXPECT_EQ(std::string(buf, r.produced), "abcd");
  const std::string rest = input.substr(r.consumed);
  r = conv.convert(rest, buf, sizeof buf);
  EXPECT_EQ(r.status, ZEL_CONV_UNMAPPED);
  EXPECT_EQ(r.consumed, 2u);
  EXPECT_EQ(r.bad, 2u);
  EXPECT_EQ(std::string(buf, r.produced), "ef");
  r = conv.convert(rest.substr(4), buf, sizeof buf);
  EXPECT_EQ(r.status, CONV_DONE);
  EXPECT_EQ(std::string(buf, r.produced), "gh");
}

// A double-byte character after a shift-out: the stop names the character,
// not the shift byte, and going on past it keeps the double-byte state.
TEST_F(cxx_strict, a_stop_after_a_shift_byte_names_the_character) {
  zel::converter conv("CP930", "ISO88591");
  conv.set_mode(ZEL_STOP);
  const std::string input = "\xC1\x0E\x45\x62\x45\x62\x0F\xC2";
  char buf[16];
  zel::result r = conv.convert(input, buf, sizeof buf);
  EXPECT_EQ(r.status, ZEL_CONV_UNMAPPED);
  EXPECT_EQ(r.consumed, 2u);
  EXPECT_EQ(r.bad, 2u);
  EXPECT_EQ(std::string(buf, r.produced), "A");
  r = conv.convert(input.substr(4), buf, sizeof buf);
  EXPECT_EQ(r.status, ZEL_CONV_UNMAPPED);
  EXPECT_EQ(r.consumed, 0u);  // the second one, read in the double-byte state
  EXPECT_EQ(r.bad, 2u);
  r = conv.convert(input.substr(6), buf, sizeof buf);
  EXPECT_EQ(r.status, CONV_DONE);
  EXPECT_EQ(std::string(buf, r.produced), "B");
}

// A high surrogate waits for its partner in the input, not in the
// converter; followed by a bad character it is a stop of its own.  (Only
// a UTF-8 decoder that reads a surrogate's three bytes as a character of
// its own makes a lone high surrogate; GB18030 gives pairs whole.)
TEST_F(cxx_strict, a_high_surrogate_at_the_end_of_the_input_is_partial) {
  if (zel::to_ucs2(zel::codeset("UTF-8"), "\xED\xA0\xBD") != u"\xD83D")
    GTEST_SKIP() << "UTF-8 surrogates are ill-formed: no lone high surrogate reaches the converter";
  zel::converter conv("UTF-8", "UTF-8");
  conv.set_mode(ZEL_STOP);
  char buf[16];
  zel::result r = conv.convert("a\xED\xA0\xBD", buf, sizeof buf);
  EXPECT_EQ(r.status, CONV_PARTIAL);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(std::string(buf, r.produced), "a");
  r = conv.convert("\xED\xA0\xBD\xED\xB8\x80", buf, sizeof buf);
  EXPECT_EQ(r.status, CONV_DONE);
  EXPECT_EQ(std::string(buf, r.produced), "\xF0\x9F\x98\x80");
  r = conv.convert("b\xED\xA0\xBD\x80", buf, sizeof buf);
  EXPECT_EQ(r.status, ZEL_CONV_MALFORMED);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(r.bad, 3u);
  EXPECT_EQ(std::string(buf, r.produced), "b");
}

TEST_F(cxx_strict, mode_and_counts) {
  zel::converter conv("UTF-8", "ISO88591");
  EXPECT_THROW(conv.set_mode(7), std::invalid_argument);
  char buf[16];
  zel::result r = conv.convert(
      "a\x80\xE2\x82\xAC"
      "b",
      buf, sizeof buf);
  EXPECT_EQ(r.status, CONV_DONE);
  EXPECT_EQ(std::string(buf, r.produced), "a??b");
  zel_counts c = conv.counts();
  EXPECT_EQ(c.malformed, 1u);
  EXPECT_EQ(c.unmapped, 1u);
  c = conv.counts(true);
  EXPECT_EQ(c.malformed + c.unmapped, 2u);
  c = conv.counts();
  EXPECT_EQ(c.malformed + c.unmapped, 0u);
  // Units waiting from the substituting mode are not written in the other.
  r = conv.convert("xyz", buf, 1);
  EXPECT_EQ(r.status, CONV_FULL);
  EXPECT_THROW(conv.set_mode(ZEL_STOP), std::logic_error);
  conv.set_mode(ZEL_SUBSTITUTE);  // no change
  conv.reset();
  conv.set_mode(ZEL_STOP);
  r = conv.convert(
      "a\x80"
      "b",
      buf, sizeof buf);
  EXPECT_EQ(r.status, ZEL_CONV_MALFORMED);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(r.bad, 1u);
  EXPECT_EQ(conv.counts().malformed, 0u);  // stops are not substitutions
}

}  // namespace

// Byte-type queries: every position of strings in a double-byte codeset
// (whose trail bytes can look like lead bytes or like ASCII), in UTF-8 with
// a four-byte character, characters cut off by the terminator, positions
// outside the string, and the stateful EBCDIC codeset.  Strings live in
// heap blocks of exactly their size, so a scan past the terminator shows
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "zel.h"

namespace {

struct cs_deleter {
  void operator()(cs_t* cs) const { zel_cs_free(cs); }
};
using cs_ptr = std::unique_ptr<cs_t, cs_deleter>;

cs_ptr fixture(const char* name) {
  const std::string path = std::string(ZEL_FIXTURE_DIR) + "/" + name;
  return cs_ptr(zel_cs_new(path.c_str()));
}

// The bytes and a terminator in a block of exactly that size.
class heap_str {
 public:
  heap_str(std::initializer_list<unsigned> list)  // implicit: cases give braced byte lists
      : n_(list.size() + 1), p_(static_cast<char*>(std::malloc(n_))) {
    std::size_t i = 0;
    for (unsigned b : list) p_[i++] = static_cast<char>(b);
    p_[i] = 0;
  }
  ~heap_str() { std::free(p_); }
  heap_str(const heap_str&) = delete;
  heap_str& operator=(const heap_str&) = delete;
  const char* get() const { return p_; }
  std::size_t size() const { return n_; }  // terminator included

 private:
  std::size_t n_;
  char* p_;
};

// The byte type of every position from -2 to two past the terminator.
std::vector<int> types(cs_t* cs, const heap_str& s) {
  std::vector<int> out;
  for (ptrdiff_t pos = -2; pos <= ptrdiff_t(s.size()) + 1; ++pos)
    out.push_back(zel_mbsbtype(cs, s.get(), pos));
  return out;
}

// The expected types of the string's bytes, framed by the answers for the
// positions outside it (-2, -1; the terminator and two beyond).
std::vector<int> framed(std::initializer_list<int> inner) {
  std::vector<int> out = {-1, -1};
  out.insert(out.end(), inner);
  out.insert(out.end(), {-1, -1, -1});
  return out;
}

}  // namespace

TEST(mbsbtype, every_position) {
  cs_ptr dbcs = fixture("FIXDBCS");
  cs_ptr mbcs = fixture("FIXMBCS");
  ASSERT_NE(dbcs, nullptr);
  ASSERT_NE(mbcs, nullptr);
  struct {
    const char* name;
    cs_t* cs;
    heap_str s;
    std::vector<int> expected;
  } cases[] = {
      // 0x81 0x5C is one character; its trail byte is '\'.
      {"dbcs_trail_is_backslash", dbcs.get(), {0x61, 0x81, 0x5C}, framed({0, 1, 2})},
      // 0x81 0xFC: the trail byte 0xFC is also a lead byte, so only a scan
      // from the start places 'K' after it as a character of its own.
      {"dbcs_trail_is_a_lead", dbcs.get(), {0x81, 0xFC, 0x4B}, framed({1, 2, 0})},
      {"dbcs_pairs_in_a_row",
       dbcs.get(),
       {0x81, 0x41, 0x81, 0x41, 0x81, 0x5C},
       framed({1, 2, 1, 2, 1, 2})},
      // 0x81 takes no 0x81 after it: each such lead is a bad byte of its own.
      {"dbcs_lead_before_a_lead",
       dbcs.get(),
       {0x81, 0x81, 0x81, 0x41, 0x81, 0x5C},
       framed({0, 0, 1, 2, 1, 2})},
      {"dbcs_single_byte_kana", dbcs.get(), {0xB1, 0x82, 0xA0, 0xB1}, framed({0, 1, 2, 0})},
      // A lead byte before the terminator is one substituted byte.
      {"dbcs_cut_by_terminator", dbcs.get(), {0x61, 0x81}, framed({0, 0})},
      // An invalid byte is a one-byte character (the substitute).
      {"dbcs_invalid_byte", dbcs.get(), {0xA0, 0x61}, framed({0, 0})},
      {"utf8_four_bytes", utf8_cs, {0xF0, 0x90, 0x80, 0x80}, framed({1, 2, 2, 2})},
      {"utf8_mixed",
       utf8_cs,
       {0x61, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0xE2, 0x82, 0xAC},
       framed({0, 1, 2, 1, 2, 2, 2, 1, 2, 2})},
      {"utf8_lone_continuation", utf8_cs, {0x80}, framed({0})},
      // A well-formed start that the terminator ends is one substitution of
      // all its bytes, like a start that any other byte ends.
      {"utf8_cut_by_terminator", utf8_cs, {0x61, 0xE2, 0x82}, framed({0, 1, 2})},
      {"utf8_four_cut_by_terminator", utf8_cs, {0xF0, 0x90, 0x80}, framed({1, 2, 2})},
      {"utf8_cut_by_a_letter", utf8_cs, {0xF0, 0x9F, 0x98, 0x41}, framed({1, 2, 2, 0})},
      {"utf8_overlong_slash", utf8_cs, {0xC0, 0xAF, 0xE0, 0x80, 0xAF}, framed({0, 0, 0, 0, 0})},
      {"utf8_encoded_surrogate", utf8_cs, {0xED, 0xA0, 0x80}, framed({0, 0, 0})},
      {"mbcs_three_bytes", mbcs.get(), {0x8F, 0xA2, 0xAF, 0x61}, framed({1, 2, 2, 0})},
      {"pass_through", os_cs, {0x81, 0x5C, 0xFF}, framed({0, 0, 0})},
      {"empty", utf8_cs, {}, {-1, -1, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(types(c.cs, c.s), c.expected);
  }
}

TEST(mbsbtype, missing_string) {
  EXPECT_EQ(zel_mbsbtype(utf8_cs, nullptr, 0), -1);
  EXPECT_EQ(zel_ismbs1st(utf8_cs, nullptr, nullptr), 0);
}

TEST(ismbs1st, only_the_first_byte_of_a_multibyte_character) {
  cs_ptr dbcs = fixture("FIXDBCS");
  ASSERT_NE(dbcs, nullptr);
  const heap_str s{0x61, 0x81, 0x5C};
  const char* p = s.get();
  const int expected[] = {0, 1, 0, 0};  // a, lead, trail, terminator
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(zel_ismbs1st(dbcs.get(), p, p + i), expected[i]);
  }
  const heap_str u{0xF0, 0x90, 0x80, 0x80};
  EXPECT_EQ(zel_ismbs1st(utf8_cs, u.get(), u.get()), 1);
  EXPECT_EQ(zel_ismbs1st(utf8_cs, u.get(), u.get() + 1), 0);
  // A pointer before the string.
  EXPECT_EQ(zel_ismbs1st(utf8_cs, u.get() + 1, u.get()), 0);
}

// The stateful codeset: a string starts in the single-byte state whatever
// the descriptor's to_state, and a query leaves the descriptor alone, so
// the same question always gets the same answer.
TEST(mbsbtype, stateful_string_starts_in_the_initial_state) {
  cs_ptr cs = fixture("FIXEBCDICDBCS");
  ASSERT_NE(cs, nullptr);
  // A, SO FF21 FF22, SI B.  A shift byte belongs to the character after it.
  const heap_str s{0xC1, 0x0E, 0x42, 0xC1, 0x42, 0xC2, 0x0F, 0xC2};
  const std::vector<int> expected = framed({0, 1, 2, 2, 1, 2, 1, 2});
  for (std::uint8_t state : std::initializer_list<std::uint8_t>{0, 1, 0}) {
    SCOPED_TRACE(int(state));
    cs->to_state = state;
    EXPECT_EQ(types(cs.get(), s), expected);
    EXPECT_EQ(cs->to_state, state);
  }
}

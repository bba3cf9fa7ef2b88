// Regression tests from an audit of the character, string and whole-string
// functions: each case keeps the smallest input that showed a fault.
// Strings live in exact-size heap blocks, so a read past a terminator is an
// AddressSanitizer error.
#include <gtest/gtest.h>

#include <string>

#include "text_fixtures.hpp"
#include "zel.h"

using text_test::bytes;
using text_test::heap_str;

namespace {

long at(const char* s, const char* p) { return p == nullptr ? -1 : long(p - s); }

}  // namespace

// The set of zel_strspn, zel_strcspn and zel_strpbrk is a string of its own:
// in a stateful codeset it is read from its own start in the initial shift
// state, not in whatever state the scanned string has reached, and reading
// it does not move the state of the scanned string.
TEST(mbs_set_state, stateful_set_is_read_in_its_own_shift_state) {
  cs_t* cs = text_test::ebcdic();
  // Shift-out, the double-byte character 0x42 0xC1, shift-in, 'A'.  From
  // the initial state its characters are 0E 42 C1 | 0F C1.
  const heap_str s(bytes({0x0E, 0x42, 0xC1, 0x0F, 0xC1}));
  // The set holds the first character (0E 42 C1) and, after the shift-in
  // that ends its run, nothing else: its shift-in stands before the
  // terminator.
  const heap_str dbcs_char(bytes({0x0E, 0x42, 0xC1, 0x0F}));
  // The single byte 0x0F, which in the initial state is a character.
  const heap_str si(bytes({0x0F}));
  EXPECT_EQ(zel_strspn(cs, s.get(), dbcs_char.get()), 3u);
  EXPECT_EQ(zel_strcspn(cs, s.get(), dbcs_char.get()), 0u);
  EXPECT_EQ(at(s.get(), zel_strpbrk(cs, s.get(), dbcs_char.get())), 0);
  // 0x0F in s ends the double-byte run as part of the character 0F C1; it
  // is never the character 0x0F of the set.
  EXPECT_EQ(zel_strcspn(cs, s.get(), si.get()), 5u);
  EXPECT_EQ(zel_strpbrk(cs, s.get(), si.get()), nullptr);
  EXPECT_EQ(cs->to_state, 0);
}

TEST(mbs_set_state, stateful_strtok_splits_on_a_double_byte_delimiter) {
  cs_t* cs = text_test::ebcdic();
  // 'A', then the double-byte delimiter 0E 42 C1 (closed by its shift-in),
  // then 'B' with the shift-in that comes before it: C1 | 0E 42 C1 | 0F C2.
  const heap_str s(bytes({0xC1, 0x0E, 0x42, 0xC1, 0x0F, 0xC2}));
  const heap_str delim(bytes({0x0E, 0x42, 0xC1, 0x0F}));
  char* save = nullptr;
  char* t = zel_strtok(cs, s.get(), delim.get(), &save);
  EXPECT_EQ(at(s.get(), t), 0);
  EXPECT_EQ(std::string(t), bytes({0xC1}));
  EXPECT_EQ(at(s.get(), save), 4);
}

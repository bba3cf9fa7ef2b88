// Regression: zel_fromu_alloc sized its buffer at 2 x length + 1 bytes and
// converted once, so in a multi-byte codeset whose characters are longer
// than two bytes per UTF-8 byte (a table may hold characters of up to 16
// bytes) the result was cut short without any sign: data was lost.  The
// buffer now grows until the whole conversion fits.  Found by reviewing the
// converter contract under fuzz_convert's whole-string checks.
#include <gtest/gtest.h>

#include <string>

#include "table_builder.hpp"
#include "zel.h"

namespace {

// U+00E9 is six bytes, U+4E00 sixteen, and the byte sequences read back.
cs_t* long_characters() {
  zel_test::table_builder b(CS_ASCII_MBCS, "LONGMBCS");
  b.mbcs({0x8F, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}, 0x00E9);
  b.mbcs({0x8E, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE,
          0xBF},
         0x4E00);
  return b.open();
}

TEST(regress, fromu_alloc_holds_characters_longer_than_two_bytes_per_input_byte) {
  zel_test::cs_holder cs(long_characters());
  ASSERT_NE(cs.get(), nullptr);
  const std::string e6 = "\x8F\xA1\xA2\xA3\xA4\xA5";
  const std::string yi = "\x8E\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF";
  struct {
    std::string utf8, native;
  } cases[] = {
      {"\xC3\xA9", e6},      // 2 bytes -> 6
      {"\xE4\xB8\x80", yi},  // 3 bytes -> 16
      {"a\xC3\xA9"
       "b\xE4\xB8\x80\xE4\xB8\x80",
       "a" + e6 + "b" + yi + yi},
      {std::string(50, 'x') + "\xC3\xA9", std::string(50, 'x') + e6},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    size_t n = 12345;
    char* out = zel_fromu_alloc(cs.get(), c.utf8.data(), c.utf8.size(), &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out, n), c.native);
    zel_free(out);
  }
  // The ordinary case is unchanged: a result that fits the first buffer.
  size_t n = 0;
  char* out = zel_fromu_alloc(cs.get(), "abc", 3, &n);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, n), "abc");
  zel_free(out);
}

}  // namespace

// Time formatting in a real non-UTF-8 process locale: French with ISO
// 8859-1, whose codeset table ISO88591 the library finds among the shipped
// tables.  The tests set the environment themselves (ZELDIR, LC_ALL,
// ZEL_CODESET), initialise the library afresh for each test and undo both
// afterwards.  A machine without that locale skips them with a message;
// .ci/run generates the locale with
//   localedef -i fr_FR -f ISO-8859-1 fr_FR.ISO-8859-1
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "alloc_hooks.hpp"
#include "zel.h"

namespace {

constexpr const char* french = "fr_FR.ISO-8859-1";

// Saves an environment variable and puts it back.
class env_var {
 public:
  explicit env_var(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) {
      had_ = true;
      old_ = v;
    }
  }
  ~env_var() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }
  env_var(const env_var&) = delete;
  env_var& operator=(const env_var&) = delete;
  void set(const char* v) const { setenv(name_, v, 1); }
  void unset() const { unsetenv(name_); }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// 14 February 2024, a Wednesday, 09:05:07.
std::tm february() {
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 1;
  t.tm_mday = 14;
  t.tm_wday = 3;
  t.tm_yday = 44;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  return t;
}

std::tm month(int m) {
  std::tm t = february();
  t.tm_mon = m;
  return t;
}

// ISO 8859-1 is U+0000-U+00FF: its UTF-8 form, by hand.
std::string latin1_to_utf8(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// What the C library formats in the current locale.
std::string c_strftime(const char* fmt, const std::tm& t) {
  char buf[256];
  const std::size_t n = std::strftime(buf, sizeof buf, fmt, &t);
  return std::string(buf, n);
}

// zel_strftime into a heap block of exactly max bytes, filled with '~'
// first; gives the result and the bytes written before the terminator.
struct formatted {
  std::size_t result;
  std::string text;  // up to the first NUL, or the whole block
  bool terminated;   // a NUL was written inside the block
  bool untouched;    // the block still holds only '~'
};

formatted format(cs_t* cs, std::size_t max, const char* fmt, const std::tm& t) {
  std::unique_ptr<char[]> buf(new char[max == 0 ? 1 : max]);
  std::memset(buf.get(), '~', max);
  const std::size_t r = zel_strftime(cs, nullptr, buf.get(), max, fmt, &t);
  formatted f{r, std::string(), false, true};
  for (std::size_t i = 0; i < max; ++i) {
    if (buf[i] != '~') f.untouched = false;
    if (buf[i] == 0) {
      f.terminated = true;
      f.text.assign(buf.get(), i);
      break;
    }
  }
  if (!f.terminated) f.text.assign(buf.get(), max);
  return f;
}

// The library initialised in the French locale with the shipped tables;
// `codeset` is ZEL_CODESET, or null for none.
class french_locale : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ZEL_HAVE_TABLES
    GTEST_SKIP() << "the shipped codeset tables are not built (ICU was not found), so the "
                    "locale's codeset table ISO88591 cannot be loaded";
#else
    if (std::setlocale(LC_ALL, french) == nullptr) {
      GTEST_SKIP() << "the locale " << french << " is not installed; generate it with "
                   << "'localedef -i fr_FR -f ISO-8859-1 fr_FR.ISO-8859-1' to run this test";
    }
    std::setlocale(LC_ALL, "C");
    zel_uninit();
    zeldir_.set(ZEL_TABLE_DIR);
    lc_all_.set(french);
    codeset_.unset();
    zel_init();
    ASSERT_STREQ(zel_get_cs_name(os_loc_cs), "ISO88591")
        << "the library did not load the locale's codeset table from " << ZEL_TABLE_DIR;
#endif
  }
  void TearDown() override {
    zel_uninit();
    std::setlocale(LC_ALL, "C");
  }
  // Initialises the library again with ZEL_CODESET set to name.
  void reinit_with_codeset(const char* name) {
    zel_uninit();
    codeset_.set(name);
    zel_init();
  }

 private:
  env_var zeldir_{"ZELDIR"}, lc_all_{"LC_ALL"}, codeset_{"ZEL_CODESET"};
};

}  // namespace

TEST_F(french_locale, month_name_with_acute_in_utf8) {
  const formatted f = format(utf8_cs, 9, "%B", february());
  EXPECT_EQ(f.result, 8u);
  EXPECT_EQ(f.text, "f\xC3\xA9vrier");
  EXPECT_TRUE(f.terminated);
  // The locale's own bytes, for comparison: é is the single byte 0xE9.
  EXPECT_EQ(c_strftime("%B", february()), "f\xE9vrier");
}

TEST_F(french_locale, every_month_and_day_name_as_the_locale_formats_it) {
  for (int m = 0; m < 12; ++m) {
    for (const char* fmt : {"%B", "%b", "%A %d %B %Y", "%c", "%x"}) {
      SCOPED_TRACE(std::to_string(m) + " " + fmt);
      std::tm t = month(m);
      t.tm_wday = m % 7;
      const std::string expected = latin1_to_utf8(c_strftime(fmt, t));
      ASSERT_FALSE(expected.empty());
      const formatted f = format(utf8_cs, expected.size() + 1, fmt, t);
      EXPECT_EQ(f.result, expected.size());
      EXPECT_EQ(f.text, expected);
    }
  }
}

TEST_F(french_locale, too_long_a_result_is_cut_to_whole_characters) {
  // février is 8 bytes in UTF-8; é takes two of them.
  struct {
    std::size_t max;
    const char* text;
  } cases[] = {
      {9, "f\xC3\xA9vrier"},
      {8, "f\xC3\xA9vrie"},
      {5, "f\xC3\xA9v"},
      {4, "f\xC3\xA9"},
      {3, "f"},
      {2, "f"},
      // Four bytes per byte of max do not hold the locale's text: 0, and
      // buf holds the empty string.
      {1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    const formatted f = format(utf8_cs, c.max, "%B", february());
    EXPECT_EQ(f.result, std::strlen(c.text));
    EXPECT_EQ(f.text, c.text);
    EXPECT_TRUE(f.terminated);
  }
  // Eight characters into five bytes: four characters and the terminator.
  const formatted f = format(utf8_cs, 5, "%Y%m%d", february());
  EXPECT_EQ(f.result, 4u);
  EXPECT_EQ(f.text, "2024");
}

TEST_F(french_locale, nothing_fits_in_no_bytes) {
  const formatted f = format(utf8_cs, 0, "%B", february());
  EXPECT_EQ(f.result, 0u);
}

TEST_F(french_locale, the_locale_codeset_itself_is_the_c_library) {
  // Exactly the C library's answer, 0 for a result that does not fit.
  for (std::size_t max : {std::size_t(9), std::size_t(8), std::size_t(7), std::size_t(3)}) {
    SCOPED_TRACE(max);
    char expected[16];
    std::memset(expected, '~', sizeof expected);
    const std::tm t = february();
    const std::size_t n = std::strftime(expected, max, "%B", &t);
    const formatted f = format(os_loc_cs, max, "%B", t);
    EXPECT_EQ(f.result, n);
    if (n != 0) {
      EXPECT_EQ(f.text, std::string(expected, n));
    }
  }
}

TEST_F(french_locale, null_format_writes_nothing) {
  const formatted f = format(utf8_cs, 16, nullptr, february());
  EXPECT_EQ(f.result, 0u);
  EXPECT_TRUE(f.untouched);
  EXPECT_EQ(format(os_loc_cs, 16, nullptr, february()).result, 0u);
}

TEST_F(french_locale, empty_result_is_0_and_the_next_call_formats) {
  cs_t* const locale_cs = os_loc_cs;
  const formatted empty = format(utf8_cs, 16, "", february());
  EXPECT_EQ(empty.result, 0u);
  EXPECT_TRUE(empty.terminated);
  EXPECT_EQ(empty.text, "");
  // %p has no strings in this locale; whatever the C library makes of it
  // comes back converted.
  EXPECT_EQ(format(utf8_cs, 16, "%p", february()).result,
            latin1_to_utf8(c_strftime("%p", february())).size());
  EXPECT_EQ(os_loc_cs, locale_cs);
  EXPECT_STREQ(zel_get_cs_name(os_loc_cs), "ISO88591");
  EXPECT_EQ(format(utf8_cs, 16, "%B", february()).text, "f\xC3\xA9vrier");
}

TEST_F(french_locale, format_text_goes_through_the_locale_codeset) {
  struct {
    const char* name;
    const char* fmt;  // UTF-8
    const char* text;
  } cases[] = {
      {"latin1_letters_kept", "%d \xC3\xA9t\xC3\xA9 %B", "14 \xC3\xA9t\xC3\xA9 f\xC3\xA9vrier"},
      // The euro sign has no ISO 8859-1 byte: it comes back as '?'.
      {"unmappable_substituted", "\xE2\x82\xAC%Y", "?2024"},
      // A supplementary character is one character: one '?' for its pair.
      {"supplementary_substituted", "\xF0\x9F\x98\x80 %Y", "? 2024"},
      {"percent", "100%% %H:%M:%S", "100% 09:05:07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const formatted f = format(utf8_cs, 64, c.fmt, february());
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.result, std::strlen(c.text));
  }
}

TEST_F(french_locale, a_format_cut_by_its_terminator_is_read_no_further) {
  // A double-byte lead byte just before the NUL: the format ends with it
  // (an incomplete last character of a whole-string conversion is one
  // question mark), and nothing after the NUL is read.
  const std::string path = std::string(ZEL_FIXTURE_DIR) + "/FIXDBCS";
  cs_t* cs = zel_cs_new(path.c_str());
  ASSERT_NE(cs, nullptr);
  const char fmt[] = "%Y\x81";
  std::unique_ptr<char[]> heap(new char[sizeof fmt]);
  std::memcpy(heap.get(), fmt, sizeof fmt);
  const formatted f = format(cs, 16, heap.get(), february());
  EXPECT_EQ(f.text, "2024?");
  EXPECT_EQ(f.result, 5u);
  zel_cs_free(cs);
}

TEST_F(french_locale, stateful_codeset_in_and_out) {
  const std::string path = std::string(ZEL_FIXTURE_DIR) + "/FIXEBCDICDBCS";
  cs_t* cs = zel_cs_new(path.c_str());
  ASSERT_NE(cs, nullptr);
  // SO U+FF21 SI %B in EBCDIC: the full-width A has no ISO 8859-1 byte.
  const char fmt[] = "\x0E\x42\xC1\x0F\x6C\xC2";
  char expected[32];
  const ptrdiff_t n = zel_from_utf8(cs, "?f\xC3\xA9vrier", -1, expected, sizeof expected);
  ASSERT_GT(n, 1);
  const formatted f = format(cs, 32, fmt, february());
  EXPECT_EQ(f.text, std::string(expected, std::size_t(n - 1)));
  EXPECT_EQ(f.result, std::size_t(n - 1));
  EXPECT_EQ(cs->to_state, 0);
  EXPECT_EQ(cs->from_state, 0);
  zel_cs_free(cs);
}

TEST_F(french_locale, null_descriptor_is_the_default_codeset) {
  // Without ZEL_CODESET the default is the locale's codeset too, as a
  // descriptor of its own: the bytes are the C library's.
  EXPECT_EQ(format(nullptr, 16, "%B", february()).text, "f\xE9vrier");
  reinit_with_codeset("UTF-8");
  EXPECT_STREQ(zel_get_cs_name(nullptr), "UTF8");
  EXPECT_EQ(format(nullptr, 16, "%B", february()).text, "f\xC3\xA9vrier");
}

TEST_F(french_locale, failed_allocation_returns_0) {
  long attempts = 0;
  {
    timefmt_test::alloc_watch watch;
    EXPECT_EQ(format(utf8_cs, 9, "%B", february()).result, 8u);
    attempts = watch.attempts();
    EXPECT_EQ(watch.live(), 0);
  }
  ASSERT_GE(attempts, 3);  // three working buffers at least
  for (long k = 0; k < attempts; ++k) {
    SCOPED_TRACE(k);
    std::unique_ptr<char[]> buf(new char[9]);
    std::memset(buf.get(), '~', 9);
    const std::tm t = february();
    timefmt_test::alloc_watch watch(k);
    EXPECT_EQ(zel_strftime(utf8_cs, nullptr, buf.get(), 9, "%B", &t), 0u);
    EXPECT_TRUE(watch.failed());
    EXPECT_EQ(watch.live(), 0);  // every working buffer released
    EXPECT_EQ(std::string(buf.get(), 9), std::string(1, '\0') + std::string(8, '~'));
  }
}

// Neither the default codeset nor the locale's can be loaded: both are the
// pass-through built-in, and zel_strftime is the C library's.
TEST(strftime_without_tables, both_codesets_pass_through) {
  env_var zeldir("ZELDIR"), lc_all("LC_ALL"), codeset("ZEL_CODESET"), bindir("BINDIR");
  zel_uninit();
  zeldir.set("/nonexistent/zel");
  lc_all.set("C");
  codeset.unset();
  bindir.unset();
  zel_init();
  ASSERT_EQ(zel_get_def_cs(), os_cs);
  ASSERT_EQ(os_loc_cs, os_cs);
  const std::tm t = february();
  EXPECT_EQ(format(nullptr, 5, "%Y", t).result, 4u);
  EXPECT_EQ(format(nullptr, 4, "%Y", t).result, 0u);  // as the C library: no room
  EXPECT_EQ(format(nullptr, 9, "%B", t).text, "February");
  // UTF-8 through the pass-through codeset: é is U+00E9 there too.
  EXPECT_EQ(format(utf8_cs, 16, "\xC3\xA9 %Y", t).text, "\xC3\xA9 2024");
  zel_uninit();
  std::setlocale(LC_ALL, "C");
}

// Canonical locale and language names, the user's language from LANG, and
// zel_setlocale.
#include "locale/locale_names.hpp"

#include <gtest/gtest.h>
#include <zel.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs fn(buf, size) into a heap buffer of exactly size bytes, pre-filled
// with 'X', and returns the whole buffer, so a sanitizer sees a one-byte
// overrun and the caller sees the NUL fill.
template <class Fn>
std::string call_sized(std::size_t size, Fn fn) {
  std::vector<char> buf(size, 'X');
  // Zero is expected for cut results too, so the return value does not tell a caller that a name
  // was shortened.
  EXPECT_EQ(0, fn(buf.data(), size));
  // Built with an explicit length, so NULs inside the buffer are kept and can be compared.
  return std::string(buf.data(), size);
}

// The result as a C string, from a buffer of exactly the size it needs.
std::string canonical_loc(const char *name, std::size_t size = 64) {
  const std::string all =
      call_sized(size, [&](char *b, std::size_t n) { return zel_canonical_loc(name, b, n); });
  // Going through c_str() ends the string at the first NUL and so drops the fill.
  return all.c_str();
}

std::string canonical_lang(const char *name, std::size_t size = 64) {
  const std::string all =
      call_sized(size, [&](char *b, std::size_t n) { return zel_canonical_lang(name, b, n); });
  return all.c_str();
}

// The name rules classify bytes in the current locale; these tests fix it
// to "C" and put it back afterwards.
class locale_names : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied at once, because the next setlocale call may overwrite the string returned here.
    saved_ = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
  }
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

struct name_case {
  const char *name;
  const char *expected;
};

// ---------------------------------------------------------------------------

TEST(locale_names_map, finds_the_first_exact_key) {
  // The key "a" appears twice to show that the search stops at the first match. The null key ends
  // the table; without it a failed search would run past the array.
  static const zel::string_map_entry table[] = {
      {"a", "1"}, {"b", "2"}, {"a", "3"}, {nullptr, nullptr}};
  EXPECT_STREQ("1", zel::map_string(table, "a"));
  EXPECT_STREQ("2", zel::map_string(table, "b"));
  EXPECT_EQ(nullptr, zel::map_string(table, "A"));
  EXPECT_EQ(nullptr, zel::map_string(table, "ab"));
  EXPECT_EQ(nullptr, zel::map_string(table, ""));
  // A null name and a null table are both ordinary misses.
  EXPECT_EQ(nullptr, zel::map_string(table, nullptr));
  EXPECT_EQ(nullptr, zel::map_string(nullptr, "a"));
}

// The vectors must agree in order and in number, so adding, removing or moving a table entry needs
// the same change here.
TEST(locale_names_map, tables_hold_exactly_the_listed_pairs) {
  const std::vector<std::pair<std::string, std::string>> loc = {
      {"C", "C"},   {"american", "C"},     {"ar_AA", "ar"},   {"Ar_AA", "ar"},
      {"cz", "cs"}, {"japanese", "ja_JP"}, {"Jp_JP", "ja_JP"}};
  const std::vector<std::pair<std::string, std::string>> lang = {
      {"C", "C"},      {"en", "C"},        {"fr", "fr_FR"}, {"ja", "ja_JP"},
      {"pt", "pt_BR"}, {"pt_BR", "pt_BR"}, {"zh", "zh_CN"}, {"zh_TW", "zh_TW"}};
  auto pairs = [](const zel::string_map_entry *t) {
    std::vector<std::pair<std::string, std::string>> v;
    // Stops at the null key, so the end marker is not part of the result.
    for (; t->key != nullptr; ++t) v.emplace_back(t->key, t->value);
    return v;
  };
  EXPECT_EQ(loc, pairs(zel::to_canonical_loc));
  EXPECT_EQ(lang, pairs(zel::to_canonical_lang));
}

// ---------------------------------------------------------------------------

TEST_F(locale_names, canonical_loc_cases) {
  static const name_case cases[] = {
      // Language and territory, in any case, with '-' or a codeset.
      {"en-us", "en_US"},
      {"EN_US", "en_US"},
      {"en_US", "en_US"},
      {"en_US.UTF-8", "en_US"},
      {"en_us.ISO8859-1", "en_US"},
      {"de_DE.ISO8859-1", "de_DE"},
      {"DE-de.utf8", "de_DE"},
      {"fr_CA@euro", "fr_CA"},
      {"en_US.", "en_US"},
      // Language, territory and code page run together.
      {"ENUS437", "en_US"},
      {"ENUS4", "en_US"},
      {"jajp932", "ja_JP"},
      // A language alone.
      {"fr.UTF-8", "fr"},
      {"fr.ISO8859-1", "fr"},
      {"fr@euro", "fr"},
      {"en", "en"},
      {"EN", "en"},
      {"fr\xe9", "fr"},  // 0xE9 is no letter in the "C" locale
      // The table, looked up case-sensitively before any rule.
      {"C", "C"},
      {"american", "C"},
      {"ar_AA", "ar"},
      {"Ar_AA", "ar"},
      {"AR_AA", "ar_AA"},  // not in the table: the rules apply
      {"cz", "cs"},
      {"japanese", "ja_JP"},
      {"Jp_JP", "ja_JP"},
      // Names no rule fits pass through unchanged.
      {"en_USA", "en_USA"},
      {"en_USx", "en_USx"},
      {"en_US437", "en_US437"},
      {"EN-US437", "EN-US437"},
      {"JAJP", "JAJP"},
      {"ENUS", "ENUS"},
      {"POSIX", "POSIX"},
      {"english", "english"},
      {"Japanese", "Japanese"},
      {"en_U", "en_U"},
      {"xy-", "xy-"},
      {"e", "e"},
      {"12", "12"},
      {"e1", "e1"},
      {"_en", "_en"},
      {"\xe9t\xe9", "\xe9t\xe9"},
      {"", ""},
  };
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.name);
    // First a buffer with no byte to spare, 6 for "en_US", then a roomy one. The result must be
    // the same in both, and the first shows that the ending NUL is counted in the size.
    EXPECT_EQ(c.expected, canonical_loc(c.name, std::strlen(c.expected) + 1));
    EXPECT_EQ(c.expected, canonical_loc(c.name, 64));
  }
}

TEST_F(locale_names, canonical_lang_cases) {
  // The expected values follow from two steps, first the canonical locale and then its language.
  // zh_TW is known by its full name and stays, while zh_HK is not and goes by zh to zh_CN. de has
  // no entry of its own, so de_DE ends as plain de.
  static const name_case cases[] = {
      {"C", "C"},
      {"american", "C"},
      {"en", "C"},
      {"en_US", "C"},
      {"en_US.UTF-8", "C"},
      {"en_GB", "C"},
      {"ENUS437", "C"},
      {"fr", "fr_FR"},
      {"fr_CA", "fr_FR"},
      {"fr_FR.UTF-8", "fr_FR"},
      {"pt", "pt_BR"},
      {"pt_PT", "pt_BR"},
      {"pt_BR", "pt_BR"},
      {"zh", "zh_CN"},
      {"zh_HK", "zh_CN"},
      {"zh_CN", "zh_CN"},
      {"zh_TW", "zh_TW"},
      {"zh_TW.Big5", "zh_TW"},
      {"ja", "ja_JP"},
      {"ja_JP", "ja_JP"},
      {"japanese", "ja_JP"},
      {"Jp_JP", "ja_JP"},
      {"de_DE.UTF-8", "de"},
      {"de_DE", "de"},
      {"ko_KR", "ko"},
      {"ar_AA", "ar"},
      {"cz", "cs"},
      {"english", "engli"},  // the canonical form is cut to five characters
      {"POSIX", "POSIX"},
      {"Japanese", "Japan"},
      {"", ""},
  };
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, canonical_lang(c.name, std::strlen(c.expected) + 1));
    EXPECT_EQ(c.expected, canonical_lang(c.name, 64));
  }
}

TEST_F(locale_names, results_are_cut_to_the_buffer_and_nul_filled) {
  // en_US into 3 bytes: "en"; into 1 byte: "".
  EXPECT_EQ(std::string("en\0", 3),
            call_sized(3, [](char *b, std::size_t n) { return zel_canonical_loc("en_US", b, n); }));
  // A single byte has room for the NUL alone, and the call still succeeds.
  EXPECT_EQ(std::string(1, '\0'),
            call_sized(1, [](char *b, std::size_t n) { return zel_canonical_loc("en_US", b, n); }));
  // A short result fills the rest of the buffer with NULs.
  EXPECT_EQ(std::string("en_US\0\0\0\0\0", 10), call_sized(10, [](char *b, std::size_t n) {
              return zel_canonical_loc("en-us.UTF-8", b, n);
            }));
  // The full result would be ja_JP; 3 bytes keep two characters and the NUL.
  EXPECT_EQ(std::string("ja\0", 3), call_sized(3, [](char *b, std::size_t n) {
              return zel_canonical_lang("japanese", b, n);
            }));
  EXPECT_EQ(std::string("Jap\0", 4), call_sized(4, [](char *b, std::size_t n) {
              return zel_canonical_loc("Japanese", b, n);
            }));
}

TEST_F(locale_names, size_zero_or_no_buffer_writes_nothing) {
  // Has no ending NUL on purpose, so it is compared as raw bytes. With size 0 not even a NUL may
  // be written.
  char sentinel[4] = {'X', 'X', 'X', 'X'};
  EXPECT_EQ(0, zel_canonical_loc("en_US", sentinel, 0));
  EXPECT_EQ(0, zel_canonical_lang("en_US", sentinel, 0));
  EXPECT_EQ(0, zel_os_lang_name(sentinel, 0));
  EXPECT_EQ(0, std::memcmp(sentinel, "XXXX", 4));
  // A null buffer is accepted even when the size claims that there is room.
  EXPECT_EQ(0, zel_canonical_loc("en_US", nullptr, 16));
  EXPECT_EQ(0, zel_canonical_lang("en_US", nullptr, 16));
  EXPECT_EQ(0, zel_os_lang_name(nullptr, 16));
}

TEST_F(locale_names, null_name_gives_the_empty_name) {
  // All 8 bytes must be NUL, so a null name clears the whole buffer and does not merely end it at
  // the first byte.
  EXPECT_EQ(std::string(8, '\0'),
            call_sized(8, [](char *b, std::size_t n) { return zel_canonical_loc(nullptr, b, n); }));
  EXPECT_EQ(std::string(8, '\0'), call_sized(8, [](char *b, std::size_t n) {
              return zel_canonical_lang(nullptr, b, n);
            }));
}

TEST_F(locale_names, long_names_pass_through_cut_to_the_buffer) {
  // The name has 7 + 1000 = 1007 characters and no rule fits it. It comes back whole in 1008
  // bytes, and 17 bytes keep the first 16 characters.
  const std::string name = "english" + std::string(1000, 'x');
  EXPECT_EQ(name, canonical_loc(name.c_str(), name.size() + 1));
  EXPECT_EQ(name.substr(0, 16), canonical_loc(name.c_str(), 17));
  // The language name is cut to five characters before the buffer size matters, so 6 bytes are
  // enough here.
  EXPECT_EQ("engli", canonical_lang(name.c_str(), 6));
  // A long name that a rule fits still gives its short canonical form.
  const std::string loc = "de_DE." + std::string(1000, 'u');
  // The long codeset is dropped before anything is written, so 6 bytes hold the complete result.
  EXPECT_EQ("de_DE", canonical_loc(loc.c_str(), 6));
  EXPECT_EQ("de", canonical_lang(loc.c_str(), 3));
}

TEST_F(locale_names, a_name_can_be_canonicalised_in_its_own_buffer) {
  // Input and output share memory, so the name must be fully read before the buffer is written.
  // The array has 12 bytes: "en_US" takes 5 and the other 7 must be NUL, leaving nothing of the
  // old name behind.
  char changed[] = "EN-us.UTF-8";
  EXPECT_EQ(0, zel_canonical_loc(changed, changed, sizeof changed));
  EXPECT_EQ(std::string("en_US\0\0\0\0\0\0\0", sizeof changed),
            std::string(changed, sizeof changed));

  char unchanged[] = "english-but-not-quite";
  EXPECT_EQ(0, zel_canonical_loc(unchanged, unchanged, sizeof unchanged));
  EXPECT_STREQ("english-but-not-quite", unchanged);
  // Now the claimed size is smaller than the name in the same buffer: 8 bytes keep "english" and
  // the NUL.
  EXPECT_EQ(0, zel_canonical_loc(unchanged, unchanged, 8));
  EXPECT_STREQ("english", unchanged);

  // The same overlap for the language name, which goes through more than one step before the
  // result is stored.
  char lang[] = "fr_CA.UTF-8";
  EXPECT_EQ(0, zel_canonical_lang(lang, lang, sizeof lang));
  EXPECT_STREQ("fr_FR", lang);
}

// ---------------------------------------------------------------------------

// Sets LANG (and the variables zel_os_lang_name must ignore) for one test
// and restores them afterwards.
class os_lang_name : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : vars_) {
      const char *value = std::getenv(v);
      // An unset variable is stored as nullopt, so that it is unset again later and not set to an
      // empty value.
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(v);
    }
  }
  void TearDown() override {
    // saved_ was filled in the order of vars_, so the same index names the variable and its old
    // value.
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(vars_[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(vars_[i]);
      }
    }
  }
  std::string lang_name(std::size_t size) {
    const std::string all =
        call_sized(size, [](char *b, std::size_t n) { return zel_os_lang_name(b, n); });
    return all.c_str();
  }

 private:
  // The order matters only in that saved_ follows it. A variable added here is cleared before each
  // test and restored after it.
  static constexpr const char *vars_[] = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(os_lang_name, unset_or_empty_lang_gives_c) {
  EXPECT_EQ("C", lang_name(32));
  // 2 bytes are just enough for "C" and its NUL; with 1 byte only the NUL is left, and the name is
  // empty.
  EXPECT_EQ("C", lang_name(2));
  EXPECT_EQ("", lang_name(1));
  // An empty LANG counts as unset and does not give an empty name.
  setenv("LANG", "", 1);
  EXPECT_EQ("C", lang_name(32));
}

TEST_F(os_lang_name, lang_is_copied_and_cut_to_the_buffer) {
  setenv("LANG", "de_DE.UTF-8", 1);
  // LANG is cut by length alone. "de_DE" comes out because 6 bytes hold five characters, not
  // because the codeset is recognised; 12 bytes bring back the complete value.
  EXPECT_EQ("de_DE", lang_name(6));
  EXPECT_EQ("de_DE.UTF-8", lang_name(12));
  // The literal has 11 characters, four written NULs and its own ending one, 16 bytes in all, so
  // the rest of the buffer must be filled with NULs.
  EXPECT_EQ(std::string("de_DE.UTF-8\0\0\0\0", 16),
            call_sized(16, [](char *b, std::size_t n) { return zel_os_lang_name(b, n); }));
  const std::string long_lang = "fr_FR." + std::string(500, 'z');
  setenv("LANG", long_lang.c_str(), 1);
  // 32 bytes keep 31 characters, the same cut that the path lookup tests expect for a long LANG.
  EXPECT_EQ(long_lang.substr(0, 31), lang_name(32));
}

TEST_F(os_lang_name, only_lang_is_consulted) {
  // LANG is still unset from SetUp, so if one of these three were used, its value would show up in
  // place of "C".
  setenv("LC_ALL", "fr_FR.UTF-8", 1);
  setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
  setenv("LANGUAGE", "de", 1);
  EXPECT_EQ("C", lang_name(32));
  // The other three stay set, which shows that they do not override LANG either.
  setenv("LANG", "pt_BR", 1);
  EXPECT_EQ("pt_BR", lang_name(32));
}

// ---------------------------------------------------------------------------

class set_locale : public locale_names {};

TEST_F(set_locale, accepted_name_returns_the_callers_pointer) {
  // A named array gives an address to compare. The check is on the pointer and not on the text, so
  // returning the string of setlocale itself would not pass.
  static const char posix[] = "POSIX";
  EXPECT_EQ(posix, zel_setlocale(LC_ALL, posix));
  static const char c[] = "C";
  EXPECT_EQ(c, zel_setlocale(LC_CTYPE, c));
}

TEST_F(set_locale, rejected_name_falls_back_to_c) {
  // Move LC_CTYPE away from "C" first where the machine allows it, so that
  // the fallback is seen to set "C" and not merely to leave it.
  static const char utf8[] = "C.UTF-8";
  // Remembers whether the machine has this locale. Without it LC_CTYPE is "C" from the start, and
  // the check of the setting below would hold even if nothing had been set.
  const bool moved = std::setlocale(LC_CTYPE, utf8) != nullptr;
  // No system is expected to know this name, so setlocale refuses it and the fallback has to act.
  const char *r = zel_setlocale(LC_CTYPE, "zz_ZZ.no-such-codeset");
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("C", r);
  EXPECT_STREQ("C", std::setlocale(LC_CTYPE, nullptr));
  // Skipped only after the checks have run, so a wrong result still fails; the skip just reports
  // that the change of setting was not really exercised.
  if (!moved) GTEST_SKIP() << "C.UTF-8 not available: only the result was checked";
}

TEST_F(set_locale, null_name_queries_the_current_setting) {
  // The fixture has set every category to "C", so the answer is known here.
  const char *r = zel_setlocale(LC_ALL, nullptr);
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("C", r);
  // Repeats the query after a change, where the system allows one, to show that the answer is read
  // from the current setting and is not a constant "C".
  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), zel_setlocale(LC_CTYPE, nullptr));
  }
}

TEST_F(set_locale, bad_category_does_not_crash) {
  // -1 is no valid category. A query then passes on the null, while a call with a name still ends
  // with the text "C", so callers that give a name get a usable string.
  EXPECT_EQ(nullptr, zel_setlocale(-1, nullptr));
  EXPECT_STREQ("C", zel_setlocale(-1, "C"));
}

}  // namespace

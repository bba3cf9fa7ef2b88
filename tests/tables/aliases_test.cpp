// The shipped aliases file: its form, that every ICU alias of a shipped
// converter and every locale codeset of a Debian system that we ship finds
// its table, and that the library resolves them through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shipped.hpp"
#include "zel.h"

#ifdef ZEL_HAVE_ICU
#include <unicode/ucnv.h>
#endif

namespace {

// Checks the built aliases file in two ways. The first tests parse the file themselves and look up
// names with resolve(), which tries the table names of the manifest and then the aliases; the
// names come from fixed cases, ICU, and the glibc and locale lists. The fixture tests at the end
// send names through the library itself, with ZELDIR pointing at the built tables for the length
// of each test. The alias map is parsed once and shared.
const std::string& aliases_path() {
  static const std::string p = shipped::codeset_dir() + "/aliases";
  return p;
}

// key -> target, from the built aliases file.
const std::map<std::string, std::string>& aliases() {
  // Parsed on the first call and kept. emplace keeps the first target of a repeated key and lines
  // without a space are dropped, so the form test reads the file again to catch both.
  static const std::map<std::string, std::string> m = [] {
    std::map<std::string, std::string> r;
    for (const std::string& l : shipped::read_lines(aliases_path())) {
      if (l.empty() || l[0] == '#') continue;
      const std::size_t sp = l.find(' ');
      if (sp != std::string::npos) r.emplace(l.substr(0, sp), l.substr(sp + 1));
    }
    return r;
  }();
  return m;
}

// Collects the names in the manifest, not the files on disk, so a table counts as shipped when it
// has a row there.
std::set<std::string> table_names() {
  std::set<std::string> s;
  for (const shipped::row& r : shipped::manifest()) s.insert(r.name);
  return s;
}

// The table a key reaches: its own table, or the target of its alias.
std::string resolve(const std::string& key) {
  // A table's own name wins over an alias with the same key. An unknown key gives an empty string.
  if (table_names().count(key)) return key;
  const auto it = aliases().find(key);
  return it == aliases().end() ? "" : it->second;
}

std::size_t manifest_position(const std::string& table) {
  const auto& rows = shipped::manifest();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].name == table) return i;
  // An unknown table gets the position after the last row, so the "earlier row" check in the ICU
  // test fails for it.
  return rows.size();
}

TEST(shipped_aliases, file_has_one_normalised_key_and_one_table_per_line) {
  ZEL_REQUIRE_TABLES();
  std::vector<unsigned char> raw;
  ASSERT_TRUE(shipped::read_file(aliases_path(), &raw)) << "the aliases file was not built";
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.back(), '\n') << "a last line without a newline is ignored by the lookup";

  const std::set<std::string> tables = table_names();
  std::set<std::string> keys;
  int lines = 0;
  for (const std::string& l : shipped::read_lines(aliases_path())) {
    // Only comments are skipped. An empty line goes on to the search for a space and fails there.
    if (!l.empty() && l[0] == '#') continue;
    ++lines;
    SCOPED_TRACE(l);
    // The newline is not part of l, so 126 characters plus the newline make up the 127.
    EXPECT_LT(l.size(), 127u) << "the lookup reads lines of at most 127 characters";
    const std::size_t sp = l.find(' ');
    ASSERT_NE(sp, std::string::npos);
    const std::string key = l.substr(0, sp), target = l.substr(sp + 1);
    EXPECT_FALSE(key.empty());
    // Normalising a stored key again must change nothing; otherwise a normalised name could never
    // match it.
    EXPECT_EQ(shipped::key_of(key), key) << "keys are compared in the normalised form";
    EXPECT_EQ(tables.count(key), 0u) << "a table name needs no alias";
    EXPECT_EQ(tables.count(target), 1u) << "the target is a shipped table";
    EXPECT_TRUE(keys.insert(key).second) << "the key maps to two targets";
  }
  // Guards against a file that is well formed but nearly empty, which would pass the checks in the
  // loop.
  EXPECT_GT(lines, 100);
}

TEST(shipped_aliases, code_page_numbers_and_common_names_find_their_table) {
  ZEL_REQUIRE_TABLES();
  // Names are written as a user might type them and are normalised before the lookup. Close
  // spellings can lead to different tables: windows-950 reaches BIG5 while cp950 reaches CP950.
  const struct {
    const char* name;
    const char* table;
  } cases[] = {
      {"ibm-930", "CP930"},
      {"930", "CP930"},
      {"windows-31j", "SHIFTJIS"},
      {"Shift_JIS", "SHIFTJIS"},
      {"latin1", "ISO88591"},
      {"37", "CP037"},
      {"cp37", "CP037"},
      {"ibm-037", "CP037"},
      {"1047", "CP1047"},
      {"ibm-1140", "CP1140"},
      {"EUC-JP", "EUCJP"},
      {"ANSI_X3.4-1968", "ANSIX341968"},
      {"US-ASCII", "ANSIX341968"},
      {"windows-1252", "CP1252"},
      {"KOI8-R", "KOI8R"},
      {"ibm-939", "CP939"},
      {"ibm-937", "CP937"},
      {"437", "CP437"},
      {"qva-1047", "CP1047"},
      {"windows-949", "CP949"},
      {"cp936", "GBK"},
      // glibc's names, and ICU's where a name is shared: a code page's
      // main converter keeps it.
      {"IBM1390", "CP1390"},
      {"CP1399", "CP1399"},
      {"EBCDIC-CP-US", "CP037"},
      {"IBM-1141", "CP1141"},
      {"ebcdic-de-273+euro", "CP1141"},
      {"MS-ANSI", "CP1252"},
      {"UHC", "CP949"},
      {"Big5-HKSCS", "BIG5HKSCS"},
      {"windows-950", "BIG5"},
      {"cp950", "CP950"},
      {"ibm-932", "CP942"},
      {"windows-874", "TIS620"},
      {"cp874", "CP874"},
      {"KS_C_5601-1987", "CP949"},
      {"windows-1250", "CP1250"},
      {"mac", "MACINTOSH"},
      {"MAC-CYRILLIC", "MACCYRILLIC"},
      {"HP-ROMAN8", "HPROMAN8"},
      {"EUC-CN", "GB2312"},
      {"SJIS-WIN", "SHIFTJIS"},
      {"EBCDIC-JP-KANA", "CP290"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve(shipped::key_of(c.name)), c.table);
  }
  for (const shipped::row& r : shipped::manifest()) {
    // Only names made of CP and digits alone are taken; other tables have no plain number to look
    // up.
    if (r.name.rfind("CP", 0) != 0 ||
        r.name.find_first_not_of("0123456789", 2) != std::string::npos)
      continue;
    // Leading zeros are removed but one digit is always kept, so CP037 is looked up as 37. Digits
    // need no normalising.
    std::string digits = r.name.substr(2);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    EXPECT_EQ(resolve(digits), r.name) << digits;
  }
}

#ifdef ZEL_HAVE_ICU

// Every alias ICU lists for a shipped converter reaches a table.  Where the
// key would also name a later row's converter, the earlier row keeps it.
TEST(shipped_aliases, every_icu_alias_of_a_shipped_converter_finds_a_table) {
  ZEL_REQUIRE_TABLES();
  const auto& rows = shipped::manifest();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string canonical = shipped::icu_canonical(rows[i].icu.c_str());
    // Set afresh for each converter, because ICU calls do nothing once the code holds a failure.
    UErrorCode err = U_ZERO_ERROR;
    const uint16_t n = ucnv_countAliases(canonical.c_str(), &err);
    ASSERT_TRUE(U_SUCCESS(err)) << canonical;
    ASSERT_GT(n, 0) << canonical;
    for (uint16_t k = 0; k < n; ++k) {
      const char* a = ucnv_getAlias(canonical.c_str(), k, &err);
      ASSERT_TRUE(U_SUCCESS(err) && a);
      const std::string key = shipped::key_of(a);
      // An alias with nothing left after normalising cannot be a key in the file.
      if (key.empty()) continue;
      SCOPED_TRACE(std::string(a) + " of " + rows[i].name);
      const std::string table = resolve(key);
      ASSERT_FALSE(table.empty());
      // Two converters can claim one key. Another table is accepted only if its manifest row comes
      // before row i.
      if (table != rows[i].name) {
        EXPECT_LT(manifest_position(table), i) << "a later row took the key";
      }
    }
  }
}

// Every name of tables/glibc-names.txt finds its table: the file lists
// only names on which ICU's alias lists do not disagree.
TEST(shipped_aliases, glibc_names_find_their_table) {
  ZEL_REQUIRE_TABLES();
  int names = 0;
  for (const std::string& l : shipped::read_lines(ZEL_SOURCE_DIR "/tables/glibc-names.txt")) {
    if (l.empty() || l[0] == '#') continue;
    std::vector<std::string> f;
    // Splits at spaces. Without a further space, find() gives npos and min() turns it into the
    // line's end. The test end > at drops the empty fields between double spaces.
    for (std::size_t at = 0; at < l.size();) {
      const std::size_t end = std::min(l.find(' ', at), l.size());
      if (end > at) f.push_back(l.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_GE(f.size(), 2u) << l;
    EXPECT_EQ(table_names().count(f[0]), 1u) << f[0] << " is not a shipped table";
    // Field 0 is the table and the others are its names, so the loop starts at 1 and names counts
    // only the lookups.
    for (std::size_t i = 1; i < f.size(); ++i, ++names)
      EXPECT_EQ(resolve(shipped::key_of(f[i])), f[0]) << f[i];
  }
  EXPECT_GT(names, 300);
}

// The codesets nl_langinfo(CODESET) reports for the locales of a Debian
// system: those we ship resolve to their table.
TEST(shipped_aliases, locale_codesets_that_we_ship_find_their_table) {
  ZEL_REQUIRE_TABLES();
  std::vector<std::string> names;
  for (const std::string& l : shipped::read_lines(ZEL_SOURCE_DIR "/tables/locale-codesets.txt"))
    if (!l.empty() && l[0] != '#') names.push_back(l);
  ASSERT_FALSE(names.empty());
  // The live list, when this system has one.
  for (const std::string& l : shipped::read_lines("/usr/share/i18n/SUPPORTED")) {
    // Each line holds a locale and its codeset, as in "en_US.UTF-8 UTF-8"; the part after the
    // first space is kept.
    const std::size_t sp = l.find(' ');
    if (!l.empty() && l[0] != '#' && sp != std::string::npos) names.push_back(l.substr(sp + 1));
  }
  int shipped_count = 0;
  for (const std::string& name : names) {
    const std::string canonical = shipped::icu_canonical(name.c_str());
    std::string want;
    for (const shipped::row& r : shipped::manifest()) {
      // A row matches if ICU sees both names as the same converter or if the normalised name is
      // the table's own. The first matching row decides.
      if (shipped::icu_canonical(r.icu.c_str()) == canonical || r.name == shipped::key_of(name)) {
        want = r.name;
        break;
      }
    }
    if (want.empty()) continue;  // not shipped
    ++shipped_count;
    EXPECT_EQ(resolve(shipped::key_of(name)), want) << name;
  }
  // Codesets without a matching row are skipped above, so this minimum keeps the test from passing
  // with hardly a lookup made.
  EXPECT_GE(shipped_count, 20);
}

#endif

// The library resolves names through the aliases file beside the tables and
// opens the table.
class shipped_aliases_library : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied before setenv() because that call may invalidate the pointer from
    // getenv(). had_ tells a variable that was unset from one that was empty.
    if (const char* old = std::getenv("ZELDIR")) saved_ = old, had_ = true;
    setenv("ZELDIR", ZEL_TABLE_DIR, 1);
    ZEL_REQUIRE_TABLES();
  }
  void TearDown() override {
    // Puts the environment back for later tests in the same process.
    if (had_) setenv("ZELDIR", saved_.c_str(), 1);
    else unsetenv("ZELDIR");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST_F(shipped_aliases_library, cs_new_opens_the_shipped_table) {
  const struct {
    const char* name;
    const char* table;
    int type;
  } cases[] = {
      {"ibm-930", "CP930", CS_EBCDIC_DBCS},
      {"windows-31j", "SHIFTJIS", CS_ASCII_DBCS},
      {"latin1", "ISO88591", CS_ASCII_SBCS},
      {"Shift_JIS", "SHIFTJIS", CS_ASCII_DBCS},
      {"EUC-TW", "EUCTW", CS_ASCII_MBCS},
      {"gb18030", "GB18030", CS_ASCII_GB18030},
      {"ibm-1047", "CP1047", CS_EBCDIC_SBCS},
      {"37", "CP037", CS_EBCDIC_SBCS},
      {"ANSI_X3.4-1968", "ANSIX341968", CS_ASCII_SBCS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cs_t* cs = zel_cs_new(c.name);
    // Fatal, because the lines below read through the descriptor.
    ASSERT_NE(cs, nullptr);
    // The name reported must be that of the table, not the alias that was asked for.
    EXPECT_STREQ(zel_get_cs_name(cs), c.table);
    EXPECT_EQ(cs->type, c.type);
    zel_cs_free(cs);
  }
}

TEST_F(shipped_aliases_library, every_alias_key_resolves_to_its_target) {
  char out[128];
  int n = 0;
  for (const auto& [key, target] : aliases()) {
    if (key == "OS" || key == "DOS" || key == "WIN") continue;  // the locale's codeset
    // A key that fails to resolve ends the test at once, since out would then hold nothing worth
    // comparing.
    ASSERT_EQ(get_table_name(key.c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, target.c_str()) << key;
    ++n;
  }
  // With an empty alias map the loop would check nothing and still pass.
  EXPECT_GT(n, 0);
}

}  // namespace

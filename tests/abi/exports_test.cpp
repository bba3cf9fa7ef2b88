// libzel.so exports exactly the design's functions and data, needs only the
// C library, and never prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The command goes through the shell, so pipelines work, and only its standard output is
// collected. A command that cannot be started gives an empty string, the same as one that prints
// nothing, and the exit status is dropped, so a caller that needs output has to test for it.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Splits at newlines only, so a line with blanks in it stays one entry. The set drops duplicates
// and lets the tests look names up directly.
std::set<std::string> words(const std::string& text) {
  std::set<std::string> s;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('\n', i);
    // A last line without a newline ends at the end of the text. For "a\n\nb" i takes the values
    // 0, 2 and 3: "a" is stored, the empty line is skipped, "b" is stored, and i = 5 ends the
    // loop.
    if (j == std::string::npos) j = text.size();
    if (j > i) s.insert(text.substr(i, j - i));
    i = j + 1;
  }
  return s;
}

// Compared with the library in both directions, so a new export must be added here and a withdrawn
// one taken out. The names are the raw symbols as nm prints them, functions and data mixed.
const char* const kExported[] = {
    // descriptors, state and names
    "utf8_uc_ch_t",
    "os_uc_ch_t",
    "utf8_cs",
    "os_cs",
    "def_cs",
    "os_loc_cs",
    "zel_initialized",
    "zel_cs_new",
    "cs_new",
    "zel_cs_free",
    "zel_cs_table",
    "zel_get_cs_name",
    "zel_set_def_cs",
    "zel_get_def_cs",
    "zel_init",
    "zel_uninit",
    "get_table_name",
    "zel_os_cs_name",
    "invar_eb_to_ucs",
    "invar_ucs_to_eb",
    "def_eb_to_ucs",
    "def_ucs_to_eb",
    // dispatchers and converters
    "zel_to_ucs2_r",
    "zel_from_ucs2_r",
    "zel_to_utf8_r",
    "zel_from_utf8_r",
    "os_to_ucs2_r",
    "os_from_ucs2_r",
    "os_to_utf8_r",
    "os_from_utf8_r",
    "utf8_to_ucs2_r",
    "utf8_from_ucs2_r",
    "utf8_to_utf8_r",
    "ascii_sbcs_to_ucs2_r",
    "ascii_sbcs_from_ucs2_r",
    "ascii_sbcs_to_utf8_r",
    "ascii_sbcs_from_utf8_r",
    "ascii_dbcs_to_ucs2_r",
    "ascii_dbcs_from_ucs2_r",
    "ascii_dbcs_to_utf8_r",
    "ascii_dbcs_from_utf8_r",
    "ascii_mbcs_to_ucs2_r",
    "ascii_mbcs_from_ucs2_r",
    "ascii_mbcs_to_utf8_r",
    "ascii_mbcs_from_utf8_r",
    "ascii_gb18030_to_ucs2_r",
    "ascii_gb18030_from_ucs2_r",
    "ascii_gb18030_to_utf8_r",
    "ascii_gb18030_from_utf8_r",
    "ebcdic_sbcs_to_ucs2_r",
    "ebcdic_sbcs_from_ucs2_r",
    "ebcdic_sbcs_to_utf8_r",
    "ebcdic_sbcs_from_utf8_r",
    "ebcdic_dbcs_to_ucs2_r",
    "ebcdic_dbcs_from_ucs2_r",
    "ebcdic_dbcs_to_utf8_r",
    "ebcdic_dbcs_from_utf8_r",
    // whole strings
    "zel_to_utf8",
    "zel_from_utf8",
    "zel_to_ucs2",
    "zel_from_ucs2",
    "zel_tou_alloc",
    "zel_fromu_alloc",
    "zel_free",
    // substitution: the stopping mode, the counts, the reporting whole-string functions
    "zel_table_dirs",
    "zel_cs_set_mode",
    "zel_cs_counts",
    "zel_to_utf8_ex",
    "zel_from_utf8_ex",
    "zel_to_ucs2_ex",
    "zel_from_ucs2_ex",
    // characters and strings
    "zel_mbtowc",
    "zel_mblen",
    "zel_wctomb",
    "zel_mbstowcs",
    "zel_wcstombs",
    "zel_strncpy",
    "zel_strncat",
    "zel_strnlen",
    "zel_strchr",
    "zel_strrchr",
    "zel_strcspn",
    "zel_strspn",
    "zel_strpbrk",
    "zel_strtok",
    "zel_strstr",
    "zel_wcslen",
    "zel_wcsnlen",
    "zel_wcscpy",
    "zel_wcsncpy",
    "zel_wcscat",
    "zel_wcsncat",
    "zel_wcsncmp",
    "zel_wcschr",
    "zel_wcsrchr",
    "zel_wcsspn",
    "zel_wcscspn",
    "zel_wcspbrk",
    "zel_wcstok",
    "zel_wcswcs",
    "zel_fgetwc",
    "zel_fgetws",
    "zel_ungetwc",
    "zel_fputwc",
    "zel_fputws",
    "zel_towupper",
    "zel_towlower",
    "zel_wcsupper",
    "zel_wcslower",
    "zel_strupper",
    "zel_strlower",
    "zel_wcsicmp",
    "zel_wcsnicmp",
    "zel_stricmp",
    "zel_strnicmp",
    "zel_iswalnum",
    "zel_iswalpha",
    "zel_iswblank",
    "zel_iswcntrl",
    "zel_iswdigit",
    "zel_iswgraph",
    "zel_iswlower",
    "zel_iswprint",
    "zel_iswpunct",
    "zel_iswspace",
    "zel_iswupper",
    "zel_iswxdigit",
    "zel_mbsbtype",
    "zel_ismbs1st",
    "zel_strftime",
    // locale
    "zel_os_lang_name",
    "zel_canonical_loc",
    "zel_canonical_lang",
    "zel_setlocale",
    "zel_get_loc_path",
    "kTRUE",
    "kFALSE",
    "kDefaultLang",
    "kLangSpec",
};

// A sanitizer build links the sanitizer runtimes, which add exports and
// libraries of their own; the plain build checks the real library.
#ifdef ZEL_SANITIZED
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "sanitizer build: checked in the plain build"
#else
// GTEST_SKIP returns from the enclosing function, so the macro belongs directly in a test body;
// this form is an empty statement that takes the same semicolon.
#define SKIP_WHEN_SANITIZED() (void)0
#endif

TEST(abi, exports_exactly_the_design_names) {
  SKIP_WHEN_SANITIZED();
  // For a defined symbol nm prints address, type and name, hence the third field. ZEL_SHARED_LIB
  // must be a string literal, since it is joined to its neighbours at compile time.
  const auto defined = words(run("nm -D --defined-only " ZEL_SHARED_LIB " | awk '{print $3}'"));
  // Stops here when nm gave nothing, instead of reporting each expected name as missing.
  ASSERT_FALSE(defined.empty());
  const std::set<std::string> expected(std::begin(kExported), std::end(kExported));
  for (const auto& name : expected) EXPECT_TRUE(defined.count(name)) << "missing export " << name;
  for (const auto& name : defined)
    EXPECT_TRUE(expected.count(name)) << "unexpected export " << name;
}

// The library calls its own exported functions directly (the dispatchers
// their converters, and so on), not through the PLT: no PLT slot of the
// library names a function it defines itself.
TEST(abi, own_functions_are_called_without_the_plt) {
  SKIP_WHEN_SANITIZED();
  const auto defined = words(run("nm -D --defined-only " ZEL_SHARED_LIB " | awk '{print $3}'"));
  // In the wide readelf listing the fifth column of a relocation is the symbol name; sed cuts a
  // version suffix from it so that it can match the names in defined.
  const auto slots =
      words(run("readelf -rW " ZEL_SHARED_LIB " | awk '/JUMP_SLOT/ {print $5}' | sed 's/@.*//'"));
  ASSERT_FALSE(slots.empty());  // the C library's functions have slots
  for (const auto& name : slots) EXPECT_FALSE(defined.count(name)) << "PLT call of " << name;
}

TEST(abi, needs_only_the_c_library_and_never_prints) {
  SKIP_WHEN_SANITIZED();
  const auto needed = words(
      run("readelf -d " ZEL_SHARED_LIB " | sed -n 's/.*Shared library: \\[\\(.*\\)\\]/\\1/p'"));
  // rfind with position 0 is a prefix test: libc.so.6 passes, while libm.so.6 or libstdc++.so.6
  // fails.
  for (const auto& lib : needed) EXPECT_EQ(lib.rfind("libc.so", 0), 0u) << lib;
  // An undefined symbol has no address, so its name is the second field here, not the third.
  const auto undefined = words(run("nm -D --undefined-only " ZEL_SHARED_LIB " | awk '{print $2}'"));
  // The last three are the C++ runtime's throw, operator new and operator delete, which would need
  // a library beyond libc.
  for (const char* bad : {"printf", "puts", "fprintf", "stdout", "stderr", "perror", "__cxa_throw",
                          "_Znwm", "_ZdlPv"}) {
    // Without an '@' find gives npos and substr keeps the whole name. The match is exact, so
    // snprintf is not taken for printf.
    for (const auto& u : undefined) EXPECT_NE(u.substr(0, u.find('@')), bad) << u;
  }
  const auto soname = run("readelf -d " ZEL_SHARED_LIB " | grep SONAME");
  EXPECT_NE(soname.find("libzel.so.1"), std::string::npos) << soname;
}

}  // namespace

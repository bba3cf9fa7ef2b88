// Localized path lookup: pattern parsing, path building and the order of
// candidates, checked on real directory trees and through the log of
// existence checks.
#include "locale/loc_path.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zel.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hooks.hpp"

namespace {

using locale_test::access_log;
using locale_test::alloc_watch;
using strings = std::vector<std::string>;

// zel_get_loc_path as a value: the path, or nullopt for null.
std::optional<std::string> lookup(const char *format, const char *defpath, const char *lang) {
  // The result is copied into a std::string and released here, so tests can compare it with == and
  // have nothing to free.
  char *p = zel_get_loc_path(format, defpath, lang);
  if (p == nullptr) return std::nullopt;
  std::string s = p;
  std::free(p);
  return s;
}

// The paths zel_get_loc_path checks, in order.
strings checked(const char *format, const char *defpath, const char *lang) {
  // The log must exist before the lookup starts, and its paths are copied out while it is still
  // alive. Whether the lookup succeeds does not matter here; free accepts the null of a failed
  // one.
  access_log log;
  char *p = zel_get_loc_path(format, defpath, lang);
  strings paths = log.paths();
  std::free(p);
  return paths;
}

// Callback for nftw. std::remove handles files as well as empty directories, and a nonzero return
// would stop the walk.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return std::remove(path);
}

// A temporary directory tree, a known LANG and the "C" locale for each test;
// all three are put back afterwards.
class loc_path : public ::testing::Test {
 protected:
  void SetUp() override {
    // saved_lang_ stays empty when LANG is unset, so TearDown can tell an unset variable from an
    // empty one and put back the right state.
    const char *lang = std::getenv("LANG");
    if (lang != nullptr) saved_lang_ = lang;
    unsetenv("LANG");
    // With a null name setlocale only reports the current setting. Its string may be overwritten
    // by the next setlocale call, so it is copied before the locale changes.
    saved_locale_ = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    // mkdtemp writes the unique name over the X characters, so the template has to be a writable
    // array. root_ is assigned only after success; an empty root_ tells TearDown that there is no
    // tree to remove.
    char tmpl[] = "/tmp/zel_locale_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
  }
  void TearDown() override {
    // FTW_DEPTH visits the contents before their directory, so each directory is empty when remove
    // reaches it. FTW_PHYS keeps the walk from following symbolic links out of the tree. 16 limits
    // the directories nftw holds open at once.
    if (!root_.empty()) nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (saved_lang_) {
      setenv("LANG", saved_lang_->c_str(), 1);
    } else {
      unsetenv("LANG");
    }
    std::setlocale(LC_ALL, saved_locale_.c_str());
  }

  std::string at(const std::string &rel) const { return root_ + "/" + rel; }
  // pattern() and candidate() belong together: filling fr_CA into pattern() must give exactly
  // candidate("fr_CA").
  std::string pattern() const { return at("%L/help.txt"); }
  std::string candidate(const std::string &lang) const { return at(lang + "/help.txt"); }
  std::string def() const { return at("default.txt"); }

  // Makes the file rel (and the directories above it) below the root.
  void make_file(const std::string &rel) const {
    make_parents(rel);
    // Without O_EXCL an existing file is no error. The order tests rely on this, since a language
    // such as ja can be listed twice and its file is then made twice.
    const int fd = open(at(rel).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << rel;
    close(fd);
  }
  void make_dir(const std::string &rel) const {
    make_parents(rel);
    ASSERT_EQ(0, mkdir(at(rel).c_str(), 0755)) << rel;
  }
  // Empties the tree, keeping the root.
  void clear() const {
    // The walk also removes the root itself, so it is made again with the owner-only mode that
    // mkdtemp uses. root_ stays valid because the name does not change.
    nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
  }

  std::string root_;

 private:
  void make_parents(const std::string &rel) const {
    // Makes one directory for each slash, from the top down: "a/b/c" gives "a" and then "a/b". The
    // last component is left to the caller, and a name without a slash makes nothing.
    for (std::size_t i = rel.find('/'); i != std::string::npos; i = rel.find('/', i + 1))
      mkdir(at(rel.substr(0, i)).c_str(), 0755);  // may exist already
  }
  std::optional<std::string> saved_lang_;
  std::string saved_locale_;
};

// ---------------------------------------------------------------------------
// Candidate order

struct order_case {
  const char *lang;      // the caller's language, or null
  const char *env_lang;  // LANG, or null for unset
  strings langs;         // the languages filled in, in order
};

// "fr_CA." has 6 bytes, so 25 and 26 fill characters give names of 31 and 32 bytes, one on each
// side of the length limit.
const std::string lang31 = "fr_CA." + std::string(25, 'x');
const std::string lang32 = "fr_CA." + std::string(26, 'x');
// At 42 bytes this is longer than the 31 characters that the lookup keeps from LANG, so the
// expected first candidate is its start only.
const std::string long_env = "de_DE.ISO-8859-15@euro-and-a-long-modifier";

const std::vector<order_case> &order_cases() {
  // Built once and shared by the three order tests. The c_str() pointers stay valid because the
  // strings they come from are constants that live as long as the program.
  static const std::vector<order_case> cases = {
      // The caller's language, its canonical language, its language part, "C".
      {"fr_CA", nullptr, {"fr_CA", "fr_FR", "fr", "C"}},
      {"fr", nullptr, {"fr", "fr_FR", "fr", "C"}},
      {"pt_PT", nullptr, {"pt_PT", "pt_BR", "pt", "C"}},
      {"zh_HK", nullptr, {"zh_HK", "zh_CN", "zh", "C"}},
      {"japanese", nullptr, {"japanese", "ja_JP", "ja", "C"}},
      {"xx_YY", nullptr, {"xx_YY", "xx", "C"}},
      {"english", nullptr, {"english", "engli", "C"}},
      // Only the immediately preceding language is remembered.
      {"ja", nullptr, {"ja", "ja_JP", "ja", "C"}},
      // The canonical language is its own language and territory.
      {"zh_TW", nullptr, {"zh_TW", "zh", "C"}},
      {"ja_JP", nullptr, {"ja_JP", "ja", "C"}},
      // "C" is not tried twice in a row.
      {"en_US", nullptr, {"en_US", "C"}},
      {"en", nullptr, {"en", "C"}},
      {"ENUS437", nullptr, {"ENUS437", "C"}},
      {"C", nullptr, {"C"}},
      {"de_DE.UTF-8", nullptr, {"de_DE.UTF-8", "de", "C"}},
      {"de", nullptr, {"de", "C"}},
      // Below 32 bytes a language has variants; from 32 bytes only "C" follows.
      {lang31.c_str(), nullptr, {lang31, "fr_FR", "fr", "C"}},
      {lang32.c_str(), nullptr, {lang32, "C"}},
      // Without a language: LANG, or "C".
      {nullptr, nullptr, {"C"}},
      {nullptr, "", {"C"}},
      {nullptr, "C", {"C"}},
      {nullptr, "fr_CA", {"fr_CA", "fr_FR", "fr", "C"}},
      {nullptr, "en_US.UTF-8", {"en_US.UTF-8", "C"}},
      {nullptr, long_env.c_str(), {long_env.substr(0, 31), "de", "C"}},
      // The caller's language wins over LANG.
      {"de_DE.UTF-8", "fr_CA", {"de_DE.UTF-8", "de", "C"}},
  };
  return cases;
}

// Null pointers are replaced by words, since adding one to a std::string is undefined.
std::string trace(const order_case &c) {
  return std::string("lang=") + (c.lang ? c.lang : "(null)") +
         " LANG=" + (c.env_lang ? c.env_lang : "(unset)");
}

TEST_F(loc_path, candidates_are_checked_in_order) {
  for (const order_case &c : order_cases()) {
    SCOPED_TRACE(trace(c));
    // Set or cleared for each case, because all cases run in one process and would otherwise
    // inherit LANG from the case before.
    if (c.env_lang != nullptr) {
      setenv("LANG", c.env_lang, 1);
    } else {
      unsetenv("LANG");
    }
    // The tree is empty here, so no check succeeds and the lookup has to go through its whole
    // list. For fr_CA that means help.txt under fr_CA, fr_FR, fr and C, then default.txt: five
    // paths. A missing, extra or repeated check breaks the comparison.
    strings expected;
    for (const std::string &l : c.langs) expected.push_back(candidate(l));
    expected.push_back(def());
    EXPECT_EQ(expected, checked(pattern().c_str(), def().c_str(), c.lang));
  }
}

TEST_F(loc_path, the_one_existing_candidate_is_found) {
  for (const order_case &c : order_cases()) {
    SCOPED_TRACE(trace(c));
    if (c.env_lang != nullptr) {
      setenv("LANG", c.env_lang, 1);
    } else {
      unsetenv("LANG");
    }
    for (const std::string &l : c.langs) {
      SCOPED_TRACE("only " + l);
      // One file at a time exists, so each candidate must be reachable after all those before it
      // have failed. Where a language is listed twice the same file is simply tested twice.
      clear();
      make_file(l + "/help.txt");
      EXPECT_EQ(candidate(l), lookup(pattern().c_str(), def().c_str(), c.lang));
    }
    clear();
    make_file("default.txt");
    EXPECT_EQ(def(), lookup(pattern().c_str(), def().c_str(), c.lang));
    // The default is checked for existence like the other candidates: with an empty tree the
    // result is null and not the default path.
    clear();
    EXPECT_EQ(std::nullopt, lookup(pattern().c_str(), def().c_str(), c.lang));
  }
}

TEST_F(loc_path, the_earliest_of_several_candidates_wins) {
  for (const order_case &c : order_cases()) {
    SCOPED_TRACE(trace(c));
    if (c.env_lang != nullptr) {
      setenv("LANG", c.env_lang, 1);
    } else {
      unsetenv("LANG");
    }
    // Candidates i..n and the default exist; candidate i is returned, or an
    // earlier one that names the same language (ja, ja_JP, ja, C).
    for (std::size_t i = c.langs.size(); i-- > 0;) {
      SCOPED_TRACE("from " + c.langs[i]);
      clear();
      make_file("default.txt");
      // Makes the files from the back of the list forward as i falls, so each round adds one
      // earlier candidate to those that already had to work.
      for (std::size_t j = i; j < c.langs.size(); ++j) make_file(c.langs[j] + "/help.txt");
      // Finds the first position whose language has a file. For fr_CA with i = 2 the files are fr
      // and C, and first stops at 2. For ja with i = 2 the files are ja and C, but position 0 also
      // names ja, so first stays 0. The search ends at i at the latest, because langs[i] is in its
      // own range.
      std::size_t first = 0;
      while (std::find(c.langs.begin() + static_cast<std::ptrdiff_t>(i), c.langs.end(),
                       c.langs[first]) == c.langs.end())
        ++first;
      EXPECT_EQ(candidate(c.langs[first]), lookup(pattern().c_str(), def().c_str(), c.lang));
    }
  }
}

TEST_F(loc_path, variants_outside_the_order_are_not_tried) {
  struct decoy_case {
    const char *lang;
    const char *decoy;
  };
  static const decoy_case cases[] = {
      {"en_US", "en"},                               // the canonical language of en_US is "C"
      {"en_GB", "en_US"}, {"de_DE.UTF-8", "de_DE"},  // straight from the full name to the language
      {"zh_TW", "zh_CN"}, {"fr_CA", "fr_CA.UTF-8"}, {"ja", "ja_JP.UTF-8"}, {"fr_CA", "fr_ca"},
  };
  for (const decoy_case &c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " with " + c.decoy);
    clear();
    make_file(std::string(c.decoy) + "/help.txt");
    // The default exists beside the decoy, so getting the default back shows that the lookup ran
    // to its end and passed the decoy by. With no default, a null could also come from a lookup
    // that failed for another reason.
    make_file("default.txt");
    EXPECT_EQ(def(), lookup(pattern().c_str(), def().c_str(), c.lang));
  }
}

TEST_F(loc_path, directories_and_unreadable_files_count_as_found) {
  // fr_CA has no entry in the tree, so the lookup moves on to the canonical fr_FR, which here is a
  // directory. It still counts as a hit.
  make_dir("fr_FR");
  EXPECT_EQ(at("fr_FR"), lookup(at("%L").c_str(), nullptr, "fr_CA"));
  make_file("fr/help.txt");
  // Mode 0 takes all permissions from the file. The lookup must still return it, since existence
  // decides and not readability.
  ASSERT_EQ(0, chmod(candidate("fr").c_str(), 0));
  EXPECT_EQ(candidate("fr"), lookup(pattern().c_str(), nullptr, "fr_FR"));
}

TEST_F(loc_path, every_placeholder_takes_the_language) {
  // Both placeholders in one path take the same language. With fr the list is fr, fr_FR, fr, C,
  // and fr appears twice because fr_FR lies between.
  const std::string fmt = at("%L/%L.txt");
  EXPECT_EQ(
      (strings{at("fr/fr.txt"), at("fr_FR/fr_FR.txt"), at("fr/fr.txt"), at("C/C.txt"), def()}),
      checked(fmt.c_str(), def().c_str(), "fr"));
  make_file("fr_FR/fr_FR.txt");
  // A decoy: this path would be found if the two placeholders were filled with different
  // languages.
  make_file("fr_FR/fr.txt");
  EXPECT_EQ(at("fr_FR/fr_FR.txt"), lookup(fmt.c_str(), def().c_str(), "fr"));
}

TEST_F(loc_path, bare_placeholder_is_relative_to_the_working_directory) {
  // Keeps a handle on the current directory so that fchdir can return to it. The working directory
  // belongs to the whole process, so leaving it changed would affect later tests.
  const int here = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(here, 0);
  ASSERT_EQ(0, chdir(root_.c_str()));
  EXPECT_EQ((strings{"fr_CA", "fr_FR", "fr", "C"}), checked("%L", nullptr, "fr_CA"));
  make_file("fr");
  // Looked up while the root is still the working directory, since "fr" is a relative name. The
  // comparison can wait until the old directory is back.
  const auto found = lookup("%L", nullptr, "fr_CA");
  EXPECT_EQ(0, fchdir(here));
  close(here);
  EXPECT_EQ("fr", found);
}

TEST_F(loc_path, pattern_without_placeholder_is_tried_once_unchanged) {
  // None of these contains a percent sign directly followed by a capital L. They cover a plain
  // name, a percent sign before a slash, a small letter or the end, and the two characters in
  // reverse order.
  for (const std::string &fixed : {at("fixed.txt"), at("100%/l%l%"), at("L%")}) {
    SCOPED_TRACE(fixed);
    clear();
    // fr_CA has several variants, but filling them in would give the same path each time, so the
    // pattern is checked once and then the default.
    EXPECT_EQ((strings{fixed, def()}), checked(fixed.c_str(), def().c_str(), "fr_CA"));
    EXPECT_EQ(std::nullopt, lookup(fixed.c_str(), def().c_str(), "fr_CA"));
    make_file("default.txt");
    EXPECT_EQ(def(), lookup(fixed.c_str(), def().c_str(), "fr_CA"));
    // Cuts off the root and its slash, because make_file expects a relative name. For the second
    // pattern this also makes a directory named "100%".
    make_file(fixed.substr(root_.size() + 1));
    EXPECT_EQ(fixed, lookup(fixed.c_str(), def().c_str(), "fr_CA"));
    // A fixed pattern needs neither a default nor a language once its file exists.
    EXPECT_EQ(fixed, lookup(fixed.c_str(), nullptr, nullptr));
  }
}

TEST_F(loc_path, results_are_new_strings) {
  make_file("fixed.txt");
  make_file("default.txt");
  const std::string fixed = at("fixed.txt");
  char *p = zel_get_loc_path(fixed.c_str(), nullptr, nullptr);
  ASSERT_NE(nullptr, p);
  // Compares addresses, while the next check compares the text. The caller frees the result, so it
  // must never be the pointer that was passed in.
  EXPECT_NE(fixed.c_str(), p);
  EXPECT_EQ(fixed, p);
  std::free(p);
  const std::string d = def();
  // The same rule for the other way out: a default that is returned is also a fresh copy, which
  // the caller frees.
  p = zel_get_loc_path(at("missing").c_str(), d.c_str(), nullptr);
  ASSERT_NE(nullptr, p);
  EXPECT_NE(d.c_str(), p);
  EXPECT_EQ(d, p);
  std::free(p);
}

TEST_F(loc_path, empty_pattern_offers_only_the_default) {
  // The log holds the default alone, so the empty pattern is not itself handed to access().
  EXPECT_EQ(strings{def()}, checked("", def().c_str(), "fr_CA"));
  EXPECT_EQ(std::nullopt, lookup("", def().c_str(), "fr_CA"));
  make_file("default.txt");
  EXPECT_EQ(def(), lookup("", def().c_str(), "fr_CA"));
  EXPECT_EQ(std::nullopt, lookup("", nullptr, "fr_CA"));
}

TEST_F(loc_path, null_pattern_gives_null_at_once) {
  make_file("default.txt");
  // Unlike an empty pattern, a null one stops the lookup before any check. The default is not even
  // looked at, although it exists.
  EXPECT_EQ(strings{}, checked(nullptr, def().c_str(), "fr_CA"));
  EXPECT_EQ(std::nullopt, lookup(nullptr, def().c_str(), "fr_CA"));
  EXPECT_EQ(std::nullopt, lookup(nullptr, nullptr, nullptr));
}

TEST_F(loc_path, null_default_is_missing) {
  // The null default leaves no trace in the log. Only two languages appear because the canonical
  // language of de and its language part are both de again, and a repeat of the language just
  // tried is skipped.
  EXPECT_EQ((strings{candidate("de"), candidate("C")}), checked(pattern().c_str(), nullptr, "de"));
  EXPECT_EQ(std::nullopt, lookup(pattern().c_str(), nullptr, "de"));
  make_file("C/help.txt");
  EXPECT_EQ(candidate("C"), lookup(pattern().c_str(), nullptr, "de"));
}

TEST_F(loc_path, empty_language_is_filled_in_as_empty) {
  // root//help.txt names root/help.txt.
  EXPECT_EQ((strings{at("/help.txt"), candidate("C"), def()}),
            checked(pattern().c_str(), def().c_str(), ""));
  make_file("help.txt");
  // The result keeps the double slash left by the empty language. The path is returned as it was
  // built and is not tidied.
  EXPECT_EQ(at("/help.txt"), lookup(pattern().c_str(), def().c_str(), ""));
}

TEST_F(loc_path, many_placeholders_and_long_languages) {
  // 200 placeholders make small errors in the computed length add up. With the longest language,
  // 5005 bytes, the path has 200 * 5005 + 200 + 3 = 1001203 characters.
  std::string fmt;
  for (int i = 0; i < 200; ++i) fmt += "%L/";
  fmt += "end";
  // The language is these n characters behind the 5 of fr_CA, so 0 and 1 give 5 and 6 bytes, and
  // 31 already gives 36.
  for (const std::size_t n : {0u, 1u, 31u, 32u, 300u, 5000u}) {
    SCOPED_TRACE(n);
    const std::string lang = "fr_CA" + std::string(n, 'q');
    std::string first;
    for (int i = 0; i < 200; ++i) first += lang + "/";
    first += "end";
    auto fill = [&](const std::string &l) {
      std::string path;
      for (int i = 0; i < 200; ++i) path += l + "/";
      return path + "end";
    };
    strings expected{first};
    // Only languages below 32 bytes get variants, which leaves n = 0 and n = 1 here. The longer
    // ones go straight to C.
    if (lang.size() < 32) {
      expected.push_back(fill("fr_FR"));
      expected.push_back(fill("fr"));
    }
    expected.push_back(fill("C"));
    EXPECT_EQ(expected, checked(fmt.c_str(), nullptr, lang.c_str()));
    EXPECT_EQ(std::nullopt, lookup(fmt.c_str(), nullptr, lang.c_str()));
  }
}

// ---------------------------------------------------------------------------
// The helpers

// A pattern's elements: [text] for a text element, L for a language element.
std::string describe(const zel::LocPathFormat &f) {
  std::string s;
  const zel::LocPathElement *last = nullptr;
  for (const zel::LocPathElement *e = f.head; e != nullptr; e = e->next) {
    if (e->is_lang) {
      // "L?" marks a language element that carries text, and "(null)" below a text element that
      // has none. No expected string contains either, so such an element fails the comparison.
      s += e->text == nullptr ? "L" : "L?";
    } else {
      s.append("[").append(e->text ? e->text : "(null)").append("]");
    }
    last = e;
  }
  // tail must be the last element reached from head. For an empty list last stays null, so tail
  // must be null too.
  if (f.tail != last) s += " (bad tail)";
  return s;
}

TEST(loc_path_format, parsing_splits_at_every_placeholder) {
  struct parse_case {
    const char *format;
    const char *elements;
    int lang_count;
    unsigned str_count;
    // The text bytes of all elements together, without placeholders or NULs: "/d/" and "/help.txt"
    // give 3 + 9 = 12.
    unsigned str_len;
  };
  // A percent sign that does not begin a placeholder stays in the text, as in "%%L", where the
  // second one starts it. Neighbouring placeholders have no empty text element between them.
  static const parse_case cases[] = {
      {"/d/%L/help.txt", "[/d/]L[/help.txt]", 1, 2, 12},
      {"%L", "L", 1, 0, 0},
      {"%L%L", "LL", 2, 0, 0},
      {"a%L%Lb", "[a]LL[b]", 2, 2, 2},
      {"%L/%L.txt", "L[/]L[.txt]", 2, 2, 5},
      {"%%L", "[%]L", 1, 1, 1},
      {"%LL", "L[L]", 1, 1, 1},
      {"%L%", "L[%]", 1, 1, 1},
      {"%", "[%]", 0, 1, 1},
      {"L%", "[L%]", 0, 1, 2},
      {"%l", "[%l]", 0, 1, 2},
      {"plain", "[plain]", 0, 1, 5},
      {"", "", 0, 0, 0},
  };
  for (const parse_case &c : cases) {
    SCOPED_TRACE(c.format);
    zel::LocPathFormat *f = zel::CreateLocPathFormat(c.format);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(c.elements, describe(*f));
    EXPECT_EQ(c.lang_count, f->lang_count);
    EXPECT_EQ(c.str_count, f->str_count);
    EXPECT_EQ(c.str_len, f->str_len);
    // Parsing fills in no language; last_lang is set when a path is built.
    EXPECT_EQ(nullptr, f->last_lang);
    EXPECT_EQ(c.lang_count == 0 ? kTRUE : kFALSE, zel::IsFixed(f));
    zel::DeleteLocPathFormat(f);
  }
  // A null pattern gives a format without elements and not a null format. A null format from this
  // function therefore means that an allocation failed.
  zel::LocPathFormat *f = zel::CreateLocPathFormat(nullptr);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(nullptr, f->head);
  EXPECT_EQ(nullptr, f->tail);
  EXPECT_EQ(kTRUE, zel::IsFixed(f));
  zel::DeleteLocPathFormat(f);
  zel::DeleteLocPathFormat(nullptr);
}

TEST(loc_path_format, constants) {
  EXPECT_EQ(1, kTRUE);
  EXPECT_EQ(0, kFALSE);
  EXPECT_STREQ("C", kDefaultLang);
  EXPECT_EQ(2u, std::strlen(kLangSpec));
  EXPECT_STREQ("%L", kLangSpec);
}

TEST(loc_path_format, get_path_fills_and_remembers_the_language) {
  zel::LocPathFormat *f = zel::CreateLocPathFormat("/d/%L/%L.txt");
  ASSERT_NE(nullptr, f);
  // The returned path belongs to the caller, while last_lang stays with the format and is replaced
  // on each successful build.
  char *p = zel::GetPath(f, "fr");
  EXPECT_STREQ("/d/fr/fr.txt", p);
  EXPECT_STREQ("fr", f->last_lang);
  std::free(p);
  p = zel::GetPath(f, nullptr);
  // A null language is filled in as empty text, so "/d/%L/%L.txt" becomes "/d//.txt". It also
  // clears last_lang, so nothing counts as the language before.
  EXPECT_STREQ("/d//.txt", p);
  EXPECT_EQ(nullptr, f->last_lang);
  std::free(p);

  // GetPathIfNewLang skips only the immediately preceding language.
  p = zel::GetPath(f, "fr");
  std::free(p);
  EXPECT_EQ(nullptr, zel::GetPathIfNewLang(f, "fr"));
  p = zel::GetPathIfNewLang(f, "de");
  EXPECT_STREQ("/d/de/de.txt", p);
  std::free(p);
  // fr is built again because de has taken its place as the last language. This is why a lookup
  // for ja may check ja twice, with ja_JP between.
  p = zel::GetPathIfNewLang(f, "fr");
  EXPECT_STREQ("/d/fr/fr.txt", p);
  std::free(p);
  p = zel::GetPathIfNewLang(f, nullptr);  // null never counts as seen
  EXPECT_STREQ("/d//.txt", p);
  std::free(p);
  p = zel::GetPathIfNewLang(f, nullptr);
  EXPECT_STREQ("/d//.txt", p);
  std::free(p);
  zel::DeleteLocPathFormat(f);
}

TEST(loc_path_format, empty_format_builds_nothing_and_keeps_last_lang) {
  zel::LocPathFormat *f = zel::CreateLocPathFormat("");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(nullptr, zel::GetPath(f, "fr"));
  EXPECT_EQ(nullptr, f->last_lang);
  // A format without elements never stores a language, so one is put in by hand: 3 bytes for "de"
  // and its NUL. The calls that follow must leave it alone, as they build no path.
  f->last_lang = static_cast<char *>(std::malloc(3));
  std::memcpy(f->last_lang, "de", 3);
  EXPECT_EQ(nullptr, zel::GetPath(f, "fr"));
  EXPECT_EQ(nullptr, zel::GetPathIfNewLang(f, "fr"));
  EXPECT_STREQ("de", f->last_lang);
  zel::DeleteLocPathFormat(f);
}

TEST(loc_path_format, elements_added_behind_the_counters_never_overrun) {
  zel::LocPathFormat *f = zel::CreateLocPathFormat("a%L");
  ASSERT_NE(nullptr, f);
  // Element and text are allocated separately with malloc, since the list takes them over and they
  // are released together with the format.
  auto *e = static_cast<zel::LocPathElement *>(std::malloc(sizeof(zel::LocPathElement)));
  e->is_lang = 0;
  e->text = static_cast<char *>(std::malloc(5));
  std::memcpy(e->text, "zzzz", 5);
  zel::AddNewElement(f, e);  // the counters do not know of it
  EXPECT_EQ(f->tail, e);
  // The counters still describe "a%L", so the path gets room for 1 text byte and one language of 2
  // bytes, plus the NUL. "afr" uses that up, and nothing of "zzzz" is copied.
  char *p = zel::GetPath(f, "fr");
  EXPECT_STREQ("afr", p);  // sized by the counters, cut to that size
  std::free(p);
  zel::DeleteLocPathFormat(f);
}

TEST(loc_path_format, does_path_exist) {
  // Null and the empty path are accepted and count as missing.
  EXPECT_EQ(kFALSE, zel::DoesPathExist(nullptr));
  EXPECT_EQ(kFALSE, zel::DoesPathExist(""));
  EXPECT_EQ(kTRUE, zel::DoesPathExist("/"));
  EXPECT_EQ(kFALSE, zel::DoesPathExist("/nonexistent-zel-path/x"));
}

TEST(loc_path_format, variations_end_on_the_last_language_tried) {
  struct last_case {
    const char *lang;
    const char *last;
  };
  // The last language tried here is not the last of a whole lookup: for fr_CA the variations end
  // on fr, and the lookup itself then adds C. It compares with last_lang to avoid a second C, as
  // after en_US.
  static const last_case cases[] = {
      {"fr_CA", "fr"}, {"en_US", "C"}, {"ja", "ja"},
      {"zh_TW", "zh"}, {"C", "C"},     {"de_DE.UTF-8", "de"},
  };
  for (const last_case &c : cases) {
    SCOPED_TRACE(c.lang);
    zel::LocPathFormat *f = zel::CreateLocPathFormat("/nonexistent-zel-path/%L");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(nullptr, zel::TryLangVariations(f, c.lang));
    // Nothing below this directory exists, so all variations are tried and last_lang keeps the
    // final one.
    EXPECT_STREQ(c.last, f->last_lang);
    zel::DeleteLocPathFormat(f);
  }
}

// ---------------------------------------------------------------------------
// Allocation failure

struct fail_case {
  const char *format;  // relative to the root
  const char *lang;
  const char *env_lang;
  strings files;      // made below the root
  const char *found;  // relative to the root, or null
};

TEST_F(loc_path, allocation_failure_returns_null_and_leaks_nothing) {
  // The cases end the lookup at different stages, from the first candidate to no result at all, so
  // that failures also strike while earlier paths and languages are already held.
  const std::vector<fail_case> cases = {
      {"%L/help.txt", "fr_CA", nullptr, {"C/help.txt"}, "C/help.txt"},
      {"%L/help.txt", "fr_CA", nullptr, {"default.txt"}, "default.txt"},
      {"%L/help.txt", "fr_CA", nullptr, {"fr_CA/help.txt"}, "fr_CA/help.txt"},
      {"%L/help.txt", "fr_CA", nullptr, {"fr_FR/help.txt"}, "fr_FR/help.txt"},
      {"%L/help.txt", "fr_CA", nullptr, {"fr/help.txt", "C/help.txt"}, "fr/help.txt"},
      {"%L/help.txt", nullptr, "ja", {"ja_JP/help.txt"}, "ja_JP/help.txt"},
      {"%L/help.txt", lang32.c_str(), nullptr, {"C/help.txt"}, "C/help.txt"},
      {"%L/x%L/%L", "ja", nullptr, {"ja/xja/ja"}, "ja/xja/ja"},
      {"fixed.txt", "fr_CA", nullptr, {"fixed.txt"}, "fixed.txt"},
      {"fixed.txt", "fr_CA", nullptr, {"default.txt"}, "default.txt"},
      {"", nullptr, nullptr, {"default.txt"}, "default.txt"},
      {"%L/help.txt", "fr_CA", nullptr, {}, nullptr},
  };
  for (const fail_case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + (c.lang ? c.lang : "(null)"));
    clear();
    for (const std::string &file : c.files) make_file(file);
    if (c.env_lang != nullptr) {
      setenv("LANG", c.env_lang, 1);
    } else {
      unsetenv("LANG");
    }
    // An empty pattern has to stay empty; at("") would turn it into the root path with a slash.
    const std::string fmt = c.format[0] != '\0' ? at(c.format) : "";
    const std::string d = def();
    const std::optional<std::string> expected =
        c.found ? std::optional<std::string>(at(c.found)) : std::nullopt;

    long total = -1;  // allocations of an undisturbed lookup
    // Each round makes a later allocation fail, until n lies beyond the last one and the lookup
    // runs undisturbed. With 5 allocations, n = 0 to 4 fail and n = 5 completes the test. 64 only
    // bounds the loop and must stay above the number that any case needs.
    for (long n = 0; n < 64; ++n) {
      char *p;
      long allocs, frees, attempts;
      bool failed;
      {
        // The watch covers the lookup alone. The paths and strings of the test are made before or
        // after it, so their memory cannot change the numbering.
        alloc_watch watch(n);
        p = zel_get_loc_path(fmt.c_str(), d.c_str(), c.lang);
        allocs = watch.allocs();
        frees = watch.frees();
        attempts = watch.attempts();
        failed = watch.failed();
      }
      const std::optional<std::string> got = p ? std::optional<std::string>(p) : std::nullopt;
      // Released after the counts were read, so a returned path is still an open allocation in
      // them. That is the 1 added to frees below.
      std::free(p);
      SCOPED_TRACE(n);
      if (failed) {
        // A failed allocation must end the lookup with null, even where a later candidate or the
        // default exists. Falling through to it would hand back the wrong file.
        EXPECT_EQ(std::nullopt, got);
        EXPECT_EQ(allocs, frees);
        continue;
      }
      EXPECT_EQ(expected, got);
      EXPECT_EQ(allocs, frees + (got ? 1 : 0));
      total = attempts;
      break;
    }
    // The hooks saw the lookup's allocations, so every one of them failed once.
    EXPECT_GT(total, 0);
  }
}

TEST(loc_path_format, parsing_survives_allocation_failure) {
  for (long n = 0; n < 64; ++n) {
    SCOPED_TRACE(n);
    zel::LocPathFormat *f;
    long allocs, frees;
    bool failed;
    {
      alloc_watch watch(n);
      f = zel::CreateLocPathFormat("a%Lbb%L%Lccc");
      failed = watch.failed();
      // After a failed parse f is null and this call frees nothing, so the matching counts must
      // come from the parser's own cleanup. After a good parse it releases the whole list. The
      // counts are read after it for that reason.
      zel::DeleteLocPathFormat(f);
      allocs = watch.allocs();
      frees = watch.frees();
    }
    EXPECT_EQ(allocs, frees);
    if (failed) {
      EXPECT_EQ(nullptr, f);
    } else {
      EXPECT_NE(nullptr, f);
      // The pattern splits into a, L, bb, L, L and ccc. These 6 elements and the format need at
      // least 7 allocations, numbered 0 to 6, so the first undisturbed round cannot come before n
      // = 7.
      EXPECT_GE(n, 7);  // at least the format and one for each element
      break;
    }
  }
}

}  // namespace

// zelconv: the tables it finds, how names resolve (--info), the list of
// codesets (-l), the other spellings of a name that does not open, and the
// reason a name does not open.
//
// The library resolves names and finds tables itself; this file retraces
// the same steps only to show them (which aliases line, which file, which
// redirects) and to suggest names.  Whether a name opens is always decided
// by the library (zel_cs_new, get_table_name, cs_new), apart from zelconv's
// own encodings (UTF-16, UTF-32, UCS-2), which are matched here first.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "codeset/search_rules.hpp"
#include "codeset/types.hpp"
#include "zel.h"
#include "zelconv.hpp"

namespace zelconv {
namespace {

// The library's rules (codeset/search_rules.hpp), followed here step by step
// so that --info can tell every file it reads.
using zel::path_buffer;

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string upper(const std::string& s) {
  std::string r;
  for (char c : s) r += char(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// The table search of one name below one prefix, as the library does it:
// the named file and at most four redirects.
struct lookup {
  bool table = false;              // a table image was reached
  std::vector<std::string> chain;  // every file read, in order
  std::string failure;             // why not, when !table and chain is not empty
  std::size_t size = 0;
};

lookup look_in(const std::string& prefix, const std::string& name) {
  lookup r;
  if (prefix.size() + name.size() + 2 > path_buffer) return r;
  std::string file = name;
  for (int i = 0; i < zel::max_files; ++i) {
    const std::string path = prefix + file;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (!r.chain.empty()) r.failure = "the redirect leads to " + path + ", which does not open";
      return r;
    }
    r.chain.push_back(path);
    struct stat st;
    std::string data;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      data.resize(std::size_t(st.st_size));
      std::size_t got = 0;
      while (got < data.size()) {
        const ssize_t n = read(fd, &data[got], data.size() - got);
        if (n <= 0) break;
        got += std::size_t(n);
      }
      data.resize(got);
    } else {
      close(fd);
      r.failure = path + " is not a regular file";
      return r;
    }
    close(fd);
    if (zel::is_table(reinterpret_cast<const unsigned char*>(data.data()), data.size())) {
      r.table = true;
      r.size = data.size();
      return r;
    }
    std::string next;
    for (char c : data) {
      const auto u = static_cast<unsigned char>(c);
      if (zel::names_redirect(u)) next += c;
    }
    if (prefix.size() + next.size() >= path_buffer) next.resize(path_buffer - 1 - prefix.size());
    file = next;
  }
  r.failure = "more than four redirects";
  return r;
}

// The prefixes of the library's table search, the current directory last.
std::vector<std::string> search_prefixes() {
  std::vector<std::string> p = table_dirs();
  p.push_back("");
  return p;
}

struct search_result {
  lookup found;               // the first prefix that reached a table
  std::vector<lookup> tried;  // prefixes where a file existed but led nowhere
};

search_result search(const std::string& name) {
  search_result s;
  for (const std::string& prefix : search_prefixes()) {
    lookup l = look_in(prefix, name);
    if (l.table) {
      s.found = l;
      return s;
    }
    if (!l.chain.empty()) s.tried.push_back(l);
  }
  return s;
}

bool built_in(const std::string& resolved) {
  return resolved == zel::utf8_name || resolved == zel::pass_through_name;
}

bool has_path_separator(const std::string& name) {
  return name.find_first_of("/\\") != std::string::npos;
}

// What a resolved name opens as, asked of the library.
struct opened {
  bool ok = false;
  int type = 0;
  std::string cs_name;
};

opened try_open(const std::string& resolved) {
  opened o;
  if (const unicode_form* f = find_unicode_form(resolved)) {
    o.ok = true;
    o.cs_name = f->name;
    return o;
  }
  if (cs_t* cs = cs_new(resolved.c_str())) {
    o.ok = true;
    o.type = cs->type;
    o.cs_name = zel_get_cs_name(cs);
    zel_cs_free(cs);
  }
  return o;
}

constexpr bool host_big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// How a form orders its bytes, for --info and -l.
std::string form_description(const unicode_form& f) {
  const std::string host =
      std::string(host_big ? "big-endian" : "little-endian") + " (the machine's order)";
  std::string d;
  if (f.mark)
    d = "a byte-order mark is read at the start and removed, and written before the first "
        "character; " +
        host + " without one";
  else
    d = (f.order == byte_order::host  ? host
         : f.order == byte_order::big ? "big-endian"
                                      : "little-endian") +
        ", no byte-order mark";
  if (f.bmp_only) d += ", U+0000 to U+FFFF only";
  return d;
}

// ---------------------------------------------------------------------------
// Other spellings of a name that does not open as given.

struct respelling {
  std::string name, why;
};

// Every number in the name without its leading zeros (one digit kept):
// ibm-0930 is ibm-930, ISO8859-01 is ISO8859-1.
std::string drop_leading_zeros(const std::string& name) {
  std::string r;
  for (std::size_t i = 0; i < name.size();) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
      r += name[i++];
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
    while (i + 1 < end && name[i] == '0') ++i;
    r.append(name, i, end - i);
    i = end;
  }
  return r;
}

struct spelling {
  const char* key;   // letters and digits, upper case
  const char* name;  // a name that opens when its table is there
};

// Names glibc's iconv knows for zelconv's own encodings.  (Its names for
// the shipped code pages are lines of the aliases file.)
constexpr spelling common_spellings[] = {
    {"UNICODELITTLE", "UCS-2LE"},
    {"UNICODEBIG", "UCS-2BE"},
};

// Windows code page numbers of codesets whose aliases do not list them.
constexpr spelling windows_code_pages[] = {
    {"1200", "UTF-16LE"},  {"1201", "UTF-16BE"},    {"12000", "UTF-32LE"},
    {"12001", "UTF-32BE"}, {"28591", "ISO-8859-1"}, {"65001", "UTF-8"},
};

// Vendor prefixes before a code page number, and the prefixes the aliases
// use for the same code page.  CP is either vendor's; IBM's EBCDIC names
// are not tried with Microsoft's prefixes, whose numbers mean other code
// pages (IBM-932 is not CP932).
struct prefix_family {
  std::vector<std::string> given, tried;
};

const std::vector<prefix_family>& prefix_families() {
  static const std::vector<prefix_family> families = {
      {{"WIN", "WINDOWS", "MS", "MSCP", "XWINDOWS"}, {"WINDOWS", "CP", "MS"}},
      {{"CP"}, {"WINDOWS", "MS", "IBM"}},
      {{"IBM", "CSIBM", "XIBM", "CCSID", "IBMCCSID"}, {"IBM"}},
  };
  return families;
}

std::string fold(const std::string& s);

std::vector<respelling> respellings(const std::string& name) {
  std::vector<respelling> r;
  if (has_path_separator(name)) return r;
  const std::string plain = drop_leading_zeros(name);
  if (plain != name) r.push_back({plain, "leading zeros dropped"});
  const std::string key = fold(plain);
  for (const spelling& s : common_spellings)
    if (key == s.key) r.push_back({s.name, "a common spelling"});
  std::size_t digits = key.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(key[digits - 1]))) --digits;
  if (digits == 0 || digits == key.size()) return r;
  const std::string prefix = key.substr(0, digits), number = key.substr(digits);
  for (const prefix_family& f : prefix_families()) {
    if (std::find(f.given.begin(), f.given.end(), prefix) == f.given.end()) continue;
    if (f.tried.front() != "IBM")
      for (const spelling& s : windows_code_pages)
        if (number == s.key) r.push_back({s.name, "Windows code page " + number});
    for (const std::string& p : f.tried)
      if (p != prefix) r.push_back({p + number, "code page " + number + " with the prefix " + p});
  }
  return r;
}

// Every name worth trying: the files of the table directories, the keys of
// the aliases file, the built-in and the generic names.
std::vector<std::string> candidate_names() {
  std::set<std::string> names = {zel::utf8_name, zel::pass_through_name};
  names.insert(std::begin(zel::generic_names), std::end(zel::generic_names));
  for (const unicode_form& f : unicode_forms()) names.insert(f.name);
  for (const std::string& dir : table_dirs()) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) continue;
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.empty() || n[0] == '.' || n == zel::aliases_name || n == "sources" ||
          n == zel::marker_name)
        continue;
      struct stat st;
      if (stat((dir + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      names.insert(n);
    }
    closedir(d);
  }
  const std::string aliases = aliases_path();
  if (!aliases.empty())
    for (const alias& a : read_aliases(aliases)) names.insert(a.key);
  return {names.begin(), names.end()};
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Letters and digits upper-cased: how names are compared for suggestions.
std::string fold(const std::string& s) {
  std::string r;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) r += char(std::toupper(u));
  }
  return r;
}

// Up to three known names close to `name`: a small edit distance, or
// beginning with it.
std::vector<std::string> closest_names(const std::string& name) {
  const std::string q = fold(normalise(name));
  if (q.empty()) return {};
  const std::size_t limit = std::max<std::size_t>(2, q.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> scored;
  for (const std::string& n : candidate_names()) {
    if (zel::is_generic_name(n.c_str())) continue;
    const std::string f = fold(n);
    std::size_t d = edit_distance(q, f);
    if (q.size() >= 2 && f.compare(0, q.size(), q) == 0) d = std::min<std::size_t>(d, 1);
    if (d <= limit) scored.emplace_back(d, n);
  }
  std::sort(scored.begin(), scored.end());
  std::vector<std::string> r;
  for (const auto& s : scored) {
    // Only names that open are worth suggesting.
    if (!try_open(resolve(s.second)).ok) continue;
    r.push_back(s.second);
    if (r.size() == 3) break;
  }
  return r;
}

}  // namespace

named_codeset open_name(const std::string& name) {
  named_codeset r;
  auto attempt = [&r](const std::string& n) {
    if ((r.form = find_unicode_form(n)) == nullptr) r.cs = zel_cs_new(n.c_str());
    r.spelling = n;
    return r.ok();
  };
  if (attempt(name)) return r;
  for (const respelling& s : respellings(name)) {
    if (attempt(s.name)) {
      r.why = s.why;
      return r;
    }
  }
  r.spelling = name;
  return r;
}

// The library's own table search (zel_table_dirs), the working directory
// left out: zelconv lists and explains what the library will open.
std::vector<std::string> table_dirs() {
  std::vector<std::string> dirs;
  const std::size_t n = zel_table_dirs(nullptr, 0);
  std::string list(n + 1, '\0');
  zel_table_dirs(list.data(), list.size());
  list.resize(n);
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    const std::string d = list.substr(at, end - at);
    if (!d.empty() && d != "./") dirs.push_back(d);
    at = end + 1;
  }
  return dirs;
}

// The aliases file the library reads: the first in its directories that
// opens, else one in the working directory.
std::string aliases_path() {
  std::vector<std::string> places;
  for (const std::string& d : table_dirs()) places.push_back(d + zel::aliases_name);
  places.push_back(zel::aliases_name);
  for (const std::string& p : places) {
    if (std::FILE* f = std::fopen(p.c_str(), "r")) {
      std::fclose(f);
      return p;
    }
  }
  return "";
}

std::vector<alias> read_aliases(const std::string& path) {
  std::vector<alias> r;
  std::set<std::string> seen;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return r;
  char buf[zel::name_buffer];  // one read takes the piece of a line the library takes
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    char *key, *target;
    if (!zel::split_alias_line(buf, space, &key, &target)) continue;
    if (seen.insert(key).second) r.push_back({key, target});
  }
  std::fclose(f);
  return r;
}

std::string normalise(const std::string& name) {
  constexpr std::size_t limit = zel::name_buffer - 1;  // characters the library reads
  std::string up = upper(name.substr(0, limit));
  if (zel::is_generic_name(up.c_str())) {
    std::setlocale(LC_ALL, "");  // what the library does for these names
    const char* cs = nl_langinfo(CODESET);
    up = upper(std::string(cs != nullptr && *cs != '\0' ? cs : "ISO88591").substr(0, limit));
  }
  std::string r;
  zel::normalised_chars(up.c_str(), [&r](char c) { r += c; });
  return r;
}

std::string resolve(const std::string& name) {
  char buf[zel::name_buffer];
  get_table_name(name.c_str(), buf, sizeof buf);
  return buf;
}

std::string type_name(int type) {
  const zel::codeset_type* t = type >= 0 ? zel::find_type(unsigned(type)) : nullptr;
  if (t == nullptr) return "unknown type, converts as pass-through";
  return std::string(t->name) + (t->stateful ? ", stateful" : "");
}

namespace {

// The families of -l, in the order it shows them: the library's codeset
// types in the order of their table, then zelconv's own encodings.
struct family {
  int type;  // 0: zelconv's own encodings
  std::string heading;
};

const std::vector<family>& families() {
  static const std::vector<family> list = [] {
    std::vector<family> v;
    for (const zel::codeset_type& t : zel::codeset_types) {
      std::string heading = type_name(int(t.value));
      if (t.has_table) heading += " (type " + std::to_string(t.value) + ")";
      else if (t.converter == zel::family::utf8) heading += " (built in)";
      v.push_back({int(t.value), heading});
    }
    v.push_back({0, "zelconv's own encodings, read and written around the library"});
    return v;
  }();
  return list;
}

bool listed_family(int type) {
  for (const family& f : families())
    if (f.type == type) return true;
  return false;
}

}  // namespace

// The sources file beside a table: the ICU converter and the counts of each
// shipped table, or nothing when the directory has none or does not list
// the table.
table_source find_source(const std::string& table_file, const std::string& cs_name) {
  table_source src;
  src.file = directory_of(table_file) + "/sources";
  std::FILE* f = std::fopen(src.file.c_str(), "r");
  if (f == nullptr) {
    src.file.clear();
    return src;
  }
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#') continue;
    char name[128], version[64], converter[128];
    int type = 0;
    long n[5];
    if (std::sscanf(line, "%127s %d %63s %127s %ld %ld %ld %ld %ld", name, &type, version,
                    converter, &n[0], &n[1], &n[2], &n[3], &n[4]) != 9 ||
        cs_name != name)
      continue;
    src.listed = true;
    src.icu_version = version;
    src.converter = converter;
    src.round_trips = n[0];
    src.from_fallbacks = n[1];
    src.to_fallbacks = n[2];
    src.beyond_bmp = n[3];
    src.other_left_out = n[4];
    break;
  }
  std::fclose(f);
  return src;
}

namespace {

std::string plural(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int list_codesets(std::FILE* out) {
  struct group {
    opened how;
    std::vector<std::string> names;
  };
  std::map<std::string, group> groups;
  std::map<std::string, opened> cache;
  for (const std::string& name : candidate_names()) {
    if (find_unicode_form(name) != nullptr) continue;
    const std::string r = resolve(name);
    auto c = cache.find(r);
    if (c == cache.end()) c = cache.emplace(r, try_open(r)).first;
    if (!c->second.ok) continue;
    group& g = groups[r];
    g.how = c->second;
    if (name != r) g.names.push_back(name);
  }
  std::map<std::string, const unicode_form*> forms;
  for (const unicode_form& f : unicode_forms()) {
    groups.erase(f.key);
    forms[f.key] = &f;
  }
  // One block per family, a heading and then its codesets, each with the
  // names that reach it; a table of a type outside the families comes
  // last, under its type.
  bool first = true;
  auto block = [&](const std::string& heading, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::fprintf(out, "%s%s, %s:\n", first ? "" : "\n", heading.c_str(),
                 plural(long(lines.size()), "codeset", "codesets").c_str());
    for (const std::string& l : lines) std::fprintf(out, "  %s\n", l.c_str());
    first = false;
  };
  auto entry = [](const std::string& name, const group& g) {
    std::string l = name;
    const char* sep = ": ";
    for (const std::string& a : g.names) {
      l += sep + a;
      sep = " ";
    }
    return l;
  };
  for (const family& fam : families()) {
    std::vector<std::string> lines;
    if (fam.type == 0) {
      for (const auto& [key, f] : forms)
        lines.push_back(key + " (" + f->name + "): " + form_description(*f));
    } else {
      for (const auto& [name, g] : groups)
        if (g.how.type == fam.type) lines.push_back(entry(name, g));
    }
    block(fam.heading, lines);
  }
  std::map<int, std::vector<std::string>> others;
  for (const auto& [name, g] : groups)
    if (!listed_family(g.how.type)) others[g.how.type].push_back(entry(name, g));
  for (const auto& [type, lines] : others)
    block(type_name(type) + " (type " + std::to_string(type) + ")", lines);
  if (table_dirs().empty())
    std::fprintf(stderr,
                 "zelconv: ZELDIR is not set and no installed tables were found: "
                 "only UTF8, INTERNAL37 and zelconv's UTF-16, UTF-32 and UCS-2 open\n");
  return exit_ok;
}

int show_info(const std::string& given, std::FILE* out) {
  std::fprintf(out, "name:        %s\n", given.c_str());
  std::string name = given;
  {
    named_codeset n = open_name(given);
    zel_cs_free(n.cs);
    if (n.form != nullptr) {
      std::fprintf(out, "encoding:    %s, read and written by zelconv (not a library codeset)\n",
                   n.form->name);
      std::fprintf(out, "byte order:  %s\n", form_description(*n.form).c_str());
      return exit_ok;
    }
    if (!n.why.empty()) {
      std::fprintf(out, "spelling:    %s (%s)\n", n.spelling.c_str(), n.why.c_str());
      name = n.spelling;
    }
  }
  const bool path = has_path_separator(name);
  std::string resolved = name;
  if (path) {
    std::fprintf(out, "normalised:  (a table path: no normalisation, no aliases)\n");
  } else {
    const std::string n = normalise(name);
    std::fprintf(out, "normalised:  %s\n", n.empty() ? "(empty)" : n.c_str());
    const std::string file = aliases_path();
    std::string target;
    if (!file.empty())
      for (const alias& a : read_aliases(file))
        if (a.key == n) target = a.target;
    if (file.empty()) std::fprintf(out, "alias:       none (no aliases file)\n");
    else if (target.empty()) std::fprintf(out, "alias:       none in %s\n", file.c_str());
    else std::fprintf(out, "alias:       %s -> %s (%s)\n", n.c_str(), target.c_str(), file.c_str());
    resolved = resolve(name);
    std::fprintf(out, "resolves to: %s\n", resolved.c_str());
  }
  cs_t* cs = zel_cs_new(name.c_str());
  std::string table_file;
  if (built_in(resolved) && !path) {
    std::fprintf(out, "table file:  none (built in)\n");
  } else {
    const search_result s = search(resolved);
    if (s.found.table) {
      table_file = s.found.chain.back();
      std::string chain;
      for (std::size_t i = 0; i < s.found.chain.size(); ++i)
        chain += (i ? " -> " : "") + s.found.chain[i];
      std::fprintf(out, "table file:  %s (%zu bytes)\n", chain.c_str(), s.found.size);
    } else {
      std::fprintf(out, "table file:  none found\n");
    }
  }
  if (cs == nullptr) {
    std::fflush(out);
    fail("%s", open_failure(given).c_str());
  }
  std::fprintf(out, "type:        %d (%s)\n", cs->type, type_name(cs->type).c_str());
  std::fprintf(out, "cs_name:     %s\n", zel_get_cs_name(cs));
  if (!table_file.empty()) {
    const table_source src = find_source(table_file, zel_get_cs_name(cs));
    if (src.listed) {
      std::fprintf(out, "source:      ICU %s converter %s\n", src.icu_version.c_str(),
                   src.converter.c_str());
      std::fprintf(out, "mappings:    %s, %s from Unicode, %s to Unicode\n",
                   plural(src.round_trips, "round trip", "round trips").c_str(),
                   plural(src.from_fallbacks, "fallback", "fallbacks").c_str(),
                   plural(src.to_fallbacks, "fallback", "fallbacks").c_str());
      // What a UCS-2 table cannot hold reads as unmappable input.
      if (src.beyond_bmp > 0)
        std::fprintf(out,
                     "beyond BMP:  %s of the code page stand for characters beyond the\n"
                     "             BMP, which UCS-2 cannot carry: the table leaves them out\n"
                     "             and they read as unmappable input\n",
                     plural(src.beyond_bmp, "byte sequence", "byte sequences").c_str());
      if (src.other_left_out > 0)
        std::fprintf(out, "left out:    %s of several code points or U+FFFF\n",
                     plural(src.other_left_out, "byte sequence", "byte sequences").c_str());
    } else if (!src.file.empty()) {
      std::fprintf(out, "source:      not a shipped table (%s does not list it)\n",
                   src.file.c_str());
    }
  }
  zel_cs_free(cs);
  return exit_ok;
}

std::string open_failure(const std::string& name) {
  std::string msg = "unknown codeset \"" + name + "\"";
  const std::string resolved = has_path_separator(name) ? name : resolve(name);
  const search_result s = search(resolved);
  if (s.found.table)
    return msg + ": the table " + s.found.chain.back() +
           " is damaged or does not fit its codeset type";
  for (const lookup& l : s.tried)
    if (!l.failure.empty()) return msg + ": " + l.chain.front() + ": " + l.failure;
  if (table_dirs().empty())
    return msg + " (no codeset tables: ZELDIR is unset and none were installed)";
  const std::vector<std::string> close = closest_names(name);
  if (close.empty()) return msg + " (zelconv -l lists the known names)";
  msg += " (closest known names: ";
  for (std::size_t i = 0; i < close.size(); ++i) msg += (i ? ", " : "") + close[i];
  return msg + ")";
}

}  // namespace zelconv

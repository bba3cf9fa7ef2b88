// The rules of the table search and of name resolution that zelconv
// explains as well as the library follows them: buffer limits, the
// directory and file names, what makes a file a table, a redirect file's
// name, the built-in and generic names, normalisation and the aliases
// file's lines.
// Header-only and free of library state, so zelconv takes them from here
// rather than keeping a copy.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstring>

#include "codeset/table_view.hpp"

namespace zel {

// A table path (prefix and name) and a codeset name, terminator included.
inline constexpr std::size_t path_buffer = 256;
inline constexpr std::size_t name_buffer = 128;

// The named file and at most four redirects.
inline constexpr int max_files = 5;

// Below ZELDIR, below BINDIR, and the files of a table directory that are
// not tables.
inline constexpr char codeset_dir[] = "/codeset/";
inline constexpr char generic_dir[] = "/../generic/codeset/";
inline constexpr char aliases_name[] = "aliases";
inline constexpr char marker_name[] = "930variant";

// A file is a table image when it is that long and has the magic; any other
// file is a redirect.
inline bool is_table(const unsigned char* buf, std::size_t n) noexcept {
  return n >= layout::min_size && std::memcmp(buf + layout::magic, "ucv", 3) == 0;
}

// A redirect file names the next file by its bytes without control and
// white-space characters.
inline bool names_redirect(unsigned char c) noexcept {
  return !std::iscntrl(c) && !std::isspace(c);
}

// The names of the built-in codesets, which open without a table.
inline constexpr char utf8_name[] = "UTF8";
inline constexpr char pass_through_name[] = "INTERNAL37";

// The generic names, which stand for the locale's codeset (upper case).
inline constexpr const char* generic_names[] = {"DOS", "WIN", "OS"};

inline bool is_generic_name(const char* upper) noexcept {
  for (const char* g : generic_names)
    if (std::strcmp(upper, g) == 0) return true;
  return false;
}

// The last step of normalisation, on an upper-cased name: a leading "QVA"
// dropped, letters and digits kept.  Calls keep(c) for each kept character.
template <class Keep>
inline void normalised_chars(const char* upper, Keep keep) {
  const char* p = upper;
  if (std::strncmp(p, "QVA", 3) == 0) p += 3;
  for (; *p != '\0'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) keep(*p);
}

// One line of the aliases file, as read in pieces of at most
// name_buffer - 1 characters: splits "key target" in place.  False for a
// comment ('#' first) and for a target that white space does not follow
// (a line holding only the key, a last line without a newline, a target
// cut by the piece), which give no alias.
template <class IsSpace>
inline bool split_alias_line(char* line, IsSpace is_space, char** key, char** target) {
  if (line[0] == '#') return false;
  char* p = line;
  while (*p != '\0' && is_space(*p)) ++p;
  *key = p;
  while (*p != '\0' && !is_space(*p)) ++p;
  if (*p != '\0') *p++ = '\0';
  while (*p != '\0' && is_space(*p)) ++p;
  *target = p;
  while (*p != '\0' && !is_space(*p)) ++p;
  if (*p == '\0') return false;
  *p = '\0';
  return true;
}

}  // namespace zel

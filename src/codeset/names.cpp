// Codeset name resolution: normalisation, generic names, the aliases file.
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codeset/codeset.hpp"
#include "zel.h"

namespace zel {

namespace {

constexpr std::size_t name_buffer = 128;
constexpr std::size_t path_buffer = 256;

bool is_space(char c) noexcept { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Builds "<dir>/<tail>" into path when strlen(dir) + extra <= 255.
bool aliases_path(char (&path)[path_buffer], const char* dir, std::size_t extra,
                  const char* tail) noexcept {
  if (std::strlen(dir) + extra > path_buffer - 1) return false;
  std::snprintf(path, sizeof path, "%s%c%s", dir, '/', tail);
  return true;
}

FILE* open_aliases() noexcept {
  const char* dir = std::getenv("ZELDIR");
  char path[path_buffer];
  if (dir != nullptr && *dir != '\0') {
    if (aliases_path(path, dir, 17, "codeset/aliases")) {
      if (FILE* f = std::fopen(path, "r")) return f;
    }
    if (aliases_path(path, dir, 9, "aliases")) {
      if (FILE* f = std::fopen(path, "r")) return f;
    }
  }
  return std::fopen("aliases", "r");
}

}  // namespace

int get_alias(char* name, std::size_t size) noexcept {
  FILE* f = open_aliases();
  if (f == nullptr) return 1;
  char line[name_buffer];
  // One read takes at most 127 characters; the rest of a longer line comes
  // with the next read and is parsed as a line of its own.
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#') continue;
    char* p = line;
    while (*p != '\0' && is_space(*p)) ++p;
    char* key = p;
    while (*p != '\0' && !is_space(*p)) ++p;
    if (*p != '\0') *p++ = '\0';
    if (std::strcmp(key, name) != 0) continue;
    while (*p != '\0' && is_space(*p)) ++p;
    char* target = p;
    while (*p != '\0' && !is_space(*p)) ++p;
    // A target not followed by white space (a line holding only the key, a
    // last line without a newline, a target cut by the read) is disregarded.
    if (*p == '\0') continue;
    *p = '\0';
    if (size > 0) {
      std::size_t n = std::strlen(target);
      if (n > size - 1) n = size - 1;
      std::memmove(name, target, n);
      name[n] = '\0';
    }
    std::fclose(f);
    return 0;
  }
  std::fclose(f);
  return 0;
}

int get_cs_name(const char*, char* out, std::size_t size) noexcept {
  if (size == 0) return 1;
  out[0] = '\0';
  setlocale(LC_ALL, "");
  const char* cs = nl_langinfo(CODESET);
  if (cs == nullptr || *cs == '\0') cs = "ISO88591";
  std::size_t n = std::strlen(cs);
  if (n > size - 1) n = size - 1;
  std::memcpy(out, cs, n);
  out[n] = '\0';
  return 0;
}

}  // namespace zel

extern "C" {

// Names longer than 127 characters are cut to their first 127 before they are
// normalised; a normalised name longer than the caller's buffer is cut to fit.
ZEL_API int get_table_name(const char* name, char* out, size_t size) {
  if (size == 0) return 1;
  char work[zel::name_buffer];
  std::size_t n = 0;
  for (; name[n] != '\0' && n < sizeof work - 1; ++n)
    work[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[n])));
  work[n] = '\0';

  if (std::strcmp(work, "DOS") == 0 || std::strcmp(work, "WIN") == 0 ||
      std::strcmp(work, "OS") == 0) {
    char loc[zel::name_buffer];
    zel::get_cs_name(work, loc, sizeof loc);
    for (n = 0; loc[n] != '\0'; ++n)
      work[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(loc[n])));
    work[n] = '\0';
  }

  const char* p = work;
  if (std::strncmp(p, "QVA", 3) == 0) p += 3;
  std::size_t o = 0;
  for (; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p)) && o < size - 1) out[o++] = *p;
  }
  out[o] = '\0';
  zel::get_alias(out, size);
  return 0;
}

ZEL_API int zel_os_cs_name(char* out, size_t size) {
  get_table_name("OS", out, size);
  return 0;
}

}  // extern "C"

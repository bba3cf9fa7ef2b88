// Codeset name resolution: normalisation, generic names, the aliases file
// (parsed once, read again when it changes).
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <cstdint>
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

// The parsed aliases file: its pairs in file order, sorted by key for the
// lookup, and the identity of the file they were read from.  Parsed once and
// read again only when the file found first changes (its device, inode, size
// or modification time) or another file is found first.  A file modified
// within two seconds before it was read could change again without its time
// stamp moving (coarse file-system clocks), so it is read again at every
// lookup until it is older than that.
struct alias_pair {
  const char* key;
  const char* target;
  std::size_t order;  // position in the file: the first pair of a key wins
};

struct alias_cache {
  bool valid = false;
  bool racy = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  alias_pair* pairs = nullptr;  // sorted by key, then order; one per key
  std::size_t count = 0;
  char* text = nullptr;         // the keys and targets, NUL-terminated
};

pthread_mutex_t aliases_lock = PTHREAD_MUTEX_INITIALIZER;
alias_cache aliases;

constexpr std::int64_t racy_margin_ns = 2000000000;

std::int64_t mtime_of(const struct stat& st) noexcept {
  return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::int64_t now_ns() noexcept {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void clear(alias_cache& c) noexcept {
  std::free(c.pairs);
  std::free(c.text);
  c = alias_cache{};
}

int by_key(const void* a, const void* b) noexcept {
  const auto* x = static_cast<const alias_pair*>(a);
  const auto* y = static_cast<const alias_pair*>(b);
  if (const int c = std::strcmp(x->key, y->key)) return c;
  return x->order < y->order ? -1 : x->order > y->order;
}

// Grows a malloc'ed array to hold at least `need` elements.
template <class T>
bool reserve(T*& p, std::size_t& cap, std::size_t need) noexcept {
  if (need <= cap) return true;
  std::size_t n = cap ? cap * 2 : 64;
  while (n < need) n *= 2;
  void* q = std::realloc(p, n * sizeof(T));
  if (q == nullptr) return false;
  p = static_cast<T*>(q);
  cap = n;
  return true;
}

// Reads the pairs of an open aliases file into c.  A line is read in pieces
// of at most 127 characters; the rest of a longer line comes with the next
// piece and is parsed as a line of its own.  A target not followed by white
// space (a line holding only the key, a last line without a newline, a
// target cut by the read) is disregarded.  False when memory runs out.
bool parse(FILE* f, alias_cache& c) noexcept {
  struct offsets {
    std::size_t key, target, order;
  };
  offsets* list = nullptr;
  std::size_t count = 0, cap = 0, used = 0, text_cap = 0;
  char* text = nullptr;
  bool ok = true;
  char line[name_buffer];
  while (ok && std::fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#') continue;
    char* p = line;
    while (*p != '\0' && is_space(*p)) ++p;
    char* key = p;
    while (*p != '\0' && !is_space(*p)) ++p;
    if (*p != '\0') *p++ = '\0';
    while (*p != '\0' && is_space(*p)) ++p;
    char* target = p;
    while (*p != '\0' && !is_space(*p)) ++p;
    if (*p == '\0') continue;
    *p = '\0';
    const std::size_t klen = std::strlen(key) + 1, tlen = std::strlen(target) + 1;
    if (!reserve(list, cap, count + 1) || !reserve(text, text_cap, used + klen + tlen)) {
      ok = false;
      break;
    }
    std::memcpy(text + used, key, klen);
    std::memcpy(text + used + klen, target, tlen);
    list[count] = {used, used + klen, count};
    ++count;
    used += klen + tlen;
  }
  alias_pair* pairs = nullptr;
  if (ok && count > 0) {
    pairs = static_cast<alias_pair*>(std::malloc(count * sizeof(alias_pair)));
    ok = pairs != nullptr;
  }
  if (!ok) {
    std::free(list);
    std::free(text);
    return false;
  }
  for (std::size_t i = 0; i < count; ++i)
    pairs[i] = {text + list[i].key, text + list[i].target, list[i].order};
  std::free(list);
  std::qsort(pairs, count, sizeof *pairs, by_key);
  // One pair per key: the first in the file.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (kept == 0 || std::strcmp(pairs[kept - 1].key, pairs[i].key) != 0) pairs[kept++] = pairs[i];
  c.pairs = pairs;
  c.count = kept;
  c.text = text;
  return true;
}

// The target of name in the cached pairs, or null.
const char* lookup(const alias_cache& c, const char* name) noexcept {
  std::size_t lo = 0, hi = c.count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int r = std::strcmp(c.pairs[mid].key, name);
    if (r == 0) return c.pairs[mid].target;
    if (r < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

// Makes the cache hold the aliases file at path, if it can be opened.
bool refresh(const char* path) noexcept {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  if (aliases.valid && !aliases.racy && aliases.dev == st.st_dev && aliases.ino == st.st_ino &&
      aliases.size == st.st_size && aliases.mtime_ns == mtime_of(st))
    return true;
  const std::int64_t read_at = now_ns();
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  clear(aliases);
  if (::fstat(fileno(f), &st) == 0 && parse(f, aliases)) {
    aliases.valid = true;
    aliases.dev = st.st_dev;
    aliases.ino = st.st_ino;
    aliases.size = st.st_size;
    aliases.mtime_ns = mtime_of(st);
    aliases.racy = aliases.mtime_ns > read_at - racy_margin_ns;
  } else {
    // Out of memory: no pairs, and read again next time.
    clear(aliases);
    aliases.valid = true;
    aliases.racy = true;
  }
  std::fclose(f);
  return true;
}

// Finds the aliases file (ZELDIR/codeset/aliases, ZELDIR/aliases, then
// aliases in the current directory: the first that opens) and makes the
// cache hold it.  False when none opens.
bool refresh_aliases() noexcept {
  const char* dir = std::getenv("ZELDIR");
  char path[path_buffer];
  if (dir != nullptr && *dir != '\0') {
    if (aliases_path(path, dir, 17, "codeset/aliases") && refresh(path)) return true;
    if (aliases_path(path, dir, 9, "aliases") && refresh(path)) return true;
  }
  return refresh("aliases");
}

}  // namespace

int get_alias(char* name, std::size_t size) noexcept {
  pthread_mutex_lock(&aliases_lock);
  if (!refresh_aliases()) {
    pthread_mutex_unlock(&aliases_lock);
    return 1;
  }
  if (const char* target = lookup(aliases, name); target != nullptr && size > 0) {
    std::size_t n = std::strlen(target);
    if (n > size - 1) n = size - 1;
    std::memmove(name, target, n);
    name[n] = '\0';
  }
  pthread_mutex_unlock(&aliases_lock);
  return 0;
}

void release_aliases() noexcept {
  pthread_mutex_lock(&aliases_lock);
  clear(aliases);
  pthread_mutex_unlock(&aliases_lock);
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

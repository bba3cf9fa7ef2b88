// Codeset name resolution: normalisation, generic names, the aliases file
// (parsed once, read again when it changes).
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codeset/codeset.hpp"
#include "codeset/install_dir.hpp"
#include "codeset/search_rules.hpp"
#include "zel.h"

namespace zel {

namespace {

// Builds "<dir>/<tail>" into path when strlen(dir) + extra < path_buffer
// (extra: the size of what follows dir, as the caller counts it).
bool aliases_path(char (&path)[path_buffer], const char* dir, std::size_t extra,
                  const char* tail) noexcept {
  if (std::strlen(dir) + extra > path_buffer - 1) return false;
  const std::size_t d = std::strlen(dir), t = std::strlen(tail);
  std::memcpy(path, dir, d);
  path[d] = '/';
  std::memcpy(path + d + 1, tail, t + 1);
  return true;
}

// The parsed aliases file: the first target of each key, in a hash table,
// and the identity of the file they were read from.  Parsed once and read
// again only when the file found first changes (its device, inode, size or
// modification time) or another file is found first.  A file modified within
// two seconds before it was read could change again without its time stamp
// moving (coarse file-system clocks), so it is read again at every lookup
// until it is older than that.
struct alias_slot {
  std::uint32_t key;  // offsets into text; key 0 marks an empty slot
  std::uint32_t target;
};

struct alias_cache {
  bool valid = false;
  bool racy = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  alias_slot* slots = nullptr;  // a power of two of them, at most half used
  std::size_t mask = 0;
  char* text = nullptr;  // a NUL, then the keys and targets, NUL-terminated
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
  std::free(c.slots);
  std::free(c.text);
  c = alias_cache{};
}

std::uint32_t hash(const char* s) noexcept {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (; *s != '\0'; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
  return h;
}

// The slot of key: the one holding it, or the empty one where it belongs.
alias_slot& slot_of(const alias_cache& c, const char* key) noexcept {
  for (std::size_t i = hash(key) & c.mask;; i = (i + 1) & c.mask) {
    alias_slot& s = c.slots[i];
    if (s.key == 0 || std::strcmp(c.text + s.key, key) == 0) return s;
  }
}

// Reads the n bytes of the file at fd into a new buffer, or null; stores
// how many arrived.
char* read_text(int fd, std::size_t n, std::size_t* got_out) noexcept {
  char* buf = static_cast<char*>(std::malloc(n + 1));
  if (buf == nullptr) return nullptr;
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += std::size_t(r);
  }
  *got_out = got;
  return buf;
}

// Parses the bytes [0, n) of an aliases file into c.  A line is taken in
// pieces of at most 127 characters; the rest of a longer line comes as the
// next piece and is parsed as a line of its own; a piece ends at the first
// NUL byte in it.  A line starting with '#' is a comment.  A target not
// followed by white space (a line holding only the key, a last line without
// a newline, a target cut by the piece) is disregarded.  The first line of a
// key wins.  False when memory runs out.
bool parse(const char* data, std::size_t n, alias_cache& c) noexcept {
  // Every pair takes at least four bytes of the file, and its key and target
  // no more room than they took there.
  std::size_t mask = 15;
  while (mask + 1 < n / 2) mask = mask * 2 + 1;
  c.slots = static_cast<alias_slot*>(std::calloc(mask + 1, sizeof(alias_slot)));
  c.text = static_cast<char*>(std::malloc(n + 2));
  if (c.slots == nullptr || c.text == nullptr) return false;
  c.mask = mask;
  c.text[0] = '\0';
  std::size_t used = 1;
  // The C library's white space in the current locale, asked once per byte.
  bool space[256];
  for (int b = 0; b < 256; ++b) space[b] = std::isspace(b) != 0;
  auto is_sp = [&space](char ch) { return space[static_cast<unsigned char>(ch)]; };
  char line[name_buffer];
  std::size_t pos = 0;
  while (pos < n) {
    // One piece, as fgets(line, 128) reads it.
    std::size_t len = 0;
    while (pos < n && len < sizeof line - 1) {
      const char ch = data[pos++];
      line[len++] = ch;
      if (ch == '\n') break;
    }
    line[len] = '\0';
    char *key, *target;
    if (!split_alias_line(line, is_sp, &key, &target)) continue;
    alias_slot& s = slot_of(c, key);
    if (s.key != 0) continue;
    const std::size_t klen = std::strlen(key) + 1, tlen = std::strlen(target) + 1;
    std::memcpy(c.text + used, key, klen);
    std::memcpy(c.text + used + klen, target, tlen);
    s = {std::uint32_t(used), std::uint32_t(used + klen)};
    used += klen + tlen;
  }
  return true;
}

// The target of name, or null.
const char* lookup(const alias_cache& c, const char* name) noexcept {
  if (c.slots == nullptr || *name == '\0') return nullptr;
  const alias_slot& s = slot_of(c, name);
  return s.key != 0 ? c.text + s.target : nullptr;
}

// Makes the cache hold the aliases file at path, if it can be opened.
bool refresh(const char* path) noexcept {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  if (aliases.valid && !aliases.racy && aliases.dev == st.st_dev && aliases.ino == st.st_ino &&
      aliases.size == st.st_size && aliases.mtime_ns == mtime_of(st))
    return true;
  const std::int64_t read_at = now_ns();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  clear(aliases);
  char* data = nullptr;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && S_ISREG(st.st_mode)) {
    std::size_t got = 0;
    data = read_text(fd, std::size_t(st.st_size), &got);
    ok = data != nullptr && parse(data, got, aliases);
  }
  ::close(fd);
  std::free(data);
  if (!ok) clear(aliases);  // out of memory: no aliases this time
  aliases.valid = true;
  aliases.dev = st.st_dev;
  aliases.ino = st.st_ino;
  aliases.size = st.st_size;
  aliases.mtime_ns = mtime_of(st);
  aliases.racy = !ok || aliases.mtime_ns > read_at - racy_margin_ns;
  return true;
}

// Finds the aliases file (ZELDIR/codeset/aliases, ZELDIR/aliases, beside
// the tables of the library's own installation, then aliases in the current
// directory: the first that opens) and makes the cache hold it.  False when
// none opens.
bool refresh_aliases() noexcept {
  const char* dir = std::getenv("ZELDIR");
  char path[path_buffer];
  if (dir != nullptr && *dir != '\0') {
    if (aliases_path(path, dir, sizeof "/codeset/aliases", "codeset/aliases") && refresh(path))
      return true;
    if (aliases_path(path, dir, sizeof "/aliases", aliases_name) && refresh(path)) return true;
  }
  for (int k = 0; k < 2; ++k) {
    const char* own = installed_prefix(k);
    // The installation's prefix ends in '/' already.
    if (*own != '\0' && aliases_path(path, own, sizeof aliases_name, aliases_name) && refresh(path))
      return true;
  }
  return refresh(aliases_name);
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

  if (zel::is_generic_name(work)) {
    char loc[zel::name_buffer];
    zel::get_cs_name(work, loc, sizeof loc);
    for (n = 0; loc[n] != '\0'; ++n)
      work[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(loc[n])));
    work[n] = '\0';
  }

  std::size_t o = 0;
  zel::normalised_chars(work, [&](char c) {
    if (o < size - 1) out[o++] = c;
  });
  out[o] = '\0';
  zel::get_alias(out, size);
  return 0;
}

ZEL_API int zel_os_cs_name(char* out, size_t size) {
  get_table_name("OS", out, size);
  return 0;
}

}  // extern "C"

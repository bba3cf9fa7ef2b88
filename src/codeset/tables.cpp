// Table files: the directory search, loading with redirect files, the cache
// of validated images shared by the descriptors, the one-time "930variant"
// marker check, which narrows the EBCDIC invariant flag tables
// (conv/ebcdic_maps.cpp).
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "codeset/codeset.hpp"
#include "codeset/image_views.hpp"
#include "codeset/install_dir.hpp"
#include "codeset/search_rules.hpp"
#include "codeset/table_view.hpp"
#include "codeset/validate.hpp"
#include "zel.h"

namespace zel {

namespace {

// ---------------------------------------------------------------------------
// The one-time marker check.  The first load takes the lock and looks; every
// other load, in any thread, waits for that look to end and then skips it, so
// the flag tables are narrowed (or not) before any table is handed out.

pthread_mutex_t marker_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> marker_checked{false};

unsigned char initial_eb_to_ucs[256];
unsigned char initial_ucs_to_eb[256];
bool initial_saved = false;

void narrow_invariants() noexcept {
  for (unsigned b = 0x80; b <= 0xAF; ++b) invar_eb_to_ucs[b] = 0;
  for (unsigned v = 0x60; v <= 0x7F; ++v) invar_ucs_to_eb[v] = 0;
}

void check_marker(char (&path)[path_buffer], std::size_t prefix_len) noexcept {
  if (marker_checked.load(std::memory_order_acquire)) return;
  pthread_mutex_lock(&marker_lock);
  if (!marker_checked.load(std::memory_order_relaxed)) {
    if (!initial_saved) {
      std::memcpy(initial_eb_to_ucs, invar_eb_to_ucs, sizeof initial_eb_to_ucs);
      std::memcpy(initial_ucs_to_eb, invar_ucs_to_eb, sizeof initial_ucs_to_eb);
      initial_saved = true;
    }
    // A prefix too long for the marker's name skips the check.
    if (prefix_len + sizeof marker_name <= path_buffer) {
      std::memcpy(path + prefix_len, marker_name, sizeof marker_name);
      struct stat st;
      if (::stat(path, &st) == 0) narrow_invariants();
    }
    marker_checked.store(true, std::memory_order_release);
  }
  pthread_mutex_unlock(&marker_lock);
}

// ---------------------------------------------------------------------------
// File identity.  A table file is known again by its device, inode, size and
// modification time.  A file modified shortly before it was read could be
// modified again within the same tick of the file system's clock, leaving
// all four unchanged; an image read that close to its file's time stamp is
// "racy" and is compared byte for byte with the file before it is shared.

struct file_id {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_ns;
  bool operator==(const file_id&) const = default;
};

file_id id_of(const struct stat& st) noexcept {
  return {st.st_dev, st.st_ino, st.st_size,
          std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::int64_t now_ns() noexcept {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Coarser than any file-system clock tick (two seconds covers FAT's).
constexpr std::int64_t racy_margin_ns = 2000000000;

bool is_racy(const file_id& id, std::int64_t read_at) noexcept {
  return id.mtime_ns > read_at - racy_margin_ns;
}

// ---------------------------------------------------------------------------
// The image cache: one validated, read-only image per table file, shared by
// the descriptors made from it and counted by reference.  An image no
// descriptor uses stays cached, so opening the codeset again costs no read;
// zel_uninit releases those.  A retired image (its file was replaced, or
// zel_uninit ran while a descriptor used it) is never handed out again and
// is freed with its last reference.

struct cached_image {
  file_id id;
  unsigned char* bytes;
  std::size_t size;
  std::size_t refs;  // descriptors that use the image
  bool racy;         // identity alone does not prove the file unchanged
  bool retired;
  char path[path_buffer];  // where it was read (after redirects)
  cached_image* next;
};

pthread_mutex_t cache_lock = PTHREAD_MUTEX_INITIALIZER;
cached_image* cache_head = nullptr;

// The following run with cache_lock held.

cached_image* find_id(const file_id& id) noexcept {
  for (cached_image* e = cache_head; e != nullptr; e = e->next)
    if (!e->retired && e->id == id) return e;
  return nullptr;
}

void free_entry(cached_image* e) noexcept {
  for (cached_image** pp = &cache_head; *pp != nullptr; pp = &(*pp)->next) {
    if (*pp == e) {
      *pp = e->next;
      break;
    }
  }
  detach_image_views(e->bytes);
  std::free(e->bytes);
  std::free(e);
}

void retire(cached_image* e) noexcept {
  e->retired = true;
  if (e->refs == 0) free_entry(e);
}

// Takes a reference on the cached image of this file, if it can be trusted
// without reading the file.
const unsigned char* share(const file_id& id) noexcept {
  pthread_mutex_lock(&cache_lock);
  cached_image* e = find_id(id);
  const unsigned char* image = nullptr;
  if (e != nullptr && !e->racy) {
    ++e->refs;
    image = e->bytes;
  }
  pthread_mutex_unlock(&cache_lock);
  return image;
}

// The cached image of this file when it holds the same bytes as buf (a
// reference is taken); an image of the same identity with other bytes is
// retired.
const unsigned char* share_same(const file_id& id, std::int64_t read_at, const unsigned char* buf,
                                std::size_t n) noexcept {
  cached_image* e = find_id(id);
  if (e == nullptr) return nullptr;
  if (e->size == n && std::memcmp(e->bytes, buf, n) == 0) {
    ++e->refs;
    if (e->racy && !is_racy(id, read_at)) e->racy = false;
    return e->bytes;
  }
  retire(e);
  return nullptr;
}

// A table file just read into buf (which this takes over): the cached image
// when it holds the same bytes, else buf itself once validated and cached.
// Null when the image fails validation (or memory runs out).
const unsigned char* adopt(const file_id& id, std::int64_t read_at, const char* path,
                           unsigned char* buf, std::size_t n, int* error) noexcept {
  pthread_mutex_lock(&cache_lock);
  const unsigned char* same = share_same(id, read_at, buf, n);
  pthread_mutex_unlock(&cache_lock);
  if (same != nullptr) {
    std::free(buf);
    return same;
  }
  // Validated outside the lock: other threads keep opening meanwhile.
  auto* e = static_cast<cached_image*>(std::malloc(sizeof(cached_image)));
  if (e == nullptr || !validate_table(buf, n)) {
    *error = e == nullptr ? ENOMEM : EINVAL;
    std::free(e);
    std::free(buf);
    return nullptr;
  }
  *e = cached_image{id, buf, n, 1, is_racy(id, read_at), false, {}, nullptr};
  void* views = build_image_views(buf, n);
  std::snprintf(e->path, sizeof e->path, "%s", path);
  pthread_mutex_lock(&cache_lock);
  // Another thread may have cached the same file in the meantime.
  same = share_same(id, read_at, buf, n);
  if (same == nullptr) {
    // An image read from the same path earlier is of a file since replaced.
    for (cached_image* o = cache_head; o != nullptr;) {
      cached_image* next = o->next;
      if (!o->retired && std::strcmp(o->path, e->path) == 0) retire(o);
      o = next;
    }
    attach_image_views(buf, views);
    e->next = cache_head;
    cache_head = e;
  }
  pthread_mutex_unlock(&cache_lock);
  if (same != nullptr) {
    free_image_views(views);
    std::free(buf);
    std::free(e);
    return same;
  }
  return e->bytes;
}

// ---------------------------------------------------------------------------
// Loading

// Opens a regular file: its descriptor and identity, or -1.
int open_regular(const char* path, struct stat* st) noexcept {
  // O_NONBLOCK: a FIFO under a table's name must not hang the search; only
  // regular files are read.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_size < 0 ||
      std::uint64_t(st->st_size) > UINT32_MAX) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads n bytes from fd into a new buffer, or null.
unsigned char* read_all(int fd, std::size_t n, int* error) noexcept {
  auto* buf = static_cast<unsigned char*>(std::malloc(n ? n : 1));
  if (buf == nullptr) {
    *error = ENOMEM;
    return nullptr;
  }
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += std::size_t(r);
  }
  if (got < n) {
    *error = EIO;
    std::free(buf);
    return nullptr;
  }
  return buf;
}

// load_table for one directory.  With `shared`, the image comes from the
// cache (validated, one more reference) and `*stop` is set when a table file
// was found, valid or not, which ends the directory search; without, it is a
// new buffer of the file's bytes, not validated.
const unsigned char* load_in(const char* prefix, const char* name, std::size_t* size, bool shared,
                             bool* stop, int* error) noexcept {
  *size = 0;
  const std::size_t plen = std::strlen(prefix);
  const std::size_t nlen = std::strlen(name);
  if (plen + nlen + 2 > path_buffer) return nullptr;
  char path[path_buffer];
  std::memcpy(path, prefix, plen);
  check_marker(path, plen);
  std::memcpy(path + plen, name, nlen + 1);

  for (int i = 0; i < max_files; ++i) {
    struct stat st;
    // A cached image is known by the identity of its file: one stat.
    if (shared && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size >= off_t(layout::min_size)) {
      if (const unsigned char* image = share(id_of(st))) {
        *size = std::size_t(st.st_size);
        return image;
      }
    }
    const std::int64_t read_at = shared ? now_ns() : 0;
    const int fd = open_regular(path, &st);
    if (fd < 0) return nullptr;
    const std::size_t n = std::size_t(st.st_size);
    const file_id id = id_of(st);
    unsigned char* buf = read_all(fd, n, error);
    ::close(fd);
    if (buf == nullptr) return nullptr;
    if (is_table(buf, n)) {
      if (!shared) {
        *size = n;
        return buf;
      }
      *stop = true;
      const unsigned char* image = adopt(id, read_at, path, buf, n, error);
      if (image != nullptr) *size = n;
      return image;
    }
    // A redirect file: its bytes without control and white-space characters
    // name the next file under the same prefix, cut before the 256th byte.
    std::size_t o = plen;
    for (std::size_t k = 0; k < n; ++k) {
      const unsigned char c = buf[k];
      if (!names_redirect(c)) continue;
      if (o < path_buffer - 1) path[o++] = static_cast<char>(c);
    }
    path[o] = '\0';
    std::free(buf);
  }
  return nullptr;
}

// Concatenates parts into buf (their lengths are checked by the caller).
void join(char (&buf)[path_buffer], std::initializer_list<const char*> parts) noexcept {
  std::size_t o = 0;
  for (const char* p : parts) {
    const std::size_t n = std::strlen(p);
    std::memcpy(buf + o, p, n);
    o += n;
  }
  buf[o] = '\0';
}

// The directory search: ZELDIR/codeset/, ZELDIR/, BINDIR/../generic/codeset/,
// the table directory of the library's own installation (install_dir.hpp),
// then the name as it stands.  *error says why nothing was found: ENOENT
// (no file of that name), EINVAL (a file that is not a valid table),
// ENOMEM, or EIO (a file that could not be read).
const unsigned char* search(const char* name, std::size_t* size, bool shared, int* error) noexcept {
  *size = 0;
  *error = ENOENT;
  bool stop = false;
  char prefix[path_buffer];
  const char* dir = std::getenv("ZELDIR");
  if (dir != nullptr && *dir != '\0') {
    const std::size_t len = std::strlen(dir);
    if (len + sizeof codeset_dir < path_buffer) {
      join(prefix, {dir, codeset_dir});
      if (const unsigned char* t = load_in(prefix, name, size, shared, &stop, error)) return t;
      if (stop) return nullptr;
    }
    if (len + sizeof "/" < path_buffer) {
      join(prefix, {dir, "/"});
      if (const unsigned char* t = load_in(prefix, name, size, shared, &stop, error)) return t;
      if (stop) return nullptr;
    }
  }
  const char* bin = std::getenv("BINDIR");
  if (bin != nullptr && *bin != '\0' && std::strlen(bin) + sizeof generic_dir < path_buffer) {
    join(prefix, {bin, generic_dir});
    if (const unsigned char* t = load_in(prefix, name, size, shared, &stop, error)) return t;
    if (stop) return nullptr;
  }
  // Before the working directory, so that a stray file there never stands
  // for an installed codeset.
  for (int k = 0; k < 2; ++k) {
    const char* own = installed_prefix(k);
    if (*own == '\0') continue;
    if (const unsigned char* t = load_in(own, name, size, shared, &stop, error)) return t;
    if (stop) return nullptr;
  }
  return load_in("", name, size, shared, &stop, error);
}

}  // namespace

const unsigned char* load_table(const char* prefix, const char* name, std::size_t* size) noexcept {
  bool stop = false;
  int error = 0;
  return load_in(prefix, name, size, false, &stop, &error);
}

const unsigned char* get_table(const char* name, std::size_t* size) noexcept {
  int error = 0;
  return search(name, size, false, &error);
}

const unsigned char* acquire_table(const char* name, std::size_t* size, int* error) noexcept {
  int ignored = 0;
  return search(name, size, true, error != nullptr ? error : &ignored);
}

std::size_t table_dirs(char* buf, std::size_t size) noexcept {
  // The prefixes the search tries, in its order, each ending in '/', one a
  // line; the working directory last, as "./".
  char prefix[path_buffer];
  std::size_t n = 0;
  auto add = [&](const char* p) {
    const std::size_t len = std::strlen(p);
    for (std::size_t i = 0; i <= len; ++i) {
      const char c = i < len ? p[i] : '\n';
      if (n + 1 < size) buf[n] = c;
      ++n;
    }
  };
  const char* dir = std::getenv("ZELDIR");
  if (dir != nullptr && *dir != '\0') {
    const std::size_t len = std::strlen(dir);
    if (len + sizeof codeset_dir < path_buffer) join(prefix, {dir, codeset_dir}), add(prefix);
    if (len + sizeof "/" < path_buffer) join(prefix, {dir, "/"}), add(prefix);
  }
  const char* bin = std::getenv("BINDIR");
  if (bin != nullptr && *bin != '\0' && std::strlen(bin) + sizeof generic_dir < path_buffer)
    join(prefix, {bin, generic_dir}), add(prefix);
  for (int k = 0; k < 2; ++k)
    if (*installed_prefix(k) != '\0') add(installed_prefix(k));
  add("./");
  if (size > 0) buf[n < size ? n : size - 1] = '\0';
  return n;
}

void release_table(const unsigned char* image) noexcept {
  if (image == nullptr) return;
  pthread_mutex_lock(&cache_lock);
  for (cached_image* e = cache_head; e != nullptr; e = e->next) {
    if (e->bytes == image) {
      if (e->refs > 0) --e->refs;
      if (e->refs == 0 && e->retired) free_entry(e);
      pthread_mutex_unlock(&cache_lock);
      return;
    }
  }
  pthread_mutex_unlock(&cache_lock);
  // Not from the cache: an image a caller put into a descriptor by hand.
  std::free(const_cast<unsigned char*>(image));
}

void release_unused_tables() noexcept {
  pthread_mutex_lock(&cache_lock);
  for (cached_image* e = cache_head; e != nullptr;) {
    cached_image* next = e->next;
    retire(e);
    e = next;
  }
  pthread_mutex_unlock(&cache_lock);
}

std::size_t cached_tables_for_tests() noexcept {
  pthread_mutex_lock(&cache_lock);
  std::size_t n = 0;
  for (const cached_image* e = cache_head; e != nullptr; e = e->next) ++n;
  pthread_mutex_unlock(&cache_lock);
  return n;
}

void reset_marker_check_for_tests() noexcept {
  pthread_mutex_lock(&marker_lock);
  if (initial_saved) {
    std::memcpy(invar_eb_to_ucs, initial_eb_to_ucs, sizeof initial_eb_to_ucs);
    std::memcpy(invar_ucs_to_eb, initial_ucs_to_eb, sizeof initial_ucs_to_eb);
  }
  marker_checked.store(false, std::memory_order_release);
  pthread_mutex_unlock(&marker_lock);
}

}  // namespace zel

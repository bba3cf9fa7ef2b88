// Table files: the directory search, loading with redirect files, the
// one-time "930variant" marker check, and the EBCDIC invariant flag tables
// that the marker narrows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codeset/codeset.hpp"
#include "codeset/table_view.hpp"
#include "zel.h"

extern "C" {

// Nonzero: the EBCDIC byte is invariant and converts through def_eb_to_ucs.
ZEL_API unsigned char invar_eb_to_ucs[256] = {
    /* 0x00 */ 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1,
    /* 0x10 */ 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 1,
    /* 0x20 */ 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1,
    /* 0x30 */ 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1,
    /* 0x40 */ 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0,
    /* 0x50 */ 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0,
    /* 0x60 */ 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,
    /* 0x70 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0,
    /* 0x80 */ 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,
    /* 0x90 */ 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,
    /* 0xA0 */ 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,
    /* 0xB0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xC0 */ 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,
    /* 0xD0 */ 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,
    /* 0xE0 */ 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,
    /* 0xF0 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,
};

// Nonzero: the UCS-2 value 0x00-0xFF is invariant and converts through
// def_ucs_to_eb.  No value from 0x80 up is invariant.
ZEL_API unsigned char invar_ucs_to_eb[256] = {
    /* 0x00 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 0x10 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 0x20 */ 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 0x30 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 0x40 */ 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 0x50 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1,
    /* 0x60 */ 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 0x70 */ 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1,
    /* 0x80 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x90 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xA0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xB0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xC0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xD0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xE0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xF0 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

}  // extern "C"

namespace zel {

namespace {

constexpr std::size_t path_buffer = 256;
constexpr char marker_name[] = "930variant";
constexpr int max_files = 5;  // the named file and at most four redirects

bool marker_checked = false;

unsigned char initial_eb_to_ucs[256];
unsigned char initial_ucs_to_eb[256];
bool initial_saved = false;

void narrow_invariants() noexcept {
  for (unsigned b = 0x80; b <= 0xAF; ++b) invar_eb_to_ucs[b] = 0;
  for (unsigned v = 0x60; v <= 0x7F; ++v) invar_ucs_to_eb[v] = 0;
}

void check_marker(char (&path)[path_buffer], std::size_t prefix_len) noexcept {
  if (marker_checked) return;
  marker_checked = true;
  if (!initial_saved) {
    std::memcpy(initial_eb_to_ucs, invar_eb_to_ucs, sizeof initial_eb_to_ucs);
    std::memcpy(initial_ucs_to_eb, invar_ucs_to_eb, sizeof initial_ucs_to_eb);
    initial_saved = true;
  }
  // A prefix too long for the marker's name skips the check.
  if (prefix_len + sizeof marker_name > path_buffer) return;
  std::memcpy(path + prefix_len, marker_name, sizeof marker_name);
  struct stat st;
  if (::stat(path, &st) == 0) narrow_invariants();
}

// Reads the whole regular file at path into a new buffer.
unsigned char* read_file(const char* path, std::size_t* size) noexcept {
  // O_NONBLOCK: a FIFO under a table's name must not hang the search; only
  // regular files are read.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      std::uint64_t(st.st_size) > UINT32_MAX) {
    ::close(fd);
    return nullptr;
  }
  const std::size_t n = std::size_t(st.st_size);
  auto* buf = static_cast<unsigned char*>(std::malloc(n ? n : 1));
  if (buf == nullptr) {
    ::close(fd);
    return nullptr;
  }
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += std::size_t(r);
  }
  ::close(fd);
  if (got < n) {
    std::free(buf);
    return nullptr;
  }
  *size = n;
  return buf;
}

bool is_table(const unsigned char* buf, std::size_t n) noexcept {
  return n >= layout::min_size && std::memcmp(buf + layout::magic, "ucv", 3) == 0;
}

}  // namespace

const unsigned char* load_table(const char* prefix, const char* name,
                                std::size_t* size) noexcept {
  *size = 0;
  const std::size_t plen = std::strlen(prefix);
  const std::size_t nlen = std::strlen(name);
  if (plen + nlen + 2 > path_buffer) return nullptr;
  char path[path_buffer];
  std::memcpy(path, prefix, plen);
  check_marker(path, plen);
  std::memcpy(path + plen, name, nlen + 1);

  for (int i = 0; i < max_files; ++i) {
    std::size_t n = 0;
    unsigned char* buf = read_file(path, &n);
    if (buf == nullptr) return nullptr;
    if (is_table(buf, n)) {
      *size = n;
      return buf;
    }
    // A redirect file: its bytes without control and white-space characters
    // name the next file under the same prefix, cut before the 256th byte.
    std::size_t o = plen;
    for (std::size_t k = 0; k < n; ++k) {
      const unsigned char c = buf[k];
      if (std::iscntrl(c) || std::isspace(c)) continue;
      if (o < path_buffer - 1) path[o++] = static_cast<char>(c);
    }
    path[o] = '\0';
    std::free(buf);
  }
  return nullptr;
}

const unsigned char* get_table(const char* name, std::size_t* size) noexcept {
  *size = 0;
  char prefix[path_buffer];
  const char* dir = std::getenv("ZELDIR");
  if (dir != nullptr && *dir != '\0') {
    const std::size_t len = std::strlen(dir);
    if (len + 10 <= 255) {
      std::snprintf(prefix, sizeof prefix, "%s%c%s%c", dir, '/', "codeset", '/');
      if (const unsigned char* t = load_table(prefix, name, size)) return t;
    }
    if (len + 2 <= 255) {
      std::snprintf(prefix, sizeof prefix, "%s%c", dir, '/');
      if (const unsigned char* t = load_table(prefix, name, size)) return t;
    }
  }
  const char* bin = std::getenv("BINDIR");
  if (bin != nullptr && *bin != '\0' && std::strlen(bin) + 21 <= 255) {
    std::snprintf(prefix, sizeof prefix, "%s%c%s%c%s%c%s%c", bin, '/', "..", '/', "generic", '/',
                  "codeset", '/');
    if (const unsigned char* t = load_table(prefix, name, size)) return t;
  }
  return load_table("", name, size);
}

void reset_marker_check_for_tests() noexcept {
  if (initial_saved) {
    std::memcpy(invar_eb_to_ucs, initial_eb_to_ucs, sizeof initial_eb_to_ucs);
    std::memcpy(invar_ucs_to_eb, initial_ucs_to_eb, sizeof initial_ucs_to_eb);
  }
  marker_checked = false;
}

}  // namespace zel

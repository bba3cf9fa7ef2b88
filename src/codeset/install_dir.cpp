// The table directory of the library's own installation.  It is found from
// where the library itself lies (dladdr on one of its functions), so that a
// program of one's own linked with an installed libzel finds the installed
// tables without ZELDIR, and a prefix moved as a whole still works.  Two
// places are tried: the installed layout, <libdir>/<relative data
// directory>/codeset/ (the relative path is fixed when the library is
// configured), and the build tree's, <directory of the library>/share/zel/
// codeset/.  Worked out once per process, and only when the library is the
// shared object libzel.so.
#include "codeset/install_dir.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#ifndef ZEL_LIB_TO_DATA
#define ZEL_LIB_TO_DATA "../share/zel"
#endif

namespace zel {
namespace {

struct prefixes {
  char path[2][table_path_size] = {};
};

prefixes found;
pthread_once_t once = PTHREAD_ONCE_INIT;

void find_prefixes() noexcept {
  prefixes& p = found;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&installed_prefix), &info) == 0 || info.dli_fname == nullptr)
    return;
  const char* slash = std::strrchr(info.dli_fname, '/');
  if (slash == nullptr) return;  // no directory to go from
  // Only as the shared library: linked into a program from the static
  // archive (the tests), the program's own directory says nothing.
  if (std::strncmp(slash + 1, "libzel.so", 9) != 0) return;
  // The directory as a real path (the loader may have found the library
  // through a relative run path such as bin/../lib).
  char where[table_path_size];
  const std::size_t len = std::size_t(slash - info.dli_fname);
  if (len + 1 > sizeof where) return;
  std::memcpy(where, info.dli_fname, len);
  where[len] = '\0';
  char* real = realpath(len ? where : "/", nullptr);
  if (real == nullptr) return;
  char file[table_path_size];
  const std::size_t rlen = std::strlen(real);
  const bool fits = rlen + 2 <= sizeof file;
  if (fits) std::memcpy(file, real, rlen), file[rlen] = '/', file[rlen + 1] = '\0';
  std::free(real);
  if (!fits) return;
  const std::size_t dir = rlen + 1;  // with the '/'
  const char* const tails[2] = {ZEL_LIB_TO_DATA "/codeset/", "share/zel/codeset/"};
  for (int k = 0; k < 2; ++k) {
    const std::size_t tail = std::strlen(tails[k]);
    char candidate[2 * table_path_size];
    if (dir + tail + 1 > sizeof candidate) continue;
    std::memcpy(candidate, file, dir);
    std::memcpy(candidate + dir, tails[k], tail + 1);
    // As a real path, and only when the directory is there.
    char* resolved = realpath(candidate, nullptr);
    if (resolved == nullptr) continue;
    const std::size_t n = std::strlen(resolved);
    // Leave room for a table name in the same 256-byte path.
    if (n + 2 + 2 <= table_path_size) {
      std::memcpy(p.path[k], resolved, n);
      p.path[k][n] = '/';
      p.path[k][n + 1] = '\0';
    }
    std::free(resolved);
  }
}

}  // namespace

const char* installed_prefix(int k) noexcept {
  pthread_once(&once, find_prefixes);
  return k == 0 || k == 1 ? found.path[k] : "";
}

}  // namespace zel

// The table directory of the library's own installation.  It is found from
// where the library itself lies (dladdr on one of its functions), so that a
// program of one's own linked with an installed libzel finds the installed
// tables without ZELDIR, and a prefix moved as a whole still works.  Two
// places are tried: the installed layout, <libdir>/<relative data
// directory>/codeset/ (the relative path is fixed when the library is
// configured), and the build tree's, <directory of the library>/share/zel/
// codeset/.  Worked out once per process.
#include "codeset/install_dir.hpp"

#include <dlfcn.h>
#include <pthread.h>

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
  const char* file = info.dli_fname;
  const char* slash = std::strrchr(file, '/');
  if (slash == nullptr) return;  // no directory to go from
  const std::size_t dir = std::size_t(slash - file) + 1;  // with the '/'
  const char* const tails[2] = {ZEL_LIB_TO_DATA "/codeset/", "share/zel/codeset/"};
  for (int k = 0; k < 2; ++k) {
    const std::size_t tail = std::strlen(tails[k]);
    // Leave room for a table name in the same 256-byte path.
    if (dir + tail + 2 > table_path_size) continue;
    std::memcpy(p.path[k], file, dir);
    std::memcpy(p.path[k] + dir, tails[k], tail + 1);
  }
}

}  // namespace

const char* installed_prefix(int k) noexcept {
  pthread_once(&once, find_prefixes);
  return k == 0 || k == 1 ? found.path[k] : "";
}

}  // namespace zel

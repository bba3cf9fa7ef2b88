// Wrappers for malloc, calloc, free and access (see hooks.hpp).
#include "hooks.hpp"

#include <cstddef>

extern "C" {
// Linking with --wrap sends calls of malloc to __wrap_malloc and binds __real_malloc to the
// original, so a wrapper can pass a call on without calling itself. The same holds for the other
// three.
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t n, std::size_t size);
void __real_free(void *p);
int __real_access(const char *path, int mode);
}

namespace {

struct alloc_state {
  bool armed = false;
  long fail_at = -1;
  long attempts = 0;
  long allocs = 0;
  long frees = 0;
  bool failed = false;
};
alloc_state g_alloc;

// Whether the allocation being made now is the one to fail.
bool fail_now() {
  if (!g_alloc.armed) return false;
  // The number is taken before the counter moves, so fail_at 0 hits the first armed call. A
  // negative fail_at never matches, because attempts starts at 0.
  const long n = g_alloc.attempts++;
  if (n == g_alloc.fail_at) {
    g_alloc.failed = true;
    return true;
  }
  return false;
}

void count_alloc(const void *p) {
  if (g_alloc.armed && p != nullptr) ++g_alloc.allocs;
}

bool g_log_armed = false;
std::vector<std::string> *g_log = nullptr;

}  // namespace

extern "C" {

void *__wrap_malloc(std::size_t size) {
  if (fail_now()) return nullptr;
  void *p = __real_malloc(size);
  count_alloc(p);
  return p;
}

void *__wrap_calloc(std::size_t n, std::size_t size) {
  if (fail_now()) return nullptr;
  void *p = __real_calloc(n, size);
  count_alloc(p);
  return p;
}

void __wrap_free(void *p) {
  // Null releases are not counted, just as null results are not, so equal totals mean that nothing
  // is left over.
  if (g_alloc.armed && p != nullptr) ++g_alloc.frees;
  __real_free(p);
}

int __wrap_access(const char *path, int mode) {
  if (g_log_armed) {
    // The log itself allocates through operator new, which is not wrapped.
    g_log_armed = false;
    // A std::string cannot be built from a null pointer, so null is logged as text.
    g_log->push_back(path != nullptr ? path : "<null>");
    g_log_armed = true;
  }
  return __real_access(path, mode);
}

}  // extern "C"

namespace locale_test {

alloc_watch::alloc_watch(long fail_at) {
  // Reset before arming, so that counts of an earlier watch do not carry over.
  g_alloc = alloc_state{};
  g_alloc.fail_at = fail_at;
  g_alloc.armed = true;
}
alloc_watch::~alloc_watch() { g_alloc.armed = false; }
long alloc_watch::allocs() const { return g_alloc.allocs; }
long alloc_watch::frees() const { return g_alloc.frees; }
long alloc_watch::attempts() const { return g_alloc.attempts; }
bool alloc_watch::failed() const { return g_alloc.failed; }

access_log::access_log() {
  g_log = new std::vector<std::string>;
  g_log_armed = true;
}
access_log::~access_log() {
  // Disarmed before the delete, so that no later access() call writes to the freed log.
  g_log_armed = false;
  delete g_log;
  g_log = nullptr;
}
std::vector<std::string> access_log::paths() const { return *g_log; }

}  // namespace locale_test

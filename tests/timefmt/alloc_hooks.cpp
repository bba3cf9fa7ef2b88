// Wrappers for malloc, realloc and free (see alloc_hooks.hpp).
#include "alloc_hooks.hpp"

#include <cstddef>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_realloc(void* p, std::size_t size);
void __real_free(void* p);
}

namespace {

struct alloc_state {
  bool armed = false;
  long fail_at = -1;
  long attempts = 0;
  long live = 0;
  bool failed = false;
};
// One state serves every alloc_watch, so a second watch restarts the counts of the first, and
// destroying either disarms both.
alloc_state g;

bool fail_now() {
  if (!g.armed) return false;
  // Counts from 0, failed attempts included: with fail_at 2, two calls pass and the third fails.
  // The default -1 never matches.
  if (g.attempts++ == g.fail_at) {
    g.failed = true;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
  if (fail_now()) return nullptr;
  void* p = __real_malloc(size);
  if (g.armed && p != nullptr) ++g.live;
  return p;
}

void* __wrap_realloc(void* old, std::size_t size) {
  if (fail_now()) return nullptr;  // the old block stays valid
  void* p = __real_realloc(old, size);
  // Resizing an existing block leaves the count alone; only realloc of null adds one.
  if (g.armed && p != nullptr && old == nullptr) ++g.live;
  return p;
}

void __wrap_free(void* p) {
  // A block allocated before arming but freed under the watch takes live below its true count,
  // even negative.
  if (g.armed && p != nullptr) --g.live;
  __real_free(p);
}

}  // extern "C"

namespace timefmt_test {

alloc_watch::alloc_watch(long fail_at) {
  g = alloc_state{};
  g.fail_at = fail_at;
  g.armed = true;
}
alloc_watch::~alloc_watch() { g.armed = false; }
long alloc_watch::attempts() const { return g.attempts; }
long alloc_watch::live() const { return g.live; }
bool alloc_watch::failed() const { return g.failed; }

}  // namespace timefmt_test

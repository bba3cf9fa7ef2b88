// Test hooks for the locale tests: allocation failure injection with
// allocation accounting, and a log of the paths given to access().  The
// wrappers are linked in with --wrap (extra.cmake) and are idle by default.
#pragma once

#include <string>
#include <vector>

namespace locale_test {

// While armed, counts the allocations and releases made through malloc,
// calloc and free, and makes the allocation numbered fail_at (0-based)
// fail.  fail_at < 0 never fails.
struct alloc_watch {
  explicit alloc_watch(long fail_at = -1);
  ~alloc_watch();
  alloc_watch(const alloc_watch &) = delete;
  alloc_watch &operator=(const alloc_watch &) = delete;

  long allocs() const;    // successful allocations so far
  long frees() const;     // releases of non-null pointers so far
  long attempts() const;  // allocation calls so far, failed one included
  bool failed() const;    // whether the injected failure happened
};

// While alive, records every path given to access().
struct access_log {
  access_log();
  ~access_log();
  access_log(const access_log &) = delete;
  access_log &operator=(const access_log &) = delete;
  std::vector<std::string> paths() const;
};

}  // namespace locale_test

// Allocation failure injection for the time-formatting tests: while an
// alloc_watch is alive, the allocation attempt numbered fail_at (0-based,
// malloc and realloc counted together) fails, and the blocks still live
// are counted.  The wrappers are linked in with --wrap (extra.cmake).
#pragma once

namespace timefmt_test {

struct alloc_watch {
  explicit alloc_watch(long fail_at = -1);
  ~alloc_watch();
  alloc_watch(const alloc_watch&) = delete;
  alloc_watch& operator=(const alloc_watch&) = delete;

  long attempts() const;  // malloc and realloc calls so far
  long live() const;      // blocks allocated and not yet released
  bool failed() const;    // whether the injected failure happened
};

}  // namespace timefmt_test

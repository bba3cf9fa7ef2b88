// The ungetc wrapper behind refuse_ungetc (see refuse_ungetc.hpp).
#include "refuse_ungetc.hpp"

#include <cstdio>

extern "C" int __real_ungetc(int c, FILE* fp);

namespace {

bool g_armed = false;
int g_accept = 0;
int g_refused = 0;

}  // namespace

extern "C" int __wrap_ungetc(int c, FILE* fp) {
  if (g_armed) {
    // With accept 1, the first call passes and leaves 0; the second is counted and returns EOF,
    // the stream untouched.
    if (g_accept == 0) {
      ++g_refused;
      return EOF;
    }
    --g_accept;
  }
  return __real_ungetc(c, fp);
}

namespace streams_test {

refuse_ungetc::refuse_ungetc(int accept) {
  g_armed = true;
  g_accept = accept;
  g_refused = 0;
}

// All objects share one flag and count, so their lifetimes must not overlap: the first destroyed
// disarms the rest.
refuse_ungetc::~refuse_ungetc() { g_armed = false; }

int refuse_ungetc::refused() const { return g_refused; }

}  // namespace streams_test

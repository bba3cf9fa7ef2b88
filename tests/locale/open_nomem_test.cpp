// zel_cs_new when memory runs out: every allocation of a first open failing
// in turn gives null with errno ENOMEM (or, where the failing allocation
// was one the open can do without, a working descriptor), and nothing leaks.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "hooks.hpp"
#include "zel.h"

namespace {

TEST(open_out_of_memory, each_allocation_failing_in_turn_is_enomem) {
  const std::string path = std::string(ZEL_BINARY_DIR) + "/tests/fixtures/FIXDBCS";
  int enomem = 0;
  for (long k = 0; k < 64; ++k) {
    zel_uninit();  // the image cache empty again: a first open each time
    cs_t* cs = nullptr;
    bool failed = false;
    int error = 0;
    {
      locale_test::alloc_watch watch(k);
      errno = 0;
      cs = zel_cs_new(path.c_str());
      error = errno;
      failed = watch.failed();
    }
    if (!failed) {  // past the last allocation of an open
      ASSERT_NE(cs, nullptr);
      zel_cs_free(cs);
      break;
    }
    if (cs != nullptr) {
      zel_cs_free(cs);  // a failure the open does without (the counts)
      continue;
    }
    EXPECT_EQ(error, ENOMEM) << "allocation " << k;
    ++enomem;
  }
  EXPECT_GE(enomem, 2);  // the descriptor and the image at least
  zel_uninit();
}

}  // namespace

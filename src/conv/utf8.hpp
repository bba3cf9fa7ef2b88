// The UTF-8 codeset's UCS-2 converters without their AVX-512 step: the loop
// alone, for a caller that has run the kernel itself (the dispatcher).
#pragma once

#include "zel.h"

namespace zel::conv {

int utf8_to_ucs2_loop(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                      ucs2_t* outend) noexcept;
int utf8_from_ucs2_loop(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                        char* outend) noexcept;

}  // namespace zel::conv

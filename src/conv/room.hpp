// The writers' room test.  A writer tests room before it writes anything or
// changes any state, so a character that does not fit leaves no trace.
#pragma once

#include <cstddef>

namespace zel::conv {

// n units fit in [o, end).
template <class Out>
[[nodiscard]] constexpr bool fits(const Out* o, const Out* end, std::size_t n) noexcept {
  return std::size_t(end - o) >= n;
}

}  // namespace zel::conv

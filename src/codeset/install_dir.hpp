// The table directories of the library's own installation (install_dir.cpp).
#pragma once

#include <cstddef>

namespace zel {

inline constexpr std::size_t table_path_size = 256;

// Directory prefix k (0: the installed layout, 1: the build tree's), ending
// in '/'; empty when the library's location is unknown or too long.
const char* installed_prefix(int k) noexcept;

}  // namespace zel

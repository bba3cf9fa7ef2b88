// Helpers of the zel-mktable targets: the tool's own round trip, a charmap
// written as UCM text (--dump) and read back from a file as the tool reads
// its input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common.hpp"
#include "mktable.hpp"

namespace zel_fuzz {

inline zel::mktable::charmap through_ucm(const zel::mktable::charmap& cm, const std::string& path) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* mem = open_memstream(&buf, &len);
  if (mem == nullptr) std::abort();
  zel::mktable::write_ucm(cm, mem);
  std::fclose(mem);
  write_file(path, reinterpret_cast<const std::uint8_t*>(buf), len);
  std::free(buf);
  return zel::mktable::read_ucm(path);
}

}  // namespace zel_fuzz

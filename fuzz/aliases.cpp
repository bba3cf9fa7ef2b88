// fuzz_aliases: the aliases file parser (zel::get_alias) on arbitrary file
// contents, names and buffer sizes.
//
// Input: [buffer size] [name length] [name] [aliases file...].  The file is
// written to $ZELDIR/codeset/aliases of a private directory.  The name
// buffer is a heap block of exactly the given size holding the name, cut to
// fit.  Checked: the file opens (result 0); the buffer stays terminated
// inside its size; a replaced name is a run of the file's bytes without
// white space, at most size - 1 of them.
#include <cctype>

#include "codeset/codeset.hpp"
#include "common.hpp"

using namespace zel_fuzz;

namespace {
std::string aliases_file;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = temp_dir() + "/codeset";
  if (mkdir(dir.c_str(), 0700) != 0) std::abort();
  aliases_file = dir + "/aliases";
  setenv("ZELDIR", temp_dir().c_str(), 1);
  if (chdir(temp_dir().c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  // The buffer holds a name, so it has room for the terminator at least.
  const std::size_t buf_size = 1 + in.byte() % 160;
  const std::vector<std::uint8_t> name = in.take(in.byte());
  const std::vector<std::uint8_t> file = in.rest();
  write_file(aliases_file, file.data(), file.size());

  exact<char> buf(buf_size);
  std::size_t name_len = std::min(name.size(), buf_size - 1);
  if (name_len) std::memcpy(buf.get(), name.data(), name_len);
  buf.get()[name_len] = '\0';
  name_len = std::strlen(buf.get());
  const std::string before(buf.get(), name_len);
  FUZZ_CHECK(zel::get_alias(buf.get(), buf_size) == 0);
  const std::size_t n = strnlen(buf.get(), buf_size);
  FUZZ_CHECK(n < buf_size);
  const std::string after(buf.get(), n);
  if (after != before) {
    for (char c : after) FUZZ_CHECK(!std::isspace(static_cast<unsigned char>(c)) && c != '\0');
    const std::string text(file.begin(), file.end());
    FUZZ_CHECK(text.find(after) != std::string::npos);
  }
  return 0;
}

// fuzz_names: codeset name normalisation (get_table_name, zel_os_cs_name) on
// arbitrary bytes and result sizes, with the aliases file and tables of the
// build tree, and zel_cs_new on the normalised names.
//
// Input: [result size] [name bytes...].  The result buffer is a heap block of
// exactly that size.  Checked: a size of 0 gives 1 and writes nothing; any
// other size gives 0 and a terminated result inside the buffer; without an
// aliases file the result holds only letters and digits.
#include <cctype>

#include "common.hpp"

using namespace zel_fuzz;

namespace {
std::string table_root;  // ZELDIR for the runs with the aliases file
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The build tree's share/zel: codeset/aliases and the tables below it.
  table_root = std::string(ZEL_FUZZ_TABLE_DIR);
  table_root = table_root.substr(0, table_root.rfind('/'));
  unsetenv("BINDIR");
  // No aliases file in the working directory may take part: run in the
  // private directory.
  if (chdir(temp_dir().c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  const std::uint8_t flags = in.byte();
  const std::size_t out_size = flags & 0x80 ? flags & 0x7F : (flags & 0x7F) + 64;
  const std::vector<std::uint8_t> bytes = in.rest();
  const exact<char> name = c_string(bytes.data(), bytes.size());
  const bool with_aliases = (flags & 1) != 0;
  if (with_aliases) setenv("ZELDIR", table_root.c_str(), 1);
  else unsetenv("ZELDIR");

  exact<char> out(out_size);
  const int r = get_table_name(name.get(), out.get(), out_size);
  if (out_size == 0) {
    FUZZ_CHECK(r == 1);
  } else {
    FUZZ_CHECK(r == 0);
    const std::size_t n = strnlen(out.get(), out_size);
    FUZZ_CHECK(n < out_size);
    if (!with_aliases)
      for (std::size_t i = 0; i < n; ++i)
        FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(out.get()[i])));
    // The normalised name opens a table or not; either way nothing breaks.
    if (with_aliases && (flags & 2)) {
      if (cs_t* cs = cs_new(out.get())) {
        FUZZ_CHECK(zel_get_cs_name(cs) != nullptr);
        zel_cs_free(cs);
      }
    }
  }
  exact<char> os(out_size);
  FUZZ_CHECK(zel_os_cs_name(os.get(), out_size) == 0);
  if (out_size > 0) FUZZ_CHECK(strnlen(os.get(), out_size) < out_size);
  return 0;
}

// fuzz_ucm: the UCM reader of zel-mktable, and the compiler behind it.
//
// Input: [type choice] [UCM text...].  The text is written to a file and
// read with read_ucm, as zel-mktable reads its input; a malformed file must
// end in the tool's error report (a `failure`), never in a crash or another
// exception.  What it reads is compiled for the type the choice byte names
// (or the file's <zel:type>), and a compiled image must then
//  - pass the library's validator (zel-mktable must never write a table the
//    library refuses or that could make a converter read outside it), and
//  - dump (decode, write as UCM), read and compile back to itself, byte for
//    byte, as `zel-mktable --dump` and `zel-mktable -o` do.
#include "codeset/validate.hpp"
#include "common.hpp"
#include "mktable.hpp"
#include "mktable_support.hpp"

using namespace zel_fuzz;
namespace mk = zel::mktable;

namespace {
std::string ucm_path, dump_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ucm_path = temp_dir() + "/input.ucm";
  dump_path = temp_dir() + "/dump.ucm";
  mk::warning_limit = 1;  // one warning line, then only counting
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  static constexpr int types[] = {0, 1, 2, 3, 4, 8, 10};
  const int choice = types[in.byte() % 7];
  const std::vector<std::uint8_t> text = in.rest();
  write_file(ucm_path, text.data(), text.size());

  mk::charmap cm;
  try {
    cm = mk::read_ucm(ucm_path);
  } catch (const mk::failure&) {
    return 0;  // reported to the user as "zel-mktable: FILE:LINE: ..."
  }
  const int type = choice != 0 ? choice : cm.type;
  if (!(type == 1 || type == 2 || type == 3 || type == 4 || type == 8 || type == 10)) return 0;
  std::vector<unsigned char> image;
  const std::string name = cm.name.empty() || cm.name.size() > 21 ? "FUZZ" : cm.name;
  try {
    image = mk::compile(cm, type, name);
  } catch (const mk::failure&) {
    return 0;  // a mapping the type cannot hold, reported as such
  }
  FUZZ_CHECK(zel::validate_table(image.data(), image.size()));
  FUZZ_CHECK(zel::table_type(image.data()) == unsigned(type));
  std::vector<std::string> stats;
  const mk::charmap dumped = mk::decode(image, "image", &stats);
  FUZZ_CHECK(dumped.type == type && dumped.name == name);
  const mk::charmap back = through_ucm(dumped, dump_path);
  FUZZ_CHECK(back.type == type);
  FUZZ_CHECK(mk::compile(back, back.type, back.name) == image);
  return 0;
}

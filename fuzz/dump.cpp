// fuzz_dump: the table reader of zel-mktable (--dump, --stats) on mutated
// table images (seeds: the shipped tables and the fixtures).
//
// A damaged or foreign image must end in the tool's error report (a
// `failure`), never in a crash, an out-of-bounds read or another exception.
// What decodes is written as UCM (--dump) and read back, which must work;
// when that compiles, the compiled image must pass the library's validator
// and decode to the same mappings again.
#include "codeset/validate.hpp"
#include "common.hpp"
#include "mktable.hpp"
#include "mktable_support.hpp"

using namespace zel_fuzz;
namespace mk = zel::mktable;

namespace {
std::string dump_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mk::warning_limit = 1;
  dump_path = temp_dir() + "/dump.ucm";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> image(data, data + size);
  mk::charmap cm;
  std::vector<std::string> stats;
  try {
    cm = mk::decode(image, "image", &stats);
  } catch (const mk::failure&) {
    return 0;
  }
  const int type = cm.type;
  if (!(type == 1 || type == 2 || type == 3 || type == 4 || type == 8 || type == 10)) return 0;
  // The round trip of a large table takes a good part of a second under the
  // sanitizers; the reader above has seen it, the rest is left to the smaller
  // images, which hold every structure too.
  if (size > 65536) return 0;
  mk::charmap text;
  try {
    text = through_ucm(cm, dump_path);
  } catch (const mk::failure& f) {
    context() = std::string("reading back the dump: ") + f.what();
    FUZZ_CHECK(!"the dump of a table reads back");
  }
  std::vector<unsigned char> again;
  try {
    again = mk::compile(text, type, cm.name.empty() || cm.name.size() > 21 ? "FUZZ" : cm.name);
  } catch (const mk::failure&) {
    return 0;
  }
  FUZZ_CHECK(zel::validate_table(again.data(), again.size()));
  const mk::charmap back = mk::decode(again, "again", nullptr);
  FUZZ_CHECK(back.to == cm.to && back.from == cm.from);
  return 0;
}

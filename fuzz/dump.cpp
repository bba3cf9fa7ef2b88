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

// The entries the tool's trie walk visits in a multi-byte image, counted up
// to `limit` (the tool itself stops a damaged trie only after 2^24 entries,
// which under the sanitizers takes longer than a fuzzing run allows).
std::size_t trie_entries(const std::vector<unsigned char>& img, std::size_t limit) {
  auto u16 = [&](std::size_t off, bool& ok) -> unsigned {
    if (off + 2 > img.size()) {
      ok = false;
      return 0;
    }
    return unsigned(img[off] | img[off + 1] << 8);
  };
  if (img.size() < 1760) return 0;
  bool ok = true;
  const std::size_t data = std::size_t(img[0] | img[1] << 8 | img[2] << 16) | std::size_t(img[3]) << 24;
  std::size_t visited = 0;
  auto walk = [&](auto& self, unsigned node, unsigned remaining) -> void {
    const std::size_t off = data + 4 * std::size_t(node);
    const unsigned count = u16(off, ok), first = u16(off + 2, ok);
    for (unsigned k = 0; k < count && ok && visited < limit; ++k) {
      ++visited;
      const unsigned e = u16(off + 4 + 2 * k, ok);
      if (e == 0xFFFF) continue;
      if (first + k > 0xFF) break;
      if (remaining > 1) self(self, e, remaining - 1);
    }
  };
  for (unsigned c = 0; c < 256 && ok && visited < limit; ++c) {
    const unsigned t = img[1248 + c];
    const unsigned v = u16(736 + 2 * c, ok);
    if (t >= 2 && t != 0xFF && v != 0xFFFF) walk(walk, v, t - 1);
  }
  return visited;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mk::warning_limit = 1;
  dump_path = temp_dir() + "/dump.ucm";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> image(data, data + size);
  if (size >= 1760 && (image[48] | image[49] << 8) == 3 && trie_entries(image, 1u << 20) >= 1u << 20)
    return 0;  // a trie with more paths than any real table; see trie_entries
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

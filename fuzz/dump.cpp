// fuzz_dump: the table reader of zel-mktable (--dump, --stats) on mutated
// table images (seeds: small tables of every family and every fixture with
// few mappings, fuzz/seeds.py).
//
// A damaged or foreign image must end in the tool's error report (a
// `failure`), never in a crash, an out-of-bounds read or another exception.
// What decodes is written as UCM (--dump) and read back, which must work;
// when that compiles, the compiled image must pass the library's validator
// and decode to the same mappings again.
//
// The work per input is bounded.  A byte changed in a shared row, in the
// substitution byte or in a range record can make a small image decode to
// tens of thousands of mappings, which takes the reader through the same
// paths as a few hundred, only more often, and costs milliseconds each
// under the sanitizers: such an image (more than big_image mappings by a
// cheap count) is decoded for one input in 16, chosen by the input's hash,
// and not round-tripped.  The round trip, which costs as much as the reader,
// runs for one input in 2 (by the same hash), and as it depends only on the
// decoded mappings, once for each distinct result.
#include "codeset/validate.hpp"
#include "common.hpp"
#include "mktable.hpp"
#include "mktable_support.hpp"

using namespace zel_fuzz;
namespace mk = zel::mktable;

namespace {
std::string dump_path;

constexpr std::size_t big_image = 512;  // mappings: twice a full fixture's, 20 times a seed's

// About how many mappings the reader makes of an image, counted up to a
// little past `limit`: the entries of its to- and from-rows, or the lengths
// of its GB18030 ranges.  A row or record
// outside the image counts nothing (the reader stops there with its error);
// the trie of a multi-byte image is measured by trie_entries (its entries
// count as mappings).
// The harness's own loops carry no coverage or address instrumentation
// (their reads are checked by hand): they guide nothing and would cost as
// much as the reader.
#define ZEL_FUZZ_PLAIN __attribute__((no_sanitize("coverage", "address")))
#define ZEL_FUZZ_PLAIN_INLINE ZEL_FUZZ_PLAIN __attribute__((always_inline))

// (Raw pointers: instrumented code, such as std::vector's accessors, is not
// inlined into these functions.)
struct image_reader {
  const unsigned char* img;
  std::size_t size;
  ZEL_FUZZ_PLAIN_INLINE unsigned u8(std::size_t off) const { return off < size ? img[off] : 0; }
  ZEL_FUZZ_PLAIN_INLINE unsigned u16(std::size_t off) const {
    return off + 2 <= size ? unsigned(img[off] | img[off + 1] << 8) : 0xFFFF;
  }
  ZEL_FUZZ_PLAIN_INLINE std::size_t u32(std::size_t off) const {
    return off + 4 <= size ? std::size_t(u16(off)) | std::size_t(u16(off + 2)) << 16 : size;
  }
  // Offset of row r when `bytes` of it lie inside the image, else the size.
  ZEL_FUZZ_PLAIN_INLINE std::size_t row(unsigned r, std::size_t bytes) const {
    const std::size_t off = u32(0) + 4 * std::size_t(r);
    return off <= size && bytes <= size - off ? off : size;
  }
  ZEL_FUZZ_PLAIN_INLINE std::size_t row16_entries(unsigned r) const {
    const std::size_t off = row(r, 512);
    std::size_t n = 0;
    if (off != size)
      for (unsigned k = 0; k < 256; ++k) n += u16(off + 2 * k) != 0xFFFF;
    return n;
  }
};

ZEL_FUZZ_PLAIN std::size_t mapping_count(const unsigned char* img, std::size_t size,
                                         std::size_t limit) {
  const image_reader r{img, size};
  const unsigned type = r.u16(50) == 0x1100 ? 8 : r.u16(48);
  std::size_t n = 0;
  if (type == 1 || type == 8) {
    const unsigned subst = r.u8(60);
    for (unsigned hi = 0; hi < 256 && n <= limit; ++hi) {
      const std::size_t off = r.row(r.u16(224 + 2 * hi), 256);
      if (off == size) continue;
      for (unsigned lo = 0; lo < 256; ++lo) n += img[off + lo] != subst;
    }
  } else if (type == 2 || type == 4) {
    for (unsigned hi = 0; hi < 256 && n <= limit; ++hi) n += r.row16_entries(r.u16(224 + 2 * hi));
    n += r.row16_entries(r.u16(736));
    for (unsigned c = 1; c < 256 && n <= limit; ++c)
      if (type == 4 ? c >= 0x40 && c <= 0xFE : r.u8(1248 + c) == 2)
        n += r.row16_entries(r.u16(736 + 2 * c));
  } else if (type == 3) {
    for (unsigned hi = 0; hi < 256 && n <= limit; ++hi) {
      const std::size_t off = r.row(r.u16(224 + 2 * hi), 1024);
      if (off == size) continue;
      for (unsigned lo = 0; lo < 256; ++lo)
        n += r.u16(off + 4 * lo + 2) <= 0xFF || r.u16(off + 4 * lo) != 0xFFFF;
    }
  } else if (type == 10) {
    const std::size_t block = r.u16(38), elements = block + 32;
    for (const unsigned dir : {4u, 0u}) {  // to-direction, from-direction
      std::size_t p = r.u32(block + 4 * dir);
      for (std::size_t records = 0; records <= size / 8; ++records, p += 4) {
        if (elements + 2 * (p + 4) > size) break;
        const unsigned f = r.u16(elements + 2 * p), last = r.u16(elements + 2 * p + 2);
        if (dir == 4 && f == 0xFFFF) break;
        const unsigned first = std::max(f, dir == 4 ? 1u : 0x80u);
        if (last >= first) n += last - first + 1;
        if (dir == 0 && last >= 0xFFFF) break;
      }
    }
  }
  return n;
}

ZEL_FUZZ_PLAIN std::uint64_t fnv(std::uint64_t h, const void* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
  return h;
}

// Whether hash h is seen for the first time: a table of the last hashes
// seen, allocated once (an allocation kept across inputs would make
// libFuzzer look for a leak after each of them).
bool first_time(std::uint64_t h) {
  constexpr std::size_t slots = 1u << 20;
  static std::uint64_t* const seen =
      static_cast<std::uint64_t*>(std::calloc(slots, sizeof(std::uint64_t)));
  std::uint64_t& s = seen[h % slots];
  if (s == h) return false;
  s = h;
  return true;
}

// A hash of everything the round trip reads of a decoded charmap.
ZEL_FUZZ_PLAIN std::uint64_t charmap_hash(const mk::charmap& cm) {
  std::uint64_t h = 14695981039346656037ull;
  h = fnv(h, &cm.type, sizeof cm.type);
  h = fnv(h, cm.name.data(), cm.name.size() + 1);
  h = fnv(h, cm.subchar.data(), cm.subchar.size() + 1);
  for (const auto& [b, u] : cm.to) {
    h = fnv(h, b.data(), b.size() + 1);
    h = fnv(h, &u, sizeof u);
  }
  h = fnv(h, "|", 1);
  for (const auto& [u, b] : cm.from) {
    h = fnv(h, &u, sizeof u);
    h = fnv(h, b.data(), b.size() + 1);
  }
  return h;
}

// The entries the tool's trie walk visits in a multi-byte image, counted up
// to `limit` (the tool itself stops a damaged trie only after 2^24 entries,
// which under the sanitizers takes longer than a fuzzing run allows).
ZEL_FUZZ_PLAIN std::size_t trie_entries(const std::vector<unsigned char>& img, std::size_t limit) {
  auto u16 = [&](std::size_t off, bool& ok) -> unsigned {
    if (off + 2 > img.size()) {
      ok = false;
      return 0;
    }
    return unsigned(img[off] | img[off + 1] << 8);
  };
  if (img.size() < 1760) return 0;
  bool ok = true;
  const std::size_t data = std::size_t(img[0] | img[1] << 8 | img[2] << 16) | std::size_t(img[3])
                                                                                  << 24;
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
  first_time(0);  // allocates the table
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> image(data, data + size);
  const std::size_t trie =
      size >= 1760 && (image[48] | image[49] << 8) == 3 ? trie_entries(image, 1u << 20) : 0;
  if (trie >= 1u << 20) return 0;  // a trie with more paths than any real table; see trie_entries
  const bool big =
      size >= 1760 && (trie > big_image || mapping_count(data, size, big_image) > big_image);
  const std::uint64_t input_hash = fnv(14695981039346656037ull, data, size);
  if (big && input_hash % 16 != 0) return 0;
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
  if (size > 65536 || big) return 0;
  if (input_hash % 2 != 0 || !first_time(charmap_hash(cm))) return 0;
  mk::charmap text;
  try {
    text = through_ucm(cm, dump_path);
  } catch (const mk::failure& f) {
    context() = std::string("reading back the dump: ") + f.what();
    FUZZ_CHECK(false && "the dump of a table reads back");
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

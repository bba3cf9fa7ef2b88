// fuzz_table: the table validator on mutated table images, and every
// converter of the image's type on an image it accepts.
//
// The input is a table image (seeds: small tables of every family and every
// fixture with few mappings, fuzz/seeds.py).  It is copied into a heap block
// of exactly its size, so that a read past its end is an AddressSanitizer
// report.  When zel::validate_table accepts it, a descriptor is made from it
// as cs_new makes one, and the converters of its type run over inputs that reach
// every table entry a converter can look up: every byte, the first and last
// trail byte of every lead byte (in the double-byte state too, for the
// stateful EBCDIC tables), every second byte of every multi-byte lead byte,
// the UCS-2 values at both ends of every from-row (every value for the
// multi-byte tables); and over text the fuzzer chooses, taken from the
// header bytes no converter reads (80-223 and 1504-1759), in all four
// directions and through the allocating conversions, which must hold the
// whole result.  A few string functions read the same text through the
// per-character layer.
//
// GB18030 images are looked up key by key in range lists, and a sweep of
// every key in both directions took tens of milliseconds per input.  The
// keys that decide where a lookup reads are the ends of each index block
// (its walks share a start) and the keys around both ends of every record a
// walk can reach (where a walk stops, and where a kind-1 record reads
// furthest into its value list); those are converted, with a sample of
// other keys drawn from the input, and the codes the converters compute
// rather than look up.
#include <algorithm>
#include <vector>

#include "codeset/table_view.hpp"
#include "codeset/validate.hpp"
#include "common.hpp"

using namespace zel_fuzz;

namespace {

template <class In, class Out>
using dispatcher = int (*)(cs_t*, const In**, size_t*, Out**, size_t*);

// Converts all of text through fn, draining the output block whenever it
// fills; only memory safety and the status are checked here.
template <class In, class Out>
void drain(dispatcher<In, Out> fn, cs_t& cs, const std::vector<In>& text) {
  exact<In> in(text.data(), text.size());
  exact<Out> out(1024);
  const In* p = in.get();
  size_t left = text.size();
  for (int guard = 0;; ++guard) {
    FUZZ_CHECK(guard < 4 * 1024 * 1024);
    Out* o = out.get();
    size_t oleft = out.size();
    const int st = fn(&cs, &p, &left, &o, &oleft);
    FUZZ_CHECK(st == CONV_DONE || st == CONV_FULL || st == CONV_PARTIAL);
    if (st != CONV_FULL) break;
    FUZZ_CHECK(o != out.get());  // room for 1024 units is room for a character
  }
  const In* none = nullptr;
  size_t zero = 0;
  Out* o = out.get();
  size_t oleft = out.size();
  FUZZ_CHECK(fn(&cs, &none, &zero, &o, &oleft) == CONV_DONE);
}

// All of text through fn, the ending call included, as one output.
// The whole result of fn over text, as the whole-string functions give it: a
// sequence cut off by the end is one question mark (in the from-directions
// a '?' converted in its place).
std::vector<char> collect(int (*fn)(cs_t*, const char**, size_t*, char**, size_t*),
                          const cs_t& base, const std::vector<char>& text) {
  const bool from = fn == zel_from_utf8_r;
  static const char question = '?';
  cs_t cs = base;
  cs.to_state = cs.from_state = 0;
  std::vector<char> out;
  char buf[256];
  const char* p = text.data();
  size_t left = text.size();
  for (bool ending = false;;) {
    char* o = buf;
    size_t room = sizeof buf;
    const char* none = nullptr;
    size_t zero = 0;
    const int st = ending ? fn(&cs, &none, &zero, &o, &room) : fn(&cs, &p, &left, &o, &room);
    out.insert(out.end(), buf, o);
    if (st == CONV_FULL) continue;
    if (!ending && st == CONV_PARTIAL && p != &question) {
      if (from) {
        p = &question;
        left = 1;
        continue;
      }
      out.push_back('?');
    }
    if (ending) break;
    ending = true;
  }
  return out;
}

std::vector<char> to_chars(const std::vector<std::uint8_t>& b) {
  return std::vector<char>(b.begin(), b.end());
}

// Inputs that do not depend on the image.  A row (to-row or from-row) is
// validated as a whole, so its first and last entries reach as far as any;
// trie nodes, prefix records and the GB18030 range lists differ from key to
// key and get every key.
struct sweeps {
  std::vector<char> bytes;          // 0x00..0xFF
  std::vector<char> pair_edges;     // every byte 0x80-0xFF with 0x00 and with 0xFF
  std::vector<char> shifted_edges;  // shift-out, then 0x40-0xFE with 0x00 and 0xFF
  std::vector<char> gb_computed;    // GB18030 codes outside the range lists
  std::vector<ucs2_t> units;        // U+0000..U+FFFF, then surrogate pairs
  std::vector<ucs2_t> unit_edges;   // the first and last value of every high byte
  sweeps() {
    for (int b = 0; b < 256; ++b) bytes.push_back(char(b));
    for (int b = 0x80; b < 256; ++b)
      for (int c : {0x00, 0xFF}) {
        pair_edges.push_back(char(b));
        pair_edges.push_back(char(c));
      }
    shifted_edges.push_back(0x0E);
    for (int b = 0x40; b <= 0xFE; ++b)
      for (int c : {0x00, 0xFF}) {
        shifted_edges.push_back(char(b));
        shifted_edges.push_back(char(c));
      }
    for (const char* g :
         {"\x90\x30\x81\x30", "\xE3\x32\x9A\x35", "\xE3\x32\x9A\x36", "\xFE\x39\xFE\x39",
          "\x80\x30\x81\x30", "\x81\x30\x00\x30", "\x81\x3F\xFF\x3F"})
      gb_computed.insert(gb_computed.end(), g, g + 4);
    // Two-byte codes whose second byte is below 0x40: their code numbers
    // fall into the block before, or below 0.
    for (int b = 0x81; b <= 0xFE; b += 0x3D)
      for (int c : {0x00, 0x2F, 0x7F}) {
        gb_computed.push_back(char(b));
        gb_computed.push_back(char(c));
      }
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) units.push_back(ucs2_t(u));
    for (std::uint32_t h = 0xD800; h <= 0xDBFF; h += 0x3F) {
      units.push_back(ucs2_t(h));
      units.push_back(ucs2_t(0xDC00 + (h & 0x3FF)));
    }
    for (std::uint32_t hi = 0; hi < 256; ++hi) {
      unit_edges.push_back(ucs2_t(hi << 8));
      unit_edges.push_back(ucs2_t(hi << 8 | 0xFF));
    }
  }
};

const sweeps& fixed() {
  static const sweeps& s = *new sweeps;
  return s;
}

// The multi-byte characters of every lead byte of a type 3 table: the lead
// byte, every second byte, and the rest of its length from `fill`.
std::vector<char> mbcs_sequences(const zel::table_view& t, const std::vector<std::uint8_t>& fill) {
  std::vector<char> s;
  std::size_t k = 0;
  for (unsigned b = 0x80; b < 256; ++b) {
    const unsigned type = t.byte_type(b);
    if (type < 2 || type == 0xFF) continue;
    for (unsigned c = 0; c < 256; ++c) {
      s.push_back(char(b));
      s.push_back(char(c));
      for (unsigned i = 2; i < type; ++i)
        s.push_back(fill.empty() ? char(0x80 + i) : char(fill[k++ % fill.size()]));
    }
  }
  return s;
}

// GB18030: the bytes of the code with code number k (1 to 0xFFFE), two
// bytes up to 24066 and four from 24067, numbered as the converters number
// them.
void gb_code(std::uint32_t k, std::vector<char>& out) {
  if (k <= 24066) {
    out.push_back(char(0x81 + (k - 1) / 191));
    out.push_back(char(0x40 + (k - 1) % 191));
    return;
  }
  const std::uint32_t t = k - 24067;
  out.push_back(char(0x81 + t / 12600));
  out.push_back(char(0x30 + t / 1260 % 10));
  out.push_back(char(0x81 + t / 10 % 126));
  out.push_back(char(0x30 + t % 10));
}

// The keys to look up in one direction of an accepted GB18030 image: both
// ends of every index block, the keys around both ends of the records a
// walk from the block's start reaches (at most 16 per block), and 256 keys
// drawn from the input.
std::vector<std::uint32_t> gb_keys(const zel::table_view& t, std::size_t size, bool to_dir,
                                   std::uint64_t seed) {
  std::vector<std::uint32_t> keys;
  const std::size_t block = t.u16(zel::layout::gb_block);
  const std::size_t base = block + zel::layout::gb_elements;
  const std::uint64_t elements = (size - base) / 2;
  auto el = [&](std::uint64_t i) -> std::uint32_t {
    return i < elements ? t.u16(base + 2 * std::size_t(i)) : 0xFFFF;
  };
  const std::uint64_t list = t.u32(block + (to_dir ? 16 : 0));
  const std::uint64_t index = t.u32(block + (to_dir ? 20 : 4));
  const std::uint32_t first_key = to_dir ? 1 : 0x80, last_key = to_dir ? 0xFFFE : 0xFFFF;
  for (std::uint32_t blk = 0; blk < 128; ++blk) {
    const std::uint32_t lo = std::max(blk << 9, first_key);
    const std::uint32_t hi = std::min((blk << 9) + 511, last_key);
    auto add = [&](std::uint32_t k) {
      if (k >= lo && k <= hi) keys.push_back(k);
    };
    add(lo);
    add(hi);
    std::uint64_t p = list + 4 * std::uint64_t(el(index + blk));
    for (int r = 0; r < 16 && p + 4 <= elements; ++r, p += 4) {
      const std::uint32_t first = el(p), last = el(p + 1);
      if (first > hi) break;
      for (std::uint32_t k : {first - 1, first, last, last + 1}) add(k);
    }
  }
  rng r(seed);
  for (int i = 0; i < 256; ++i)
    keys.push_back(first_key + std::uint32_t(r.below(last_key - first_key + 1)));
  return keys;
}

void convert_both(cs_t& cs, const std::vector<char>& text) {
  drain<char, ucs2_t>(zel_to_ucs2_r, cs, text);
  drain<char, char>(zel_to_utf8_r, cs, text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fixed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  exact<unsigned char> image(data, size);
  if (!zel::validate_table(image.get(), size)) return 0;

  // The descriptor cs_new would make of this image.
  const zel::table_view t(image.get());
  cs_t cs{};
  cs.table = image.get();
  cs.table_size = std::uint32_t(size);
  cs.type = static_cast<std::uint16_t>(zel::table_type(image.get()));
  cs.loaded = 1;
  cs.hdr56 = t.u16(zel::layout::hdr56);
  cs.hdr62 = t.u16(zel::layout::hdr62);
  std::memcpy(cs.hdr64, image.get() + zel::layout::hdr64, sizeof cs.hdr64);

  FUZZ_CHECK(std::strlen(zel_get_cs_name(&cs)) < 48);

  // The fuzzer's own text: the header bytes that no converter reads.
  std::vector<std::uint8_t> free_bytes(data + 80, data + 224);
  free_bytes.insert(free_bytes.end(), data + 1504, data + 1760);

  // The sweeps go through the UCS-2 directions only: the UTF-8 directions
  // read the table with the same readers and writers.
  const sweeps& s = fixed();
  drain<char, ucs2_t>(zel_to_ucs2_r, cs, s.bytes);
  const std::vector<ucs2_t>* from = &s.unit_edges;
  std::vector<ucs2_t> gb_units;
  switch (cs.type) {
    case CS_ASCII_DBCS:
      drain<char, ucs2_t>(zel_to_ucs2_r, cs, s.pair_edges);
      break;
    case CS_EBCDIC_DBCS:
      drain<char, ucs2_t>(zel_to_ucs2_r, cs, s.pair_edges);
      drain<char, ucs2_t>(zel_to_ucs2_r, cs, s.shifted_edges);
      break;
    case CS_ASCII_MBCS:
      drain<char, ucs2_t>(zel_to_ucs2_r, cs, mbcs_sequences(t, free_bytes));
      from = &s.units;
      break;
    case CS_ASCII_GB18030: {
      std::uint64_t seed = 14695981039346656037ull;  // FNV-1a of the input
      for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 1099511628211ull;
      std::vector<char> codes;
      for (std::uint32_t k : gb_keys(t, size, true, seed)) gb_code(k, codes);
      drain<char, ucs2_t>(zel_to_ucs2_r, cs, codes);
      drain<char, ucs2_t>(zel_to_ucs2_r, cs, s.gb_computed);
      for (std::uint32_t k : gb_keys(t, size, false, seed ^ 1)) gb_units.push_back(ucs2_t(k));
      gb_units.insert(gb_units.end(), s.unit_edges.begin(), s.unit_edges.end());
      gb_units.insert(gb_units.end(), s.units.begin() + 0x10000, s.units.end());  // pairs
      from = &gb_units;
      break;
    }
    default:
      break;
  }
  drain<ucs2_t, char>(zel_from_ucs2_r, cs, *from);

  const std::vector<char> text = to_chars(free_bytes);
  std::vector<ucs2_t> units(text.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = ucs2_t(free_bytes[2 * i] | free_bytes[2 * i + 1] << 8);
  convert_both(cs, text);
  drain<ucs2_t, char>(zel_from_ucs2_r, cs, units);
  drain<char, char>(zel_from_utf8_r, cs, text);

  // The allocating conversions hold the whole result, however long the
  // table's characters are.
  {
    size_t n = 0;
    char* a = zel_fromu_alloc(&cs, text.data(), text.size(), &n);
    FUZZ_CHECK(a != nullptr && std::vector<char>(a, a + n) == collect(zel_from_utf8_r, cs, text));
    zel_free(a);
    a = zel_tou_alloc(&cs, text.data(), text.size(), &n);
    FUZZ_CHECK(a != nullptr && std::vector<char>(a, a + n) == collect(zel_to_utf8_r, cs, text));
    zel_free(a);
  }

  // The per-character layer over the same text, NUL-terminated.
  exact<char> str = c_string(free_bytes.data(), free_bytes.size());
  const std::size_t len = std::strlen(str.get());
  FUZZ_CHECK(zel_strnlen(&cs, str.get(), len + 1) <= len);
  FUZZ_CHECK(zel_mbstowcs(&cs, nullptr, str.get(), 0) <= ptrdiff_t(len));
  if (const char* p = zel_strchr(&cs, str.get(), '\x40'))
    FUZZ_CHECK(p >= str.get() && p <= str.get() + len);
  for (std::size_t i = 0; i < len; ++i)
    FUZZ_CHECK(zel_mbsbtype(&cs, str.get(), ptrdiff_t(i)) >= -1);
  return 0;
}

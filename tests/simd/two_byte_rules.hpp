// What the double-byte and multi-byte kernel tests share: where a table
// is, and the reader's rules for the EUC runs (ASCII, and two-byte
// characters of bytes 0xA1-0xFE with a value) that the kernels to Unicode
// must convert exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codeset/table_view.hpp"
#include "conv/utf8_rules.hpp"

namespace zel_test {

// A shipped code page by its name, a fixture by its FIX... name.
inline std::string table_path(const std::string& name) {
  if (name.rfind("FIX", 0) == 0) return std::string(ZEL_FIXTURE_DIR) + "/" + name;
  return std::string(ZEL_TABLE_DIR) + "/codeset/" + name;
}

// The reader's value of a lead and a trail in a multi-byte table: 0xFFFF
// for none, and for a lead that does not start a two-byte character.
inline std::uint32_t pair_value(const zel::table_view& t, unsigned lead, unsigned trail) {
  if (t.byte_type(lead) != 2) return 0xFFFF;
  const std::uint32_t node = t.to_map(lead);
  if (node == 0xFFFF) return 0xFFFF;
  const std::size_t at = t.data_offset() + zel::layout::row_unit * node;
  const unsigned i = trail - t.u16(at + 2);
  return i >= t.u16(at) ? 0xFFFF : t.u16(at + 4 + 2 * std::size_t(i));
}

// A kernel's run by the rules: the input it takes and what it writes.
template <class Out>
struct expect_run {
  std::size_t read = 0;
  std::vector<Out> out;
};

// The EUC run at the start of `in`, to UCS-2 (Out of two bytes) or UTF-8,
// up to the first other byte, pair without a value or character whose
// output does not fit in `room`.
template <class Out>
expect_run<Out> expected_euc(const zel::table_view& t, const std::vector<unsigned char>& in,
                             std::size_t room) {
  expect_run<Out> e;
  auto high = [](unsigned b) { return b - 0xA1 < 0x5E; };
  std::size_t i = 0;
  while (i < in.size()) {
    std::uint32_t v;
    std::size_t len;
    if (in[i] < 0x80) {
      v = in[i], len = 1;
    } else if (high(in[i]) && i + 1 < in.size() && high(in[i + 1])) {
      v = pair_value(t, in[i], in[i + 1]), len = 2;
      if (v == 0xFFFF) break;
    } else {
      break;
    }
    if constexpr (sizeof(Out) == 2) {
      if (e.out.size() + 1 > room) break;
      e.out.push_back(static_cast<Out>(v));
    } else {
      unsigned char buf[4], *o = buf;
      zel::conv::encode_utf8(v, o, buf + 4);
      if (e.out.size() + std::size_t(o - buf) > room) break;
      e.out.insert(e.out.end(), buf, o);
    }
    e.read = i += len;
  }
  return e;
}

// EUC text of at least min_bytes bytes: ASCII (a share picked from the
// seed), two-byte characters from `mapped` (lead << 8 | trail), and about
// one in `bad_every` (0: none) a stopper: a pair from `unmapped`, a single
// shift (0x8E) or three-byte (0x8F) character, a stray byte 0x80, 0xA0 or
// 0xFF, a lead followed by ASCII, or a lone lead.
inline std::vector<unsigned char> make_euc_text(std::uint32_t& seed, std::size_t min_bytes,
                                                unsigned bad_every,
                                                const std::vector<unsigned>& mapped,
                                                const std::vector<unsigned>& unmapped) {
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  static const std::vector<std::vector<unsigned char>> others = {
      {0x8E, 0xB1}, {0x8F, 0xB0, 0xA1}, {0x80}, {0xA0}, {0xFF}, {0xB0, 0x41}, {0xA4}};
  std::vector<unsigned char> r;
  const std::uint32_t ascii_share = next() % 4;
  while (r.size() < min_bytes) {
    const std::uint32_t pick = next();
    if (bad_every != 0 && pick % bad_every == 0) {
      if (next() % 2 == 0 && !unmapped.empty()) {
        const unsigned c = unmapped[next() % unmapped.size()];
        r.push_back(static_cast<unsigned char>(c >> 8));
        r.push_back(static_cast<unsigned char>(c));
      } else {
        const auto& o = others[next() % others.size()];
        r.insert(r.end(), o.begin(), o.end());
      }
    } else if (pick % 8 < 2 * ascii_share) {
      r.push_back(static_cast<unsigned char>(next() % 0x80));
    } else {
      const unsigned c = mapped[next() % mapped.size()];
      r.push_back(static_cast<unsigned char>(c >> 8));
      r.push_back(static_cast<unsigned char>(c));
    }
  }
  return r;
}

}  // namespace zel_test

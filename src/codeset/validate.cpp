// Validation of table images at load time.  Each check mirrors what the
// converters of the image's type read, so that after validation the hot
// loops can read the image without bounds checks.
#include "codeset/validate.hpp"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codeset/table_view.hpp"
#include "codeset/types.hpp"
#include "zel.h"

namespace zel {

namespace {

constexpr std::size_t row_bytes8 = 256;      // single-byte from-row
constexpr std::size_t row_bytes16 = 512;     // 16-bit to-row or from-row
constexpr std::size_t mbcs_from_row = 1024;  // 256 from-entries of 4 bytes

class checker {
 public:
  checker(const unsigned char* image, std::size_t size) noexcept
      : t_(image), size_(size), data_(t_.data_offset()) {}

  bool data_ok() const noexcept { return data_ <= size_; }

  // The row (or node) with index r has `bytes` bytes inside the image.
  bool row_ok(std::uint16_t r, std::size_t bytes) const noexcept {
    return fits(data_ + layout::row_unit * std::size_t(r), bytes);
  }
  bool fits(std::size_t off, std::size_t bytes) const noexcept {
    return off <= size_ && bytes <= size_ - off;
  }
  bool from_rows_ok(std::size_t bytes) const noexcept {
    for (unsigned hi = 0; hi < 256; ++hi)
      if (!row_ok(t_.from_index(hi), bytes)) return false;
    return true;
  }
  bool name_ok(std::size_t end) const noexcept {
    return std::memchr(t_.data() + layout::cs_name, 0, end - layout::cs_name) != nullptr;
  }

  // The byte-structure block, when there is one: inside the image, with
  // 1 to 254 states whose transitions all lead to higher states, so that a
  // walk through it stays inside its rows and ends.
  bool structure_ok() const noexcept {
    const std::size_t off = t_.structure();
    if (off == 0) return true;
    if (!fits(off, layout::st_rows)) return false;
    const std::size_t n = t_.u16(off + layout::st_states);
    if (n == 0 || n > layout::st_max_states) return false;
    if (!fits(off + layout::st_rows, n * layout::st_row)) return false;
    const unsigned char* rows = t_.data() + off + layout::st_rows;
    for (std::size_t s = 0; s < n; ++s)
      for (std::size_t b = 0; b < layout::st_row; ++b) {
        const unsigned e = rows[layout::st_row * s + b];
        if (e != layout::st_illegal && e != layout::st_final && (e <= s || e >= n)) return false;
      }
    return true;
  }

  bool sbcs() const noexcept { return data_ok() && from_rows_ok(row_bytes8); }

  bool dbcs() const noexcept {
    if (!data_ok() || !from_rows_ok(row_bytes16)) return false;
    bool single = false;
    for (unsigned b = 0x80; b < 256; ++b) {
      const unsigned type = t_.byte_type(b);
      if (type == 1) single = true;
      if (type == 2 && !row_ok(t_.to_map(b), row_bytes16)) return false;
    }
    return !single || row_ok(t_.to_map(0), row_bytes16);
  }

  bool ebcdic_dbcs() const noexcept {
    if (!data_ok() || !from_rows_ok(row_bytes16)) return false;
    if (!row_ok(t_.to_map(0), row_bytes16)) return false;
    for (unsigned b = 0x40; b <= 0xFE; ++b)
      if (!row_ok(t_.to_map(b), row_bytes16)) return false;
    return true;
  }

  bool mbcs() const noexcept {
    if (!data_ok() || !from_rows_ok(mbcs_from_row)) return false;
    // From-entries: a two-byte tail with a prefix record needs the record.
    // A row shared by several high bytes is read once, and the records its
    // entries use are marked in a bit set, so that each is checked once.
    // Neighbouring entries mostly use the same record, so the branch that
    // marks one (a record other than the last one marked) is rarely taken.
    std::uint64_t rows_seen[65536 / 64] = {};
    std::uint64_t records[65536 / 64] = {};
    for (unsigned hi = 0; hi < 256; ++hi) {
      const std::uint16_t r = t_.from_index(hi);
      if (rows_seen[r / 64] >> (r % 64) & 1) continue;
      rows_seen[r / 64] |= std::uint64_t(1) << (r % 64);
      const std::size_t row = t_.row(r);
      std::uint32_t last = 0xFFFF;
      for (unsigned lo = 0; lo < 256; ++lo) {
        const std::uint32_t p = t_.u16(row + 4 * lo);
        const std::uint32_t w = t_.u16(row + 4 * lo + 2);
        // A record other than the last one marked, and a two-byte tail.
        const unsigned other = p != last && p != 0xFFFF ? 1u : 0u;
        if (other & unsigned(w > 0xFF)) {
          records[p / 64] |= std::uint64_t(1) << (p % 64);
          last = p;
        }
      }
    }
    for (std::size_t i = 0; i < 65536 / 64; ++i) {
      for (std::uint64_t bits = records[i]; bits != 0; bits &= bits - 1) {
        const std::size_t rec = t_.prefix(std::uint16_t(i * 64 + unsigned(std::countr_zero(bits))));
        if (!fits(rec, layout::prefix_unit)) return false;
        if (t_.u16(rec + 14) > layout::max_prefix) return false;
      }
    }
    return trie_ok();
  }

  bool gb18030() const noexcept {
    if (!name_ok(layout::gb_cs_name_end)) return false;
    const std::size_t block = t_.u16(layout::gb_block);
    if (!fits(block, layout::gb_elements)) return false;
    const std::size_t base = block + layout::gb_elements;
    elements_ = (size_ - base) / 2;
    base_ = base;
    std::uint32_t start[8];
    for (int i = 0; i < 8; ++i) start[i] = t_.u32(block + 4 * std::size_t(i));
    return gb_list_ok(start[0], start[1], start[2], 0x80, false) &&
           gb_list_ok(start[4], start[5], start[6], 0x0, true);
  }

 private:
  std::uint16_t element(std::uint64_t i) const noexcept { return t_.u16(base_ + 2 * i); }

  // Every key the converters look up in one direction ends its walk inside
  // the list, and every value-list element a kind-1 record yields exists.
  // The to-direction looks up keys 0..0xFFFE and walks while the key is not
  // below a record's first; the from-direction looks up 0x80..0xFFFF and also
  // stops at the first covering record.
  //
  // The keys of one index block share their starting record, and a walk
  // that goes further for one key goes further for every greater key (the
  // to-direction stops at the first record with first > key, the
  // from-direction at the first with key < first or key <= last), so one
  // walk for the block's last key reads every record any of its keys reads.
  // A record yields value-list elements for the keys from the first one
  // that reaches it, or from its own first, to its last; the greatest of
  // them is the one to check.
  bool gb_list_ok(std::uint64_t list, std::uint64_t index, std::uint64_t values,
                  std::uint32_t first_key, bool to_direction) const noexcept {
    if (index + 128 > elements_) return false;
    const std::uint32_t last_key = to_direction ? 0xFFFE : 0xFFFF;
    for (std::uint32_t blk = 0; blk < 128; ++blk) {
      const std::uint32_t n = element(index + blk);
      if (n > 16383) return false;  // the record position 4n is held in 16 bits
      const std::uint32_t lo = blk << 9 > first_key ? blk << 9 : first_key;
      const std::uint32_t hi = (blk << 9) + 511 < last_key ? (blk << 9) + 511 : last_key;
      // reach: the smallest key of the block whose walk gets to the record
      // (raised to the record's first before its value check).
      std::uint32_t reach = lo;
      for (std::uint64_t p = list + 4 * std::uint64_t(n);; p += 4) {
        if (p + 4 > elements_) return false;
        const std::uint32_t first = element(p), last = element(p + 1);
        const std::uint32_t kind = element(p + 2), rbase = element(p + 3);
        if (hi < first) break;
        if (first > reach) reach = first;
        const std::uint32_t top = last < hi ? last : hi;
        if (kind == 1 && reach <= top && values + rbase + (top - first) >= elements_) return false;
        if (!to_direction) {
          // The walk of every key up to max(last, first - 1) stops here.
          const std::uint32_t stop = last > first - 1 || first == 0 ? last : first - 1;
          if (stop >= hi) break;
          if (stop + 1 > reach) reach = stop + 1;
        }
      }
    }
    return true;
  }

  // Trie nodes: a node visited with d bytes of the character still to come
  // after its own (d > 0) holds node indexes; with d == 0 it holds values.
  // Validating a node for depth d covers every smaller depth, so each node
  // is revisited only when it is reached with a greater depth.
  bool trie_ok() const noexcept {
    auto* depth = static_cast<std::int16_t*>(std::malloc(65536 * sizeof(std::int16_t)));
    // Pending (node, depth) visits; a table needing more is refused.
    constexpr std::size_t cap = 65536 * 4;
    auto* stack = static_cast<std::uint32_t*>(std::malloc(cap * sizeof(std::uint32_t)));
    if (depth == nullptr || stack == nullptr) {
      std::free(depth);
      std::free(stack);
      return false;
    }
    for (std::size_t i = 0; i < 65536; ++i) depth[i] = -1;
    std::size_t top = 0;
    bool ok = true;
    auto push = [&](std::uint16_t node, int d) {
      if (depth[node] >= d) return;
      depth[node] = static_cast<std::int16_t>(d);
      if (top == cap) {
        ok = false;
        return;
      }
      stack[top++] = std::uint32_t(node) << 8 | std::uint32_t(d);
    };
    for (unsigned b = 0x80; b < 256 && ok; ++b) {
      const unsigned type = t_.byte_type(b);
      if (type < 2 || type == 0xFF) continue;  // single, invalid, or no length
      const std::uint16_t v = t_.to_map(b);
      if (v != 0xFFFF) push(v, int(type) - 2);
    }
    while (ok && top > 0) {
      const std::uint32_t item = stack[--top];
      const auto node = std::uint16_t(item >> 8);
      const int d = int(item & 0xFF);
      if (d < depth[node]) continue;  // superseded by a deeper visit
      if (!row_ok(node, 4)) {
        ok = false;
        break;
      }
      const std::size_t off = t_.row(node);
      const std::size_t count = t_.u16(off);
      if (!fits(off + 4, 2 * count)) {
        ok = false;
        break;
      }
      if (d == 0) continue;
      for (std::size_t k = 0; k < count && ok; ++k) {
        const std::uint16_t next = t_.u16(off + 4 + 2 * k);
        if (next != 0xFFFF) push(next, d - 1);
      }
    }
    std::free(depth);
    std::free(stack);
    return ok;
  }

  table_view t_;
  std::size_t size_;
  std::size_t data_;
  mutable std::size_t base_ = 0;
  mutable std::uint64_t elements_ = 0;
};

}  // namespace

unsigned table_type(const unsigned char* image) noexcept {
  const table_view t(image);
  if (t.u16(layout::scheme) == layout::ebcdic_scheme) return CS_EBCDIC_SBCS;
  return t.u16(layout::cs_type);
}

bool validate_table(const unsigned char* image, std::size_t size) noexcept {
  if (image == nullptr || size < layout::min_size) return false;
  const checker c(image, size);
  // The families with a table read its name (GB18030 checks its own,
  // shorter field).
  const bool name = c.name_ok(layout::cs_name_end);
  switch (family_of(table_type(image))) {
    case family::sbcs:
    case family::eb_sbcs:
      return name && c.sbcs();
    case family::dbcs:
      return name && c.dbcs() && c.structure_ok();
    case family::mbcs:
      return name && c.mbcs() && c.structure_ok();
    case family::eb_dbcs:
      return name && c.ebcdic_dbcs() && c.structure_ok();
    case family::gb18030:
      return c.gb18030();
    case family::utf8:
    case family::os:
      break;
  }
  return true;  // converted as UTF-8 or pass-through: the image is not read
}

}  // namespace zel

// zel-mktable: reading a table image back into a charmap, for --dump and
// --stats.  Every read is bounds-checked, so a damaged or foreign file gives
// an error instead of a crash.  The reader follows the converters: it
// reports a mapping exactly when a converter of the table's type would
// produce it (a from-row entry equal to subst_byte is a mapping only for
// subst_ucs, and so on), which is what makes compile(decode(image)) == image.
#include <algorithm>
#include <set>

#include "codeset/table_view.hpp"
#include "codeset/types.hpp"
#include "mktable.hpp"

namespace zel::mktable {
namespace {

namespace L = zel::layout;

// Turns a table image held in memory into a charmap. The decode function builds a decoder, whose
// run method checks the marker, takes type and name from the header, then picks one body method by
// codeset family. That method fills cm_.to and cm_.from, and structure adds the byte states
// afterwards for double-byte and multi-byte types. A failed check throws and so ends the decode at
// once. The body methods need run to have set cm_.type and data_ first, since stateful, row and
// prefix compute from them. Facts for --stats are gathered along the way through note.
class reader {
 public:
  reader(const std::vector<unsigned char>& img, const std::string& path) : img_(img), path_(path) {}

  // The reads are inlined into the decoder's loops, which make tens of
  // thousands of them per image.
  [[gnu::always_inline]] unsigned u8(std::size_t off) const {
    need(off, 1);
    return img_[off];
  }
  // Values are stored low byte first and put together byte by byte, so the host's byte order and
  // alignment do not matter: 40 81 reads as 0x8140.
  [[gnu::always_inline]] unsigned u16(std::size_t off) const {
    need(off, 2);
    return unsigned(img_[off]) | unsigned(img_[off + 1]) << 8;
  }
  [[gnu::always_inline]] std::uint32_t u32(std::size_t off) const {
    // The casts come before the shifts because a plain unsigned char would promote to int, and a
    // top byte of 0x80 or more shifted by 24 would not fit.
    need(off, 4);
    return std::uint32_t(img_[off]) | std::uint32_t(img_[off + 1]) << 8 |
           std::uint32_t(img_[off + 2]) << 16 | std::uint32_t(img_[off + 3]) << 24;
  }
  [[noreturn]] void fail(const std::string& msg) const { throw failure(path_, 0, msg); }

 private:
  [[gnu::always_inline]] void need(std::size_t off, std::size_t n) const {
    // Comparing off first keeps the subtraction from wrapping, and off + n is never formed, so a
    // huge offset cannot wrap into range. With 10 bytes, off 9 and n 2, one byte is left and the
    // read fails.
    if (off > img_.size() || img_.size() - off < n) outside(off);
  }
  // Kept out of line so that the message building is not copied into each inlined read.
  [[noreturn, gnu::noinline]] void outside(std::size_t off) const {
    fail("malformed table: offset " + std::to_string(off) + " lies outside the image (" +
         std::to_string(img_.size()) + " bytes)");
  }
  // Both members are references: the image and the path must outlive the reader and the decoder
  // that holds it.
  const std::vector<unsigned char>& img_;
  const std::string& path_;
};

bytes one(unsigned c) { return bytes(1, char(c)); }
// The high byte comes first, as in the native sequence, although the image stores the number low
// byte first: 0x8140 becomes 81 40.
bytes two(unsigned c) { return bytes{char(c >> 8), char(c & 0xFF)}; }

class decoder {
 public:
  decoder(const std::vector<unsigned char>& img, const std::string& path,
          std::vector<std::string>* stats)
      : r_(img, path), size_(img.size()), stats_(stats) {}

  charmap run() {
    // The length is tested first, so a short file gets this message and not one about an offset.
    if (size_ < L::min_size || r_.u8(L::magic) != 'u' || r_.u8(L::magic + 1) != 'c' ||
        r_.u8(L::magic + 2) != 'v')
      r_.fail("not a codeset table (shorter than 1760 bytes or without \"ucv\" at offset 8)");
    const unsigned scheme = r_.u16(L::scheme);
    // The EBCDIC scheme overrides the stored type field; the note below mentions it when the two
    // differ.
    cm_.type = scheme == L::ebcdic_scheme ? CS_EBCDIC_SBCS : int(r_.u16(L::cs_type));
    const family fam = family_of(unsigned(cm_.type));
    const std::size_t name_end = fam == family::gb18030 ? L::gb_cs_name_end : L::cs_name_end;
    std::size_t i = L::cs_name;
    while (i < name_end && r_.u8(i) != 0) cm_.name += char(r_.u8(i++));
    // Reaching the end of the field means no zero byte was found; the name never runs on into the
    // fields behind it.
    if (i == name_end) r_.fail("malformed table: cs_name is not terminated");
    data_ = r_.u32(L::data_offset);
    note("name: " + cm_.name);
    note("type: " + std::to_string(cm_.type) +
         (scheme == L::ebcdic_scheme && r_.u16(L::cs_type) != CS_EBCDIC_SBCS ? " (scheme 0x1100)"
                                                                             : ""));
    // data_ comes from the image and may exceed its size, so the difference is guarded against
    // wrapping below zero.
    note("size: " + std::to_string(size_) + " bytes, data area at " + std::to_string(data_) + " (" +
         std::to_string(size_ > data_ ? size_ - data_ : 0) + " bytes)");
    // A type without a table is sent to the default branch, even if family_of gives it a family
    // handled here.
    switch (is_table_type(unsigned(cm_.type)) ? fam : family::os) {
      case family::sbcs:
      case family::eb_sbcs:
        sbcs();
        break;
      case family::dbcs:
      case family::eb_dbcs:
        dbcs();
        break;
      case family::mbcs:
        mbcs();
        break;
      case family::gb18030:
        gb18030();
        break;
      default:
        r_.fail("unsupported codeset type " + std::to_string(cm_.type));
    }
    if (fam == family::dbcs || fam == family::mbcs || fam == family::eb_dbcs) structure();
    // cm_ is a member, so it is moved explicitly to spare copying the maps. The decoder is spent
    // afterwards, and run can be called only once.
    return std::move(cm_);
  }

 private:
  bool stateful() const { return is_stateful(unsigned(cm_.type)); }
  void note(const std::string& s) {
    if (stats_) stats_->push_back(s);
  }
  // Row numbers count in units of row_unit from the data area, in both directions, so two index
  // entries may name the same row.
  std::size_t row(unsigned index) const { return std::size_t(data_) + L::row_unit * index; }
  std::size_t prefix(unsigned index) const { return std::size_t(data_) + L::prefix_unit * index; }

  void sbcs() {
    const unsigned subst = r_.u8(L::subst_byte), subst_ucs = r_.u16(L::subst_ucs);
    cm_.subchar = one(subst);
    // In a single-byte table to_map holds the code points themselves, with 0xFFFF for an
    // unassigned byte.
    for (unsigned c = 0; c < 256; ++c)
      if (const unsigned v = r_.u16(L::to_map + 2 * c); v != 0xFFFF) cm_.to[one(c)] = v;
    std::set<unsigned> rows;
    for (unsigned hi = 0; hi < 256; ++hi) {
      const unsigned r = r_.from_index_at(hi);
      rows.insert(r);
      for (unsigned lo = 0; lo < 256; ++lo) {
        const unsigned u = hi << 8 | lo, c = r_.u8(row(r) + lo);
        // Unmapped cells are filled with the substitution byte, so that byte is ambiguous. With
        // subst 0x3F and subst_ucs U+003F, the cell of U+003F is kept and a 0x3F at U+4E00 is
        // skipped. U+FFFF holding that byte is skipped even when subst_ucs is 0xFFFF.
        if (c == subst && (u != subst_ucs || u == 0xFFFF)) continue;
        cm_.from[u] = one(c);
      }
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "subst_byte: 0x%02X, subst_ucs: U+%04X", subst, subst_ucs);
    note(buf);
    note("from-rows: " + std::to_string(rows.size()) + " distinct of 256 bytes");
  }

  // The byte-structure block, back into <zel:state> rows.
  void structure() {
    // This offset counts from the start of the image, not from data_. Zero means the table has no
    // structure, and cm_.states stays empty.
    const std::size_t off = r_.u32(L::structure);
    if (off == 0) return;
    const unsigned n = r_.u16(off + L::st_states);
    if (n == 0 || n > L::st_max_states)
      r_.fail("malformed table: the byte structure has " + std::to_string(n) + " states");
    for (unsigned s = 0; s < n; ++s) {
      state_row row;
      for (unsigned b = 0; b < 256; ++b) {
        const unsigned e = r_.u8(off + L::st_rows + L::st_row * s + b);
        // A transition must lead to a higher state that exists, which rules out cycles. In state 1
        // of 3, only 2 is accepted.
        if (e != L::st_illegal && e != L::st_final && (e <= s || e >= n))
          r_.fail("malformed table: state " + std::to_string(s) + " leads to state " +
                  std::to_string(e));
        row[b] = e == L::st_illegal ? st_illegal : e == L::st_final ? st_final : int(e);
      }
      cm_.states.push_back(row);
    }
    note("byte structure: " + std::to_string(n) + " states");
  }

  void dbcs() {
    std::set<unsigned> to_rows, from_rows;
    std::vector<unsigned> leads;
    for (unsigned c = 1; c < 256; ++c)
      if (stateful() ? c >= 0x40 && c <= 0xFE : r_.u8(L::byte_type + c) == 2) leads.push_back(c);
    // Slot 0 of to_map names the row for single bytes, which is why the search for lead bytes
    // starts at 1.
    const unsigned r0 = r_.u16(L::to_map);
    to_rows.insert(r0);
    for (unsigned c = 0; c < 256; ++c) {
      // Without shift states, a byte not classed as a whole character is skipped, whatever its
      // cell in the single-byte row holds.
      if (!stateful() && r_.u8(L::byte_type + c) != 1) continue;
      if (const unsigned v = r_.u16(row(r0) + 2 * c); v != 0xFFFF) cm_.to[one(c)] = v;
    }
    // For a lead byte, to_map gives a row number and the second byte picks the cell: 81 40 reads
    // the row named by slot 0x81, at byte 0x80 within it.
    for (unsigned lead : leads) {
      const unsigned r = r_.u16(L::to_map + 2 * lead);
      to_rows.insert(r);
      for (unsigned t = 0; t < 256; ++t)
        if (const unsigned v = r_.u16(row(r) + 2 * t); v != 0xFFFF) cm_.to[two(lead << 8 | t)] = v;
    }
    for (unsigned hi = 0; hi < 256; ++hi) {
      const unsigned r = r_.from_index_at(hi);
      from_rows.insert(r);
      for (unsigned lo = 0; lo < 256; ++lo) {
        const unsigned c = r_.u16(row(r) + 2 * lo);
        if (c == 0xFFFF) continue;
        // The size of the value decides the length: 0x41 is the single byte 41, and 0x8140 is the
        // pair 81 40.
        cm_.from[hi << 8 | lo] = c <= 0xFF ? one(c) : two(c);
      }
    }
    // Merged as a set, so a row used in both directions counts once.
    std::set<unsigned> all(to_rows);
    all.insert(from_rows.begin(), from_rows.end());
    note(std::to_string(leads.size()) +
         (stateful() ? " double-byte first bytes (0x40-0xFE)" : " lead bytes"));
    note("to-rows: " + std::to_string(to_rows.size()) +
         " distinct, from-rows: " + std::to_string(from_rows.size()) +
         " distinct, rows stored: " + std::to_string(all.size()) + " of 512 bytes");
  }

  void mbcs() {
    std::set<unsigned> nodes, prefixes, rows;
    // One budget is shared by the walks from all first bytes. The character length limits the
    // depth, but nodes that refer to each other could still multiply the paths enormously.
    std::size_t budget = 1u << 24;  // entries visited: bounds a damaged trie
    std::size_t lens[256] = {};
    for (unsigned c = 0; c < 256; ++c) {
      const unsigned t = r_.u8(L::byte_type + c);
      const unsigned v = r_.u16(L::to_map + 2 * c);
      if (t == 1) {
        ++lens[1];
        if (v != 0xFFFF) cm_.to[one(c)] = v;
      } else if (t >= 2 && t != 0xFF && v != 0xFFFF) {
        ++lens[std::min(t, 255u)];
        // For a longer character the to_map value is a trie node, not a code point, and t - 1
        // bytes are still to come.
        walk(v, one(c), t - 1, nodes, budget);
      } else if (t >= 2 && t != 0xFF) {
        ++lens[std::min(t, 255u)];
      }
    }
    for (unsigned hi = 0; hi < 256; ++hi) {
      const unsigned r = r_.from_index_at(hi);
      rows.insert(r);
      for (unsigned lo = 0; lo < 256; ++lo) {
        // Each cell is a pair: p numbers a prefix record and w holds the last bytes. A w up to
        // 0xFF is a complete single byte, and p is then ignored.
        const unsigned p = r_.u16(row(r) + 4 * lo), w = r_.u16(row(r) + 4 * lo + 2);
        if (w <= 0xFF) {
          cm_.from[hi << 8 | lo] = one(w);
          continue;
        }
        if (p == 0xFFFF) continue;
        prefixes.insert(p);
        // Byte 14 of the record counts its prefix bytes. With prefix 8F and w 0xA2AF the result is
        // 8F A2 AF; a count of 0 gives a two-byte character.
        const unsigned n = r_.u16(prefix(p) + 14);
        if (n > L::max_prefix)
          r_.fail("malformed table: a prefix record counts more than 14 bytes");
        bytes b;
        for (unsigned k = 0; k < n; ++k) b += char(r_.u8(prefix(p) + k));
        cm_.from[hi << 8 | lo] = b + two(w);
      }
    }
    std::string kinds;
    for (unsigned t = 1; t < 256; ++t)
      if (lens[t])
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(lens[t]) + " of length " +
                 std::to_string(t);
    note("first bytes: " + kinds);
    note("trie nodes: " + std::to_string(nodes.size()) +
         ", from-rows: " + std::to_string(rows.size()) +
         " distinct of 1024 bytes, prefix records: " + std::to_string(prefixes.size()));
  }

  // Follows one trie node and recurses with one byte fewer to go. A node stores a count, the first
  // byte value it covers, then the entries: with first 0xA1, entry 2 stands for byte 0xA3. Entries
  // are code points when remaining is 1, otherwise further nodes.
  void walk(unsigned node, const bytes& prefix, unsigned remaining, std::set<unsigned>& nodes,
            std::size_t& budget) {
    nodes.insert(node);
    const std::size_t off = row(node);
    const unsigned count = r_.u16(off), first = r_.u16(off + 2);
    for (unsigned k = 0; k < count; ++k) {
      if (budget-- == 0) r_.fail("malformed table: the trie does not end");
      const unsigned e = r_.u16(off + 4 + 2 * k);
      if (e == 0xFFFF) continue;
      if (first + k > 0xFF) break;  // bytes above 0xFF never select an entry
      const bytes b = prefix + char(first + k);
      if (remaining == 1) cm_.to[b] = e;
      else walk(e, b, remaining - 1, nodes, budget);
    }
  }

  void gb18030() {
    const std::size_t block = r_.u16(L::gb_block);
    std::uint32_t start[8];
    for (int f = 0; f < 8; ++f) start[f] = r_.u32(block + 4 * std::size_t(f));
    // The start values are indexes of 16-bit elements, not byte offsets.
    auto elem = [&](std::size_t e) { return r_.u16(block + L::gb_elements + 2 * e); };
    // A record is four elements, 8 bytes, so a list with more records than this cannot fit in the
    // image.
    const std::size_t max_records = size_ / 8;

    std::size_t to_records = 0;
    for (std::size_t p = start[4];; p += 4) {
      if (++to_records > max_records)
        r_.fail("malformed table: the to-direction list does not end");
      const unsigned first = elem(p), last = elem(p + 1), kind = elem(p + 2), base = elem(p + 3);
      if (first == 0xFFFF) break;
      // Code numbers begin at 1. Kind 1 looks the value up in a list, and kind 2 counts up from
      // base: first 100 and base 0x4E00 give 0x4E03 for number 103. With another kind v stays
      // 0xFFFF, so nothing is mapped.
      for (unsigned x = std::max(first, 1u); x <= last && x <= 0xFFFE; ++x) {
        unsigned v = 0xFFFF;
        if (kind == 1) v = elem(start[6] + base + (x - first));
        if (kind == 2) v = base + (x - first);
        if (v < 0xFFFF) cm_.to[gb_code(x)] = v;
      }
    }
    std::size_t from_records = 0;
    for (std::size_t p = start[0];; p += 4) {
      if (++from_records > max_records)
        r_.fail("malformed table: the from-direction list does not end");
      const unsigned first = elem(p), last = elem(p + 1), kind = elem(p + 2), base = elem(p + 3);
      for (unsigned x = std::max(first, 0x80u); x <= last; ++x) {
        unsigned m = 0;
        if (kind == 1) m = elem(start[2] + base + (x - first));
        if (kind == 2) m = base + (x - first);
        // Number 0 is no two- or four-byte code, so the result is a single byte counted up from
        // base. At U+FFFF a 0x3F is not taken as a mapping.
        if (m == 0) {
          const unsigned c = (base + x - first) & 0xFF;
          if (!(x == 0xFFFF && c == 0x3F)) cm_.from[x] = one(c);
        } else {
          cm_.from[x] = gb_code(long(m));
        }
      }
      // This list has no end marker; the record that reaches U+FFFF is the last.
      if (last >= 0xFFFF) break;
    }
    // The converters pass ASCII through; a complete mapping lists it.
    for (unsigned c = 0; c < 0x80; ++c) {
      cm_.to[one(c)] = c;
      cm_.from[c] = one(c);
    }
    note("gb_block at " + std::to_string(block) + ": from-direction " +
         std::to_string(from_records) + " range records, to-direction " +
         std::to_string(to_records) + " range records (with the ending one)");
  }

  struct checked_reader : reader {
    using reader::reader;
    unsigned from_index_at(unsigned hi) const { return u16(L::from_index + 2 * hi); }
  };
  checked_reader r_;
  std::size_t size_;
  std::uint32_t data_ = 0;
  std::vector<std::string>* stats_;
  charmap cm_;
};

}  // namespace

charmap decode(const std::vector<unsigned char>& image, const std::string& path,
               std::vector<std::string>* stats) {
  charmap cm = decoder(image, path, stats).run();
  cm.file = path;
  return cm;
}

}  // namespace zel::mktable

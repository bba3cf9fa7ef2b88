// zel-mktable: compiling a charmap into a codeset table image.
//
// The image is a 1760-byte header with the fixed regions, followed by the
// data area (data_offset 1760).  Each type fills exactly the regions its
// converters read; every other byte is zero.  The writer is deterministic:
// rows are laid out in a fixed order (to-rows by lead byte, then from-rows by
// high byte; trie nodes depth first, children before their parent), and a
// block equal to one stored before is not stored again but shared.
// g++ 12 at -O3 reports a false positive of libstdc++ (-Wstringop-overread
// in the memcmp of its comparison of two vectors, inlined into the lookups of
// std::map<block, ...> below).  The library's templates are checked with the
// warning state at their definitions, so it is switched off around the
// includes only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
#include <algorithm>
#include <array>
#include <set>

#include "codeset/table_view.hpp"
#include "codeset/types.hpp"
#include "conv/gb18030_codes.hpp"
#include "mktable.hpp"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace zel::mktable {
namespace {

namespace L = zel::layout;

constexpr std::size_t data_start = L::min_size;  // 1760, a multiple of 16
constexpr unsigned none16 = 0xFFFF;

struct image {
  std::vector<unsigned char> b = std::vector<unsigned char>(data_start, 0);
  void put8(std::size_t o, unsigned v) { b[o] = static_cast<unsigned char>(v); }
  void put16(std::size_t o, unsigned v) {
    b[o] = static_cast<unsigned char>(v & 0xFF);
    b[o + 1] = static_cast<unsigned char>(v >> 8 & 0xFF);
  }
  void put32(std::size_t o, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[o + i] = static_cast<unsigned char>(v >> (8 * i) & 0xFF);
  }
};

using block = std::vector<unsigned char>;

void append16(block& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>(v >> 8 & 0xFF));
}

block row16(const std::vector<unsigned>& v) {
  block out;
  out.reserve(2 * v.size());
  for (unsigned x : v) append16(out, x);
  return out;
}

// The data area: blocks addressed in 4-byte units from its start.  A block
// equal to one stored before is shared.
class data_area {
 public:
  std::size_t add(const block& blk) {
    const auto it = seen_.find(blk);
    if (it != seen_.end()) return it->second;
    const std::size_t index = bytes_.size() / L::row_unit;
    bytes_.insert(bytes_.end(), blk.begin(), blk.end());
    while (bytes_.size() % L::row_unit) bytes_.push_back(0);
    seen_.emplace(blk, index);
    return index;
  }
  const block& bytes() const { return bytes_; }

 private:
  block bytes_;
  std::map<block, std::size_t> seen_;
};

const char* type_text(int type) {
  const codeset_type* t = type >= 0 ? find_type(unsigned(type)) : nullptr;
  return t != nullptr ? t->name : "unknown";
}

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

std::string list_text(const std::vector<unsigned>& items, bool code_points) {
  std::string s;
  std::size_t shown = 0;
  for (unsigned v : items) {
    if (shown == 8) {
      s += " and " + std::to_string(items.size() - shown) + " more";
      break;
    }
    if (shown++) s += ", ";
    s += code_points ? code_point(v) : hex2(v);
  }
  return s;
}

class compiler {
 public:
  compiler(const charmap& cm, int type, const std::string& name)
      : cm_(cm), type_(type), family_(family_of(unsigned(type))), name_(name), file_(cm.file) {}

  std::vector<unsigned char> run() {
    check_name();
    select();
    if (is_ebcdic(unsigned(type_))) check_invariants();
    else check_ascii();
    img_.put32(L::data_offset, data_start);
    img_.b[L::magic] = 'u';
    img_.b[L::magic + 1] = 'c';
    img_.b[L::magic + 2] = 'v';
    std::copy(name_.begin(), name_.end(), img_.b.begin() + L::cs_name);
    img_.put16(L::cs_type, unsigned(type_));
    switch (family_) {
      case family::sbcs:
      case family::eb_sbcs:
        build_sbcs();
        break;
      case family::dbcs:
      case family::eb_dbcs:
        build_dbcs();
        break;
      case family::mbcs:
        build_mbcs();
        break;
      case family::gb18030:
        build_gb18030();
        break;
      case family::utf8:
      case family::os:
        break;  // not a table type (main refuses it)
    }
    img_.b.insert(img_.b.end(), area_.bytes().begin(), area_.bytes().end());
    if (!structure_.empty()) write_structure();
    return img_.b;
  }

 private:
  [[noreturn]] void fail(int line, const std::string& msg) const {
    throw failure(file_, line, msg);
  }

  int line_of(const bytes& b) const {
    const auto t = cm_.to_line.find(b);
    if (t != cm_.to_line.end()) return t->second;
    for (const auto& ml : cm_.lines)
      if (ml.b == b) return ml.line;
    return 0;
  }
  int line_of(char32_t u) const {
    const auto f = cm_.from_line.find(u);
    return f != cm_.from_line.end() ? f->second : 0;
  }

  void check_name() const {
    const std::size_t end = family_ == family::gb18030 ? L::gb_cs_name_end : L::cs_name_end;
    const std::size_t room = end - L::cs_name - 1;
    if (name_.empty()) fail(0, "the codeset has no name: give <code_set_name> or --name");
    if (name_.size() > room)
      fail(0, "codeset name \"" + name_ + "\" is " + std::to_string(name_.size()) +
                  " bytes long; a type " + std::to_string(type_) + " table holds at most " +
                  std::to_string(room));
    if (name_.find('\0') != std::string::npos) fail(0, "codeset name contains a NUL byte");
    // --dump writes the name as a quoted UCM header value, which has no
    // escapes: a quote or '#' would end it or start a comment, a control
    // character would break the line.
    for (const char c : name_)
      if (c == '"' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        fail(0, "codeset name \"" + name_ +
                    "\" holds a quote, '#' or a control character, which UCM cannot write back");
  }

  // Checks every mapping line against what the type can hold and selects
  // the mappings the table stores.
  void select() {
    std::size_t max_len = 1;
    switch (family_) {
      case family::dbcs:
      case family::eb_dbcs:
        max_len = 2;
        break;
      case family::mbcs:
        max_len = L::max_prefix + 2;
        break;
      case family::gb18030:
        max_len = max_native_char;
        break;
      default:
        break;
    }
    for (const mapping_line& ml : cm_.lines) {
      const bool to_dir = ml.precision != 1, from_dir = ml.precision != 3;
      const auto* b = reinterpret_cast<const unsigned char*>(ml.b.data());
      if (ml.b.size() > max_len || (family_ == family::gb18030 && ml.b.size() == 3))
        fail(ml.line, hex_bytes(ml.b) + " is longer than a type " + std::to_string(type_) + " (" +
                          type_text(type_) + ") character can be");
      if (family_ == family::gb18030 && gb_skip(ml)) continue;
      if (ml.u > 0xFFFF)
        fail(ml.line,
             "supplementary code point " + code_point(ml.u) + " cannot be stored in a UCS-2 table");
      switch (family_) {
        case family::dbcs:
          if (ml.b.size() == 2 && b[0] == 0)
            fail(ml.line, hex_bytes(ml.b) + ": a double-byte character cannot begin with 0x00");
          if (ml.b.size() == 2 && b[0] == 0xFF && b[1] == 0xFF)
            fail(ml.line, "\\xFF\\xFF cannot be stored: the code 0xFFFF marks a missing mapping");
          break;
        case family::eb_dbcs:
          if (ml.b.size() == 2 && (b[0] < 0x40 || b[0] > 0xFE))
            fail(ml.line,
                 hex_bytes(ml.b) +
                     ": the first byte of a double-byte character must lie from 0x40 to 0xFE");
          break;
        case family::mbcs:
          if (ml.b.size() >= 2 && b[ml.b.size() - 2] == 0)
            fail(ml.line, hex_bytes(ml.b) +
                              ": the second-last byte of a multi-byte character cannot be 0x00");
          break;
        case family::gb18030:
          if (ml.b.size() == 1) {
            if (b[0] < 0x80) break;
            if (to_dir)
              fail(ml.line, "the single byte " + hex2(b[0]) + " is not a GB18030 character");
            break;
          }
          if (const long m = gb_number(ml.b); m < 0)
            fail(ml.line, hex_bytes(ml.b) + " is not a GB18030 two-byte or four-byte code");
          else if (m > 0xFFFE)
            fail(ml.line, hex_bytes(ml.b) +
                              " lies beyond the four-byte codes of the Basic Multilingual Plane");
          break;
        default:
          break;
      }
      if (to_dir && ml.u == 0xFFFF) {
        // 0xFFFF marks a missing mapping in every to-direction region: the
        // sequence reads as the question mark; U+FFFF is still written as it.
        warn(file_, ml.line,
             hex_bytes(ml.b) +
                 " cannot be read as U+FFFF, which marks a missing mapping in a "
                 "table; the converters read it as U+003F");
      } else if (to_dir) {
        to_.emplace(ml.b, ml.u);
      }
      if (from_dir) from_.emplace(ml.u, ml.b);
    }
  }

  // GB18030: the four-byte codes of the supplementary planes are computed by
  // the converters and not stored.  True for a mapping to skip.
  bool gb_skip(const mapping_line& ml) const {
    const long m = gb_number(ml.b);
    const bool supp_code = ml.b.size() == 4 && m >= gb18030::supplementary_first;
    if (!supp_code && ml.u <= 0xFFFF) return false;
    if (!supp_code)
      fail(ml.line, "supplementary code point " + code_point(ml.u) +
                        " must map to a four-byte code from \\x90\\x30\\x81\\x30 on");
    if (m > gb18030::supplementary_last) fail(ml.line, hex_bytes(ml.b) + " lies beyond U+10FFFF");
    if (ml.u <= 0xFFFF)
      fail(ml.line, hex_bytes(ml.b) + " is a code of the supplementary planes and cannot map to " +
                        code_point(ml.u));
    if (char32_t(m - gb18030::supplementary_bias) != ml.u)
      warn(file_, ml.line,
           hex_bytes(ml.b) + " is " + code_point(char32_t(m - gb18030::supplementary_bias)) +
               " for the converters, which compute the supplementary planes; mapping to " +
               code_point(ml.u) + " skipped");
    return true;
  }

  // ASCII-based types: the converters pass 0x00-0x7F through unchanged.
  void check_ascii() const {
    std::vector<unsigned> unmapped_bytes, unmapped_values;
    for (unsigned c = 0; c < 0x80; ++c) {
      const bytes one(1, char(c));
      const auto t = to_.find(one);
      if (t == to_.end()) unmapped_bytes.push_back(c);
      else if (t->second != c)
        warn(file_, line_of(one),
             "byte " + hex2(c) + " maps to " + code_point(t->second) +
                 ", but the converters' ASCII fast path reads it as " + code_point(c));
      const auto f = from_.find(c);
      if (f == from_.end()) unmapped_values.push_back(c);
      else if (f->second != one)
        warn(file_, line_of(char32_t(c)),
             code_point(c) + " maps to " + hex_bytes(f->second) +
                 ", but the converters' ASCII fast path writes " + hex2(c));
    }
    std::set<unsigned> warned_leads;
    auto check_lead = [&](const bytes& b) {
      const unsigned c = static_cast<unsigned char>(b[0]);
      if (b.size() > 1 && c < 0x80 && warned_leads.insert(c).second)
        warn(file_, line_of(b),
             hex_bytes(b) + " begins with the ASCII byte " + hex2(c) +
                 ", which the converters' ASCII fast path reads as " + code_point(c));
    };
    for (const auto& [b, u] : to_) check_lead(b);
    for (const auto& [u, b] : from_) check_lead(b);
    if (!unmapped_bytes.empty())
      warn(file_, 0,
           "bytes without a mapping that the converters' ASCII fast path reads as ASCII: " +
               list_text(unmapped_bytes, false));
    if (!unmapped_values.empty())
      warn(file_, 0,
           "code points without a mapping that the converters' ASCII fast path writes as ASCII: " +
               list_text(unmapped_values, true));
  }

  // EBCDIC types: the invariant characters are converted through the
  // library's built-in map (code page 1047), not the table.  Its two line
  // ends are both accepted: 0x15 may be U+0085 (NEL) or U+000A, and U+000A
  // may be written as 0x15 or 0x25.  The shift bytes of stateful code pages
  // are not checked.
  void check_invariants() const {
    auto marker_note = [](bool narrowed) {
      return narrowed ? "; the converters use the built-in mapping unless the \"930variant\" "
                        "marker is installed"
                      : "; the converters always use the built-in mapping for it";
    };
    for (const invariant& inv : invariants()) {
      if (is_stateful(unsigned(type_)) && (inv.e == shift_out || inv.e == shift_in)) continue;
      const bytes one(1, char(inv.e));
      const auto t = to_.find(one);
      const bool to_ok =
          t != to_.end() && (t->second == inv.u || (inv.e == 0x15 && t->second == 0x85));
      if (!to_ok)
        warn(file_, t != to_.end() ? line_of(one) : 0,
             "invariant byte " + hex2(inv.e) +
                 (t != to_.end() ? " maps to " + code_point(t->second) : " has no mapping") +
                 ", code page 1047 has " + code_point(inv.u) +
                 marker_note(inv.e >= 0x80 && inv.e <= 0xAF));
      const auto f = from_.find(inv.u);
      const bool from_ok =
          f != from_.end() && (f->second == one || (inv.u == 0x0A && f->second == "\x25"));
      if (!from_ok)
        warn(file_, f != from_.end() ? line_of(inv.u) : 0,
             "invariant character " + code_point(inv.u) +
                 (f != from_.end() ? " maps to " + hex_bytes(f->second) : " has no mapping") +
                 ", code page 1047 has " + hex2(inv.e) +
                 marker_note(inv.u >= 0x60 && inv.u <= 0x7F));
    }
    const bytes b25(1, '\x25');
    const auto t25 = to_.find(b25);
    if (t25 == to_.end() || t25->second != 0x0A)
      warn(file_, t25 != to_.end() ? line_of(b25) : 0,
           "invariant byte 0x25 should map to U+000A; the converters always read it so");
  }

  // Checks a row or node index against the 16 bits that hold it.
  unsigned checked(std::size_t index, std::size_t limit, int line, const char* what) const {
    if (index > limit)
      fail(line, std::string("16-bit index overflow: the table's ") + what +
                     " do not fit in the 16-bit index space (" + std::to_string(index) +
                     " 4-byte units)");
    return unsigned(index);
  }

  // First line (in file order) of the from-mappings with this high byte.
  int from_row_line(unsigned hi) const {
    int line = 0;
    for (auto it = from_.lower_bound(hi << 8); it != from_.end() && it->first >> 8 == hi; ++it) {
      const int l = line_of(it->first);
      if (l && (!line || l < line)) line = l;
    }
    return line;
  }

  // Types 1 and 8.
  void build_sbcs() {
    unsigned subst = 0x3F;
    if (!cm_.subchar.empty()) {
      if (cm_.subchar.size() != 1)
        fail(cm_.subchar_line, "a single-byte table needs a one-byte <subchar>");
      subst = static_cast<unsigned char>(cm_.subchar[0]);
    }
    const bytes sub(1, char(subst));
    // subst_ucs: the code point that genuinely maps to the substitution byte;
    // the round-trip one when there is one.
    std::vector<char32_t> candidates;
    for (const auto& [u, b] : from_)
      if (b == sub) candidates.push_back(u);
    unsigned subst_ucs = none16;
    const auto t = to_.find(sub);
    if (t != to_.end() &&
        std::find(candidates.begin(), candidates.end(), t->second) != candidates.end())
      subst_ucs = unsigned(t->second);
    else if (!candidates.empty()) subst_ucs = unsigned(candidates.front());
    std::set<unsigned> invariant_values;
    for (const invariant& inv : invariants()) invariant_values.insert(unsigned(inv.u));
    for (char32_t u : candidates) {
      const bool looked_up =
          family_ == family::sbcs ? u >= 0x80 : !(u <= 0xFF && invariant_values.count(unsigned(u)));
      if ((u != subst_ucs || u == 0xFFFF) && looked_up)
        warn(file_, line_of(u),
             code_point(u) + " maps to the substitution byte " + hex2(subst) +
                 ", which the converters write as the question mark for every code point but " +
                 code_point(subst_ucs));
    }
    if (family_ == family::eb_sbcs) img_.put16(L::scheme, L::ebcdic_scheme);
    img_.put16(L::subst_ucs, subst_ucs);
    img_.put8(L::subst_byte, subst);
    for (unsigned c = 0; c < 256; ++c) {
      const auto m = to_.find(bytes(1, char(c)));
      img_.put16(L::to_map + 2 * c, m != to_.end() ? unsigned(m->second) : none16);
    }
    for (unsigned hi = 0; hi < 256; ++hi) {
      block row(256, static_cast<unsigned char>(subst));
      for (auto it = from_.lower_bound(hi << 8); it != from_.end() && it->first >> 8 == hi; ++it)
        row[it->first & 0xFF] = static_cast<unsigned char>(it->second[0]);
      img_.put16(L::from_index + 2 * hi,
                 checked(area_.add(row), 0xFFFF, from_row_line(hi), "from-rows"));
    }
  }

  // The byte-structure block, after the data area.
  void write_structure() {
    const std::size_t off = img_.b.size();
    img_.put32(L::structure, std::uint32_t(off));
    block blk;
    append16(blk, unsigned(structure_.size()));
    append16(blk, 0);
    const std::array<bool, 256> restart = restart_set(structure_);
    for (unsigned i = 0; i < 32; ++i) {
      unsigned bits = 0;
      for (unsigned k = 0; k < 8; ++k)
        if (restart[8 * i + k]) bits |= 1u << k;
      blk.push_back(static_cast<unsigned char>(bits));
    }
    for (const state_row& row : structure_)
      for (int e : row)
        blk.push_back(static_cast<unsigned char>(e == st_illegal ? L::st_illegal
                                                 : e == st_final ? L::st_final
                                                                 : unsigned(e)));
    img_.b.insert(img_.b.end(), blk.begin(), blk.end());
  }

  // The number of bytes after state s up to the end of a character, when
  // it is the same on every way; -1 when ways differ or none ends.
  int depth(std::size_t s) const {
    int d = -2;
    for (int e : structure_[s]) {
      int k = -2;
      if (e == st_final) {
        k = 1;
      } else if (e >= 0) {
        const int below = depth(std::size_t(e));
        k = below < 0 ? -1 : below + 1;
      }
      if (k == -2) continue;
      if (k == -1 || (d != -2 && d != k)) return -1;
      d = k;
    }
    return d == -2 ? -1 : d;
  }

  // Types 2 and 4.
  void build_dbcs() {
    std::set<unsigned> singles, leads;
    auto note = [&](const bytes& b) {
      (b.size() == 1 ? singles : leads).insert(static_cast<unsigned char>(b[0]));
    };
    for (const auto& [b, u] : to_) note(b);
    for (const auto& [u, b] : from_) note(b);
    if (family_ == family::dbcs) {
      for (unsigned c : singles)
        if (leads.count(c)) {
          const bytes one(1, char(c));
          fail(line_of(one), "byte " + hex2(c) +
                                 " is both a single-byte character and the first byte of a "
                                 "double-byte character");
        }
      // The lead bytes are those of the byte structure, so that a lead byte
      // of a row without characters still takes its trail byte.
      structure_ = byte_structure(cm_, type_);
      for (unsigned c = 0; c < 256; ++c) {
        const int e = structure_[0][c];
        if (e >= 0) {
          for (int f : structure_[std::size_t(e)])
            if (f >= 0)
              fail(structure_line(), "byte " + hex2(c) +
                                         " begins characters of more than two bytes, which a "
                                         "double-byte table cannot hold");
          leads.insert(c);
        }
        img_.put8(L::byte_type + c, e == st_final ? 1 : e >= 0 ? 2 : 0);
      }
    } else {
      structure_ = byte_structure(cm_, type_);
      // The stateful converters read a to-row for every first byte of the
      // double-byte state.
      for (unsigned c = 0x40; c <= 0xFE; ++c) leads.insert(c);
    }
    std::vector<unsigned> row(256, none16);
    for (unsigned c = 0; c < 256; ++c) {
      const auto m = to_.find(bytes(1, char(c)));
      if (m != to_.end()) row[c] = unsigned(m->second);
    }
    img_.put16(L::to_map, checked(area_.add(row16(row)), 0xFFFF, 0, "to-rows"));
    for (unsigned lead : leads) {
      std::fill(row.begin(), row.end(), none16);
      const bytes lb(1, char(lead));
      int line = 0;
      for (auto it = to_.lower_bound(lb); it != to_.end() && it->first[0] == lb[0]; ++it) {
        if (it->first.size() != 2) continue;  // the single byte of the same value (type 4)
        row[static_cast<unsigned char>(it->first[1])] = unsigned(it->second);
        if (!line) line = line_of(it->first);
      }
      img_.put16(L::to_map + 2 * lead, checked(area_.add(row16(row)), 0xFFFF, line, "to-rows"));
    }
    for (unsigned hi = 0; hi < 256; ++hi) {
      std::fill(row.begin(), row.end(), none16);
      for (auto it = from_.lower_bound(hi << 8); it != from_.end() && it->first >> 8 == hi; ++it) {
        const auto* b = reinterpret_cast<const unsigned char*>(it->second.data());
        row[it->first & 0xFF] = it->second.size() == 1 ? b[0] : unsigned(b[0]) << 8 | b[1];
      }
      img_.put16(L::from_index + 2 * hi,
                 checked(area_.add(row16(row)), 0xFFFF, from_row_line(hi), "from-rows"));
    }
  }

  // Type 3: trie nodes for the to-direction, from-rows of from-entries with
  // prefix records for the from-direction.  Layout: prefix records first (at
  // the start of the data area, so that their 16-byte index is known before
  // the rows that name them), then the trie nodes, then the from-rows.
  void build_mbcs() {
    unsigned length[256] = {};
    auto note = [&](const bytes& b, int line) {
      const unsigned c = static_cast<unsigned char>(b[0]);
      if (length[c] && length[c] != b.size())
        fail(line, "byte " + hex2(c) + " begins characters of " + std::to_string(length[c]) +
                       " and of " + std::to_string(b.size()) + " bytes");
      length[c] = unsigned(b.size());
    };
    for (const mapping_line& ml : cm_.lines) note(ml.b, ml.line);
    // The lengths come from the byte structure, so that a lead byte without
    // characters still announces its length.
    structure_ = byte_structure(cm_, type_);
    for (unsigned c = 0; c < 256; ++c) {
      const int e = structure_[0][c];
      unsigned len = e == st_final ? 1 : 0;
      if (e >= 0) {
        const int d = depth(std::size_t(e));
        if (d < 1 || d > 254)
          fail(structure_line(), "the characters that begin with byte " + hex2(c) +
                                     " do not all have the same length");
        len = unsigned(d) + 1;
      }
      if (length[c] && length[c] != len)
        fail(structure_line(), "byte " + hex2(c) + " begins characters of " +
                                   std::to_string(length[c]) +
                                   " bytes, but the byte structure says " + std::to_string(len));
      length[c] = len;
    }
    for (unsigned c = 0; c < 256; ++c) img_.put8(L::byte_type + c, length[c] ? length[c] : 0xFF);
    for (const mapping_line& ml : cm_.lines)
      if (ml.b.size() > 4) {
        warn(file_, ml.line,
             hex_bytes(ml.b) +
                 " is longer than four bytes, the longest character the per-character functions "
                 "handle");
        break;
      }

    // Prefix records, ordered by length and then by their bytes.
    std::vector<bytes> prefixes;
    for (const auto& [u, b] : from_)
      if (b.size() >= 2) prefixes.push_back(b.substr(0, b.size() - 2));
    std::sort(prefixes.begin(), prefixes.end(), [](const bytes& a, const bytes& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
    std::map<bytes, unsigned> prefix_index;
    for (const bytes& p : prefixes) {
      block rec(L::prefix_unit, 0);
      std::copy(p.begin(), p.end(), rec.begin());
      rec[14] = static_cast<unsigned char>(p.size());
      // The records open the data area, so each lands on a 16-byte boundary.
      const std::size_t unit = area_.add(rec);
      if (unit * L::row_unit % L::prefix_unit != 0)
        fail(0, "internal error: misaligned prefix record");
      const std::size_t index = unit * L::row_unit / L::prefix_unit;
      prefix_index[p] = checked(index, 0xFFFE, 0, "prefix records");
    }

    // The trie: one node per prefix of a to-direction sequence.
    for (unsigned c = 0; c < 256; ++c) {
      if (length[c] == 1) {
        const auto m = to_.find(bytes(1, char(c)));
        img_.put16(L::to_map + 2 * c, m != to_.end() ? unsigned(m->second) : none16);
        continue;
      }
      unsigned entry = none16;
      if (length[c] >= 2) {
        const bytes lead(1, char(c));
        auto first = to_.lower_bound(lead), last = first;
        while (last != to_.end() && last->first[0] == lead[0]) ++last;
        if (first != last) entry = node(first, last, 1, length[c]);
      }
      img_.put16(L::to_map + 2 * c, entry);
    }

    for (unsigned hi = 0; hi < 256; ++hi) {
      block row;
      row.reserve(1024);
      for (unsigned lo = 0; lo < 256; ++lo) {
        const auto it = from_.find(char32_t(hi << 8 | lo));
        if (it == from_.end()) {
          append16(row, none16);
          append16(row, none16);
          continue;
        }
        const bytes& b = it->second;
        const auto* p = reinterpret_cast<const unsigned char*>(b.data());
        if (b.size() == 1) {
          append16(row, none16);
          append16(row, p[0]);
        } else {
          append16(row, prefix_index.at(b.substr(0, b.size() - 2)));
          append16(row, unsigned(p[b.size() - 2]) << 8 | p[b.size() - 1]);
        }
      }
      img_.put16(L::from_index + 2 * hi,
                 checked(area_.add(row), 0xFFFF, from_row_line(hi), "from-rows"));
    }
  }

  // Emits the trie node for the byte at `depth` of the sequences [first,
  // last) (all `len` bytes long, sharing their first `depth` bytes) and
  // returns its index.
  using to_iter = std::map<bytes, char32_t>::const_iterator;
  unsigned node(to_iter first, to_iter last, std::size_t depth, std::size_t len) {
    const unsigned lo = static_cast<unsigned char>(first->first[depth]);
    const unsigned hi = static_cast<unsigned char>(std::prev(last)->first[depth]);
    std::vector<unsigned> entries(hi - lo + 1, none16);
    for (auto it = first; it != last;) {
      const char c = it->first[depth];
      auto end = it;
      while (end != last && end->first[depth] == c) ++end;
      entries[static_cast<unsigned char>(c) - lo] =
          depth + 1 == len ? unsigned(it->second) : node(it, end, depth + 1, len);
      it = end;
    }
    block blk;
    append16(blk, unsigned(entries.size()));
    append16(blk, lo);
    for (unsigned e : entries) append16(blk, e);
    return checked(area_.add(blk), 0xFFFE, line_of(first->first), "trie nodes");
  }

  // Type 10: the range-list block.
  struct record {
    unsigned first, last, kind, base;
  };
  struct item {
    unsigned key, value;
    bool single_byte;  // from-direction result that is one byte (kind 3)
  };

  // Cuts sorted items into range records: runs where key and value both step
  // by one become kind 2 when they are long (or stand alone), single-byte
  // results kind 3; the rest are kind 1 with a value list.  In the
  // to-direction (holes true) a kind 1 record may span up to four keys
  // without a mapping (held as 0xFFFF); in the from-direction it may not,
  // since every value-list element is a code number.
  static void cut(const std::vector<item>& items, bool holes, std::vector<record>& recs,
                  std::vector<unsigned>& values) {
    constexpr std::size_t long_run = 8, max_hole = 4;
    std::size_t i = 0;
    const std::size_t n = items.size();
    auto run_end = [&](std::size_t s) {
      std::size_t e = s + 1;
      while (e < n && items[e].key == items[e - 1].key + 1 &&
             items[e].value == items[e - 1].value + 1 &&
             items[e].single_byte == items[s].single_byte &&
             (!items[s].single_byte || items[e].value <= 0xFF))
        ++e;
      return e;
    };
    while (i < n) {
      std::size_t e = run_end(i);
      if (items[i].single_byte) {
        recs.push_back({items[i].key, items[e - 1].key, 3, items[i].value});
        i = e;
        continue;
      }
      if (e - i >= long_run) {
        recs.push_back({items[i].key, items[e - 1].key, 2, items[i].value});
        i = e;
        continue;
      }
      // A kind 1 stretch: short runs up to the next long run, single-byte
      // result or hole too wide.
      std::size_t s = i;
      std::size_t j = e;
      while (j < n && !items[j].single_byte &&
             items[j].key - items[j - 1].key - 1 <= (holes ? max_hole : 0)) {
        const std::size_t je = run_end(j);
        if (je - j >= long_run) break;
        j = je;
      }
      if (run_end(s) == j) {
        recs.push_back({items[s].key, items[j - 1].key, 2, items[s].value});
      } else {
        recs.push_back({items[s].key, items[j - 1].key, 1, unsigned(values.size())});
        unsigned key = items[s].key;
        for (std::size_t k = s; k < j; ++k) {
          while (key < items[k].key) {
            values.push_back(none16);
            ++key;
          }
          values.push_back(items[k].value);
          ++key;
        }
      }
      i = j;
    }
  }

  // Cuts the items block by block (the 512-key blocks of the list's index,
  // where every lookup starts its walk), so that a walk meets few records:
  // a block whose items cut() makes into more than `few` records becomes as
  // few as it can be, one record per stretch without a single-byte result
  // (and, in the from-direction, without an unmapped key; in the
  // to-direction the one record then spans the whole block), while the
  // value list keeps within reach of a 16-bit base.
  static void cut_by_block(const std::vector<item>& items, bool holes, std::vector<record>& recs,
                           std::vector<unsigned>& values) {
    constexpr std::size_t few = 1;
    std::size_t i = 0;
    const std::size_t n = items.size();
    while (i < n) {
      const unsigned blk = items[i].key >> 9;
      std::size_t e = i;
      while (e < n && items[e].key >> 9 == blk) ++e;
      const std::vector<item> part(items.begin() + std::ptrdiff_t(i),
                                   items.begin() + std::ptrdiff_t(e));
      std::vector<record> r;
      std::vector<unsigned> v;
      cut(part, holes, r, v);
      if (r.size() > few) {
        std::vector<record> fr;
        std::vector<unsigned> fv;
        stretches(part, holes, fr, fv);
        // In the to-direction the block's one record covers all its keys
        // (the unmapped ones as holes), so that a converter may take it for
        // the whole block without walking.
        if (holes && fr.size() == 1 && fr[0].kind == 1) {
          const unsigned lo = blk << 9, hi = std::min(lo + 511, 0xFFFEu);
          fv.insert(fv.begin(), fr[0].first - lo, none16);
          fv.insert(fv.end(), hi - fr[0].last, none16);
          fr[0].first = lo;
          fr[0].last = hi;
        }
        if (fr.size() < r.size() && values.size() + fv.size() <= 0xFFFF) {
          r = std::move(fr);
          v = std::move(fv);
        }
      }
      for (record& x : r) {
        if (x.kind == 1) x.base += unsigned(values.size());
        recs.push_back(x);
      }
      values.insert(values.end(), v.begin(), v.end());
      i = e;
    }
  }

  // One record per stretch of items: kind 3 for single-byte results (as in
  // cut()), kind 2 for a stretch where key and result step by one, kind 1
  // otherwise (bridging any unmapped keys in the to-direction, none in the
  // from-direction).
  static void stretches(const std::vector<item>& items, bool holes, std::vector<record>& recs,
                        std::vector<unsigned>& values) {
    std::size_t i = 0;
    const std::size_t n = items.size();
    while (i < n) {
      if (items[i].single_byte) {
        std::size_t e = i + 1;
        while (e < n && items[e].single_byte && items[e].key == items[e - 1].key + 1 &&
               items[e].value == items[e - 1].value + 1 && items[e].value <= 0xFF)
          ++e;
        recs.push_back({items[i].key, items[e - 1].key, 3, items[i].value});
        i = e;
        continue;
      }
      std::size_t e = i + 1;
      bool linear = true;
      while (e < n && !items[e].single_byte && (holes || items[e].key == items[e - 1].key + 1)) {
        linear = linear && items[e].key == items[e - 1].key + 1 &&
                 items[e].value == items[e - 1].value + 1;
        ++e;
      }
      if (linear) {
        recs.push_back({items[i].key, items[e - 1].key, 2, items[i].value});
      } else {
        recs.push_back({items[i].key, items[e - 1].key, 1, unsigned(values.size())});
        unsigned key = items[i].key;
        for (std::size_t k = i; k < e; ++k) {
          for (; key < items[k].key; ++key) values.push_back(none16);
          values.push_back(items[k].value);
          ++key;
        }
      }
      i = e;
    }
  }

  void build_gb18030() {
    std::vector<item> to_items, from_items;
    for (const auto& [b, u] : to_)
      if (b.size() > 1) to_items.push_back({unsigned(gb_number(b)), unsigned(u), false});
    std::sort(to_items.begin(), to_items.end(),
              [](const item& a, const item& b) { return a.key < b.key; });
    for (const auto& [u, b] : from_) {
      if (u < 0x80) continue;  // never looked up: the ASCII fast path
      if (b.size() == 1) {
        // U+FFFF written as 0x3F is what the list's last record gives anyway.
        if (u == 0xFFFF && b[0] == 0x3F) continue;
        from_items.push_back({unsigned(u), static_cast<unsigned char>(b[0]), true});
      } else {
        from_items.push_back({unsigned(u), unsigned(gb_number(b)), false});
      }
    }
    std::vector<record> from_recs, to_recs;
    std::vector<unsigned> from_values, to_values;
    cut_by_block(from_items, false, from_recs, from_values);
    cut_by_block(to_items, true, to_recs, to_values);
    // Every walk must end inside its list: the from-direction list covers
    // U+FFFF (unmapped: one byte 0x3F, from a record of kind 3), the
    // to-direction list ends with a record above every key.
    if (from_recs.empty() || from_recs.back().last != 0xFFFF)
      from_recs.push_back({0xFFFF, 0xFFFF, 3, 0x3F});
    to_recs.push_back({0xFFFF, 0xFFFF, 0, 0});

    std::vector<unsigned> elements;
    auto emit_list = [&](const std::vector<record>& recs, const std::vector<unsigned>& values,
                         const char* what, std::uint32_t starts[3]) {
      starts[0] = std::uint32_t(elements.size());
      for (const record& r : recs) {
        if (r.base > 0xFFFF)
          fail(0, std::string("the ") + what + " value list is too long for a 16-bit base");
        elements.insert(elements.end(), {r.first, r.last, r.kind, r.base});
      }
      starts[1] = std::uint32_t(elements.size());
      for (unsigned blk = 0; blk < 128; ++blk) {
        std::size_t k = 0;
        while (recs[k].last < blk << 9) ++k;
        if (4 * k > 0xFFFF)
          fail(0, std::string("the ") + what + " range list has too many records for its index");
        elements.push_back(unsigned(k));
      }
      starts[2] = std::uint32_t(elements.size());
      elements.insert(elements.end(), values.begin(), values.end());
    };
    std::uint32_t from_starts[3], to_starts[3];
    emit_list(from_recs, from_values, "from-direction", from_starts);
    emit_list(to_recs, to_values, "to-direction", to_starts);

    const std::size_t offset = data_start;  // the block opens the data area
    if (offset > 0xFFFF) fail(0, "gb_block does not fit in 16 bits");
    img_.put16(L::gb_block, unsigned(offset));
    block blk(L::gb_elements, 0);
    const std::uint32_t fields[8] = {from_starts[0], from_starts[1], from_starts[2], 0,
                                     to_starts[0],   to_starts[1],   to_starts[2],   0};
    for (std::size_t f = 0; f < 8; ++f)
      for (std::size_t k = 0; k < 4; ++k)
        blk[4 * f + k] = static_cast<unsigned char>(fields[f] >> (8 * k));
    for (unsigned e : elements) append16(blk, e);
    area_.add(blk);
  }

  int structure_line() const { return cm_.state_lines.empty() ? 0 : cm_.state_lines[0]; }

  const charmap& cm_;
  int type_;
  family family_;
  std::vector<state_row> structure_;
  std::string name_;
  std::string file_;
  std::map<bytes, char32_t> to_;
  std::map<char32_t, bytes> from_;
  image img_;
  data_area area_;
};

}  // namespace

std::vector<unsigned char> compile(const charmap& cm, int type, const std::string& name) {
  return compiler(cm, type, name).run();
}

}  // namespace zel::mktable

// GB18030 (type 10).  Two-byte codes and the four-byte codes of the BMP go
// through the range lists of the table's GB18030 block; the four-byte codes
// of the supplementary planes are computed.
#include "codeset/table_view.hpp"
#include "conv/gb18030_codes.hpp"
#include "conv/units.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

// The reader's four-byte code number, gb18030::four_byte_number with the
// bytes' offsets folded into one constant: what the folded form gives for
// the first four-byte code, 0x81 0x30 0x81 0x30, less its number.
constexpr std::int32_t four_byte_fold =
    ((((0x81 - 0x80) * 10 + 0x30) * gb18030::lead_bytes + 0x81) * 10 + 0x30) - gb18030::four_byte_first;
static_assert(four_byte_fold == 50351);

// The block's u16 element array and the starts of one direction's lists.
class gb_lists {
 public:
  gb_lists(const table_view& t, int dir) noexcept : t_(t) {
    const std::size_t block = t.u16(layout::gb_block);
    base_ = block + layout::gb_elements;
    list_ = t.u32(block + 16 * std::size_t(dir));
    index_ = t.u32(block + 16 * std::size_t(dir) + 4);
    values_ = t.u32(block + 16 * std::size_t(dir) + 8);
  }
  std::uint32_t el(std::size_t i) const noexcept { return t_.u16(base_ + 2 * i); }
  // Position of the first record to examine for key.
  std::size_t start(std::uint32_t key) const noexcept {
    return list_ + 4 * std::size_t(el(index_ + (key >> 9)));
  }
  std::uint32_t value(std::uint32_t pos) const noexcept { return el(values_ + pos); }

 private:
  table_view t_;
  std::size_t base_;
  std::size_t list_, index_, values_;
};

struct gb18030_reader : stateless_reader, substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = false;
  explicit gb18030_reader(const cs_t& cs) noexcept
      : substitutions(cs), to(table_view(cs.table), 1) {}
  static read_result ill_formed(std::uint32_t len) noexcept {
    read_result r{question_mark, len};
    r.bad = bad_malformed;
    return r;
  }

  // The to-direction lookup: the last covering record of kind 1 or 2 wins;
  // 0xFFFF when none covers the key or its value is 0xFFFF (no mapping).
  std::uint32_t lookup(std::uint32_t k) const noexcept {
    std::uint32_t r = 0xFFFF;
    for (std::size_t p = to.start(k); k >= to.el(p); p += 4) {
      const std::uint32_t first = to.el(p);
      if (k > to.el(p + 1)) continue;
      const std::uint32_t kind = to.el(p + 2), base = to.el(p + 3);
      if (kind == 1) r = to.value(base + (k - first));
      else if (kind == 2) r = base + (k - first);
    }
    return r;
  }

  // The byte structure is GB18030's own: a first byte 0x81-0xFE, then a
  // second byte 0x40-0x7E or 0x80-0xFE (two-byte code) or 0x30-0x39 followed
  // by 0x81-0xFE and 0x30-0x39 (four-byte code).  A sequence that breaks it
  // ends before the first later byte that can begin a character: the
  // digits and every other byte below 0x80 do; 0xFF does not, so a second
  // byte 0xFF goes with the first.
  [[gnu::always_inline]] read_result read(const cs_t&, const unit* p, const unit* end) const noexcept {
    const std::int32_t b1 = *p;
    if (b1 == 0x80 || b1 == 0xFF) return ill_formed(1);
    const std::ptrdiff_t avail = end - p;
    if (avail < 2) return {0, 0};
    const std::int32_t b2 = p[1];
    std::int32_t k;
    std::uint32_t len;
    if (b2 >= 0x40) [[likely]] {
      if (b2 == 0x7F || b2 == 0xFF) return ill_formed(b2 == 0xFF ? 2u : 1u);
      k = gb18030::trail_bytes * (b1 - 0x81) + (b2 - 0x3F);
      len = 2;
    } else if (unsigned(b2 - 0x30) < 10) {
      // A bad third or fourth byte leaves the digit b2 to be read again.
      if (avail >= 3 && unsigned(p[2] - 0x81) > 0x7D) return ill_formed(1);
      if (avail < 4) return {0, 0};
      if (unsigned(p[3] - 0x30) > 9) return ill_formed(1);
      k = ((((b1 - 0x80) * 10 + b2) * gb18030::lead_bytes + p[2]) * 10 + p[3]) - four_byte_fold;
      len = 4;
    } else {
      return ill_formed(1);
    }
    std::uint32_t v = 0xFFFF;
    if (k >= 0 && k <= 0xFFFE) v = lookup(std::uint32_t(k));
    else if (k >= gb18030::supplementary_first && k <= gb18030::supplementary_last)
      v = std::uint32_t(k - gb18030::supplementary_bias);
    if (v != 0xFFFF) return {v, len};
    read_result r{question_mark, len};  // a code without a character
    r.bad = bad_unmapped;
    return r;
  }
  gb_lists to;
};

struct gb18030_writer : substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = false;
  explicit gb18030_writer(const cs_t& cs) noexcept
      : substitutions(cs), from(table_view(cs.table), 0) {}

  static bool four(std::uint32_t t, unit*& o, unit* end) noexcept {
    if (!fits(o, end, 4)) return false;
    o[3] = static_cast<unit>(0x30 + t % 10);
    t /= 10;
    o[2] = static_cast<unit>(0x81 + t % gb18030::lead_bytes);
    t /= gb18030::lead_bytes;
    o[1] = static_cast<unit>(0x30 + t % 10);
    o[0] = static_cast<unit>(0x81 + t / 10);
    o += 4;
    return true;
  }

  bool write(cs_t&, std::uint32_t v, unit*& o, unit* end) const noexcept {
    if (v <= 0x7F) {
      *o++ = static_cast<unit>(v);
      return true;
    }
    if (v >= 0x10000) {
      if (v > 0x10FFFF) {
        if (refuse()) return false;
        *o++ = question_mark;
        substituted();
        return true;
      }
      return four(v + gb18030::supplementary_place_bias, o, end);
    }
    // The from-direction lookup: the first covering record decides.
    for (std::size_t p = from.start(v); v >= from.el(p); p += 4) {
      const std::uint32_t first = from.el(p);
      if (v > from.el(p + 1)) continue;
      const std::uint32_t kind = from.el(p + 2), base = from.el(p + 3);
      const std::uint32_t m = kind == 1 ? from.value(base + (v - first))
                              : kind == 2 ? base + (v - first)
                                          : 0;
      if (m == 0) {
        *o++ = static_cast<unit>(base + v - first);
        return true;
      }
      if (m <= gb18030::two_byte_last) {
        if (!fits(o, end, 2)) return false;
        o[0] = static_cast<unit>(0x81 + (m - 1) / gb18030::trail_bytes);
        o[1] = static_cast<unit>(0x40 + (m - 1) % gb18030::trail_bytes);
        o += 2;
        return true;
      }
      return four(m - gb18030::four_byte_first, o, end);
    }
    if (refuse()) return false;  // no mapping
    *o++ = question_mark;
    substituted();
    return true;
  }
  gb_lists from;
};

}  // namespace
}  // namespace zel::conv

extern "C" {

ZEL_API int ascii_gb18030_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                    ucs2_t* outend) {
  return convert<gb18030_reader, ucs2_split_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_gb18030_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                    char* outend) {
  return convert<gb18030_reader, utf8_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_gb18030_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend,
                                      char** out, char* outend) {
  return convert<ucs2_pair_reader, gb18030_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_gb18030_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                      char* outend) {
  return convert<utf8_reader, gb18030_writer>(cs, in, inend, out, outend);
}

}  // extern "C"

// ASCII double-byte code pages (type 2).  byte_type tells a single-byte
// character (1) from the lead byte of a double-byte one (2); to-rows give
// the value of each byte or trail byte, 16-bit from-rows the native code.
#include "codeset/table_view.hpp"
#include "conv/byte_structure.hpp"
#include "conv/simd.hpp"
#include "conv/units.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

struct dbcs_reader : stateless_reader, substitutions {
  using unit = unsigned char;
  explicit dbcs_reader(const cs_t& cs) noexcept
      : substitutions(cs), t(cs.table), data(t.data_offset()), single(t.row(t.to_map(0))), shape(t) {}
  read_result read(const cs_t&, const unit* p, const unit* end) const noexcept {
    const unsigned b = *p;
    switch (t.byte_type(b)) {
      case 1: {
        const std::uint32_t v = t.u16(single + 2 * b);
        if (v != 0xFFFF) return {v, 1};
        return substitute({1, bad_unmapped});
      }
      case 2: {
        if (end - p < 2) return {0, 0};  // the trail byte is still to come
        const std::uint32_t v = pair(b, p[1]);
        if (v != 0xFFFF) return {v, 2};
        // Unassigned, or a byte that cannot follow this lead: the structure
        // says how much of it goes into the one substitution.
        return substitute(shape.bad_length(p, end, 2));
      }
      default:
        return substitute({1, bad_malformed});
    }
  }
  static read_result substitute(const bad_sequence& s) noexcept {
    read_result r{question_mark, s.length};
    r.bad = s.kind;
    return r;
  }
  // The value of the double-byte character lead trail, 0xFFFF for none.
  std::uint32_t pair(unsigned lead, unsigned trail) const noexcept {
    return t.u16(data + layout::row_unit * t.to_map(lead) + 2 * std::size_t(trail));
  }
  table_view t;
  std::size_t data;  // the data area's offset, read once per call
  std::size_t single;
  byte_structure shape;
};

struct dbcs_writer : substitutions {
  using unit = unsigned char;
  explicit dbcs_writer(const cs_t& cs) noexcept
      : substitutions(cs), t(cs.table), data(t.data_offset()) {}
  bool write(cs_t&, std::uint32_t v, unit*& o, unit* end) const noexcept {
    std::uint32_t c =
        v > 0xFFFF ? 0xFFFF : t.u16(data + layout::row_unit * t.from_index(v >> 8) + 2 * (v & 0xFF));
    if (c == 0xFFFF) {
      if (refuse()) return false;
      substituted();  // one byte: the loop has found room for it
      c = 0x3F;
    }
    if (c <= 0xFF) {
      *o++ = static_cast<unit>(c);
      return true;
    }
    if (end - o < 2) return false;
    o[0] = static_cast<unit>(c >> 8);
    o[1] = static_cast<unit>(c);
    o += 2;
    return true;
  }
  table_view t;
  std::size_t data;  // the data area's offset, read once per call
};

}  // namespace

// The to-directions' block path: runs of double-byte characters (and ASCII
// between them) in one loop with a single type test per character; it stops
// at anything that does not convert.
template <class Writer>
struct dbcs_to_block {
  template <class Out>
  static bool run(dbcs_reader& r, Writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, Out*& o, Out* out_end) noexcept {
    if (simd::active == simd::isa::portable) return false;
    const unsigned char* q = p;
    Out* b = o;
    while (end - q >= 2 && b != out_end) {
      const unsigned lead = q[0];
      if (lead < 0x80) {
        const std::size_t left = std::size_t(end - q), room = std::size_t(out_end - b);
        const std::size_t n = simd::copy_ascii_run(q, left < room ? left : room, b);
        q += n;
        b += n;
        continue;
      }
      if (r.t.byte_type(lead) != 2) break;
      const std::uint32_t v = r.pair(lead, q[1]);
      // What does not convert is the per-character step's to measure.
      if (v == 0xFFFF || !w.write(cs, v, b, out_end)) break;
      q += 2;
    }
    const bool moved = q != p;
    p = q;
    o = b;
    return moved;
  }
};
template <>
struct pair_block<dbcs_reader, ucs2_writer> : dbcs_to_block<ucs2_writer> {};
template <>
struct pair_block<dbcs_reader, utf8_writer> : dbcs_to_block<utf8_writer> {};

}  // namespace zel::conv

extern "C" {

ZEL_API int ascii_dbcs_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                 ucs2_t* outend) {
  return convert<dbcs_reader, ucs2_writer, end_to, true>(cs, in, inend, out, outend);
}

ZEL_API int ascii_dbcs_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                 char* outend) {
  return convert<dbcs_reader, utf8_writer, end_to, true>(cs, in, inend, out, outend);
}

ZEL_API int ascii_dbcs_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                   char* outend) {
  return convert<ucs2_pair_reader, dbcs_writer, end_from, true>(cs, in, inend, out, outend);
}

ZEL_API int ascii_dbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                   char* outend) {
  return convert<utf8_reader, dbcs_writer, end_from, true>(cs, in, inend, out, outend);
}

}  // extern "C"

// ASCII multi-byte code pages (type 3).  byte_type gives a lead byte's
// character length; the to-direction walks one trie node per further byte,
// the from-direction reads a from-entry (prefix record, last two bytes).
// The block paths read the table's derived view where it has one
// (codeset/mbcs_view.hpp): to Unicode a two-byte character's value is one
// entry of its flat pairs; from UCS-2 a from-entry that names the view's
// two-byte prefix record is the two bytes of its code.
#include <type_traits>

#include "codeset/mbcs_view.hpp"
#include "codeset/table_view.hpp"
#include "conv/byte_structure.hpp"
#include "conv/simd.hpp"
#include "conv/simd_dbcs.hpp"
#include "conv/simd_mbcs.hpp"
#include "conv/units.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

struct mbcs_reader : stateless_reader, substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = false;
  explicit mbcs_reader(const cs_t& cs) noexcept
      : substitutions(cs),
        t(cs.table),
        data(t.data_offset()),
        shape(t),
        view(mbcs_view_of(cs.table)) {}
  read_result read(const cs_t&, const unit* p, const unit* end) const noexcept {
    const unsigned b = *p;
    const unsigned type = t.byte_type(b);
    // 0xFF starts no character.  0 names no length; taken as one, such a
    // byte consumes itself so the conversion always moves on.
    if (type == 0xFF || type == 0) return substitute({1, bad_malformed});
    std::uint32_t v = t.to_map(b);
    if (type == 1) return v != 0xFFFF ? read_result{v, 1} : substitute({1, bad_unmapped});
    if (end - p < std::ptrdiff_t(type)) {
      // Cut off by the input end, unless what is there already fails.
      return substitute(shape.bad_length(p, end, type));
    }
    for (unsigned i = 1; i < type && v != 0xFFFF; ++i) v = step(v, p[i]);
    if (v != 0xFFFF) return {v, type};
    return substitute(shape.bad_length(p, end, type));
  }
  static read_result substitute(const bad_sequence& s) noexcept {
    read_result r{question_mark, s.length};
    r.bad = s.kind;
    return r;
  }
  // Trie node `node` (not 0xFFFF) followed by byte c: the next node, or the
  // value after a character's last byte; 0xFFFF for none.  A byte below the
  // node's first wraps and tests too big.
  std::uint32_t step(std::uint32_t node, unsigned c) const noexcept {
    const std::size_t at = data + layout::row_unit * node;
    const unsigned i = c - t.u16(at + 2);
    return i >= t.u16(at) ? 0xFFFF : t.u16(at + 4 + 2 * std::size_t(i));
  }
  // The block path's hooks (two_byte_run): ASCII between the characters,
  // the lead bytes of two-byte characters, and the value of one.
  static constexpr bool ascii_in_runs = true;
  bool is_lead(unsigned b) const noexcept { return t.byte_type(b) == 2; }
  std::uint32_t pair(unsigned lead, unsigned trail) const noexcept {
    const std::uint32_t node = t.to_map(lead);
    return node == 0xFFFF ? 0xFFFF : step(node, trail);
  }
  table_view t;
  std::size_t data;  // the data area's offset, read once per call
  byte_structure shape;
  const mbcs_view* view;  // the derived view, or null
};

// two_byte_run's hooks through the view: every byte from 0x80 on is tried
// as a lead, since a byte that leads no two-byte character has no value
// with any second byte there.  (The view's two pointers are copied, so
// that byte stores do not make the compiler read them again.)
struct mbcs_view_pairs {
  explicit mbcs_view_pairs(const mbcs_view& v) noexcept : row_of(v.row_of), rows(v.rows) {}
  static constexpr bool ascii_in_runs = true;
  static bool is_lead(unsigned) noexcept { return true; }
  std::uint32_t pair(unsigned lead, unsigned trail) const noexcept {
    if (trail < 0x80) return 0xFFFF;  // left to the trie
    return rows[std::size_t(row_of[lead - 0x80]) * pair_row + (trail - 0x80)];
  }
  const std::uint16_t* row_of;
  const std::uint16_t* rows;
};

struct mbcs_writer : substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = false;
  explicit mbcs_writer(const cs_t& cs) noexcept
      : substitutions(cs), t(cs.table), data(t.data_offset()), view(mbcs_view_of(cs.table)) {}
  bool write(cs_t&, std::uint32_t v, unit*& o, unit* end) const noexcept {
    if (v > 0xFFFF) {  // a supplementary character: no table holds one
      if (refuse()) return false;
      *o++ = question_mark;
      substituted();
      return true;
    }
    const std::size_t entry = data + layout::row_unit * t.from_index(v >> 8) + 4 * (v & 0xFF);
    const std::uint16_t p = t.u16(entry);
    const std::uint32_t w = t.u16(entry + 2);
    if (w <= 0xFF) {
      *o++ = static_cast<unit>(w);
      return true;
    }
    if (p == 0xFFFF) {
      if (refuse()) return false;
      *o++ = question_mark;
      substituted();
      return true;
    }
    const std::size_t rec = data + layout::prefix_unit * p;
    const std::size_t n = t.u16(rec + 14);
    if (std::size_t(end - o) < n + 2) return false;
    for (std::size_t i = 0; i < n; ++i) o[i] = t.u8(rec + i);
    o[n] = static_cast<unit>(w >> 8);
    o[n + 1] = static_cast<unit>(w);
    o += n + 2;
    return true;
  }
  // The from-entry of BMP character v: its prefix record's index in the low
  // half, its last two bytes (or its one byte) in the high half.
  std::uint32_t entry(std::uint32_t v) const noexcept {
    return t.u32(data + layout::row_unit * t.from_index(v >> 8) + 4 * (v & 0xFF));
  }
  table_view t;
  std::size_t data;       // the data area's offset, read once per call
  const mbcs_view* view;  // the derived view, or null
};

struct mbcs_utf8_writer : mbcs_writer {
  using mbcs_writer::mbcs_writer;
};

}  // namespace

// The to-directions' block path: runs of two-byte characters (and ASCII
// between them), one view entry each, or one trie node each for an image
// without a view.  With the AVX-512 kernels, an EUC table's runs go 64
// bytes a step; what the kernel leaves (the single shift bytes, three-byte
// characters, anything unassigned or ill-formed) is taken here one
// two-byte character at a time, or left to the per-character step, and
// then the kernel again.
template <class Writer>
struct block_path<mbcs_reader, Writer> {
  template <class Out>
  static bool run(const mbcs_reader& r, Writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, Out*& o, Out* out_end) noexcept {
    if (r.view == nullptr) {
      // To UTF-8 the AVX-512 kernel can read the trie itself.
      if constexpr (std::is_same_v<Writer, utf8_writer>) {
        if (simd::avx512_kernels && simd::euc_shaped(r.t.data())) {
          return simd::take_run(simd::euc_pairs_to_utf8_avx512(r.t.data(), p, std::size_t(end - p),
                                                               o, std::size_t(out_end - o)),
                                p, o);
        }
      }
      return two_byte_run<mbcs_reader, Writer>::run(r, w, cs, p, end, o, out_end);
    }
    constexpr bool kernels =
        std::is_same_v<Writer, ucs2_writer> || std::is_same_v<Writer, utf8_writer>;
    if (kernels && simd::avx512_kernels && simd::euc_shaped(r.t.data())) {
      bool moved = false;
      for (;;) {
        const simd::dbcs_run k = kernel(r, p, end, o, out_end);
        p += k.read;
        o += k.written;
        if (k.read != 0) {
          moved = true;
          continue;
        }
        if (end - p < 2 || o == out_end || p[0] < 0x80) break;
        const std::uint32_t v = mbcs_view_pairs(*r.view).pair(p[0], p[1]);
        if (v == 0xFFFF || !w.write(cs, v, o, out_end)) break;
        p += 2;
        moved = true;
      }
      return moved;
    }
    return two_byte_run<mbcs_view_pairs, Writer>::run(mbcs_view_pairs(*r.view), w, cs, p, end, o,
                                                      out_end);
  }
  static simd::dbcs_run kernel(const mbcs_reader& r, const unsigned char* p,
                               const unsigned char* end, unsigned char* o,
                               unsigned char* out_end) noexcept {
    return simd::euc_view_to_utf8_avx512(r.t.data(), *r.view, p, std::size_t(end - p), o,
                                         std::size_t(out_end - o));
  }
  static simd::dbcs_run kernel(const mbcs_reader& r, const unsigned char* p,
                               const unsigned char* end, ucs2_t* o, ucs2_t* out_end) noexcept {
    return simd::euc_view_to_ucs2_avx512(r.t.data(), *r.view, p, std::size_t(end - p), o,
                                         std::size_t(out_end - o));
  }
};

// From UCS-2: runs of BMP characters whose code is one byte, or two bytes
// through the view's two-byte prefix record, with one room test per stretch
// (two bytes a unit).  A character without a code, one with leading bytes,
// a surrogate or anything ill-formed ends the run for the per-character
// step to write, substitute or refuse.  With the AVX-512 kernels, 32 units
// a step.
template <>
struct block_path<ucs2_pair_reader, mbcs_writer> {
  static bool run(ucs2_pair_reader&, mbcs_writer& w, cs_t&, const ucs2_t*& p, const ucs2_t* end,
                  unsigned char*& o, unsigned char* out_end) noexcept {
    if (w.view == nullptr || simd::active == simd::isa::portable) return false;
    const std::uint32_t two = w.view->two_byte_prefix;
    if (simd::avx512_kernels) {
      return simd::take_run(
          simd::ucs2_to_mbcs_avx512(w.t.data(), std::uint16_t(two), p, std::size_t(end - p), o,
                                    std::size_t(out_end - o)),
          p, o);
    }
    return simd::ucs2_bytes_run(p, end, o, out_end, [&w, two](std::uint32_t u, unsigned char*& b) {
      const std::uint32_t e = w.entry(u), c = e >> 16;
      if (c <= 0xFF) {
        *b++ = static_cast<unsigned char>(c);
      } else if ((e & 0xFFFF) == two) {
        b[0] = static_cast<unsigned char>(c >> 8);
        b[1] = static_cast<unsigned char>(c);
        b += 2;
      } else {
        return false;
      }
      return true;
    });
  }
};

// From UTF-8, with the AVX-512 kernels: the same 32 units a step, decoded
// first by the UTF-8 kernel; elsewhere the UTF-8 block path shared by the
// table codesets (utf8_blocks.hpp), through the writer.  The writer from
// UTF-8 is a type of its own so that this path can hand over to that one.
template <>
struct block_path<utf8_reader, mbcs_utf8_writer> {
  static bool run(utf8_reader& r, mbcs_utf8_writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, unsigned char*& o, unsigned char* out_end) noexcept {
    if (w.view != nullptr && simd::avx512_kernels) {
      return simd::take_run(
          simd::utf8_to_mbcs_avx512(w.t.data(), w.view->two_byte_prefix, p, std::size_t(end - p), o,
                                    std::size_t(out_end - o)),
          p, o);
    }
    return block_path<utf8_reader, mbcs_writer>::run(r, w, cs, p, end, o, out_end);
  }
};

}  // namespace zel::conv

extern "C" {

ZEL_API int ascii_mbcs_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                 ucs2_t* outend) {
  return convert<mbcs_reader, ucs2_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_mbcs_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                 char* outend) {
  return convert<mbcs_reader, utf8_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_mbcs_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                   char* outend) {
  return convert<ucs2_pair_reader, mbcs_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_mbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                   char* outend) {
  return convert<utf8_reader, mbcs_utf8_writer>(cs, in, inend, out, outend);
}

}  // extern "C"

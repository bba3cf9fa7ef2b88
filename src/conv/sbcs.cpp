// ASCII single-byte code pages (type 1).  Bytes below 0x80 and units up to
// 0x7F take the ASCII fast path; every other byte is one to_map load, every
// other unit a from_index load and a from-row load.
#include <algorithm>

#include "codeset/table_view.hpp"
#include "conv/simd.hpp"
#include "conv/units.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

struct sbcs_reader : stateless_reader {
  using unit = unsigned char;
  explicit sbcs_reader(const cs_t& cs) noexcept : t(cs.table) {}
  read_result read(const cs_t&, const unit* p, const unit*) const noexcept {
    return {lookup(*p), 1};
  }
  std::uint32_t lookup(unsigned b) const noexcept {
    const std::uint32_t v = t.to_map(b);
    return v == 0xFFFF ? question_mark : v;
  }
  // The AVX-512 kernels' map of every byte, built when a call first needs it.
  const simd::byte_map& map() noexcept {
    if (!map_ready) {
      simd::build_byte_map(byte_map, t.data() + layout::to_map, nullptr);
      map_ready = true;
    }
    return byte_map;
  }
  table_view t;
  simd::byte_map byte_map;
  bool map_ready = false;
};

// The from-lookup: a value the table leaves unmapped (its entry is the
// substitution byte, and it is not the one value that genuinely maps to it)
// comes out as the question mark.
struct sbcs_writer {
  using unit = unsigned char;
  explicit sbcs_writer(const cs_t& cs) noexcept
      : t(cs.table), subst_byte(t.subst_byte()), subst_ucs(t.subst_ucs()) {}
  bool write(cs_t&, std::uint32_t v, unit*& o, unit*) const noexcept {
    *o++ = lookup(v);
    return true;
  }
  unsigned char lookup(std::uint32_t v) const noexcept {
    const unsigned char c = t.u8(t.row(t.from_index(v >> 8)) + (v & 0xFF));
    return c == subst_byte && (v != subst_ucs || v == 0xFFFF) ? 0x3F : c;
  }
  // The AVX-512 kernels' maps: row 0, built when a call first needs it, and
  // one more row, when the call first meets one.
  simd::row_maps& maps() noexcept {
    if (!maps_ready) {
      simd::build_row_map(rows.row0, 0, t.data() + t.row(t.from_index(0)), subst_byte, subst_ucs,
                          0x3F, nullptr);
      maps_ready = true;
    }
    return rows;
  }
  void add_row(std::uint32_t h) noexcept {
    simd::build_row_map(rows.rowh, h, t.data() + t.row(t.from_index(h)), subst_byte, subst_ucs,
                        0x3F, nullptr);
    rows.h = h;
  }
  // Whether the maps hold row r: row 0, row h, or a new row h when there is
  // none yet, or in place of row h once the kernels have missed eight
  // characters of other rows.
  bool take_row(std::uint32_t r) noexcept {
    if (r == 0 || r == rows.h) return true;
    if (rows.h != 0 && ++misses < 8) return false;
    add_row(r);
    misses = 0;
    return true;
  }
  table_view t;
  unsigned char subst_byte;
  std::uint32_t subst_ucs;
  simd::row_maps rows;
  bool maps_ready = false;
  unsigned misses = 0;
};

}  // namespace

// Block paths.  To and from UCS-2 every byte is one unit and every unit one
// byte, so the whole stretch that fits converts at once: with the AVX-512
// kernels through the maps, 64 at a time, when it is long enough to repay
// building them, otherwise 16 units at a time, the units outside ASCII
// overwritten with their table lookup; from UCS-2 the maps hold row 0 and
// the first other row the call meets, and the block looks up the units of
// any other row one by one.  To and from UTF-8 the AVX-512 kernels take
// what they can (to UTF-8 everything that fits, from UTF-8 the characters
// of those two rows) and leave the rest to the per-character steps.
template <>
struct pair_block<sbcs_reader, ucs2_writer> {
  static bool run(sbcs_reader& r, ucs2_writer&, cs_t&, const unsigned char*& p,
                  const unsigned char* end, ucs2_t*& o, ucs2_t* out_end) noexcept {
    if (simd::active == simd::isa::portable) return false;
    const std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
    if (simd::avx512_kernels && n >= simd::map_min_run)
      simd::map_to_ucs2(simd::isa::avx512, r.map(), p, n, o);
    else
      simd::widen_patch(p, n, o, [&r](unsigned b) { return static_cast<ucs2_t>(r.lookup(b)); });
    p += n;
    o += n;
    return n != 0;
  }
};

template <>
struct pair_block<sbcs_reader, utf8_writer> {
  static bool run(sbcs_reader& r, utf8_writer&, cs_t&, const unsigned char*& p,
                  const unsigned char* end, unsigned char*& o, unsigned char* out_end) noexcept {
    if (!simd::avx512_kernels || std::size_t(end - p) < simd::map_min_run || out_end - o < 48)
      return false;
    std::size_t written;
    const std::size_t n = simd::map_to_utf8(simd::isa::avx512, r.map(), p, std::size_t(end - p),
                                            o, std::size_t(out_end - o), &written);
    p += n;
    o += written;
    return n != 0;
  }
};

// From Unicode, for UCS-2 and UTF-8 input alike.
template <class Reader>
struct pair_block<Reader, sbcs_writer> {
  template <class In>
  static bool run(Reader&, sbcs_writer& w, cs_t&, const In*& p, const In* end,
                  unsigned char*& o, unsigned char* out_end) noexcept {
    if constexpr (sizeof(In) == 2) {
      if (simd::active == simd::isa::portable) return false;
      std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
      if (simd::avx512_kernels && n >= simd::map_min_run)
        n = simd::rows_from_ucs2(simd::isa::avx512, w.maps(), p, n, o,
                                 [&w](std::uint32_t u) { return w.lookup(u); },
                                 [&w](std::uint32_t h) { return w.take_row(h); });
      else
        simd::narrow_patch(p, n, o, [&w](std::uint32_t u) { return w.lookup(u); });
      p += n;
      o += n;
      return n != 0;
    } else {
      // Entered at a byte of 0x80 or more: worth the kernel's call only when
      // it begins one of the kernel's characters, of row 0 or of row h.
      if (!simd::avx512_kernels || std::size_t(end - p) < simd::map_min_run || out_end - o < 64)
        return false;
      const std::uint32_t row = (*p & 0xFE) == 0xC2 ? 0 : simd::utf8_row(p, end);
      if (row == 0 && (*p & 0xFE) != 0xC2) return false;
      simd::row_maps& maps = w.maps();
      if (!w.take_row(row)) return false;
      std::size_t written;
      const std::size_t n = simd::rows_from_utf8(simd::isa::avx512, maps, p, std::size_t(end - p),
                                                 o, std::size_t(out_end - o), &written);
      p += n;
      o += written;
      return n != 0;
    }
  }
};

}  // namespace zel::conv

extern "C" {

ZEL_API int ascii_sbcs_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                 ucs2_t* outend) {
  return convert<sbcs_reader, ucs2_writer, end_to, true>(cs, in, inend, out, outend);
}

ZEL_API int ascii_sbcs_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                 char* outend) {
  return convert<sbcs_reader, utf8_writer, end_to, true>(cs, in, inend, out, outend);
}

ZEL_API int ascii_sbcs_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                   char* outend) {
  return convert<ucs2_reader, sbcs_writer, end_from, true>(cs, in, inend, out, outend);
}

ZEL_API int ascii_sbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                   char* outend) {
  return convert<utf8_reader3, sbcs_writer, end_from, true>(cs, in, inend, out, outend);
}

}  // extern "C"

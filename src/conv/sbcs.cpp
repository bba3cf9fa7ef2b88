// ASCII single-byte code pages (type 1).  Bytes below 0x80 and units up to
// 0x7F take the ASCII fast path; every other byte is one to_map load, every
// other unit a from_index load and a from-row load.
#include <algorithm>

#include "codeset/table_view.hpp"
#include "conv/sbcs_wide.hpp"
#include "conv/simd.hpp"
#include "conv/units.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

struct sbcs_reader : stateless_reader, substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = false;
  explicit sbcs_reader(const cs_t& cs) noexcept : substitutions(cs), t(cs.table) {}
  read_result read(const cs_t&, const unit* p, const unit*) const noexcept {
    const std::uint32_t v = t.to_map(*p);
    if (v != 0xFFFF) return {v, 1};
    read_result r{question_mark, 1};
    r.bad = bad_unmapped;
    return r;
  }
  std::uint32_t lookup(unsigned b) const noexcept {
    const std::uint32_t v = t.to_map(b);
    return v == 0xFFFF ? bad(bad_unmapped) : v;
  }
  table_view t;
};

// The from-lookup: a value the table leaves unmapped (its entry is the
// substitution byte, and it is not the one value that genuinely maps to it)
// comes out as the question mark, and so does a supplementary character.
struct sbcs_writer : substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = false;
  explicit sbcs_writer(const cs_t& cs) noexcept
      : substitutions(cs), t(cs.table), subst_byte(t.subst_byte()), subst_ucs(t.subst_ucs()) {}
  bool write(cs_t&, std::uint32_t v, unit*& o, unit*) const noexcept {
    // No table holds a supplementary character.
    const unsigned char c =
        v > 0xFFFF ? subst_byte : t.u8(t.row(t.from_index(v >> 8)) + (v & 0xFF));
    if (c == subst_byte && (v != subst_ucs || v == 0xFFFF)) {
      if (refuse()) return false;
      *o++ = question_mark;
      substituted();
      return true;
    }
    *o++ = c;
    return true;
  }
  // The block path's lookup of a UCS-2 unit, counting what it substitutes.
  unsigned char lookup(std::uint32_t v) const noexcept {
    const unsigned char c =
        v > 0xFFFF ? subst_byte : t.u8(t.row(t.from_index(v >> 8)) + (v & 0xFF));
    if (c == subst_byte && (v != subst_ucs || v == 0xFFFF)) {
      ++unmapped;
      return question_mark;
    }
    return c;
  }
  table_view t;
  unsigned char subst_byte;
  std::uint32_t subst_ucs;
};

// The family as its AVX-512 paths see it (sbcs_wide.hpp): bytes below 0x80
// and units up to 0x7F are themselves.
struct ascii_sbcs {
  using reader = sbcs_reader;
  using writer = sbcs_writer;
  static constexpr const unsigned char* to_invariant = nullptr;
  static constexpr const unsigned char* from_invariant = nullptr;
  static constexpr unsigned char question = 0x3F;
};

}  // namespace

// Block paths.  To and from UCS-2 every byte is one unit and every unit one
// byte (up to a surrogate, which pairs), so the whole stretch that fits
// converts 16 units at a time, the units outside ASCII overwritten with
// their table lookup.
template <>
struct block_path<sbcs_reader, ucs2_writer> {
  static bool run(sbcs_reader& r, ucs2_writer&, cs_t&, const unsigned char*& p,
                  const unsigned char* end, ucs2_t*& o, ucs2_t* out_end) noexcept {
    if (simd::active == simd::isa::portable) return false;
    const std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
    simd::widen_patch(p, n, o, [&r](unsigned b) { return static_cast<ucs2_t>(r.lookup(b)); });
    p += n;
    o += n;
    return n != 0;
  }
};

template <>
struct block_path<ucs2_pair_reader, sbcs_writer> {
  static bool run(ucs2_pair_reader&, sbcs_writer& w, cs_t&, const ucs2_t*& p, const ucs2_t* end,
                  unsigned char*& o, unsigned char* out_end) noexcept {
    if (simd::active == simd::isa::portable) return false;
    const std::size_t n =
        simd::narrow_patch(p, std::min(std::size_t(end - p), std::size_t(out_end - o)), o,
                           [&w](std::uint32_t u) { return w.lookup(u); });
    p += n;
    o += n;
    return n != 0;
  }
};

}  // namespace zel::conv

extern "C" {

ZEL_API int ascii_sbcs_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                 ucs2_t* outend) {
  return convert_single_byte<ascii_sbcs, sbcs_reader, ucs2_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_sbcs_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                 char* outend) {
  return convert_single_byte<ascii_sbcs, sbcs_reader, utf8_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_sbcs_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                   char* outend) {
  return convert_single_byte<ascii_sbcs, ucs2_pair_reader, sbcs_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_sbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                   char* outend) {
  return convert_single_byte<ascii_sbcs, utf8_reader, sbcs_writer>(cs, in, inend, out, outend);
}

}  // extern "C"

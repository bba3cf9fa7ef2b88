// EBCDIC single-byte code pages (type 8).  Invariant characters convert
// through the built-in code page maps, everything else through the table
// image; the block paths take 32 units at a time through the view of the
// flag tables (ebcdic.hpp).
#include "conv/ebcdic.hpp"
#include "conv/sbcs_wide.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

struct ebcdic_sbcs_reader : stateless_reader, substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = false, unicode_side = false;
  explicit ebcdic_sbcs_reader(const cs_t& cs) noexcept
      : substitutions(cs), t(cs.table), blocks(t, false) {}
  read_result read(const cs_t&, const unit* p, const unit*) const noexcept {
    const unsigned b = *p;
    if (invar_eb_to_ucs[b]) return {def_eb_to_ucs[b], 1};
    const std::uint32_t v = t.to_map(b);
    if (v != 0xFFFF) return {v, 1};
    read_result r{question_mark, 1};
    r.bad = bad_unmapped;
    return r;
  }
  // The block paths' lookup, counting what it substitutes.
  std::uint32_t lookup(unsigned b) const noexcept {
    if (invar_eb_to_ucs[b]) return def_eb_to_ucs[b];
    const std::uint32_t v = t.to_map(b);
    return v == 0xFFFF ? bad(bad_unmapped) : v;
  }
  table_view t;
  eb_block_state blocks;
};

struct ebcdic_sbcs_writer : substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = false, unicode_side = false;
  explicit ebcdic_sbcs_writer(const cs_t& cs) noexcept
      : substitutions(cs),
        t(cs.table),
        subst_byte(t.subst_byte()),
        subst_ucs(t.subst_ucs()),
        blocks(t, false) {}
  bool write(cs_t&, std::uint32_t v, unit*& o, unit*) const noexcept {
    if (v <= 0xFF && invar_ucs_to_eb[v]) {
      *o++ = def_ucs_to_eb[v];
      return true;
    }
    // No table holds a supplementary character.
    const unsigned char c =
        v > 0xFFFF ? subst_byte : t.u8(t.row(t.from_index(v >> 8)) + (v & 0xFF));
    if (c == subst_byte && (v != subst_ucs || v == 0xFFFF)) {
      if (refuse()) return false;
      *o++ = eb_question;
      substituted();
      return true;
    }
    *o++ = c;
    return true;
  }
  // The block paths' lookup of a UCS-2 unit, counting what it substitutes.
  unsigned char lookup(std::uint32_t v) const noexcept {
    if (v <= 0xFF && invar_ucs_to_eb[v]) return def_ucs_to_eb[v];
    if (v > 0xFFFF) return eb_question;  // a supplementary character
    const unsigned char c = t.u8(t.row(t.from_index(v >> 8)) + (v & 0xFF));
    if (c == subst_byte && (v != subst_ucs || v == 0xFFFF)) {
      substituted();
      return eb_question;
    }
    return c;
  }
  table_view t;
  unsigned char subst_byte;
  std::uint32_t subst_ucs;
  eb_block_state blocks;
};

// The family as its AVX-512 paths see it (sbcs_wide.hpp), the maps built
// from the flag tables as they are when a stretch starts.
struct ebcdic_sbcs {
  using reader = ebcdic_sbcs_reader;
  using writer = ebcdic_sbcs_writer;
  static constexpr const unsigned char* to_invariant = invar_eb_to_ucs;
  static constexpr const unsigned char* from_invariant = invar_ucs_to_eb;
  static constexpr unsigned char question = eb_question;
};

}  // namespace

// Block paths.  EBCDIC single-byte to and from UCS-2 is one unit for one
// byte: 32 units at a time go through the view, and the units it does not
// cover are overwritten with their per-character conversion.  The other
// directions take runs of covered characters; a stateful codeset does so in
// the single-byte state, and in the double-byte state converts runs of
// double-byte characters in a tight loop.
template <>
struct block_path<ebcdic_sbcs_reader, ucs2_writer> {
  static bool run(ebcdic_sbcs_reader& r, ucs2_writer&, cs_t&, const unsigned char*& p,
                  const unsigned char* end, ucs2_t*& o, ucs2_t* out_end) noexcept {
    const std::size_t n = block_span(p, end, o, out_end);
    if (n == 0) return false;
    const simd::eb_view& view = r.blocks.view();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      for (std::uint32_t m = simd::eb_block_to(view, p + i, o + i); m != 0; m &= m - 1) {
        const std::size_t k = i + std::size_t(__builtin_ctz(m));
        o[k] = static_cast<ucs2_t>(r.lookup(p[k]));
      }
    }
    p += i;
    o += i;
    return true;
  }
};

template <>
struct block_path<ucs2_pair_reader, ebcdic_sbcs_writer> {
  static bool run(ucs2_pair_reader&, ebcdic_sbcs_writer& w, cs_t&, const ucs2_t*& p,
                  const ucs2_t* end, unsigned char*& o, unsigned char* out_end) noexcept {
    const std::size_t n = block_span(p, end, o, out_end);
    if (n == 0) return false;
    const simd::eb_view& view = w.blocks.view();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      std::uint64_t m = simd::eb_block_from(view, p + i, o + i);
      if (m == simd::eb_not_one_for_one) break;  // a surrogate: pairs are no block's
      for (; m != 0; m &= m - 1) {
        const std::size_t k = i + std::size_t(__builtin_ctzll(m));
        o[k] = w.lookup(p[k]);
      }
    }
    p += i;
    o += i;
    return i != 0;
  }
};

template <>
struct block_path<ebcdic_sbcs_reader, utf8_writer> {
  static bool run(ebcdic_sbcs_reader& r, utf8_writer&, cs_t&, const unsigned char*& p,
                  const unsigned char* end, unsigned char*& o, unsigned char* out_end) noexcept {
    return invariant_run_to(r.blocks, p, end, o, out_end);
  }
};

template <>
struct block_path<utf8_reader, ebcdic_sbcs_writer> {
  static bool run(utf8_reader&, ebcdic_sbcs_writer& w, cs_t&, const unsigned char*& p,
                  const unsigned char* end, unsigned char*& o, unsigned char* out_end) noexcept {
    return invariant_run_from(w.blocks, p, end, o, out_end);
  }
};

}  // namespace zel::conv

extern "C" {

ZEL_API int ebcdic_sbcs_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                  ucs2_t* outend) {
  return convert_single_byte<ebcdic_sbcs, ebcdic_sbcs_reader, ucs2_writer>(cs, in, inend, out,
                                                                           outend);
}

ZEL_API int ebcdic_sbcs_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                  char* outend) {
  return convert_single_byte<ebcdic_sbcs, ebcdic_sbcs_reader, utf8_writer>(cs, in, inend, out,
                                                                           outend);
}

ZEL_API int ebcdic_sbcs_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                    char* outend) {
  return convert_single_byte<ebcdic_sbcs, ucs2_pair_reader, ebcdic_sbcs_writer>(cs, in, inend, out,
                                                                                outend);
}

ZEL_API int ebcdic_sbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                    char* outend) {
  return convert_single_byte<ebcdic_sbcs, utf8_reader, ebcdic_sbcs_writer>(cs, in, inend, out,
                                                                           outend);
}

}  // extern "C"

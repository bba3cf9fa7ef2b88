// EBCDIC single-byte code pages (type 8).  Invariant characters convert
// through the built-in code page maps, everything else through the table
// image; the block paths take 32 units at a time through the view of the
// flag tables (ebcdic.hpp).
#include "conv/ebcdic.hpp"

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
      : substitutions(cs), t(cs.table), subst_byte(t.subst_byte()), subst_ucs(t.subst_ucs()),
        blocks(t, false) {}
  bool write(cs_t&, std::uint32_t v, unit*& o, unit*) const noexcept {
    if (v <= 0xFF && invar_ucs_to_eb[v]) {
      *o++ = def_ucs_to_eb[v];
      return true;
    }
    // No table holds a supplementary character.
    const unsigned char c = v > 0xFFFF ? subst_byte : t.u8(t.row(t.from_index(v >> 8)) + (v & 0xFF));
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

}  // namespace

namespace {

// The AVX-512 paths, each with its maps on its own stack, built from the
// flag tables as they are then (see sbcs.cpp for the same paths of the
// ASCII-based code pages, and why they take copies and values and return
// what they substituted).
struct progress {
  std::size_t in, out;
  std::size_t malformed = 0, unmapped = 0;
};

template <class T>
void add_counts(progress& m, const T& t) noexcept {
  const substitutions& s = t;
  m.malformed += s.malformed;
  m.unmapped += s.unmapped;
}

// All n bytes; the number of bytes without a mapping among them.
[[gnu::noinline]] std::size_t mapped_to_ucs2(table_view t, const unsigned char* p, std::size_t n,
                                             ucs2_t* o) noexcept {
  simd::byte_map map;
  simd::build_byte_map(map, t.data() + layout::to_map, invar_eb_to_ucs);
  std::size_t none;
  simd::map_to_ucs2(simd::isa::avx512, map, p, n, o, &none);
  return none;
}

[[gnu::noinline]] progress mapped_to_utf8(table_view t, const unsigned char* p,
                                          const unsigned char* end, unsigned char* o,
                                          unsigned char* out_end) noexcept {
  simd::byte_map map;
  simd::build_byte_map(map, t.data() + layout::to_map, invar_eb_to_ucs);
  std::size_t written, none;
  const std::size_t n = simd::map_to_utf8(simd::isa::avx512, map, p, std::size_t(end - p), o,
                                          std::size_t(out_end - o), &written, &none);
  return {n, written, 0, none};
}

auto rows_of(const ebcdic_sbcs_writer& w) noexcept {
  return [&w](std::uint32_t h) { return w.t.data() + w.t.row(w.t.from_index(h)); };
}

[[gnu::noinline]] progress mapped_from_ucs2(const cs_t& cs, const ucs2_t* p, std::size_t n,
                                            unsigned char* o) noexcept {
  const ebcdic_sbcs_writer w(cs);
  const auto row_of = rows_of(w);
  simd::row_state rows(row_of, w.subst_byte, w.subst_ucs, eb_question, invar_ucs_to_eb);
  const std::size_t k = simd::rows_from_ucs2(
      simd::isa::avx512, rows.maps, p, n, o, [&w](std::uint32_t u) { return w.lookup(u); },
      [&rows](std::uint32_t h) { return rows.take(h); });
  progress m{k, k};
  add_counts(m, w);
  return m;
}

// The kernel, and the characters it leaves one by one between its runs, as
// the loop's steps would take them (what they substitute counted), until
// the input ends, the output is full, a character is cut off or the
// stopping mode's writer refuses one (which the loop's steps then report).
template <class Reader>
[[gnu::noinline]] progress mapped_from_utf8(Reader r, cs_t& cs, const unsigned char* p,
                                            const unsigned char* end, unsigned char* o,
                                            unsigned char* out_end) noexcept {
  r.malformed = r.unmapped = 0;
  const ebcdic_sbcs_writer w(cs);
  const auto row_of = rows_of(w);
  simd::row_state rows(row_of, w.subst_byte, w.subst_ucs, eb_question, invar_ucs_to_eb);
  const unsigned char* const p0 = p;
  unsigned char* const o0 = o;
  while (p != end && o != out_end) {
    const std::uint32_t b = *p;
    const bool row0 = b < 0x80 || (b & 0xFE) == 0xC2;
    if (out_end - o >= 64 && (row0 || rows.take(simd::utf8_row(p, end)))) {
      std::size_t written;
      const std::size_t n = simd::rows_from_utf8(simd::isa::avx512, rows.maps, p,
                                                 std::size_t(end - p), o,
                                                 std::size_t(out_end - o), &written);
      p += n;
      o += written;
      if (n != 0) continue;
    }
    const read_result c = r.read(cs, p, end);
    if (c.length == 0 || !w.write(cs, c.value, o, out_end)) break;
    if (c.bad != 0) r.substituted(c.bad);
    p += c.length;
  }
  progress m{std::size_t(p - p0), std::size_t(o - o0)};
  add_counts(m, r);
  add_counts(m, w);
  return m;
}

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

// The converters' own instantiation on a processor with the AVX-512
// kernels (the loop of the others stays as above): a stretch long enough to
// repay the maps goes through them, 64 bytes or units at a time (the maps
// from Unicode hold row 0 and one more row; from UCS-2 the block looks up
// the units of other rows one by one, from UTF-8 it takes the characters
// the kernel stops at one by one); a shorter one goes as above.
struct ebcdic_sbcs_reader_wide : ebcdic_sbcs_reader {
  using ebcdic_sbcs_reader::ebcdic_sbcs_reader;
};
struct ebcdic_sbcs_writer_wide : ebcdic_sbcs_writer {
  using ebcdic_sbcs_writer::ebcdic_sbcs_writer;
};

template <>
struct block_path<ebcdic_sbcs_reader_wide, ucs2_writer> {
  static bool run(ebcdic_sbcs_reader_wide& r, ucs2_writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, ucs2_t*& o, ucs2_t* out_end) noexcept {
    const std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
    if (n < simd::map_min_run)
      return block_path<ebcdic_sbcs_reader, ucs2_writer>::run(r, w, cs, p, end, o, out_end);
    r.unmapped += mapped_to_ucs2(r.t, p, n, o);
    p += n;
    o += n;
    return true;
  }
};

template <>
struct block_path<ebcdic_sbcs_reader_wide, utf8_writer> {
  static bool run(ebcdic_sbcs_reader_wide& r, utf8_writer& w, cs_t& cs,
                  const unsigned char*& p, const unsigned char* end, unsigned char*& o,
                  unsigned char* out_end) noexcept {
    if (std::size_t(end - p) >= simd::map_min_run && out_end - o >= 48) {
      const progress m = mapped_to_utf8(r.t, p, end, o, out_end);
      p += m.in;
      o += m.out;
      r.unmapped += m.unmapped;
      if (m.in != 0) return true;
    }
    return block_path<ebcdic_sbcs_reader, utf8_writer>::run(r, w, cs, p, end, o, out_end);
  }
};

template <class Reader>
struct ebcdic_sbcs_wide_from_block {
  static bool run(Reader& r, ebcdic_sbcs_writer_wide& w, cs_t& cs, const ucs2_t*& p,
                  const ucs2_t* end, unsigned char*& o, unsigned char* out_end) noexcept {
    const std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
    if (n < simd::map_min_run)
      return block_path<Reader, ebcdic_sbcs_writer>::run(r, w, cs, p, end, o, out_end);
    const progress m = mapped_from_ucs2(cs, p, n, o);
    p += m.in;
    o += m.out;
    w.unmapped += m.unmapped;
    return m.in != 0;
  }
  static bool run(Reader& r, ebcdic_sbcs_writer_wide& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, unsigned char*& o, unsigned char* out_end) noexcept {
    if (std::size_t(end - p) >= simd::map_min_run && out_end - o >= 64) {
      const progress m = mapped_from_utf8(r, cs, p, end, o, out_end);
      p += m.in;
      o += m.out;
      w.malformed += m.malformed;
      w.unmapped += m.unmapped;
      return m.in != 0;
    }
    return block_path<Reader, ebcdic_sbcs_writer>::run(r, w, cs, p, end, o, out_end);
  }
};
template <>
struct block_path<ucs2_pair_reader, ebcdic_sbcs_writer_wide> : ebcdic_sbcs_wide_from_block<ucs2_pair_reader> {};
template <>
struct block_path<utf8_reader, ebcdic_sbcs_writer_wide> : ebcdic_sbcs_wide_from_block<utf8_reader> {};

}  // namespace zel::conv

extern "C" {

ZEL_API int ebcdic_sbcs_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                  ucs2_t* outend) {
  if (zel::simd::avx512_kernels)
    return convert<ebcdic_sbcs_reader_wide, ucs2_writer>(cs, in, inend, out, outend);
  return convert<ebcdic_sbcs_reader, ucs2_writer>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_sbcs_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                  char* outend) {
  if (zel::simd::avx512_kernels)
    return convert<ebcdic_sbcs_reader_wide, utf8_writer>(cs, in, inend, out, outend);
  return convert<ebcdic_sbcs_reader, utf8_writer>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_sbcs_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                    char* outend) {
  if (zel::simd::avx512_kernels)
    return convert<ucs2_pair_reader, ebcdic_sbcs_writer_wide>(cs, in, inend, out, outend);
  return convert<ucs2_pair_reader, ebcdic_sbcs_writer>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_sbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                    char* outend) {
  if (zel::simd::avx512_kernels)
    return convert<utf8_reader, ebcdic_sbcs_writer_wide>(cs, in, inend, out, outend);
  return convert<utf8_reader, ebcdic_sbcs_writer>(cs, in, inend, out, outend);
}

}  // extern "C"

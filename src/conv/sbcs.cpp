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
    const unsigned char c = v > 0xFFFF ? subst_byte : t.u8(t.row(t.from_index(v >> 8)) + (v & 0xFF));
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
    const unsigned char c = v > 0xFFFF ? subst_byte : t.u8(t.row(t.from_index(v >> 8)) + (v & 0xFF));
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

// The same reader and writer for the converters' own instantiation on a
// processor with the AVX-512 kernels, whose block paths are those kernels:
// the loop of the other processors stays as it was, without them.
struct sbcs_reader_wide : sbcs_reader {
  using sbcs_reader::sbcs_reader;
};
struct sbcs_writer_wide : sbcs_writer {
  using sbcs_writer::sbcs_writer;
};

// The AVX-512 paths, each with its maps on its own stack (so that the
// converters' loop keeps a small frame), built once for a stretch long
// enough to repay them.  They take copies of the table, reader or writer
// and the cursors' values and say how far they went and what they
// substituted on the way, which the block path counts in the loop's reader
// or writer, so that nothing of the loop's has its address taken (a byte
// store could then change it, for all the compiler knows, and it would be
// reloaded after each one).
struct progress {
  std::size_t in, out;
  std::size_t malformed = 0, unmapped = 0;
};

// The substitutions the copy of a reader or writer counted.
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
  simd::build_byte_map(map, t.data() + layout::to_map, nullptr);
  std::size_t none;
  simd::map_to_ucs2(simd::isa::avx512, map, p, n, o, &none);
  return none;
}

// As far as the output has room for the kernel's groups of 16 bytes.
[[gnu::noinline]] progress mapped_to_utf8(table_view t, const unsigned char* p,
                                          const unsigned char* end, unsigned char* o,
                                          unsigned char* out_end) noexcept {
  simd::byte_map map;
  simd::build_byte_map(map, t.data() + layout::to_map, nullptr);
  std::size_t written, none;
  const std::size_t n = simd::map_to_utf8(simd::isa::avx512, map, p, std::size_t(end - p), o,
                                          std::size_t(out_end - o), &written, &none);
  return {n, written, 0, none};
}

auto rows_of(const sbcs_writer& w) noexcept {
  return [&w](std::uint32_t h) { return w.t.data() + w.t.row(w.t.from_index(h)); };
}

// The units the kernel leaves (other rows, and values whose byte is the
// question mark) are looked up one by one, counting what they substitute.
[[gnu::noinline]] progress mapped_from_ucs2(sbcs_writer w, const ucs2_t* p, std::size_t n,
                                            unsigned char* o) noexcept {
  w.malformed = w.unmapped = 0;
  const auto row_of = rows_of(w);
  simd::row_state rows(row_of, w.subst_byte, w.subst_ucs, 0x3F, nullptr);
  const std::size_t k = simd::rows_from_ucs2(
      simd::isa::avx512, rows.maps, p, n, o, [&w](std::uint32_t u) { return w.lookup(u); },
      [&rows](std::uint32_t h) { return rows.take(h); });
  progress m{k, k};
  add_counts(m, w);
  return m;
}

// From UTF-8 the kernel stops at characters of other rows and at those it
// leaves: those go one by one here, as the loop's steps would take them
// (ASCII copied, the rest decoded and written, what they substitute
// counted), until the input ends, the output is full, a character is cut
// off or the stopping mode's writer refuses one (which the loop's steps
// then report).
template <class Reader>
[[gnu::noinline]] progress mapped_from_utf8(Reader r, sbcs_writer w, cs_t& cs,
                                            const unsigned char* p, const unsigned char* end,
                                            unsigned char* o, unsigned char* out_end) noexcept {
  r.malformed = r.unmapped = 0;
  w.malformed = w.unmapped = 0;
  const auto row_of = rows_of(w);
  simd::row_state rows(row_of, w.subst_byte, w.subst_ucs, 0x3F, nullptr);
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
    if (b < 0x80) {
      *o++ = static_cast<unsigned char>(b);
      ++p;
      continue;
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
    const std::size_t n = simd::narrow_patch(
        p, std::min(std::size_t(end - p), std::size_t(out_end - o)), o,
        [&w](std::uint32_t u) { return w.lookup(u); });
    p += n;
    o += n;
    return n != 0;
  }
};

// With the AVX-512 kernels: a stretch long enough to repay the maps goes
// through them, 64 bytes or units at a time; from UCS-2 the maps hold row 0
// and the first other row the stretch meets, and the block looks up the
// units of any other row one by one.  To UTF-8 the kernel takes what fits;
// from UTF-8 it takes the characters of those two rows, and the block the
// others one by one between them.  A shorter stretch goes as above.
template <>
struct block_path<sbcs_reader_wide, ucs2_writer> {
  static bool run(sbcs_reader_wide& r, ucs2_writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, ucs2_t*& o, ucs2_t* out_end) noexcept {
    const std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
    if (n < simd::map_min_run || !simd::maps_repay(p, n))
      return block_path<sbcs_reader, ucs2_writer>::run(r, w, cs, p, end, o, out_end);
    r.unmapped += mapped_to_ucs2(r.t, p, n, o);
    p += n;
    o += n;
    return true;
  }
};

template <>
struct block_path<sbcs_reader_wide, utf8_writer> {
  static bool run(sbcs_reader_wide& r, utf8_writer&, cs_t&, const unsigned char*& p,
                  const unsigned char* end, unsigned char*& o, unsigned char* out_end) noexcept {
    if (std::size_t(end - p) < simd::map_min_run || out_end - o < 48) return false;
    const progress m = mapped_to_utf8(r.t, p, end, o, out_end);
    p += m.in;
    o += m.out;
    r.unmapped += m.unmapped;
    return m.in != 0;
  }
};

template <class Reader>
struct sbcs_wide_from_block {
  static bool run(Reader& r, sbcs_writer_wide& w, cs_t& cs, const ucs2_t*& p, const ucs2_t* end,
                  unsigned char*& o, unsigned char* out_end) noexcept {
    const std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
    if (n < simd::map_min_run || !simd::maps_repay(p, n)) {
      sbcs_writer& plain = w;
      return block_path<Reader, sbcs_writer>::run(r, plain, cs, p, end, o, out_end);
    }
    const progress m = mapped_from_ucs2(w, p, n, o);
    p += m.in;
    o += m.out;
    w.unmapped += m.unmapped;
    return m.in != 0;
  }

  static bool run(Reader& r, sbcs_writer_wide& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, unsigned char*& o, unsigned char* out_end) noexcept {
    if (std::size_t(end - p) < simd::map_min_run || out_end - o < 64) {
      sbcs_writer& plain = w;
      return block_path<Reader, sbcs_writer>::run(r, plain, cs, p, end, o, out_end);
    }
    const progress m = mapped_from_utf8(r, w, cs, p, end, o, out_end);
    p += m.in;
    o += m.out;
    w.malformed += m.malformed;
    w.unmapped += m.unmapped;
    return m.in != 0;
  }
};
template <>
struct block_path<ucs2_pair_reader, sbcs_writer_wide> : sbcs_wide_from_block<ucs2_pair_reader> {};
template <>
struct block_path<utf8_reader, sbcs_writer_wide> : sbcs_wide_from_block<utf8_reader> {};

}  // namespace zel::conv

extern "C" {

ZEL_API int ascii_sbcs_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                 ucs2_t* outend) {
  if (zel::simd::avx512_kernels)
    return convert<sbcs_reader_wide, ucs2_writer>(cs, in, inend, out, outend);
  return convert<sbcs_reader, ucs2_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_sbcs_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                 char* outend) {
  if (zel::simd::avx512_kernels)
    return convert<sbcs_reader_wide, utf8_writer>(cs, in, inend, out, outend);
  return convert<sbcs_reader, utf8_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_sbcs_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                   char* outend) {
  if (zel::simd::avx512_kernels)
    return convert<ucs2_pair_reader, sbcs_writer_wide>(cs, in, inend, out, outend);
  return convert<ucs2_pair_reader, sbcs_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_sbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                   char* outend) {
  if (zel::simd::avx512_kernels)
    return convert<utf8_reader, sbcs_writer_wide>(cs, in, inend, out, outend);
  return convert<utf8_reader, sbcs_writer>(cs, in, inend, out, outend);
}

}  // extern "C"

// EBCDIC code pages: single-byte (type 8) and stateful double-byte (type 4).
// Invariant characters convert through the built-in code page maps, as the
// invariant flag tables say; everything else through the table image.
// Neither family takes the ASCII fast path.
#include <algorithm>

#include "codeset/table_view.hpp"
#include "conv/byte_structure.hpp"
#include "conv/simd.hpp"
#include "conv/units.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

constexpr unsigned char shift_out = 0x0E;
constexpr unsigned char shift_in = 0x0F;
constexpr unsigned char eb_question = 0x6F;

// The block paths' view of the invariant flag tables, built on the stack the
// first time a call has a stretch long enough for the block kernels, so that
// it follows the tables as they are at that call, and widened by the
// codeset's own one-for-one characters (the small letters after the
// "930variant" marker, in every code page but 930).
struct eb_block_state {
  static constexpr std::size_t min_run = 32;     // units left, for the kernels to start
  static constexpr std::size_t first_part = 16;  // units of a run taken before them
  eb_block_state(const table_view& t, bool stateful) noexcept : t(t), stateful(stateful) {}
  const simd::eb_view& view() noexcept {
    if (!ready) {
      simd::build_eb_view(v);
      simd::widen_eb_view(v, simd::own_table_of(t, stateful));
      ready = true;
    }
    return v;
  }
  simd::eb_view v;
  table_view t;
  bool stateful;
  bool ready = false;
};

// Units of [p, end) that the block kernels may take at once, or 0 when they
// do not run or the stretch is too short for them.
template <class In, class Out>
std::size_t block_span(const In* p, const In* end, const Out* o, const Out* out_end) noexcept {
  if (!simd::eb_blocks()) return 0;
  const std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
  return n >= eb_block_state::min_run ? n : 0;
}

struct ebcdic_sbcs_reader : stateless_reader, substitutions {
  using unit = unsigned char;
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

// Reads EBCDIC text with shift bytes: 0x0E starts a double-byte run, 0x0F
// ends it; to_state holds the state between calls.
struct ebcdic_dbcs_reader : substitutions {
  using unit = unsigned char;
  explicit ebcdic_dbcs_reader(const cs_t& cs) noexcept
      : substitutions(cs), t(cs.table), single(t.row(t.to_map(0))), shape(t), blocks(t, true) {}
  read_result read(const cs_t& cs, const unit* p, const unit* end) const noexcept {
    const unsigned b = *p;
    std::uint32_t v;
    if (cs.to_state == 0) {
      if (b == shift_out) return {0, 1, false, 1};
      if (invar_eb_to_ucs[b]) return {def_eb_to_ucs[b], 1};
      v = t.u16(single + 2 * b);
      if (v != 0xFFFF) return {v, 1};
      read_result r{question_mark, 1};
      r.bad = bad_unmapped;
      return r;
    }
    if (b == shift_in) return {0, 1, false, 0};
    // Controls and 0xFF inside a run: the built-in map, without a flag test.
    if (!is_lead(b)) return {def_eb_to_ucs[b], 1};
    if (end - p < 2) return {0, 0};
    v = pair(b, p[1]);
    if (v != 0xFFFF) return {v, 2};
    // Unassigned, or a byte that cannot follow this lead (a shift byte
    // among them): the structure says how much goes into the substitution.
    // Without a structure block a byte below 0x40 is never a trail byte.
    const bad_sequence s = shape.bad_length(p, end, 2);
    read_result r{question_mark, s.length};
    r.bad = s.kind;
    return r;
  }
  static void commit(cs_t& cs, const read_result& r) noexcept {
    if (!r.emit) cs.to_state = r.next_state;
  }
  // The double-byte run's hooks (two_byte_run), in the double-byte state:
  // no ASCII; a shift-in, a control or 0xFF ends the run; the value of the
  // double-byte character b c, 0xFFFF for none.
  static constexpr bool ascii_in_runs = false;
  static bool is_lead(unsigned b) noexcept { return b >= 0x40 && b != 0xFF; }
  std::uint32_t pair(unsigned b, unsigned c) const noexcept {
    return t.u16(t.row(t.to_map(b)) + 2 * std::size_t(c));
  }
  table_view t;
  std::size_t single;
  byte_structure shape;
  eb_block_state blocks;
};

// Writes EBCDIC with shift bytes.  A shift byte goes out only together with
// the character that needs it, in one all-or-nothing step.
struct ebcdic_dbcs_writer : substitutions {
  using unit = unsigned char;
  explicit ebcdic_dbcs_writer(const cs_t& cs) noexcept
      : substitutions(cs), t(cs.table), blocks(t, true) {}
  bool write(cs_t& cs, std::uint32_t v, unit*& o, unit* end) const noexcept {
    const bool dbcs_state = cs.from_state != 0;
    if (v <= 0xFF && invar_ucs_to_eb[v]) {
      const unsigned char e = def_ucs_to_eb[v];
      if (!dbcs_state) {
        *o++ = e;
        if (v == 0x0E) cs.from_state = 1;
        return true;
      }
      if (end - o < 2) return false;
      o[0] = shift_in;
      o[1] = e;
      o += 2;
      cs.from_state = v == 0x0E ? 1 : 0;
      return true;
    }
    std::uint32_t c = v > 0xFFFF ? 0xFFFF : t.u16(t.row(t.from_index(v >> 8)) + 2 * (v & 0xFF));
    const bool none = c == 0xFFFF;
    if (none) {
      if (refuse()) return false;
      c = eb_question;
    }
    if (!dbcs_state) {
      if (c <= 0xFF) {
        *o++ = static_cast<unit>(c);
        if (none) substituted();
        return true;
      }
      if (end - o < 3) return false;
      o[0] = shift_out;
      o[1] = static_cast<unit>(c >> 8);
      o[2] = static_cast<unit>(c);
      o += 3;
      cs.from_state = 1;
      return true;
    }
    if (end - o < 2) return false;
    if (c <= 0xFF) {
      o[0] = shift_in;
      o[1] = static_cast<unit>(c);
      cs.from_state = 0;
    } else {
      o[0] = static_cast<unit>(c >> 8);
      o[1] = static_cast<unit>(c);
    }
    o += 2;
    if (none) substituted();
    return true;
  }
  // The table's code for v, 0x6F when it has none.
  std::uint32_t code(std::uint32_t v) const noexcept {
    if (v > 0xFFFF) return eb_question;  // a supplementary character
    const std::uint32_t c = t.u16(t.row(t.from_index(v >> 8)) + 2 * (v & 0xFF));
    return c == 0xFFFF ? eb_question : c;
  }
  table_view t;
  eb_block_state blocks;
};

// The ending call of the double-byte from-directions closes an open run.
struct end_ebcdic_dbcs {
  static int finish(cs_t& cs, unsigned char** out, unsigned char* out_end) noexcept {
    if (cs.from_state == 0) return CONV_DONE;
    if (*out == out_end) return CONV_FULL;
    *(*out)++ = shift_in;
    cs.from_state = 0;
    return CONV_DONE;
  }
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
struct pair_block<ebcdic_sbcs_reader, ucs2_writer> {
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
struct pair_block<ucs2_pair_reader, ebcdic_sbcs_writer> {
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

// A run of covered EBCDIC bytes, to UCS-2 units or UTF-8 bytes.
// (Inlined by force: the substituting and the stopping loops both call it
// where a short run is the common case.)
template <class Out>
[[gnu::always_inline]] inline bool invariant_run_to(eb_block_state& blocks, const unsigned char*& p,
                                                    const unsigned char* end, Out*& o,
                                                    Out* out_end) noexcept {
  const std::size_t n = block_span(p, end, o, out_end);
  if (n == 0) return false;
  const simd::eb_view& view = blocks.view();
  // A short run (mixed text) is cheaper unit by unit through the view; the
  // kernel takes over when the run goes on.
  std::size_t k = simd::eb_to_ascii_portable(view, p, eb_block_state::first_part, o);
  if (k == eb_block_state::first_part)
    k += simd::eb_to_ascii_run(simd::isa::avx2, view, p + k, n - k, o + k);
  p += k;
  o += k;
  return k != 0;
}

// A run of covered characters, from UCS-2 units or UTF-8 bytes (an ASCII
// byte decodes to itself).
template <class In>
[[gnu::always_inline]] inline bool invariant_run_from(eb_block_state& blocks, const In*& p, const In* end,
                                                      unsigned char*& o, unsigned char* out_end) noexcept {
  const std::size_t n = block_span(p, end, o, out_end);
  if (n == 0) return false;
  const simd::eb_view& view = blocks.view();
  std::size_t k = simd::ascii_to_eb_portable(view, p, eb_block_state::first_part, o);
  if (k == eb_block_state::first_part)
    k += simd::ascii_to_eb_run(simd::isa::avx2, view, p + k, n - k, o + k);
  p += k;
  o += k;
  return k != 0;
}

template <>
struct pair_block<ebcdic_sbcs_reader, utf8_writer> {
  static bool run(ebcdic_sbcs_reader& r, utf8_writer&, cs_t&, const unsigned char*& p,
                  const unsigned char* end, unsigned char*& o, unsigned char* out_end) noexcept {
    return invariant_run_to(r.blocks, p, end, o, out_end);
  }
};

template <>
struct pair_block<utf8_reader, ebcdic_sbcs_writer> {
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
struct pair_block<ebcdic_sbcs_reader_wide, ucs2_writer> {
  static bool run(ebcdic_sbcs_reader_wide& r, ucs2_writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, ucs2_t*& o, ucs2_t* out_end) noexcept {
    const std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
    if (n < simd::map_min_run)
      return pair_block<ebcdic_sbcs_reader, ucs2_writer>::run(r, w, cs, p, end, o, out_end);
    r.unmapped += mapped_to_ucs2(r.t, p, n, o);
    p += n;
    o += n;
    return true;
  }
};

template <>
struct pair_block<ebcdic_sbcs_reader_wide, utf8_writer> {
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
    return pair_block<ebcdic_sbcs_reader, utf8_writer>::run(r, w, cs, p, end, o, out_end);
  }
};

template <class Reader>
struct ebcdic_sbcs_wide_from_block {
  static bool run(Reader& r, ebcdic_sbcs_writer_wide& w, cs_t& cs, const ucs2_t*& p,
                  const ucs2_t* end, unsigned char*& o, unsigned char* out_end) noexcept {
    const std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
    if (n < simd::map_min_run)
      return pair_block<Reader, ebcdic_sbcs_writer>::run(r, w, cs, p, end, o, out_end);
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
    return pair_block<Reader, ebcdic_sbcs_writer>::run(r, w, cs, p, end, o, out_end);
  }
};
template <>
struct pair_block<ucs2_pair_reader, ebcdic_sbcs_writer_wide> : ebcdic_sbcs_wide_from_block<ucs2_pair_reader> {};
template <>
struct pair_block<utf8_reader, ebcdic_sbcs_writer_wide> : ebcdic_sbcs_wide_from_block<utf8_reader> {};

// The stateful to-directions: covered runs in the single-byte state, runs of
// double-byte characters in the double-byte state (up to a shift-in, a
// control, 0xFF, a character cut by the input end, one that does not convert
// or one that does not fit).
template <class Writer>
struct ebcdic_dbcs_to_block {
  template <class Out>
  static bool run(ebcdic_dbcs_reader& r, Writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, Out*& o, Out* out_end) noexcept {
    if (cs.to_state == 0) return invariant_run_to(r.blocks, p, end, o, out_end);
    return two_byte_run<ebcdic_dbcs_reader, Writer>::run(r, w, cs, p, end, o, out_end);
  }
};
template <>
struct pair_block<ebcdic_dbcs_reader, ucs2_writer> : ebcdic_dbcs_to_block<ucs2_writer> {};
template <>
struct pair_block<ebcdic_dbcs_reader, utf8_writer> : ebcdic_dbcs_to_block<utf8_writer> {};

// The stateful from-directions: covered runs in the single-byte state; in the
// double-byte state, runs of characters whose code is double-byte.
template <class Reader>
struct ebcdic_dbcs_from_block {
  template <class In>
  static bool run(Reader&, ebcdic_dbcs_writer& w, cs_t& cs, const In*& p, const In* end,
                  unsigned char*& o, unsigned char* out_end) noexcept {
    if (cs.from_state == 0) return invariant_run_from(w.blocks, p, end, o, out_end);
    if (simd::active == simd::isa::portable) return false;
    const In* q = p;
    unsigned char* b = o;
    while (q != end && out_end - b >= 2) {
      std::uint32_t v, len = 1;
      if constexpr (sizeof(In) == 2) {
        v = *q;
        if (v - 0xD800 < 0x800) break;  // surrogates: the pairing is the reader's
      } else if (!decode_utf8_two_three(q, end, v, len)) {
        break;  // the sequences that reach the table, by the reader's rules
      }
      if (v <= 0xFF && invar_ucs_to_eb[v]) break;  // single-byte: needs the shift-in
      const std::uint32_t c = w.code(v);
      if (c <= 0xFF) break;
      b[0] = static_cast<unsigned char>(c >> 8);
      b[1] = static_cast<unsigned char>(c);
      b += 2;
      q += len;
    }
    const bool moved = q != p;
    p = q;
    o = b;
    return moved;
  }
};
template <>
struct pair_block<ucs2_pair_reader, ebcdic_dbcs_writer> : ebcdic_dbcs_from_block<ucs2_pair_reader> {};
template <>
struct pair_block<utf8_reader, ebcdic_dbcs_writer> : ebcdic_dbcs_from_block<utf8_reader> {};

}  // namespace zel::conv

extern "C" {

ZEL_API int ebcdic_sbcs_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                  ucs2_t* outend) {
  if (zel::simd::avx512_kernels)
    return convert<ebcdic_sbcs_reader_wide, ucs2_writer, end_to, false>(cs, in, inend, out,
                                                                       outend);
  return convert<ebcdic_sbcs_reader, ucs2_writer, end_to, false>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_sbcs_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                  char* outend) {
  if (zel::simd::avx512_kernels)
    return convert<ebcdic_sbcs_reader_wide, utf8_writer, end_to, false>(cs, in, inend, out,
                                                                       outend);
  return convert<ebcdic_sbcs_reader, utf8_writer, end_to, false>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_sbcs_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                    char* outend) {
  if (zel::simd::avx512_kernels)
    return convert<ucs2_pair_reader, ebcdic_sbcs_writer_wide, end_from, false>(cs, in, inend, out,
                                                                               outend);
  return convert<ucs2_pair_reader, ebcdic_sbcs_writer, end_from, false>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_sbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                    char* outend) {
  if (zel::simd::avx512_kernels)
    return convert<utf8_reader, ebcdic_sbcs_writer_wide, end_from, false>(cs, in, inend, out,
                                                                          outend);
  return convert<utf8_reader, ebcdic_sbcs_writer, end_from, false>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_dbcs_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                  ucs2_t* outend) {
  return convert<ebcdic_dbcs_reader, ucs2_writer, end_to, false>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_dbcs_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                  char* outend) {
  return convert<ebcdic_dbcs_reader, utf8_writer, end_to, false>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_dbcs_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                    char* outend) {
  return convert<ucs2_pair_reader, ebcdic_dbcs_writer, end_ebcdic_dbcs, false>(cs, in, inend,
                                                                              out, outend);
}

ZEL_API int ebcdic_dbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                    char* outend) {
  return convert<utf8_reader, ebcdic_dbcs_writer, end_ebcdic_dbcs, false>(cs, in, inend, out,
                                                                          outend);
}

}  // extern "C"

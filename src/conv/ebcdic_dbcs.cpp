// EBCDIC stateful double-byte code pages (type 4): shift-out (0x0E) enters
// the double-byte state, shift-in (0x0F) returns to the single-byte one.
// In the single-byte state invariant characters convert through the
// built-in code page maps (ebcdic.hpp), everything else through the table
// image.
#include "conv/byte_structure.hpp"
#include "conv/ebcdic.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

// Reads EBCDIC text with shift bytes: 0x0E starts a double-byte run, 0x0F
// ends it; to_state holds the state between calls.
struct ebcdic_dbcs_reader : substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = false, unicode_side = false;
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
// the character that needs it, in one all-or-nothing step: the room for the
// shift byte and the character is tested before from_state moves.
struct ebcdic_dbcs_writer : substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = false, unicode_side = false;
  explicit ebcdic_dbcs_writer(const cs_t& cs) noexcept
      : substitutions(cs), t(cs.table), blocks(t, true) {}
  bool write(cs_t& cs, std::uint32_t v, unit*& o, unit* end) const noexcept {
    const bool dbcs_state = cs.from_state != 0;
    if (v <= 0xFF && invar_ucs_to_eb[v]) {
      const unsigned char e = def_ucs_to_eb[v];
      if (!dbcs_state) {
        *o++ = e;
        if (v == shift_out) cs.from_state = 1;  // U+000E is the shift-out itself
        return true;
      }
      if (!fits(o, end, 2)) return false;
      o[0] = shift_in;
      o[1] = e;
      o += 2;
      cs.from_state = v == shift_out ? 1 : 0;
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
      if (!fits(o, end, 3)) return false;
      o[0] = shift_out;
      o[1] = static_cast<unit>(c >> 8);
      o[2] = static_cast<unit>(c);
      o += 3;
      cs.from_state = 1;
      return true;
    }
    if (!fits(o, end, 2)) return false;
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
  // The ending call closes an open double-byte run.
  static int finish(cs_t& cs, unit** out, unit* out_end) noexcept {
    if (cs.from_state == 0) return CONV_DONE;
    if (!fits(*out, out_end, 1)) return CONV_FULL;
    *(*out)++ = shift_in;
    cs.from_state = 0;
    return CONV_DONE;
  }
  // The table's code for v, 0x6F when it has none; the image's data and
  // the start of its rows may be given as locals, which a loop that stores
  // bytes then needs not load again for every character.
  static std::uint32_t code(const table_view& t, std::size_t rows, std::uint32_t v) noexcept {
    if (v > 0xFFFF) return eb_question;  // a supplementary character
    const std::uint32_t c = t.u16(rows + layout::row_unit * t.from_index(v >> 8) + 2 * (v & 0xFF));
    return c == 0xFFFF ? eb_question : c;
  }
  std::uint32_t code(std::uint32_t v) const noexcept { return code(t, t.data_offset(), v); }
  table_view t;
  eb_block_state blocks;
};

}  // namespace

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
struct block_path<ebcdic_dbcs_reader, ucs2_writer> : ebcdic_dbcs_to_block<ucs2_writer> {};
template <>
struct block_path<ebcdic_dbcs_reader, utf8_writer> : ebcdic_dbcs_to_block<utf8_writer> {};

// The stateful from-directions: covered runs in the single-byte state; in the
// double-byte state, runs of characters whose code is double-byte.
template <class Reader>
struct ebcdic_dbcs_from_block {
  template <class In>
  static bool run(Reader&, ebcdic_dbcs_writer& w, cs_t& cs, const In*& p, const In* end,
                  unsigned char*& o, unsigned char* out_end) noexcept {
    if (cs.from_state == 0) return invariant_run_from(w.blocks, p, end, o, out_end);
    if (simd::active == simd::isa::portable) return false;
    const table_view t = w.t;
    const std::size_t rows = t.data_offset();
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
      const std::uint32_t c = ebcdic_dbcs_writer::code(t, rows, v);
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
struct block_path<ucs2_pair_reader, ebcdic_dbcs_writer> : ebcdic_dbcs_from_block<ucs2_pair_reader> {
};
template <>
struct block_path<utf8_reader, ebcdic_dbcs_writer> : ebcdic_dbcs_from_block<utf8_reader> {};

}  // namespace zel::conv

extern "C" {

ZEL_API int ebcdic_dbcs_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                  ucs2_t* outend) {
  return convert<ebcdic_dbcs_reader, ucs2_writer>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_dbcs_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                  char* outend) {
  return convert<ebcdic_dbcs_reader, utf8_writer>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_dbcs_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                    char* outend) {
  return convert<ucs2_pair_reader, ebcdic_dbcs_writer>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_dbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                    char* outend) {
  return convert<utf8_reader, ebcdic_dbcs_writer>(cs, in, inend, out, outend);
}

}  // extern "C"

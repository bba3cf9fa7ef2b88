// EBCDIC code pages: single-byte (type 8) and stateful double-byte (type 4).
// Invariant characters convert through the built-in code page maps, as the
// invariant flag tables say; everything else through the table image.
// Neither family takes the ASCII fast path.
#include "codeset/table_view.hpp"
#include "conv/units.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

constexpr unsigned char shift_out = 0x0E;
constexpr unsigned char shift_in = 0x0F;
constexpr unsigned char eb_question = 0x6F;

struct ebcdic_sbcs_reader : stateless_reader {
  using unit = unsigned char;
  explicit ebcdic_sbcs_reader(const cs_t& cs) noexcept : t(cs.table) {}
  read_result read(const cs_t&, const unit* p, const unit*) const noexcept {
    const unsigned b = *p;
    if (invar_eb_to_ucs[b]) return {def_eb_to_ucs[b], 1};
    const std::uint32_t v = t.to_map(b);
    return {v == 0xFFFF ? question_mark : v, 1};
  }
  table_view t;
};

struct ebcdic_sbcs_writer {
  using unit = unsigned char;
  explicit ebcdic_sbcs_writer(const cs_t& cs) noexcept
      : t(cs.table), subst_byte(t.subst_byte()), subst_ucs(t.subst_ucs()) {}
  bool write(cs_t&, std::uint32_t v, unit*& o, unit*) const noexcept {
    if (v <= 0xFF && invar_ucs_to_eb[v]) {
      *o++ = def_ucs_to_eb[v];
      return true;
    }
    unsigned char c = t.u8(t.row(t.from_index(v >> 8)) + (v & 0xFF));
    if (c == subst_byte && (v != subst_ucs || v == 0xFFFF)) c = eb_question;
    *o++ = c;
    return true;
  }
  table_view t;
  unsigned char subst_byte;
  std::uint32_t subst_ucs;
};

// Reads EBCDIC text with shift bytes: 0x0E starts a double-byte run, 0x0F
// ends it; to_state holds the state between calls.
struct ebcdic_dbcs_reader {
  using unit = unsigned char;
  explicit ebcdic_dbcs_reader(const cs_t& cs) noexcept : t(cs.table), single(t.row(t.to_map(0))) {}
  read_result read(const cs_t& cs, const unit* p, const unit* end) const noexcept {
    const unsigned b = *p;
    std::uint32_t v;
    if (cs.to_state == 0) {
      if (b == shift_out) return {0, 1, false, 1};
      if (invar_eb_to_ucs[b]) return {def_eb_to_ucs[b], 1};
      v = t.u16(single + 2 * b);
      return {v == 0xFFFF ? question_mark : v, 1};
    }
    if (b == shift_in) return {0, 1, false, 0};
    // Controls and 0xFF inside a run: the built-in map, without a flag test.
    if (b <= 0x3F || b == 0xFF) return {def_eb_to_ucs[b], 1};
    if (end - p < 2) return {0, 0};
    v = t.u16(t.row(t.to_map(b)) + 2 * std::size_t(p[1]));
    return {v == 0xFFFF ? question_mark : v, 2};
  }
  static void commit(cs_t& cs, const read_result& r) noexcept {
    if (!r.emit) cs.to_state = r.next_state;
  }
  table_view t;
  std::size_t single;
};

// Writes EBCDIC with shift bytes.  A shift byte goes out only together with
// the character that needs it, in one all-or-nothing step.
struct ebcdic_dbcs_writer {
  using unit = unsigned char;
  explicit ebcdic_dbcs_writer(const cs_t& cs) noexcept : t(cs.table) {}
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
    std::uint32_t c = t.u16(t.row(t.from_index(v >> 8)) + 2 * (v & 0xFF));
    if (c == 0xFFFF) c = eb_question;
    if (!dbcs_state) {
      if (c <= 0xFF) {
        *o++ = static_cast<unit>(c);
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
    return true;
  }
  table_view t;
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
}  // namespace zel::conv

extern "C" {

ZEL_API int ebcdic_sbcs_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                  ucs2_t* outend) {
  return convert<ebcdic_sbcs_reader, ucs2_writer, end_to, false>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_sbcs_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                  char* outend) {
  return convert<ebcdic_sbcs_reader, utf8_writer, end_to, false>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_sbcs_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                    char* outend) {
  return convert<ucs2_reader, ebcdic_sbcs_writer, end_from, false>(cs, in, inend, out, outend);
}

ZEL_API int ebcdic_sbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                    char* outend) {
  return convert<utf8_reader3, ebcdic_sbcs_writer, end_from, false>(cs, in, inend, out, outend);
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
  return convert<ucs2_reader, ebcdic_dbcs_writer, end_ebcdic_dbcs, false>(cs, in, inend, out,
                                                                         outend);
}

ZEL_API int ebcdic_dbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                    char* outend) {
  return convert<utf8_reader3, ebcdic_dbcs_writer, end_ebcdic_dbcs, false>(cs, in, inend, out,
                                                                          outend);
}

}  // extern "C"

// ASCII single-byte code pages (type 1).  Bytes below 0x80 and units up to
// 0x7F take the ASCII fast path; every other byte is one to_map load, every
// other unit a from_index load and a from-row load.
#include "codeset/table_view.hpp"
#include "conv/units.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

struct sbcs_reader : stateless_reader {
  using unit = unsigned char;
  explicit sbcs_reader(const cs_t& cs) noexcept : t(cs.table) {}
  read_result read(const cs_t&, const unit* p, const unit*) const noexcept {
    const std::uint32_t v = t.to_map(*p);
    return {v == 0xFFFF ? question_mark : v, 1};
  }
  table_view t;
};

// The from-lookup: a value the table leaves unmapped (its entry is the
// substitution byte, and it is not the one value that genuinely maps to it)
// comes out as the question mark.
struct sbcs_writer {
  using unit = unsigned char;
  explicit sbcs_writer(const cs_t& cs) noexcept
      : t(cs.table), subst_byte(t.subst_byte()), subst_ucs(t.subst_ucs()) {}
  bool write(cs_t&, std::uint32_t v, unit*& o, unit*) const noexcept {
    unsigned char c = t.u8(t.row(t.from_index(v >> 8)) + (v & 0xFF));
    if (c == subst_byte && (v != subst_ucs || v == 0xFFFF)) c = 0x3F;
    *o++ = c;
    return true;
  }
  table_view t;
  unsigned char subst_byte;
  std::uint32_t subst_ucs;
};

}  // namespace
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

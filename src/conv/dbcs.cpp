// ASCII double-byte code pages (type 2).  byte_type tells a single-byte
// character (1) from the lead byte of a double-byte one (2); to-rows give
// the value of each byte or trail byte, 16-bit from-rows the native code.
#include "codeset/table_view.hpp"
#include "conv/byte_structure.hpp"
#include "conv/simd.hpp"
#include "conv/simd_dbcs.hpp"
#include "conv/units.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

struct dbcs_reader : stateless_reader, substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = false;
  explicit dbcs_reader(const cs_t& cs) noexcept
      : substitutions(cs),
        t(cs.table),
        data(t.data_offset()),
        single(t.row(t.to_map(0))),
        shape(t) {}
  read_result read(const cs_t&, const unit* p, const unit* end) const noexcept {
    const unsigned b = *p;
    switch (t.byte_type(b)) {
      case 1: {
        const std::uint32_t v = t.u16(single + 2 * b);
        if (v != 0xFFFF) return {v, 1};
        return substitute({1, bad_unmapped});
      }
      case 2: {
        if (end - p < 2) return {0, 0};  // the trail byte is still to come
        const std::uint32_t v = pair(b, p[1]);
        if (v != 0xFFFF) return {v, 2};
        // Unassigned, or a byte that cannot follow this lead: the structure
        // says how much of it goes into the one substitution.
        return substitute(shape.bad_length(p, end, 2));
      }
      default:
        return substitute({1, bad_malformed});
    }
  }
  static read_result substitute(const bad_sequence& s) noexcept {
    read_result r{question_mark, s.length};
    r.bad = s.kind;
    return r;
  }
  // The block path's hooks (two_byte_run): ASCII between the characters,
  // which lead bytes start, and the value of the double-byte character lead
  // trail, 0xFFFF for none.
  static constexpr bool ascii_in_runs = true;
  bool is_lead(unsigned b) const noexcept { return t.byte_type(b) == 2; }
  std::uint32_t pair(unsigned lead, unsigned trail) const noexcept {
    return t.u16(data + layout::row_unit * t.to_map(lead) + 2 * std::size_t(trail));
  }
  table_view t;
  std::size_t data;  // the data area's offset, read once per call
  std::size_t single;
  byte_structure shape;
};

struct dbcs_writer : substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = false;
  explicit dbcs_writer(const cs_t& cs) noexcept
      : substitutions(cs), t(cs.table), data(t.data_offset()) {}
  bool write(cs_t&, std::uint32_t v, unit*& o, unit* end) const noexcept {
    std::uint32_t c = v > 0xFFFF ? 0xFFFF : code(v);
    if (c == 0xFFFF) {
      if (refuse()) return false;
      substituted();  // one byte: the loop has found room for it
      c = question_mark;
    }
    if (c <= 0xFF) {
      *o++ = static_cast<unit>(c);
      return true;
    }
    if (end - o < 2) return false;
    o[0] = static_cast<unit>(c >> 8);
    o[1] = static_cast<unit>(c);
    o += 2;
    return true;
  }
  // The code of BMP character v, 0xFFFF for none.
  std::uint32_t code(std::uint32_t v) const noexcept {
    return t.u16(data + layout::row_unit * t.from_index(v >> 8) + 2 * (v & 0xFF));
  }
  // Writes code c (not 0xFFFF), one byte or two, where the room is known.
  static void put(std::uint32_t c, unit*& o) noexcept {
    if (c <= 0xFF) {
      *o++ = static_cast<unit>(c);
      return;
    }
    o[0] = static_cast<unit>(c >> 8);
    o[1] = static_cast<unit>(c);
    o += 2;
  }
  // Converts the leading units of [u, u + n), which are neither ASCII nor
  // surrogates, up to the first without a code, into room for two bytes
  // each; returns how many it converted.
  std::size_t put_units(const ucs2_t* u, std::size_t n, unit*& o) const noexcept {
    unit* b = o;
    std::size_t i = 0;
    for (; i < n; ++i) {
      const std::uint32_t c = code(u[i]);
      if (c == 0xFFFF) break;
      put(c, b);
    }
    o = b;
    return i;
  }
  table_view t;
  std::size_t data;  // the data area's offset, read once per call
};

}  // namespace

// The to-directions' block path: runs of double-byte characters (and ASCII
// between them), one type test and one lookup each.
template <class Writer>
struct block_path<dbcs_reader, Writer> : two_byte_run<dbcs_reader, Writer> {};

// To UTF-8 the same runs, with one room test per stretch instead of one per
// character: a stretch of input half as long as the room, since no byte of
// it takes more than two bytes of UTF-8 (a double-byte character three at
// most).  A lead byte whose trail is past the stretch waits for the next.
template <>
struct block_path<dbcs_reader, utf8_writer> {
  static bool run(const dbcs_reader& r, utf8_writer&, cs_t&, const unsigned char*& p,
                  const unsigned char* end, unsigned char*& o, unsigned char* out_end) noexcept {
    if (simd::active == simd::isa::portable) return false;
    const unsigned char* q = p;
    unsigned char* b = o;
    if (simd::avx512_kernels && end - q >= 32) {
      const simd::dbcs_run k = simd::dbcs_to_utf8_avx512(r.t.data(), q, std::size_t(end - q), b,
                                                         std::size_t(out_end - b));
      q += k.read;
      b += k.written;
    }
    for (;;) {
      const std::size_t left = std::size_t(end - q), room = std::size_t(out_end - b) / 2;
      const unsigned char* const stop = q + (left < room ? left : room);
      const unsigned char* const from = q;
      while (stop - q >= 2) {
        const unsigned lead = *q;
        if (lead < 0x80) {
          const std::size_t n = simd::copy_ascii_run(q, std::size_t(stop - q), b);
          q += n;
          b += n;
          continue;
        }
        if (!r.is_lead(lead)) goto done;
        const std::uint32_t v = r.pair(lead, q[1]);
        if (v == 0xFFFF) goto done;
        if (v >= 0x800) {
          b[0] = static_cast<unsigned char>(0xE0 | v >> 12);
          b[1] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
          b[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
          b += 3;
        } else if (v >= 0x80) {
          b[0] = static_cast<unsigned char>(0xC0 | v >> 6);
          b[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
          b += 2;
        } else {
          *b++ = static_cast<unsigned char>(v);
        }
        q += 2;
      }
      if (q == from) break;
    }
  done:
    const bool moved = q != p;
    p = q;
    o = b;
    return moved;
  }
};

// The from-directions' block paths: runs of BMP characters, each looked up
// in its from-row and written as one or two bytes, with one room test per
// stretch instead of one per character.  A character without a code, a
// surrogate or anything ill-formed ends the run, for the per-character step
// to substitute or refuse.
template <>
struct block_path<ucs2_pair_reader, dbcs_writer> {
  static bool run(ucs2_pair_reader&, dbcs_writer& w, cs_t&, const ucs2_t*& p, const ucs2_t* end,
                  unsigned char*& o, unsigned char* out_end) noexcept {
    if (simd::avx512_kernels) {
      return simd::take_run(simd::ucs2_to_dbcs_avx512(w.t.data(), p, std::size_t(end - p), o,
                                                      std::size_t(out_end - o)),
                            p, o);
    }
    if (simd::active == simd::isa::portable) return false;
    return simd::ucs2_bytes_run(p, end, o, out_end, [&w](std::uint32_t u, unsigned char*& b) {
      const std::uint32_t c = w.code(u);
      if (c == 0xFFFF) return false;
      dbcs_writer::put(c, b);
      return true;
    });
  }
};

// From UTF-8 every character the run takes is at most as long in the code
// page as in UTF-8, so a stretch of input as long as the room needs no
// other room test.  Runs of three-byte characters (CJK text) are decoded 8
// at a time by simd::utf8_three_decode_run where the look-ahead finds one;
// everything else by the decoder's rules, one character at a time.
template <>
struct block_path<utf8_reader, dbcs_writer> {
  static bool run(utf8_reader&, dbcs_writer& w, cs_t&, const unsigned char*& p,
                  const unsigned char* end, unsigned char*& o, unsigned char* out_end) noexcept {
    if (simd::avx512_kernels) {
      return simd::take_run(simd::utf8_to_dbcs_avx512(w.t.data(), p, std::size_t(end - p), o,
                                                      std::size_t(out_end - o)),
                            p, o);
    }
    if (simd::active == simd::isa::portable) return false;
    const unsigned char* q = p;
    unsigned char* b = o;
    for (;;) {
      const std::size_t left = std::size_t(end - q), room = std::size_t(out_end - b);
      const unsigned char* const stop = q + (left < room ? left : room);
      const unsigned char* const from = q;
      while (q != stop) {
        const std::uint32_t c = *q;
        if (c < 0x80) {
          const std::size_t n = simd::copy_ascii_run(q, std::size_t(stop - q), b);
          q += n;
          b += n;
          continue;
        }
        if (stop - q >= 48 && (q[21] & 0xF0) == 0xE0 && c - 0xE0 < 0x10) {
          ucs2_t units[16];
          const std::size_t n = simd::utf8_three_decode_run(q, std::size_t(stop - q), units, 16);
          const std::size_t k = w.put_units(units, n, b);
          q += 3 * k;
          if (k < n) goto done;  // a character without a code
          if (n != 0) continue;
        }
        std::uint32_t v, len;
        if (!decode_utf8_two_three(q, stop, v, len)) goto done;
        const std::uint32_t code = w.code(v);
        if (code == 0xFFFF) goto done;
        dbcs_writer::put(code, b);
        q += len;
      }
      if (q == from) break;
    }
  done:
    const bool moved = q != p;
    p = q;
    o = b;
    return moved;
  }
};

}  // namespace zel::conv

extern "C" {

ZEL_API int ascii_dbcs_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                 ucs2_t* outend) {
  return convert<dbcs_reader, ucs2_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_dbcs_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                 char* outend) {
  return convert<dbcs_reader, utf8_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_dbcs_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                   char* outend) {
  return convert<ucs2_pair_reader, dbcs_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_dbcs_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                   char* outend) {
  return convert<utf8_reader, dbcs_writer>(cs, in, inend, out, outend);
}

}  // extern "C"

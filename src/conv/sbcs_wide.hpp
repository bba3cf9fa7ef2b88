// The AVX-512 paths of the single-byte families (sbcs.cpp, the ASCII-based
// code pages, and ebcdic_sbcs.cpp, the EBCDIC ones), written once over what
// tells the families apart.  A family is a struct with
//   reader, writer    its plain reader and writer (each with the table view
//                     t; the writer with subst_byte, subst_ucs and the block
//                     paths' lookup(unit), counting what it substitutes)
//   to_invariant      the flag table of the bytes that convert through the
//   from_invariant    built-in code page maps, and that of the values; both
//                     null for an ASCII-based family
//   question          its question-mark byte
// and the converters' own instantiation on a processor with the AVX-512
// kernels takes wide_reader<family> and wide_writer<family>, whose block
// paths are those kernels: the loop of the other processors stays as it
// was, without them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "codeset/table_view.hpp"
#include "conv/sbcs_views.hpp"
#include "conv/simd.hpp"
#include "conv/units.hpp"

namespace zel::conv {

template <class Family>
struct wide_reader : Family::reader {
  using Family::reader::reader;
};
template <class Family>
struct wide_writer : Family::writer {
  using Family::writer::writer;
};

namespace sbcs_wide {

// The AVX-512 paths, with the maps the table's image was given when it was
// loaded (sbcs_views.hpp), or else with maps on their own stack (so that
// the converters' loop keeps a small frame), built once for a stretch long
// enough to repay them (from the flag tables as they are then).  They take
// copies of the table or reader, or make their own writer, and the
// cursors' values, and say how far they went and what they substituted on
// the way, which the block path counts in the loop's reader or writer, so
// that nothing of the loop's has its address taken (a byte store could then
// change it, for all the compiler knows, and it would be reloaded after
// each one).
struct progress {
  std::size_t in, out;
  std::size_t malformed = 0, unmapped = 0;
  bool plain = false;  // nothing done: the plain block path is to take the stretch
};

// The substitutions the copy of a reader or writer counted.
template <class T>
inline void add_counts(progress& m, const T& t) noexcept {
  const substitutions& s = t;
  m.malformed += s.malformed;
  m.unmapped += s.unmapped;
}

// The cached maps of the table, for the to-directions or the
// from-directions, or null.
template <class Family>
inline const simd::byte_map* cached_to(const sbcs_maps* m) noexcept {
  return cached_to_map(m, Family::to_invariant);
}
template <class Family>
inline const simd::row_maps* cached_from(const sbcs_maps* m) noexcept {
  return cached_row_maps(m, Family::from_invariant);
}
template <class Family>
inline bool is_latin1(const sbcs_maps* m) noexcept {
  if constexpr (Family::writer::ascii_transparent) return m != nullptr && m->latin1;
  else return false;
}

// All n bytes, with the cached map or one built here; the number of bytes
// without a mapping among them.
template <class Family>
[[gnu::noinline]] std::size_t mapped_to_ucs2(table_view t, const simd::byte_map* cached,
                                             const unsigned char* p, std::size_t n,
                                             ucs2_t* o) noexcept {
  std::size_t none;
  if (cached != nullptr) {
    simd::map_to_ucs2(simd::isa::avx512, *cached, p, n, o, &none);
    return none;
  }
  simd::byte_map map;
  simd::build_byte_map(map, t.data() + layout::to_map, Family::to_invariant);
  simd::map_to_ucs2(simd::isa::avx512, map, p, n, o, &none);
  return none;
}

// As far as the output has room for the kernel's groups of 16 bytes.
template <class Family>
[[gnu::noinline]] progress mapped_to_utf8(table_view t, const simd::byte_map* cached,
                                          const unsigned char* p, const unsigned char* end,
                                          unsigned char* o, unsigned char* out_end) noexcept {
  std::size_t written, none;
  if (cached == nullptr) {
    simd::byte_map map;
    simd::build_byte_map(map, t.data() + layout::to_map, Family::to_invariant);
    const std::size_t n = simd::map_to_utf8(simd::isa::avx512, map, p, std::size_t(end - p), o,
                                            std::size_t(out_end - o), &written, &none);
    return {n, written, 0, none};
  }
  const std::size_t n = simd::map_to_utf8(simd::isa::avx512, *cached, p, std::size_t(end - p), o,
                                          std::size_t(out_end - o), &written, &none);
  return {n, written, 0, none};
}

template <class Writer>
auto rows_of(const Writer& w) noexcept {
  return [&w](std::uint32_t h) { return w.t.data() + w.t.row(w.t.from_index(h)); };
}

// The units the kernel leaves (other rows, and values whose byte is the
// question mark) are looked up one by one, counting what they substitute.
template <class Family>
[[gnu::noinline]] progress mapped_from_ucs2(const cs_t& cs, const simd::row_maps* cached,
                                            const ucs2_t* p, std::size_t n,
                                            unsigned char* o) noexcept {
  const typename Family::writer w(cs);
  const auto row_of = rows_of(w);
  simd::row_state rows(row_of, w.subst_byte, w.subst_ucs, Family::question, Family::from_invariant,
                       cached);
  const std::size_t k = simd::rows_from_ucs2(
      simd::isa::avx512, rows, p, n, o, [&w](std::uint32_t u) { return w.lookup(u); },
      [&rows](std::uint32_t h) { return rows.take(h); });
  progress m{k, k};
  add_counts(m, w);
  return m;
}

// From UTF-8 the kernel stops at characters of other rows and at those it
// leaves: those go one by one here, as the loop's steps would take them
// (ASCII copied where the code page is ASCII-based, the rest decoded and
// written, what they substitute counted), until the input ends, the output
// is full, a character is cut off or the stopping mode's writer refuses one
// (which the loop's steps then report).
template <class Family, class Reader>
[[gnu::noinline]] progress mapped_from_utf8(Reader r, cs_t& cs, const simd::row_maps* cached,
                                            const unsigned char* p, const unsigned char* end,
                                            unsigned char* o, unsigned char* out_end) noexcept {
  using writer = typename Family::writer;
  r.malformed = r.unmapped = 0;
  const writer w(cs);
  const auto row_of = rows_of(w);
  simd::row_state rows(row_of, w.subst_byte, w.subst_ucs, Family::question, Family::from_invariant,
                       cached);
  const unsigned char* const p0 = p;
  unsigned char* const o0 = o;
  while (p != end && o != out_end) {
    const std::uint32_t b = *p;
    const bool row0 = b < 0x80 || (b & 0xFE) == 0xC2;
    if (out_end - o >= 64 && (row0 || rows.take(simd::utf8_row(p, end)))) {
      std::size_t written;
      const std::size_t n =
          simd::rows_from_utf8(simd::isa::avx512, rows.maps(), p, std::size_t(end - p), o,
                               std::size_t(out_end - o), &written);
      p += n;
      o += written;
      if (n != 0) continue;
    }
    if constexpr (writer::ascii_transparent) {
      if (b < 0x80) {
        *o++ = static_cast<unsigned char>(b);
        ++p;
        continue;
      }
    }
    // The loop's step (step_one in loop.hpp) written out: through the helper
    // this loop measured 45 % slower (ISO-8859-1 from UTF-8, 8400 -> 4700
    // MB/s).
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

// Whether a one-for-one stretch of n units from p takes the maps: one long
// enough to repay them, and on an ASCII-based code page (whose plain block
// path patches the units outside ASCII 16 at a time, cheaper on short text
// that is mostly ASCII) one that is long or mostly outside ASCII as well.
template <class Family, class In>
inline bool maps_take(const In* p, std::size_t n) noexcept {
  if constexpr (Family::writer::ascii_transparent)
    return n >= simd::map_min_run && simd::maps_repay(p, n);
  else return n >= simd::map_min_run;
}

// Units left that make the cached maps worth looking up: they cost only
// the kernel's own work, less than the EBCDIC code pages' plain paths from
// here on.  An ASCII-based code page's plain paths patch the units outside
// ASCII one by one, cheaper on short text that is mostly ASCII: its maps
// take over at map_min_run to UCS-2 and to UTF-8, and from UCS-2 (whose
// kernel costs more, about as much as patching 64 units with few outside
// ASCII) at 64, where the stretch does not start mostly outside ASCII.
// From UTF-8 the kernel's fixed cost is higher still: it takes over at
// map_min_run for every family.
inline constexpr std::size_t cached_min_run = 16;

// Units below which a one-for-one block path keeps to the plain one without
// looking the maps up (an ASCII-based code page's, ISO-8859-1's too, is as
// fast there).
template <class Family>
inline constexpr std::size_t look_up_from =
    Family::writer::ascii_transparent ? simd::map_min_run : cached_min_run;

template <class Family>
inline bool cached_to_pays(const unsigned char* p, std::size_t n) noexcept {
  if constexpr (Family::writer::ascii_transparent)
    return n >= simd::map_min_run || (n >= cached_min_run && simd::non_ascii_of_16(p) >= 8);
  else return n >= cached_min_run;
}
template <class Family>
inline bool cached_from_ucs2_pays(const ucs2_t* p, std::size_t n) noexcept {
  if constexpr (Family::writer::ascii_transparent)
    return n >= 64 || (n >= cached_min_run && simd::non_ascii_of_16(p) >= 8);
  else return n >= cached_min_run;
}

// A one-for-one stretch of n units (at least look_up_from) through the
// cached maps, or maps built here, where they pay: ISO-8859-1 widened or
// narrowed (from UCS-2 up to a unit above 0xFF).  Out of line, so that the
// loop around the plain block paths, which short stretches take, stays as
// it was.
template <class Family>
[[gnu::noinline]] progress wide_to_ucs2(table_view t, const unsigned char* p, std::size_t n,
                                        ucs2_t* o) noexcept {
  const sbcs_maps* maps = find_sbcs_maps(t.data());
  if (is_latin1<Family>(maps)) {
    simd::latin1_to_ucs2(simd::isa::avx512, p, n, o);
    return {n, n};
  }
  const simd::byte_map* cached = cached_to_pays<Family>(p, n) ? cached_to<Family>(maps) : nullptr;
  if (cached == nullptr && !maps_take<Family>(p, n)) return {0, 0, 0, 0, true};
  return {n, n, 0, mapped_to_ucs2<Family>(t, cached, p, n, o)};
}

template <class Family>
[[gnu::noinline]] progress wide_from_ucs2(const cs_t& cs, table_view t, const ucs2_t* p,
                                          std::size_t n, unsigned char* o) noexcept {
  const sbcs_maps* maps = find_sbcs_maps(t.data());
  if (is_latin1<Family>(maps)) {
    const std::size_t k = simd::latin1_from_ucs2(simd::isa::avx512, p, n, o);
    return {k, k};
  }
  const simd::row_maps* cached =
      cached_from_ucs2_pays<Family>(p, n) ? cached_from<Family>(maps) : nullptr;
  if (cached == nullptr && !maps_take<Family>(p, n)) return {0, 0, 0, 0, true};
  return mapped_from_ucs2<Family>(cs, cached, p, n, o);
}

}  // namespace sbcs_wide

// The wide block paths: a stretch long enough to repay the maps goes
// through them, 64 bytes or units at a time (with the table's cached maps a
// shorter stretch too); from UCS-2 the maps hold row 0 and the cached row
// or the first other row the stretch meets, and the block looks up the
// units of any other row one by one.  To UTF-8 the kernel takes what fits;
// from UTF-8 it takes the characters of those two rows, and the block the
// others one by one between them.  A shorter stretch goes the plain
// reader's or writer's block path.
template <class Family>
struct block_path<wide_reader<Family>, ucs2_writer> {
  using reader = typename Family::reader;
  static bool run(wide_reader<Family>& r, ucs2_writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, ucs2_t*& o, ucs2_t* out_end) noexcept {
    const std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
    if (n >= sbcs_wide::look_up_from<Family>) {
      const sbcs_wide::progress m = sbcs_wide::wide_to_ucs2<Family>(r.t, p, n, o);
      if (!m.plain) {
        p += m.in;
        o += m.out;
        r.unmapped += m.unmapped;
        return true;
      }
    }
    return block_path<reader, ucs2_writer>::run(r, w, cs, p, end, o, out_end);
  }
};

template <class Family>
struct block_path<wide_reader<Family>, utf8_writer> {
  using reader = typename Family::reader;
  static bool run(wide_reader<Family>& r, utf8_writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, unsigned char*& o, unsigned char* out_end) noexcept {
    const std::size_t n = std::size_t(end - p);
    const simd::byte_map* cached = out_end - o >= 48 && sbcs_wide::cached_to_pays<Family>(p, n)
                                       ? sbcs_wide::cached_to<Family>(find_sbcs_maps(r.t.data()))
                                       : nullptr;
    if ((cached != nullptr || n >= simd::map_min_run) && out_end - o >= 48) {
      const sbcs_wide::progress m =
          sbcs_wide::mapped_to_utf8<Family>(r.t, cached, p, end, o, out_end);
      p += m.in;
      o += m.out;
      r.unmapped += m.unmapped;
      if (m.in != 0) return true;
    }
    if constexpr (has_block_path<reader, utf8_writer, unsigned char, unsigned char>)
      return block_path<reader, utf8_writer>::run(r, w, cs, p, end, o, out_end);
    else return false;
  }
};

template <class Family, class Reader>
struct sbcs_wide_from_block {
  using writer = typename Family::writer;
  static bool run(Reader& r, wide_writer<Family>& w, cs_t& cs, const ucs2_t*& p, const ucs2_t* end,
                  unsigned char*& o, unsigned char* out_end) noexcept {
    const std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
    // (A call on ISO-8859-1 narrowed its units before the loop: after a
    // unit above 0xFF a short stretch is patched as on any code page.  A
    // stretch that takes maps built here pays for cached ones as well.)
    if (n >= sbcs_wide::look_up_from<Family> && sbcs_wide::cached_from_ucs2_pays<Family>(p, n)) {
      // (ISO-8859-1 up to a unit above 0xFF: the loop's step takes that.)
      const sbcs_wide::progress m = sbcs_wide::wide_from_ucs2<Family>(cs, w.t, p, n, o);
      if (!m.plain) {
        p += m.in;
        o += m.out;
        w.unmapped += m.unmapped;
        return m.in != 0;
      }
    }
    writer& plain = w;
    return block_path<Reader, writer>::run(r, plain, cs, p, end, o, out_end);
  }

  static bool run(Reader& r, wide_writer<Family>& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, unsigned char*& o, unsigned char* out_end) noexcept {
    const std::size_t n = std::size_t(end - p);
    if (n < simd::map_min_run || out_end - o < 64) {
      writer& plain = w;
      return block_path<Reader, writer>::run(r, plain, cs, p, end, o, out_end);
    }
    const sbcs_maps* maps = find_sbcs_maps(w.t.data());
    if (sbcs_wide::is_latin1<Family>(maps)) {
      // Up to a character above U+00FF or an ill-formed one: the loop's step.
      std::size_t written;
      const std::size_t k =
          simd::latin1_from_utf8(simd::isa::avx512, p, n, o, std::size_t(out_end - o), &written);
      p += k;
      o += written;
      return k != 0;
    }
    const simd::row_maps* cached = sbcs_wide::cached_from<Family>(maps);
    const sbcs_wide::progress m =
        sbcs_wide::mapped_from_utf8<Family>(r, cs, cached, p, end, o, out_end);
    p += m.in;
    o += m.out;
    w.malformed += m.malformed;
    w.unmapped += m.unmapped;
    return m.in != 0;
  }
};
template <class Family>
struct block_path<ucs2_pair_reader, wide_writer<Family>>
    : sbcs_wide_from_block<Family, ucs2_pair_reader> {};
template <class Family>
struct block_path<utf8_reader, wide_writer<Family>> : sbcs_wide_from_block<Family, utf8_reader> {};

// A family's side of a pair as the AVX-512 instance takes it: its reader or
// writer widened, the Unicode side as it is.
template <class Family, class T>
using widened = std::conditional_t<
    std::is_same_v<T, typename Family::reader>, wide_reader<Family>,
    std::conditional_t<std::is_same_v<T, typename Family::writer>, wide_writer<Family>, T>>;

// A whole call to UCS-2 through the table's cached map, which the loop
// needs not enter: where the map has no byte without a mapping (so nothing
// substitutes and nothing stops) every byte that fits is one unit, and the
// status is the loop's (the input first: DONE wins a tie).  ISO-8859-1 is
// a widening.  False, with nothing done, where this does not apply.
template <class Family>
inline bool whole_call_to_ucs2(const cs_t* cs, const char** in, const char* in_end, ucs2_t** out,
                               ucs2_t* out_end, int* status) noexcept {
  if (!simd::avx512_kernels || *in == nullptr) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(*in);
  const std::size_t left = std::size_t(in_end - *in), room = std::size_t(out_end - *out);
  const std::size_t n = std::min(left, room);
  if (n < simd::map_min_run) return false;  // the loop's block path, after a look-up there
  const sbcs_maps* m = find_sbcs_maps(cs->table);
  if (sbcs_wide::is_latin1<Family>(m)) {
    simd::latin1_to_ucs2(simd::isa::avx512, p, n, *out);
  } else {
    const simd::byte_map* map =
        sbcs_wide::cached_to_pays<Family>(p, n) ? sbcs_wide::cached_to<Family>(m) : nullptr;
    if (map == nullptr || map->holes) return false;
    std::size_t none;
    simd::map_to_ucs2(simd::isa::avx512, *map, p, n, *out, &none);
  }
  *in += n;
  *out += n;
  *status = n == left ? CONV_DONE : CONV_FULL;
  return true;
}

// From UCS-2 on ISO-8859-1, the units up to the first one above 0xFF (a
// surrogate among them) narrowed before the loop, which takes the rest;
// true with the status when they were all.
template <class Family>
inline bool latin1_call_from_ucs2(const cs_t* cs, const ucs2_t** in, const ucs2_t* in_end,
                                  char** out, char* out_end, int* status) noexcept {
  if constexpr (!Family::writer::ascii_transparent) return false;
  if (!simd::avx512_kernels || *in == nullptr) return false;
  const std::size_t left = std::size_t(in_end - *in), room = std::size_t(out_end - *out);
  if (std::min(left, room) < simd::map_min_run || !is_latin1_image(cs->table)) return false;
  const std::size_t k = simd::latin1_from_ucs2(simd::isa::avx512, *in, std::min(left, room),
                                               reinterpret_cast<unsigned char*>(*out));
  *in += k;
  *out += k;
  *status = k == left ? CONV_DONE : CONV_FULL;
  return k == left || k == room;
}

// From UTF-8 on ISO-8859-1 the same: the leading characters of U+0000-U+00FF
// decoded before the loop (what else comes, ill-formed or not, is the
// loop's), while 64 bytes of output are left.
template <class Family>
inline bool latin1_call_from_utf8(const cs_t* cs, const char** in, const char* in_end, char** out,
                                  char* out_end, int* status) noexcept {
  if constexpr (!Family::writer::ascii_transparent) return false;
  if (!simd::avx512_kernels || *in == nullptr) return false;
  const std::size_t left = std::size_t(in_end - *in), room = std::size_t(out_end - *out);
  if (left < simd::map_min_run || room < 64 || !is_latin1_image(cs->table)) return false;
  std::size_t written;
  const std::size_t k =
      simd::latin1_from_utf8(simd::isa::avx512, reinterpret_cast<const unsigned char*>(*in), left,
                             reinterpret_cast<unsigned char*>(*out), room, &written);
  *in += k;
  *out += written;
  *status = CONV_DONE;
  return k == left;
}

// A single-byte family's converter of one pair: the AVX-512 instance on a
// processor with those kernels (chosen per call, by one flag), the plain
// one elsewhere.
template <class Family, class Reader, class Writer, class CIn, class COut>
inline int convert_single_byte(cs_t* cs, const CIn** in, const CIn* in_end, COut** out,
                               COut* out_end) noexcept {
  if constexpr (std::is_same_v<Writer, ucs2_writer>) {
    int status;
    if (whole_call_to_ucs2<Family>(cs, in, in_end, out, out_end, &status)) return status;
  } else if constexpr (std::is_same_v<Reader, ucs2_pair_reader> && std::is_same_v<COut, char>) {
    int status;
    if (latin1_call_from_ucs2<Family>(cs, in, in_end, out, out_end, &status)) return status;
  } else if constexpr (std::is_same_v<Reader, utf8_reader> && std::is_same_v<CIn, char> &&
                       std::is_same_v<COut, char>) {
    int status;
    if (latin1_call_from_utf8<Family>(cs, in, in_end, out, out_end, &status)) return status;
  }
  if (simd::avx512_kernels)
    return convert<widened<Family, Reader>, widened<Family, Writer>>(cs, in, in_end, out, out_end);
  return convert<Reader, Writer>(cs, in, in_end, out, out_end);
}

}  // namespace zel::conv

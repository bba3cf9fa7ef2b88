// Block paths of the UTF-8 codeset's converters (see block_path in
// loop.hpp): runs of one-, two- and three-byte characters between UTF-8 and
// UCS-2 converted in one tight loop; and those of the Unicode readers for
// every table writer without its own.  Every character they take is well
// formed and one the per-character rules convert to exactly the same units
// or bytes; anything else (four-byte sequences, surrogates, ill-formed
// sequences of any kind, a character cut by the input end or one whose
// output does not fit) is left to the per-character step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "conv/simd.hpp"
#include "conv/units.hpp"

namespace zel::conv {

// UCS-2 to UTF-8 (utf8_from_ucs2_r): surrogate pairing passes every other
// unit through, and the encoder writes it in one to three bytes.  With the
// AVX-512 kernels on, the kernel takes pairs too.
template <>
struct block_path<ucs2_pair_reader, utf8_writer> {
  static bool run(ucs2_pair_reader&, utf8_writer&, cs_t&, const ucs2_t*& p, const ucs2_t* end,
                  unsigned char*& o, unsigned char* out_end) noexcept {
    if (simd::avx512_kernels) {  // everything up to the first thing it leaves
      const simd::utf_run r =
          simd::utf16_to_utf8_avx512(p, std::size_t(end - p), o, std::size_t(out_end - o));
      p += r.read;
      o += r.written;
      return r.read != 0;
    }
    const ucs2_t* q = p;
    unsigned char* w = o;
    while (q != end && w != out_end) {
      const std::uint32_t u = *q;
      if (u < 0x80) {
        const std::size_t left = std::size_t(end - q), room = std::size_t(out_end - w);
        const std::size_t n = simd::copy_ascii_run(q, left < room ? left : room, w);
        q += n;
        w += n;
        continue;
      }
      if (u < 0x800) {
        if (out_end - w < 2) break;
        put_utf8_two(u, w);
        w += 2;
        ++q;
        continue;
      }
      if (u - 0xD800 < 0x800 || out_end - w < 3) break;  // a surrogate, or no room
      // A run of them is likely only when the block's second and last units
      // take three bytes too; otherwise the kernel is not worth its call.
      const bool run_likely = end - q >= 8 && q[1] >= 0x800 && q[7] >= 0x800;
      if (const std::size_t n = run_likely ? simd::utf8_three_run(q, std::size_t(end - q), w,
                                                                  std::size_t(out_end - w))
                                           : 0) {
        q += n;  // a run of three-byte characters, 8 at a time
        w += 3 * n;
        continue;
      }
      put_utf8_three(u, w);
      w += 3;
      ++q;
    }
    const bool moved = q != p;
    p = q;
    o = w;
    return moved;
  }
};

// UTF-8 input to every writer but the EBCDIC ones (which have block paths
// of their own): UCS-2 (utf8_to_ucs2_r), UTF-8 (utf8_to_utf8_r) and the
// ASCII-based table codesets, all of which copy ASCII unit for unit.
// Characters are written through the writer exactly as the per-character
// step writes them, and decoded by the rules (decode_utf8) unless the input
// has been judged well formed already:
//  - runs of three-byte characters (CJK text), where one is likely, by
//    simd::utf8_three_decode_run, which checks them itself, 16 at a time;
//  - the characters of a part that simd::utf8_checked_run has passed,
//    where three-byte characters follow each other (mixed CJK text).
// Ill-formed input, and input cut by its end, go the per-character way.
// To UCS-2 with the AVX-512 kernels on, the kernel takes everything well
// formed instead (four-byte sequences too).
template <class Writer>
struct block_path<utf8_reader, Writer> {
  static constexpr std::size_t part = 256;  // bytes judged at once
  static constexpr unsigned run_after = std::is_same_v<Writer, ucs2_split_writer> ? 8 : 24;

  template <class Out>
  static bool run(utf8_reader&, Writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, Out*& o, Out* out_end) noexcept {
    if constexpr (std::is_same_v<Writer, ucs2_split_writer>) {
      if (simd::avx512_kernels) {  // everything up to the first thing it leaves
        const simd::utf_run r =
            simd::utf8_to_utf16_avx512(p, std::size_t(end - p), o, std::size_t(out_end - o));
        p += r.read;
        o += r.written;
        return r.read != 0;
      }
    }
    const unsigned char* q = p;
    Out* b = o;
    const unsigned char* checked = q;  // [.., checked) is judged well formed
    unsigned streak = 0;               // three-byte characters in a row
    while (q != end && b != out_end) {
      const std::uint32_t c = *q;
      if (c < 0x80) {
        const std::size_t n = std::size_t(end - q), room = std::size_t(out_end - b);
        const std::size_t k = simd::copy_ascii_run(q, n < room ? n : room, b);
        q += k;
        b += k;
        streak = 0;
        continue;
      }
      std::uint32_t v;
      std::ptrdiff_t len;
      if (checked - q >= 4) {
        // Inside a judged part c is a first byte and its sequence is well
        // formed (and lies inside the part: it is at most four bytes).
        if (c < 0xE0) {
          v = utf8_two_value(c, payload(q[1]));
          len = 2;
          streak = 0;
        } else if (c < 0xF0) {
          // A run of three-byte characters is likely after a number of them
          // in a row (a count, not a look at the bytes ahead: in mixed text
          // that would be a branch no predictor can learn).  To UCS-2 the
          // kernel writes the units itself and pays off sooner.
          if (++streak > run_after && end - q >= 28) {
            std::size_t n;
            if constexpr (std::is_same_v<Writer, ucs2_split_writer>) {
              n = simd::utf8_three_decode_run(q, std::size_t(end - q), b, std::size_t(out_end - b));
              q += 3 * n;
              b += n;
            } else {
              ucs2_t units[16];
              n = simd::utf8_three_decode_run(q, std::size_t(end - q), units, 16);
              std::size_t k = 0;
              while (k < n && b != out_end && w.write(cs, units[k], b, out_end)) ++k;
              q += 3 * k;
              if (k < n) break;  // the output is full
            }
            if (n != 0) continue;
            streak = 0;  // no run here after all: count again
          }
          v = utf8_three_value(c, payload(q[1]), payload(q[2]));
          len = 3;
        } else {
          v = utf8_four_value(c, payload(q[1]), payload(q[2]), payload(q[3]));
          len = 4;
          streak = 0;
        }
      } else if (c - 0xC2 < 0x1E) {  // two bytes: the rules are one test of the second
        if (end - q < 2) break;
        const std::uint32_t c1 = q[1] ^ 0x80u;
        if (!continuation(c1)) break;
        v = utf8_two_value(c, c1);
        len = 2;
        streak = 0;
      } else {
        // Where three-byte characters follow each other (the next one
        // starts the same way), the input ahead is judged a part at a time;
        // elsewhere each character is decoded by the rules.
        if (c - 0xE0 < 0x10 && end - q >= 32 && (q[3] & 0xF0) == 0xE0) {
          const std::size_t left = std::size_t(end - q);
          checked = q + simd::utf8_checked_run(q, left < part ? left : part);
          if (checked - q >= 4) continue;
        }
        std::uint32_t n;
        // Ill-formed, four bytes, or cut by the input end: the per-character
        // step.
        if (!decode_utf8_two_three(q, end, v, n)) break;
        len = n;
        streak = 0;
      }
      if constexpr (std::is_same_v<Writer, ucs2_split_writer>) {
        if (v <= 0xFFFF) {  // one unit, and the loop has found room for it
          *b++ = static_cast<ucs2_t>(v);
          q += len;
          continue;
        }
      }
      if (!w.write(cs, v, b, out_end)) break;
      q += len;
    }
    const bool moved = q != p;
    p = q;
    o = b;
    return moved;
  }
};

// UCS-2 to a table codeset: runs of units that are neither ASCII (the loop's
// own fast path) nor surrogates (which pair), each written through the
// writer.
template <class Writer>
struct block_path<ucs2_pair_reader, Writer> {
  template <class Out>
  static bool run(ucs2_pair_reader&, Writer& w, cs_t& cs, const ucs2_t*& p, const ucs2_t* end,
                  Out*& o, Out* out_end) noexcept {
    const ucs2_t* q = p;
    Out* b = o;
    while (q != end && b != out_end) {
      const std::uint32_t u = *q;
      if (u < 0x80 || !ucs2_pair_reader::alone(ucs2_t(u)) || !w.write(cs, u, b, out_end)) break;
      ++q;
    }
    const bool moved = q != p;
    p = q;
    o = b;
    return moved;
  }
};

}  // namespace zel::conv

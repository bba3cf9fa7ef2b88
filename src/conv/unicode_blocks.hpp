// Block paths of the UTF-8 codeset's converters (see pair_block in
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

#include "conv/simd.hpp"
#include "conv/units.hpp"

namespace zel::conv {

// UTF-8 to UCS-2 (utf8_to_ucs2_r): the decoder and surrogate splitting give
// one unit for every well-formed sequence of up to three bytes.
template <>
struct pair_block<utf8_reader, ucs2_split_writer> {
  static bool run(utf8_reader&, ucs2_split_writer&, cs_t&, const unsigned char*& p,
                  const unsigned char* end, ucs2_t*& o, ucs2_t* out_end) noexcept {
    const unsigned char* q = p;
    ucs2_t* w = o;
    while (q != end && w != out_end) {
      const std::uint32_t b = *q;
      if (b < 0x80) {
        const std::size_t left = std::size_t(end - q), room = std::size_t(out_end - w);
        const std::size_t n = simd::copy_ascii_run(q, left < room ? left : room, w);
        q += n;
        w += n;
        continue;
      }
      if (b - 0xC2 < 0x1E) {
        if (end - q < 2) break;
        const std::uint32_t c1 = q[1] ^ 0x80u;
        if (!continuation(c1)) break;
        *w++ = static_cast<ucs2_t>((b & 0x1F) << 6 | c1);
        q += 2;
        continue;
      }
      if (b - 0xE0 < 0x10) {
        // A run of them is likely only when the characters 1 and 7 after
        // this one start with a three-byte lead too; otherwise the kernel
        // is not worth its call.
        const bool run_likely = end - q >= 28 && (q[3] & 0xF0) == 0xE0 && (q[21] & 0xF0) == 0xE0;
        if (const std::size_t n = run_likely ? simd::utf8_three_decode_run(q, std::size_t(end - q), w,
                                                                           std::size_t(out_end - w))
                                             : 0) {
          q += 3 * n;  // a run of three-byte characters, 8 at a time
          w += n;
          continue;
        }
        if (end - q < 3) break;
        const std::uint32_t c1 = q[1] ^ 0x80u, c2 = q[2] ^ 0x80u;
        if (!three_byte_sequence(b, c1, c2)) break;
        *w++ = static_cast<ucs2_t>((b & 0x0F) << 12 | c1 << 6 | c2);
        q += 3;
        continue;
      }
      break;
    }
    const bool moved = q != p;
    p = q;
    o = w;
    return moved;
  }
};

// UCS-2 to UTF-8 (utf8_from_ucs2_r): surrogate pairing passes every other
// unit through, and the encoder writes it in one to three bytes.
template <>
struct pair_block<ucs2_pair_reader, utf8_writer> {
  static bool run(ucs2_pair_reader&, utf8_writer&, cs_t&, const ucs2_t*& p, const ucs2_t* end,
                  unsigned char*& o, unsigned char* out_end) noexcept {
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
        w[0] = static_cast<unsigned char>(0xC0 | u >> 6);
        w[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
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
      w[0] = static_cast<unsigned char>(0xE0 | u >> 12);
      w[1] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
      w[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      w += 3;
      ++q;
    }
    const bool moved = q != p;
    p = q;
    o = w;
    return moved;
  }
};

// UTF-8 to a table codeset: runs of three-byte characters (CJK text) decoded
// 16 at a time by the kernel where such a run is likely, then written one
// by one through the writer, as the per-character step writes them.
template <class Writer>
struct pair_block<utf8_reader, Writer> {
  template <class Out>
  static bool run(utf8_reader&, Writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, Out*& o, Out* out_end) noexcept {
    const unsigned char* q = p;
    Out* b = o;
    while (end - q >= 28 && (q[0] & 0xF0) == 0xE0 && (q[3] & 0xF0) == 0xE0 &&
           (q[21] & 0xF0) == 0xE0) {
      ucs2_t units[16];
      const std::size_t n = simd::utf8_three_decode_run(q, std::size_t(end - q), units, 16);
      std::size_t k = 0;
      while (k < n && b != out_end && w.write(cs, units[k], b, out_end)) ++k;
      q += 3 * k;
      if (k < n || n == 0) break;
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
struct pair_block<ucs2_pair_reader, Writer> {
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

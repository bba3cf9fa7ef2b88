// GB18030 (type 10).  Two-byte codes and the four-byte codes of the BMP go
// through the range lists of the table's GB18030 block; the four-byte codes
// of the supplementary planes are computed.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codeset/gb18030_view.hpp"
#include "codeset/table_view.hpp"
#include "conv/gb18030_codes.hpp"
#include "conv/gb18030_kernels.hpp"
#include "conv/simd.hpp"
#include "conv/units.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

// The reader's four-byte code number, gb18030::four_byte_number with the
// bytes' offsets folded into one constant: what the folded form gives for
// the first four-byte code, 0x81 0x30 0x81 0x30, less its number.
constexpr std::int32_t four_byte_fold =
    ((((0x81 - 0x80) * 10 + 0x30) * gb18030::lead_bytes + 0x81) * 10 + 0x30) -
    gb18030::four_byte_first;
static_assert(four_byte_fold == 50351);

// One direction's range list, index and value list, as pointers into the
// block's u16 element array (the validator has proved every walk stays
// inside it).  A record is four elements: first, last, kind, base.
class gb_lists {
 public:
  gb_lists(const table_view& t, int dir) noexcept {
    const std::size_t block = t.u16(layout::gb_block);
    const unsigned char* base = t.data() + block + layout::gb_elements;
    list_ = base + 2 * std::size_t(t.u32(block + 16 * std::size_t(dir)));
    index_ = base + 2 * std::size_t(t.u32(block + 16 * std::size_t(dir) + 4));
    values_ = base + 2 * std::size_t(t.u32(block + 16 * std::size_t(dir) + 8));
  }
  static std::uint32_t el(const unsigned char* p, std::size_t i) noexcept {
    std::uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
    return v;
  }
  // The first record to examine for key.
  const unsigned char* start(std::uint32_t key) const noexcept {
    return list_ + 8 * std::size_t(el(index_, key >> 9));
  }
  std::uint32_t value(std::uint32_t pos) const noexcept { return el(values_, pos); }
  const unsigned char* values() const noexcept { return values_; }

  // A call's index of the blocks of 512 keys (on its stack, filled by
  // fill_blocks): for a block whose keys all take one record's result
  // without a walk, that record's offset base - first and kind (1: value
  // list, 2: base + offset, 3: another kind) as offset << 2 | kind; 0 for
  // the other blocks, whose keys are looked up as ever.
  struct blocks {
    std::int32_t entry[128];
  };
  // In the to-direction a block is such when the record its walk starts at
  // covers the block's keys (up to 0xFFFE) and the next one begins after
  // them; in the from-direction (keys 0x80-0xFFFF) when that record covers
  // them, for it decides.
  //
  // In the to-direction only the blocks of two-byte codes (0-47) are filled
  // at once; the others, which only four-byte codes reach, are `unfilled`
  // (looked up as ever, as 0 is) until the converter fills one with
  // fill_block(), when a four-byte code of it comes.  That halves the fill
  // of a call, which a stretch of 1 KiB felt.
  static constexpr std::int32_t unfilled = 4;
  static constexpr std::uint32_t two_byte_blocks = (gb18030::two_byte_last >> 9) + 1;
  void fill_block(blocks& b, std::uint32_t blk, bool to_direction) const noexcept {
    const std::uint32_t lo = blk == 0 && !to_direction ? 0x80 : blk << 9;
    const std::uint32_t hi = blk == 127 && to_direction ? 0xFFFE : (blk << 9) + 511;
    const unsigned char* p = start(lo);
    const std::uint32_t first = el(p, 0), last = el(p, 1), kind = el(p, 2), base = el(p, 3);
    const bool one = first <= lo && last >= hi && (!to_direction || el(p, 4) > hi);
    const std::int32_t off = std::int32_t(base) - std::int32_t(first);
    b.entry[blk] = one ? off * 4 + std::int32_t(kind == 1 ? 1 : kind == 2 ? 2 : 3) : 0;
  }
  void fill_blocks(blocks& b, bool to_direction) const noexcept {
    const std::uint32_t filled = to_direction ? two_byte_blocks : 128;
    for (std::uint32_t blk = 0; blk < filled; ++blk) fill_block(b, blk, to_direction);
    for (std::uint32_t blk = filled; blk < 128; ++blk) b.entry[blk] = unfilled;
  }

 private:
  const unsigned char* list_;
  const unsigned char* index_;
  const unsigned char* values_;
};

// A one-byte result of from_code(): the byte, with this bit set; no mapping
// is the question mark with from_no_mapping set as well.
constexpr std::uint32_t from_one_byte = 0x80000000u;
constexpr std::uint32_t from_no_mapping = 0x40000000u;
constexpr std::uint32_t from_none = from_one_byte | from_no_mapping | question_mark;

// The from-direction lookup of v (0x80-0xFFFF): the first covering record
// decides.  The code number, or a one-byte result (a code number of 0), or
// none.
std::uint32_t from_code(const gb_lists& from, std::uint32_t v) noexcept {
  for (const unsigned char* p = from.start(v); v >= gb_lists::el(p, 0); p += 8) {
    const std::uint32_t first = gb_lists::el(p, 0);
    if (v > gb_lists::el(p, 1)) continue;
    const std::uint32_t kind = gb_lists::el(p, 2), base = gb_lists::el(p, 3);
    const std::uint32_t m = kind == 1   ? from.value(base + (v - first))
                            : kind == 2 ? base + (v - first)
                                        : 0;
    return m != 0 ? m : from_one_byte | ((base + v - first) & 0xFF);
  }
  return from_none;
}

// from_code(v) through a call's block index.
inline std::uint32_t from_code(const gb_lists& from, const gb_lists::blocks& b,
                               std::uint32_t v) noexcept {
  const std::int32_t e = b.entry[v >> 9];
  if (e == 0) return from_code(from, v);
  const std::uint32_t at = std::uint32_t(std::int32_t(v) + (e >> 2));  // base + v - first
  const std::uint32_t m = (e & 3) == 1 ? from.value(at) : (e & 3) == 2 ? at : 0;
  return m != 0 ? m : from_one_byte | (at & 0xFF);
}

struct gb18030_reader : stateless_reader, substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = false;
  explicit gb18030_reader(const cs_t& cs) noexcept
      : substitutions(cs), to(table_view(cs.table), 1) {}
  static read_result ill_formed(std::uint32_t len) noexcept {
    read_result r{question_mark, len};
    r.bad = bad_malformed;
    return r;
  }

  // The to-direction lookup: the last covering record of kind 1 or 2 wins;
  // 0xFFFF when none covers the key or its value is 0xFFFF (no mapping).
  // The compiler writes the records so that the first one examined nearly
  // always covers the key and the next one ends the walk; that case is
  // taken first.
  std::uint32_t lookup(std::uint32_t k) const noexcept {
    const unsigned char* p = to.start(k);
    const std::uint32_t first = gb_lists::el(p, 0);
    if (k >= first && k <= gb_lists::el(p, 1) && k < gb_lists::el(p, 4)) [[likely]] {
      const std::uint32_t kind = gb_lists::el(p, 2), base = gb_lists::el(p, 3);
      if (kind == 1) return to.value(base + (k - first));
      return kind == 2 ? base + (k - first) : 0xFFFF;
    }
    std::uint32_t r = 0xFFFF;
    for (; k >= gb_lists::el(p, 0); p += 8) {
      const std::uint32_t f = gb_lists::el(p, 0);
      if (k > gb_lists::el(p, 1)) continue;
      const std::uint32_t kind = gb_lists::el(p, 2), base = gb_lists::el(p, 3);
      if (kind == 1) r = to.value(base + (k - f));
      else if (kind == 2) r = base + (k - f);
    }
    return r;
  }

  // lookup(k) through a call's block index.
  std::uint32_t lookup(const gb_lists::blocks& b, std::uint32_t k) const noexcept {
    const std::int32_t e = b.entry[k >> 9];
    switch (e & 3) {
      case 1:
        return to.value(std::uint32_t(std::int32_t(k) + (e >> 2)));
      case 2:
        return std::uint32_t(std::int32_t(k) + (e >> 2));
      case 3:
        return 0xFFFF;
    }
    return lookup(k);
  }

  // The byte structure is GB18030's own: a first byte 0x81-0xFE, then a
  // second byte 0x40-0x7E or 0x80-0xFE (two-byte code) or 0x30-0x39 followed
  // by 0x81-0xFE and 0x30-0x39 (four-byte code).  A sequence that breaks it
  // ends before the first later byte that can begin a character: the
  // digits and every other byte below 0x80 do; 0xFF does not, so a second
  // byte 0xFF goes with the first.
  [[gnu::always_inline]] read_result read(const cs_t&, const unit* p,
                                          const unit* end) const noexcept {
    const std::int32_t b1 = *p;
    if (b1 == 0x80 || b1 == 0xFF) return ill_formed(1);
    const std::ptrdiff_t avail = end - p;
    if (avail < 2) return {0, 0};
    const std::int32_t b2 = p[1];
    std::int32_t k;
    std::uint32_t len;
    if (b2 >= 0x40) [[likely]] {
      if (b2 == 0x7F || b2 == 0xFF) return ill_formed(b2 == 0xFF ? 2u : 1u);
      k = gb18030::trail_bytes * (b1 - 0x81) + (b2 - 0x3F);
      len = 2;
    } else if (unsigned(b2 - 0x30) < 10) {
      // A bad third or fourth byte leaves the digit b2 to be read again.
      if (avail >= 3 && unsigned(p[2] - 0x81) > 0x7D) return ill_formed(1);
      if (avail < 4) return {0, 0};
      if (unsigned(p[3] - 0x30) > 9) return ill_formed(1);
      k = ((((b1 - 0x80) * 10 + b2) * gb18030::lead_bytes + p[2]) * 10 + p[3]) - four_byte_fold;
      len = 4;
    } else {
      return ill_formed(1);
    }
    std::uint32_t v = 0xFFFF;
    if (k >= 0 && k <= 0xFFFE) v = lookup(std::uint32_t(k));
    else if (k >= gb18030::supplementary_first && k <= gb18030::supplementary_last)
      v = std::uint32_t(k - gb18030::supplementary_bias);
    if (v != 0xFFFF) return {v, len};
    read_result r{question_mark, len};  // a code without a character
    r.bad = bad_unmapped;
    return r;
  }
  gb_lists to;
};

struct gb18030_writer : substitutions {
  using unit = unsigned char;
  static constexpr bool ascii_transparent = true, unicode_side = false;
  explicit gb18030_writer(const cs_t& cs) noexcept
      : substitutions(cs), from(table_view(cs.table), 0), view(gb18030_view_of(cs.table)) {}

  // The four bytes of linear number t; the caller has found room for them.
  static void four(std::uint32_t t, unit*& o) noexcept {
    o[3] = static_cast<unit>(0x30 + t % 10);
    t /= 10;
    o[2] = static_cast<unit>(0x81 + t % gb18030::lead_bytes);
    t /= gb18030::lead_bytes;
    o[1] = static_cast<unit>(0x30 + t % 10);
    o[0] = static_cast<unit>(0x81 + t / 10);
    o += 4;
  }

  static constexpr std::uint32_t one_byte = from_one_byte, none = from_none;

  std::uint32_t code(std::uint32_t v) const noexcept { return from_code(from, v); }
  std::uint32_t code(const gb_lists::blocks& b, std::uint32_t v) const noexcept {
    return from_code(from, b, v);
  }

  // Writes the result c of code(); with Checked, only when it fits.
  template <bool Checked>
  static bool put(std::uint32_t c, unit*& o, unit* end) noexcept {
    if (c & one_byte) {
      *o++ = static_cast<unit>(c);
      return true;
    }
    if (c <= gb18030::two_byte_last) {
      if (Checked && !fits(o, end, 2)) return false;
      const std::uint32_t t = c - 1;
      o[0] = static_cast<unit>(0x81 + t / gb18030::trail_bytes);
      o[1] = static_cast<unit>(0x40 + t % gb18030::trail_bytes);
      o += 2;
      return true;
    }
    if (Checked && !fits(o, end, 4)) return false;
    four(c - gb18030::four_byte_first, o);
    return true;
  }

  // Writes the result c of put() in the block paths, counting a
  // substitution (they leave room for any result).
  void put_counted(std::uint32_t c, unit*& o) const noexcept {
    if (c == none) substituted();
    put<false>(c, o, o);
  }

  bool write(cs_t&, std::uint32_t v, unit*& o, unit* end) const noexcept {
    if (v <= 0x7F) {
      *o++ = static_cast<unit>(v);
      return true;
    }
    if (v >= 0x10000) {
      if (v > 0x10FFFF) {
        if (refuse()) return false;
        *o++ = question_mark;
        substituted();
        return true;
      }
      if (!fits(o, end, 4)) return false;
      four(v + gb18030::supplementary_place_bias, o);
      return true;
    }
    const std::uint32_t c = code(v);
    if (c == none) {
      if (refuse()) return false;  // no mapping
      *o++ = question_mark;
      substituted();
      return true;
    }
    return put<true>(c, o, end);
  }

  // The block paths' step for v (0x80-0xFFFF, no surrogate): a two-byte
  // code through the view (its rows and row numbers, null without one, held
  // by the caller so that the loop need not read them again after each
  // store), anything else as put_counted(code(...)).
  struct view_rows {
    const unsigned char* row_of;
    const std::uint16_t* rows;
  };
  view_rows rows() const noexcept {
    if (view == nullptr) return {nullptr, nullptr};
    return {view->row_of, view->rows};
  }
  template <bool Indexed>
  [[gnu::always_inline]] void put_block(view_rows vr, const gb_lists::blocks* index,
                                        std::uint32_t v, unit*& o) const noexcept {
    if (vr.row_of != nullptr) {
      const std::uint16_t e = vr.rows[std::size_t(vr.row_of[v >> 8]) * gb_view_row + (v & 0xFF)];
      if (e != 0) [[likely]] {
        std::memcpy(o, &e, 2);
        o += 2;
        return;
      }
    }
    put_counted(Indexed ? code(*index, v) : code(v), o);
  }
  simd::gb_index kernel_index(const gb_lists::blocks* index) const noexcept {
    if (view == nullptr) return {index->entry, from.values(), nullptr, nullptr};
    return {index->entry, from.values(), view->row_of, view->rows};
  }
  gb_lists from;
  const gb18030_view* view;  // null: the image has none (it did not come through the cache)
};

// The code number of a two-byte code as the sum of one entry for each byte:
// 191 * (b1 - 0x81) for a first byte 0x81-0xFE, b2 - 0x3F for a second
// byte 0x40-0x7E or 0x80-0xFE, and for any other byte a share so large
// that the sum is at least not_two (a two-byte code number is at most
// 24066).
constexpr std::uint32_t not_two = 0x40000000;
constexpr std::array<std::uint32_t, 256> gb_first = [] {
  std::array<std::uint32_t, 256> c{};
  for (unsigned b = 0; b < 256; ++b)
    c[b] = b >= 0x81 && b <= 0xFE ? gb18030::trail_bytes * (b - 0x81) : not_two;
  return c;
}();
constexpr std::array<std::uint32_t, 256> gb_second = [] {
  std::array<std::uint32_t, 256> c{};
  for (unsigned b = 0; b < 256; ++b)
    c[b] = b >= 0x40 && b <= 0xFE && b != 0x7F ? b - 0x3F : not_two;
  return c;
}();

}  // namespace

// Block paths (on whenever the block kernels are: the tests compare them
// with the per-character path by turning both off).  To Unicode: runs of
// two-byte codes, with the ASCII between them, in one loop; it stops at
// anything else (a four-byte code, a malformed or cut-off one, an output
// that does not fit) and leaves it to the per-character step.  A long
// stretch first fills the call's block index (on the stack of the function
// that converts it) and takes the four-byte and ill-formed codes between
// the runs one by one itself, with the per-character step's reader and
// writer, so that the index serves the whole stretch.
constexpr std::size_t indexed_stretch = 1024;  // bytes or units of input

// Whether the n bytes at q (a multiple of 16) all have the high bit set,
// at least in the places of `lanes` (a bit per byte, repeated every 64
// bytes): the kernels pay on long runs only, and this is what tells one
// (SSE2) before they are asked.
[[gnu::always_inline]] inline bool high_bytes(const unsigned char* q, std::size_t n,
                                              std::uint64_t lanes) noexcept {
#if ZEL_SIMD_X86
  for (std::size_t i = 0; i < n; i += 64) {
    std::uint64_t m = 0;
    for (std::size_t j = 0; j < 64 && i + j < n; j += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i + j));
      m |= std::uint64_t(unsigned(_mm_movemask_epi8(x))) << j;
    }
    const std::uint64_t want = n - i >= 64 ? lanes : lanes & ((std::uint64_t(1) << (n - i)) - 1);
    if ((m & want) != want) return false;
  }
  return true;
#else
  (void)q, (void)n, (void)lanes;
  return false;
#endif
}

template <class Writer>
struct gb_to_block {
  template <bool Indexed, class Out>
  static bool convert(gb18030_reader& r, Writer& w, cs_t& cs, gb_lists::blocks* index,
                      const unsigned char*& p, const unsigned char* end, Out*& o,
                      Out* out_end) noexcept {
    const unsigned char* q = p;
    Out* b = o;
    while (end - q >= 2 && b != out_end) {
      if (q[0] < 0x80) {
        const std::size_t left = std::size_t(end - q), room = std::size_t(out_end - b);
        const std::size_t n = simd::copy_ascii_run(q, left < room ? left : room, b);
        q += n;
        b += n;
        continue;
      }
      // With the AVX-512 kernels, ASCII, two-byte and four-byte codes mixed
      // go to the mixed kernel while 67 bytes are left, unless 32 two-byte
      // codes follow (the long-run kernel below is faster on those); what
      // it stops at, and the last bytes, to the loop below.
      if constexpr (Indexed) {
        if (simd::avx512_kernels && end - q >= 67 &&
            !(q[62] >= 0x80 && high_bytes(q, 64, 0x5555555555555555u))) {
          const simd::gb_index ix{index->entry, r.to.values(), nullptr, nullptr};
          const std::size_t left = std::size_t(end - q), room = std::size_t(out_end - b);
          std::size_t written, m;
          if constexpr (sizeof(Out) == 2)
            m = simd::gb_mixed_to_ucs2_avx512(ix, q, left, b, room, &written);
          else m = simd::gb_mixed_to_utf8_avx512(ix, q, left, b, room, &written);
          q += m;
          b += written;
          // A four-byte code of a block not filled yet: filled, and the
          // kernel takes the code.
          if (end - q >= 4 && unsigned(q[1] - 0x30) < 10 && unsigned(q[3] - 0x30) < 10) {
            const std::int32_t k = (((q[0] - 0x80) * 10 + q[1]) * gb18030::lead_bytes + q[2]) * 10 +
                                   q[3] - four_byte_fold;
            if (k >= 0 && k <= 0xFFFE && index->entry[k >> 9] == gb_lists::unfilled) {
              r.to.fill_block(*index, std::uint32_t(k) >> 9, true);
              continue;
            }
          }
          if (m != 0) continue;
        }
      }
      // A stretch of two-byte codes, as many as the input holds whole and
      // the output has room for (one unit, or up to three bytes, each: the
      // last few bytes of the output are the per-character step's).
      const std::size_t room = std::size_t(out_end - b) / (sizeof(Out) == 2 ? 1 : 3);
      const std::size_t pairs = std::min(std::size_t(end - q) / 2, room);
      if (pairs == 0) break;
      const unsigned char* const stop = q + 2 * pairs;
      // A long run goes to the kernel first, which takes what it can; the
      // loop below takes the rest of the run (the hot loop stays as it is
      // without the kernel).  It pays on long runs only: a run that does not
      // begin with 32 pairs whose first bytes are 0x80 or above is left to
      // the loop without asking.
      if constexpr (Indexed) {
        if (simd::avx512_kernels && pairs >= 32 && q[62] >= 0x80 &&
            high_bytes(q, 64, 0x5555555555555555u)) {
          const simd::gb_index ix{index->entry, r.to.values(), nullptr, nullptr};
          std::size_t m;
          if constexpr (sizeof(Out) == 2) {
            m = simd::gb_pairs_to_ucs2_avx512(ix, q, pairs, b);
            b += m;
          } else {
            m = simd::gb_pairs_to_utf8_avx512(ix, q, pairs, b);
            b += 3 * m;
          }
          q += 2 * m;
        }
      }
      for (; q != stop; q += 2) {
        const std::uint32_t k = gb_first[q[0]] + gb_second[q[1]];
        if (k >= not_two) break;
        std::uint32_t v = Indexed ? r.lookup(*index, k) : r.lookup(k);
        if constexpr (sizeof(Out) == 2) {
          if (v >= 0xFFFF) [[unlikely]] {
            if (v > 0xFFFF) break;  // two units: the per-character step's
            v = r.bad(bad_unmapped);
          }
          *b++ = static_cast<ucs2_t>(v);
        } else if (v - 0x800 < 0xF7FF) [[likely]] {  // three bytes
          put_utf8_three(v, b);
          b += 3;
        } else {
          if (!encode_utf8(v == 0xFFFF ? question_mark : v, b, out_end)) break;
          if (v == 0xFFFF) r.substituted(bad_unmapped);
        }
      }
      if (q == stop || q[0] < 0x80) continue;
      if constexpr (!Indexed) break;  // what the stretch left is not ASCII
      if (!step_one(r, w, cs, q, end, b, out_end)) break;
    }
    const bool moved = q != p;
    p = q;
    o = b;
    return moved;
  }

  template <class Out>
  [[gnu::noinline]] static bool indexed(gb18030_reader& r, Writer& w, cs_t& cs,
                                        const unsigned char*& p, const unsigned char* end, Out*& o,
                                        Out* out_end) noexcept {
    gb_lists::blocks index;
    r.to.fill_blocks(index, true);
    return convert<true>(r, w, cs, &index, p, end, o, out_end);
  }

  template <class Out>
  static bool run(gb18030_reader& r, Writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, Out*& o, Out* out_end) noexcept {
    if (simd::active == simd::isa::portable) return false;
    if (std::size_t(end - p) >= indexed_stretch) return indexed(r, w, cs, p, end, o, out_end);
    return convert<false>(r, w, cs, nullptr, p, end, o, out_end);
  }
};
template <>
struct block_path<gb18030_reader, ucs2_split_writer> : gb_to_block<ucs2_split_writer> {};
template <>
struct block_path<gb18030_reader, utf8_writer> : gb_to_block<utf8_writer> {};

// From Unicode: runs of BMP characters other than surrogates, with the
// ASCII between them; the last four bytes of the output are the
// per-character step's, so that a character's bytes always fit here.  From
// UTF-8 only well-formed sequences of two and three bytes (no overlong
// form, no surrogate), which every decoder reads the same, read four bytes
// at a time (the last three of the input are the per-character step's too).
// A long stretch fills the call's block index and takes what the runs stop
// at one by one, as above.
template <class Reader>
struct gb18030_from_block {
  template <bool Indexed>
  static bool convert(Reader& rd, gb18030_writer& w, cs_t& cs, const gb_lists::blocks* index,
                      const ucs2_t*& p, const ucs2_t* end, unsigned char*& o,
                      unsigned char* out_end) noexcept {
    const ucs2_t* q = p;
    unsigned char* b = o;
    const gb18030_writer::view_rows vr = w.rows();
    while (q != end && b != out_end) {
      if (*q < 0x80) {
        const std::size_t left = std::size_t(end - q), room = std::size_t(out_end - b);
        const std::size_t n = simd::copy_ascii_run(q, left < room ? left : room, b);
        q += n;
        b += n;
        continue;
      }
      const std::size_t n = std::min(std::size_t(end - q), std::size_t(out_end - b) / 4);
      if (n == 0) break;
      const ucs2_t* const stop = q + n;
      if constexpr (Indexed) {  // the kernel takes the ASCII between the runs too
        if (simd::avx512_kernels && n >= 32) {
          std::size_t written;
          q += simd::gb_from_ucs2_avx512(w.kernel_index(index), q, n, b, &written);
          b += written;
        }
      }
      for (; q != stop; ++q) {
        const std::uint32_t u = *q;
        if (u < 0x80 || u - 0xD800 < 0x800) break;
        w.put_block<Indexed>(vr, index, u, b);
      }
      if (q == stop || *q < 0x80) continue;
      if constexpr (!Indexed) break;  // a surrogate
      if (!step_one(rd, w, cs, q, end, b, out_end)) break;
    }
    const bool moved = q != p;
    p = q;
    o = b;
    return moved;
  }

  template <bool Indexed>
  static bool convert(Reader& rd, gb18030_writer& w, cs_t& cs, const gb_lists::blocks* index,
                      const unsigned char*& p, const unsigned char* end, unsigned char*& o,
                      unsigned char* out_end) noexcept {
    const unsigned char* q = p;
    unsigned char* b = o;
    const gb18030_writer::view_rows vr = w.rows();
    while (q != end && b != out_end) {
      if (*q < 0x80) {
        const std::size_t left = std::size_t(end - q), room = std::size_t(out_end - b);
        const std::size_t n = simd::copy_ascii_run(q, left < room ? left : room, b);
        q += n;
        b += n;
        continue;
      }
      if (end - q < 4 || out_end - b < 4) break;
      const unsigned char* const in_stop = end - 4;
      unsigned char* const out_stop = out_end - 4;
      if constexpr (Indexed) {  // as above, on runs of 96 bytes without ASCII
        if (simd::avx512_kernels && end - q >= 96 && q[93] >= 0x80 && high_bytes(q, 96, ~0ull)) {
          std::size_t written;
          q += simd::gb_from_utf8_avx512(w.kernel_index(index), q, std::size_t(end - q), b,
                                         std::size_t(out_end - b), &written);
          b += written;
        }
      }
      while (q <= in_stop && b <= out_stop) {
        std::uint32_t x;  // the next four bytes, the first in the low byte
        std::memcpy(&x, q, 4);
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap32(x);
        std::uint32_t v;
        if ((x & 0xC0C0F0) == 0x8080E0) {  // a lead 0xE0-0xEF and two continuations
          v = (x & 0x0F) << 12 | (x >> 2 & 0xFC0) | (x >> 16 & 0x3F);
          if (v < 0x800 || v - 0xD800 < 0x800) break;
          q += 3;
        } else if ((x & 0xC0E0) == 0x80C0 && (x & 0x1E) != 0) {  // 0xC2-0xDF and one
          v = (x & 0x1F) << 6 | (x >> 8 & 0x3F);
          q += 2;
        } else {
          break;
        }
        w.put_block<Indexed>(vr, index, v, b);
      }
      if (q > in_stop || b > out_stop) break;  // the last bytes: the per-character step's
      if (*q < 0x80) continue;
      if constexpr (!Indexed) break;  // not for the block path
      if (!step_one(rd, w, cs, q, end, b, out_end)) break;
    }
    const bool moved = q != p;
    p = q;
    o = b;
    return moved;
  }

  template <class In>
  [[gnu::noinline]] static bool indexed(Reader& rd, gb18030_writer& w, cs_t& cs, const In*& p,
                                        const In* end, unsigned char*& o,
                                        unsigned char* out_end) noexcept {
    gb_lists::blocks index;
    w.from.fill_blocks(index, false);
    return convert<true>(rd, w, cs, &index, p, end, o, out_end);
  }

  template <class In>
  static bool run(Reader& rd, gb18030_writer& w, cs_t& cs, const In*& p, const In* end,
                  unsigned char*& o, unsigned char* out_end) noexcept {
    if (simd::active == simd::isa::portable) return false;
    if (std::size_t(end - p) >= indexed_stretch) return indexed(rd, w, cs, p, end, o, out_end);
    return convert<false>(rd, w, cs, nullptr, p, end, o, out_end);
  }
};
template <>
struct block_path<ucs2_pair_reader, gb18030_writer> : gb18030_from_block<ucs2_pair_reader> {};
template <>
struct block_path<utf8_reader, gb18030_writer> : gb18030_from_block<utf8_reader> {};

}  // namespace zel::conv

extern "C" {

ZEL_API int ascii_gb18030_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                    ucs2_t* outend) {
  return convert<gb18030_reader, ucs2_split_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_gb18030_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                    char* outend) {
  return convert<gb18030_reader, utf8_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_gb18030_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                      char* outend) {
  return convert<ucs2_pair_reader, gb18030_writer>(cs, in, inend, out, outend);
}

ZEL_API int ascii_gb18030_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                                      char* outend) {
  return convert<utf8_reader, gb18030_writer>(cs, in, inend, out, outend);
}

}  // extern "C"

namespace zel {

// The view's entry for v: the two bytes of its two-byte code as stored, or 0.
static std::uint16_t gb_view_entry(const conv::gb_lists& from, const conv::gb_lists::blocks& b,
                                   std::uint32_t v) noexcept {
  if (v < 0x80 || v - 0xD800 < 0x800) return 0;
  const std::uint32_t c = conv::from_code(from, b, v);
  if ((c & conv::from_one_byte) != 0 || c - 1 >= std::uint32_t(gb18030::two_byte_last)) return 0;
  const std::uint32_t t = c - 1;
  const unsigned char bytes[2] = {static_cast<unsigned char>(0x81 + t / gb18030::trail_bytes),
                                  static_cast<unsigned char>(0x40 + t % gb18030::trail_bytes)};
  std::uint16_t e;
  std::memcpy(&e, bytes, 2);
  return e;
}

gb18030_view* build_gb18030_view(const unsigned char* image) noexcept {
  const conv::gb_lists from(table_view(image), 0);
  conv::gb_lists::blocks index;
  from.fill_blocks(index, false);
  // A row for each high byte with a two-byte code, after row 0 (a search
  // that mostly ends at the row's first entries).
  bool has[256];
  std::size_t count = 1;
  for (std::uint32_t h = 0; h < 256; ++h) {
    has[h] = false;
    for (std::uint32_t lo = 0; lo < 256 && !has[h]; ++lo)
      has[h] = gb_view_entry(from, index, h << 8 | lo) != 0;
    count += has[h];
  }
  if (count > 256) return nullptr;  // row numbers are bytes
  const std::size_t head = (sizeof(gb18030_view) + 63) / 64 * 64;
  const std::size_t entries = count * gb_view_row + gb_view_pad;
  const std::size_t size = (head + 2 * entries + 63) / 64 * 64;
  void* block = std::aligned_alloc(64, size);
  if (block == nullptr) return nullptr;
  auto* view = new (block) gb18030_view{};
  auto* rows = reinterpret_cast<std::uint16_t*>(static_cast<unsigned char*>(block) + head);
  std::memset(rows, 0, 2 * gb_view_row);
  std::memset(rows + count * gb_view_row, 0, 2 * gb_view_pad);
  view->rows = rows;
  view->row_count = count;
  std::size_t next = 1;
  for (std::uint32_t h = 0; h < 256; ++h) {
    if (!has[h]) continue;
    view->row_of[h] = static_cast<unsigned char>(next);
    std::uint16_t* row = rows + next++ * gb_view_row;
    for (std::uint32_t lo = 0; lo < 256; ++lo) row[lo] = gb_view_entry(from, index, h << 8 | lo);
  }
  return view;
}

}  // namespace zel

// Block kernels for the converters' fast paths.
//
// An ASCII run (bytes below 0x80, or UCS-2 units up to 0x7F) is copied 16 or
// 32 units at a time.  The x86-64 baseline, SSE2, is used inline; AVX2 is
// chosen at run time (the library is not built for it: the AVX2 kernels carry
// a target attribute) and entered once per run, never per character.  The
// portable kernels give exactly the same output and count; the kernels of
// every instruction set are reachable by name so that tests can hold them
// against each other.
//
// A kernel never writes past the run it reports: the units after it in the
// output are left as they were, whatever instruction set ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codeset/table_view.hpp"
#include "zel.h"

#if defined(__x86_64__) && defined(__SSE2__)
#define ZEL_SIMD_X86 1
#include <emmintrin.h>
#else
#define ZEL_SIMD_X86 0
#endif

namespace zel::simd {

enum class isa : unsigned char { portable, sse2, avx2, avx512 };

// The best instruction set of this processor, detected when the library is
// loaded.  Before that (a converter called from another library's static
// initialiser) it reads as portable, which is always correct.  avx512 means
// AVX-512 F, BW, VL, VBMI and VBMI2, on top of AVX2.
isa best() noexcept;

// What the converters use: best(), unless a test chose otherwise, but never
// above avx2: a processor with the AVX-512 kernels runs every other path
// at avx2, and avx512_kernels says whether the AVX-512 ones are on too.
extern isa active;
extern bool avx512_kernels;

// Whether this processor runs the kernels of `level`.
bool supported(isa level) noexcept;

// Makes the converters use the kernels of `level` (the detected set when
// `level` is not supported): lets tests run the block and the portable
// paths of the converters on the same input.
void use_isa_for_tests(isa level) noexcept;

// Copies the leading ASCII run of [in, in + n) to out, with the kernels of
// `level` (which must be supported), and returns its length.
std::size_t ascii_run(isa level, const unsigned char* in, std::size_t n,
                      unsigned char* out) noexcept;
std::size_t ascii_run(isa level, const unsigned char* in, std::size_t n, ucs2_t* out) noexcept;
std::size_t ascii_run(isa level, const ucs2_t* in, std::size_t n, unsigned char* out) noexcept;

// The same with the best instruction set.
std::size_t ascii_run_best(const unsigned char* in, std::size_t n, unsigned char* out) noexcept;
std::size_t ascii_run_best(const unsigned char* in, std::size_t n, ucs2_t* out) noexcept;
std::size_t ascii_run_best(const ucs2_t* in, std::size_t n, unsigned char* out) noexcept;

// The portable form of every kernel: a plain loop.
template <class In, class Out>
inline std::size_t ascii_run_portable(const In* in, std::size_t n, Out* out) noexcept {
  std::size_t i = 0;
  for (; i < n; ++i) {
    const auto u = static_cast<std::uint32_t>(in[i]);
    if (u >= 0x80) break;
    out[i] = static_cast<Out>(u);
  }
  return i;
}

#if ZEL_SIMD_X86
// One block of 16 units, SSE2: the mask of the units that are not ASCII
// (bit i for unit i), and the store of the 16 units when all are.
struct block16 {
  static std::uint32_t mask(const unsigned char* in, __m128i& v) noexcept {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    return std::uint32_t(_mm_movemask_epi8(v));
  }
  static std::uint32_t mask(const ucs2_t* in, __m128i& v) noexcept {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    // Both packs read the units as signed.  packus gives a byte with bit 7
    // set for 0x0080-0x7FFF (and 0 for 0x8000-0xFFFF); packs gives 0x80 for
    // 0x8000-0xFFFF.  Together bit 7 says "not ASCII"; for ASCII units
    // packus holds the bytes to store.
    v = _mm_packus_epi16(a, b);
    return std::uint32_t(_mm_movemask_epi8(_mm_or_si128(v, _mm_packs_epi16(a, b))));
  }
  // The mask of the units 0xD800-0xDFFF (any bit set for any of them).
  static std::uint32_t surrogates(const ucs2_t* in) noexcept {
    const __m128i top = _mm_set1_epi16(short(0xF800));
    const __m128i sur = _mm_set1_epi16(short(0xD800));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    return std::uint32_t(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi16(_mm_and_si128(a, top), sur), _mm_cmpeq_epi16(_mm_and_si128(b, top), sur))));
  }
  static void store(__m128i v, unsigned char* out) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  }
  static void store(__m128i v, ucs2_t* out) noexcept {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
  }
  // The first k (below 16) units of the block only: 8, 4, 2 and 1 at a time,
  // so that the units after them stay as they were.
  static void store_prefix(__m128i v, unsigned k, unsigned char* out) noexcept {
    std::uint64_t lo = std::uint64_t(_mm_cvtsi128_si64(v));
    if (k & 8) {
      std::memcpy(out, &lo, 8);
      lo = std::uint64_t(_mm_cvtsi128_si64(_mm_srli_si128(v, 8)));
      out += 8;
    }
    tail(lo, k, out);
  }
  static void store_prefix(__m128i v, unsigned k, ucs2_t* out) noexcept {
    const __m128i zero = _mm_setzero_si128();
    __m128i w = _mm_unpacklo_epi8(v, zero);
    if (k & 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), w);
      w = _mm_unpackhi_epi8(v, zero);
      out += 8;
    }
    std::uint64_t lo = std::uint64_t(_mm_cvtsi128_si64(w));
    if (k & 4) {
      std::memcpy(out, &lo, 8);
      lo = std::uint64_t(_mm_cvtsi128_si64(_mm_srli_si128(w, 8)));
      out += 4;
    }
    if (k & 2) {
      std::memcpy(out, &lo, 4);
      lo >>= 32;
      out += 2;
    }
    if (k & 1) *out = static_cast<ucs2_t>(lo);
  }

 private:
  static void tail(std::uint64_t lo, unsigned k, unsigned char* out) noexcept {
    if (k & 4) {
      std::memcpy(out, &lo, 4);
      lo >>= 32;
      out += 4;
    }
    if (k & 2) {
      std::memcpy(out, &lo, 2);
      lo >>= 16;
      out += 2;
    }
    if (k & 1) *out = static_cast<unsigned char>(lo);
  }
};
#endif

// The converters' entry: the first block inline, so that the short ASCII
// runs of mixed text cost no call; a longer run goes on in the kernels of
// the best instruction set.  For a converter whose kernel takes ASCII
// itself (lead_only), only when the first 16 units are ASCII, and otherwise
// nothing (0), without the portable loop or the prefix store whose exits
// depend on where the run ends.  The all-ASCII block does not look at
// lead_only.
template <class In, class Out>
[[gnu::always_inline]] inline std::size_t copy_ascii_lead(const In* in, std::size_t n, Out* out,
                                                          bool lead_only) noexcept {
#if ZEL_SIMD_X86
  if (n >= 16 && active != isa::portable) {
    __m128i v;
    const std::uint32_t m = block16::mask(in, v);
    if (m != 0) {
      if (lead_only) return 0;
      const unsigned k = unsigned(__builtin_ctz(m));
      block16::store_prefix(v, k, out);
      return k;
    }
    block16::store(v, out);
    if (n == 16) return 16;
    return 16 + ascii_run_best(in + 16, n - 16, out + 16);
  }
#endif
  if (lead_only) return 0;
  return ascii_run_portable(in, n, out);
}

template <class In, class Out>
[[gnu::always_inline]] inline std::size_t copy_ascii_run(const In* in, std::size_t n,
                                                         Out* out) noexcept {
  return copy_ascii_lead(in, n, out, false);
}

// The dispatchers' entry: the leading ASCII run of at most ascii_short_max
// units, 16 at a time inline (no call, so a short call saves no
// registers); when n is not a multiple of 16, the last block is the 16
// units ending at n, over units already copied, which it writes again with
// the same values.  Below 16 units, one at a time.
inline constexpr std::size_t ascii_short_max = 64;

template <class In, class Out>
[[gnu::always_inline]] inline std::size_t copy_ascii_short(const In* in, std::size_t n,
                                                           Out* out) noexcept {
  const std::size_t end = n < ascii_short_max ? n : ascii_short_max;
#if ZEL_SIMD_X86
  if (n >= 16 && active != isa::portable) {
    __m128i v;
    std::size_t i = 0;
    for (;;) {
      if (i + 16 > end) {
        if (i == end) return end;
        i = end - 16;
      }
      const std::uint32_t m = block16::mask(in + i, v);
      if (m != 0) {
        const unsigned k = unsigned(__builtin_ctz(m));
        block16::store_prefix(v, k, out + i);
        return i + k;
      }
      block16::store(v, out + i);
      i += 16;
    }
  }
#endif
  return ascii_run_portable(in, end, out);
}

// UCS-2 to UTF-8: converts the leading units of [in, in + n) 8 at a time
// while all 8 take three bytes (0x0800-0xFFFF, no surrogates) and 24 more
// bytes fit in `room`; returns the units converted (3 bytes each), 0 when
// the AVX2 kernels are not active.
std::size_t utf8_three_run(const ucs2_t* in, std::size_t n, unsigned char* out,
                           std::size_t room) noexcept;

// UTF-8 validation: the length of the leading part of [in, in + n), a
// multiple of 32 bytes, in which no byte breaks the rules of well-formed
// UTF-8 (utf8_rules.hpp), given that in[0] starts a character.  A sequence
// cut by the part's end is not judged; every character that lies wholly
// inside the part is well formed.  0 when the AVX2 kernels are not active.
std::size_t utf8_checked_run(const unsigned char* in, std::size_t n) noexcept;

// UTF-8 to UCS-2: decodes the leading characters of the n bytes at in 8 at a
// time while all 8 are well-formed three-byte sequences (U+0800-U+FFFF, no
// surrogates: the decoder's rules), 28 bytes are there to read and 8 more
// units fit in `room`; returns the characters decoded (3 bytes, 1 unit
// each), 0 when the AVX2 kernels are not active.
std::size_t utf8_three_decode_run(const unsigned char* in, std::size_t n, ucs2_t* out,
                                  std::size_t room) noexcept;

// UTF-8 <-> UCS-2 with surrogate pairs, AVX-512 (simd_utf8_avx512.cpp):
// the leading well-formed characters of the n units at in, converted
// exactly as the per-character rules convert them (a four-byte sequence to
// a surrogate pair and back) while their output fits in `room`; the units
// read and written.  They stop before anything else: an ill-formed
// sequence, a surrogate that is not one of a pair, a character cut by the
// input end, one whose output does not fit.  Call only when avx512_kernels
// holds.
struct utf_run {
  std::size_t read, written;
};
utf_run utf8_to_utf16_avx512(const unsigned char* in, std::size_t n, ucs2_t* out,
                             std::size_t room) noexcept;
utf_run utf16_to_utf8_avx512(const ucs2_t* in, std::size_t n, unsigned char* out,
                             std::size_t room) noexcept;

inline bool is_surrogate(std::uint32_t u) noexcept { return u - 0xD800 < 0x800; }

// One-for-one conversions in which ASCII stays itself (single-byte code
// pages to and from UCS-2), 16 units at a time; the block is stored as if
// it were ASCII and its other units are then overwritten with patch(unit),
// their per-character conversion.  From bytes all n units are converted;
// from UCS-2 the units up to the first surrogate (a pair is one character
// of two units), and their count is returned.  Call only when
// active != isa::portable.
template <class Patch>
inline void widen_patch(const unsigned char* in, std::size_t n, ucs2_t* out,
                        const Patch& patch) noexcept {
  std::size_t i = 0;
#if ZEL_SIMD_X86
  for (; i + 16 <= n; i += 16) {
    __m128i v;
    std::uint32_t m = block16::mask(in + i, v);
    block16::store(v, out + i);
    for (; m != 0; m &= m - 1) {
      const std::size_t k = i + std::size_t(__builtin_ctz(m));
      out[k] = patch(in[k]);
    }
  }
#endif
  for (; i < n; ++i) out[i] = in[i] < 0x80 ? ucs2_t(in[i]) : patch(in[i]);
}

template <class Patch>
inline std::size_t narrow_patch(const ucs2_t* in, std::size_t n, unsigned char* out,
                                const Patch& patch) noexcept {
  std::size_t i = 0;
#if ZEL_SIMD_X86
  for (; i + 16 <= n; i += 16) {
    __m128i v;
    std::uint32_t m = block16::mask(in + i, v);
    if (m != 0 && block16::surrogates(in + i) != 0) break;  // finished unit by unit
    block16::store(v, out + i);
    for (; m != 0; m &= m - 1) {
      const std::size_t k = i + std::size_t(__builtin_ctz(m));
      out[k] = patch(in[k]);
    }
  }
#endif
  for (; i < n; ++i) {
    const std::uint32_t u = in[i];
    if (u < 0x80) {
      out[i] = static_cast<unsigned char>(u);
    } else {
      if (is_surrogate(u)) return i;
      out[i] = patch(u);
    }
  }
  return n;
}

// ---------------------------------------------------------------------------
// EBCDIC invariant runs.
//
// The invariant flag tables are writable process-wide arrays (the
// "930variant" marker narrows them once, and a program may change them), so
// a block path must follow their contents at the time of the call.  An
// eb_view is that: built on the stack from the flag tables when a converter
// call first meets a run long enough for the block kernels, and valid for
// that call only.  It covers the invariant characters whose conversion is
// one ASCII byte for one EBCDIC byte, apart from the controls (other than
// tab and newline), so a shift byte never enters it; everything else goes
// the per-character way, which reads the flag tables itself.
struct eb_view {
  // EBCDIC byte -> the ASCII value it converts to, or 0x80: not for the block path.
  alignas(32) unsigned char to[256];
  // ASCII value -> the EBCDIC byte it converts to, or 0: not for the block path.
  alignas(32) unsigned char from[128];
  // Blocks of 32 entries whose flags differ from the ones the library
  // starts with: bit i for to[32 i ...], bit 8 + j for from[32 j ...].
  std::uint32_t changed;
};

// Fills the view from the flag tables as they are now.
void build_eb_view(eb_view& view) noexcept;

// A codeset's own conversion of the characters a view may cover: the
// single-byte to-values (the table's `to_map`, or the single-byte to-row of
// a stateful codeset: 256 little-endian u16, 0xFFFF none) and the from-row
// of U+0000-U+00FF (256 bytes, values without a mapping holding subst_byte;
// or, `wide`, 256 little-endian u16 codes, 0xFFFF none).
struct eb_own_table {
  const unsigned char* to;
  const unsigned char* from;
  bool wide;
  unsigned subst_byte;  // single-byte only
  unsigned subst_ucs;   // single-byte only
};

// Widens a view built from the flag tables by the codeset's own table: a
// character whose flag is clear, but which the table converts one for one
// exactly as the built-in map does, is covered too.  The "930variant"
// marker clears the small letters for every EBCDIC codeset, and all but
// code page 930 keep them where the built-in map has them, so their text
// keeps its block paths; punctuation that is not invariant but sits where
// the built-in map has it (`!`, `[`, `~` ... in many code pages) joins them.
// Only the blocks of 32 entries whose flags have changed since the library
// started are read; a view of the flag tables as they start is left as it
// is at no cost.
void widen_eb_view(eb_view& view, const eb_own_table& table) noexcept;

// The eb_own_table of an EBCDIC table image: single-byte, or `stateful`.
inline eb_own_table own_table_of(const table_view& t, bool stateful) noexcept {
  const unsigned char* d = t.data();
  if (stateful) return {d + t.row(t.to_map(0)), d + t.row(t.from_index(0)), true, 0, 0};
  return {d + layout::to_map, d + t.row(t.from_index(0)), false, t.subst_byte(), t.subst_ucs()};
}

// Converts the leading run of [in, in + n) that the view covers and returns
// its length: EBCDIC bytes to ASCII bytes or UCS-2 units, and ASCII bytes or
// UCS-2 units to EBCDIC bytes.  The block kernels need AVX2; at any other
// level these are the portable loops.
std::size_t eb_to_ascii_run(isa level, const eb_view& view, const unsigned char* in, std::size_t n,
                            unsigned char* out) noexcept;
std::size_t eb_to_ascii_run(isa level, const eb_view& view, const unsigned char* in, std::size_t n,
                            ucs2_t* out) noexcept;
std::size_t ascii_to_eb_run(isa level, const eb_view& view, const unsigned char* in, std::size_t n,
                            unsigned char* out) noexcept;
std::size_t ascii_to_eb_run(isa level, const eb_view& view, const ucs2_t* in, std::size_t n,
                            unsigned char* out) noexcept;

// One block of 32 units of a one-for-one conversion (EBCDIC single-byte to
// UCS-2, or UCS-2 to EBCDIC single-byte): the view's conversion of every unit
// is stored, and the mask of the units the view does not cover (bit i for
// unit i) is returned; the caller overwrites those with their
// per-character conversion.  From UCS-2 a block that holds a surrogate is
// not one for one (a pair is one character): eb_block_from then stores
// nothing and returns eb_not_one_for_one.  AVX2 only: call them when
// eb_blocks() holds.
inline constexpr std::uint64_t eb_not_one_for_one = std::uint64_t(1) << 32;
std::uint32_t eb_block_to(const eb_view& view, const unsigned char* in, ucs2_t* out) noexcept;
std::uint64_t eb_block_from(const eb_view& view, const ucs2_t* in, unsigned char* out) noexcept;

// Whether the EBCDIC block kernels run at the active level (the converters
// take their per-character path otherwise).
inline bool eb_blocks() noexcept { return active == isa::avx2; }

template <class Out>
inline std::size_t eb_to_ascii_portable(const eb_view& view, const unsigned char* in, std::size_t n,
                                        Out* out) noexcept {
  std::size_t i = 0;
  for (; i < n; ++i) {
    const unsigned char v = view.to[in[i]];
    if (v & 0x80) break;
    out[i] = v;
  }
  return i;
}

template <class In>
inline std::size_t ascii_to_eb_portable(const eb_view& view, const In* in, std::size_t n,
                                        unsigned char* out) noexcept {
  std::size_t i = 0;
  for (; i < n; ++i) {
    const std::uint32_t u = in[i];
    if (u >= 0x80 || view.from[u] == 0) break;
    out[i] = view.from[u];
  }
  return i;
}

// ---------------------------------------------------------------------------
// Single-byte code pages (ASCII-based and EBCDIC): the conversion of every
// byte, or of every value up to 0xFF, as a table of 256 entries that the
// AVX-512 kernels look up a whole vector at a time (VBMI byte permutes).
// The tables are made once per table image when it is loaded
// (conv/sbcs_views.hpp); a converter call whose image has none, or whose
// EBCDIC flag tables changed since, builds its own on the stack (from the
// flag tables as they are then) when it has a stretch long enough to repay
// it.  The kernels give exactly the per-character conversion of everything
// they convert.

// The to-Unicode conversion of every byte: the low and the high byte of its
// UCS-2 value, in two planes.  An entry 0xFFFF (a value no byte has) is a
// byte without a mapping: the kernels write the question mark for it and
// count it; `holes` says whether the map has any such entry (the kernels
// look for them only then).
struct byte_map {
  alignas(64) unsigned char lo[256];
  alignas(64) unsigned char hi[256];
  bool holes = false;
};

// The from-Unicode conversion of the values of two rows of 256: row 0
// (0x00-0xFF) and row h (h << 8 to h << 8 | 0xFF), h being 0 while there is
// no second row; the byte of each value.  A converter call fills row h when
// it first meets a value of a row other than 0 (never a surrogate row).
// A value without a mapping has the code page's question mark as its byte:
// the kernels leave every unit or character whose byte is `question` (but
// U+003F itself) to the caller, who knows whether it substitutes.
struct row_maps {
  alignas(64) unsigned char row0[256];
  alignas(64) unsigned char rowh[256];
  std::uint32_t h = 0;
  unsigned char question = 0x3F;
};

// The maps of one stretch from Unicode, on the stack of the block path
// that converts it: row 0 at once, row h when the stretch first meets
// another row, and another row h once the kernels have missed eight
// characters of other rows.  row_of(h) is the image's from-row of row h;
// the other arguments are build_row_map's.  With `cached` (the maps the
// table's image was given when it was loaded, sbcs_views.hpp) the stretch
// starts with those and builds its own only when it takes another row.
template <class RowOf>
class row_state {
 public:
  row_state(const RowOf& row_of, unsigned char subst_byte, std::uint32_t subst_ucs,
            unsigned char question, const unsigned char* invariant,
            const row_maps* cached = nullptr) noexcept
      : row_of_(row_of),
        subst_byte_(subst_byte),
        subst_ucs_(subst_ucs),
        question_(question),
        invariant_(invariant),
        cur_(cached) {
    if (cur_ == nullptr) start_own();
  }
  // Whether the maps hold row r (not 0: no row the kernels take), taking it
  // as row h if they may.
  bool take(std::uint32_t r) noexcept {
    if (r == 0) return false;
    if (r == cur_->h) return true;
    if (cur_->h != 0 && ++misses_ < 8) return false;
    if (cur_ != &own_) start_own();
    build(own_.rowh, r);
    own_.h = r;
    misses_ = 0;
    return true;
  }
  const row_maps& maps() const noexcept { return *cur_; }

 private:
  void start_own() noexcept {
    own_.question = question_;
    own_.h = 0;
    build(own_.row0, 0);
    cur_ = &own_;
  }
  void build(unsigned char (&to)[256], std::uint32_t h) noexcept;
  const RowOf& row_of_;
  unsigned char subst_byte_;
  std::uint32_t subst_ucs_;
  unsigned char question_;
  const unsigned char* invariant_;
  row_maps own_;
  const row_maps* cur_;
  unsigned misses_ = 0;
};

// The maps a kernel call is to read: the maps themselves, or those a
// stretch's row_state holds at the time.
inline const row_maps& current_maps(const row_maps& maps) noexcept { return maps; }
template <class RowOf>
inline const row_maps& current_maps(const row_state<RowOf>& rows) noexcept {
  return rows.maps();
}

// Units left that make building a map worth it, for the kernels to start
// (building one costs about as much as converting 64 bytes with it); for a
// one-for-one stretch of an ASCII-based code page (to or from UCS-2) more,
// since patching the units outside ASCII 16 at a time is cheaper on short
// text that is mostly ASCII.
inline constexpr std::size_t map_min_run = 32;
inline constexpr std::size_t map_min_run_patched = 256;

// How many of the 16 units from in are outside ASCII: a short one-for-one
// stretch that begins with at least half of them (Cyrillic or Greek text)
// takes the maps after all.
template <class In>
inline unsigned non_ascii_of_16(const In* in) noexcept {
#if ZEL_SIMD_X86
  __m128i v;
  return unsigned(__builtin_popcount(block16::mask(in, v)));
#else
  unsigned k = 0;
  for (int i = 0; i < 16; ++i) k += static_cast<std::uint32_t>(in[i]) >= 0x80;
  return k;
#endif
}

// Whether a one-for-one stretch of n units from in (n at least map_min_run)
// takes the maps.
template <class In>
inline bool maps_repay(const In* in, std::size_t n) noexcept {
  return n >= map_min_run_patched || (n >= map_min_run && non_ascii_of_16(in) >= 8);
}

// A code page whose bytes are the values 0x00-0xFF both ways (ISO-8859-1):
// n bytes widened to units, and the leading units of the n at in that are
// at most 0xFF narrowed to bytes (their count: the first other unit, a
// surrogate or one above 0xFF, is the caller's).  `level` as for the
// kernels below.
void latin1_to_ucs2(isa level, const unsigned char* in, std::size_t n, ucs2_t* out) noexcept;
std::size_t latin1_from_ucs2(isa level, const ucs2_t* in, std::size_t n,
                             unsigned char* out) noexcept;

// UTF-8 to Latin-1: the leading characters of the n bytes at in that are
// ASCII or a well-formed two-byte sequence of U+0080-U+00FF (lead 0xC2 or
// 0xC3), each to its byte, in blocks of 64 bytes (a character that begins
// in a block belongs to it), a block only with 64 bytes of room; the bytes
// read, *written set to the bytes written.
std::size_t latin1_from_utf8(isa level, const unsigned char* in, std::size_t n, unsigned char* out,
                             std::size_t room, std::size_t* written) noexcept;

// Whether the 256 bytes at a and at b are the same (the flag tables a
// table's cached maps were made with, sbcs_views.hpp).
bool same_256(const unsigned char* a, const unsigned char* b) noexcept;

// Fills the map with the to-lookup of every byte b: to_map (the image's 256
// little-endian entries) gives the value (0xFFFF: none), and sets holes.  With
// `invariant` null the code page is ASCII-based: bytes below 0x80 are
// themselves and their entries are not read.  Otherwise a byte whose flag
// invariant[b] is set converts to def_eb_to_ucs[b] instead.
void build_byte_map(byte_map& map, const unsigned char* to_map,
                    const unsigned char* invariant) noexcept;

// Fills `to` with the from-lookup of every value of row hi: row (the
// image's from-row of the row) gives the byte, and a byte equal to
// subst_byte for a value other than subst_ucs (or for 0xFFFF) becomes
// `question`.  In row 0, with `invariant` null the code page is ASCII-based:
// values below 0x80 are their own byte; otherwise a value whose flag
// invariant[v] is set converts to def_ucs_to_eb[v] instead.
void build_row_map(unsigned char (&to)[256], std::uint32_t hi, const unsigned char* row,
                   unsigned char subst_byte, std::uint32_t subst_ucs, unsigned char question,
                   const unsigned char* invariant) noexcept;

// The row of the character that the UTF-8 bytes from p begin, when they are
// a well-formed two- or three-byte sequence of a row other than 0 and the
// surrogate rows (so a row the UTF-8 kernel can take as row h); else 0.
std::uint32_t utf8_row(const unsigned char* p, const unsigned char* end) noexcept;

template <class RowOf>
inline void row_state<RowOf>::build(unsigned char (&to)[256], std::uint32_t h) noexcept {
  build_row_map(to, h, row_of_(h), subst_byte_, subst_ucs_, question_, invariant_);
}

// The kernels.  Each converts the leading part of its input that it can and
// returns how much it converted; `level` is avx512 (which must be
// supported) or portable, the plain loop that gives the same results.
//
// Bytes to UCS-2: all n bytes; *substituted is set to the number of bytes
// without a mapping among them (written as the question mark).
std::size_t map_to_ucs2(isa level, const byte_map& map, const unsigned char* in, std::size_t n,
                        ucs2_t* out, std::size_t* substituted) noexcept;

// Bytes to UTF-8 (one to three bytes each), in groups of 16 bytes (the last
// one shorter when n is not a multiple of 16): the leading groups whose
// UTF-8 forms fit in `room`; *written is set to their length and
// *substituted to the bytes without a mapping among them.
std::size_t map_to_utf8(isa level, const byte_map& map, const unsigned char* in, std::size_t n,
                        unsigned char* out, std::size_t room, std::size_t* written,
                        std::size_t* substituted) noexcept;

// UCS-2 to bytes: the leading units before the first surrogate (a pair is
// one character of two units; the per-character step reads it), up to 64
// at a time.  Units of row 0 and row h take the maps, but for those whose
// byte there is the question mark (U+003F apart); the kernel stops after
// the first block that holds other units, and sets *block to that block's
// offset and *marks to those units (bit j for unit *block + j), whose bytes
// the caller writes (*marks is 0 when there are none).
std::size_t rows_from_ucs2_marked(isa level, const row_maps& maps, const ucs2_t* in, std::size_t n,
                                  unsigned char* out, std::size_t* block,
                                  std::uint64_t* marks) noexcept;

// UTF-8 to bytes: the leading characters that are ASCII, a well-formed
// two-byte sequence of row 0 (0xC2 or 0xC3 and a continuation byte), or a
// well-formed sequence of row h (two bytes for rows 1-7, three above), each
// to its byte in the maps, up to the first whose byte is the question mark
// (U+003F apart): exactly what any UTF-8 decoder makes of them
// (ASCII bytes go through row 0 too: an ASCII-based code page has them as
// themselves).  The input goes in blocks of 64 bytes (a character that
// begins in a block belongs to it), a block only with 64 bytes of room;
// *written is set to the bytes written.
std::size_t rows_from_utf8(isa level, const row_maps& maps, const unsigned char* in, std::size_t n,
                           unsigned char* out, std::size_t room, std::size_t* written) noexcept;

// UCS-2 to bytes, the units outside the maps as patch(unit): converts the
// leading units before the first surrogate (all n when there is none) and
// returns their count.  A block whose first unit outside the maps is of
// another row (not a surrogate row) offers that row to take_row(row), which
// may make it row h (filling maps.rowh and setting maps.h, or giving the
// row_state `maps` others) and say so: the block is then converted again.  (A unit of rows 0 and h
// that the kernel leaves, for its byte is the question mark, goes to patch.)
template <class Maps, class Patch, class TakeRow>
inline std::size_t rows_from_ucs2(isa level, Maps& maps, const ucs2_t* in, std::size_t n,
                                  unsigned char* out, const Patch& patch,
                                  const TakeRow& take_row) noexcept {
  std::size_t i = 0;
  while (i < n) {
    std::size_t block = 0;
    std::uint64_t marks = 0;
    const row_maps& now = current_maps(maps);
    const std::size_t k = rows_from_ucs2_marked(level, now, in + i, n - i, out + i, &block, &marks);
    if (marks != 0) {
      const std::uint32_t row = in[i + block + std::size_t(__builtin_ctzll(marks))] >> 8u;
      if (row != 0 && row != now.h && row - 0xD8 >= 8 && take_row(row)) {
        i += block;  // the block again, with the new row
        continue;
      }
    }
    for (; marks != 0; marks &= marks - 1) {
      const std::size_t j = i + block + std::size_t(__builtin_ctzll(marks));
      out[j] = patch(in[j]);
    }
    i += k;
    if (k == 0 || i == n || in[i] - 0xD800u < 0x800) break;
  }
  return i;
}

}  // namespace zel::simd

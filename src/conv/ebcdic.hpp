// The pieces the two EBCDIC families share (ebcdic_sbcs.cpp, the
// single-byte code pages, and ebcdic_dbcs.cpp, the stateful double-byte
// ones): the question mark, and the block paths' view of the invariant flag
// tables with the runs of covered characters it converts.  Invariant
// characters convert through the built-in code page maps, as the invariant
// flag tables say; everything else through the table image.  Neither family
// takes the ASCII fast path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codeset/table_view.hpp"
#include "conv/sbcs_views.hpp"
#include "conv/simd.hpp"
#include "conv/units.hpp"

namespace zel::conv {

// The question mark of the EBCDIC code pages.
inline constexpr unsigned char eb_question = 0x6F;

// The block paths' view of the invariant flag tables, taken the first time a
// call has a stretch long enough for the block kernels: the one the table's
// image was given when it was loaded (sbcs_views.hpp) while the flag tables
// are still those it was made with, else one built on the stack, so that it
// follows the tables as they are at that call; widened by the codeset's own
// one-for-one characters (the small letters after the "930variant" marker,
// in every code page but 930).
struct eb_block_state {
  static constexpr std::size_t min_run = 32;     // units left, for the kernels to start
  static constexpr std::size_t first_part = 16;  // units of a run taken before them
  eb_block_state(const table_view& table, bool is_stateful) noexcept
      : t(table), stateful(is_stateful) {}
  // (Not copied: `taken` may point into the state itself.)
  eb_block_state(const eb_block_state&) = delete;
  eb_block_state& operator=(const eb_block_state&) = delete;
  const simd::eb_view& view() noexcept {
    if (taken == nullptr) {
      taken = cached_eb_view(t.data(), stateful);
      if (taken == nullptr) {
        simd::build_eb_view(v);
        simd::widen_eb_view(v, simd::own_table_of(t, stateful));
        taken = &v;
      }
    }
    return *taken;
  }
  simd::eb_view v;
  table_view t;
  const simd::eb_view* taken = nullptr;  // the cached view or v, once a call takes one
  bool stateful;
};

// Units of [p, end) that the block kernels may take at once, or 0 when they
// do not run or the stretch is too short for them.
template <class In, class Out>
inline std::size_t block_span(const In* p, const In* end, const Out* o,
                              const Out* out_end) noexcept {
  if (!simd::eb_blocks()) return 0;
  const std::size_t n = std::min(std::size_t(end - p), std::size_t(out_end - o));
  return n >= eb_block_state::min_run ? n : 0;
}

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
[[gnu::always_inline]] inline bool invariant_run_from(eb_block_state& blocks, const In*& p,
                                                      const In* end, unsigned char*& o,
                                                      unsigned char* out_end) noexcept {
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

}  // namespace zel::conv

// Where an ill-formed or unassigned sequence ends, in the codesets whose
// characters take more than one byte.
//
// A reader decodes well-formed text through its own fast lookups; only when
// a lookup fails does it ask bad_length() how many bytes the one substitution
// takes.  The rule is the one of the major converter libraries and of the
// WHATWG Encoding Standard: a sequence that the codeset's byte structure
// completes is one character, assigned or not, and is consumed whole; a
// sequence that the structure cannot continue ends before the first of its
// later bytes that can begin a character of its own, so that no such byte is
// ever lost with it.  A sequence that the input end cuts off is incomplete
// (length 0, CONV_PARTIAL) as long as its bytes are a possible beginning.
//
// The structure comes from the table's byte-structure block (table_view.hpp);
// a table without one gets a plain rule: a byte below 0x40 never continues
// a character.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codeset/table_view.hpp"
#include "conv/loop.hpp"

namespace zel::conv {

inline constexpr unsigned char lowest_trail = 0x40;

// A sequence that does not convert: its length (0: cut off by the input
// end) and its kind, bad_unmapped for a character of the structure without
// a mapping, bad_malformed for one the structure does not allow.
struct bad_sequence {
  std::uint32_t length;
  std::uint8_t kind;
};

class byte_structure {
 public:
  explicit byte_structure(const table_view& t) noexcept {
    const std::uint32_t off = t.structure();
    if (off == 0) return;
    restart_ = t.data() + off + layout::st_restart;
    rows_ = t.data() + off + layout::st_rows;
  }
  // GB18030's fixed structure, or any other built-in one.
  constexpr byte_structure(const unsigned char* rows, const unsigned char* restart) noexcept
      : rows_(rows), restart_(restart) {}

  bool present() const noexcept { return rows_ != nullptr; }
  bool restarts(unsigned b) const noexcept { return (restart_[b >> 3] >> (b & 7) & 1) != 0; }

  // The length of the sequence at p (p < end) that does not convert: at
  // least 1, or 0 when the input ends inside a possible character.  Without
  // a block, `len` is the length that the byte at p announces.
  bad_sequence bad_length(const unsigned char* p, const unsigned char* end,
                          std::uint32_t len) const noexcept {
    if (rows_ == nullptr) return plain_length(p, end, len);
    const std::size_t avail = std::size_t(end - p);
    unsigned state = 0;
    // Every transition leads to a higher state (the validator sees to it),
    // so the walk ends within st_max_states steps.
    for (std::size_t i = 0;;) {
      const unsigned e = rows_[layout::st_row * state + p[i]];
      if (e == layout::st_final) return {std::uint32_t(i + 1), bad_unmapped};
      if (e == layout::st_illegal) {
        if (i == 0) return {1, bad_malformed};
        for (std::size_t j = 1; j < i; ++j)
          if (restarts(p[j])) return {std::uint32_t(j), bad_malformed};
        return {std::uint32_t(restarts(p[i]) ? i : i + 1), bad_malformed};
      }
      state = e;
      if (++i == avail) return {0, 0};
    }
  }

 private:
  // No structure block: the bytes after the first are taken up to the
  // announced length, unless one of them is below 0x40.
  static bad_sequence plain_length(const unsigned char* p, const unsigned char* end,
                                   std::uint32_t len) noexcept {
    const std::size_t avail = std::size_t(end - p);
    for (std::uint32_t i = 1; i < len; ++i) {
      if (i == avail) return {0, 0};
      if (p[i] < lowest_trail) return {i, bad_malformed};
    }
    return {len == 0 ? 1 : len, bad_unmapped};
  }

  const unsigned char* rows_ = nullptr;
  const unsigned char* restart_ = nullptr;
};

}  // namespace zel::conv

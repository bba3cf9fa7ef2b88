// What a conversion substituted: counts per descriptor, kept for the
// descriptors the library makes (zel_cs_new and the built-in ones), and the
// capture of one whole-string conversion on a private copy.
//
// The converters count substitutions in registers and report a call's
// total once, at its end, and only when there is something to report, so
// the counts cost nothing on clean text.
#pragma once

#include <cstddef>

#include "zel.h"

namespace zel::conv {

struct subst_tally {
  std::size_t malformed = 0;  // ill-formed input
  std::size_t unmapped = 0;   // a character without a mapping in the target
  bool any() const noexcept { return (malformed | unmapped) != 0; }
};

// Adds one call's substitutions on cs: to the capture in progress on this
// thread when it is for cs, and to the counts of the descriptor it stands
// for.
void note_substitutions(const cs_t* cs, const subst_tally& t) noexcept;

// Counts for a descriptor the library made; unregistering drops them.
void register_descriptor(const cs_t* cs) noexcept;
void unregister_descriptor(const cs_t* cs) noexcept;

// A whole-string conversion that works on `copy` on behalf of `original`:
// while it lives, the substitutions on the copy count for the original and
// are summed in `tally`.  Captures nest (one per thread at a time each).
class capture {
 public:
  capture(const cs_t* copy, const cs_t* original) noexcept;
  ~capture();
  capture(const capture&) = delete;
  capture& operator=(const capture&) = delete;
  subst_tally tally;

 private:
  friend void note_substitutions(const cs_t*, const subst_tally&) noexcept;
  const cs_t* copy_;
  const cs_t* original_;
  capture* outer_;
};

}  // namespace zel::conv

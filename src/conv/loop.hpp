// The one conversion loop.  Every converter of the library is an instance of
// run<>: a family contributes a reader (decode one character from its input
// side) and a writer (encode one value on its output side, whole or not at
// all), and the loop owns the contract:
//
//  - a null input cursor is the ending call, handled by the End policy;
//  - before each character the input test comes first, so consuming the last
//    input into the last output place returns CONV_DONE, not CONV_FULL;
//  - a character cut off by the input end returns CONV_PARTIAL with the
//    cursor on its first byte or unit;
//  - a character whose output does not fit returns CONV_FULL with nothing of
//    it written and the cursor on its first byte or unit;
//  - shift state moves only together with the character that moves it.
//
// With FastAscii, a run of ASCII (bytes below 0x80, or UCS-2 units up to
// 0x7F) is copied unit for unit without decoding; copy_ascii() is the one
// place where such a run is handled, so it can work a block at a time.
//
// A reader-writer pair may also have a block path of its own, a
// specialisation of pair_block (below) whose
//   static bool run(Reader&, Writer&, cs_t&, const in_unit*& p,
//                   const in_unit* in_end, out_unit*& o, out_unit* out_end)
// converts whole characters that it can convert faster than one by one,
// exactly as the per-character steps would, advances both cursors past them
// and says whether it converted any.  It never ends the call: the status is
// always the per-character step's to give.
//
// A reader may say, with a static bool alone(unit), which units are a
// character by themselves, of their own value (UCS-2 with surrogate
// pairing: every unit but a surrogate); the loop writes those without the
// read step, as one-unit characters.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "codeset/types.hpp"
#include "conv/simd.hpp"
#include "zel.h"

namespace zel::conv {

// What a reader found at the input cursor.
struct read_result {
  std::uint32_t value;   // the character's value
  std::uint32_t length;  // units consumed; 0 means incomplete (CONV_PARTIAL)
  bool emit = true;      // false: a shift byte, consumed without output
  std::uint8_t next_state = 0;  // a shift byte's new state (stateful readers)
  std::uint8_t bad = 0;  // a substitution: bad_malformed or bad_unmapped
};

inline constexpr std::uint8_t bad_malformed = 1;  // ill-formed input
inline constexpr std::uint8_t bad_unmapped = 2;   // well formed, without a mapping

// The substitutions of one call.  A reader marks what it substitutes in
// its result (read_result::bad), and the loop counts it in the reader once
// the character is written; a writer counts its own once the question mark
// is written, and in the stopping mode refuses instead (write() returns
// false with `refused` set); a block path counts through the lookups it
// patches with.  The loop reports the sum once, at the end of the call.
struct substitutions {
  explicit substitutions(const cs_t& cs) noexcept : stop(cs.mode == ZEL_STOP) {}
  // A block path's substitution: counted, and the question mark returned.
  std::uint32_t bad(std::uint8_t kind) const noexcept {
    substituted(kind);
    return question_mark;
  }
  // A writer meets a value without a mapping: true when it must refuse.
  bool refuse() const noexcept {
    if (stop) refused = true;
    return stop;
  }
  void substituted(std::uint8_t kind = bad_unmapped) const noexcept {
    if (kind == bad_malformed) ++malformed;
    else ++unmapped;
  }
  bool stop;
  mutable bool refused = false;
  mutable std::size_t malformed = 0, unmapped = 0;
};

template <class T>
concept counts_substitutions = std::derived_from<T, substitutions>;

// Reports a call's substitutions (report.hpp), when there are any.
void note_call(const cs_t& cs, std::size_t malformed, std::size_t unmapped) noexcept;

// Copies the leading ASCII run of [in, in + n) to out and returns its length.
// The run is copied a block at a time (simd.hpp); nothing past it is written.
template <class In, class Out>
inline std::size_t copy_ascii(const In* in, std::size_t n, Out* out) noexcept {
  return simd::copy_ascii_run(in, n, out);
}

// Ending-call policies.
struct end_to {  // native to Unicode: back to the initial state
  template <class Out>
  static int finish(cs_t& cs, Out**, Out*) noexcept {
    cs.to_state = 0;
    return CONV_DONE;
  }
};
struct end_from {  // Unicode to a stateless native codeset
  template <class Out>
  static int finish(cs_t& cs, Out**, Out*) noexcept {
    cs.from_state = 0;
    return CONV_DONE;
  }
};
struct end_none {  // UTF-8 to UTF-8 keeps no state at all
  template <class Out>
  static int finish(cs_t&, Out**, Out*) noexcept {
    return CONV_DONE;
  }
};

// No block path, unless a family specialises this for one of its pairs.
template <class Reader, class Writer>
struct pair_block {};

// The block path of the double-byte, multi-byte and stateful EBCDIC
// to-directions: a run of two-byte characters, through two hooks of the
// reader,
//   bool is_lead(unsigned b)               b starts a two-byte character
//   std::uint32_t pair(unsigned b, unsigned c)  its value, 0xFFFF for none
// and, where the reader says ascii_in_runs, the ASCII between them, copied a
// block at a time.  It stops at any other byte, at a pair without a value,
// at a lead byte the input end cuts off and at a character whose output does
// not fit: those are the per-character step's to measure, substitute or
// refuse, so nothing inside a run is substituted.  The block paths are held
// against the per-character path by test_simd, so they keep out of the
// portable level.
template <class Reader, class Writer>
struct two_byte_run {
  template <class Out>
  static bool run(const Reader& r, Writer& w, cs_t& cs, const unsigned char*& p,
                  const unsigned char* end, Out*& o, Out* out_end) noexcept {
    if (simd::active == simd::isa::portable) return false;
    const unsigned char* q = p;
    Out* b = o;
    while (end - q >= 2 && b != out_end) {
      const unsigned lead = q[0];
      if constexpr (Reader::ascii_in_runs) {
        if (lead < 0x80) {
          const std::size_t left = std::size_t(end - q), room = std::size_t(out_end - b);
          const std::size_t n = simd::copy_ascii_run(q, left < room ? left : room, b);
          q += n;
          b += n;
          continue;
        }
      }
      if (!r.is_lead(lead)) break;
      const std::uint32_t v = r.pair(lead, q[1]);
      if (v == 0xFFFF || !w.write(cs, v, b, out_end)) break;
      q += 2;
    }
    const bool moved = q != p;
    p = q;
    o = b;
    return moved;
  }
};

template <class Reader, class Writer, class In, class Out>
concept has_pair_block = requires(Reader& r, Writer& w, cs_t& cs, const In*& p, const In* e,
                                  Out*& o, Out* oe) {
  { pair_block<Reader, Writer>::run(r, w, cs, p, e, o, oe) } -> std::same_as<bool>;
};

// What a reader or writer has counted so far (0 for one that counts none).
template <class T>
inline std::size_t counted(const T& t) noexcept {
  if constexpr (counts_substitutions<T>) {
    const substitutions& s = t;
    return s.malformed + s.unmapped;
  } else {
    return 0;
  }
}

// Stop: the stopping mode's instance, which ends the call at a character
// the substituting one would replace (ZEL_CONV_MALFORMED, ZEL_CONV_UNMAPPED,
// with the cursor on it and its length in cs.bad_length).  The block paths
// substitute inside, counting what they substitute: a block that counted
// anything is taken back, and the rest of the call goes character by
// character, so that it stops before the character.  (Clean text keeps the
// block paths' speed; the next call, after the caller has dealt with the
// character, has them again.)
template <class Reader, class Writer, class End, bool FastAscii, bool Stop>
inline int run(cs_t& cs, const typename Reader::unit** in, const typename Reader::unit* in_end,
               typename Writer::unit** out, typename Writer::unit* out_end) noexcept {
  using in_unit = typename Reader::unit;
  using out_unit = typename Writer::unit;
  if (*in == nullptr) return End::finish(cs, out, out_end);

  Reader reader(cs);
  Writer writer(cs);
  const in_unit* p = *in;
  out_unit* o = *out;
  int status;
  [[maybe_unused]] bool blocks = true;  // the stopping instance's block paths
  for (;;) {
    if (p == in_end) {  // input first: DONE wins a tie
      status = CONV_DONE;
      break;
    }
    if (o == out_end) {
      status = CONV_FULL;
      break;
    }
    if constexpr (FastAscii) {
      if (static_cast<std::uint32_t>(*p) < 0x80) {
        const std::size_t room = std::size_t(out_end - o);
        const std::size_t left = std::size_t(in_end - p);
        const std::size_t n = copy_ascii(p, left < room ? left : room, o);
        p += n;
        o += n;
        continue;
      }
    }
    if constexpr (has_pair_block<Reader, Writer, in_unit, out_unit>) {
      if constexpr (!Stop) {
        if (pair_block<Reader, Writer>::run(reader, writer, cs, p, in_end, o, out_end)) continue;
      } else if (blocks) {
        const in_unit* const p0 = p;
        out_unit* const o0 = o;
        const std::uint8_t to_state = cs.to_state, from_state = cs.from_state;
        const std::size_t before = counted(reader) + counted(writer);
        const bool moved = pair_block<Reader, Writer>::run(reader, writer, cs, p, in_end, o, out_end);
        if constexpr (counts_substitutions<Writer>) writer.refused = false;  // a block's attempt
        if (counted(reader) + counted(writer) == before) {
          if (moved) continue;
        } else {
          p = p0;
          o = o0;
          cs.to_state = to_state;
          cs.from_state = from_state;
          blocks = false;
        }
      }
    }
    if constexpr (requires(in_unit u) {
                    { Reader::alone(u) } -> std::same_as<bool>;
                  }) {
      if (Reader::alone(*p)) {
        if (!writer.write(cs, static_cast<std::uint32_t>(*p), o, out_end)) {
          status = CONV_FULL;
          if constexpr (Stop && counts_substitutions<Writer>) {
            if (writer.refused) {
              status = ZEL_CONV_UNMAPPED;
              cs.bad_length = 1;
            }
          }
          break;
        }
        ++p;
        continue;
      }
    }
    const read_result r = reader.read(cs, p, in_end);
    if (r.length == 0) {
      status = CONV_PARTIAL;
      break;
    }
    if constexpr (Stop) {
      if (r.bad != 0) {
        status = r.bad == bad_malformed ? ZEL_CONV_MALFORMED : ZEL_CONV_UNMAPPED;
        cs.bad_length = static_cast<std::uint8_t>(r.length);
        break;
      }
    }
    if (r.emit && !writer.write(cs, r.value, o, out_end)) {
      status = CONV_FULL;
      if constexpr (Stop && counts_substitutions<Writer>) {
        if (writer.refused) {
          status = ZEL_CONV_UNMAPPED;
          cs.bad_length = static_cast<std::uint8_t>(r.length);
        }
      }
      break;
    }
    p += r.length;
    reader.commit(cs, r);
    // Counted in the reader's own fields: no register is held across the
    // loop for it.
    if constexpr (!Stop && counts_substitutions<Reader>) {
      if (r.bad != 0) reader.substituted(r.bad);
    }
  }
  *in = p;
  *out = o;
  if constexpr (!Stop) {
    std::size_t malformed = 0, unmapped = 0;
    if constexpr (counts_substitutions<Reader>) {
      const substitutions& s = reader;
      malformed += s.malformed, unmapped += s.unmapped;
    }
    if constexpr (counts_substitutions<Writer>) {
      const substitutions& s = writer;
      malformed += s.malformed, unmapped += s.unmapped;
    }
    if ((malformed | unmapped) != 0) note_call(cs, malformed, unmapped);
  }
  return status;
}

}  // namespace zel::conv

namespace zel::conv {

// Entry adapter for the exported converters: the C interface passes native
// and UTF-8 text as char, the loop works on unsigned char.
template <class Reader, class Writer, class End, bool FastAscii, class CIn, class COut>
inline int convert(cs_t* cs, const CIn** in, const CIn* in_end, COut** out,
                   COut* out_end) noexcept {
  using in_unit = typename Reader::unit;
  using out_unit = typename Writer::unit;
  const in_unit* p = reinterpret_cast<const in_unit*>(*in);
  out_unit* o = reinterpret_cast<out_unit*>(*out);
  const in_unit* e = reinterpret_cast<const in_unit*>(in_end);
  out_unit* oe = reinterpret_cast<out_unit*>(out_end);
  const int status = cs->mode == ZEL_STOP
                         ? run<Reader, Writer, End, FastAscii, true>(*cs, &p, e, &o, oe)
                         : run<Reader, Writer, End, FastAscii, false>(*cs, &p, e, &o, oe);
  *in = reinterpret_cast<const CIn*>(p);
  *out = reinterpret_cast<COut*>(o);
  return status;
}

}  // namespace zel::conv

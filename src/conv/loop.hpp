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
// With FastAscii (the reader's and the writer's ascii_transparent, below), a
// run of ASCII (bytes below 0x80, or UCS-2 units up to
// 0x7F) is copied unit for unit without decoding; copy_ascii() is the one
// place where such a run is handled, so it can work a block at a time.
//
// Readers and writers state their policies, and the loop follows from the
// types alone (convert<Reader, Writer>):
//
//  - static constexpr bool ascii_transparent: ASCII is itself on this side
//    (false for EBCDIC); the ASCII fast path is taken when the reader's and
//    the writer's are both true;
//  - static constexpr bool unicode_side: the side is UTF-8 or UCS-2 text;
//    the ending call follows from it (ending<>, below), unless the writer
//    has a static finish() of its own (the stateful EBCDIC writer's
//    shift-in).
//
// The writers' rule: test room (fits(), room.hpp) before writing or
// changing state, so a character that does not fit leaves neither bytes nor
// a moved shift state behind.  One-unit writers rely on the loop's test of
// o == out_end, made before every character.
//
// A reader-writer pair may also have a block path of its own, a
// specialisation of block_path (below) whose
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
#include <type_traits>

#include "codeset/types.hpp"
#include "conv/room.hpp"
#include "conv/simd.hpp"
#include "zel.h"

namespace zel::conv {

// What a reader found at the input cursor.
struct read_result {
  std::uint32_t value;          // the character's value
  std::uint32_t length;         // units consumed; 0 means incomplete (CONV_PARTIAL)
  bool emit = true;             // false: a shift byte, consumed without output
  std::uint8_t next_state = 0;  // a shift byte's new state (stateful readers)
  std::uint8_t bad = 0;         // a substitution: bad_malformed or bad_unmapped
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

// A writer that closes something on the ending call (a shift-in) says so
// with a static finish() of its own.
template <class Writer>
concept has_finish = requires(cs_t& cs, typename Writer::unit** out, typename Writer::unit* e) {
  { Writer::finish(cs, out, e) } -> std::same_as<int>;
};

// The ending call of a reader-writer pair: the writer's own finish(), or
// else by direction.  From a native side to_state goes back to the initial
// state, from a Unicode side to a native one from_state does; between two
// Unicode sides (the UTF-8 codeset) UTF-8 to UCS-2 is the codeset's
// to-direction, UCS-2 to UTF-8 its from-direction, and UTF-8 to UTF-8 keeps
// no state.
template <class Reader, class Writer>
using ending = std::conditional_t<
    has_finish<Writer>, Writer,
    std::conditional_t<
        !Reader::unicode_side, end_to,
        std::conditional_t<
            !Writer::unicode_side, end_from,
            std::conditional_t<std::is_same_v<typename Writer::unit, ucs2_t>, end_to,
                               std::conditional_t<std::is_same_v<typename Reader::unit, ucs2_t>,
                                                  end_from, end_none>>>>>;

// Every reader and writer states its policies.
template <class T>
concept states_policies = requires {
  { T::ascii_transparent } -> std::convertible_to<bool>;
  { T::unicode_side } -> std::convertible_to<bool>;
};

// No block path, unless a family specialises this for one of its pairs.
template <class Reader, class Writer>
struct block_path {};

// One character, as the loop's per-character step of a stateless pair takes
// it: read, written whole or not at all, its substitution counted in the
// reader once written.  For block paths that hand the characters their
// kernels stop at to this step inside a long stretch; false where the loop
// must decide (a character cut by the input end, one that does not fit or
// that the stopping mode's writer refuses), with nothing moved.
template <class Reader, class Writer, class In, class Out>
inline bool step_one(Reader& r, Writer& w, cs_t& cs, const In*& p, const In* end, Out*& o,
                     Out* out_end) noexcept {
  const read_result c = r.read(cs, p, end);
  if (c.length == 0 || !w.write(cs, c.value, o, out_end)) return false;
  if (c.bad != 0) r.substituted(c.bad);
  p += c.length;
  return true;
}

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
concept has_block_path = requires(Reader& r, Writer& w, cs_t& cs, const In*& p, const In* e,
                                  Out*& o, Out* oe) {
  { block_path<Reader, Writer>::run(r, w, cs, p, e, o, oe) } -> std::same_as<bool>;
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
    if constexpr (has_block_path<Reader, Writer, in_unit, out_unit>) {
      if constexpr (!Stop) {
        if (block_path<Reader, Writer>::run(reader, writer, cs, p, in_end, o, out_end)) continue;
      } else if (blocks) {
        const in_unit* const p0 = p;
        out_unit* const o0 = o;
        const std::uint8_t to_state = cs.to_state, from_state = cs.from_state;
        const std::size_t before = counted(reader) + counted(writer);
        const bool moved =
            block_path<Reader, Writer>::run(reader, writer, cs, p, in_end, o, out_end);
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
// and UTF-8 text as char, the loop works on unsigned char.  The policies come
// from the reader and the writer; the mode picks the stopping or the
// substituting instance once a call.
template <class Reader, class Writer, class CIn, class COut>
inline int convert(cs_t* cs, const CIn** in, const CIn* in_end, COut** out,
                   COut* out_end) noexcept {
  static_assert(states_policies<Reader> && states_policies<Writer>);
  using End = ending<Reader, Writer>;
  constexpr bool FastAscii = Reader::ascii_transparent && Writer::ascii_transparent;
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

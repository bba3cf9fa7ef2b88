// zelconv: the two halves of a conversion and the pipeline that joins them.
//
// A decoder turns the bytes of the input codeset into UCS-2 units (host
// order, supplementary characters as surrogate pairs), an encoder turns
// UCS-2 units into the bytes of the output codeset.  Each side is either a
// codeset of the library, converted with its restartable dispatchers, or one
// of zelconv's own Unicode encoding forms.  Both follow the library's
// converter contract: a call takes what it can and reports CONV_DONE (all
// input taken), CONV_FULL (the output cannot take the next character, which
// stays unconsumed) or CONV_PARTIAL (the input ends inside a character,
// which stays unconsumed); a character is converted whole or not at all.
// In the stopping mode (ZEL_STOP) a call also stops before a character it
// would substitute, ZEL_CONV_MALFORMED or ZEL_CONV_UNMAPPED, with the
// character's input units in step::bad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zel.h"
#include "zel.hpp"
#include "zelconv.hpp"

namespace zelconv {

// The byte that stands for LF (U+000A) in EBCDIC text.
//   x15: the library's rule.  Both 0x15 and 0x25 are read as LF; LF is
//        written as 0x15, and NEL (U+0085) as the table maps it.
//   x25: the rule of ICU's and glibc's EBCDIC converters.  0x25 is read as
//        LF and 0x15 as NEL; LF is written as 0x25 and NEL as 0x15.
// In a stateful codeset a 0x15 or 0x25 that is a character of its own is
// read by the same rule in the double-byte state (where the library reads
// both as controls too); one that is the second byte of a double-byte
// character is not touched.  The library writes LF and NEL only as
// single-byte characters, closing a double-byte run first.
enum class ebcdic_newline : unsigned char { x15, x25 };

// What one call of a decoder or encoder did.
struct step {
  int status;
  std::size_t consumed;  // input bytes or units taken
  std::size_t produced;  // output units or bytes written
  std::size_t bad = 0;   // after a stop: the input bytes or units of the character
};

// What becomes of a character that cannot be converted: ill-formed input,
// a character of the input codeset without a Unicode mapping, or one the
// output codeset lacks.
enum class bad_policy : unsigned char {
  stop,        // the conversion stops before it (zelconv's default)
  omit,        // it is left out (-c, //IGNORE)
  substitute,  // it becomes the output codeset's substitution character
};

// A character that cannot be converted, and where it is in its input.
struct bad_char {
  int kind = ZEL_CONV_MALFORMED;  // or ZEL_CONV_UNMAPPED
  bool target = false;            // the output codeset lacks it (else the input is bad)
  bool cut_off = false;           // the input ends inside it
  std::uint64_t offset = 0;       // the byte offset of its first byte, from 0
  std::uint64_t line = 1, column = 1;
  std::string bytes;             // input side: its bytes
  std::uint32_t code_point = 0;  // output side: the character
};

// Where a text has been read to: the byte offset of the next input byte
// (from 0), and the line and column of the next character (from 1; a line
// ends with U+000A as decoded, and a surrogate pair is one column).
struct position {
  std::uint64_t offset = 0;
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  void advance(std::size_t bytes, const ucs2_t* units, std::size_t n);
  // Steps over one character that gives no units here (it is left out, or
  // its substitute is counted apart): one column.
  void skip(std::size_t bytes);

 private:
  bool after_high_ = false;  // the last unit counted was a high surrogate
};

class decoder {
 public:
  // A library codeset (taken over) or a form (cs empty).
  decoder(zel::codeset cs, const unicode_form* form, ebcdic_newline nl);
  // Begins a text: the initial shift state, a byte-order mark looked for.
  void start();
  step decode(const char* in, std::size_t n, ucs2_t* out, std::size_t room);
  // Ends a text (the library's reset of its shift state).
  void end();

  // ZEL_SUBSTITUTE or ZEL_STOP.
  void set_mode(int mode);
  // Where the decoder is in a text, to convert a piece again from there.
  struct state {
    std::uint8_t shift = 0;
    bool mark_pending = false, big = false;
  };
  state save() const;
  void restore(const state& s);
  // The bytes at the front of in that are read without giving a unit
  // (shift bytes), read.
  std::size_t silent_prefix(const char* in, std::size_t n);
  // Goes past the n bytes at the front of in (of `rest` given), a character
  // the stopping mode stopped at, as the substituting mode reads them: the
  // shift state moves as it would, and its units (the question mark) are
  // stored in out (room for 2).  Returns their number.
  std::size_t pass(const char* in, std::size_t rest, std::size_t n, ucs2_t* out);
  // What the substituting mode has substituted so far (library and forms).
  zel_counts counts() const;
  cs_t* descriptor() const { return cs_.get(); }

 private:
  step library(const char* in, std::size_t n, ucs2_t* out, std::size_t room);
  step library_newlines(const char* in, std::size_t n, ucs2_t* out, std::size_t room);
  step form(const char* in, std::size_t n, ucs2_t* out, std::size_t room);

  zel::codeset cs_;
  const unicode_form* form_;
  bool swap_newlines_;  // ebcdic_newline::x25 on an EBCDIC codeset
  bool mark_pending_ = false;
  bool big_ = false;           // the byte order of the current text
  bool stop_ = false;          // the forms' stopping mode
  std::size_t malformed_ = 0;  // the forms' substitutions
};

class encoder {
 public:
  encoder(zel::codeset cs, const unicode_form* form, ebcdic_newline nl);
  // Begins a text: the initial shift state, a byte-order mark to write.
  void start();
  // A high surrogate that ends the input is left unconsumed
  // (CONV_PARTIAL), to be read with its low surrogate from the next call.
  step encode(const ucs2_t* in, std::size_t n, char* out, std::size_t room);
  // Ends a text: the closing shift-in of a stateful codeset.
  step finish(char* out, std::size_t room);

  // ZEL_SUBSTITUTE or ZEL_STOP.
  void set_mode(int mode);
  // What the substituting mode has substituted so far (library and forms).
  zel_counts counts() const;
  cs_t* descriptor() const { return cs_.get(); }

 private:
  step library(const ucs2_t* in, std::size_t n, char* out, std::size_t room);
  step library_newlines(const ucs2_t* in, std::size_t n, char* out, std::size_t room);
  step form(const ucs2_t* in, std::size_t n, char* out, std::size_t room);

  zel::codeset cs_;
  const unicode_form* form_;
  bool swap_newlines_;
  bool mark_pending_ = false;
  bool big_ = false;
  bool stop_ = false;
  std::size_t malformed_ = 0, unmapped_ = 0;
};

// A decoder and an encoder joined by a buffer of UCS-2 units of fixed size,
// so memory stays the same whatever the length of the text; the calls and
// statuses are those of zel::converter.  A high surrogate that ends one
// round of the buffer waits there for its low surrogate.
//
// What cannot be converted is handled by the policy.  With bad_policy::stop
// convert() stops before it (ZEL_CONV_MALFORMED or ZEL_CONV_UNMAPPED, the
// character in stopped()); everything before it has been written.  With
// omit and substitute each such character is left out or substituted, told
// to `each` (when set) and the conversion goes on.  Both sides convert in
// the library's stopping mode, except for substitute without `each`, which
// is the library's substituting mode (counts() then tells what it did).
//
// A character the output codeset lacks is found by the encoder after the
// decoder has read it into the buffer: its offset is found by converting
// the input of that round again, from the decoder's state at the round's
// start, into exactly the units before it (conversion is deterministic).
class pipeline {
 public:
  pipeline(decoder d, encoder e, std::size_t pivot_units, bad_policy policy = bad_policy::stop,
           std::function<void(const bad_char&)> each = {});
  // Begins a text (each input file is one).
  void start();
  // `last`: input is the rest of the text, so a character it cuts off, or a
  // high surrogate left waiting at its end, is bad (and never CONV_PARTIAL).
  zel::result convert(std::string_view input, char* output, std::size_t size, bool last = false);
  // Writes what is still waiting and closes the text; CONV_FULL asks for a
  // call with fresh room.  After a stop, what waits behind the character is
  // dropped and the text is closed.
  zel::result finish(char* output, std::size_t size);
  // Drops what waits in the buffer (after a stop).
  void abandon() { head_ = tail_ = 0; }
  // The position of the text's input reached so far.
  const position& at() const { return at_; }
  // After a stop: the character.
  const bad_char& stopped() const { return stopped_; }
  // The substituting mode's substitutions so far, of both sides (only
  // bad_policy::substitute without `each`).
  zel_counts counts() const;

 private:
  int drain(char* output, std::size_t size, std::size_t& produced);
  int lone_front(char* output, std::size_t size, std::size_t& produced);
  int source_bad(std::string_view input, std::size_t& consumed, int kind, std::size_t n, bool cut);
  void begin_round(const char* input);
  void keep_round();
  position locate(std::size_t unit);
  bad_char target_bad(int kind, std::size_t n);
  bool stops() const { return policy_ != bad_policy::substitute || static_cast<bool>(each_); }

  decoder dec_;
  encoder enc_;
  std::size_t cap_;
  std::unique_ptr<ucs2_t[]> pivot_;
  std::size_t head_ = 0, tail_ = 0;
  position at_;
  bad_policy policy_;
  std::function<void(const bad_char&)> each_;
  bad_char stopped_;
  std::size_t own_malformed_ = 0;  // substituted here: cut-off input, lone high surrogates

  // The round being converted: the decoder's state and position at its
  // start, the buffer unit where its units begin, and its input so far
  // (in the caller's input, or copied when the call ends with its units
  // still waiting).  A unit before round_unit_ is a character of its own
  // at the front of the buffer (a waiting high surrogate, or a substitute)
  // whose position is front_.
  decoder::state round_state_;
  position round_at_;
  std::size_t round_unit_ = 0;
  const char* round_input_ = nullptr;
  std::size_t round_size_ = 0;
  std::string round_copy_;
  position front_;
  std::vector<ucs2_t> scratch_;
};

}  // namespace zelconv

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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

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
};

// Where a text has been read to: the byte offset of the next input byte
// (from 0), and the line and column of the next character (from 1; a line
// ends with U+000A as decoded, and a surrogate pair is one column).
struct position {
  std::uint64_t offset = 0;
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  void advance(std::size_t bytes, const ucs2_t* units, std::size_t n);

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

 private:
  step library(const char* in, std::size_t n, ucs2_t* out, std::size_t room);
  step library_newlines(const char* in, std::size_t n, ucs2_t* out, std::size_t room);
  step form(const char* in, std::size_t n, ucs2_t* out, std::size_t room);

  zel::codeset cs_;
  const unicode_form* form_;
  bool swap_newlines_;  // ebcdic_newline::x25 on an EBCDIC codeset
  bool mark_pending_ = false;
  bool big_ = false;    // the byte order of the current text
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

 private:
  step library(const ucs2_t* in, std::size_t n, char* out, std::size_t room);
  step library_newlines(const ucs2_t* in, std::size_t n, char* out, std::size_t room);
  step form(const ucs2_t* in, std::size_t n, char* out, std::size_t room);

  zel::codeset cs_;
  const unicode_form* form_;
  bool swap_newlines_;
  bool mark_pending_ = false;
  bool big_ = false;
};

// A decoder and an encoder joined by a buffer of UCS-2 units of fixed size,
// so memory stays the same whatever the length of the text; the calls and
// statuses are those of zel::converter.  A high surrogate that ends one
// round of the buffer waits there for its low surrogate.
class pipeline {
 public:
  pipeline(decoder d, encoder e, std::size_t pivot_units);
  // Begins a text (each input file is one).
  void start();
  zel::result convert(std::string_view input, char* output, std::size_t size);
  // Writes what is still waiting and closes the text; CONV_FULL asks for a
  // call with fresh room.  A high surrogate still waiting becomes a
  // question mark.
  zel::result finish(char* output, std::size_t size);
  // The position of the text's input reached so far.
  const position& at() const { return at_; }

 private:
  int drain(char* output, std::size_t size, std::size_t& produced);

  decoder dec_;
  encoder enc_;
  std::size_t cap_;
  std::unique_ptr<ucs2_t[]> pivot_;
  std::size_t head_ = 0, tail_ = 0;
  position at_;
};

}  // namespace zelconv

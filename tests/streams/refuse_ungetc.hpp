// A stream that refuses push-back: while a refuse_ungetc is alive, ungetc
// (wrapped at link time, extra.cmake) accepts only `accept` more bytes and
// refuses every later one, as a C library that guarantees a single byte of
// push-back may.
#pragma once

namespace streams_test {

struct refuse_ungetc {
  explicit refuse_ungetc(int accept);
  ~refuse_ungetc();
  refuse_ungetc(const refuse_ungetc&) = delete;
  refuse_ungetc& operator=(const refuse_ungetc&) = delete;
  int refused() const;  // ungetc calls refused so far
};

}  // namespace streams_test

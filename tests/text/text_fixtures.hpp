// Small codesets and exact-size buffers shared by the character and string
// tests.  The codesets are table images written by table_builder:
//
//  - dbcs(): an ASCII double-byte code page (type 2) shaped like a Japanese
//    one: leads 0x81-0x9F and 0xE0-0xEF, single-byte kana 0xA1-0xDF, 0x80,
//    0xA0 and 0xF0-0xFF invalid; 0x81 0x5C is one character (U+2015).
//  - sbcs(): an ASCII single-byte code page (type 1) with 0xE9 = U+00E9 and
//    0x80 = U+20AC.
//  - ebcdic_dbcs(): a stateful EBCDIC double-byte code page (type 4) with
//    0x42 0xC1 = U+FF21 and 0x44 0x81 = U+3042; single bytes are the
//    built-in invariants.
//
// Heap buffers are allocated to the exact byte, so AddressSanitizer sees a
// read or write one byte past the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "table_builder.hpp"
#include "zel.h"

namespace text_test {

inline cs_t* build_dbcs() {
  zel_test::table_builder b(CS_ASCII_DBCS, "TESTDBCS");
  b.byte_types(0x81, 0x9F, 2).byte_types(0xE0, 0xEF, 2);
  b.dbcs(0x815C, 0x2015);  // HORIZONTAL BAR; its second byte is '\'
  b.dbcs(0x8140, 0x3000);
  b.dbcs(0x8181, 0xFF1D);  // a second byte that is also a first byte
  b.dbcs(0x82A0, 0x3042);
  b.dbcs(0x8341, 0x30A2);  // second byte 'A'
  b.dbcs(0xE05C, 0x6F22);
  for (unsigned k = 0xA1; k <= 0xDF; ++k)
    b.dbcs(std::uint16_t(k), std::uint16_t(0xFF61 + (k - 0xA1)));
  return b.open();
}

inline cs_t* build_sbcs() {
  zel_test::table_builder b(CS_ASCII_SBCS, "TESTSBCS");
  b.sbcs(0xE9, 0x00E9).sbcs(0x80, 0x20AC);
  return b.open();
}

inline cs_t* build_ebcdic_dbcs() {
  zel_test::table_builder b(CS_EBCDIC_DBCS, "TESTEBDB");
  b.dbcs(0x4040, 0x3000).dbcs(0x42C1, 0xFF21).dbcs(0x4481, 0x3042);
  return b.open();
}

// One descriptor of each per process; freed at exit.
struct codesets {
  zel_test::cs_holder dbcs{build_dbcs()};
  zel_test::cs_holder sbcs{build_sbcs()};
  zel_test::cs_holder ebcdic{build_ebcdic_dbcs()};
  static codesets& get() {
    static codesets c;
    return c;
  }
};

inline cs_t* dbcs() { return codesets::get().dbcs.get(); }
inline cs_t* sbcs() { return codesets::get().sbcs.get(); }
inline cs_t* ebcdic() { return codesets::get().ebcdic.get(); }

// A NUL-terminated copy of `bytes` in a heap block of exactly
// bytes.size() + 1 bytes.
class heap_str {
 public:
  explicit heap_str(const std::string& bytes)
      : n_(bytes.size() + 1), p_(static_cast<char*>(std::malloc(n_))) {
    std::memcpy(p_, bytes.c_str(), n_);
  }
  ~heap_str() { std::free(p_); }
  heap_str(const heap_str&) = delete;
  heap_str& operator=(const heap_str&) = delete;
  char* get() const { return p_; }
  std::size_t size() const { return n_; }

 private:
  std::size_t n_;
  char* p_;
};

// A heap block of exactly n elements, filled with `fill`.
template <class T>
class heap_buf {
 public:
  explicit heap_buf(std::size_t n, T fill = T(0x7E))
      : n_(n), p_(static_cast<T*>(std::malloc(n ? n * sizeof(T) : 1))) {
    for (std::size_t i = 0; i < n; ++i) p_[i] = fill;
  }
  ~heap_buf() { std::free(p_); }
  heap_buf(const heap_buf&) = delete;
  heap_buf& operator=(const heap_buf&) = delete;
  T* get() const { return p_; }
  std::vector<T> vec() const { return std::vector<T>(p_, p_ + n_); }
  std::vector<T> vec(std::size_t k) const { return std::vector<T>(p_, p_ + k); }

 private:
  std::size_t n_;
  T* p_;
};

// UCS-2 text from a char16_t literal, with its terminator.
inline std::vector<ucs2_t> w(const char16_t* s) {
  std::vector<ucs2_t> v;
  for (; *s; ++s) v.push_back(ucs2_t(*s));
  v.push_back(0);
  return v;
}

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(char(c));
  return s;
}

inline std::vector<unsigned char> ubytes(const char* p, std::size_t n) {
  return std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(p),
                                    reinterpret_cast<const unsigned char*>(p) + n);
}

}  // namespace text_test

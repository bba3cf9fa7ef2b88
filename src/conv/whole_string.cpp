// Whole-string conversion: one call converts a string between a native
// codeset and UTF-8 or UCS-2 on a private copy of the descriptor, so the
// caller's shift state is never touched.  zel_tou_alloc sizes its buffer for
// the worst case of its direction; zel_fromu_alloc starts at twice the input
// and grows where a codeset's characters are longer than that.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codeset/codeset.hpp"
#include "conv/report.hpp"
#include "zel.h"

namespace {

size_t measure(const char* s) noexcept { return std::strlen(s); }
size_t measure(const ucs2_t* s) noexcept { return zel_wcslen(s); }

template <class In, class Out>
using dispatch_fn = int (*)(cs_t*, const In**, size_t*, Out**, size_t*);

// The question mark in the target: U+003F written directly in the
// to-directions; in the from-directions one '?' of the source, converted,
// so that the target's own question mark comes out (0x6F in EBCDIC, after a
// shift-in when a double-byte run is open).
template <class In, class Out, bool Closing>
int substitute(cs_t& copy, dispatch_fn<In, Out> dispatch, Out*& o, size_t& room) noexcept {
  if constexpr (Closing) {
    const In q = In('?');
    const In* qp = &q;
    size_t one = 1;
    return dispatch(&copy, &qp, &one, &o, &room);
  } else {
    if (room == 0) return CONV_FULL;
    *o++ = Out('?');
    --room;
    return CONV_DONE;
  }
}

// Converts what is left of the input into [o, o + room): the characters, a
// question mark for a sequence that the input end cuts off, and in the
// from-directions the ending call, which lets a stateful codeset close an
// open shift.  Returns CONV_FULL when the output ends first, with the input
// cursor on the character that did not fit; called again with more room it
// goes on from there.
template <class In, class Out, bool Closing>
int pump(cs_t& copy, dispatch_fn<In, Out> dispatch, const In*& p, size_t& left, Out*& o,
         size_t& room) noexcept {
  if (left > 0) {
    const int status = dispatch(&copy, &p, &left, &o, &room);
    if (status == CONV_FULL) return CONV_FULL;
    if (status == CONV_PARTIAL) {
      // Cut off by the input end: one substitution, never lost in silence.
      if (substitute<In, Out, Closing>(copy, dispatch, o, room) == CONV_FULL) return CONV_FULL;
      zel::conv::note_substitutions(&copy, {1, 0});
      p += left;
      left = 0;
    }
  }
  if constexpr (Closing) {
    const In* none = nullptr;
    size_t zero = 0;
    if (dispatch(&copy, &none, &zero, &o, &room) == CONV_FULL) return CONV_FULL;
  }
  return CONV_DONE;
}

// The shared steps of the whole-string functions and their reporting
// companions.  The conversion runs on a private copy in the substituting
// mode; its substitutions count for the descriptor given.  With a report,
// the rest of the input is converted into a scratch buffer once the output
// is full, so that the report gives the size of the whole result.
template <class In, class Out, bool Closing>
ptrdiff_t whole(cs_t* cs, dispatch_fn<In, Out> dispatch, const In* in, ptrdiff_t inlen, Out* out,
                size_t outsize, zel_conv_report* report = nullptr) noexcept {
  if (report != nullptr) *report = {};
  if (outsize == 0 && report == nullptr) return 0;
  // Every whole-string call works on a private copy of the resolved
  // descriptor, starting in the initial state.
  cs = zel::resolve(cs);
  cs_t copy = zel::initial_copy(cs);
  copy.mode = ZEL_SUBSTITUTE;
  zel::conv::capture counted(&copy, cs);
  const bool terminated = inlen < 0;
  // A null input converts as the empty string.
  size_t left = in == nullptr ? 0 : terminated ? measure(in) : size_t(inlen);
  const size_t reserve = terminated && outsize > 0 ? 1 : 0;
  size_t room = outsize - reserve;
  const In* p = in;
  Out* o = out;
  int status = pump<In, Out, Closing>(copy, dispatch, p, left, o, room);
  if (terminated && outsize > 0) *o = 0;
  const size_t written = size_t(o - out) + reserve;
  if (report != nullptr) {
    size_t more = 0;
    while (status == CONV_FULL) {
      Out scratch[256];
      Out* so = scratch;
      size_t sroom = sizeof scratch / sizeof scratch[0];
      status = pump<In, Out, Closing>(copy, dispatch, p, left, so, sroom);
      more += size_t(so - scratch);
    }
    report->needed = size_t(o - out) + more + (terminated ? 1 : 0);
    report->malformed = counted.tally.malformed;
    report->unmapped = counted.tally.unmapped;
  }
  return ptrdiff_t(written);
}

// The allocating forms: `factor` output bytes per input byte, plus one.
template <size_t Factor>
char* alloc_convert(ptrdiff_t (*convert)(cs_t*, const char*, ptrdiff_t, char*, size_t), cs_t* cs,
                    const char* in, size_t inlen, size_t* outlen) noexcept {
  if (outlen != nullptr) *outlen = 0;
  // A length that came from a negative value, or whose buffer size would
  // overflow (the count is returned as a ptrdiff_t on the way), is refused
  // like a failed allocation.
  if (inlen > (size_t(PTRDIFF_MAX) - 1) / Factor) return nullptr;
  const size_t size = Factor * inlen + 1;
  auto* buf = static_cast<char*>(std::malloc(size));
  if (buf == nullptr) return nullptr;
  const ptrdiff_t n = convert(cs, in, ptrdiff_t(inlen), buf, size);
  if (outlen != nullptr) *outlen = size_t(n);
  return buf;
}

}  // namespace

extern "C" {

ZEL_API ptrdiff_t zel_to_utf8(cs_t* cs, const char* in, ptrdiff_t inlen, char* out,
                              size_t outsize) {
  return whole<char, char, false>(cs, zel_to_utf8_r, in, inlen, out, outsize);
}

ZEL_API ptrdiff_t zel_from_utf8(cs_t* cs, const char* in, ptrdiff_t inlen, char* out,
                                size_t outsize) {
  return whole<char, char, true>(cs, zel_from_utf8_r, in, inlen, out, outsize);
}

ZEL_API ptrdiff_t zel_to_ucs2(cs_t* cs, const char* in, ptrdiff_t inlen, ucs2_t* out,
                              size_t outsize) {
  return whole<char, ucs2_t, false>(cs, zel_to_ucs2_r, in, inlen, out, outsize);
}

ZEL_API ptrdiff_t zel_from_ucs2(cs_t* cs, const ucs2_t* in, ptrdiff_t inlen, char* out,
                                size_t outsize) {
  return whole<ucs2_t, char, true>(cs, zel_from_ucs2_r, in, inlen, out, outsize);
}

ZEL_API ptrdiff_t zel_to_utf8_ex(cs_t* cs, const char* in, ptrdiff_t inlen, char* out,
                                 size_t outsize, zel_conv_report* report) {
  return whole<char, char, false>(cs, zel_to_utf8_r, in, inlen, out, outsize, report);
}

ZEL_API ptrdiff_t zel_from_utf8_ex(cs_t* cs, const char* in, ptrdiff_t inlen, char* out,
                                   size_t outsize, zel_conv_report* report) {
  return whole<char, char, true>(cs, zel_from_utf8_r, in, inlen, out, outsize, report);
}

ZEL_API ptrdiff_t zel_to_ucs2_ex(cs_t* cs, const char* in, ptrdiff_t inlen, ucs2_t* out,
                                 size_t outsize, zel_conv_report* report) {
  return whole<char, ucs2_t, false>(cs, zel_to_ucs2_r, in, inlen, out, outsize, report);
}

ZEL_API ptrdiff_t zel_from_ucs2_ex(cs_t* cs, const ucs2_t* in, ptrdiff_t inlen, char* out,
                                   size_t outsize, zel_conv_report* report) {
  return whole<ucs2_t, char, true>(cs, zel_from_ucs2_r, in, inlen, out, outsize, report);
}

ZEL_API char* zel_tou_alloc(cs_t* cs, const char* in, size_t inlen, size_t* outlen) {
  return alloc_convert<3>(zel_to_utf8, cs, in, inlen, outlen);
}

// 2 x length + 1 bytes hold the result in every codeset whose characters
// take at most two bytes per UTF-8 byte, which covers the shipped ones.  A
// multi-byte table may hold characters of up to 16 bytes, so when the output
// does not fit, the buffer grows and the conversion goes on: the result is
// never cut short.  A buffer that cannot grow fails like one that cannot be
// allocated.
ZEL_API char* zel_fromu_alloc(cs_t* cs, const char* in, size_t inlen, size_t* outlen) {
  if (outlen != nullptr) *outlen = 0;
  if (inlen > (size_t(PTRDIFF_MAX) - 1) / 2) return nullptr;
  size_t size = 2 * inlen + 1;
  auto* buf = static_cast<char*>(std::malloc(size));
  if (buf == nullptr) return nullptr;
  cs = zel::resolve(cs);
  cs_t copy = zel::initial_copy(cs);
  copy.mode = ZEL_SUBSTITUTE;
  zel::conv::capture counted(&copy, cs);
  const char* p = in;
  size_t left = in == nullptr ? 0 : inlen;
  char* o = buf;
  size_t room = size;
  // The whole-string steps (a cut-off last character is one question mark,
  // then the ending call), the buffer doubled whenever it is full.
  while (pump<char, char, true>(copy, zel_from_utf8_r, p, left, o, room) == CONV_FULL) {
    const size_t used = size_t(o - buf);
    char* bigger =
        size <= size_t(PTRDIFF_MAX) / 2 ? static_cast<char*>(std::realloc(buf, 2 * size)) : nullptr;
    if (bigger == nullptr) {
      std::free(buf);
      return nullptr;
    }
    buf = bigger;
    size *= 2;
    o = buf + used;
    room = size - used;
  }
  if (outlen != nullptr) *outlen = size_t(o - buf);
  return buf;
}

ZEL_API void zel_free(void* p) { std::free(p); }

}  // extern "C"

// Whole-string conversion: one call converts a string between a native
// codeset and UTF-8 or UCS-2 on a private copy of the descriptor, so the
// caller's shift state is never touched.  zel_tou_alloc sizes its buffer for
// the worst case of its direction; zel_fromu_alloc starts at twice the input
// and grows where a codeset's characters are longer than that.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codeset/codeset.hpp"
#include "zel.h"

namespace {

enum class state_field { to, from };

// Step 1 to 3 of every whole-string call: the private copy of the resolved
// descriptor, starting in the initial state of the direction converted.
cs_t private_copy(cs_t* cs, state_field f) noexcept {
  if (cs == nullptr) cs = zel::default_cs();
  cs_t copy = *cs;
  if (f == state_field::to) copy.to_state = 0;
  else copy.from_state = 0;
  return copy;
}

size_t measure(const char* s) noexcept { return std::strlen(s); }
size_t measure(const ucs2_t* s) noexcept { return zel_wcslen(s); }

// The shared steps.  `Closing` makes the ending call of the from-directions,
// which lets a stateful codeset close an open shift when room remains.
template <class In, class Out, bool Closing>
ptrdiff_t whole(cs_t* cs, int (*dispatch)(cs_t*, const In**, size_t*, Out**, size_t*),
                const In* in, ptrdiff_t inlen, Out* out, size_t outsize) noexcept {
  if (outsize == 0) return 0;
  cs_t copy = private_copy(cs, Closing ? state_field::from : state_field::to);
  const bool terminated = inlen < 0;
  // A null input converts as the empty string.
  size_t inleft = in == nullptr ? 0 : terminated ? measure(in) : size_t(inlen);
  size_t outleft = terminated ? outsize - 1 : outsize;
  const In* p = in;
  Out* o = out;
  if (inleft > 0) dispatch(&copy, &p, &inleft, &o, &outleft);
  if constexpr (Closing) {
    const In* none = nullptr;
    size_t zero = 0;
    dispatch(&copy, &none, &zero, &o, &outleft);
  }
  if (terminated) *o = 0;
  return ptrdiff_t(outsize - outleft);
}

// The allocating forms: `factor` output bytes per input byte, plus one.
template <size_t Factor>
char* alloc_convert(ptrdiff_t (*convert)(cs_t*, const char*, ptrdiff_t, char*, size_t),
                    cs_t* cs, const char* in, size_t inlen, size_t* outlen) noexcept {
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
  cs_t copy = private_copy(cs, state_field::from);
  const char* p = in;
  size_t left = in == nullptr ? 0 : inlen;
  size_t used = 0;
  for (bool ending = false;;) {
    char* o = buf + used;
    size_t room = size - used;
    const char* none = nullptr;
    size_t zero = 0;
    int status = CONV_DONE;
    if (ending) status = zel_from_utf8_r(&copy, &none, &zero, &o, &room);
    else if (left > 0) status = zel_from_utf8_r(&copy, &p, &left, &o, &room);
    used = size_t(o - buf);
    if (status == CONV_FULL) {
      char* bigger = size <= size_t(PTRDIFF_MAX) / 2 ? static_cast<char*>(std::realloc(buf, 2 * size)) : nullptr;
      if (bigger == nullptr) {
        std::free(buf);
        return nullptr;
      }
      buf = bigger;
      size *= 2;
      continue;
    }
    if (ending) break;
    ending = true;
  }
  if (outlen != nullptr) *outlen = used;
  return buf;
}

ZEL_API void zel_free(void* p) { std::free(p); }

}  // extern "C"

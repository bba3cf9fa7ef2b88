// The four counted dispatchers: resolve a null descriptor, turn counts into
// cursors, copy a leading ASCII run as the converters would, pick the
// converter of the descriptor's type for the rest, turn the cursors back
// into counts.  Types without a family convert as the pass-through
// codeset.  The converters of one direction are named by a small traits
// struct, so the switch is written once; every call is a direct call.
#include <type_traits>

#include "codeset/codeset.hpp"
#include "conv/simd.hpp"
#include "conv/utf8.hpp"
#include "zel.h"

namespace {

struct to_ucs2 {
  using in = char;
  using out = ucs2_t;
  static constexpr bool to_direction = true, utf8_keeps_state = false;
  static constexpr auto sbcs = ascii_sbcs_to_ucs2_r, dbcs = ascii_dbcs_to_ucs2_r,
                        mbcs = ascii_mbcs_to_ucs2_r, eb_dbcs = ebcdic_dbcs_to_ucs2_r,
                        utf8 = utf8_to_ucs2_r, eb_sbcs = ebcdic_sbcs_to_ucs2_r,
                        gb18030 = ascii_gb18030_to_ucs2_r, os = os_to_ucs2_r;
  static constexpr auto utf8_loop = zel::conv::utf8_to_ucs2_loop;
  static zel::simd::utf_run utf8_kernel(const char* in, std::size_t n, ucs2_t* out,
                                        std::size_t room) noexcept {
    return zel::simd::utf8_to_utf16_avx512(reinterpret_cast<const unsigned char*>(in), n, out,
                                           room);
  }
};
struct from_ucs2 {
  using in = ucs2_t;
  using out = char;
  static constexpr bool to_direction = false, utf8_keeps_state = false;
  static constexpr auto sbcs = ascii_sbcs_from_ucs2_r, dbcs = ascii_dbcs_from_ucs2_r,
                        mbcs = ascii_mbcs_from_ucs2_r, eb_dbcs = ebcdic_dbcs_from_ucs2_r,
                        utf8 = utf8_from_ucs2_r, eb_sbcs = ebcdic_sbcs_from_ucs2_r,
                        gb18030 = ascii_gb18030_from_ucs2_r, os = os_from_ucs2_r;
  static constexpr auto utf8_loop = zel::conv::utf8_from_ucs2_loop;
  static zel::simd::utf_run utf8_kernel(const ucs2_t* in, std::size_t n, char* out,
                                        std::size_t room) noexcept {
    return zel::simd::utf16_to_utf8_avx512(in, n, reinterpret_cast<unsigned char*>(out), room);
  }
};
struct to_utf8 {
  using in = char;
  using out = char;
  static constexpr bool to_direction = true, utf8_keeps_state = true;
  static constexpr auto sbcs = ascii_sbcs_to_utf8_r, dbcs = ascii_dbcs_to_utf8_r,
                        mbcs = ascii_mbcs_to_utf8_r, eb_dbcs = ebcdic_dbcs_to_utf8_r,
                        utf8 = utf8_to_utf8_r, eb_sbcs = ebcdic_sbcs_to_utf8_r,
                        gb18030 = ascii_gb18030_to_utf8_r, os = os_to_utf8_r;
};
struct from_utf8 {
  using in = char;
  using out = char;
  static constexpr bool to_direction = false, utf8_keeps_state = true;
  static constexpr auto sbcs = ascii_sbcs_from_utf8_r, dbcs = ascii_dbcs_from_utf8_r,
                        mbcs = ascii_mbcs_from_utf8_r, eb_dbcs = ebcdic_dbcs_from_utf8_r,
                        utf8 = utf8_to_utf8_r, eb_sbcs = ebcdic_sbcs_from_utf8_r,
                        gb18030 = ascii_gb18030_from_utf8_r, os = os_from_utf8_r;
};

// The ending call (a null input cursor), as the converters end a call: the
// to-directions go back to the initial state (UTF-8 to UTF-8 keeps none),
// the from-directions too, except that the stateful EBCDIC codesets first
// close an open double-byte run with a shift-in, which their converter
// writes.  A state that is already the initial one is left unwritten, so
// the common ending call is a load and a test.
template <class D>
[[gnu::noinline, gnu::cold]] int close_run(cs_t* cs, typename D::out** out,
                                           size_t* outleft) noexcept {
  typename D::out* const out0 = *out;
  const typename D::in* none = nullptr;
  const int status = D::eb_dbcs(cs, &none, nullptr, out, out0 + *outleft);
  *outleft -= size_t(*out - out0);
  return status;
}

template <class D>
[[gnu::always_inline]] inline int end_call(cs_t* cs, typename D::out** out,
                                           size_t* outleft) noexcept {
  if constexpr (D::to_direction) {
    if (cs->to_state != 0 && !(D::utf8_keeps_state && cs->type == CS_UTF8)) cs->to_state = 0;
  } else if (cs->from_state != 0) {
    if (cs->type == CS_EBCDIC_DBCS) return close_run<D>(cs, out, outleft);
    if (!(D::utf8_keeps_state && cs->type == CS_UTF8)) cs->from_state = 0;
  }
  return CONV_DONE;
}

// Every converter but the EBCDIC ones copies an ASCII run (bytes below
// 0x80, units up to 0x7F) unit for unit, before anything else: a leading
// run is copied by the dispatcher the same way, so a call whose input is
// all ASCII (the common short call) needs no converter at all.
inline bool ascii_first(const cs_t* cs) noexcept {
  return cs->type != CS_EBCDIC_SBCS && cs->type != CS_EBCDIC_DBCS;
}

// UTF-8 <-> UCS-2 with the AVX-512 kernels on: a leading ASCII run is copied
// by the dispatcher only when its first 16 units are ASCII, and the kernel
// takes the rest at once, ASCII and all (a short call is then one step),
// the loop whatever it leaves.
template <class D>
inline bool utf8_kernel_on(const cs_t* cs) noexcept {
  if constexpr (requires { D::utf8_kernel; })
    return cs->type == CS_UTF8 && zel::simd::avx512_kernels;
  else return false;
}

template <class D>
using in_unit = std::conditional_t<sizeof(typename D::in) == 2, ucs2_t, unsigned char>;
template <class D>
using out_unit = std::conditional_t<sizeof(typename D::out) == 2, ucs2_t, unsigned char>;

// The call past the dispatcher's first ASCII units: with copy_lead the
// leading ASCII run is copied here first (the entry copied a whole block
// of ASCII and there is more), without it the next unit is one the entry
// saw was not ASCII, or there is no room left.
template <class D>
[[gnu::always_inline]] inline int convert_body(cs_t* cs, const typename D::in** in, size_t* inleft,
                                               typename D::out** out, size_t* outleft,
                                               bool copy_lead) noexcept {
  const typename D::in* const in0 = *in;
  typename D::out* const out0 = *out;
  const typename D::in* const in_end = in0 + *inleft;
  typename D::out* const out_end = out0 + *outleft;
  if (ascii_first(cs)) {
    const bool kernel = utf8_kernel_on<D>(cs);
    std::size_t k = 0;
    if (copy_lead) {
      const std::size_t n = *inleft < *outleft ? *inleft : *outleft;
      k = zel::simd::copy_ascii_lead(reinterpret_cast<const in_unit<D>*>(in0), n,
                                     reinterpret_cast<out_unit<D>*>(out0), kernel);
      *in = in0 + k;
      *out = out0 + k;
      if (k == *inleft) {
        *inleft = 0;
        *outleft -= k;
        return CONV_DONE;
      }
    }
    if constexpr (requires { D::utf8_kernel; }) {
      if (kernel) {
        const zel::simd::utf_run r = D::utf8_kernel(in0 + k, *inleft - k, out0 + k, *outleft - k);
        *in = in0 + k + r.read;
        *out = out0 + k + r.written;
        *outleft -= k + r.written;
        if (k + r.read == *inleft) {
          *inleft = 0;
          return CONV_DONE;
        }
        typename D::out* const o1 = *out;
        const int status = D::utf8_loop(cs, in, in_end, out, out_end);
        *inleft -= size_t(*in - in0);
        *outleft -= size_t(*out - o1);
        return status;
      }
    }
  }
  int status;
  switch (cs->type) {
    case CS_ASCII_SBCS:
      status = D::sbcs(cs, in, in_end, out, out_end);
      break;
    case CS_ASCII_DBCS:
      status = D::dbcs(cs, in, in_end, out, out_end);
      break;
    case CS_ASCII_MBCS:
      status = D::mbcs(cs, in, in_end, out, out_end);
      break;
    case CS_EBCDIC_DBCS:
      status = D::eb_dbcs(cs, in, in_end, out, out_end);
      break;
    case CS_UTF8:
      status = D::utf8(cs, in, in_end, out, out_end);
      break;
    case CS_EBCDIC_SBCS:
      status = D::eb_sbcs(cs, in, in_end, out, out_end);
      break;
    case CS_ASCII_GB18030:
      status = D::gb18030(cs, in, in_end, out, out_end);
      break;
    default:
      status = D::os(cs, in, in_end, out, out_end);
      break;
  }
  *inleft -= size_t(*in - in0);
  *outleft -= size_t(*out - out0);
  return status;
}

template <class D>
[[gnu::noinline]] int convert_call(cs_t* cs, const typename D::in** in, size_t* inleft,
                                   typename D::out** out, size_t* outleft,
                                   bool copy_lead) noexcept {
  return convert_body<D>(cs, in, inleft, out, outleft, copy_lead);
}

// A call with input: up to 64 leading ASCII units copied inline, without a
// call, so that a short ASCII call is done here; the rest of the call is
// convert_call's.
template <class D>
[[gnu::noinline]] int short_call(cs_t* cs, const typename D::in** in, size_t* inleft,
                                 typename D::out** out, size_t* outleft) noexcept {
  bool copy_lead = true;
  if (ascii_first(cs)) {
    // The counts and cursors are read again after the copy rather than
    // kept: fewer values live across it, so fewer registers need saving.
    const std::size_t n = *inleft < *outleft ? *inleft : *outleft;
    const std::size_t k = zel::simd::copy_ascii_short(reinterpret_cast<const in_unit<D>*>(*in), n,
                                                      reinterpret_cast<out_unit<D>*>(*out));
    *in += k;
    *out += k;
    *outleft -= k;
    if (k == *inleft) {
      *inleft = 0;
      return CONV_DONE;
    }
    *inleft -= k;
    // On after a whole block of ASCII only; otherwise the next unit is not
    // ASCII or the output is full.
    copy_lead = k == zel::simd::ascii_short_max;
  }
  return convert_call<D>(cs, in, inleft, out, outleft, copy_lead);
}

// The entry: the ending call answered here, saving no registers; a call
// with input is short_call's.
template <class D>
[[gnu::always_inline]] inline int dispatch_on(cs_t* cs, const typename D::in** in, size_t* inleft,
                                              typename D::out** out, size_t* outleft) noexcept {
  if (*in == nullptr) return end_call<D>(cs, out, outleft);
  // UTF-8 <-> UCS-2 under the AVX-512 kernels: the whole call here, the
  // leading ASCII copied and the kernel entered as the converters do (16 to
  // 256-byte calls measured 10-25 % slower through the inline blocks and a
  // call more).
  if (utf8_kernel_on<D>(cs)) return convert_body<D>(cs, in, inleft, out, outleft, true);
  return short_call<D>(cs, in, inleft, out, outleft);
}

// A null descriptor, the default codeset: out of the entry's way, whose only
// calls are then the tail calls.
template <class D>
[[gnu::noinline, gnu::cold]] int dispatch_default(const typename D::in** in, size_t* inleft,
                                                  typename D::out** out, size_t* outleft) noexcept {
  return dispatch_on<D>(zel::default_cs(), in, inleft, out, outleft);
}

template <class D>
[[gnu::always_inline]] inline int dispatch(cs_t* cs, const typename D::in** in, size_t* inleft,
                                           typename D::out** out, size_t* outleft) noexcept {
  if (cs == nullptr) return dispatch_default<D>(in, inleft, out, outleft);
  return dispatch_on<D>(cs, in, inleft, out, outleft);
}

}  // namespace

extern "C" {

ZEL_API int zel_to_ucs2_r(cs_t* cs, const char** in, size_t* inleft, ucs2_t** out,
                          size_t* outleft) {
  return dispatch<to_ucs2>(cs, in, inleft, out, outleft);
}

ZEL_API int zel_from_ucs2_r(cs_t* cs, const ucs2_t** in, size_t* inleft, char** out,
                            size_t* outleft) {
  return dispatch<from_ucs2>(cs, in, inleft, out, outleft);
}

ZEL_API int zel_to_utf8_r(cs_t* cs, const char** in, size_t* inleft, char** out, size_t* outleft) {
  return dispatch<to_utf8>(cs, in, inleft, out, outleft);
}

ZEL_API int zel_from_utf8_r(cs_t* cs, const char** in, size_t* inleft, char** out,
                            size_t* outleft) {
  return dispatch<from_utf8>(cs, in, inleft, out, outleft);
}

}  // extern "C"

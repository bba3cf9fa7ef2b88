// The UTF-8 codeset's converters.
#include "conv/utf8.hpp"

#include "conv/simd.hpp"
#include "conv/units.hpp"

using namespace zel::conv;
namespace simd = zel::simd;

int zel::conv::utf8_to_ucs2_loop(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                                 ucs2_t* outend) noexcept {
  return convert<utf8_reader, ucs2_split_writer>(cs, in, inend, out, outend);
}

int zel::conv::utf8_from_ucs2_loop(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                                   char* outend) noexcept {
  return convert<ucs2_pair_reader, utf8_writer>(cs, in, inend, out, outend);
}

extern "C" {

ZEL_API int utf8_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                           ucs2_t* outend) {
  // With the AVX-512 kernels on, the kernel first: a short call is then
  // one step, without the loop around it.  It converts nothing it may not,
  // so the loop takes whatever it leaves.
  if (simd::avx512_kernels && *in != nullptr && *in != inend) {
    const simd::utf_run r =
        simd::utf8_to_utf16_avx512(reinterpret_cast<const unsigned char*>(*in),
                                   std::size_t(inend - *in), *out, std::size_t(outend - *out));
    *in += r.read;
    *out += r.written;
    if (*in == inend) return CONV_DONE;
  }
  return utf8_to_ucs2_loop(cs, in, inend, out, outend);
}

ZEL_API int utf8_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                             char* outend) {
  if (simd::avx512_kernels && *in != nullptr && *in != inend) {  // as above
    unsigned char* o = reinterpret_cast<unsigned char*>(*out);
    const simd::utf_run r =
        simd::utf16_to_utf8_avx512(*in, std::size_t(inend - *in), o, std::size_t(outend - *out));
    *in += r.read;
    *out += r.written;
    if (*in == inend) return CONV_DONE;
  }
  return utf8_from_ucs2_loop(cs, in, inend, out, outend);
}

// A validating copy: well-formed UTF-8 comes out unchanged, and every
// ill-formed part (overlong forms, encoded surrogates, values above
// U+10FFFF, bytes that start no sequence, sequences cut short by a byte that
// does not continue them) as one 0x3F per maximal subpart.
ZEL_API int utf8_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out, char* outend) {
  return convert<utf8_reader, utf8_writer>(cs, in, inend, out, outend);
}

}  // extern "C"

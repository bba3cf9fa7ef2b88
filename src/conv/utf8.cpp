// The UTF-8 codeset's converters.
#include "conv/units.hpp"

using namespace zel::conv;

extern "C" {

// With the AVX-512 kernels the kernel goes first, before the loop: a call
// whose input is all well formed and fits (most calls, short ones above all)
// is one kernel run.  What it leaves, it leaves before anything it does not
// take, and the loop goes on from there.
ZEL_API int utf8_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                           ucs2_t* outend) {
  if (zel::simd::avx512_kernels && *in != nullptr) {
    const std::size_t n = std::size_t(inend - *in);
    const zel::simd::utf_run r = zel::simd::utf8_to_utf16_avx512(
        reinterpret_cast<const unsigned char*>(*in), n, *out, std::size_t(outend - *out));
    *in += r.read;
    *out += r.written;
    if (r.read == n) return CONV_DONE;
  }
  return convert<utf8_reader, ucs2_split_writer, end_to, true>(cs, in, inend, out, outend);
}

ZEL_API int utf8_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                             char* outend) {
  if (zel::simd::avx512_kernels && *in != nullptr) {
    const std::size_t n = std::size_t(inend - *in);
    const zel::simd::utf_run r = zel::simd::utf16_to_utf8_avx512(
        *in, n, reinterpret_cast<unsigned char*>(*out), std::size_t(outend - *out));
    *in += r.read;
    *out += r.written;
    if (r.read == n) return CONV_DONE;
  }
  return convert<ucs2_pair_reader, utf8_writer, end_from, true>(cs, in, inend, out, outend);
}

// A validating copy: well-formed UTF-8 comes out unchanged, and every
// ill-formed part (overlong forms, encoded surrogates, values above
// U+10FFFF, bytes that start no sequence, sequences cut short by a byte that
// does not continue them) as one 0x3F per maximal subpart.
ZEL_API int utf8_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                           char* outend) {
  return convert<utf8_reader, utf8_writer, end_none, true>(cs, in, inend, out, outend);
}

}  // extern "C"

// The UTF-8 codeset's converters.
#include "conv/units.hpp"

using namespace zel::conv;

extern "C" {

ZEL_API int utf8_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                           ucs2_t* outend) {
  return convert<utf8_reader4, ucs2_split_writer, end_to, true>(cs, in, inend, out, outend);
}

ZEL_API int utf8_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                             char* outend) {
  return convert<ucs2_pair_reader, utf8_writer, end_from, true>(cs, in, inend, out, outend);
}

// A normalising copy: well-formed UTF-8 comes out unchanged, overlong forms
// shortest, continuation bytes with their top bits set to 10, and bytes that
// cannot start a sequence as 0x3F.
ZEL_API int utf8_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                           char* outend) {
  return convert<utf8_reader4, utf8_writer, end_none, true>(cs, in, inend, out, outend);
}

}  // extern "C"

// The UTF-8 codeset's converters.
#include "conv/units.hpp"

using namespace zel::conv;

extern "C" {

ZEL_API int utf8_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                           ucs2_t* outend) {
  return convert<utf8_reader, ucs2_split_writer>(cs, in, inend, out, outend);
}

ZEL_API int utf8_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                             char* outend) {
  return convert<ucs2_pair_reader, utf8_writer>(cs, in, inend, out, outend);
}

// A validating copy: well-formed UTF-8 comes out unchanged, and every
// ill-formed part (overlong forms, encoded surrogates, values above
// U+10FFFF, bytes that start no sequence, sequences cut short by a byte that
// does not continue them) as one 0x3F per maximal subpart.
ZEL_API int utf8_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out,
                           char* outend) {
  return convert<utf8_reader, utf8_writer>(cs, in, inend, out, outend);
}

}  // extern "C"

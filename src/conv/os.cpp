// The pass-through codeset: bytes 0x00-0xFF are U+0000-U+00FF; towards the
// codeset a unit keeps its low 8 bits; the UTF-8 directions copy bytes.
#include "conv/units.hpp"

using namespace zel::conv;

namespace zel::conv {
namespace {

// The UTF-8 directions copy bytes: towards the codeset the bytes are read
// from the UTF-8 side, so the ending call is that of a Unicode reader.
struct utf8_side_byte_reader : byte_reader {
  static constexpr bool unicode_side = true;
  using byte_reader::byte_reader;
};

}  // namespace
}  // namespace zel::conv

extern "C" {

ZEL_API int os_to_ucs2_r(cs_t* cs, const char** in, const char* inend, ucs2_t** out,
                         ucs2_t* outend) {
  return convert<byte_reader, ucs2_writer>(cs, in, inend, out, outend);
}

ZEL_API int os_from_ucs2_r(cs_t* cs, const ucs2_t** in, const ucs2_t* inend, char** out,
                           char* outend) {
  return convert<ucs2_reader, byte_writer>(cs, in, inend, out, outend);
}

ZEL_API int os_to_utf8_r(cs_t* cs, const char** in, const char* inend, char** out, char* outend) {
  return convert<byte_reader, byte_writer>(cs, in, inend, out, outend);
}

ZEL_API int os_from_utf8_r(cs_t* cs, const char** in, const char* inend, char** out, char* outend) {
  return convert<utf8_side_byte_reader, byte_writer>(cs, in, inend, out, outend);
}

}  // extern "C"

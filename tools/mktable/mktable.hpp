// zel-mktable: the mapping model shared by the UCM reader and writer, the
// table image writer (compile) and the table image reader (decode).
//
// A codeset is held as two independent functions: `to` maps native byte
// sequences to Unicode (UCM precision 0 and 3), `from` maps Unicode to native
// byte sequences (precision 0 and 1).  A table image is a deterministic
// function of these two maps, the substitution byte, the type and the name,
// so decoding an image and compiling the result gives the same image.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel::mktable {

// A failure located in a file: printed as "zel-mktable: FILE:LINE: message"
// (without ":LINE" when line is 0).
struct failure : std::runtime_error {
  failure(std::string f, int l, const std::string& msg)
      : std::runtime_error(msg), file(std::move(f)), line(l) {}
  std::string file;
  int line;
};

// Prints "zel-mktable: FILE:LINE: warning: message" on stderr.  Beyond
// warning_limit warnings (0: no limit) they are only counted, and
// flush_warnings prints how many were held back.
void warn(const std::string& file, int line, const std::string& msg);
void flush_warnings();
extern std::size_t warning_limit;

using bytes = std::string;  // a native byte sequence

// One mapping line of a UCM file, as written.
struct mapping_line {
  char32_t u;
  bytes b;
  int precision;  // 0, 1 or 3
  int line;
};

// The byte structure of a multi-byte codeset (types 2, 3 and 4): one row of
// 256 entries per state, state 0 being where a character begins (in the
// double-byte state of a stateful EBCDIC codeset).  An entry is st_illegal
// (the byte cannot follow here), st_final (the byte ends a character,
// assigned or not) or the number of the state the byte leads to.  In UCM
// text each state is a header line "<zel:state> 00-7f, 81-9f:1, ..." of
// byte ranges ("xx" or "xx-yy", ":n" for a transition); bytes not listed
// cannot follow.
constexpr int st_illegal = -1;
constexpr int st_final = -2;
using state_row = std::array<int, 256>;

// Parses the text after "<zel:state>"; throws failure.
state_row parse_state(const std::string& text, const std::string& file, int line);
// The text of one state row, in the form parse_state reads.
std::string format_state(const state_row& row);

struct charmap {
  std::string file;         // where it came from, for messages
  std::string name;         // <code_set_name>
  std::string uconv_class;  // <uconv_class>
  std::string family;       // <icu:charsetFamily>
  bytes subchar;            // <subchar>, empty when absent
  int subchar_line = 0;
  int type = 0;  // <zel:type>, 0 when absent
  std::vector<mapping_line> lines;
  std::vector<state_row> states;  // <zel:state> lines in order; empty: none
  std::vector<int> state_lines;
  std::map<bytes, char32_t> to;
  std::map<char32_t, bytes> from;
  std::map<bytes, int> to_line;
  std::map<char32_t, int> from_line;

  // Adds one mapping; a second mapping for the same byte sequence (to
  // Unicode) or the same code point (from Unicode) is an error.
  void add(char32_t u, const bytes& b, int precision, int line);
};

// Reads a UCM file.  Throws failure.
charmap read_ucm(const std::string& path);

// Writes a charmap as UCM text: header (name, class, type, subchar) and every
// mapping, sorted by code point, with its precision.
void write_ucm(const charmap& cm, std::FILE* out);

// Compiles a charmap into a table image of the given type (1, 2, 3, 4, 8 or
// 10) with the given cs_name.  Prints warnings; throws failure.
std::vector<unsigned char> compile(const charmap& cm, int type, const std::string& name);

// The canonical byte structure that compile() writes: the given states
// (or, without any, the structure the mappings imply), with equal states
// merged, unreachable ones dropped, and numbered so that every transition
// leads to a higher state.  Checks that every mapping is a character of it.
// Throws failure.
std::vector<state_row> byte_structure(const charmap& cm, int type);
// The restart set of a structure: the bytes that can begin a character.
std::array<bool, 256> restart_set(const std::vector<state_row>& rows);

// Reads a table image back into a charmap (type, name, subchar and the two
// maps).  `stats` receives one line per fact for --stats.  Throws failure
// when the image is not a table or a region lies outside it.
charmap decode(const std::vector<unsigned char>& image, const std::string& path,
               std::vector<std::string>* stats);

// Text helpers shared by the messages.
std::string hex_bytes(const bytes& b);  // "\x81\x40"
std::string code_point(char32_t u);     // "U+3000"

// GB18030 code numbers (conv/gb18030_codes.hpp): 1-24066 two-byte codes,
// 24067 and up four-byte codes.
// gb_number returns -1 for a sequence that is not a two- or four-byte code.
long gb_number(const bytes& b);
bytes gb_code(long number);

// The EBCDIC invariant characters, as the library's built-in tables convert
// them (code page 1047, with 0x15 and 0x25 both read as U+000A): the 114
// values of invar_ucs_to_eb and their bytes in def_ucs_to_eb.
struct invariant {
  char32_t u;
  unsigned char e;
};
const std::vector<invariant>& invariants();

}  // namespace zel::mktable

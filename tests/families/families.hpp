// Helpers of the converter family tests: the compiled fixture tables and the
// shipped tables as descriptors, one converter call on exact-size heap
// buffers through both the dispatcher and the family's own converter, and a
// runner for tables of edge cases.
//
// Texts are held as vectors of unsigned values whatever their side: bytes
// for native and UTF-8 text, code units for UCS-2.  A direction (dir) says
// which side is which.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "zel.h"

namespace fam {

enum class dir { to_ucs2, from_ucs2, to_utf8, from_utf8 };
inline constexpr dir all_dirs[] = {dir::to_ucs2, dir::from_ucs2, dir::to_utf8, dir::from_utf8};
const char* dir_name(dir d);
inline bool is_to(dir d) { return d == dir::to_ucs2 || d == dir::to_utf8; }

using units = std::vector<unsigned>;

// The descriptor of a compiled fixture table (tests/fixtures/<name>.ucm),
// opened once per process and freed at exit.  Fails the test when missing.
cs_t* fixture(const char* name);

// The descriptor of a shipped table (build tree's share/zel/codeset/<name>),
// opened once per process; null when the table is not there.
cs_t* shipped(const std::string& name);

// The rows of tables/codesets.tsv: table name, codeset type, ICU converter.
struct manifest_row {
  std::string name;
  int type;
  std::string icu;
};
const std::vector<manifest_row>& manifest();
inline void PrintTo(const manifest_row& r, std::ostream* os) {
  *os << r.name << " (" << r.icu << ")";
}

// Whether the shipped tables were built for this test run.
bool tables_built();

// The shipped tables as an installation sees them, for the length of a
// scope: ZELDIR at the build tree's share/zel and the one-time marker check
// made again, there, so the "930variant" marker that ships beside the
// tables narrows the EBCDIC invariant characters as it does in a program.
// At the end the flag tables and the check are restored and ZELDIR is as it
// was.  The marker is process-wide, so a test that compares the shipped
// EBCDIC code pages with ICU runs inside one of these.
class installed_tables {
 public:
  installed_tables();
  ~installed_tables();
  installed_tables(const installed_tables&) = delete;
  installed_tables& operator=(const installed_tables&) = delete;
  // Whether the marker was found (the flag tables are narrowed).
  bool marker_found() const { return marker_found_; }

 private:
  bool had_zeldir_ = false;
  std::string zeldir_;
  bool marker_found_ = false;
};

// The outcome of one converter call.
struct result {
  int status = -1;
  std::size_t consumed = 0;  // input units consumed
  units out;                 // output written
  std::uint8_t state = 0;    // the direction's state field afterwards
  std::uint8_t other = 0;    // the other direction's state field afterwards
};

// One call in direction d on a private copy of cs whose state field of that
// direction is set to `state` (the other one is left as cs has it).  Input
// and output live in heap blocks of exactly their size, so a sanitizer sees
// a read or write one unit past either end; output past the returned cursor
// must stay untouched.  The call is made twice, through the dispatcher and
// through the family's own converter, and both must agree exactly.
result convert(const cs_t& cs, dir d, const units& in, std::size_t room, std::uint8_t state = 0);

// The ending call (null input cursor) with `room` units of output.
result finish(const cs_t& cs, dir d, std::size_t room, std::uint8_t state);

// A whole text with ample room, then the ending call: what the text
// converts to.  Fails the test unless the first call returns CONV_DONE.
units whole(const cs_t& cs, dir d, const units& in);

// A table of edge cases.
inline constexpr std::size_t all = SIZE_MAX;
struct conv_case {
  const char* name;
  dir d;
  units in;
  units out;  // exactly what the call writes
  int status = CONV_DONE;
  std::size_t consumed = all;  // all: the whole input
  std::size_t room = all;      // all: exactly out.size() (one more for CONV_PARTIAL)
  std::uint8_t state = 0;      // the direction's state before the call
  int state_after = -1;        // -1: the state before
};

// Runs every case and checks status, cursor, output and state.  A case run
// with the default room is run again with every smaller room: each must stop with CONV_FULL after a
// prefix of the output, leaving the rest of the buffer untouched (a character is written whole or
// not at all).
void check(const cs_t& cs, const std::vector<conv_case>& cases);

// Characters, each complete, with what each converts to: converted in one
// row (one call, exact room, from `state`), and, only when the row differs,
// each alone to name the first differences.  For the stateless families
// and any row that does not change the state.
struct item {
  unsigned in[4], out[4];  // up to four units each, without the heap
  unsigned in_n = 0, out_n = 0;
  item(std::initializer_list<unsigned> i, std::initializer_list<unsigned> o) {
    for (unsigned v : i) in[in_n++ & 3] = v;
    for (unsigned v : o) out[out_n++ & 3] = v;
  }
};
void expect_each(const cs_t& cs, dir d, const std::vector<item>& items, std::uint8_t state = 0);

// Text helpers.
units ascii(const char* s);
units cat(std::initializer_list<units> parts);
std::string hex(const units& u);

// The UTF-8 form of UCS-2 text through the library's own UTF-8 converter
// (surrogate pairs combined): used to cross the UTF-8 and UCS-2 directions.
units utf8_of(const units& ucs2);

}  // namespace fam

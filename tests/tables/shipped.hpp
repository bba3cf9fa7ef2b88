// Helpers of the shipped-table tests: the manifest, the built files, the
// key form of codeset names, and ICU's view of a converter's mappings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// Tests that read the built tables skip when the build made none (no ICU,
// or ZEL_BUILD_TABLES off).
#ifdef ZEL_HAVE_TABLES
#define ZEL_REQUIRE_TABLES() static_cast<void>(0)
#else
#define ZEL_REQUIRE_TABLES() GTEST_SKIP() << "the codeset tables are not built"
#endif

namespace shipped {

struct row {
  std::string name;  // table name
  int type;          // codeset type
  std::string icu;   // ICU converter as the manifest names it
};
inline void PrintTo(const row& r, std::ostream* os) { *os << r.name << " (" << r.icu << ")"; }

// The rows of tables/codesets.tsv, in order.
const std::vector<row>& manifest();

// Directory of the built tables (the build tree's share/zel/codeset).
std::string codeset_dir();

// A line of the built sources file (each table's ICU converter and counts).
struct source {
  std::string name;
  int type = 0;
  std::string icu_version, converter;
  long round_trips = 0, from_fallbacks = 0, to_fallbacks = 0, beyond_bmp = 0, other_left_out = 0;
};
// Its lines in order; empty when there is none.
std::vector<source> sources();

// The lines of a text file, without their newlines; empty when unreadable.
std::vector<std::string> read_lines(const std::string& path);
// The bytes of a file; false when it cannot be read.
bool read_file(const std::string& path, std::vector<unsigned char>* out);

// The key form of a codeset name: upper case, one leading "QVA" dropped,
// letters and digits only.
std::string key_of(const std::string& name);

// ICU's own name of a converter; empty when ICU does not know the name.
std::string icu_canonical(const char* name);

// Every mapping ICU reports for a converter, in the shape a table of the
// given type holds it: byte sequences to UCS-2 (with ICU's fallbacks to
// Unicode) and UCS-2 to byte sequences (with its fallbacks from Unicode).
// Stateful EBCDIC sequences are written without shift bytes.
struct mappings {
  std::map<std::string, std::uint16_t> to;
  std::map<std::uint16_t, std::string> from;
  std::string subchar;  // ICU's substitution bytes
  long beyond_bmp = 0;  // sequences of one character beyond the BMP, which a table cannot hold
};
mappings icu_mappings(const char* converter, int type);

// Up to `limit` differences between two maps, one per line; empty when
// they are equal.
std::string diff(const std::map<std::string, std::uint16_t>& want,
                 const std::map<std::string, std::uint16_t>& got, int limit = 8);
std::string diff(const std::map<std::uint16_t, std::string>& want,
                 const std::map<std::uint16_t, std::string>& got, int limit = 8);

std::string hex(const std::string& bytes);

}  // namespace shipped

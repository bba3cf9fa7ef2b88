// zelconv: shared declarations of the converter tool (names, tables,
// messages).  The tool uses the public C interface of the library and the
// C++ layer over it, nothing internal.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "zel.h"

namespace zelconv {

// Exit statuses.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;  // unknown codeset, I/O error, bad input
inline constexpr int exit_usage = 2;

// Prints "zelconv: <message>" as one line on standard error, ends a
// progress line first, removes an unfinished output file, and exits with
// exit_failure.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called by fail() before it exits (set by the output and progress code).
void cleanup_before_exit() noexcept;

// The table directories the library searches, in its order, each ending in
// '/' (the current directory, its last resort, is not among them).
std::vector<std::string> table_dirs();

// The aliases file the library reads (the first of its three places that
// opens), or "" when there is none.
std::string aliases_path();

struct alias {
  std::string key, target;
};
// The usable lines of an aliases file, first occurrence of each key only,
// parsed the way the library parses them.
std::vector<alias> read_aliases(const std::string& path);

// A codeset name normalised as the library does before the aliases are
// applied: upper case, generic names replaced by the locale's codeset, one
// leading "QVA" dropped, letters and digits only.
std::string normalise(const std::string& name);

// get_table_name(): the normalised name with the aliases applied.
std::string resolve(const std::string& name);

// A human name of a codeset type.
std::string type_name(int type);

// -l: every codeset name that opens, grouped by the table it resolves to,
// the tables grouped by family (codeset type).
int list_codesets(std::FILE* out);

// What the sources file beside a table (written with the shipped tables)
// says of it: the ICU converter it was made from and the counts of its
// mappings.
struct table_source {
  std::string file;     // the sources file read; "" when there is none
  bool listed = false;  // the file lists the table
  std::string icu_version, converter;
  long round_trips = 0, from_fallbacks = 0, to_fallbacks = 0;
  long beyond_bmp = 0;      // byte sequences of characters beyond the BMP, left out
  long other_left_out = 0;  // sequences of several code points or U+FFFF, left out
};
table_source find_source(const std::string& table_file, const std::string& cs_name);

// --info NAME: how NAME resolves, and for a shipped table its source and
// counts; exit_failure when it does not open.
int show_info(const std::string& name, std::FILE* out);

// The reason a name does not open, for "zelconv: ..." (no trailing newline):
// the closest known names, or why the table was refused.
std::string open_failure(const std::string& name);

// ---------------------------------------------------------------------------
// zelconv's own encodings: the byte forms of UTF-16, UTF-32 and UCS-2.  The
// library's Unicode forms are UTF-8 and UCS-2 in memory, in host order;
// these are read and written by zelconv around it, with the byte-order
// rules of glibc's iconv.

enum class byte_order : unsigned char { host, little, big };

struct unicode_form {
  const char* name;  // as shown: "UTF-16"
  const char* key;   // as matched (upper case, letters and digits): "UTF16"
  unsigned unit;     // bytes per code unit: 2 or 4
  // Input: a byte-order mark at the start of a text sets the order and is
  // removed.  Output: a mark is written before the first character.
  bool mark;
  byte_order order;  // output, and input without a mark
  bool bmp_only;     // UCS-2: no surrogates, nothing above U+FFFF
};

// All of them, in the order --help and -l show them.
const std::vector<unicode_form>& unicode_forms();

// The form a codeset name stands for, or null.
const unicode_form* find_unicode_form(const std::string& name);

// A codeset name as zelconv opens it: the name as given, else the first of
// its other spellings that opens (leading zeros dropped, another vendor's
// prefix for the same code page number, a common spelling).
struct named_codeset {
  cs_t* cs = nullptr;                  // a library codeset, owned by the caller; or
  const unicode_form* form = nullptr;  // one of zelconv's own encodings
  std::string spelling;                // the name that opened
  std::string why;                     // how `spelling` was made; "" for the given name
  bool ok() const { return cs != nullptr || form != nullptr; }
};
named_codeset open_name(const std::string& name);

}  // namespace zelconv

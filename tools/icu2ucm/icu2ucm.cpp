// zel-icu2ucm: writes the mapping of an ICU converter as UCM text for
// zel-mktable, and the aliases and sources files of the shipped tables.  It
// builds the shipped tables and is installed beside zel-mktable (when ICU
// is found), so that a site can make a table of any other ICU converter;
// it is not part of the library.
//
//   zel-icu2ucm --converter ICU-NAME [--type T] [--name NAME] [-v] -o OUT.ucm
//   zel-icu2ucm --aliases --manifest codesets.tsv [--names FILE]
//               [--locale-codesets FILE] -o OUT
//   zel-icu2ucm --sources --manifest codesets.tsv --ucm-dir DIR -o OUT
//
// Mapping mode.  Without --type, the type follows from ICU's kind of
// converter (type_of below); the UCM's <zel:type> line records it, so
// zel-mktable needs no --type either.  Everything comes from ICU's
// conversion API, never from its data files:
//  - to Unicode: every byte sequence the converter accepts is found by a
//    walk that extends a sequence byte by byte for as long as ICU reports it
//    truncated.  Type 1 and 8 tables take one byte, type 2 two, type 3 up to
//    the converter's longest character; type 10 takes the two-byte codes and
//    the four-byte codes of the Basic Multilingual Plane (first byte 0x81 to
//    0x84), since the library computes the supplementary planes itself; type
//    4 (stateful EBCDIC) takes the single bytes in the initial state and the
//    byte pairs after a shift-out 0x0E, written without shift bytes.
//    ICU always applies its to-Unicode fallbacks, so a sequence that
//    converts is a mapping.
//  - from Unicode: every BMP code point but the surrogates, one at a time,
//    with fallbacks switched on.
//  - Both directions run with stop callbacks, so that ICU substitutes
//    nothing and an unmappable character is an error, not a mapping.
//  - A pair found in both directions is a round trip (|0), a pair found
//    only to Unicode a fallback to Unicode (|3), one found only from Unicode
//    a fallback from Unicode (|1).
//  - A byte sequence that converts to a supplementary code point or to more
//    than one code point has no place in a UCS-2 table and is left out (the
//    count goes to stderr); so is one that converts to U+FFFF, which a
//    table's to-direction cannot hold since 0xFFFF marks "no mapping" there
//    (the pair stays as a fallback from Unicode).  A fallback from Unicode onto the substitution
//    character that is not that character's own mapping is ICU's
//    substitution, not a mapping, and is left out as well.
// The output is sorted by code point, then by bytes, so that it depends
// only on the ICU data.  Its second comment line carries the counts of
// what it holds and what it leaves out (counts_tag below).
//
// Aliases mode.  The manifest lists, one row per table, the table name, its
// codeset type and its ICU converter ('#' starts a comment line).  For each
// row in order, every alias that ICU lists for the converter (all
// standards), the converter's own name and, for a "CP" table, the bare code
// page number become keys for the table.  A key has the normalised form that
// name resolution compares: upper case, letters and digits only, one leading
// "QVA" dropped.  A key that is a table name is left out (the table itself
// answers it), and a key claimed by an earlier row stays with that row; both
// are reported on stderr.  The optional list of further names (--names;
// each line a table name, then names of it, as other systems spell them)
// adds their keys after ICU's aliases, under the same rules.  The optional
// list of locale codeset names (the names nl_langinfo(CODESET) gives for
// the locales of a system) adds, for each name whose ICU converter is
// shipped, its key when neither a table nor an alias answers it yet.
//
// Sources mode writes, for each row of the manifest, the table's name and
// type, the ICU version and converter, and the counts line of its UCM file
// in DIR (NAME.ucm): what zelconv --info shows of a table.
#include <unicode/uclean.h>
#include <unicode/ucnv.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codeset/types.hpp"

namespace {

[[noreturn]] void fail(const char* fmt, const char* a = "", const char* b = "") {
  std::fprintf(stderr, "zel-icu2ucm: ");
  std::fprintf(stderr, fmt, a, b);
  std::fputc('\n', stderr);
  std::exit(1);
}

// ----------------------------------------------------------------------------
// ICU access

class converter {
 public:
  explicit converter(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    cnv_ = ucnv_open(name, &err);
    if (U_FAILURE(err) || cnv_ == nullptr)
      fail("ICU has no converter \"%s\" (%s)", name, u_errorName(err));
    err = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) fail("cannot set the stop callbacks of \"%s\"", name);
    ucnv_setFallback(cnv_, true);
  }
  converter(const converter&) = delete;
  converter& operator=(const converter&) = delete;
  ~converter() { ucnv_close(cnv_); }

  UConverter* get() const { return cnv_; }
  std::string name() const {
    UErrorCode err = U_ZERO_ERROR;
    const char* n = ucnv_getName(cnv_, &err);
    return U_SUCCESS(err) && n ? n : "";
  }

 private:
  UConverter* cnv_ = nullptr;
};

std::string hex_bytes(const std::string& s);

// The comment line of a generated UCM file that --sources reads: the tag,
// ICU's version, the converter's ICU name, then the round trips, the
// fallbacks from and to Unicode, the byte sequences left out because they
// stand for a character beyond the BMP, and those left out for another
// reason (several code points, U+FFFF).
constexpr const char* counts_tag = "zel:counts";

enum class decoded { one, none, other, truncated, unassigned, illegal };

struct decode_result {
  decoded kind;
  char32_t cp;  // for decoded::one; for decoded::other, a supplementary code point or 0
};

// Converts one byte sequence to Unicode (ICU resets the converter first).
decode_result decode(UConverter* cnv, const std::string& s) {
  UChar buf[16];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(cnv, buf, 16, s.data(), static_cast<int32_t>(s.size()), &err);
  if (err == U_TRUNCATED_CHAR_FOUND) return {decoded::truncated, 0};
  if (err == U_INVALID_CHAR_FOUND) return {decoded::unassigned, 0};
  if (U_FAILURE(err)) return {decoded::illegal, 0};
  if (n == 0) return {decoded::none, 0};
  if (n == 1 && !(buf[0] >= 0xD800 && buf[0] <= 0xDFFF) && buf[0] != 0xFFFF)
    return {decoded::one, buf[0]};
  if (n == 2 && buf[0] >= 0xD800 && buf[0] <= 0xDBFF && buf[1] >= 0xDC00 && buf[1] <= 0xDFFF)
    return {decoded::other, 0x10000 + (char32_t(buf[0] - 0xD800) << 10) + (buf[1] - 0xDC00)};
  return {decoded::other, 0};  // several code points, U+FFFF
}

// Converts one code point from Unicode; false when it has no mapping.
bool encode(UConverter* cnv, char16_t u, std::string* out) {
  char buf[32];
  UErrorCode err = U_ZERO_ERROR;
  const UChar in = u;
  const int32_t n = ucnv_fromUChars(cnv, buf, sizeof buf, &in, 1, &err);
  if (U_FAILURE(err) || n <= 0) return false;
  out->assign(buf, static_cast<std::size_t>(n));
  return true;
}

std::string icu_version() {
  UVersionInfo v;
  u_getVersion(v);
  char s[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(v, s);
  return s;
}

// ----------------------------------------------------------------------------
// Mapping mode

struct collection {
  std::map<std::string, char32_t> to;  // byte sequence -> code point
  std::map<char32_t, std::string> from;
  long not_ucs2 = 0;    // to-Unicode results outside UCS-2
  long beyond_bmp = 0;  // ... of them, one supplementary code point
  void other(const decode_result& r) {
    ++not_ucs2;
    if (r.cp) ++beyond_bmp;
  }
  long long_leads = 0;       // truncated sequences at the length limit
  long subst_fallbacks = 0;  // ICU substitutions dropped
  long odd_stateful = 0;     // stateful output of an unexpected form
};

// The byte structure of a multi-byte codeset, as ICU's converter shows it:
// one row per state, entry b saying what byte b does after the bytes that
// led to the state.  Rows equal in every entry are one state.
constexpr int st_illegal = -1;  // cannot follow here
constexpr int st_final = -2;    // ends a character (assigned or not)
using state_row = std::array<int, 256>;

struct structure {
  std::vector<state_row> rows;
  std::map<state_row, int> ids;
  int root = -1;
  int intern(const state_row& r) {
    const auto [it, fresh] = ids.emplace(r, int(rows.size()));
    if (fresh) rows.push_back(r);
    return it->second;
  }
  // The states in the order they are written: the start first, then as a
  // walk through the rows in byte order meets them.
  std::vector<int> order() const {
    std::vector<int> seq{root};
    std::set<int> seen{root};
    for (std::size_t i = 0; i < seq.size(); ++i)
      for (int e : rows[std::size_t(seq[i])])
        if (e >= 0 && seen.insert(e).second) seq.push_back(e);
    return seq;
  }
};

// Entry kind of one probe result.
int entry_of(const decode_result& r) {
  switch (r.kind) {
    case decoded::illegal:
      return st_illegal;
    default:
      return st_final;  // mapped, a state change, or unassigned
  }
}

int walk(UConverter* cnv, int type, std::size_t max_len, const std::string& prefix, collection* c,
         structure* st) {
  std::string s = prefix;
  state_row row;
  row.fill(st_illegal);
  s.push_back('\0');
  for (int b = 0; b < 256; ++b) {
    s.back() = static_cast<char>(b);
    // GB18030: only the four-byte codes of the BMP (0x81 0x30 0x81 0x30 to
    // 0x84 0x31 0xA4 0x39) are table data; the rest are computed.
    if (zel::family_of(unsigned(type)) == zel::family::gb18030 && s.size() == 2 && b >= 0x30 &&
        b <= 0x39 && static_cast<unsigned char>(s[0]) > 0x84)
      continue;
    const decode_result r = decode(cnv, s);
    row[std::size_t(b)] = entry_of(r);
    switch (r.kind) {
      case decoded::one:
        c->to.emplace(s, r.cp);
        break;
      case decoded::other:
        c->other(r);
        break;
      case decoded::truncated:
        if (s.size() < max_len) row[std::size_t(b)] = walk(cnv, type, max_len, s, c, st);
        else ++c->long_leads;
        break;
      case decoded::none:
      case decoded::unassigned:
      case decoded::illegal:
        break;
    }
  }
  return st->intern(row);
}

// The structure of the double-byte state of a stateful EBCDIC converter:
// every byte after a shift-out, and every byte after those that ICU takes
// for a lead byte there.
int walk_shifted(UConverter* cnv, const std::string& seq, structure* st) {
  state_row row;
  row.fill(st_illegal);
  std::string s = "\x0E" + seq;
  s.push_back('\0');
  for (int b = 0; b < 256; ++b) {
    s.back() = static_cast<char>(b);
    const decode_result r = decode(cnv, s);
    row[std::size_t(b)] = entry_of(r);
    if (r.kind == decoded::truncated)
      row[std::size_t(b)] = seq.size() < 1 ? walk_shifted(cnv, seq + char(b), st) : st_final;
  }
  return st->intern(row);
}

// The restart set: the bytes that can begin a character, as the converter
// decides when an ill-formed sequence ends (a byte that ends a character at
// the start, or leads to a state from which some character can end).
bool can_end(const structure& st, int s, std::map<int, bool>* memo) {
  const auto it = memo->find(s);
  if (it != memo->end()) return it->second;
  bool ok = false;
  for (int e : st.rows[std::size_t(s)]) ok = ok || e == st_final;
  for (int e : st.rows[std::size_t(s)]) ok = ok || (e >= 0 && can_end(st, e, memo));
  return (*memo)[s] = ok;
}

// Checks, for every ill-formed sequence of up to three bytes that the walk
// met, that the rule the library applies (table_view.hpp, byte_structure)
// gives the length ICU reports; returns the number of differences.
long check_lengths(UConverter* cnv, const structure& st, const std::string& shift) {
  std::map<int, bool> memo;
  bool restart[256];
  for (int b = 0; b < 256; ++b) {
    const int e = st.rows[std::size_t(st.root)][std::size_t(b)];
    restart[b] = e == st_final || (e >= 0 && can_end(st, e, &memo));
  }
  long bad = 0;
  auto check = [&](const std::string& seq) {
    const std::string s = shift + seq;
    UChar buf[16];
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUChars(cnv, buf, 16, s.data(), static_cast<int32_t>(s.size()), &err);
    if (err != U_ILLEGAL_CHAR_FOUND) return;
    char inv[32];
    int8_t len = sizeof inv;
    UErrorCode e2 = U_ZERO_ERROR;
    ucnv_getInvalidChars(cnv, inv, &len, &e2);
    // The rule: the bytes after the first up to the first that restarts.
    std::size_t i = seq.size() - 1, want = seq.size();
    for (std::size_t j = 1; j <= i; ++j)
      if (restart[static_cast<unsigned char>(seq[j])]) {
        want = j;
        break;
      }
    if (U_SUCCESS(e2) && std::size_t(len) != want && bad++ < 5)
      std::fprintf(
          stderr,
          "zel-icu2ucm: %s: ICU ends the ill-formed sequence after %d bytes, the rule after %zu\n",
          hex_bytes(seq).c_str(), int(len), want);
  };
  std::function<void(int, std::string)> visit = [&](int s, std::string seq) {
    if (seq.size() >= 3) return;
    for (int b = 0; b < 256; ++b) {
      const int e = st.rows[std::size_t(s)][std::size_t(b)];
      const std::string next = seq + char(b);
      if (e == st_illegal && !seq.empty()) check(next);
      if (e >= 0) visit(e, next);
    }
  };
  visit(st.root, std::string());
  return bad;
}

// One <zel:state> line: byte ranges of equal entries, "xx-yy" for bytes that
// end a character, "xx-yy:n" for bytes that lead to state n; bytes that
// cannot follow are left out.
std::string state_line(const state_row& row, const std::map<int, int>& number) {
  std::string out;
  char buf[32];
  for (int b = 0; b < 256;) {
    const int e = row[std::size_t(b)];
    int last = b;
    while (last + 1 < 256 && row[std::size_t(last + 1)] == e) ++last;
    if (e != st_illegal) {
      if (!out.empty()) out += ", ";
      if (last == b) std::snprintf(buf, sizeof buf, "%02x", b);
      else std::snprintf(buf, sizeof buf, "%02x-%02x", b, last);
      out += buf;
      if (e >= 0) {
        std::snprintf(buf, sizeof buf, ":%d", number.at(e));
        out += buf;
      }
    }
    b = last + 1;
  }
  return out;
}

// Stateful EBCDIC: single bytes in the initial state, then the byte pairs
// after a shift-out.  Shift bytes themselves are state changes, not
// characters; a byte that stands alone in the double-byte state (a control)
// is the library's business, not the table's.
void walk_stateful(UConverter* cnv, collection* c) {
  for (int b = 0; b < 256; ++b) {
    if (b == 0x0E || b == 0x0F) continue;
    const decode_result r = decode(cnv, std::string(1, static_cast<char>(b)));
    if (r.kind == decoded::one) c->to.emplace(std::string(1, static_cast<char>(b)), r.cp);
    else if (r.kind == decoded::other) c->other(r);
  }
  for (int b1 = 0; b1 < 256; ++b1) {
    if (b1 == 0x0E || b1 == 0x0F) continue;
    std::string s{'\x0E', static_cast<char>(b1)};
    if (decode(cnv, s).kind != decoded::truncated) continue;
    s.push_back('\0');
    for (int b2 = 0; b2 < 256; ++b2) {
      s.back() = static_cast<char>(b2);
      const decode_result r = decode(cnv, s);
      if (r.kind == decoded::one) c->to.emplace(s.substr(1), r.cp);
      else if (r.kind == decoded::other) c->other(r);
    }
  }
}

void collect_from(UConverter* cnv, int type, const std::string& subchar, collection* c) {
  std::string bytes;
  for (char32_t u = 0; u <= 0xFFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    if (!encode(cnv, static_cast<char16_t>(u), &bytes)) continue;
    if (zel::is_stateful(unsigned(type))) {
      // ICU writes a double-byte character as shift-out, two bytes,
      // shift-in; the table holds the two bytes.
      if (bytes.size() == 4 && bytes[0] == '\x0E' && bytes[3] == '\x0F') {
        bytes = bytes.substr(1, 2);
      } else if (bytes.size() != 1 || bytes[0] == '\x0E' || bytes[0] == '\x0F') {
        ++c->odd_stateful;
        continue;
      }
    }
    if (bytes == subchar) {
      const auto it = c->to.find(bytes);
      if (it == c->to.end() || it->second != u) {
        ++c->subst_fallbacks;
        continue;
      }
    }
    c->from.emplace(u, bytes);
  }
}

struct line {
  char32_t cp;
  std::string bytes;
  int precision;
  bool operator<(const line& o) const {
    if (cp != o.cp) return cp < o.cp;
    if (bytes != o.bytes) return bytes < o.bytes;
    return precision < o.precision;
  }
};

std::string hex_bytes(const std::string& s) {
  std::string r;
  char b[8];
  for (const char c : s) {
    const auto ch = static_cast<unsigned char>(c);
    std::snprintf(b, sizeof b, "\\x%02X", ch);
    r += b;
  }
  return r;
}

// The codeset type of a table for an ICU converter, when --type is not
// given: from ICU's kind of converter, its longest character, and whether
// 'A' is 0xC1 (EBCDIC).
int type_of(UConverter* cnv, const std::string& canonical) {
  std::string a;
  const bool ebcdic = encode(cnv, u'A', &a) && a == "\xC1";
  switch (ucnv_getType(cnv)) {
    case UCNV_SBCS:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
      if (ucnv_getMaxCharSize(cnv) == 1) return ebcdic ? CS_EBCDIC_SBCS : CS_ASCII_SBCS;
      break;
    case UCNV_EBCDIC_STATEFUL:
      return CS_EBCDIC_DBCS;
    case UCNV_MBCS:
      if (canonical == "gb18030") return CS_ASCII_GB18030;
      if (!ebcdic) return ucnv_getMaxCharSize(cnv) == 2 ? CS_ASCII_DBCS : CS_ASCII_MBCS;
      break;
    case UCNV_DBCS:
      fail("\"%s\" has double-byte characters only; no codeset type holds it", canonical.c_str());
    default:
      break;
  }
  fail("\"%s\" is computed by ICU or of a kind no codeset table holds; give --type to try one",
       canonical.c_str());
}

int write_ucm(const char* icu_name, int type, const char* table_name, const char* out,
              bool verbose) {
  converter cnv(icu_name);
  const std::string canonical = cnv.name();
  const UConverterType icu_type = ucnv_getType(cnv.get());
  const int max_char = ucnv_getMaxCharSize(cnv.get());
  if (type == 0) type = type_of(cnv.get(), canonical);

  if (type <= 0 || !zel::is_table_type(unsigned(type)))
    fail("unsupported codeset type %s", std::to_string(type).c_str());
  const zel::codeset_type& row = *zel::find_type(unsigned(type));
  const char* uconv_class = row.ucm_class;
  std::size_t max_len = 1;
  int mb_max = 1;
  switch (row.converter) {
    case zel::family::sbcs:
    case zel::family::eb_sbcs:
      if (max_char != 1) fail("\"%s\" is not a single-byte converter", icu_name);
      break;
    case zel::family::dbcs:
      max_len = 2;
      mb_max = 2;
      break;
    case zel::family::mbcs:
      max_len = static_cast<std::size_t>(max_char);
      mb_max = max_char;
      if (max_len < 2 || max_len > 16) fail("\"%s\" has an unusable character length", icu_name);
      break;
    case zel::family::eb_dbcs:
      if (icu_type != UCNV_EBCDIC_STATEFUL)
        fail("\"%s\" is not a stateful EBCDIC converter", icu_name);
      mb_max = 2;
      break;
    case zel::family::gb18030:
      max_len = zel::max_native_char;
      mb_max = int(zel::max_native_char);
      break;
    case zel::family::utf8:
    case zel::family::os:
      break;  // not table types, refused above
  }

  char sub[16];
  int8_t sub_len = sizeof sub;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_getSubstChars(cnv.get(), sub, &sub_len, &err);
  if (U_FAILURE(err) || sub_len <= 0) fail("\"%s\" has no substitution character", icu_name);
  const std::string subchar(sub, static_cast<std::size_t>(sub_len));

  collection c;
  structure st;
  if (row.stateful) {
    walk_stateful(cnv.get(), &c);
    st.root = walk_shifted(cnv.get(), std::string(), &st);
  } else {
    st.root = walk(cnv.get(), type, max_len, std::string(), &c, &st);
  }
  // GB18030's structure is fixed and known to the library; the single-byte
  // types have none.
  const bool write_structure =
      row.converter == zel::family::dbcs || row.converter == zel::family::mbcs || row.stateful;
  const char shift[] = {char(zel::shift_out), '\0'};
  const long length_differences =
      write_structure ? check_lengths(cnv.get(), st, row.stateful ? shift : "") : 0;
  collect_from(cnv.get(), type, subchar, &c);

  std::vector<line> lines;
  long counts[4] = {0, 0, 0, 0};
  for (const auto& [cp, bytes] : c.from) {
    const auto it = c.to.find(bytes);
    const int p = (it != c.to.end() && it->second == cp) ? 0 : 1;
    lines.push_back({cp, bytes, p});
    ++counts[p];
  }
  for (const auto& [bytes, cp] : c.to) {
    const auto it = c.from.find(cp);
    if (it != c.from.end() && it->second == bytes) continue;  // round trip, written
    lines.push_back({cp, bytes, 3});
    ++counts[3];
  }
  std::sort(lines.begin(), lines.end());

  const std::string tmp = std::string(out) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) fail("cannot write %s: %s", tmp.c_str(), std::strerror(errno));
  const std::string name = table_name ? table_name : canonical;
  std::fprintf(f,
               "# Generated by zel-icu2ucm from the ICU %s converter \"%s\";"
               " do not edit.\n",
               icu_version().c_str(), canonical.c_str());
  // What the mapping holds, and what a UCS-2 table leaves out, for the
  // sources file (--sources).
  std::fprintf(f, "# %s %s %s %ld %ld %ld %ld %ld\n", counts_tag, icu_version().c_str(),
               canonical.c_str(), counts[0], counts[1], counts[3], c.beyond_bmp,
               c.not_ucs2 - c.beyond_bmp);
  std::fprintf(f, "<code_set_name>               \"%s\"\n", name.c_str());
  std::fprintf(f, "<uconv_class>                 \"%s\"\n", uconv_class);
  std::fprintf(f, "<subchar>                     %s\n", hex_bytes(subchar).c_str());
  std::fprintf(f, "<mb_cur_max>                  %d\n", mb_max);
  std::fprintf(f, "<mb_cur_min>                  1\n");
  std::fprintf(f, "<zel:type>                    %d\n", type);
  if (write_structure) {
    // The byte structure: the first line is where a character begins (for a
    // stateful codeset, in the double-byte state), then every state it
    // leads to.
    std::map<int, int> number;
    const std::vector<int> order = st.order();
    for (std::size_t i = 0; i < order.size(); ++i) number[order[i]] = int(i);
    for (int id : order)
      std::fprintf(f, "<zel:state>                   %s\n",
                   state_line(st.rows[std::size_t(id)], number).c_str());
  }
  std::fprintf(f, "#\nCHARMAP\n");
  for (const line& l : lines)
    std::fprintf(f, "<U%04X> %s |%d\n", static_cast<unsigned>(l.cp), hex_bytes(l.bytes).c_str(),
                 l.precision);
  std::fprintf(f, "END CHARMAP\n");
  if (std::fclose(f) != 0) fail("cannot write %s: %s", tmp.c_str(), std::strerror(errno));
  if (std::rename(tmp.c_str(), out) != 0)
    fail("cannot rename %s: %s", tmp.c_str(), std::strerror(errno));

  // What was left out is always worth a line; the counts only on request.
  if (length_differences)
    fail("%s: the byte structure does not give ICU's ends of ill-formed sequences (%s cases)",
         icu_name, std::to_string(length_differences).c_str());
  if (!verbose && !c.not_ucs2 && !c.subst_fallbacks && !c.long_leads && !c.odd_stateful) return 0;
  std::fprintf(stderr,
               "zel-icu2ucm: %s from %s: %ld round trips, %ld fallbacks from Unicode, "
               "%ld fallbacks to Unicode",
               name.c_str(), canonical.c_str(), counts[0], counts[1], counts[3]);
  if (c.not_ucs2)
    std::fprintf(stderr, ", %ld outside UCS-2 left out (%ld beyond the BMP)", c.not_ucs2,
                 c.beyond_bmp);
  if (c.subst_fallbacks) std::fprintf(stderr, ", %ld substitutions left out", c.subst_fallbacks);
  if (c.long_leads) std::fprintf(stderr, ", %ld sequences beyond %zu bytes", c.long_leads, max_len);
  if (c.odd_stateful) std::fprintf(stderr, ", %ld odd stateful outputs", c.odd_stateful);
  std::fputc('\n', stderr);
  return 0;
}

// ----------------------------------------------------------------------------
// Aliases mode

// The key form of a codeset name: upper case, one leading "QVA" dropped,
// letters and digits only.  ASCII rules, as in the C locale.
std::string normalise(const std::string& name) {
  std::string up;
  for (char ch : name) up.push_back((ch >= 'a' && ch <= 'z') ? char(ch - 'a' + 'A') : ch);
  std::size_t start = up.compare(0, 3, "QVA") == 0 ? 3 : 0;
  std::string key;
  for (std::size_t i = start; i < up.size(); ++i) {
    const char ch = up[i];
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) key.push_back(ch);
  }
  return key;
}

struct row {
  std::string table;
  int type;
  std::string icu;
  std::string canonical;  // ICU's own name of the converter
};

std::vector<std::string> split_fields(const std::string& s) {
  std::vector<std::string> f;
  std::string cur;
  for (char ch : s) {
    if (ch == '\t' || ch == ' ' || ch == '\r' || ch == '\n') {
      if (!cur.empty()) f.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  if (!cur.empty()) f.push_back(cur);
  return f;
}

std::vector<std::string> read_lines(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) fail("cannot read %s: %s", path, std::strerror(errno));
  std::vector<std::string> lines;
  std::string cur;
  for (int ch; (ch = std::fgetc(f)) != EOF;) {
    if (ch == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(ch));
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  std::fclose(f);
  return lines;
}

std::vector<row> read_manifest(const char* path) {
  std::vector<row> rows;
  int n = 0;
  for (const std::string& l : read_lines(path)) {
    ++n;
    const std::vector<std::string> f = split_fields(l);
    if (f.empty() || f[0][0] == '#') continue;
    if (f.size() != 3) {
      std::fprintf(stderr, "%s:%d: expected: table name, type, ICU converter\n", path, n);
      std::exit(1);
    }
    rows.push_back({f[0], std::atoi(f[1].c_str()), f[2], converter(f[2].c_str()).name()});
  }
  return rows;
}

int write_aliases(const char* manifest, const char* names_list, const char* locale_list,
                  const char* out) {
  const std::vector<row> rows = read_manifest(manifest);
  std::set<std::string> tables;
  for (const row& r : rows) {
    if (!tables.insert(r.table).second) fail("table %s is listed twice", r.table.c_str());
    if (normalise(r.table) != r.table)
      fail("table name %s is not in the normalised form", r.table.c_str());
  }

  std::map<std::string, std::size_t> owner;              // key -> row
  std::vector<std::set<std::string>> keys(rows.size());  // per row
  auto claim = [&](std::size_t i, const std::string& key, const char* why) {
    if (key.empty() || key == rows[i].table) return;
    if (tables.count(key)) {
      std::fprintf(stderr, "zel-icu2ucm: info: %s (%s of %s) is a table name; left out\n",
                   key.c_str(), why, rows[i].table.c_str());
      return;
    }
    const auto [it, fresh] = owner.emplace(key, i);
    if (fresh) {
      keys[i].insert(key);
    } else if (it->second != i) {
      std::fprintf(stderr, "zel-icu2ucm: info: %s (%s of %s) already names %s; left out\n",
                   key.c_str(), why, rows[i].table.c_str(), rows[it->second].table.c_str());
    }
  };

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    claim(i, normalise(r.canonical), "the ICU name");
    claim(i, normalise(r.icu), "the manifest's ICU name");
    UErrorCode err = U_ZERO_ERROR;
    const uint16_t n = ucnv_countAliases(r.canonical.c_str(), &err);
    for (uint16_t k = 0; U_SUCCESS(err) && k < n; ++k) {
      const char* a = ucnv_getAlias(r.canonical.c_str(), k, &err);
      if (U_SUCCESS(err) && a) claim(i, normalise(a), "an ICU alias");
    }
    if (U_FAILURE(err)) fail("cannot list the aliases of %s", r.canonical.c_str());
    // The bare number of a code page: CP037 also answers to 37 and 037.
    if (r.table.size() > 2 && r.table.compare(0, 2, "CP") == 0 &&
        r.table.find_first_not_of("0123456789", 2) == std::string::npos) {
      std::string digits = r.table.substr(2);
      claim(i, digits, "the code page number");
      while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
      claim(i, digits, "the code page number");
    }
  }

  // Further names of the tables (other systems' names: glibc's iconv):
  // each line a table name, then its names.  A table the manifest does not
  // list is passed over.
  if (names_list) {
    std::map<std::string, std::size_t> row_of;
    for (std::size_t i = 0; i < rows.size(); ++i) row_of[rows[i].table] = i;
    for (const std::string& l : read_lines(names_list)) {
      const std::vector<std::string> f = split_fields(l);
      if (f.empty() || f[0][0] == '#') continue;
      const auto it = row_of.find(f[0]);
      if (it == row_of.end()) {
        std::fprintf(stderr,
                     "zel-icu2ucm: info: %s: no table %s in the manifest; its names are left out\n",
                     names_list, f[0].c_str());
        continue;
      }
      for (std::size_t k = 1; k < f.size(); ++k)
        claim(it->second, normalise(f[k]), "a listed name");
    }
  }

  if (locale_list) {
    for (const std::string& l : read_lines(locale_list)) {
      const std::vector<std::string> f = split_fields(l);
      if (f.empty() || f[0][0] == '#') continue;
      const std::string key = normalise(f[0]);
      if (tables.count(key) || owner.count(key)) continue;  // answered already
      UErrorCode err = U_ZERO_ERROR;
      UConverter* cnv = ucnv_open(f[0].c_str(), &err);
      if (U_FAILURE(err)) continue;  // ICU does not know it: not shipped
      const char* canon = ucnv_getName(cnv, &err);
      const std::string c = U_SUCCESS(err) && canon ? canon : "";
      ucnv_close(cnv);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].canonical == c) {
          claim(i, key, "a locale codeset");
          break;
        }
      }
    }
  }

  const std::string tmp = std::string(out) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) fail("cannot write %s: %s", tmp.c_str(), std::strerror(errno));
  std::fprintf(f,
               "# Codeset aliases: a normalised codeset name (upper case, letters and\n"
               "# digits only, no leading QVA), then the table it stands for.\n"
               "# Generated by zel-icu2ucm from the alias lists of ICU %s; do not edit.\n",
               icu_version().c_str());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (keys[i].empty()) continue;
    std::fprintf(f, "# %s: %s\n", rows[i].table.c_str(), rows[i].canonical.c_str());
    for (const std::string& k : keys[i])
      std::fprintf(f, "%s %s\n", k.c_str(), rows[i].table.c_str());
  }
  if (std::fclose(f) != 0) fail("cannot write %s: %s", tmp.c_str(), std::strerror(errno));
  if (std::rename(tmp.c_str(), out) != 0)
    fail("cannot rename %s: %s", tmp.c_str(), std::strerror(errno));
  return 0;
}

// ----------------------------------------------------------------------------
// Sources mode

// The sources file: for each row of the manifest, in order, the table
// name, its codeset type, the ICU version and converter it was made from,
// and the counts of its UCM file's counts line (see counts_tag).
int write_sources(const char* manifest, const char* ucm_dir, const char* out) {
  std::vector<std::string> lines;
  for (const row& r : read_manifest(manifest)) {
    const std::string ucm = std::string(ucm_dir) + "/" + r.table + ".ucm";
    std::FILE* f = std::fopen(ucm.c_str(), "r");
    if (!f) fail("cannot read %s: %s", ucm.c_str(), std::strerror(errno));
    char buf[512];
    std::string found;
    for (int n = 0; n < 8 && std::fgets(buf, sizeof buf, f); ++n) {
      const std::vector<std::string> w = split_fields(buf);
      if (w.size() == 9 && w[0] == "#" && w[1] == counts_tag) {
        found = r.table + "\t" + std::to_string(r.type);
        for (std::size_t k = 2; k < w.size(); ++k) found += "\t" + w[k];
        break;
      }
    }
    std::fclose(f);
    if (found.empty()) fail("%s has no \"# zel:counts\" line", ucm.c_str());
    lines.push_back(found);
  }
  const std::string tmp = std::string(out) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) fail("cannot write %s: %s", tmp.c_str(), std::strerror(errno));
  std::fprintf(f,
               "# The shipped codeset tables and where they come from, one line each,\n"
               "# tab-separated: table name, codeset type, ICU version, ICU converter,\n"
               "# round trips, fallbacks from Unicode, fallbacks to Unicode, byte\n"
               "# sequences of characters beyond the BMP (which UCS-2 cannot carry, so\n"
               "# the table leaves them out), other sequences left out (several code\n"
               "# points, U+FFFF).  Generated by zel-icu2ucm; do not edit.\n");
  for (const std::string& l : lines) std::fprintf(f, "%s\n", l.c_str());
  if (std::fclose(f) != 0) fail("cannot write %s: %s", tmp.c_str(), std::strerror(errno));
  if (std::rename(tmp.c_str(), out) != 0)
    fail("cannot rename %s: %s", tmp.c_str(), std::strerror(errno));
  return 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: zel-icu2ucm --converter ICU-NAME [--type T] [--name NAME] [-v] -o OUT.ucm\n"
               "       zel-icu2ucm --aliases --manifest FILE [--names FILE] [--locale-codesets "
               "FILE] -o OUT\n"
               "       zel-icu2ucm --sources --manifest FILE --ucm-dir DIR -o OUT\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const char* icu_name = nullptr;
  const char* table_name = nullptr;
  const char* out = nullptr;
  const char* manifest = nullptr;
  const char* locale_list = nullptr;
  const char* names_list = nullptr;
  const char* ucm_dir = nullptr;
  int type = 0;
  bool aliases = false;
  bool sources = false;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--converter") icu_name = value();
    else if (a == "--type") type = std::atoi(value());
    else if (a == "--name") table_name = value();
    else if (a == "-o") out = value();
    else if (a == "--verbose" || a == "-v") verbose = true;
    else if (a == "--aliases") aliases = true;
    else if (a == "--manifest") manifest = value();
    else if (a == "--locale-codesets") locale_list = value();
    else if (a == "--names") names_list = value();
    else if (a == "--sources") sources = true;
    else if (a == "--ucm-dir") ucm_dir = value();
    else usage();
  }
  if (!out) usage();
  if (aliases + sources + (icu_name != nullptr) != 1) usage();
  int rc = 2;
  if (aliases) rc = manifest ? write_aliases(manifest, names_list, locale_list, out) : (usage(), 2);
  else if (sources) rc = manifest && ucm_dir ? write_sources(manifest, ucm_dir, out) : (usage(), 2);
  else rc = write_ucm(icu_name, type, table_name, out, verbose);
  u_cleanup();
  return rc;
}

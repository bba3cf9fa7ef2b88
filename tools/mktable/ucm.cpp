// zel-mktable: reading and writing UCM text, and the helpers shared by the
// messages.
//
// The reader accepts the UCM format of ICU's makeconv: header lines
// "<key> value" before the first CHARMAP, then CHARMAP ... END CHARMAP
// sections of lines "<UXXXX> \xNN[\xNN...] |p".  Comments run from '#' to the
// end of a line.  Precision 0 is a round trip, 1 a fallback from Unicode
// only, 3 a fallback to Unicode only; 2 (a mapping to the alternative
// substitution character) is ignored, and 4 (a one-way mapping from
// Unicode) is taken like 1.  A line without precision is a round trip.
// Code point sequences (<U0041+U0308>) cannot be held by a table and are
// skipped with a warning.  Header keys other than those below are ignored,
// <icu:state> included: the byte structure of a multi-byte codeset is given
// by <zel:state> lines (mktable.hpp), or else follows from its mappings.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

#include "codeset/types.hpp"
#include "conv/gb18030_codes.hpp"
#include "mktable.hpp"
#include "zel.h"

namespace zel::mktable {

namespace {
std::size_t warnings_shown = 0, warnings_held = 0;
std::string held_file;
}  // namespace

std::size_t warning_limit = 16;

void warn(const std::string& file, int line, const std::string& msg) {
  if (warning_limit && warnings_shown >= warning_limit) {
    ++warnings_held;
    held_file = file;
    return;
  }
  ++warnings_shown;
  if (line > 0)
    std::fprintf(stderr, "zel-mktable: %s:%d: warning: %s\n", file.c_str(), line, msg.c_str());
  else std::fprintf(stderr, "zel-mktable: %s: warning: %s\n", file.c_str(), msg.c_str());
}

void flush_warnings() {
  if (warnings_held)
    std::fprintf(
        stderr,
        "zel-mktable: %s: warning: %zu more warnings not shown (--all-warnings shows them)\n",
        held_file.c_str(), warnings_held);
  warnings_held = 0;
}

std::string hex_bytes(const bytes& b) {
  std::string s;
  char buf[8];
  for (const char ch : b) {
    const auto c = static_cast<unsigned char>(ch);
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    s += buf;
  }
  return s;
}

std::string code_point(char32_t u) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", unsigned(u));
  return buf;
}

void charmap::add(char32_t u, const bytes& b, int precision, int line) {
  lines.push_back({u, b, precision, line});
  if (precision == 0 || precision == 3) {
    auto [it, fresh] = to.emplace(b, u);
    if (!fresh)
      throw failure(file, line,
                    hex_bytes(b) + " already maps to " + code_point(it->second) + " (line " +
                        std::to_string(to_line[b]) + ")");
    to_line[b] = line;
  }
  if (precision == 0 || precision == 1) {
    auto [it, fresh] = from.emplace(u, b);
    if (!fresh)
      throw failure(file, line,
                    code_point(u) + " already maps to " + hex_bytes(it->second) + " (line " +
                        std::to_string(from_line[u]) + ")");
    from_line[u] = line;
  }
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
  std::size_t a = 0, e = s.size();
  while (a < e && is_space(s[a])) ++a;
  while (e > a && is_space(s[e - 1])) --e;
  return s.substr(a, e - a);
}

// Removes a comment: '#' outside double quotes up to the end of the line.
std::string strip_comment(const std::string& s) {
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    if (s[i] == '#' && !quoted) return s.substr(0, i);
  }
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses "\xNN\xNN..." (an optional '+' between bytes) at s[i]; advances i.
bytes parse_bytes(const std::string& s, std::size_t& i, const std::string& file, int line) {
  bytes b;
  while (i + 1 < s.size() && s[i] == '\\' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    const int h = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
    const int l = i + 3 < s.size() ? hex_digit(s[i + 3]) : -1;
    if (h < 0 || l < 0) throw failure(file, line, "malformed byte \"" + s.substr(i, 4) + "\"");
    b += char(h * 16 + l);
    i += 4;
    if (i + 1 < s.size() && s[i] == '+' && s[i + 1] == '\\') ++i;
  }
  if (b.empty()) throw failure(file, line, "expected a byte sequence such as \\x41");
  return b;
}

// Parses "<UXXXX>" or "<UXXXX+UYYYY...>" at s[i]; returns the code points.
std::vector<char32_t> parse_code_points(const std::string& s, std::size_t& i,
                                        const std::string& file, int line) {
  std::vector<char32_t> cps;
  if (s.compare(i, 2, "<U") != 0) throw failure(file, line, "expected <UXXXX>");
  ++i;
  for (;;) {
    if (i >= s.size() || s[i] != 'U') throw failure(file, line, "expected <UXXXX>");
    ++i;
    std::size_t n = 0;
    unsigned long v = 0;
    while (i < s.size() && hex_digit(s[i]) >= 0) {
      v = v * 16 + unsigned(hex_digit(s[i]));
      ++i;
      if (++n > 6) break;
    }
    if (n < 4 || n > 6) throw failure(file, line, "a code point needs 4 to 6 hex digits");
    if (v > 0x10FFFF) throw failure(file, line, "code point beyond U+10FFFF");
    cps.push_back(char32_t(v));
    if (i < s.size() && s[i] == '+') {
      ++i;
      continue;
    }
    if (i >= s.size() || s[i] != '>')
      throw failure(file, line, "expected '>' after the code point");
    ++i;
    return cps;
  }
}

// The value of a header line: a quoted string or the rest of the line.
std::string header_value(const std::string& rest) {
  std::string v = trim(rest);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

charmap read_ucm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw failure(path, 0, std::string("cannot open: ") + std::strerror(errno));
  charmap cm;
  cm.file = path;
  std::string raw;
  int line = 0;
  enum { header, body, after } where = header;
  bool seen_charmap = false;
  int skipped_sequences = 0, first_sequence_line = 0;
  while (std::getline(in, raw)) {
    ++line;
    const std::string s = trim(strip_comment(raw));
    if (s.empty()) continue;
    if (where != body) {
      if (s == "CHARMAP") {
        where = body;
        seen_charmap = true;
        continue;
      }
      if (where == after || s[0] != '<')
        throw failure(path, line, "unexpected text outside CHARMAP: \"" + s + "\"");
      const std::size_t close = s.find('>');
      if (close == std::string::npos) throw failure(path, line, "malformed header line");
      const std::string key = s.substr(1, close - 1);
      const std::string rest = s.substr(close + 1);
      if (key == "code_set_name") {
        cm.name = header_value(rest);
      } else if (key == "uconv_class") {
        cm.uconv_class = header_value(rest);
      } else if (key == "icu:charsetFamily") {
        cm.family = header_value(rest);
      } else if (key == "subchar") {
        std::string v = trim(rest);
        std::size_t i = 0;
        cm.subchar = parse_bytes(v, i, path, line);
        if (i != v.size()) throw failure(path, line, "unexpected text after <subchar>");
        cm.subchar_line = line;
      } else if (key == "zel:type") {
        const std::string v = header_value(rest);
        char* end = nullptr;
        const long t = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0') throw failure(path, line, "<zel:type> needs a number");
        cm.type = int(t);
      } else if (key == "zel:state") {
        cm.states.push_back(parse_state(rest, path, line));
        cm.state_lines.push_back(line);
      } else if (key == "icu:base") {
        throw failure(path, line,
                      "delta tables (<icu:base>) are not supported; write out the full mapping");
      }
      // Every other key (<mb_cur_max>, <mb_cur_min>, <icu:state>, <subchar1>,
      // aliases, ...) carries nothing a table holds.
      continue;
    }
    if (s == "END CHARMAP") {
      where = after;
      continue;
    }
    std::size_t i = 0;
    const std::vector<char32_t> cps = parse_code_points(s, i, path, line);
    while (i < s.size() && is_space(s[i])) ++i;
    const bytes b = parse_bytes(s, i, path, line);
    while (i < s.size() && is_space(s[i])) ++i;
    int precision = 0;
    if (i < s.size() && s[i] == '|') {
      ++i;
      if (i >= s.size() || s[i] < '0' || s[i] > '4')
        throw failure(path, line, "precision must be |0, |1, |2, |3 or |4");
      precision = s[i] - '0';
      ++i;
    }
    while (i < s.size() && is_space(s[i])) ++i;
    if (i != s.size()) throw failure(path, line, "unexpected text \"" + s.substr(i) + "\"");
    if (cps.size() != 1) {
      if (skipped_sequences++ == 0) first_sequence_line = line;
      continue;
    }
    if (precision == 2) continue;
    if (precision == 4) precision = 1;
    cm.add(cps[0], b, precision, line);
  }
  if (in.bad()) throw failure(path, line, "read error");
  if (!seen_charmap) throw failure(path, line, "no CHARMAP section");
  if (where == body) throw failure(path, line, "CHARMAP without END CHARMAP");
  if (skipped_sequences > 0)
    warn(path, first_sequence_line,
         "skipped " + std::to_string(skipped_sequences) +
             " mapping(s) of code point sequences, which a table cannot hold");
  return cm;
}

void write_ucm(const charmap& cm, std::FILE* out) {
  int max_len = 1;
  for (const auto& [b, u] : cm.to) max_len = std::max(max_len, int(b.size()));
  for (const auto& [u, b] : cm.from) max_len = std::max(max_len, int(b.size()));
  const codeset_type* type = cm.type >= 0 ? find_type(unsigned(cm.type)) : nullptr;
  if (type != nullptr && type->stateful) max_len = 2;  // shift bytes aside
  std::fprintf(out, "# Codeset table %s, written back as UCM by zel-mktable.\n", cm.name.c_str());
  std::fprintf(out, "<code_set_name>               \"%s\"\n", cm.name.c_str());
  if (type != nullptr && type->ucm_class[0])
    std::fprintf(out, "<uconv_class>                 \"%s\"\n", type->ucm_class);
  if (type != nullptr && type->ebcdic)
    std::fprintf(out, "<icu:charsetFamily>           \"EBCDIC\"\n");
  std::fprintf(out, "<mb_cur_max>                  %d\n", max_len);
  std::fprintf(out, "<mb_cur_min>                  1\n");
  if (!cm.subchar.empty())
    std::fprintf(out, "<subchar>                     %s\n", hex_bytes(cm.subchar).c_str());
  std::fprintf(out, "<zel:type>                    %d\n", cm.type);
  for (const state_row& row : cm.states)
    std::fprintf(out, "<zel:state>                   %s\n", format_state(row).c_str());
  std::fprintf(out, "CHARMAP\n");
  // Every pair of either map, once, with its precision.
  std::vector<std::tuple<char32_t, bytes, int>> all;
  for (const auto& [u, b] : cm.from) {
    const auto t = cm.to.find(b);
    all.emplace_back(u, b, t != cm.to.end() && t->second == u ? 0 : 1);
  }
  for (const auto& [b, u] : cm.to) {
    const auto f = cm.from.find(u);
    if (f == cm.from.end() || f->second != b) all.emplace_back(u, b, 3);
  }
  std::sort(all.begin(), all.end());
  for (const auto& [u, b, p] : all)
    std::fprintf(out, "<U%04X> %s |%d\n", unsigned(u), hex_bytes(b).c_str(), p);
  std::fprintf(out, "END CHARMAP\n");
}

long gb_number(const bytes& s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  if (s.size() == 2 && b[0] >= 0x81 && b[0] <= 0xFE && b[1] >= 0x40 && b[1] <= 0xFE)
    return long(gb18030::trail_bytes) * (b[0] - 0x81) + (b[1] - 0x3F);
  if (s.size() == 4 && b[0] >= 0x81 && b[0] <= 0xFE && b[1] >= 0x30 && b[1] <= 0x39 &&
      b[2] >= 0x81 && b[2] <= 0xFE && b[3] >= 0x30 && b[3] <= 0x39)
    return gb18030::four_byte_number(b[0], b[1], b[2], b[3]);
  return -1;
}

bytes gb_code(long m) {
  bytes s;
  if (m >= 1 && m <= gb18030::two_byte_last) {
    const long t = m - 1;
    s += char(0x81 + t / gb18030::trail_bytes);
    s += char(0x40 + t % gb18030::trail_bytes);
    return s;
  }
  long t = m - gb18030::four_byte_first;
  const char b4 = char(0x30 + t % 10);
  t /= 10;
  const char b3 = char(0x81 + t % gb18030::lead_bytes);
  t /= gb18030::lead_bytes;
  const char b2 = char(0x30 + t % 10);
  const char b1 = char(0x81 + t / 10);
  s += b1;
  s += b2;
  s += b3;
  s += b4;
  return s;
}

// The invariant characters of the EBCDIC converters and their bytes, read
// from the library's flag table and built-in map (conv/ebcdic_maps.cpp, in
// their initial state: zel-mktable never narrows them).
const std::vector<invariant>& invariants() {
  static const std::vector<invariant> list = [] {
    std::vector<invariant> v;
    for (unsigned u = 0; u < 256; ++u)
      if (invar_ucs_to_eb[u]) v.push_back({char32_t(u), def_ucs_to_eb[u]});
    return v;
  }();
  return list;
}

}  // namespace zel::mktable

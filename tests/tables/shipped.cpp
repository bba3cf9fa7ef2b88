/*
 * Gathers both sides of the table comparison: the lists and images on disk, and the mappings ICU
 * reports when it is probed with byte sequences and UCS-2 values. The manifest pairs each codeset
 * name with a converter and a type, and the type decides how icu_mappings enumerates sequences.
 * The diff functions then turn two maps into a short text that is empty when they agree. Builds
 * without ICU get stubs with empty results.
 */
#include "shipped.hpp"

#include <cstdio>

#ifdef ZEL_HAVE_ICU
#include <unicode/ucnv.h>
#endif

namespace shipped {

// A file that cannot be opened gives the same empty list as an empty file. Blank lines are kept,
// and so is a last line without a newline: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return lines;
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

// On a read error the result is false, but the output keeps the bytes read so far.
bool read_file(const std::string& path, std::vector<unsigned char>* out) {
  out->clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    out->insert(out->end(), buf, buf + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

const std::vector<row>& manifest() {
  // Built once, on the first call, so the returned reference stays valid for the rest of the
  // program.
  static const std::vector<row> rows = [] {
    std::vector<row> r;
    for (const std::string& l : read_lines(ZEL_SOURCE_DIR "/tables/codesets.tsv")) {
      if (l.empty() || l[0] == '#') continue;
      char name[64], icu[64];
      int type = 0;
      // The width 63 leaves room for the terminating null in the 64-byte buffers; a line without
      // all three fields adds no row.
      if (std::sscanf(l.c_str(), "%63s %d %63s", name, &type, icu) == 3)
        r.push_back({name, type, icu});
    }
    return r;
  }();
  return rows;
}

std::string codeset_dir() { return ZEL_TABLE_DIR "/codeset"; }

std::vector<source> sources() {
  std::vector<source> r;
  for (const std::string& l : read_lines(codeset_dir() + "/sources")) {
    if (l.empty() || l[0] == '#') continue;
    char name[64] = "", version[32] = "", converter[64] = "";
    source s;
    // A malformed line is still appended, so that later entries keep their position against the
    // manifest.
    if (std::sscanf(l.c_str(), "%63s %d %31s %63s %ld %ld %ld %ld %ld", name, &s.type, version,
                    converter, &s.round_trips, &s.from_fallbacks, &s.to_fallbacks, &s.beyond_bmp,
                    &s.other_left_out) != 9)
      s.type = -1;  // a line the test reports
    s.name = name;
    s.icu_version = version;
    s.converter = converter;
    r.push_back(s);
  }
  return r;
}

// The prefix is dropped after upper-casing but before punctuation goes, and only at the very
// start: "qva-1252" becomes "1252", while "Q-VA1252" becomes "QVA1252".
std::string key_of(const std::string& name) {
  std::string up;
  for (char ch : name) up.push_back(ch >= 'a' && ch <= 'z' ? char(ch - 32) : ch);
  if (up.rfind("QVA", 0) == 0) up.erase(0, 3);
  std::string key;
  for (char ch : up)
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) key.push_back(ch);
  return key;
}

std::string hex(const std::string& bytes) {
  std::string s;
  char b[4];
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0x81 would otherwise widen to FFFFFF81 and be cut to
    // "FFF" in the buffer.
    const auto c = static_cast<unsigned char>(ch);
    std::snprintf(b, sizeof b, "%02X", c);
    s += b;
  }
  return s;
}

namespace {
std::string show(std::uint16_t u) {
  char b[8];
  std::snprintf(b, sizeof b, "U+%04X", u);
  return b;
}
std::string show(const std::string& s) {
  return s.empty() ? "(none)" : std::string("<").append(hex(s)).append(">");
}

// The first pass reports keys that are absent or differ, the second only keys that ICU lacks, so
// no key is reported twice.
template <class K, class V>
std::string diff_maps(const std::map<K, V>& want, const std::map<K, V>& got, int limit) {
  std::string out;
  int n = 0;
  auto note = [&](const K& k, const std::string& w, const std::string& g) {
    // The count runs on past the limit to feed the closing line: 23 differences with a limit of 20
    // give 20 lines and "... 3 more".
    if (n++ < limit) out += show(k) + ": ICU " + w + ", table " + g + "\n";
  };
  for (const auto& [k, v] : want) {
    const auto it = got.find(k);
    if (it == got.end()) note(k, show(v), "(none)");
    else if (it->second != v) note(k, show(v), show(it->second));
  }
  for (const auto& [k, v] : got)
    if (!want.count(k)) note(k, "(none)", show(v));
  if (n > limit) out += "... " + std::to_string(n - limit) + " more\n";
  return out;
}
}  // namespace

std::string diff(const std::map<std::string, std::uint16_t>& want,
                 const std::map<std::string, std::uint16_t>& got, int limit) {
  return diff_maps(want, got, limit);
}
std::string diff(const std::map<std::uint16_t, std::string>& want,
                 const std::map<std::uint16_t, std::string>& got, int limit) {
  return diff_maps(want, got, limit);
}

#ifdef ZEL_HAVE_ICU

// Two aliases of one converter give the same string, which lets names be compared; an unknown name
// gives an empty one.
std::string icu_canonical(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name, &err);
  if (U_FAILURE(err)) return "";
  const char* n = ucnv_getName(c, &err);
  std::string r = U_SUCCESS(err) && n ? n : "";
  ucnv_close(c);
  return r;
}

namespace {

enum class step { unit, truncated, supplementary, nothing };

// One sequence to Unicode under stop callbacks: a single UCS-2 unit other
// than a surrogate or U+FFFF (what a table's to-direction can hold), a
// truncated character, a character beyond the BMP, or anything else.
step to_u(UConverter* c, const std::string& s, std::uint16_t* u) {
  UChar buf[8];
  UErrorCode err = U_ZERO_ERROR;
  // Each call resets the converter first, so no shift state survives from the previous sequence
  // and a stateful probe must carry its own shift byte.
  const int32_t n = ucnv_toUChars(c, buf, 8, s.data(), int32_t(s.size()), &err);
  if (err == U_TRUNCATED_CHAR_FOUND) return step::truncated;
  if (U_SUCCESS(err) && n == 2 && buf[0] >= 0xD800 && buf[0] <= 0xDBFF && buf[1] >= 0xDC00 &&
      buf[1] <= 0xDFFF)
    return step::supplementary;
  if (U_FAILURE(err) || n != 1 || (buf[0] >= 0xD800 && buf[0] <= 0xDFFF) || buf[0] == 0xFFFF)
    return step::nothing;
  *u = buf[0];
  return step::unit;
}

}  // namespace

// The to-direction must be complete before the from-direction starts, because the substitution
// check below looks into it. A converter that does not open leaves both maps empty.
mappings icu_mappings(const char* converter, int type) {
  mappings m;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(converter, &err);
  if (U_FAILURE(err)) return m;
  ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  // Includes one-way mappings from Unicode, which would otherwise count as unmappable.
  ucnv_setFallback(c, true);
  char sub[8];
  // Passes the buffer's capacity in and receives the length of the substitution sequence.
  int8_t sub_len = sizeof sub;
  ucnv_getSubstChars(c, sub, &sub_len, &err);
  if (U_SUCCESS(err)) m.subchar.assign(sub, std::size_t(sub_len));

  std::uint16_t u = 0;
  if (type == 4) {
    // Single bytes in the initial state; pairs after a shift-out.
    for (int b = 0; b < 256; ++b) {
      const std::string s(1, char(b));
      if (to_u(c, s, &u) == step::unit) m.to[s] = u;
    }
    for (int b1 = 0; b1 < 256; ++b1) {
      // A byte is a lead byte only if the text ends inside a character after it. The shift-out is
      // left out of the stored key, so that it matches the two-byte keys read from a table.
      if (to_u(c, std::string{'\x0E', char(b1)}, &u) != step::truncated) continue;
      for (int b2 = 0; b2 < 256; ++b2) {
        const step r = to_u(c, std::string{'\x0E', char(b1), char(b2)}, &u);
        if (r == step::unit) m.to[std::string{char(b1), char(b2)}] = u;
        if (r == step::supplementary) ++m.beyond_bmp;
      }
    }
  } else {
    // Breadth first: every truncated sequence is extended by every byte.
    const std::size_t longest = type == 1 || type == 8 ? 1
                                : type == 2            ? 2
                                : type == 10           ? 4
                                                       : std::size_t(ucnv_getMaxCharSize(c));
    // The empty prefix makes the first round test the single bytes. If 0x81 alone is truncated, it
    // is kept and the next round tries 81 00 to 81 FF; the search ends early once no prefix is
    // open.
    std::vector<std::string> open{std::string()};
    for (std::size_t len = 1; len <= longest && !open.empty(); ++len) {
      std::vector<std::string> next;
      for (const std::string& p : open) {
        for (int b = 0; b < 256; ++b) {
          const std::string s = p + char(b);
          // GB18030 four-byte codes past the BMP are computed, not tabled.
          if (type == 10 && len == 2 && b >= 0x30 && b <= 0x39 &&
              static_cast<unsigned char>(s[0]) > 0x84)
            continue;
          const step r = to_u(c, s, &u);
          if (r == step::unit) m.to[s] = u;
          if (r == step::truncated) next.push_back(s);
          if (r == step::supplementary) ++m.beyond_bmp;
        }
      }
      open.swap(next);
    }
  }

  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    // A lone surrogate is not a character, so a table entry for one shows up as a difference.
    if (v >= 0xD800 && v <= 0xDFFF) continue;
    char buf[16];
    const UChar in = UChar(v);
    // ICU calls return at once when handed a failed code, so one unmappable value would otherwise
    // silence all later ones.
    err = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(c, buf, sizeof buf, &in, 1, &err);
    if (U_FAILURE(err) || n <= 0) continue;
    std::string s(buf, std::size_t(n));
    // Strips the shift-out and shift-in around a lone double-byte character: 0E 42 C1 0F becomes
    // 42 C1.
    if (type == 4 && s.size() == 4 && s[0] == '\x0E' && s[3] == '\x0F') s = s.substr(1, 2);
    // A fallback onto the substitution character, other than that
    // character's own mapping, is ICU's substitution.
    if (s == m.subchar) {
      // If the substitution byte 1A maps to U+001A, only that value keeps it; other values
      // yielding 1A are dropped.
      const auto it = m.to.find(s);
      if (it == m.to.end() || it->second != v) continue;
    }
    m.from[std::uint16_t(v)] = s;
  }
  ucnv_close(c);
  return m;
}

#else

std::string icu_canonical(const char*) { return ""; }
mappings icu_mappings(const char*, int) { return {}; }

#endif

}  // namespace shipped

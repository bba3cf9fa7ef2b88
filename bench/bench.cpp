// zel_bench: the same input through zel's counted dispatchers and
// whole-string functions, glibc iconv(3) and ICU ucnv, for the same code
// page, in one process; memcpy and a plain SSE2 widening (or narrowing) of
// the same buffer are the physical anchors.
//
// Every case converts text made from sample sentences (texts.cpp), turned
// into the code page by ICU.  Before a zel case is timed, its output is
// compared once with ICU's for the same input, so the timing is of real
// work; the only difference allowed is the design's own EBCDIC newline
// (U+000A is written as 0x15, where ICU writes 0x25).
//
// Besides Google Benchmark's own flags:
//   --summary=FILE   write the Markdown summary tables to FILE (default: stdout)
//   --mib=N          size of the large inputs in MiB of native text (default 16)
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "texts.hpp"
#include "zel.h"

namespace {

using bench::text_id;

// The direction decides both which form of the text input_of hands out and which function of each
// library run_once calls. In the names, the unnamed side is the code page of the case.
enum class dir { to_ucs2, from_ucs2, to_utf8, from_utf8 };
constexpr dir all_dirs[] = {dir::to_ucs2, dir::from_ucs2, dir::to_utf8, dir::from_utf8};

const char* dir_name(dir d) {
  switch (d) {
    case dir::to_ucs2:
      return "to_ucs2";
    case dir::from_ucs2:
      return "from_ucs2";
    case dir::to_utf8:
      return "to_utf8";
    case dir::from_utf8:
      return "from_utf8";
  }
  return "?";
}

// The first five values are converters and follow the job's direction. The rest are anchors, which
// copy, widen or narrow one form of the text and ignore the direction. A new value needs a string
// in engine_name, a branch in run_once and, if it is an anchor, its input form in input_of.
enum class engine {
  zel_r,
  zel_stop,
  zel_whole,
  icu,
  iconv,
  memcpy_native,
  widen_native,
  memcpy_ucs2,
  narrow_ucs2,
  memcpy_utf8
};

// These strings end the benchmark names, and write_summary spells them out again to look results
// up. A string changed only here is no longer found there: its column shows a dash, or, for "zel",
// the whole row is left out.
const char* engine_name(engine e) {
  switch (e) {
    case engine::zel_r:
      return "zel";
    case engine::zel_stop:
      return "zel_stop";
    case engine::zel_whole:
      return "zel_whole";
    case engine::icu:
      return "icu";
    case engine::iconv:
      return "iconv";
    case engine::memcpy_native:
      return "memcpy_native";
    case engine::widen_native:
      return "sse2_widen_native";
    case engine::memcpy_ucs2:
      return "memcpy_ucs2";
    case engine::narrow_ucs2:
      return "sse2_narrow_ucs2";
    case engine::memcpy_utf8:
      return "memcpy_utf8";
  }
  return "?";
}

struct codeset_case {
  const char* zel;    // zel table name
  const char* icu;    // ICU converter with the same mappings
  const char* iconv;  // glibc iconv name of the code page
  // Lets compare_with_icu accept 0x15 where ICU writes 0x25, and only when the output is in the
  // code page.
  bool ebcdic;
  // Must not be empty: the per-call jobs use the front entry, while the large jobs go through the
  // whole list.
  std::vector<text_id> texts;
};

// The list is built on the first call and not changed afterwards, so the pointers to its elements
// that add_job stores in the jobs stay valid for the whole run.
const std::vector<codeset_case>& codesets() {
  static const std::vector<codeset_case> list = {
      {"UTF8", "UTF-8", "UTF-8", false, {text_id::en, text_id::fr_de, text_id::zh_dense}},
      {"CP1252", "ibm-5348_P100-1997", "CP1252", false, {text_id::en, text_id::fr_de}},
      {"ISO88591", "ISO-8859-1", "ISO-8859-1", false, {text_id::fr_de_latin1}},
      {"CP1251", "ibm-5347_P100-1998", "CP1251", false, {text_id::ru}},
      {"SHIFTJIS", "ibm-943_P15A-2003", "IBM943", false, {text_id::ja_mixed, text_id::ja_dense}},
      {"EUCJP", "euc-jp-2007", "EUC-JP", false, {text_id::ja_mixed, text_id::ja_dense}},
      {"GB18030", "gb18030", "GB18030", false, {text_id::zh_mixed, text_id::zh_dense}},
      {"GBK", "windows-936-2000", "GBK", false, {text_id::zh_mixed_gbk, text_id::zh_dense}},
      {"CP037", "ibm-37_P100-1995", "IBM037", true, {text_id::en, text_id::fr_de_latin1}},
      {"CP930", "ibm-930_P120-1999", "IBM930", true, {text_id::ja_mixed_upper, text_id::ja_dense}},
  };
  return list;
}

bool is_utf8(const codeset_case& c) { return std::strcmp(c.zel, "UTF8") == 0; }

// Read by make_case when a large case is first built. Since get_case keeps what it built, main has
// to set this before the benchmarks run.
std::size_t large_bytes = std::size_t(16) << 20;

// ---------------------------------------------------------------------------
// Inputs

struct case_data {
  std::string error;  // why the case cannot run
  // The same text in three forms, so that each direction finds its input ready made. When error is
  // set, the ucs2 and utf8 forms stay empty.
  std::vector<char> native;
  std::vector<ucs2_t> ucs2;
  std::vector<char> utf8;
};

UConverter* open_icu(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name, &err);
  if (U_FAILURE(err)) return nullptr;
  // The inputs must convert without substitution.
  ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  // With the stop callbacks, a character the code page lacks makes the conversion fail, and encode
  // reports that instead of returning a text with substitutes in it. Only the converter that
  // prepares inputs is set up like this; the timed one from icu_converter keeps ICU's defaults.
  ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  return c;
}

// The text in the code page, or an empty result and a message.
std::vector<char> encode(const codeset_case& cs, const std::u16string& text, std::string* error) {
  UConverter* c = open_icu(cs.icu);
  if (c == nullptr) {
    *error = std::string("ICU cannot open ") + cs.icu;
    return {};
  }
  // Four bytes per UTF-16 unit covers the longest form, such as a four-byte GB18030 character for
  // a single unit. The 16 extra bytes leave room for shift bytes and the terminator even when the
  // text is very short.
  std::vector<char> out(text.size() * 4 + 16);
  UErrorCode err = U_ZERO_ERROR;
  const std::int32_t n = ucnv_fromUChars(c, out.data(), std::int32_t(out.size()), text.data(),
                                         std::int32_t(text.size()), &err);
  ucnv_close(c);
  if (U_FAILURE(err)) {
    *error = std::string("ICU cannot encode the text in ") + cs.icu + ": " + u_errorName(err);
    return {};
  }
  // Cuts the buffer to the bytes written, since callers take size() as the native length.
  out.resize(std::size_t(n));
  return out;
}

std::vector<char> to_utf8(const std::u16string& text) {
  // Three bytes per unit are enough: a unit of the basic plane needs at most three, and a
  // surrogate pair needs four for its two units.
  std::vector<char> out(text.size() * 3 + 16);
  UErrorCode err = U_ZERO_ERROR;
  std::int32_t n = 0;
  u_strToUTF8(out.data(), std::int32_t(out.size()), &n, text.data(), std::int32_t(text.size()),
              &err);
  out.resize(std::size_t(n));
  return out;
}

// A prefix of whole characters whose native form has at most `limit` bytes.
std::u16string prefix_for(const codeset_case& cs, const std::u16string& text, std::size_t limit) {
  // Binary search in which lo is a length accepted so far and hi the longest still possible.
  // Starting hi at limit relies on a unit taking at least one byte. With limit 64 and 3 bytes for
  // every unit, mid goes 32, 16, 24, 20, 22, 21 and the search ends at 21 units, or 63 bytes.
  std::size_t lo = 0, hi = std::min(text.size(), limit);
  std::string error;
  while (lo < hi) {
    // Rounding up matters: with hi equal to lo + 1, rounding down would give mid equal to lo, and
    // accepting it would repeat the same step for ever.
    std::size_t mid = (lo + hi + 1) / 2;
    // A low surrogate at text[mid] means the cut would fall inside a pair. For 0xD83D 0xDE00,
    // 0xDE00 & 0xFC00 is 0xDC00, so mid moves back to before 0xD83D.
    if (mid < text.size() && (text[mid] & 0xFC00) == 0xDC00) --mid;  // keep pairs whole
    // Stepping back can bring mid down to lo, which is already accepted. Going on from there would
    // make no progress, so the search ends with lo.
    if (mid <= lo) {
      hi = lo;
      break;
    }
    if (encode(cs, text.substr(0, mid), &error).size() <= limit) lo = mid;
    else hi = mid - 1;
  }
  return text.substr(0, lo);
}

// Builds all three forms from one UTF-16 text. A nonzero small gives the longest prefix the search
// finds within that many native bytes; zero gives a large input of roughly large_bytes. A failure
// is left in error for run_job to show, and the caller still gets an object.
std::unique_ptr<case_data> make_case(const codeset_case& cs, text_id id, std::size_t small) {
  auto c = std::make_unique<case_data>();
  std::u16string text;
  if (small != 0) {
    // The text is requested at twice the byte limit so that prefix_for has more than enough to cut
    // from.
    text = prefix_for(cs, bench::make_text(id, small * 2), small);
  } else {
    // Size the text from a sample so that its native form is large_bytes.
    const std::u16string sample = bench::make_text(id, 1 << 16);
    // Measures how many native bytes a unit takes on average in this text and code page, then
    // scales. If 65,536 units encode to 131,072 bytes, a target of 16,777,216 bytes asks for
    // 8,388,608 units. An empty result here means encode failed, and returning early also avoids
    // dividing by zero.
    const std::size_t n = encode(cs, sample, &c->error).size();
    if (n == 0) return c;
    text =
        bench::make_text(id, std::size_t(double(large_bytes) * double(sample.size()) / double(n)));
  }
  c->native = encode(cs, text, &c->error);
  if (!c->error.empty()) return c;
  c->ucs2.assign(text.begin(), text.end());
  c->utf8 = to_utf8(text);
  return c;
}

// Builds a case on first use and keeps it until the process ends, so all engines and directions of
// one input read the same buffers. The size is part of the key because the large, 64-byte and
// 1024-byte inputs of one text are different cases.
case_data& get_case(const codeset_case& cs, text_id id, std::size_t small) {
  static std::map<std::string, std::unique_ptr<case_data>> cache;
  const std::string key =
      std::string(cs.zel) + "/" + bench::text_name(id) + "/" + std::to_string(small);
  auto& slot = cache[key];
  if (!slot) slot = make_case(cs, id, small);
  return *slot;
}

// ---------------------------------------------------------------------------
// Converters, opened once per process and reused.

cs_t* zel_codeset(const codeset_case& cs) {
  // A name that could not be opened leaves a null slot and is tried again on the next call. For
  // UTF-8 the library's ready-made utf8_cs is used instead of a new descriptor.
  static std::map<std::string, cs_t*> open;
  auto& slot = open[cs.zel];
  if (slot == nullptr) slot = is_utf8(cs) ? utf8_cs : zel_cs_new(cs.zel);
  return slot;
}

// A descriptor of its own in the stopping mode (the inputs have nothing to
// stop at, so the whole input converts in one call).
cs_t* zel_stopping_codeset(const codeset_case& cs) {
  static std::map<std::string, cs_t*> open;
  auto& slot = open[cs.zel];
  if (slot == nullptr) {
    // UTF-8 gets a new descriptor here too: setting the mode on utf8_cs would change the object
    // that the zel_r and zel_whole jobs use.
    slot = zel_cs_new(cs.zel);
    if (slot != nullptr) zel_cs_set_mode(slot, ZEL_STOP);
  }
  return slot;
}

// Converters are kept open and shared by all jobs with the same name. They therefore carry state
// from one call to the next, which is why run_once resets them before each conversion.
UConverter* icu_converter(const char* name) {
  static std::map<std::string, UConverter*> open;
  auto& slot = open[name];
  if (slot == nullptr) {
    UErrorCode err = U_ZERO_ERROR;
    slot = ucnv_open(name, &err);  // default callbacks: ICU as a user runs it
    if (U_FAILURE(err)) slot = nullptr;
  }
  return slot;
}

iconv_t iconv_converter(const codeset_case& cs, dir d) {
  static std::map<std::string, iconv_t> open;
  const char* ucs2 = "UTF-16LE";  // the host order of an x86-64 machine
  // Each direction has the code page on one side and either UTF-16LE or UTF-8 on the other. For
  // CP1252, to_ucs2 opens to "UTF-16LE" from "CP1252", and from_utf8 opens to "CP1252" from
  // "UTF-8".
  const char* to = d == dir::to_ucs2 ? ucs2 : d == dir::to_utf8 ? "UTF-8" : cs.iconv;
  const char* from = d == dir::from_ucs2 ? ucs2 : d == dir::from_utf8 ? "UTF-8" : cs.iconv;
  const std::string key = std::string(to) + "<" + from;
  auto it = open.find(key);
  // A failed open is stored as well, as iconv_t(-1), so it is not retried and later callers see
  // the same failure. The lookup uses find because operator[] would insert a zero value, which is
  // not iconv's failure mark.
  if (it == open.end()) it = open.emplace(key, iconv_open(to, from)).first;
  return it->second;
}

// ---------------------------------------------------------------------------
// One timed operation: a job converts its case's input once per call.

struct job {
  // Points into the static list of codesets(); the job does not own it.
  const codeset_case* cs;
  text_id text;
  std::size_t small;  // 0: a large input; otherwise the native size limit
  dir d;
  engine e;
  std::string name;
  // The converters, looked up once before the job is timed (a lookup per
  // call would be timed with it: it costs about as much as a short call).
  mutable cs_t* zel = nullptr;
  // The fields are mutable because run_job fills them in through a const reference. A copy of a
  // job shares these pointers, and compare_with_icu relies on that for its ICU run.
  mutable UConverter* icu = nullptr;
  mutable UConverter* icu_utf8 = nullptr;
  // The value iconv_open returns on failure also stands for "not looked up yet", and run_once
  // tests for it.
  mutable iconv_t cd = iconv_t(-1);
};

std::vector<job>& jobs() {
  static std::vector<job> list;
  return list;
}

struct input_view {
  const void* data;
  std::size_t bytes;
  std::size_t count;  // in units of the input
};

// The anchors are settled first, by engine, because their direction is only a placeholder. The
// remaining engines choose by direction. The view points into the case's vectors, so it is valid
// only as long as the case is, which get_case makes the whole run.
input_view input_of(const case_data& c, dir d, engine e) {
  switch (e) {
    case engine::memcpy_native:
    case engine::widen_native:
      return {c.native.data(), c.native.size(), c.native.size()};
    case engine::memcpy_ucs2:
    case engine::narrow_ucs2:
      return {c.ucs2.data(), 2 * c.ucs2.size(), c.ucs2.size()};
    case engine::memcpy_utf8:
      return {c.utf8.data(), c.utf8.size(), c.utf8.size()};
    default:
      break;
  }
  switch (d) {
    case dir::to_ucs2:
    case dir::to_utf8:
      return {c.native.data(), c.native.size(), c.native.size()};
    case dir::from_ucs2:
      return {c.ucs2.data(), 2 * c.ucs2.size(), c.ucs2.size()};
    case dir::from_utf8:
      return {c.utf8.data(), c.utf8.size(), c.utf8.size()};
  }
  return {nullptr, 0, 0};
}

// Two output buffers that only grow and are reused by all jobs, so no allocation falls inside the
// timed loop. Growing one can move it, so a pointer must be fetched again after any call that may
// ask for a larger size. Buffer 0 takes the output under test and buffer 1 ICU's.
std::vector<unsigned char>& scratch(int which, std::size_t bytes) {
  static std::vector<unsigned char> buf[2];
  if (buf[which].size() < bytes) buf[which].resize(bytes);
  return buf[which];
}

struct result {
  std::size_t out_bytes;
  std::string error;  // the converter did not convert the whole input
};

using zel_fn_t = int (*)(cs_t*, const char**, size_t*, char**, size_t*);

// The counted dispatcher, then the ending call (which closes an open shift
// of a stateful output and resets the input state).
template <class In, class Out>
result run_zel_r(int (*fn)(cs_t*, const In**, size_t*, Out**, size_t*), cs_t* cs,
                 const input_view& in, unsigned char* out, std::size_t cap) {
  // In and Out follow from the function passed: for zel_to_ucs2_r they are char and ucs2_t. Counts
  // are in those units, hence the division of cap, which is in bytes.
  const In* p = static_cast<const In*>(in.data);
  size_t inleft = in.count;
  Out* o = reinterpret_cast<Out*>(out);
  size_t outleft = cap / sizeof(Out);
  const int status = fn(cs, &p, &inleft, &o, &outleft);
  const In* none = nullptr;
  size_t zero = 0;
  const int end_status = fn(cs, &none, &zero, &o, &outleft);
  // The length is taken after the ending call, so a closing shift byte written by it is counted.
  // ICU and iconv are also run to their end of input, which keeps the lengths comparable.
  result r{std::size_t(reinterpret_cast<unsigned char*>(o) - out), {}};
  if (status != CONV_DONE || end_status != CONV_DONE || inleft != 0)
    r.error = "zel stopped with status " + std::to_string(status) + ", " + std::to_string(inleft) +
              " units left";
  return r;
}

// Converts the whole input once and returns the bytes written. The checks and the timed loop both
// go through here, so what is timed is the same path that was checked. cap is in bytes, and
// branches that write 16-bit units halve it.
result run_once(const job& j, const input_view& in, unsigned char* out, std::size_t cap) {
  const codeset_case& cs = *j.cs;
  switch (j.e) {
    case engine::zel_r:
    case engine::zel_stop: {
      // Uses the descriptor run_job stored in the job; the lookup by name is only for a job whose
      // field is still null.
      cs_t* c = j.zel                     ? j.zel
                : j.e == engine::zel_stop ? zel_stopping_codeset(cs)
                                          : zel_codeset(cs);
      switch (j.d) {
        case dir::to_ucs2:
          return run_zel_r(zel_to_ucs2_r, c, in, out, cap);
        case dir::from_ucs2:
          return run_zel_r(zel_from_ucs2_r, c, in, out, cap);
        case dir::to_utf8:
          return run_zel_r(zel_to_utf8_r, c, in, out, cap);
        case dir::from_utf8:
          return run_zel_r(zel_from_utf8_r, c, in, out, cap);
      }
      break;
    }
    case engine::zel_whole: {
      cs_t* c = j.zel ? j.zel : zel_codeset(cs);
      const char* native = static_cast<const char*>(in.data);
      char* o = reinterpret_cast<char*>(out);
      const auto len = std::ptrdiff_t(in.count);
      switch (j.d) {
        case dir::to_ucs2:
          // The return value is taken as a number of units, so it is doubled to give bytes. The
          // whole-string branches set no error text; their output is judged by compare_with_icu.
          return {
              2 * std::size_t(zel_to_ucs2(c, native, len, reinterpret_cast<ucs2_t*>(out), cap / 2)),
              {}};
        case dir::from_ucs2:
          return {std::size_t(zel_from_ucs2(c, static_cast<const ucs2_t*>(in.data), len, o, cap)),
                  {}};
        case dir::to_utf8:
          return {std::size_t(zel_to_utf8(c, native, len, o, cap)), {}};
        case dir::from_utf8:
          return {std::size_t(zel_from_utf8(c, native, len, o, cap)), {}};
      }
      break;
    }
    case engine::icu: {
      UConverter* c = j.icu ? j.icu : icu_converter(cs.icu);
      UConverter* utf8 = j.icu_utf8 ? j.icu_utf8 : icu_converter("UTF-8");
      UErrorCode err = U_ZERO_ERROR;
      const char* s = static_cast<const char*>(in.data);
      const char* s_end = s + in.bytes;
      char* t = reinterpret_cast<char*>(out);
      switch (j.d) {
        case dir::to_ucs2: {
          // The converter is shared between calls, so state left by an earlier one, such as an
          // open shift or a partial character, has to be dropped first.
          ucnv_resetToUnicode(c);
          UChar* u = reinterpret_cast<UChar*>(out);
          // The true argument marks the end of the input, so a character cut off at the end is
          // handled now and not kept for a next call. ICU moves u past the last unit written,
          // which gives the output length.
          ucnv_toUnicode(c, &u, u + cap / 2, &s, s_end, nullptr, true, &err);
          t = reinterpret_cast<char*>(u);
          break;
        }
        case dir::from_ucs2: {
          ucnv_resetFromUnicode(c);
          const UChar* u = static_cast<const UChar*>(in.data);
          ucnv_fromUnicode(c, &t, t + cap, &u, u + in.count, nullptr, true, &err);
          break;
        }
        case dir::to_utf8:
          // Converts through UTF-16 in ICU's internal pivot buffer, which is what the four null
          // pivot arguments select. The two true arguments reset both converters first and mark
          // the end of the input, so no separate reset call is needed.
          ucnv_convertEx(utf8, c, &t, t + cap, &s, s_end, nullptr, nullptr, nullptr, nullptr, true,
                         true, &err);
          break;
        case dir::from_utf8:
          ucnv_convertEx(c, utf8, &t, t + cap, &s, s_end, nullptr, nullptr, nullptr, nullptr, true,
                         true, &err);
          break;
      }
      result r{std::size_t(reinterpret_cast<unsigned char*>(t) - out), {}};
      if (U_FAILURE(err)) r.error = std::string("ICU: ") + u_errorName(err);
      return r;
    }
    case engine::iconv: {
      iconv_t cd = j.cd != iconv_t(-1) ? j.cd : iconv_converter(cs, j.d);
      // With null buffers iconv only returns the descriptor to its initial state, which the
      // previous call may have left.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char* s = const_cast<char*>(static_cast<const char*>(in.data));
      size_t inleft = in.bytes;
      char* t = reinterpret_cast<char*>(out);
      size_t outleft = cap;
      const size_t n = iconv(cd, &s, &inleft, &t, &outleft);
      // Saved at once because the next iconv call may overwrite errno.
      const int e = errno;
      // A null input with a real output buffer writes whatever returns the output to its initial
      // shift state, such as the closing shift of IBM930. It must come before cap - outleft is
      // taken, or those bytes would be missing from the length.
      iconv(cd, nullptr, nullptr, &t, &outleft);
      result r{cap - outleft, {}};
      if (n == size_t(-1))
        r.error = std::string("iconv: ") + std::strerror(e) + " at input byte " +
                  std::to_string(in.bytes - inleft);
      return r;
    }
    case engine::memcpy_native:
    case engine::memcpy_ucs2:
    case engine::memcpy_utf8:
      std::memcpy(out, in.data, in.bytes);
      return {in.bytes, {}};
    case engine::widen_native: {
      const auto* s = static_cast<const unsigned char*>(in.data);
      auto* o = reinterpret_cast<std::uint16_t*>(out);
      std::size_t i = 0;
#if defined(__SSE2__)
      const __m128i zero = _mm_setzero_si128();
      // Interleaving with zero bytes turns each byte into a 16-bit unit on a little-endian
      // machine: 0x41 becomes 41 00, or 0x0041. The low eight bytes go to o + i and the high eight
      // to o + i + 8. An input of 40 bytes takes two rounds and leaves eight bytes for the plain
      // loop.
      for (; i + 16 <= in.bytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i + 8), _mm_unpackhi_epi8(v, zero));
      }
#endif
      for (; i < in.bytes; ++i) o[i] = s[i];
      return {2 * in.bytes, {}};
    }
    case engine::narrow_ucs2: {
      const auto* s = static_cast<const std::uint16_t*>(in.data);
      std::size_t i = 0;
#if defined(__SSE2__)
      // Sixteen units are read as two vectors and packed into sixteen bytes. Anchor output is not
      // compared with anything; only its time is used.
      for (; i + 16 <= in.count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
      }
#endif
      for (; i < in.count; ++i) out[i] = static_cast<unsigned char>(s[i]);
      return {in.count, {}};
    }
  }
  return {0, "no such engine"};
}

// Compares a converter's output with ICU's for the same input.  Returns an
// empty string when they agree.
std::string compare_with_icu(const job& j, const input_view& in, std::size_t cap) {
  // Two separate buffers are needed because both results must exist at the same time. The same cap
  // goes to both runs.
  unsigned char* mine = scratch(0, cap).data();
  unsigned char* theirs = scratch(1, cap).data();
  const result a = run_once(j, in, mine, cap);
  if (!a.error.empty()) return a.error;
  // The copy keeps the converters already looked up and changes only the engine, so ICU reads
  // exactly the same input in the same direction.
  job icu = j;
  icu.e = engine::icu;
  const result b = run_once(icu, in, theirs, cap);
  if (!b.error.empty()) return b.error;
  // Only these two directions produce code page bytes. In the other two a 0x15 against a 0x25 is a
  // real difference.
  const bool to_ebcdic = j.cs->ebcdic && (j.d == dir::from_ucs2 || j.d == dir::from_utf8);
  // The common part is compared before the lengths, so the message names the first differing byte
  // when there is one and falls back to the lengths otherwise.
  const std::size_t n = std::min(a.out_bytes, b.out_bytes);
  for (std::size_t i = 0; i < n; ++i) {
    if (mine[i] == theirs[i]) continue;
    if (to_ebcdic && mine[i] == 0x15 && theirs[i] == 0x25) continue;  // the design's newline
    char msg[160];
    std::snprintf(msg, sizeof msg, "output differs from ICU at byte %zu: 0x%02X, ICU 0x%02X", i,
                  mine[i], theirs[i]);
    return msg;
  }
  if (a.out_bytes != b.out_bytes)
    return "output is " + std::to_string(a.out_bytes) + " bytes, ICU's " +
           std::to_string(b.out_bytes);
  return {};
}

bool is_zel(engine e) {
  return e == engine::zel_r || e == engine::zel_stop || e == engine::zel_whole;
}

// Opens and checks everything before the timed loop: first the case, then the converters, then one
// trial conversion. Each failure is reported through SkipWithError with a return, so the loop is
// not entered.
void run_job(benchmark::State& state, std::size_t index) {
  const job& j = jobs()[index];
  case_data& c = get_case(*j.cs, j.text, j.small);
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  if (is_zel(j.e) &&
      (j.e == engine::zel_stop ? zel_stopping_codeset(*j.cs) : zel_codeset(*j.cs)) == nullptr) {
    state.SkipWithError("zel cannot open the codeset (are the tables built?)");
    return;
  }
  if (j.e == engine::iconv && iconv_converter(*j.cs, j.d) == iconv_t(-1)) {
    state.SkipWithError("iconv cannot open the code page");
    return;
  }
  const input_view in = input_of(c, j.d, j.e);
  // The bound in bytes for any direction: one UTF-16 unit of two bytes can become four bytes in
  // GB18030, and one native byte can become two bytes of UCS-2. The 64 extra bytes cover shifts on
  // short inputs; 100 input bytes give 464.
  const std::size_t cap = 4 * in.bytes + 64;
  j.zel = j.e == engine::zel_stop ? zel_stopping_codeset(*j.cs) : zel_codeset(*j.cs);
  j.icu = icu_converter(j.cs->icu);
  j.icu_utf8 = icu_converter("UTF-8");
  // The lookups return cached converters, so filling these fields again on each call is cheap. It
  // happens before the check below because run_once and compare_with_icu use them.
  j.cd = iconv_converter(*j.cs, j.d);

  // Checked once per job (Google Benchmark calls this function several times).
  static std::map<std::size_t, std::string> checked;
  // The verdict is stored, not just the fact that the check ran, because every later call for the
  // same job must skip or label itself in the same way.
  auto seen = checked.find(index);
  if (seen == checked.end()) {
    std::string verdict;
    if (is_zel(j.e)) verdict = compare_with_icu(j, in, cap);
    else if (j.e == engine::icu || j.e == engine::iconv)
      verdict = run_once(j, in, scratch(0, cap).data(), cap).error;
    // iconv's tables are not ICU's: a difference in its output is only noted.
    if (verdict.empty() && j.e == engine::iconv) {
      const std::string diff = compare_with_icu(j, in, cap);
      if (!diff.empty()) verdict = "note: " + diff;
    }
    seen = checked.emplace(index, verdict).first;
  }
  if (!seen->second.empty()) {
    // rfind with position 0 tests only for a prefix. A note becomes the label, without its
    // six-character mark, and the job is still timed; other non-empty verdicts skip it.
    if (seen->second.rfind("note: ", 0) == 0) {
      state.SetLabel(seen->second.substr(6));
    } else {
      state.SkipWithError(seen->second.c_str());
      return;
    }
  }

  // Fetched after the check, which may have grown the buffer and moved it.
  unsigned char* out = scratch(0, cap).data();
  for (auto _ : state) {
    const result r = run_once(j, in, out, cap);
    benchmark::DoNotOptimize(r.out_bytes);
    benchmark::ClobberMemory();
  }
  // The rate counts input bytes, so from_ucs2 is measured in UTF-16 bytes and to_ucs2 in native
  // bytes.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.bytes));
  state.counters["input_bytes"] = double(in.bytes);
  if (j.small != 0) state.SetItemsProcessed(std::int64_t(state.iterations()));
}

// The name built here must keep the same form as the one from job_name, since the summary finds
// results by name alone. A large input has no size part, a small one has for instance "64B/".
void add_job(const codeset_case& cs, text_id t, std::size_t small, dir d, engine e) {
  std::string name = std::string(cs.zel) + "/" + bench::text_name(t) + "/";
  if (small != 0) name += std::to_string(small) + "B/";
  if (is_zel(e) || e == engine::icu || e == engine::iconv) name += dir_name(d) + std::string("/");
  else name += "anchor/";
  name += engine_name(e);
  jobs().push_back({&cs, t, small, d, e, name});
}

// Registration order is the run order: for each input, the anchors and then,
// direction by direction, zel, zel in the stopping mode (large inputs only),
// zel's whole-string function, ICU and iconv one after the other.
void register_all() {
  const engine converters[] = {engine::zel_r, engine::zel_stop, engine::zel_whole, engine::icu,
                               engine::iconv};
  const engine per_call[] = {engine::zel_r, engine::zel_whole, engine::icu, engine::iconv};
  for (const codeset_case& cs : codesets()) {
    for (text_id t : cs.texts) {
      // Anchors are registered once per text. Their direction is a placeholder that neither
      // input_of nor the name uses.
      add_job(cs, t, 0, dir::to_ucs2, engine::memcpy_native);
      add_job(cs, t, 0, dir::to_ucs2, engine::widen_native);
      add_job(cs, t, 0, dir::to_ucs2, engine::memcpy_ucs2);
      add_job(cs, t, 0, dir::to_ucs2, engine::narrow_ucs2);
      // For UTF-8 the native form is the UTF-8 form already, so this anchor would repeat
      // memcpy_native.
      if (!is_utf8(cs)) add_job(cs, t, 0, dir::to_ucs2, engine::memcpy_utf8);
      for (dir d : all_dirs) {
        if (is_utf8(cs) && (d == dir::to_utf8 || d == dir::from_utf8)) continue;
        for (engine e : converters) add_job(cs, t, 0, d, e);
      }
    }
  }
  // Per-call cost: the first text of each code page, cut to 64 bytes and 1 KiB.
  for (const codeset_case& cs : codesets()) {
    for (std::size_t small : {std::size_t(64), std::size_t(1024)}) {
      for (dir d : all_dirs) {
        if (is_utf8(cs) && (d == dir::to_utf8 || d == dir::from_utf8)) continue;
        for (engine e : per_call) add_job(cs, cs.texts.front(), small, d, e);
      }
    }
  }
  // Done once the list is complete. The index is handed to run_job, which finds the job with it
  // and also uses it as the key for stored verdicts.
  for (std::size_t i = 0; i < jobs().size(); ++i)
    benchmark::RegisterBenchmark(jobs()[i].name.c_str(), run_job, i);
}

// ---------------------------------------------------------------------------
// Summary: the console output as usual, then Markdown tables of the ratios.

class summary_reporter : public benchmark::ConsoleReporter {
 public:
  struct timing {
    double seconds_per_iteration = 0;
    bool error = false;
    bool median = false;
  };

  // Keeps one timing per benchmark name. With repetitions both single runs and aggregates arrive
  // here; the median is preferred, and the other aggregates are ignored.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate;
      if (median && r.aggregate_name != "median") continue;
      timing& t = results_[r.run_name.function_name];
      // A stored median must not be overwritten by a single run that arrives later.
      if (t.median && !median) continue;
      t.median = median;
      t.error = r.error_occurred;
      t.seconds_per_iteration =
          r.iterations > 0 ? r.cpu_accumulated_time / double(r.iterations) : 0;
      if (median) {  // aggregates report the time per iteration already
        // Dividing by the unit's multiplier brings the time back to seconds: 250 in nanoseconds,
        // over 1e9, is 2.5e-7.
        t.seconds_per_iteration =
            r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      }
    }
  }

  // Missing, failed and zero timings all come back as null, so callers need one test and can
  // divide by the time they get.
  const timing* find(const std::string& name) const {
    auto it = results_.find(name);
    return it == results_.end() || it->second.error || it->second.seconds_per_iteration <= 0
               ? nullptr
               : &it->second;
  }

 private:
  std::map<std::string, timing> results_;
};

// Here middle is a direction name or "anchor", and last is a string from engine_name. The result
// has to match the names add_job makes, character for character.
std::string job_name(const codeset_case& cs, text_id t, std::size_t small, const char* middle,
                     const char* last) {
  std::string name = std::string(cs.zel) + "/" + bench::text_name(t) + "/";
  if (small != 0) name += std::to_string(small) + "B/";
  return name + middle + "/" + last;
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Looks up the timings by name and prints two tables, throughput for the large inputs and time per
// call for the small ones. Rows without a zel result, for example those left out by a benchmark
// filter, are not printed; a missing peer or anchor shows as a dash.
void write_summary(const summary_reporter& rep, std::FILE* f) {
  std::fprintf(f,
               "| code page | text | direction | MB | zel MB/s | zel stop MB/s | zel whole MB/s | "
               "ICU MB/s | "
               "iconv MB/s | zel / best peer | zel / memcpy | zel / widen, narrow | stop / zel |\n"
               "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const codeset_case& cs : codesets()) {
    for (text_id t : cs.texts) {
      const case_data* c = nullptr;
      for (dir d : all_dirs) {
        const auto* zel = rep.find(job_name(cs, t, 0, dir_name(d), "zel"));
        if (zel == nullptr) continue;
        // Fetched only once a row is certain, so that a filtered run does not build large texts
        // just for the summary.
        if (c == nullptr) c = &get_case(cs, t, 0);
        const input_view in = input_of(*c, d, engine::zel_r);
        const double mb = double(in.bytes) / 1e6;
        // Gives 0 when there is no usable timing, which cell turns into a dash. The megabytes are
        // of 1e6 bytes: the default 16 MiB shows as about 16.8.
        auto rate = [&](const char* e) -> double {
          const auto* r = rep.find(job_name(cs, t, 0, dir_name(d), e));
          return r ? mb / r->seconds_per_iteration : 0;
        };
        const char* anchor = d == dir::from_ucs2   ? "memcpy_ucs2"
                             : d == dir::from_utf8 ? (is_utf8(cs) ? "memcpy_native" : "memcpy_utf8")
                                                   : "memcpy_native";
        const auto* m = rep.find(job_name(cs, t, 0, "anchor", anchor));
        // The SSE2 widening of the native bytes (to UCS-2) and narrowing of
        // the units (from UCS-2): the anchors of one-for-one conversions.
        const char* one_for_one = d == dir::to_ucs2     ? "sse2_widen_native"
                                  : d == dir::from_ucs2 ? "sse2_narrow_ucs2"
                                                        : nullptr;
        const auto* wn =
            one_for_one ? rep.find(job_name(cs, t, 0, "anchor", one_for_one)) : nullptr;
        const double z = mb / zel->seconds_per_iteration, w = rate("zel_whole"), icu = rate("icu"),
                     iconv = rate("iconv"), stop = rate("zel_stop");
        // The faster of the two peers, and 0 only when neither has a timing. At 3000 MB/s for zel
        // against 1500 and 900, the ratio column shows 2.00.
        const double peer = std::max(icu, iconv);
        auto cell = [](double v) { return v > 0 ? fmt("%.0f", v) : std::string("-"); };
        std::fprintf(
            f, "| %s | %s | %s | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", cs.zel,
            bench::text_name(t), dir_name(d), mb, cell(z).c_str(), cell(stop).c_str(),
            cell(w).c_str(), cell(icu).c_str(), cell(iconv).c_str(),
            peer > 0 ? fmt("%.2f×", z / peer).c_str() : "-",
            m ? fmt("%.0f %%", 100.0 * z / (mb / m->seconds_per_iteration)).c_str() : "-",
            wn ? fmt("%.0f %%", 100.0 * z / (mb / wn->seconds_per_iteration)).c_str() : "-",
            stop > 0 ? fmt("%.2f", stop / z).c_str() : "-");
      }
    }
  }
  std::fprintf(f,
               "\n| code page | text | input | direction | zel ns/call | zel whole ns/call | "
               "ICU ns/call | iconv ns/call | ICU / zel |\n"
               "|---|---|---|---|---:|---:|---:|---:|---:|\n");
  for (const codeset_case& cs : codesets()) {
    for (std::size_t small : {std::size_t(64), std::size_t(1024)}) {
      for (dir d : all_dirs) {
        const text_id t = cs.texts.front();
        const auto* zel = rep.find(job_name(cs, t, small, dir_name(d), "zel"));
        if (zel == nullptr) continue;
        const input_view in = input_of(get_case(cs, t, small), d, engine::zel_r);
        // The time per call in nanoseconds. The last column divides ICU's time by zel's, so a
        // value above 1 means that zel is faster.
        auto ns = [&](const char* e) -> double {
          const auto* r = rep.find(job_name(cs, t, small, dir_name(d), e));
          return r ? r->seconds_per_iteration * 1e9 : 0;
        };
        auto cell = [](double v) { return v > 0 ? fmt("%.0f", v) : std::string("-"); };
        const double z = ns("zel"), icu = ns("icu");
        // Prints the actual input size, not the limit: 64 single-byte characters are 128 B in the
        // from_ucs2 row.
        std::fprintf(f, "| %s | %s | %zu B | %s | %s | %s | %s | %s | %s |\n", cs.zel,
                     bench::text_name(t), in.bytes, dir_name(d), cell(z).c_str(),
                     cell(ns("zel_whole")).c_str(), cell(icu).c_str(), cell(ns("iconv")).c_str(),
                     icu > 0 ? fmt("%.2f×", icu / z).c_str() : "-");
      }
    }
  }
}

}  // namespace

// Sets the table directory before any codeset is opened, takes its own flags out of the arguments
// and passes the rest to Google Benchmark. The summary can only be written after the run, from
// what the reporter collected.
int main(int argc, char** argv) {
  // The tables of the build tree, unless the caller names a directory.
  setenv("ZELDIR", ZEL_BENCH_TABLE_DIR, 0);

  std::vector<char*> args;
  std::string summary_path;
  bool min_time_given = false;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--summary=", 10) == 0) {
      summary_path = a + 10;
    } else if (std::strncmp(a, "--mib=", 6) == 0) {
      // A shift by 20 turns MiB into bytes, so --mib=4 gives 4,194,304.
      large_bytes = std::size_t(std::strtoul(a + 6, nullptr, 10)) << 20;
    } else {
      if (std::strncmp(a, "--benchmark_min_time", 20) == 0) min_time_given = true;
      args.push_back(argv[i]);
    }
  }
  // A short minimum time keeps the whole run to a few minutes.
  static char default_min_time[] = "--benchmark_min_time=0.05";
  // Goes right after the program name, which Google Benchmark does not read as a flag.
  if (!min_time_given) args.insert(args.begin() + 1, default_min_time);
  // Counted before the closing null pointer is added, so that n has the meaning of argc.
  int n = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  // Initialize has removed the flags it knows, so whatever is left besides the program name is a
  // mistake and ends the program.
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  register_all();
  summary_reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);

  std::FILE* f = summary_path.empty() ? stdout : std::fopen(summary_path.c_str(), "w");
  if (f == nullptr) {
    std::perror(summary_path.c_str());
    return 1;
  }
  if (f == stdout) std::fputs("\n", f);
  write_summary(rep, f);
  if (f != stdout) std::fclose(f);
  benchmark::Shutdown();
  return 0;
}

// zel_bench_calls: the fixed cost of one call.  A short input (16 bytes of
// native text, and 64) converted by zel's counted dispatcher, by simdutf
// where it has the conversion (UTF-8 and Latin-1 to and from UTF-16, Latin-1
// to and from UTF-8) and by ICU, each with everything opened beforehand, so
// that what is timed is the call itself.  Every zel result is compared with
// ICU's before it is timed.
//
//   zel_bench_calls [--summary=FILE] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "texts.hpp"
#include "zel.h"

#if ZEL_BENCH_SIMDUTF
#include "simdutf.h"
#endif

namespace {

using bench::text_id;

// As for the engines below, the order of this enum matters only where a value is used as an index;
// directions are always turned into text through dir_name.
enum class dir { to_ucs2, from_ucs2, to_utf8, from_utf8 };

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

// The two flags decide which jobs register_all creates. utf8 drops the UTF-8 directions, which
// would convert UTF-8 to itself, and a case with neither flag gets no simdutf job.
struct codeset_case {
  const char* zel;
  const char* icu;
  text_id text;
  bool latin1;  // simdutf has the conversions of this code page
  bool utf8;    // the code page is UTF-8 itself
};

const codeset_case cases[] = {
    {"UTF8", "UTF-8", text_id::en, false, true},
    {"UTF8", "UTF-8", text_id::fr_de, false, true},
    {"ISO88591", "ISO-8859-1", text_id::en, true, false},
    {"ISO88591", "ISO-8859-1", text_id::fr_de_latin1, true, false},
    {"CP1252", "ibm-5348_P100-1997", text_id::en, false, false},
};

struct input {
  std::vector<char> native;  // at most `size` bytes, whole characters
  std::vector<ucs2_t> ucs2;
  std::vector<char> utf8;
  std::string error;
};

// Tries ever longer prefixes and keeps the last one whose native form fits in size bytes, then
// derives the UTF-8 form from it. Starting again from the front each time is affordable because
// the sizes are tiny and the work is done before timing.
input make_input(const codeset_case& c, std::size_t size) {
  input in;
  const std::u16string text = bench::make_text(c.text, 4 * size);
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(c.icu, &err);
  if (U_FAILURE(err)) {
    in.error = std::string("ICU cannot open ") + c.icu;
    return in;
  }
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  // The longest prefix of whole characters whose native form fits.
  for (std::size_t units = 1; units <= text.size(); ++units) {
    // A prefix ending in a high surrogate would cut a pair in half, so that length is passed over
    // and the next one takes in both units.
    if ((text[units - 1] & 0xFC00) == 0xD800) continue;
    std::vector<char> out(4 * units + 8);
    err = U_ZERO_ERROR;
    const std::int32_t n = ucnv_fromUChars(cnv, out.data(), std::int32_t(out.size()), text.data(),
                                           std::int32_t(units), &err);
    // Stops at the first prefix that is too long or cannot be encoded, keeping the one accepted
    // before it. With a limit of 16, a 15-byte prefix followed by a two-byte character would reach
    // 17, so the input stays at 15 bytes.
    if (U_FAILURE(err) || std::size_t(n) > size) break;
    in.native.assign(out.begin(), out.begin() + n);
    in.ucs2.assign(text.begin(), text.begin() + std::ptrdiff_t(units));
  }
  ucnv_close(cnv);
  // Three bytes per unit is the most UTF-8 needs, since a surrogate pair takes four bytes for two
  // units.
  std::vector<char> u8(3 * in.ucs2.size() + 8);
  std::int32_t n = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(u8.data(), std::int32_t(u8.size()), &n,
              reinterpret_cast<const UChar*>(in.ucs2.data()), std::int32_t(in.ucs2.size()), &err);
  in.utf8.assign(u8.begin(), u8.begin() + n);
  return in;
}

enum class engine { zel, simdutf, icu };

// Each job has its own copy of the input, while copying a job copies only the pointers to its
// converters. run_job depends on this when it makes an ICU twin of a job.
struct job {
  const codeset_case* c;
  std::size_t size;
  dir d;
  engine e;
  input in;
  cs_t* cs = nullptr;
  UConverter* icu = nullptr;
  UConverter* icu_utf8 = nullptr;
};

std::vector<job>& jobs() {
  static std::vector<job> list;
  return list;
}

// Returns the input for the job's direction and sets count in units of that input: UTF-16 units
// for from_ucs2, bytes for the others.
const void* input_of(const job& j, std::size_t* count) {
  switch (j.d) {
    case dir::to_ucs2:
    case dir::to_utf8:
      *count = j.in.native.size();
      return j.in.native.data();
    case dir::from_ucs2:
      *count = j.in.ucs2.size();
      return j.in.ucs2.data();
    case dir::from_utf8:
      *count = j.in.utf8.size();
      return j.in.utf8.data();
  }
  return nullptr;
}

// One conversion into out; the number of output bytes, or -1.
long run_once(job& j, unsigned char* out, std::size_t cap) {
  std::size_t count = 0;
  const void* src = input_of(j, &count);
  switch (j.e) {
    case engine::zel: {
      // One call to the dispatcher with no ending call after it, which is enough here because the
      // code pages in cases have no shift states. Success means CONV_DONE with no input left;
      // anything else gives -1.
      size_t inleft = count, outleft;
      int status = -1;
      if (j.d == dir::from_ucs2) {
        const ucs2_t* p = static_cast<const ucs2_t*>(src);
        char* o = reinterpret_cast<char*>(out);
        outleft = cap;
        status = zel_from_ucs2_r(j.cs, &p, &inleft, &o, &outleft);
        return status == CONV_DONE && inleft == 0 ? long(cap - outleft) : -1;
      }
      const char* p = static_cast<const char*>(src);
      if (j.d == dir::to_ucs2) {
        ucs2_t* o = reinterpret_cast<ucs2_t*>(out);
        outleft = cap / 2;
        status = zel_to_ucs2_r(j.cs, &p, &inleft, &o, &outleft);
        // outleft counts 16-bit units and is doubled to get bytes. With cap 1024 and 16 units
        // written, outleft falls from 512 to 496, and 1024 - 992 gives 32 bytes.
        return status == CONV_DONE && inleft == 0 ? long(cap - 2 * outleft) : -1;
      }
      char* o = reinterpret_cast<char*>(out);
      outleft = cap;
      status = j.d == dir::to_utf8 ? zel_to_utf8_r(j.cs, &p, &inleft, &o, &outleft)
                                   : zel_from_utf8_r(j.cs, &p, &inleft, &o, &outleft);
      return status == CONV_DONE && inleft == 0 ? long(cap - outleft) : -1;
    }
    case engine::simdutf: {
#if ZEL_BENCH_SIMDUTF
      const char* s = static_cast<const char*>(src);
      char* o = reinterpret_cast<char*>(out);
      char16_t* u = reinterpret_cast<char16_t*>(out);
      const char16_t* su = static_cast<const char16_t*>(src);
      if (j.c->utf8) {
        // simdutf returns the number of units written, doubled here to bytes. It returns 0 for
        // invalid input, which run_job's comparison with ICU would show as a different length.
        if (j.d == dir::to_ucs2) return 2 * long(simdutf::convert_utf8_to_utf16le(s, count, u));
        if (j.d == dir::from_ucs2) return long(simdutf::convert_utf16le_to_utf8(su, count, o));
        return -1;
      }
      switch (j.d) {
        case dir::to_ucs2:
          return 2 * long(simdutf::convert_latin1_to_utf16le(s, count, u));
        case dir::from_ucs2:
          return long(simdutf::convert_utf16le_to_latin1(su, count, o));
        case dir::to_utf8:
          return long(simdutf::convert_latin1_to_utf8(s, count, o));
        case dir::from_utf8:
          return long(simdutf::convert_utf8_to_latin1(s, count, o));
      }
#endif
      return -1;
    }
    case engine::icu: {
      UErrorCode err = U_ZERO_ERROR;
      const char* s = static_cast<const char*>(src);
      char* t = reinterpret_cast<char*>(out);
      switch (j.d) {
        case dir::to_ucs2: {
          // The converter is used again on each pass of the timed loop, so it has to start from a
          // clean state.
          ucnv_resetToUnicode(j.icu);
          UChar* u = reinterpret_cast<UChar*>(out);
          ucnv_toUnicode(j.icu, &u, u + cap / 2, &s, s + count, nullptr, true, &err);
          t = reinterpret_cast<char*>(u);
          break;
        }
        case dir::from_ucs2: {
          ucnv_resetFromUnicode(j.icu);
          const UChar* u = static_cast<const UChar*>(src);
          ucnv_fromUnicode(j.icu, &t, t + cap, &u, u + count, nullptr, true, &err);
          break;
        }
        case dir::to_utf8:
          // ICU goes through its own pivot buffer because the pivot arguments are null. The two
          // true arguments reset both converters and mark the end of the input, so this branch has
          // no reset call of its own.
          ucnv_convertEx(j.icu_utf8, j.icu, &t, t + cap, &s, s + count, nullptr, nullptr, nullptr,
                         nullptr, true, true, &err);
          break;
        case dir::from_utf8:
          ucnv_convertEx(j.icu, j.icu_utf8, &t, t + cap, &s, s + count, nullptr, nullptr, nullptr,
                         nullptr, true, true, &err);
          break;
      }
      return U_FAILURE(err) ? -1 : long(t - reinterpret_cast<char*>(out));
    }
  }
  return -1;
}

void run_job(benchmark::State& state, std::size_t index) {
  job& j = jobs()[index];
  if (!j.in.error.empty()) {
    state.SkipWithError(j.in.error.c_str());
    return;
  }
  // Ample for these inputs: 64 native bytes become at most 64 UTF-16 units, or 128 bytes.
  unsigned char out[1024], want[1024];
  // A trial run before timing, so that a failing conversion is reported instead of measured.
  const long n = run_once(j, out, sizeof out);
  if (n < 0) {
    state.SkipWithError("the conversion failed");
    return;
  }
  if (j.e != engine::icu) {  // the same bytes as ICU's
    job icu = j;
    icu.e = engine::icu;
    const long m = run_once(icu, want, sizeof want);
    // The lengths are compared first, so memcmp reads only bytes that both conversions wrote.
    if (m != n || std::memcmp(out, want, std::size_t(n)) != 0) {
      state.SkipWithError("the output differs from ICU's");
      return;
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_once(j, out, sizeof out));
    benchmark::ClobberMemory();
  }
  std::size_t count = 0;
  input_of(j, &count);
  state.counters["input_units"] = double(count);
}

std::string name_of(const job& j) {
  // Indexed by the value of engine, so the order must match that enum. write_summary also relies
  // on "zel" being three characters long at the end of the name.
  static const char* const engines[] = {"zel", "simdutf", "icu"};
  return std::string(j.c->zel) + "/" + bench::text_name(j.c->text) + "/" + std::to_string(j.size) +
         "B/" + dir_name(j.d) + "/" + engines[int(j.e)];
}

void register_all() {
  for (const codeset_case& c : cases) {
    for (std::size_t size : {std::size_t(16), std::size_t(64)}) {
      // One input serves all directions and engines of this code page and size, so their times are
      // for the same text.
      const input in = make_input(c, size);
      for (dir d : {dir::to_ucs2, dir::from_ucs2, dir::to_utf8, dir::from_utf8}) {
        if (c.utf8 && (d == dir::to_utf8 || d == dir::from_utf8)) continue;
        for (engine e : {engine::zel, engine::simdutf, engine::icu}) {
#if !ZEL_BENCH_SIMDUTF
          if (e == engine::simdutf) continue;
#endif
          if (e == engine::simdutf && !c.utf8 && !c.latin1) continue;
          job j{&c, size, d, e, in};
          UErrorCode err = U_ZERO_ERROR;
          // Converters are opened here, ahead of any timing, and belong to one job each, apart
          // from utf8_cs, which the UTF-8 jobs share. If zel cannot open its codeset, the ICU and
          // simdutf jobs are marked with the same error and skipped too.
          j.cs = c.utf8 ? utf8_cs : zel_cs_new(c.zel);
          j.icu = ucnv_open(c.icu, &err);
          j.icu_utf8 = ucnv_open("UTF-8", &err);
          if (j.cs == nullptr) j.in.error = "zel cannot open the codeset (are the tables built?)";
          jobs().push_back(std::move(j));
        }
      }
    }
  }
  // Runs after the list is complete, and passes the index by which run_job finds its job.
  for (std::size_t i = 0; i < jobs().size(); ++i)
    benchmark::RegisterBenchmark(name_of(jobs()[i]).c_str(), run_job, i);
}

// Google Benchmark's table, then a Markdown one of the nanoseconds per call.
class summary_reporter : public benchmark::ConsoleReporter {
 public:
  // Stores nanoseconds per call under the benchmark's name. Failed runs are left out, and once a
  // median has been seen, single runs no longer replace it.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate;
      if (median && r.aggregate_name != "median") continue;
      const std::string name = r.run_name.function_name;
      if (!median && medians_.count(name)) continue;
      // Both branches end in nanoseconds. A median is first brought from its display unit to
      // seconds; a single run divides its total by the iterations, so 0.05 s over 1,000,000
      // iterations is 50 ns.
      double ns = median
                      ? r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9
                      : r.cpu_accumulated_time / double(r.iterations) * 1e9;
      if (median) medians_.insert(name);
      ns_[name] = ns;
    }
  }
  // Returns 0 for a name without a result, which write_summary shows as a dash or, for zel, takes
  // as a reason to drop the row.
  double ns(const std::string& name) const {
    auto it = ns_.find(name);
    return it == ns_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> ns_;
  std::set<std::string> medians_;
};

void write_summary(const summary_reporter& rep, std::FILE* f) {
  std::fprintf(f,
               "| code page | text | input | direction | zel ns/call | simdutf ns/call | "
               "ICU ns/call | zel - simdutf |\n|---|---|---|---|---:|---:|---:|---:|\n");
  for (const job& j : jobs()) {
    if (j.e != engine::zel) continue;
    const std::string base = name_of(j);
    // Cuts the final "zel" off the name, leaving the part that the three engines of one row have
    // in common.
    const std::string stem = base.substr(0, base.size() - 3);
    const double z = rep.ns(stem + "zel"), s = rep.ns(stem + "simdutf"), i = rep.ns(stem + "icu");
    if (z <= 0) continue;
    std::size_t count = 0;
    input_of(j, &count);
    // The count is in units, so the 16-bit input is doubled to print a size in bytes.
    const std::size_t bytes = j.d == dir::from_ucs2 ? 2 * count : count;
    auto cell = [](double v) {
      char b[32];
      if (v > 0) std::snprintf(b, sizeof b, "%.1f", v);
      else std::snprintf(b, sizeof b, "-");
      return std::string(b);
    };
    char diff[32] = "-";
    // The sign is always printed: 12.0 ns for zel against 9.5 for simdutf gives +2.5, meaning that
    // zel takes longer.
    if (s > 0) std::snprintf(diff, sizeof diff, "%+.1f", z - s);
    std::fprintf(f, "| %s | %s | %zu B | %s | %s | %s | %s | %s |\n", j.c->zel,
                 bench::text_name(j.c->text), bytes, dir_name(j.d), cell(z).c_str(),
                 cell(s).c_str(), cell(i).c_str(), diff);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before register_all, which opens the codesets. The last argument, 0, keeps a value
  // the caller has already set.
  setenv("ZELDIR", ZEL_BENCH_TABLE_DIR, 0);
  std::vector<char*> args;
  std::string summary_path;
  for (int i = 0; i < argc; ++i) {
    // The program's own flag is held back, because ReportUnrecognizedArguments would reject it.
    if (std::strncmp(argv[i], "--summary=", 10) == 0) summary_path = argv[i] + 10;
    else args.push_back(argv[i]);
  }
  int n = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  register_all();
  summary_reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::FILE* f = summary_path.empty() ? stdout : std::fopen(summary_path.c_str(), "w");
  if (f == nullptr) {
    std::perror(summary_path.c_str());
    return 1;
  }
  write_summary(rep, f);
  if (f != stdout) std::fclose(f);
  benchmark::Shutdown();
  return 0;
}

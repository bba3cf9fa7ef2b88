// zel_bench_open: what opening a codeset costs, beside ICU's ucnv_open.
//
// For each codeset, four cases per engine:
//   CODESET/first/zel    zel_cs_new + zel_cs_free of a codeset no descriptor
//                        holds, after zel_uninit emptied the image cache: the
//                        table is read and validated;
//   CODESET/repeat/zel   zel_cs_new + zel_cs_free while another descriptor of
//                        the codeset is open (its image is shared);
//   CODESET/first/icu    ucnv_open + ucnv_close after ucnv_flushCache;
//   CODESET/repeat/icu   ucnv_open + ucnv_close while another converter of the
//                        same name is open;
// and CODESET/memory/ENGINE opens 1000 descriptors (converters) of one
// codeset and reports the heap bytes each one adds (glibc's mallinfo2), the
// shared image included once for all (zel: the record, its allocator
// header, and a thousandth of the image; ICU keeps its shared data in the
// mapped data file).
//
// The name goes through the whole lookup each time: zel normalises it and
// consults the aliases file, ICU resolves its alias table.  The tables are
// those of the build tree (ZELDIR overrides that).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zel.h"

namespace {

struct codeset_case {
  const char* zel;  // name given to zel_cs_new
  const char* icu;  // ICU converter of the same mappings (tables/codesets.tsv)
};

const codeset_case cases[] = {
    {"UTF-8", "UTF-8"},
    {"CP1252", "ibm-5348_P100-1997"},
    {"CP037", "ibm-37_P100-1995"},
    {"Shift_JIS", "ibm-943_P15A-2003"},
    {"GBK", "windows-936-2000"},
    {"BIG5", "windows-950-2000"},
    {"EUC-JP", "euc-jp-2007"},
    {"EUC-TW", "euc-tw-2014"},
    {"CP930", "ibm-930_P120-1999"},
    {"GB18030", "gb18030"},
};

constexpr int memory_descriptors = 1000;

std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

UConverter* icu_open(const char* name, benchmark::State& state) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name, &err);
  if (U_FAILURE(err) || c == nullptr) state.SkipWithError("ucnv_open failed");
  return c;
}

void zel_first(benchmark::State& state, const codeset_case& c) {
  for (auto _ : state) {
    state.PauseTiming();
    zel_uninit();  // releases the cached images no descriptor uses
    state.ResumeTiming();
    cs_t* cs = zel_cs_new(c.zel);
    if (cs == nullptr) {
      state.SkipWithError("zel_cs_new failed");
      break;
    }
    benchmark::DoNotOptimize(cs);
    zel_cs_free(cs);
  }
}

void zel_repeat(benchmark::State& state, const codeset_case& c) {
  cs_t* held = zel_cs_new(c.zel);
  if (held == nullptr) {
    state.SkipWithError("zel_cs_new failed");
    return;
  }
  for (auto _ : state) {
    cs_t* cs = zel_cs_new(c.zel);
    benchmark::DoNotOptimize(cs);
    zel_cs_free(cs);
  }
  zel_cs_free(held);
}

void icu_first(benchmark::State& state, const codeset_case& c) {
  for (auto _ : state) {
    state.PauseTiming();
    ucnv_flushCache();
    state.ResumeTiming();
    UConverter* u = icu_open(c.icu, state);
    if (u == nullptr) break;
    benchmark::DoNotOptimize(u);
    ucnv_close(u);
  }
}

void icu_repeat(benchmark::State& state, const codeset_case& c) {
  UConverter* held = icu_open(c.icu, state);
  if (held == nullptr) return;
  for (auto _ : state) {
    UConverter* u = icu_open(c.icu, state);
    benchmark::DoNotOptimize(u);
    ucnv_close(u);
  }
  ucnv_close(held);
}

void zel_memory(benchmark::State& state, const codeset_case& c) {
  std::vector<cs_t*> all(memory_descriptors);
  for (auto _ : state) {
    state.PauseTiming();
    zel_uninit();
    zel_cs_free(zel_cs_new("UTF-8"));  // the aliases file parsed, no image cached
    const std::size_t before = heap_in_use();
    state.ResumeTiming();
    for (cs_t*& cs : all) cs = zel_cs_new(c.zel);
    state.PauseTiming();
    state.counters["bytes_per_descriptor"] = double(heap_in_use() - before) / memory_descriptors;
    for (cs_t* cs : all) zel_cs_free(cs);
    state.ResumeTiming();
  }
}

void icu_memory(benchmark::State& state, const codeset_case& c) {
  std::vector<UConverter*> all(memory_descriptors);
  for (auto _ : state) {
    state.PauseTiming();
    ucnv_flushCache();
    const std::size_t before = heap_in_use();
    state.ResumeTiming();
    for (UConverter*& u : all) u = icu_open(c.icu, state);
    state.PauseTiming();
    state.counters["bytes_per_descriptor"] = double(heap_in_use() - before) / memory_descriptors;
    for (UConverter* u : all) ucnv_close(u);
    state.ResumeTiming();
  }
}

void register_all() {
  for (const codeset_case& c : cases) {
    std::string n = c.zel;
    benchmark::RegisterBenchmark((n + "/first/zel").c_str(), zel_first, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((n + "/first/icu").c_str(), icu_first, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((n + "/repeat/zel").c_str(), zel_repeat, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((n + "/repeat/icu").c_str(), icu_repeat, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((n + "/memory/zel").c_str(), zel_memory, c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((n + "/memory/icu").c_str(), icu_memory, c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("ZELDIR", ZEL_BENCH_TABLE_DIR, 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  zel_uninit();
  return 0;
}

// zel_first_use: a fresh process whose threads all make their first calls
// into the library at the same moment.  Run by test_threads (many times,
// under ThreadSanitizer in the `tsan` preset) with ZELDIR and ZEL_CODESET
// set; nothing is initialised and no table is loaded before the threads
// start.
//
//   zel_first_use THREADS
//
// Every thread waits at a barrier, then: opens a codeset (each thread one of
// the fixtures, several threads the same one), converts a sample to UTF-8 and
// back through it, converts the sample through the null descriptor (the
// default codeset, initialised by whichever thread comes first), asks for
// the default's name and table, and frees its descriptor.  Afterwards the
// main thread computes the same results on its own; every thread's must
// equal them, which they would not if a thread had used the default before
// initialisation finished or an EBCDIC table before the "930variant" check
// was made.  Exit status 0 when all agree; 1 with a message otherwise.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zel.h"

namespace {

const char* const names[] = {"FIXSBCS",       "FIXEBCDIC",    "FIXDBCS",    "FIXMBCS", "FIXMBCS4",
                             "FIXEBCDICDBCS", "FIXEBCDIC930", "FIXGB18030", "UTF8"};
constexpr std::size_t name_count = sizeof names / sizeof names[0];

// UTF-8 text with ASCII, lower-case Latin (what the marker changes in the
// EBCDIC codesets), Latin-1, CJK and kana.
const char sample[] =
    "Hello, world: abc xyz ~`^ caf\xC3\xA9 \xE2\x82\xAC "
    "\xE3\x81\x82\xE3\x82\xA2\xE4\xB8\x80\xE4\xBA\x8C\xEF\xBD\xB1 \xE6\xBC\xA2\xE5\xAD\x97\n";

struct result {
  std::string native;      // the sample from UTF-8 in the thread's codeset
  std::string back;        // that native text to UTF-8
  std::string by_default;  // the sample from UTF-8 in the default codeset
  std::string default_name;
  std::size_t default_table = 0;  // the default's image size
  bool opened = false;
};

std::string from_utf8(cs_t* cs, const char* text) {
  char out[1024];
  const ptrdiff_t n = zel_from_utf8(cs, text, -1, out, sizeof out);
  return n > 0 ? std::string(out, std::size_t(n)) : std::string("<failed>");
}

std::string to_utf8(cs_t* cs, const std::string& native) {
  char out[2048];
  const ptrdiff_t n = zel_to_utf8(cs, native.c_str(), -1, out, sizeof out);
  return n > 0 ? std::string(out, std::size_t(n)) : std::string("<failed>");
}

result work(const char* name) {
  result r;
  cs_t* cs = zel_cs_new(name);
  r.opened = cs != nullptr;
  if (cs != nullptr) {
    r.native = from_utf8(cs, sample);
    r.back = to_utf8(cs, r.native);
  }
  r.by_default = from_utf8(nullptr, sample);
  r.default_name = zel_get_cs_name(nullptr);
  zel_cs_table(nullptr, &r.default_table);
  zel_cs_free(cs);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 16;
  if (threads < 1) return 2;
  pthread_barrier_t start;
  pthread_barrier_init(&start, nullptr, unsigned(threads));
  std::vector<result> got{std::size_t(threads)};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      pthread_barrier_wait(&start);
      got[std::size_t(t)] = work(names[std::size_t(t) % name_count]);
    });
  }
  for (std::thread& th : pool) th.join();
  pthread_barrier_destroy(&start);

  int bad = 0;
  for (int t = 0; t < threads; ++t) {
    const result want = work(names[std::size_t(t) % name_count]);
    const result& r = got[std::size_t(t)];
    const char* what = nullptr;
    if (!r.opened || !want.opened) what = "open";
    else if (r.native != want.native || r.back != want.back) what = "conversion";
    else if (r.by_default != want.by_default) what = "default conversion";
    else if (r.default_name != want.default_name) what = "default name";
    else if (r.default_table != want.default_table) what = "default table";
    if (what != nullptr) {
      std::fprintf(stderr, "zel_first_use: thread %d (%s): %s differs (default %s, expected %s)\n",
                   t, names[std::size_t(t) % name_count], what, r.default_name.c_str(),
                   want.default_name.c_str());
      ++bad;
    }
  }
  zel_uninit();
  return bad == 0 ? 0 : 1;
}

// Threads: any number of threads convert at the same time, each with a
// descriptor of its own (opened in the thread, or a copy of a shared
// descriptor, which shares its read-only table image), and the default
// codeset serves the functions that work on private copies.  Every thread's
// results are compared with those computed on one thread.  Fresh processes
// (zel_first_use) check first use from many threads at once; descriptors of
// the same and of different codesets are opened and released concurrently
// while a table file is replaced.  Under ThreadSanitizer (the `tsan` preset)
// a data race in any of this fails the test.  One conversion at a time per
// descriptor is left to the caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../codeset/image.hpp"
#include "codeset/codeset.hpp"
#include "zel.h"

extern char** environ;

namespace {

constexpr int thread_count = 8;
constexpr int rounds = 6;

// The fixture tables (one of each family) by name, opened through ZELDIR.
const char* const codeset_names[] = {"FIXSBCS",      "FIXEBCDIC",  "FIXDBCS",
                                     "FIXMBCS",      "FIXMBCS4",   "FIXEBCDICDBCS",
                                     "FIXEBCDIC930", "FIXGB18030", "UTF8"};

// Text that reaches every kind of character of the fixtures: ASCII, Latin,
// CJK, kana, characters beyond the BMP, and unmapped ones.
std::vector<ucs2_t> sample_units() {
  std::vector<ucs2_t> u;
  const char32_t cps[] = {'H',    'e',     'l',    'l',    'o',    ' ',    0xE9,
                          0xFC,   0x20AC,  0x3042, 0x30A2, 0x4E00, 0x4E8C, 0xFF71,
                          0x3000, 0x1F600, 0xFFFD, '\n',   0x00A3, 0x6F22, 0x5B57};
  for (unsigned k = 0; k < 40; ++k)
    for (char32_t c : cps) {
      if (c > 0xFFFF) {
        u.push_back(ucs2_t(0xD800 + ((c - 0x10000) >> 10)));
        u.push_back(ucs2_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        u.push_back(ucs2_t(c + k % 3));
      }
    }
  return u;
}

// What one codeset gives for the sample, computed on one thread.
struct expected {
  std::string native;         // the sample from UCS-2
  std::vector<ucs2_t> units;  // native back to UCS-2
  std::string utf8;           // native to UTF-8
  std::string native_again;   // that UTF-8 back to native
};

// Converts in pieces of `step` units, the way a streaming caller does.
template <class In, class Out>
std::vector<Out> convert(int (*fn)(cs_t*, const In**, size_t*, Out**, size_t*), cs_t* cs,
                         const std::vector<In>& in, std::size_t step, bool closing) {
  std::vector<Out> out;
  Out buf[64];
  std::size_t pos = 0;
  while (pos < in.size()) {
    const In* p = in.data() + pos;
    size_t left = std::min(step, in.size() - pos);
    for (;;) {
      Out* o = buf;
      size_t room = sizeof buf / sizeof buf[0];
      const int st = fn(cs, &p, &left, &o, &room);
      out.insert(out.end(), buf, o);
      if (st != CONV_FULL) break;
    }
    const std::size_t used = std::size_t(p - (in.data() + pos));
    if (used == 0) {  // a character cut by the piece: take a larger piece
      step += 4;
      continue;
    }
    pos += used;
  }
  if (closing) {
    const In* none = nullptr;
    size_t zero = 0;
    Out* o = buf;
    size_t room = sizeof buf / sizeof buf[0];
    fn(cs, &none, &zero, &o, &room);
    out.insert(out.end(), buf, o);
  }
  return out;
}

expected run_all(cs_t* cs, const std::vector<ucs2_t>& sample, std::size_t step) {
  expected e;
  const std::vector<char> native = convert<ucs2_t, char>(zel_from_ucs2_r, cs, sample, step, true);
  e.native.assign(native.begin(), native.end());
  e.units = convert<char, ucs2_t>(zel_to_ucs2_r, cs, native, step, false);
  const std::vector<char> utf8 = convert<char, char>(zel_to_utf8_r, cs, native, step, false);
  e.utf8.assign(utf8.begin(), utf8.end());
  const std::vector<char> again = convert<char, char>(zel_from_utf8_r, cs, utf8, step, true);
  e.native_again.assign(again.begin(), again.end());
  return e;
}

bool same(const expected& a, const expected& b) {
  return a.native == b.native && a.units == b.units && a.utf8 == b.utf8 &&
         a.native_again == b.native_again;
}

class threads : public testing::Test {
 protected:
  void SetUp() override {
    setenv("ZELDIR", ZEL_FIXTURE_DIR, 1);
    setenv("ZEL_CODESET", "FIXDBCS", 1);
    unsetenv("BINDIR");
    zel_uninit();
    zel_init();  // on this thread, before any other starts
    ASSERT_EQ(zel_get_def_cs()->type, CS_ASCII_DBCS);
    for (const char* n : codeset_names) {
      cs_t* cs = zel_cs_new(n);
      ASSERT_NE(cs, nullptr) << n;
      shared_.push_back(cs);
    }
  }
  void TearDown() override {
    for (cs_t* cs : shared_) zel_cs_free(cs);
    zel_uninit();
    unsetenv("ZEL_CODESET");
    unsetenv("ZELDIR");
  }
  std::vector<cs_t*> shared_;
};

TEST_F(threads, converting_with_own_descriptors_and_shared_tables) {
  const std::vector<ucs2_t> sample = sample_units();
  std::vector<expected> want;
  for (cs_t* cs : shared_) want.push_back(run_all(cs, sample, 1000000));

  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < thread_count; ++t) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < shared_.size(); ++k) {
          const std::size_t step = std::size_t(1 + (t * 7 + r * 3 + int(k)) % 23);
          // Even threads open their own descriptor; odd ones copy the shared
          // one, so that their copies share its table image.
          cs_t* own = nullptr;
          cs_t copy;
          cs_t* cs;
          if (t % 2 == 0) {
            own = zel_cs_new(codeset_names[k]);
            if (own == nullptr) {
              ++failures;
              continue;
            }
            cs = own;
          } else {
            copy = *shared_[k];
            cs = &copy;
          }
          if (!same(run_all(cs, sample, step), want[k])) ++mismatches;
          zel_cs_free(own);
        }
      }
    });
  }
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(threads, default_codeset_and_string_functions_on_private_copies) {
  // Whole-string conversion, scans, case mapping and classification with a
  // null descriptor: each works on a private copy of the default, or on no
  // descriptor at all.
  const std::string text =
      "abc \x82\xA0\x82\xA2 def\x81\x5C"
      "xyz Hello";
  std::vector<char> utf8_want(256);
  const ptrdiff_t utf8_len =
      zel_to_utf8(nullptr, text.c_str(), -1, utf8_want.data(), utf8_want.size());
  ASSERT_GT(utf8_len, 0);
  std::vector<ucs2_t> ucs2_want(256);
  const ptrdiff_t ucs2_len =
      zel_to_ucs2(nullptr, text.c_str(), -1, ucs2_want.data(), ucs2_want.size());
  ASSERT_GT(ucs2_len, 0);
  const size_t nlen_want = zel_strnlen(nullptr, text.c_str(), 1000);
  std::string upper_want = text;
  zel_strupper(nullptr, nullptr, upper_want.data());

  std::atomic<int> mismatches{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < thread_count; ++t) {
    pool.emplace_back([&] {
      for (int r = 0; r < 200; ++r) {
        char out[256];
        if (zel_to_utf8(nullptr, text.c_str(), -1, out, sizeof out) != utf8_len ||
            std::memcmp(out, utf8_want.data(), std::size_t(utf8_len)) != 0)
          ++mismatches;
        char back[256];
        if (zel_from_utf8(nullptr, out, -1, back, sizeof back) <= 0) ++mismatches;
        ucs2_t units[256];
        if (zel_to_ucs2(nullptr, text.c_str(), -1, units, 256) != ucs2_len ||
            std::memcmp(units, ucs2_want.data(), std::size_t(ucs2_len) * sizeof(ucs2_t)) != 0)
          ++mismatches;
        size_t n = 0;
        char* a = zel_tou_alloc(nullptr, text.data(), text.size(), &n);
        if (a == nullptr) ++mismatches;
        zel_free(a);
        if (zel_strnlen(nullptr, text.c_str(), 1000) != nlen_want) ++mismatches;
        if (zel_strchr(nullptr, text.c_str(), '\\') != nullptr)
          ++mismatches;  // 0x5C is a trail byte
        std::string upper = text;
        zel_strupper(nullptr, nullptr, upper.data());
        if (upper != upper_want) ++mismatches;
        if (zel_stricmp(nullptr, nullptr, text.c_str(), upper.c_str()) != 0) ++mismatches;
        if (zel_towupper(nullptr, 0x00E9) != 0x00C9 || !zel_iswalpha(0x3042)) ++mismatches;
        if (std::strcmp(zel_get_cs_name(nullptr), "FIXDBCS") != 0) ++mismatches;
      }
    });
  }
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(threads, descriptors_opened_and_released_concurrently) {
  // Opening reads files and the aliases file; releasing frees the image.
  // Neither touches data another thread's descriptor uses.
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < thread_count; ++t) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < 20; ++r) {
        const char* n =
            codeset_names[std::size_t(t + r) % (sizeof codeset_names / sizeof *codeset_names)];
        cs_t* cs = zel_cs_new(n);
        if (cs == nullptr || std::strlen(zel_get_cs_name(cs)) == 0) ++failures;
        char name[128];
        get_table_name("fix-sbcs", name, sizeof name);
        if (std::strcmp(name, "FIXSBCS") != 0) ++failures;
        zel_cs_free(cs);
      }
    });
  }
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(threads, first_table_opened_before_threads_when_initialisation_loads_none) {
  // A default codeset without a table: initialisation loads no table, so the
  // one-time marker check has not been made when it returns.  Opening one
  // table-driven codeset on this thread makes it; then threads open EBCDIC
  // descriptors and convert, reading the flag tables the check may narrow.
  zel_uninit();
  zel::reset_marker_check_for_tests();
  setenv("ZEL_CODESET", "UTF8", 1);
  zel_init();
  ASSERT_EQ(zel_get_def_cs()->type, CS_UTF8);
  cs_t* first = zel_cs_new("FIXSBCS");
  ASSERT_NE(first, nullptr);
  const std::vector<ucs2_t> sample = sample_units();
  cs_t* ebcdic = zel_cs_new("FIXEBCDIC930");
  ASSERT_NE(ebcdic, nullptr);
  const expected want = run_all(ebcdic, sample, 1000000);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < thread_count; ++t) {
    pool.emplace_back([&, t] {
      cs_t* cs = zel_cs_new(t % 2 ? "FIXEBCDIC930" : "FIXEBCDIC");
      if (cs == nullptr) {
        ++mismatches;
        return;
      }
      if (t % 2 && !same(run_all(cs, sample, std::size_t(3 + t)), want)) ++mismatches;
      if (t % 2 == 0) run_all(cs, sample, std::size_t(5 + t));
      zel_cs_free(cs);
    });
  }
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  zel_cs_free(ebcdic);
  zel_cs_free(first);
}

// Runs zel_first_use with the environment changes given (a null value
// unsets); returns its exit status (-1 when it did not exit) and its
// standard error in `err`.
int run_first_use(const std::vector<std::pair<std::string, const char*>>& env, int threads,
                  const std::string& err_path) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    bool replaced = false;
    for (const auto& [name, value] : env)
      replaced |= v.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) vars.push_back(v);
  }
  for (const auto& [name, value] : env)
    if (value != nullptr) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string count = std::to_string(threads);
  char* argv[] = {const_cast<char*>(ZEL_FIRST_USE), const_cast<char*>(count.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, ZEL_FIRST_USE, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(first_use, many_threads_at_once_in_fresh_processes) {
  // The fixtures below ZELDIR/codeset/, with and without the "930variant"
  // marker; the default codeset a table, an EBCDIC table the marker changes,
  // the pass-through codeset (the C locale's codeset has no table), or UTF-8
  // with a UTF-8 locale (initialisation then loads no table, and the first
  // load, with the marker check, happens in the threads).
  zel_test::scratch_dir plain, marked;
  for (const zel_test::scratch_dir* d : {&plain, &marked}) {
    d->mkdir("codeset");
    for (const char* n : codeset_names) {
      if (std::strcmp(n, "UTF8") == 0) continue;
      ASSERT_EQ(symlink((std::string(ZEL_FIXTURE_DIR) + "/" + n).c_str(),
                        d->file(std::string("codeset/") + n).c_str()),
                0);
    }
  }
  marked.write("codeset/930variant", "");
  struct setup {
    const zel_test::scratch_dir* dir;
    const char* codeset;
    const char* locale;
  };
  const setup setups[] = {{&plain, "FIXDBCS", "C"},
                          {&marked, "FIXEBCDIC930", "C"},
                          {&marked, nullptr, "C"},
                          {&marked, "UTF8", "C.UTF-8"},
                          {&plain, "FIXGB18030", "C"}};
  constexpr int processes = 30, threads = 16, parallel = 6;
  std::vector<int> status(processes);
  std::vector<std::thread> runners;
  std::atomic<int> next{0};
  for (int r = 0; r < parallel; ++r) {
    runners.emplace_back([&] {
      for (int i; (i = next++) < processes;) {
        const setup& s = setups[std::size_t(i) % (sizeof setups / sizeof *setups)];
        status[std::size_t(i)] = run_first_use({{"ZELDIR", s.dir->path().c_str()},
                                                {"ZEL_CODESET", s.codeset},
                                                {"LC_ALL", s.locale},
                                                {"BINDIR", nullptr}},
                                               threads, plain.file("err" + std::to_string(i)));
      }
    });
  }
  for (std::thread& th : runners) th.join();
  for (int i = 0; i < processes; ++i) {
    std::ifstream f(plain.file("err" + std::to_string(i)));
    const std::string err((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status[std::size_t(i)], 0) << "process " << i << ":\n" << err;
    EXPECT_EQ(err.find("ThreadSanitizer"), std::string::npos) << err;
  }
}

TEST(open_and_release, same_and_different_codesets_while_a_table_is_replaced) {
  // Threads open and release descriptors of the same and of different
  // codesets for a while, some holding theirs across rounds, and check what
  // they convert; meanwhile one thread replaces a table file again and again
  // with images that differ only in header bytes no converter reads, so
  // images are loaded, shared, retired and freed concurrently.
  zel_test::scratch_dir dir;
  dir.mkdir("codeset");
  for (const char* n : codeset_names) {
    if (std::strcmp(n, "UTF8") == 0) continue;
    ASSERT_EQ(symlink((std::string(ZEL_FIXTURE_DIR) + "/" + n).c_str(),
                      dir.file(std::string("codeset/") + n).c_str()),
              0);
  }
  std::ifstream in(std::string(ZEL_FIXTURE_DIR) + "/FIXDBCS", std::ios::binary);
  const std::vector<char> dbcs((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  ASSERT_GT(dbcs.size(), 1760u);
  auto write_variant = [&](int k) {
    std::vector<char> b = dbcs;
    b[100] = char(k);  // header bytes 80-223 are read by no converter
    const std::string tmp = dir.file("codeset/.REPLACED.tmp");
    std::ofstream(tmp, std::ios::binary).write(b.data(), std::streamsize(b.size()));
    return std::rename(tmp.c_str(), dir.file("codeset/REPLACED").c_str()) == 0;
  };
  ASSERT_TRUE(write_variant(0));
  zel_test::env_var zeldir("ZELDIR", dir.path().c_str());
  zel_test::env_var bindir("BINDIR", nullptr);
  zel_test::env_var codeset("ZEL_CODESET", "FIXSBCS");
  zel_uninit();

  std::vector<std::string> names(std::begin(codeset_names), std::end(codeset_names));
  names.push_back("REPLACED");
  names.push_back(dir.file("codeset/FIXMBCS"));  // by path: the same file as FIXMBCS
  // The expected conversions, from descriptors opened on this thread.
  const std::vector<ucs2_t> sample = sample_units();
  std::vector<expected> want;
  for (const std::string& n : names) {
    cs_t* cs = zel_cs_new(n == "REPLACED" ? "FIXDBCS" : n.c_str());
    ASSERT_NE(cs, nullptr) << n;
    want.push_back(run_all(cs, std::vector<ucs2_t>(sample.begin(), sample.begin() + 120), 1000000));
    zel_cs_free(cs);
  }
  zel_uninit();

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, rounds_done{0};
  std::thread replacer([&] {
    for (int k = 1; !stop.load(); ++k) {
      if (!write_variant(k)) ++failures;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> pool;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  const std::vector<ucs2_t> part(sample.begin(), sample.begin() + 120);
  for (int t = 0; t < thread_count; ++t) {
    pool.emplace_back([&, t] {
      cs_t* held = nullptr;
      for (int r = 0; r < 100000 && std::chrono::steady_clock::now() < until; ++r) {
        // Even threads mostly take the same codeset, odd ones go round all.
        const std::size_t k = t % 2 == 0 && r % 4 != 0 ? std::size_t(t / 2) % names.size()
                                                       : std::size_t(t + r) % names.size();
        cs_t* cs = zel_cs_new(names[k].c_str());
        if (cs == nullptr) {
          ++failures;
          continue;
        }
        if (r % 8 == 0 && !same(run_all(cs, part, std::size_t(1 + r % 13)), want[k])) ++failures;
        if (std::strlen(zel_get_cs_name(cs)) == 0) ++failures;
        if (r % 5 == 0) {
          std::swap(cs, held);  // keep this one for a while, release the one kept
        }
        zel_cs_free(cs);
        if (r % 16 == 0 && std::strcmp(zel_get_cs_name(nullptr), "FIXSBCS") != 0) ++failures;
        ++rounds_done;
      }
      zel_cs_free(held);
    });
  }
  for (std::thread& th : pool) th.join();
  stop = true;
  replacer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(rounds_done.load(), thread_count);
  // Nothing is left in use: zel_uninit empties the cache.
  zel_uninit();
  EXPECT_EQ(zel::cached_tables_for_tests(), 0u);
}

}  // namespace

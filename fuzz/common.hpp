// Shared helpers of the fuzz targets: checks that end the run, a small
// deterministic random source driven by the input, exact-size heap copies
// (so that AddressSanitizer sees a one-unit over-read or overrun), a private
// temporary directory, and the codesets the conversion targets run on.
#pragma once

#include <dirent.h>
#include <sanitizer/asan_interface.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zel.h"

namespace zel_fuzz {

// What the current input is doing (codeset, direction), printed with a
// failed check.
inline std::string& context() {
  static std::string c;
  return c;
}

// A failed check is a finding: print it and abort, which libFuzzer reports
// as a crash and saves the input.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\n%s:%d: check failed: %s\n", file, line, what);
  if (!context().empty()) std::fprintf(stderr, "while: %s\n", context().c_str());
  std::abort();
}
#define FUZZ_CHECK(cond)                                      \
  do {                                                        \
    if (!(cond)) ::zel_fuzz::fail(#cond, __FILE__, __LINE__); \
  } while (0)

// Reads the fuzz input from the front, like a byte stream; past the end it
// yields zeros.
class input {
 public:
  input(const std::uint8_t* data, std::size_t size) noexcept : p_(data), n_(size) {}
  std::uint8_t byte() noexcept { return n_ ? (--n_, *p_++) : 0; }
  std::uint32_t u32() noexcept {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return v;
  }
  const std::uint8_t* data() const noexcept { return p_; }
  std::size_t size() const noexcept { return n_; }
  // The next n bytes (fewer at the end), consumed.
  std::vector<std::uint8_t> take(std::size_t n) {
    n = std::min(n, n_);
    std::vector<std::uint8_t> v(p_, p_ + n);
    p_ += n;
    n_ -= n;
    return v;
  }
  std::vector<std::uint8_t> rest() { return take(n_); }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// splitmix64: piece sizes and other choices, reproducible from the input.
class rng {
 public:
  explicit rng(std::uint64_t seed) noexcept : s_(seed) {}
  std::uint64_t next() noexcept {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (0 when n is 0).
  std::size_t below(std::size_t n) noexcept { return n ? std::size_t(next() % n) : 0; }

 private:
  std::uint64_t s_;
};

// A heap block of exactly n elements.  For 0 it is malloc(0), which the
// sanitizer's allocator answers with a unique pointer to no bytes at all.
template <class T>
struct exact {
  explicit exact(std::size_t n) : n_(n), p_(static_cast<T*>(std::malloc(n * sizeof(T)))) {
    if (p_ == nullptr && n > 0) std::abort();
    // The sanitizer's malloc(0) hands out one usable byte; take it back.
    if (n == 0) ASAN_POISON_MEMORY_REGION(p_, 1);
  }
  exact(const T* src, std::size_t n) : exact(n) {
    if (n) std::memcpy(p_, src, n * sizeof(T));
  }
  ~exact() {
    if (n_ == 0 && p_ != nullptr) ASAN_UNPOISON_MEMORY_REGION(p_, 1);
    std::free(p_);
  }
  exact(exact&& o) noexcept : n_(o.n_), p_(o.p_) { o.p_ = nullptr; }
  exact(const exact&) = delete;
  exact& operator=(const exact&) = delete;
  exact& operator=(exact&&) = delete;
  T* get() const noexcept { return p_; }
  std::size_t size() const noexcept { return n_; }

 private:
  std::size_t n_;
  T* p_;
};

// A NUL-terminated copy of bytes in a heap block of exactly size + 1 bytes;
// NUL bytes inside the data stay (so the string ends at the first).
inline exact<char> c_string(const std::uint8_t* p, std::size_t n) {
  exact<char> s(n + 1);
  if (n) std::memcpy(s.get(), p, n);
  s.get()[n] = '\0';
  return s;
}

// A private directory below $TMPDIR (or /tmp), removed with its files when
// the process exits.
inline const std::string& temp_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/zel-fuzz-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    static std::string made(buf.data());
    std::atexit([] {
      // Two levels: the directory and one level of subdirectories.
      auto wipe = [](const std::string& d, auto& self, int depth) -> void {
        if (DIR* dp = opendir(d.c_str())) {
          while (dirent* e = readdir(dp)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            const std::string p = d + "/" + n;
            struct stat st;
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && depth > 0) {
              self(p, self, depth - 1);
              rmdir(p.c_str());
            } else {
              unlink(p.c_str());
            }
          }
          closedir(dp);
        }
      };
      wipe(made, wipe, 2);
      rmdir(made.c_str());
    });
    return made;
  }();
  return dir;
}

// Writes bytes to path (replacing it).
inline void write_file(const std::string& path, const std::uint8_t* p, std::size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (n && std::fwrite(p, 1, n, f) != n) std::abort();
  std::fclose(f);
}

// ---------------------------------------------------------------------------
// Codesets for the conversion targets

struct codeset {
  std::string name;  // file name, or "UTF8" / "OS"
  cs_t* cs;          // the descriptor as opened (copied for every conversion)
};

// The families in a fixed order, so that a seed keeps its meaning when the
// set of tables changes: the input's first byte picks the family, the second
// the codeset within it.
inline constexpr int families[] = {CS_UTF8,       CS_OS,          CS_ASCII_SBCS,  CS_ASCII_DBCS,
                                   CS_ASCII_MBCS, CS_EBCDIC_DBCS, CS_EBCDIC_SBCS, CS_ASCII_GB18030};
inline constexpr int family_count = int(sizeof families / sizeof families[0]);

// Call from LLVMFuzzerInitialize, so the allocations stay outside the runs.
// Every table of the shipped set (ZEL_FUZZ_TABLES, default: the build tree's
// share/zel/codeset) and of the fixtures (ZEL_FUZZ_FIXTURES), opened by path,
// sorted by name within each family.  Opened once; the descriptors stay.
inline const std::vector<std::vector<codeset>>& codesets() {
  // Held through a pointer that is never released, so the descriptors stay
  // reachable to the end (no leak report at exit).
  static const std::vector<std::vector<codeset>>& all = *new std::vector<std::vector<codeset>>([] {
    std::vector<std::vector<codeset>> by_family(family_count);
    auto add = [&](const std::string& name, cs_t* cs) {
      for (int f = 0; f < family_count; ++f)
        if (families[f] == cs->type) by_family[std::size_t(f)].push_back({name, cs});
    };
    add("UTF8", utf8_cs);
    add("OS", os_cs);
    // The search must not wander into the caller's table directories.
    unsetenv("ZELDIR");
    unsetenv("BINDIR");
    std::size_t tables = 0;
    for (const char* env : {"ZEL_FUZZ_TABLES", "ZEL_FUZZ_FIXTURES"}) {
      const char* dir = std::getenv(env);
      if (dir == nullptr)
        dir = std::strcmp(env, "ZEL_FUZZ_TABLES") == 0 ? ZEL_FUZZ_TABLE_DIR : ZEL_FUZZ_FIXTURE_DIR;
      std::vector<std::string> names;
      if (DIR* dp = opendir(dir)) {
        while (dirent* e = readdir(dp))
          if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dp);
      }
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) {
        const std::string path = std::string(dir) + "/" + n;
        if (cs_t* cs = cs_new(path.c_str())) {
          add(n, cs);  // the descriptor (and its image) lives to the end
          ++tables;
        }
      }
    }
    if (tables == 0)
      std::fprintf(stderr,
                   "zel fuzz: no table found in %s or %s (build zel_tables and the fixtures, or "
                   "set ZEL_FUZZ_TABLES / ZEL_FUZZ_FIXTURES); only UTF-8 and pass-through run\n",
                   ZEL_FUZZ_TABLE_DIR, ZEL_FUZZ_FIXTURE_DIR);
    return by_family;
  }());
  return all;
}

// The codeset named by two selector bytes (family, member); a family without
// a table falls back to UTF-8.
inline const codeset& pick_codeset(std::uint8_t family, std::uint8_t member) {
  const auto& all = codesets();
  const auto& fam = all[family % family_count];
  if (fam.empty()) return all[0][0];
  return fam[member % fam.size()];
}

}  // namespace zel_fuzz

// zel_bench_utf: UTF-8 <-> UTF-16 beside simdutf (its single-file copy,
// compiled into this benchmark only) and ICU's direct UTF-8 functions
// (u_strFromUTF8, u_strToUTF8), in one process, on the same texts.
//
// Every engine validates: zel's converters (utf8_cs, zel_to_ucs2_r and
// zel_from_ucs2_r), simdutf's validating conversions
// (convert_utf8_to_utf16le, convert_utf16le_to_utf8) and ICU's.  Before a
// case is timed, zel's output is compared with simdutf's and ICU's.
//
// Two kinds of case:
//   - throughput: the whole text (--kib, default 512 KiB of UTF-8) in one
//     call, in MB/s of UTF-8;
//   - per call: 64 different pieces of the text of about 16, 64 or 256
//     bytes of UTF-8 (whole characters), one call each, in ns per call.
// Each case is run in repetitions of at least 20 ms (--reps, default 5) and
// the median is reported; the summary gives zel / simdutf for every case
// and the geometric means.  Run it pinned to one core (taskset -c N).
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "simdutf.h"
#include "texts.hpp"
#include "zel.h"

namespace {

using bench::text_id;

const text_id texts[] = {text_id::en,       text_id::fr_de,    text_id::zh_dense,
                         text_id::ja_dense, text_id::ja_mixed, text_id::emoji};

std::string to_utf8(const std::u16string& s) {
  std::string r(s.size() * 3 + 16, '\0');
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8(r.data(), int32_t(r.size()), &len, reinterpret_cast<const UChar*>(s.data()),
              int32_t(s.size()), &err);
  if (U_FAILURE(err)) std::abort();
  r.resize(std::size_t(len));
  return r;
}

enum class engine { zel, simdutf, icu };
const char* engine_name(engine e) {
  return e == engine::zel ? "zel" : e == engine::simdutf ? "simdutf" : "ICU";
}

// One conversion of [in, in + n); the units or bytes written (0: failed).
std::size_t to_utf16(engine e, const char* in, std::size_t n, char16_t* out, std::size_t cap) {
  switch (e) {
    case engine::zel: {
      const char* p = in;
      size_t left = n;
      ucs2_t* o = reinterpret_cast<ucs2_t*>(out);
      size_t room = cap;
      if (zel_to_ucs2_r(utf8_cs, &p, &left, &o, &room) != CONV_DONE) return 0;
      return cap - room;
    }
    case engine::simdutf:
      return simdutf::convert_utf8_to_utf16le(in, n, out);
    case engine::icu: {
      int32_t len = 0;
      UErrorCode err = U_ZERO_ERROR;
      u_strFromUTF8(reinterpret_cast<UChar*>(out), int32_t(cap), &len, in, int32_t(n), &err);
      return U_FAILURE(err) ? 0 : std::size_t(len);
    }
  }
  return 0;
}

std::size_t from_utf16(engine e, const char16_t* in, std::size_t n, char* out, std::size_t cap) {
  switch (e) {
    case engine::zel: {
      const ucs2_t* p = reinterpret_cast<const ucs2_t*>(in);
      size_t left = n;
      char* o = out;
      size_t room = cap;
      if (zel_from_ucs2_r(utf8_cs, &p, &left, &o, &room) != CONV_DONE) return 0;
      return cap - room;
    }
    case engine::simdutf:
      return simdutf::convert_utf16le_to_utf8(in, n, out);
    case engine::icu: {
      int32_t len = 0;
      UErrorCode err = U_ZERO_ERROR;
      u_strToUTF8(out, int32_t(cap), &len, reinterpret_cast<const UChar*>(in), int32_t(n), &err);
      return U_FAILURE(err) ? 0 : std::size_t(len);
    }
  }
  return 0;
}

// A piece of text in both forms.
struct piece {
  std::string utf8;
  std::u16string utf16;
};

volatile std::size_t sink;

// The median over `reps` repetitions of the seconds one round of `f` takes.
template <class F>
double median_seconds(int reps, F&& f) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    std::size_t rounds = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
      f();
      ++rounds;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 0.02);
    t.push_back(elapsed / double(rounds));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Pieces of about `bytes` bytes of UTF-8 from the text, cut between
// characters, from 64 places.
std::vector<piece> pieces_of(const std::u16string& text, std::size_t bytes) {
  std::vector<piece> r;
  std::size_t at = 0;
  for (std::size_t k = 0; k < 64; ++k) {
    at = (at + 977 * (k + 1)) % (text.size() - 4 * bytes);
    if (at > 0 && text[at] >= 0xDC00 && text[at] <= 0xDFFF) ++at;
    std::size_t end = at;
    std::string u8;
    while (true) {
      std::size_t next = end + 1;
      if (text[end] >= 0xD800 && text[end] <= 0xDBFF) ++next;
      const std::string c = to_utf8(text.substr(end, next - end));
      if (u8.size() + c.size() > bytes) break;
      u8 += c;
      end = next;
    }
    r.push_back({u8, text.substr(at, end - at)});
  }
  return r;
}

struct row {
  std::string name;
  double v[3];  // zel, simdutf, ICU
  bool per_call;
};

bool check(const char* what, bool ok) {
  if (!ok) std::fprintf(stderr, "zel_bench_utf: %s: the engines' outputs differ\n", what);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t kib = 512;
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--kib=", 6) == 0) kib = std::strtoul(argv[i] + 6, nullptr, 10);
    else if (std::strncmp(argv[i], "--reps=", 7) == 0) reps = std::atoi(argv[i] + 7);
    else {
      std::fprintf(stderr, "usage: zel_bench_utf [--kib=N] [--reps=N]\n");
      return 2;
    }
  }
  const engine engines[] = {engine::zel, engine::simdutf, engine::icu};
  std::vector<row> rows;
  bool ok = true;
  for (text_id id : texts) {
    // Whole text: about kib KiB of UTF-8.
    std::u16string text = bench::make_text(id, 1024);
    const double ratio = double(to_utf8(text).size()) / double(text.size());
    text = bench::make_text(id, std::size_t(double(kib) * 1024 / ratio));
    const std::string u8 = to_utf8(text);
    std::vector<char16_t> out16(text.size() + 64);
    std::vector<char> out8(u8.size() + 64);
    // The outputs agree.
    std::u16string ref16;
    std::string ref8;
    for (engine e : engines) {
      const std::size_t n16 = to_utf16(e, u8.data(), u8.size(), out16.data(), out16.size());
      const std::size_t n8 = from_utf16(e, text.data(), text.size(), out8.data(), out8.size());
      const std::u16string g16(out16.data(), n16);
      const std::string g8(out8.data(), n8);
      ok &= check(engine_name(e), g16 == text && g8 == u8);
    }
    const std::string tn = bench::text_name(id);
    row to{tn + " to UTF-16", {}, false}, from{tn + " from UTF-16", {}, false};
    for (int k = 0; k < 3; ++k) {
      const engine e = engines[k];
      to.v[k] = double(u8.size()) / 1e6 / median_seconds(reps, [&] {
                  sink = to_utf16(e, u8.data(), u8.size(), out16.data(), out16.size());
                });
      from.v[k] = double(u8.size()) / 1e6 / median_seconds(reps, [&] {
                    sink = from_utf16(e, text.data(), text.size(), out8.data(), out8.size());
                  });
    }
    rows.push_back(to);
    rows.push_back(from);
    // Short calls.
    for (std::size_t bytes : {16u, 64u, 256u}) {
      const std::vector<piece> ps = pieces_of(text, bytes);
      for (const piece& p : ps) {
        for (engine e : engines) {
          const std::size_t n16 = to_utf16(e, p.utf8.data(), p.utf8.size(), out16.data(), 1024);
          const std::size_t n8 = from_utf16(e, p.utf16.data(), p.utf16.size(), out8.data(), 1024);
          ok &= check(engine_name(e), std::u16string(out16.data(), n16) == p.utf16 &&
                                          std::string(out8.data(), n8) == p.utf8);
        }
      }
      const std::string b = std::to_string(bytes) + " B";
      row pt{tn + " to UTF-16, " + b, {}, true}, pf{tn + " from UTF-16, " + b, {}, true};
      for (int k = 0; k < 3; ++k) {
        const engine e = engines[k];
        pt.v[k] = 1e9 / double(ps.size()) * median_seconds(reps, [&] {
                    std::size_t s = 0;
                    for (const piece& p : ps)
                      s += to_utf16(e, p.utf8.data(), p.utf8.size(), out16.data(), 1024);
                    sink = s;
                  });
        pf.v[k] = 1e9 / double(ps.size()) * median_seconds(reps, [&] {
                    std::size_t s = 0;
                    for (const piece& p : ps)
                      s += from_utf16(e, p.utf16.data(), p.utf16.size(), out8.data(), 1024);
                    sink = s;
                  });
      }
      rows.push_back(pt);
      rows.push_back(pf);
    }
  }
  // The summary: zel / simdutf as a speed ratio (time ratio inverted for
  // the per-call cases).
  std::printf("| case | zel | simdutf | ICU | zel / simdutf |\n|---|---:|---:|---:|---:|\n");
  double log_big = 0, log_call = 0, worst_big = 1e9, worst_call = 1e9;
  int n_big = 0, n_call = 0;
  for (const row& r : rows) {
    const double rel = r.per_call ? r.v[1] / r.v[0] : r.v[0] / r.v[1];
    if (r.per_call) {
      log_call += std::log(rel), ++n_call, worst_call = std::min(worst_call, rel);
      std::printf("| %s | %.1f ns | %.1f ns | %.1f ns | %.2f |\n", r.name.c_str(), r.v[0], r.v[1],
                  r.v[2], rel);
    } else {
      log_big += std::log(rel), ++n_big, worst_big = std::min(worst_big, rel);
      std::printf("| %s | %.0f MB/s | %.0f MB/s | %.0f MB/s | %.2f |\n", r.name.c_str(), r.v[0],
                  r.v[1], r.v[2], rel);
    }
  }
  std::printf(
      "\nwhole texts: geometric mean %.2f, lowest %.2f; per call: geometric mean %.2f, "
      "lowest %.2f\n",
      std::exp(log_big / n_big), worst_big, std::exp(log_call / n_call), worst_call);
  return ok ? 0 : 1;
}

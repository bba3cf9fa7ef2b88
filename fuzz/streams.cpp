// fuzz_streams: wide-character stream input and output (zel_fgetwc,
// zel_fgetws, zel_ungetwc, zel_fputwc, zel_fputws) and time formatting
// (zel_strftime) in every family, on arbitrary bytes.
//
// Input: [family] [member] [seed: 4 bytes] [bytes...].  The bytes are read as
// a stream (fmemopen), in calls the seed chooses; UCS-2 units taken from
// them are written to a stream with little room, so writes fail part way.
// Checked: fgetws stores at most n - 1 units and a terminator inside its
// buffer (exactly n units); reading comes to an end within about as many
// calls as there are bytes; a push-back is read again; the bytes as a time
// format give a result inside the buffer, terminated.
#include <ctime>

#include "common.hpp"

using namespace zel_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  codesets();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  const std::uint8_t family = in.byte(), member = in.byte();
  rng r(in.u32());
  const std::vector<std::uint8_t> bytes = in.rest();
  const codeset& c = pick_codeset(family, member);
  context() = c.name;
  cs_t cs = *c.cs;

  if (!bytes.empty()) {
    exact<std::uint8_t> text(bytes.data(), bytes.size());
    std::FILE* fp = fmemopen(text.get(), bytes.size(), "r");
    FUZZ_CHECK(fp != nullptr);
    // A character cut off by the end of the file is pushed back, so the
    // stream need not report end of file: reading ends at the first failed
    // read that moved nothing.
    for (std::size_t calls = 0;; ++calls) {
      FUZZ_CHECK(calls <= 4 * bytes.size() + 64);  // n <= 1 reads nothing
      const long before = std::ftell(fp);
      bool failed;
      const std::size_t what = r.below(4);
      if (what == 0) {
        const int n = int(r.below(9)) - 1;
        exact<ucs2_t> ws(n > 0 ? std::size_t(n) : 0);
        ucs2_t* got = zel_fgetws(&cs, ws.get(), n, fp);
        if (n <= 0) FUZZ_CHECK(got == nullptr && std::ftell(fp) == before);
        if (got != nullptr)
          FUZZ_CHECK(got == ws.get() && zel_wcsnlen(ws.get(), std::size_t(n)) < std::size_t(n));
        failed = got == nullptr;
        if (n <= 0) continue;
      } else {
        const unsigned wc = zel_fgetwc(&cs, fp);
        FUZZ_CHECK(wc <= 0xFFFF);
        failed = wc == 0xFFFF;
        if (!failed && what == 1 && zel_ungetwc(&cs, ucs2_t(wc), fp) == wc) {
          // A push-back is read again: the unit itself, or, where the unit
          // has no round trip (a one-way mapping), what its bytes read as.
          const unsigned again = zel_fgetwc(&cs, fp);
          if (again != wc && cs.type != CS_EBCDIC_DBCS) {
            cs_t copy = *c.cs;
            char b[4];
            const int k = zel_wctomb(&copy, b, ucs2_t(wc));
            ucs2_t back = 0;
            FUZZ_CHECK(k > 0 && zel_mbtowc(&copy, &back, b, std::size_t(k)) == k && back == again);
          }
        }
      }
      if (std::feof(fp) || (failed && std::ftell(fp) == before)) break;
    }
    std::fclose(fp);
  }

  // Output into a stream with room for a few bytes only.
  std::vector<ucs2_t> units;
  for (std::size_t i = 0; i + 1 < bytes.size() && units.size() < 64; i += 2) {
    const ucs2_t u = ucs2_t(bytes[i] | bytes[i + 1] << 8);
    if (u == 0) break;
    units.push_back(u);
  }
  units.push_back(0);
  const std::size_t room = 1 + r.below(64);
  exact<char> sink(room);
  if (std::FILE* out = fmemopen(sink.get(), room, "w")) {
    std::setvbuf(out, nullptr, _IONBF, 0);
    cs_t ocs = *c.cs;
    const unsigned n = zel_fputws(&ocs, units.data(), out);
    FUZZ_CHECK(n == 0xFFFF || n == units.size() - 1);
    zel_fputwc(&ocs, units[0], out);
    std::fclose(out);
  }

  // Time formatting with the bytes as the format.
  const exact<char> fmt = c_string(bytes.data(), std::min<std::size_t>(bytes.size(), 256));
  std::tm tm{};
  tm.tm_year = int(r.below(300)) - 100;
  tm.tm_mon = int(r.below(12));
  tm.tm_mday = 1 + int(r.below(28));
  tm.tm_hour = int(r.below(24));
  tm.tm_min = int(r.below(60));
  tm.tm_sec = int(r.below(61));
  tm.tm_wday = int(r.below(7));
  tm.tm_yday = int(r.below(366));
  const std::size_t max = r.below(80);
  exact<char> out(max);
  const std::size_t got = zel_strftime(&cs, nullptr, out.get(), max, fmt.get(), &tm);
  FUZZ_CHECK(got == 0 || got < max);
  if (got > 0) FUZZ_CHECK(out.get()[got] == '\0');
  return 0;
}

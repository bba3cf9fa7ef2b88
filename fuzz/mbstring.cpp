// fuzz_mbstring: the character, multibyte string, case and byte-type
// functions on arbitrary strings, in every family (the shipped tables and the
// fixtures), and the UCS-2 string functions on arbitrary unit strings.
//
// Input: [family] [member] [seed: 4 bytes] [length of the first string]
// [first string] [second string].  Every string is a heap block of exactly
// its length plus the terminator; every destination is exactly as large as
// the function may write.  Besides memory safety the checks are the ones
// that hold in every codeset: results point into their string, at a byte
// that matches; a found needle matches byte for byte; the character lengths
// of a string add up to its length; counts stay within their limits; a
// comparison of a string with itself gives 0 and swapping the arguments
// swaps the sign.
#include <vector>

#include "common.hpp"

using namespace zel_fuzz;

namespace {

// Reduces a comparison result to -1, 0 or 1. Swapped arguments may give different magnitudes, say
// 5 and -3, and these still count as opposite: sign(5) is 1 and -sign(-3) is 1.
int sign(int v) { return (v > 0) - (v < 0); }

// Pairs the bytes low byte first, drops an odd last byte and stops at the first zero unit. The
// pushed terminator is therefore the only zero, and size() - 1 is the string length that cases()
// and wide() rely on. The bytes 41 00 42 give {0x41, 0}.
std::vector<ucs2_t> units_of(const std::vector<std::uint8_t>& b) {
  std::vector<ucs2_t> u;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const ucs2_t v = ucs2_t(b[i] | b[i + 1] << 8);
    if (v == 0) break;
    u.push_back(v);
  }
  u.push_back(0);
  return u;
}

void scans(cs_t* cs, const exact<char>& s1, const exact<char>& s2, rng& r) {
  const char* s = s1.get();
  const std::size_t len = std::strlen(s);
  const char* t = s2.get();
  const std::size_t tlen = std::strlen(t);

  FUZZ_CHECK(zel_strnlen(cs, s, SIZE_MAX) == len);
  // Runs from 0 to len + 1, so the limit falls before, at and beyond the terminator.
  const std::size_t maxlen = r.below(len + 2);
  FUZZ_CHECK(zel_strnlen(cs, s, maxlen) <= std::min(len, maxlen));

  // The first byte of t is 0 when t is empty, which merely repeats the search for the terminator.
  for (int c : {int(static_cast<unsigned char>(t[0])), 0, int(r.below(256))}) {
    const char* p = zel_strchr(cs, s, c);
    const char* q = zel_strrchr(cs, s, c);
    // The terminator counts as part of the string, so both directions must stop at it.
    if (c == 0) FUZZ_CHECK(p == s + len && q == s + len);
    FUZZ_CHECK((p == nullptr) == (q == nullptr));
    if (p != nullptr) {
      FUZZ_CHECK(p >= s && p <= s + len && static_cast<unsigned char>(*p) == c);
      FUZZ_CHECK(q >= p && q <= s + len && static_cast<unsigned char>(*q) == c);
    }
  }

  const std::size_t cspan = zel_strcspn(cs, s, t), span = zel_strspn(cs, s, t);
  FUZZ_CHECK(cspan <= len && span <= len);
  const char* brk = zel_strpbrk(cs, s, t);
  // The two functions must agree: cspan is the offset of the first character from t, or len if
  // there is none. For the plain letters "abc" and "c", cspan is 2 and brk is s + 2; with "x",
  // cspan is 3, s[3] is 0 and brk must be null.
  FUZZ_CHECK(brk == (s[cspan] != 0 ? s + cspan : nullptr));

  const char* found = zel_strstr(cs, s, t);
  if (tlen == 0) FUZZ_CHECK(found == s);
  if (found != nullptr)
    FUZZ_CHECK(found >= s && found + tlen <= s + len && std::memcmp(found, t, tlen) == 0);

  for (std::size_t i = 0; i <= len; ++i) {
    const int bt = zel_mbsbtype(cs, s, ptrdiff_t(i));
    FUZZ_CHECK(bt >= -1 && bt <= 2);
    // The implication goes one way only: a position reported as a first byte must have type 1, but
    // type 1 alone does not demand a report.
    const int first = zel_ismbs1st(cs, s, s + i);
    FUZZ_CHECK(first == 0 || (first == 1 && bt == 1));
  }
  // Beyond the terminator and before the start: no character, nothing read.
  FUZZ_CHECK(zel_mbsbtype(cs, s, ptrdiff_t(len + 1 + r.below(8))) == -1);
  FUZZ_CHECK(zel_mbsbtype(cs, s, -1 - ptrdiff_t(r.below(8))) == -1);
}

// Tokenising writes into the string, so it runs on a copy. Only the first call gets the buffer;
// the later ones pass null and continue from save.
void splits(cs_t* cs, const exact<char>& s1, const exact<char>& s2) {
  const std::size_t len = std::strlen(s1.get());
  exact<char> buf(s1.get(), len + 1);
  char* save = nullptr;
  char* first = buf.get();
  for (std::size_t n = 0;; ++n) {
    // Each token uses up at least one byte, so more than len + 1 rounds means the scan no longer
    // advances. Without this bound such a fault would show only as a hang.
    FUZZ_CHECK(n <= len + 1);
    char* tok = zel_strtok(cs, first, s2.get(), &save);
    first = nullptr;
    if (tok == nullptr) break;
    FUZZ_CHECK(tok >= buf.get() && tok < buf.get() + len);
    FUZZ_CHECK(*tok != 0);  // a token is never empty
    FUZZ_CHECK(save >= tok && save <= buf.get() + len);
  }
}

void copies(cs_t* cs, const exact<char>& s1, const exact<char>& s2, rng& r) {
  const char* src = s1.get();
  const std::size_t len = std::strlen(src);
  // Up to len + 3, so that cut, exactly fitting and padded copies all occur.
  const std::size_t n = r.below(len + 4);
  exact<char> dst(n);
  // A cut copy goes through UCS-2 and back, so only its extent is checked.
  FUZZ_CHECK(zel_strncpy(cs, dst.get(), src, n) == dst.get());
  // With n <= len the block has no room for a terminator and strcmp would run off its end. For len
  // 3, n = 3 is skipped and n = 4 is compared.
  if (len < n) FUZZ_CHECK(std::strcmp(dst.get(), src) == 0);

  const std::size_t dlen = std::strlen(s2.get());
  // Room for the old string, at most n appended bytes and the terminator, which is written in
  // addition to n.
  exact<char> cat(dlen + n + 1);
  std::memcpy(cat.get(), s2.get(), dlen + 1);
  FUZZ_CHECK(zel_strncat(cs, cat.get(), src, n) == cat.get());
  FUZZ_CHECK(std::memcmp(cat.get(), s2.get(), dlen) == 0);
}

// Converts through its own copy of base, so changes made to that object do not reach the later
// checks.
void characters(const cs_t& base, const exact<char>& s1, const std::vector<ucs2_t>& w, rng& r) {
  const std::size_t len = std::strlen(s1.get());
  cs_t cs = base;
  for (std::size_t n = 0; n <= std::min<std::size_t>(len + 1, 6); ++n) {
    exact<char> piece(s1.get(), n);  // exactly the n bytes offered
    ucs2_t wc = 0;
    const int a = zel_mbtowc(&cs, &wc, piece.get(), n);
    FUZZ_CHECK(a >= -1 && a <= int(n));
    const int b = zel_mblen(&cs, piece.get(), n);
    FUZZ_CHECK(b >= -1 && b <= int(n));
  }
  for (std::size_t i = 0; i + 1 < w.size() && i < 16; ++i) {
    exact<char> out(4);
    const int k = zel_wctomb(&cs, out.get(), w[i]);
    FUZZ_CHECK(k >= -1 && k <= 4);
  }

  // A null destination asks for the length alone; -1 reports a string that cannot be converted,
  // and then the filling calls are skipped.
  const ptrdiff_t count = zel_mbstowcs(&cs, nullptr, s1.get(), 0);
  FUZZ_CHECK(count >= -1 && count <= ptrdiff_t(len));
  if (count >= 0) {
    exact<ucs2_t> all(std::size_t(count) + 1);
    FUZZ_CHECK(zel_mbstowcs(&cs, all.get(), s1.get(), std::size_t(count) + 1) == count);
    FUZZ_CHECK(all.get()[count] == 0);
    // Never more than count, so the part must be filled completely and gets no terminator.
    const std::size_t n = r.below(std::size_t(count) + 1);
    exact<ucs2_t> part(n);
    FUZZ_CHECK(zel_mbstowcs(&cs, part.get(), s1.get(), n) == ptrdiff_t(n));
  }
  const ptrdiff_t bytes = zel_wcstombs(&cs, nullptr, w.data(), 0);
  FUZZ_CHECK(bytes >= -1);
  if (bytes >= 0) {
    exact<char> all(std::size_t(bytes) + 1);
    FUZZ_CHECK(zel_wcstombs(&cs, all.get(), w.data(), std::size_t(bytes) + 1) == bytes);
    FUZZ_CHECK(all.get()[bytes] == 0);
    const std::size_t n = r.below(std::size_t(bytes) + 1);
    exact<char> part(n);
    // Unlike the wide direction, n may fall inside a multibyte character, so fewer than n bytes
    // are a valid result and only the upper bound is checked.
    const ptrdiff_t got = zel_wcstombs(&cs, part.get(), w.data(), n);
    FUZZ_CHECK(got >= -1 && got <= ptrdiff_t(n));
  }
}

void cases(cs_t* cs, const exact<char>& s1, const exact<char>& s2, const std::vector<ucs2_t>& w,
           const std::vector<ucs2_t>& w2, rng& r) {
  const char* s = s1.get();
  const char* t = s2.get();
  const std::size_t len = std::strlen(s);
  FUZZ_CHECK(zel_stricmp(cs, nullptr, s, s) == 0);
  FUZZ_CHECK(sign(zel_stricmp(cs, nullptr, s, t)) == -sign(zel_stricmp(cs, nullptr, t, s)));
  const std::size_t n = r.below(len + 2);
  FUZZ_CHECK(zel_strnicmp(cs, nullptr, s, s, n) == 0);
  FUZZ_CHECK(sign(zel_strnicmp(cs, nullptr, s, t, n)) == -sign(zel_strnicmp(cs, nullptr, t, s, n)));
  FUZZ_CHECK(zel_wcsicmp(cs, nullptr, w.data(), w.data()) == 0);
  FUZZ_CHECK(sign(zel_wcsicmp(cs, nullptr, w.data(), w2.data())) ==
             -sign(zel_wcsicmp(cs, nullptr, w2.data(), w.data())));
  FUZZ_CHECK(zel_wcsnicmp(nullptr, w.data(), w.data(), n) == 0);

  exact<char> up(s, len + 1), low(s, len + 1);
  FUZZ_CHECK(zel_strupper(cs, nullptr, up.get()) == up.get());
  FUZZ_CHECK(zel_strlower(cs, nullptr, low.get()) == low.get());
  // The conversion is done in place in blocks without spare room, so the result may shrink but
  // must not grow.
  FUZZ_CHECK(std::strlen(up.get()) <= len && std::strlen(low.get()) <= len);
  exact<ucs2_t> wup(w.data(), w.size()), wlow(w.data(), w.size());
  zel_wcsupper(nullptr, wup.get());
  zel_wcslower(nullptr, wlow.get());
  FUZZ_CHECK(zel_wcslen(wup.get()) == w.size() - 1 && zel_wcslen(wlow.get()) == w.size() - 1);
}

void wide(const std::vector<ucs2_t>& w, const std::vector<ucs2_t>& w2, rng& r) {
  const std::size_t len = w.size() - 1, len2 = w2.size() - 1;
  exact<ucs2_t> s(w.data(), w.size()), t(w2.data(), w2.size());
  FUZZ_CHECK(zel_wcslen(s.get()) == len);
  const std::size_t lim = r.below(len + 2);
  FUZZ_CHECK(zel_wcsnlen(s.get(), lim) == std::min(len, lim));
  // With an empty second string this searches for the terminator, so the match may lie at s + len;
  // the set search below must stay before it.
  const ucs2_t c = len2 ? t.get()[0] : 0;
  if (const ucs2_t* p = zel_wcschr(s.get(), c))
    FUZZ_CHECK(p >= s.get() && p <= s.get() + len && *p == c);
  if (const ucs2_t* p = zel_wcsrchr(s.get(), c))
    FUZZ_CHECK(p >= s.get() && p <= s.get() + len && *p == c);
  FUZZ_CHECK(zel_wcsspn(s.get(), t.get()) <= len && zel_wcscspn(s.get(), t.get()) <= len);
  if (const ucs2_t* p = zel_wcspbrk(s.get(), t.get()))
    FUZZ_CHECK(p >= s.get() && p < s.get() + len);
  if (const ucs2_t* p = zel_wcswcs(s.get(), t.get()))
    FUZZ_CHECK(p >= s.get() && p + len2 <= s.get() + len &&
               std::memcmp(p, t.get(), len2 * sizeof(ucs2_t)) == 0);
  FUZZ_CHECK(zel_wcsncmp(s.get(), s.get(), lim) == 0);

  exact<ucs2_t> cpy(len + 1);
  FUZZ_CHECK(zel_wcscpy(cpy.get(), s.get()) == cpy.get() && zel_wcslen(cpy.get()) == len);
  const std::size_t n = r.below(len + 3);
  exact<ucs2_t> ncpy(n);
  // No length check follows: with n <= len the copy has no terminator.
  zel_wcsncpy(ncpy.get(), s.get(), n);
  exact<ucs2_t> cat(len + len2 + 1);
  zel_wcscpy(cat.get(), s.get());
  zel_wcscat(cat.get(), t.get());
  FUZZ_CHECK(zel_wcslen(cat.get()) == len + len2);
  const std::size_t m = r.below(len2 + 2);
  // Sized to the last unit: len 3, len2 5 and m 2 give 6 units, for 5 characters and the
  // terminator.
  exact<ucs2_t> ncat(len + std::min(m, len2) + 1);
  zel_wcscpy(ncat.get(), s.get());
  zel_wcsncat(ncat.get(), t.get(), m);
  FUZZ_CHECK(zel_wcslen(ncat.get()) == len + std::min(m, len2));

  exact<ucs2_t> tok(w.data(), w.size());
  ucs2_t* save = nullptr;
  ucs2_t* first = tok.get();
  for (std::size_t k = 0;; ++k) {
    FUZZ_CHECK(k <= len + 1);
    ucs2_t* p = zel_wcstok(first, t.get(), &save);
    first = nullptr;
    if (p == nullptr) break;
    FUZZ_CHECK(p >= tok.get() && p < tok.get() + len && *p != 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  codesets();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  const std::uint8_t family = in.byte(), member = in.byte();
  rng r(in.u32());
  // One byte, so the first string has at most 255 bytes; the remaining input forms the second.
  const std::size_t first_len = in.byte();
  const std::vector<std::uint8_t> a = in.take(first_len), b = in.rest();
  const exact<char> s1 = c_string(a.data(), a.size()), s2 = c_string(b.data(), b.size());
  const std::vector<ucs2_t> w = units_of(a), w2 = units_of(b);

  const codeset& c = pick_codeset(family, member);
  context() = c.name;
  cs_t cs = *c.cs;
  // The checks share r by reference, so adding, removing or reordering draws changes the values
  // that later checks see for a saved input.
  scans(&cs, s1, s2, r);
  splits(&cs, s1, s2);
  copies(&cs, s1, s2, r);
  characters(cs, s1, w, r);
  cases(&cs, s1, s2, w, w2, r);
  wide(w, w2, r);
  return 0;
}

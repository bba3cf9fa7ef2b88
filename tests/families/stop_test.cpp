// The stopping mode and the substitution counts, in every family and every
// direction: converting in the stopping mode, writing a question mark of
// our own at each stop and going on past the character, gives exactly what
// the substituting mode gives, at every split of the input into two calls;
// each stop names the kind and the length of what it stopped at; and the
// substituting mode counts as many substitutions of each kind as the
// stopping mode stops.
#include <random>
#include <string>
#include <vector>

#include "families.hpp"

namespace {

using bytes = std::string;

struct outcome {
  bytes out;                  // output bytes (UCS-2 units as two bytes each)
  std::size_t malformed = 0;  // stops of each kind
  std::size_t unmapped = 0;
  bool ok = true;
  std::string why;
};

template <class In, class Out>
using dispatch_fn = int (*)(cs_t*, const In**, size_t*, Out**, size_t*);

// Appends units to a byte string.
template <class Out>
void append(bytes& s, const Out* b, const Out* e) {
  s.append(reinterpret_cast<const char*>(b), reinterpret_cast<const char*>(e));
}

// Converts `in` split at `split` into two calls, in the stopping mode
// (converting each character it stops at alone in the substituting mode)
// or the substituting one, then the ending call.
template <class In, class Out>
outcome convert(cs_t cs0, dispatch_fn<In, Out> fn, const std::vector<In>& in, std::size_t split,
                bool stop) {
  cs_t cs = cs0;
  cs.to_state = cs.from_state = 0;
  cs.mode = stop ? ZEL_STOP : ZEL_SUBSTITUTE;
  outcome r;
  Out buf[64];
  std::vector<In> pending;  // the input of this call: what was left, and the next piece
  const std::size_t pieces[2] = {split, in.size() - split};
  std::size_t at = 0;
  for (int piece = 0; piece < 2; ++piece) {
    pending.insert(pending.end(), in.begin() + long(at), in.begin() + long(at + pieces[piece]));
    at += pieces[piece];
    const bool last = piece == 1;
    const In* p = pending.data();
    size_t left = pending.size();
    for (int guard = 0; guard < 100000; ++guard) {
      Out* o = buf;
      size_t room = 64;
      const int st = left ? fn(&cs, &p, &left, &o, &room) : CONV_DONE;
      append(r.out, buf, o);
      if (st == CONV_FULL) continue;
      if (st == ZEL_CONV_MALFORMED || st == ZEL_CONV_UNMAPPED) {
        (st == ZEL_CONV_MALFORMED ? r.malformed : r.unmapped) += 1;
        const std::size_t n = cs.bad_length;
        if (n == 0 || n > left) {
          r.ok = false;
          r.why = "stop with length " + std::to_string(n) + " of " + std::to_string(left);
          return r;
        }
        // What the substituting mode writes in its place: the character
        // converted alone in that mode, the shift state carried over.
        // (Room for exactly what it writes, so that nothing after it is
        // taken; the input after it stays there as context.)
        bool done = false;
        for (size_t want = 1; want <= 3 && !done; ++want) {
          cs_t sub = cs;
          sub.mode = ZEL_SUBSTITUTE;
          const In* sp = p;
          size_t sleft = left;
          Out* q = buf;
          size_t qroom = want;
          fn(&sub, &sp, &sleft, &q, &qroom);
          if (std::size_t(sp - p) != n || qroom != 0) continue;
          cs.to_state = sub.to_state, cs.from_state = sub.from_state;
          append(r.out, buf, q);
          done = true;
        }
        if (!done) {
          r.ok = false;
          r.why = "the substituting mode does not take the " + std::to_string(n) + " units alone";
          return r;
        }
        p += n;
        left -= n;
        continue;
      }
      if (st == CONV_PARTIAL && last) {
        // Cut off at the end: what the whole-string functions substitute.
        r.out += "<cut " + std::to_string(left) + ">";
        left = 0;
      }
      break;
    }
    pending.assign(p, p + left);
  }
  Out* o = buf;
  size_t room = 64;
  const In* none = nullptr;
  size_t zero = 0;
  fn(&cs, &none, &zero, &o, &room);
  append(r.out, buf, o);
  return r;
}

// Random input for one side: bytes biased to the ones that matter in
// native text (leads, trails, shifts, ASCII), or UTF-8 with ill-formed
// sequences, or UCS-2 units with lone surrogates, pairs and characters
// that few codesets have.
std::vector<unsigned char> native_text(std::mt19937& rng, std::size_t n) {
  static const unsigned char pool[] = {0x41, 0x20, 0x30, 0x0E, 0x0F, 0x15, 0x40, 0x41, 0x81, 0x82,
                                       0x85, 0x8E, 0x8F, 0x93, 0xA1, 0xA4, 0xB0, 0xC1, 0xE0, 0xFE,
                                       0xFF, 0x80, 0x7F, 0x00, 0x3F, 0x6F, 0x45, 0x62, 0xA9, 0xF5};
  std::vector<unsigned char> s(n);
  for (auto& b : s) b = rng() % 3 ? pool[rng() % sizeof pool] : static_cast<unsigned char>(rng());
  return s;
}
std::vector<unsigned char> utf8_text(std::mt19937& rng, std::size_t n) {
  static const char* const pieces[] = {"A",
                                       "?",
                                       " ",
                                       "\xC3\xA9",
                                       "\xE3\x80\x80",
                                       "\xE4\xB8\x80",
                                       "\xF0\x9F\x98\x80",
                                       "\xC0\xAF",
                                       "\xED\xA0\x80",
                                       "\xF4\x90\x80\x80",
                                       "\xE2\x82",
                                       "\x80",
                                       "\xFF",
                                       "\xEF\xBD\xA1",
                                       "\xE2\x82\xAC"};
  std::vector<unsigned char> s;
  while (s.size() < n) {
    const char* p = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    s.insert(s.end(), p, p + std::char_traits<char>::length(p));
  }
  return s;
}
std::vector<ucs2_t> ucs2_text(std::mt19937& rng, std::size_t n) {
  static const ucs2_t pool[] = {0x41,   0x3F,   0x20,   0xE9,   0x3000, 0x4E00,
                                0xFF61, 0x20AC, 0xD83D, 0xDE00, 0xDC00, 0x0E,
                                0xFFFF, 0xE000, 0x0A,   0x85,   0x3042};
  std::vector<ucs2_t> s(n);
  for (auto& u : s) u = pool[rng() % (sizeof pool / sizeof pool[0])];
  return s;
}

// With `splits`, only at those splits of the input (a long one).
template <class In, class Out>
void check_direction(const std::string& name, cs_t* cs, dispatch_fn<In, Out> fn,
                     const std::vector<In>& in, const std::vector<std::size_t>* splits = nullptr) {
  const outcome want = convert<In, Out>(*cs, fn, in, in.size(), false);
  // The counts of the substituting mode, on the descriptor itself.
  zel_counts before{}, after{};
  ASSERT_EQ(zel_cs_counts(cs, &before, 1), 0) << name;
  {
    cs_t& own = *cs;
    const std::uint8_t to = own.to_state, fr = own.from_state;
    own.to_state = own.from_state = 0;
    const In* p = in.data();
    size_t left = in.size();
    std::vector<Out> big(8 * in.size() + 16);
    Out* o = big.data();
    size_t room = big.size();
    fn(&own, &p, &left, &o, &room);
    own.to_state = to, own.from_state = fr;
  }
  ASSERT_EQ(zel_cs_counts(cs, &after, 1), 0);
  std::vector<std::size_t> every;
  if (splits == nullptr) {
    for (std::size_t split = 0; split <= in.size(); ++split) every.push_back(split);
    splits = &every;
  }
  for (std::size_t split : *splits) {
    const outcome got = convert<In, Out>(*cs, fn, in, split, true);
    ASSERT_TRUE(got.ok) << name << " split " << split << ": " << got.why;
    ASSERT_EQ(got.out, want.out) << name << " split " << split;
    if (split == in.size()) {
      // No cut-off input at the end: every substitution is one stop.
      const bool cut = want.out.find("<cut") != std::string::npos;
      if (!cut) {
        EXPECT_EQ(after.malformed, got.malformed) << name;
        EXPECT_EQ(after.unmapped, got.unmapped) << name;
      }
    }
  }
}

void check_codeset(const std::string& name, cs_t* cs, unsigned seed) {
  std::mt19937 rng(seed);
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = 1 + rng() % 24;
    const auto native = native_text(rng, n);
    const std::vector<char> nat(native.begin(), native.end());
    check_direction<char, ucs2_t>(name + " to UCS-2", cs, zel_to_ucs2_r, nat);
    check_direction<char, char>(name + " to UTF-8", cs, zel_to_utf8_r, nat);
    const auto u8 = utf8_text(rng, n);
    const std::vector<char> u8c(u8.begin(), u8.end());
    check_direction<char, char>(name + " from UTF-8", cs, zel_from_utf8_r, u8c);
    check_direction<ucs2_t, char>(name + " from UCS-2", cs, zel_from_ucs2_r, ucs2_text(rng, n));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(stop_mode, fixtures_every_family_and_direction) {
  for (const char* f : {"FIXSBCS", "FIXDBCS", "FIXMBCS", "FIXMBCS4", "FIXGB18030", "FIXEBCDIC",
                        "FIXEBCDIC930", "FIXEBCDICDBCS"}) {
    cs_t* cs = fam::fixture(f);
    ASSERT_NE(cs, nullptr) << f;
    check_codeset(f, cs, 7);
    if (HasFatalFailure()) return;
  }
  check_codeset("UTF8", utf8_cs, 7);
  check_codeset("INTERNAL37", os_cs, 7);
}

TEST(stop_mode, shipped_code_pages) {
  if (!fam::tables_built()) GTEST_SKIP() << "the shipped tables are not built";
  for (const char* t :
       {"SHIFTJIS", "EUCJP", "EUCTW", "GB18030", "BIG5", "CP1252", "CP037", "CP930", "CP939"}) {
    cs_t* cs = fam::shipped(t);
    ASSERT_NE(cs, nullptr) << t;
    check_codeset(t, cs, 11);
    if (HasFatalFailure()) return;
  }
}

// Long runs of the characters the block paths take, with one bad character
// at the start, in the middle or at the end of a run: the stopping mode
// takes back a block that substituted and stops before the character, at
// every split, giving what the substituting mode (block paths and all)
// gives.
TEST(stop_mode, stops_inside_the_runs_of_the_block_paths) {
  if (!fam::tables_built()) GTEST_SKIP() << "the shipped tables are not built";
  auto repeat = [](const std::string& unit, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += unit;
    return r;
  };
  const struct {
    const char* table;
    std::string unit, bad, before, after;  // native text
  } native[] = {
      {"ISO88597", "\xE1", "\xAE", "", ""},
      {"SHIFTJIS", "\x93\xFA", "\x85\x40", "", ""},
      {"SHIFTJIS", "\x93\xFA", "\x82\x20", "", ""},
      {"EUCJP", "\xA4\xA2", "\xFF", "", ""},
      {"CP930", "\x45\x62", "\xFE\xFE", "\x0E", "\x0F"},
      {"CP930", "\xC1", "\xFF", "", ""},
  };
  for (const auto& c : native) {
    cs_t* cs = fam::shipped(c.table);
    ASSERT_NE(cs, nullptr) << c.table;
    for (int at : {0, 20, 59}) {
      const std::string text =
          c.before + repeat(c.unit, at) + c.bad + repeat(c.unit, 60 - at) + c.after;
      const std::vector<char> in(text.begin(), text.end());
      check_direction<char, ucs2_t>(std::string(c.table) + " to UCS-2", cs, zel_to_ucs2_r, in);
      check_direction<char, char>(std::string(c.table) + " to UTF-8", cs, zel_to_utf8_r, in);
      if (HasFatalFailure()) return;
    }
  }
  const struct {
    const char* table;
    ucs2_t unit, bad;
  } unicode[] = {
      {"ISO88591", 0xE9, 0x20AC}, {"CP037", 0x41, 0x20AC}, {"CP037", 0xE9, 0x4E00},
      {"CP930", 0x65E5, 0x20AC},  {"CP930", 0x41, 0x20AC}, {"GBK", 0x4F60, 0xAC00},
  };
  for (const auto& c : unicode) {
    cs_t* cs = fam::shipped(c.table);
    ASSERT_NE(cs, nullptr) << c.table;
    for (int at : {0, 20, 59}) {
      std::vector<ucs2_t> in(60, c.unit);
      in.insert(in.begin() + at, c.bad);
      check_direction<ucs2_t, char>(std::string(c.table) + " from UCS-2", cs, zel_from_ucs2_r, in);
      std::vector<char> u8;
      for (ucs2_t u : in) {
        char buf[4];
        char* o = buf;
        size_t room = 4;
        const ucs2_t* p = &u;
        size_t one = 1;
        zel_from_ucs2_r(utf8_cs, &p, &one, &o, &room);
        u8.insert(u8.end(), buf, o);
      }
      check_direction<char, char>(std::string(c.table) + " from UTF-8", cs, zel_from_utf8_r, u8);
      if (HasFatalFailure()) return;
    }
  }
}

// The stop itself: cursor on the character, its kind and length, the
// output before it written and the shift state consistent.
TEST(stop_mode, stops_before_the_character) {
  if (!fam::tables_built()) GTEST_SKIP() << "the shipped tables are not built";
  cs_t cs = *fam::shipped("SHIFTJIS");
  cs.mode = ZEL_STOP;
  const std::string in =
      "ab\x93\x20\x85\x40"
      "c";
  const char* p = in.data();
  size_t left = in.size();
  ucs2_t out[8];
  ucs2_t* o = out;
  size_t room = 8;
  EXPECT_EQ(zel_to_ucs2_r(&cs, &p, &left, &o, &room), ZEL_CONV_MALFORMED);
  EXPECT_EQ(p - in.data(), 2);
  EXPECT_EQ(cs.bad_length, 1);
  EXPECT_EQ(o - out, 2);
  p += 1, left -= 1;
  EXPECT_EQ(zel_to_ucs2_r(&cs, &p, &left, &o, &room), ZEL_CONV_UNMAPPED);  // 0x85 0x40
  EXPECT_EQ(p - in.data(), 4);
  EXPECT_EQ(cs.bad_length, 2);
  EXPECT_EQ(out[2], 0x20);
  // Unmapped in the target: a stateful one keeps its open run.
  cs_t eb = *fam::shipped("CP930");
  eb.mode = ZEL_STOP;
  const ucs2_t u[] = {0x65E5, 0x0E01, 0x65E5};
  const ucs2_t* up = u;
  size_t uleft = 3;
  char e[16];
  char* eo = e;
  size_t eroom = 16;
  EXPECT_EQ(zel_from_ucs2_r(&eb, &up, &uleft, &eo, &eroom), ZEL_CONV_UNMAPPED);
  EXPECT_EQ(up - u, 1);
  EXPECT_EQ(eb.bad_length, 1);
  EXPECT_EQ(std::string(e, eo), "\x0E\x45\x62");
  EXPECT_EQ(eb.from_state, 1);
  // Every ill-formed UTF-8 subpart stops, the two- and three-byte ones too
  // (regression: those were substituted, uncounted, in the stopping mode).
  for (const char* t : {"\xE2\x82\xE2\x82",
                        "\xF0\x9F\x98"
                        "A",
                        "\xE0\x80"}) {
    cs_t u8 = *utf8_cs;
    u8.mode = ZEL_STOP;
    const std::string s8 = t;
    const char* p8 = s8.data();
    size_t l8 = s8.size();
    ucs2_t o8[8];
    ucs2_t* q8 = o8;
    size_t r8 = 8;
    EXPECT_EQ(zel_to_ucs2_r(&u8, &p8, &l8, &q8, &r8), ZEL_CONV_MALFORMED) << s8.size();
    EXPECT_EQ(p8, s8.data());
    EXPECT_GE(u8.bad_length, 1);
  }
  // A supplementary character is one character: one stop of two units.
  cs_t sj = *fam::shipped("SHIFTJIS");
  sj.mode = ZEL_STOP;
  const ucs2_t emoji[] = {0x41, 0xD83D, 0xDE00, 0x42};
  const ucs2_t* ep = emoji;
  size_t eleft = 4;
  eo = e;
  eroom = 16;
  EXPECT_EQ(zel_from_ucs2_r(&sj, &ep, &eleft, &eo, &eroom), ZEL_CONV_UNMAPPED);
  EXPECT_EQ(ep - emoji, 1);
  EXPECT_EQ(sj.bad_length, 2);
}

// Long texts (over 1 KiB, long enough for every block path and kernel: the
// AVX-512 maps of the single-byte code pages, the GB18030 stretch with its
// block index) of characters that convert, with characters that do not
// placed at the start, in the middle and at the very end: the
// substituting mode counts exactly the characters placed, in every
// direction, and the stopping mode stops at each of them, at several
// splits.  A block path or kernel that substituted without counting, or
// did not stop, fails here.
template <class In, class Out>
void check_long(const std::string& name, cs_t* cs, dispatch_fn<In, Out> fn,
                const std::vector<In>& in, std::size_t malformed, std::size_t unmapped) {
  zel_counts counts{};
  ASSERT_EQ(zel_cs_counts(cs, nullptr, 1), 0) << name;
  {
    const std::uint8_t to = cs->to_state, fr = cs->from_state;
    cs->to_state = cs->from_state = 0;
    const In* p = in.data();
    size_t left = in.size();
    std::vector<Out> big(4 * in.size() + 16);
    Out* o = big.data();
    size_t room = big.size();
    EXPECT_EQ(fn(cs, &p, &left, &o, &room), CONV_DONE) << name;
    cs->to_state = to, cs->from_state = fr;
  }
  ASSERT_EQ(zel_cs_counts(cs, &counts, 1), 0);
  EXPECT_EQ(counts.malformed, malformed) << name;
  EXPECT_EQ(counts.unmapped, unmapped) << name;
  const std::size_t n = in.size();
  const std::vector<std::size_t> splits = {0, 1, 63, n / 3, n / 2, n - 1, n};
  check_direction<In, Out>(name, cs, fn, in, &splits);
}

// One character alone, in the stopping mode: its status.
template <class In, class Out>
int alone(cs_t* cs, dispatch_fn<In, Out> fn, const std::vector<In>& c) {
  cs_t copy = *cs;
  copy.mode = ZEL_STOP;
  copy.to_state = copy.from_state = 0;
  const In* p = c.data();
  size_t left = c.size();
  Out buf[16];
  Out* o = buf;
  size_t room = 16;
  return fn(&copy, &p, &left, &o, &room);
}

// good repeated to at least 1100 units, with bad at `at` (start, middle,
// end, or all three).
template <class T>
std::vector<T> long_text(const std::vector<std::vector<T>>& good, const std::vector<T>& bad, int at,
                         std::size_t* placed) {
  std::vector<T> t;
  *placed = 0;
  auto put_bad = [&] {
    t.insert(t.end(), bad.begin(), bad.end());
    ++*placed;
  };
  if (at == 0 || at == 3) put_bad();
  for (std::size_t i = 0; t.size() < 1100; ++i) {
    const auto& g = good[i % good.size()];
    t.insert(t.end(), g.begin(), g.end());
    if (i == 250 && (at == 1 || at == 3)) put_bad();
  }
  if (at == 2 || at == 3) put_bad();
  return t;
}

std::vector<char> utf8_of(const std::vector<ucs2_t>& u) {
  std::vector<char> r(4 * u.size() + 4);
  const ucs2_t* p = u.data();
  size_t left = u.size();
  char* o = r.data();
  size_t room = r.size();
  zel_from_ucs2_r(utf8_cs, &p, &left, &o, &room);
  r.resize(std::size_t(o - r.data()));
  return r;
}

// A single-byte code page (ASCII-based or EBCDIC): the bytes that convert
// (every one of them, all rows of the code page), one byte that has no
// character, and in the from-directions the characters of those bytes with
// a character no single-byte code page has (U+4E00), a supplementary one,
// a lone surrogate and a byte that is no UTF-8.
void check_single_byte(const std::string& name, cs_t* cs) {
  std::vector<std::vector<char>> good;
  std::vector<std::vector<ucs2_t>> good_units;
  std::vector<char> bad;
  for (unsigned b = 0x40; b < 0x100; ++b) {
    const std::vector<char> c = {static_cast<char>(b)};
    const int st = alone<char, ucs2_t>(cs, zel_to_ucs2_r, c);
    if (st == ZEL_CONV_UNMAPPED && bad.empty()) bad = c;
    if (st != CONV_DONE || b == 0x6F || b == 0x3F) continue;  // a question mark converts too
    good.push_back(c);
    cs_t copy = *cs;
    const char* p = c.data();
    size_t left = 1, room = 1;
    ucs2_t u;
    ucs2_t* o = &u;
    zel_to_ucs2_r(&copy, &p, &left, &o, &room);
    // A character the code page has for that byte, both ways.
    const ucs2_t* q = &u;
    char back = 0, *bo = &back;
    left = room = 1;
    copy = *cs;
    if (zel_from_ucs2_r(&copy, &q, &left, &bo, &room) == CONV_DONE && back == c[0])
      good_units.push_back({u});
  }
  ASSERT_FALSE(bad.empty()) << name << " has a character for every byte";
  ASSERT_GT(good_units.size(), 32u) << name;
  for (int at = 0; at < 4; ++at) {
    SCOPED_TRACE(at);
    std::size_t placed;
    const auto native = long_text(good, bad, at, &placed);
    check_long<char, ucs2_t>(name + " to UCS-2", cs, zel_to_ucs2_r, native, 0, placed);
    check_long<char, char>(name + " to UTF-8", cs, zel_to_utf8_r, native, 0, placed);
    const auto units = long_text(good_units, {0x4E00}, at, &placed);
    check_long<ucs2_t, char>(name + " from UCS-2", cs, zel_from_ucs2_r, units, 0, placed);
    check_long<char, char>(name + " from UTF-8", cs, zel_from_utf8_r, utf8_of(units), 0, placed);
    const auto pairs = long_text(good_units, {0xD83D, 0xDE00}, at, &placed);
    check_long<ucs2_t, char>(name + " from UCS-2, a pair", cs, zel_from_ucs2_r, pairs, 0, placed);
    check_long<char, char>(name + " from UTF-8, four bytes", cs, zel_from_utf8_r, utf8_of(pairs), 0,
                           placed);
    const auto lone = long_text(good_units, {0xDC00}, at, &placed);
    check_long<ucs2_t, char>(name + " from UCS-2, a lone surrogate", cs, zel_from_ucs2_r, lone,
                             placed, 0);
    std::vector<std::vector<char>> good8;
    for (const auto& g : good_units) good8.push_back(utf8_of(g));
    const auto broken = long_text(good8, {'\xFF'}, at, &placed);
    check_long<char, char>(name + " from UTF-8, ill-formed", cs, zel_from_utf8_r, broken, placed,
                           0);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(stop_mode, long_single_byte_texts_count_and_stop_exactly) {
  check_single_byte("FIXSBCS", fam::fixture("FIXSBCS"));
  if (HasFatalFailure()) return;
  check_single_byte("FIXEBCDIC", fam::fixture("FIXEBCDIC"));
  if (HasFatalFailure() || !fam::tables_built()) return;
  for (const char* t : {"ISO88597", "CP1253", "CP874", "CP875", "CP424", "CP420"}) {
    cs_t* cs = fam::shipped(t);
    ASSERT_NE(cs, nullptr) << t;
    check_single_byte(t, cs);
    if (HasFatalFailure()) return;
  }
}

TEST(stop_mode, long_gb18030_texts_count_and_stop_exactly) {
  std::vector<cs_t*> tables = {fam::fixture("FIXGB18030")};
  if (fam::tables_built()) tables.push_back(fam::shipped("GB18030"));
  for (cs_t* cs : tables) {
    ASSERT_NE(cs, nullptr);
    const std::string name = cs == tables[0] ? "FIXGB18030" : "GB18030";
    // Two-byte codes that convert, both ways, and four-byte ones of the BMP.
    std::vector<std::vector<char>> good;
    std::vector<std::vector<ucs2_t>> good_units;
    for (unsigned k = 0; k < 24066 && good.size() < 200; k += good.size() < 8 ? 1u : 7u) {
      const std::vector<char> c = {static_cast<char>(0x81 + k / 191),
                                   static_cast<char>(0x40 + k % 191)};
      if (c[1] == 0x7F || alone<char, ucs2_t>(cs, zel_to_ucs2_r, c) != CONV_DONE) continue;
      cs_t copy = *cs;
      const char* p = c.data();
      size_t left = 2, room = 1;
      ucs2_t u;
      ucs2_t* o = &u;
      zel_to_ucs2_r(&copy, &p, &left, &o, &room);
      if (alone<ucs2_t, char>(cs, zel_from_ucs2_r, {u}) != CONV_DONE) continue;
      good.push_back(c);
      good_units.push_back({u});
    }
    ASSERT_GT(good.size(), 3u) << name;
    good.push_back({'\x81', '\x30', '\x81', '\x30'});  // U+0080
    good_units.push_back({0x0080});
    // Without a character: a four-byte code past the BMP's; ill-formed:
    // 0x80 and 0xFF.
    const std::vector<char> unmapped = {'\x84', '\x31', '\xA5', '\x30'};
    ASSERT_EQ((alone<char, ucs2_t>(cs, zel_to_ucs2_r, unmapped)), ZEL_CONV_UNMAPPED) << name;
    for (int at = 0; at < 4; ++at) {
      SCOPED_TRACE(at);
      std::size_t placed;
      for (const auto& bad : {unmapped, std::vector<char>{'\x80'}, std::vector<char>{'\xFF'}}) {
        const bool ill = bad.size() == 1;
        const auto native = long_text(good, bad, at, &placed);
        check_long<char, ucs2_t>(name + " to UCS-2", cs, zel_to_ucs2_r, native, ill ? placed : 0,
                                 ill ? 0 : placed);
        check_long<char, char>(name + " to UTF-8", cs, zel_to_utf8_r, native, ill ? placed : 0,
                               ill ? 0 : placed);
      }
      const auto lone = long_text(good_units, {0xDC00}, at, &placed);
      check_long<ucs2_t, char>(name + " from UCS-2", cs, zel_from_ucs2_r, lone, placed, 0);
      std::vector<std::vector<char>> good8;
      for (const auto& g : good_units) good8.push_back(utf8_of(g));
      for (const auto& bad : {std::vector<char>{'\xFF'}, std::vector<char>{'\xC0'}}) {
        const auto broken = long_text(good8, bad, at, &placed);
        check_long<char, char>(name + " from UTF-8", cs, zel_from_utf8_r, broken, placed, 0);
      }
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace

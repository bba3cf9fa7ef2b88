// Helpers of the converter family tests (families.hpp).
#include "families.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "codeset/codeset.hpp"

namespace fam {

namespace {

// Lets unique_ptr release descriptors through the library. unique_ptr does not call its deleter
// for a null pointer, so a failed open needs no special case.
struct cs_free {
  void operator()(cs_t* cs) const { zel_cs_free(cs); }
};
using cs_ptr = std::unique_ptr<cs_t, cs_free>;

// The map owns every descriptor until the process exits, so callers must not free what they get.
// The same pointer goes to every caller of a path, which is why tests change state or mode on
// copies.
cs_t* open_cached(const std::string& path) {
  static std::map<std::string, cs_ptr> open;
  auto it = open.find(path);
  // A failed open is stored as null too, so a path that could not be opened once is not tried
  // again.
  if (it == open.end()) it = open.emplace(path, cs_ptr(zel_cs_new(path.c_str()))).first;
  return it->second.get();
}

// A heap block of exactly n elements (a valid pointer also for n == 0).
template <class T>
struct block {
  // malloc(0) may return null, and a null input cursor means the ending call. Asking for one byte
  // keeps an empty text an ordinary conversion.
  explicit block(std::size_t count, T fill)
      : n(count), p(static_cast<T*>(std::malloc(count ? count * sizeof(T) : 1))) {
    for (std::size_t i = 0; i < count; ++i) p[i] = fill;
  }
  ~block() { std::free(p); }
  // A copy would hold the same pointer and free it a second time.
  block(const block&) = delete;
  block& operator=(const block&) = delete;
  std::size_t n;
  T* p;
};

// This form takes the remaining counts by pointer and updates them along with both cursors.
template <class In, class Out>
using dispatcher = int (*)(cs_t*, const In**, size_t*, Out**, size_t*);
// This form takes fixed end pointers instead of counts, so only the cursors move.
template <class In, class Out>
using converter = int (*)(cs_t*, const In**, const In*, Out**, Out*);

template <class In, class Out>
struct pair_of {
  // Both members share In and Out, so call() and call_end() can deduce the unit types of a
  // direction from the pair they are given.
  dispatcher<In, Out> disp;
  converter<In, Out> conv;
};

// The family converter of each type and direction, as the dispatch table
// names it; types without a family are the pass-through codeset.
pair_of<char, ucs2_t> to_ucs2_of(unsigned type) {
  switch (type) {
    case CS_ASCII_SBCS:
      return {zel_to_ucs2_r, ascii_sbcs_to_ucs2_r};
    case CS_ASCII_DBCS:
      return {zel_to_ucs2_r, ascii_dbcs_to_ucs2_r};
    case CS_ASCII_MBCS:
      return {zel_to_ucs2_r, ascii_mbcs_to_ucs2_r};
    case CS_EBCDIC_DBCS:
      return {zel_to_ucs2_r, ebcdic_dbcs_to_ucs2_r};
    case CS_UTF8:
      return {zel_to_ucs2_r, utf8_to_ucs2_r};
    case CS_EBCDIC_SBCS:
      return {zel_to_ucs2_r, ebcdic_sbcs_to_ucs2_r};
    case CS_ASCII_GB18030:
      return {zel_to_ucs2_r, ascii_gb18030_to_ucs2_r};
    default:
      return {zel_to_ucs2_r, os_to_ucs2_r};
  }
}
pair_of<ucs2_t, char> from_ucs2_of(unsigned type) {
  switch (type) {
    case CS_ASCII_SBCS:
      return {zel_from_ucs2_r, ascii_sbcs_from_ucs2_r};
    case CS_ASCII_DBCS:
      return {zel_from_ucs2_r, ascii_dbcs_from_ucs2_r};
    case CS_ASCII_MBCS:
      return {zel_from_ucs2_r, ascii_mbcs_from_ucs2_r};
    case CS_EBCDIC_DBCS:
      return {zel_from_ucs2_r, ebcdic_dbcs_from_ucs2_r};
    case CS_UTF8:
      return {zel_from_ucs2_r, utf8_from_ucs2_r};
    case CS_EBCDIC_SBCS:
      return {zel_from_ucs2_r, ebcdic_sbcs_from_ucs2_r};
    case CS_ASCII_GB18030:
      return {zel_from_ucs2_r, ascii_gb18030_from_ucs2_r};
    default:
      return {zel_from_ucs2_r, os_from_ucs2_r};
  }
}
pair_of<char, char> to_utf8_of(unsigned type) {
  switch (type) {
    case CS_ASCII_SBCS:
      return {zel_to_utf8_r, ascii_sbcs_to_utf8_r};
    case CS_ASCII_DBCS:
      return {zel_to_utf8_r, ascii_dbcs_to_utf8_r};
    case CS_ASCII_MBCS:
      return {zel_to_utf8_r, ascii_mbcs_to_utf8_r};
    case CS_EBCDIC_DBCS:
      return {zel_to_utf8_r, ebcdic_dbcs_to_utf8_r};
    // UTF-8 to UTF-8 is the same work either way, so this converter also appears in from_utf8_of;
    // only the dispatcher entry differs.
    case CS_UTF8:
      return {zel_to_utf8_r, utf8_to_utf8_r};
    case CS_EBCDIC_SBCS:
      return {zel_to_utf8_r, ebcdic_sbcs_to_utf8_r};
    case CS_ASCII_GB18030:
      return {zel_to_utf8_r, ascii_gb18030_to_utf8_r};
    default:
      return {zel_to_utf8_r, os_to_utf8_r};
  }
}
pair_of<char, char> from_utf8_of(unsigned type) {
  switch (type) {
    case CS_ASCII_SBCS:
      return {zel_from_utf8_r, ascii_sbcs_from_utf8_r};
    case CS_ASCII_DBCS:
      return {zel_from_utf8_r, ascii_dbcs_from_utf8_r};
    case CS_ASCII_MBCS:
      return {zel_from_utf8_r, ascii_mbcs_from_utf8_r};
    case CS_EBCDIC_DBCS:
      return {zel_from_utf8_r, ebcdic_dbcs_from_utf8_r};
    case CS_UTF8:
      return {zel_from_utf8_r, utf8_to_utf8_r};
    case CS_EBCDIC_SBCS:
      return {zel_from_utf8_r, ebcdic_sbcs_from_utf8_r};
    case CS_ASCII_GB18030:
      return {zel_from_utf8_r, ascii_gb18030_from_utf8_r};
    default:
      return {zel_from_utf8_r, os_from_utf8_r};
  }
}

// Returns a reference so that a caller can set the field before a call and read it afterwards
// through the same function.
std::uint8_t& state_of(cs_t& cs, dir d) { return is_to(d) ? cs.to_state : cs.from_state; }
std::uint8_t& other_of(cs_t& cs, dir d) { return is_to(d) ? cs.from_state : cs.to_state; }

// The pattern put into output buffers before a call, so that a unit changed beyond the output
// cursor shows up. It is built in type T, so comparisons hold whether char is signed or not.
template <class T>
constexpr T fill_value() {
  return static_cast<T>(sizeof(T) == 1 ? 0xA5 : 0xA5A5);
}

// Where char is signed, 0xC1 converted directly would become 0xFFFFFFC1; going through unsigned
// char keeps it 0xC1.
template <class T>
unsigned value_of(T v) {
  if constexpr (sizeof(T) == 1) return static_cast<unsigned char>(v);
  else return v;
}

// Runs the dispatcher and then the family converter from equal starting states and returns what
// the dispatcher did. The checks are EXPECT and not ASSERT because a fatal gtest assertion can
// only stand in a function returning void.
template <class In, class Out>
result call(const cs_t& cs0, dir d, pair_of<In, Out> fn, const units& in, std::size_t room,
            std::uint8_t state) {
  block<In> ib(in.size(), In(0));
  for (std::size_t i = 0; i < in.size(); ++i) ib.p[i] = static_cast<In>(in[i]);
  block<Out> ob(room, fill_value<Out>()), ob2(room, fill_value<Out>());

  // Each run gets its own copy, so the second does not start from the state the first one left,
  // and cs0 stays as it was.
  cs_t a = cs0;
  state_of(a, d) = state;
  const In* ip = ib.p;
  size_t inleft = in.size();
  Out* op = ob.p;
  size_t outleft = room;
  result r;
  r.status = fn.disp(&a, &ip, &inleft, &op, &outleft);
  EXPECT_TRUE(r.status == CONV_DONE || r.status == CONV_FULL || r.status == CONV_PARTIAL)
      << r.status;
  EXPECT_TRUE(ip >= ib.p && ip <= ib.p + in.size()) << "input cursor outside the input";
  EXPECT_TRUE(op >= ob.p && op <= ob.p + room) << "output cursor outside the output";
  // The cursor gives the consumed count and inleft must agree: with three units in and one left,
  // the cursor has to be two further on.
  r.consumed = std::size_t(ip - ib.p);
  EXPECT_EQ(r.consumed + inleft, in.size()) << "input count and cursor disagree";
  EXPECT_EQ(std::size_t(op - ob.p) + outleft, room) << "output count and cursor disagree";
  for (Out* q = ob.p; q < op; ++q) r.out.push_back(value_of(*q));
  // Everything from the cursor to the end of the room must still hold the fill pattern; one
  // failure per call is enough, hence the break.
  for (Out* q = op; q < ob.p + room; ++q)
    if (*q != fill_value<Out>()) {
      ADD_FAILURE() << "written past the output cursor at " << (q - ob.p);
      break;
    }
  r.state = state_of(a, d);
  r.other = other_of(a, d);

  // The family's converter itself, with the end pointers.
  cs_t b = cs0;
  state_of(b, d) = state;
  const In* ip2 = ib.p;
  Out* op2 = ob2.p;
  const int status2 = fn.conv(&b, &ip2, ib.p + in.size(), &op2, ob2.p + room);
  EXPECT_EQ(status2, r.status) << "dispatcher and family converter disagree";
  // Both runs read the same input block, so their cursors can be compared directly. The outputs
  // lie in two blocks, so there only the offsets are compared.
  EXPECT_EQ(ip2, ip) << "dispatcher and family converter disagree";
  EXPECT_EQ(op2 - ob2.p, op - ob.p) << "dispatcher and family converter disagree";
  // Compares the whole room, including the fill after the cursor, so a stray write by either
  // function also counts as a difference.
  EXPECT_EQ(std::memcmp(ob.p, ob2.p, room * sizeof(Out)), 0)
      << "dispatcher and family converter disagree";
  EXPECT_EQ(b.to_state, a.to_state);
  EXPECT_EQ(b.from_state, a.from_state);
  return r;
}

// Like call(), but with a null input cursor. Closing output, if there is any, goes to out, and
// consumed keeps its initial 0.
template <class In, class Out>
result call_end(const cs_t& cs0, dir d, pair_of<In, Out> fn, std::size_t room, std::uint8_t state) {
  block<Out> ob(room, fill_value<Out>());
  cs_t a = cs0;
  state_of(a, d) = state;
  const In* ip = nullptr;
  size_t inleft = 5;  // not read, and left as it is
  Out* op = ob.p;
  size_t outleft = room;
  result r;
  r.status = fn.disp(&a, &ip, &inleft, &op, &outleft);
  EXPECT_EQ(ip, nullptr);
  EXPECT_EQ(inleft, 5u) << "the ending call consumes nothing";
  EXPECT_EQ(std::size_t(op - ob.p) + outleft, room);
  for (Out* q = ob.p; q < op; ++q) r.out.push_back(value_of(*q));
  r.state = state_of(a, d);
  r.other = other_of(a, d);

  cs_t b = cs0;
  state_of(b, d) = state;
  block<Out> ob2(room, fill_value<Out>());
  const In* ip2 = nullptr;
  Out* op2 = ob2.p;
  // The converter form has no count, so the ending call passes null for the cursor and for the end
  // pointer.
  EXPECT_EQ(fn.conv(&b, &ip2, nullptr, &op2, ob2.p + room), r.status);
  EXPECT_EQ(op2 - ob2.p, op - ob.p);
  EXPECT_EQ(b.to_state, a.to_state);
  EXPECT_EQ(b.from_state, a.from_state);
  return r;
}

}  // namespace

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
  // Reached only for a value outside the enumerators; without a default label a compiler can warn
  // when a new direction is not handled.
  return "?";
}

// A missing table fails the test but null is still returned, so callers need their own ASSERT
// before they dereference it.
cs_t* fixture(const char* name) {
  cs_t* cs = open_cached(std::string(ZEL_BINARY_DIR) + "/tests/fixtures/" + name);
  EXPECT_NE(cs, nullptr) << "fixture table " << name << " did not open";
  return cs;
}

// Does not fail the test when the table is missing: the caller gets null and decides what that
// means.
cs_t* shipped(const std::string& name) {
  return open_cached(std::string(ZEL_TABLE_DIR) + "/codeset/" + name);
}

bool tables_built() {
#ifdef ZEL_HAVE_TABLES
  return true;
#else
  return false;
#endif
}

// The order matters: the old ZELDIR is saved before it is overwritten, and the check is reset and
// the variable set before the load that triggers the check.
installed_tables::installed_tables() {
  // The value is copied into a string because the pointer from getenv may become invalid at the
  // setenv below. The separate flag tells an empty ZELDIR from one that was not set.
  if (const char* z = std::getenv("ZELDIR")) had_zeldir_ = true, zeldir_ = z;
  zel::reset_marker_check_for_tests();
  setenv("ZELDIR", ZEL_TABLE_DIR, 1);
  // Any load by name makes the check, in ZELDIR/codeset/ first.
  zel_cs_free(zel_cs_new("CP037"));
  // 0x81 and U+0061 are the letter 'a' on the two sides. Both flags are set in the full tables, so
  // both being zero shows that the narrowing took place.
  marker_found_ = invar_eb_to_ucs[0x81] == 0 && invar_ucs_to_eb[0x61] == 0;
}

// No load is made here, so the next load by name repeats the check under the restored ZELDIR.
installed_tables::~installed_tables() {
  zel::reset_marker_check_for_tests();
  if (had_zeldir_) setenv("ZELDIR", zeldir_.c_str(), 1);
  else unsetenv("ZELDIR");
}

const std::vector<manifest_row>& manifest() {
  // The lambda runs once, at the first call, and later calls return the same list, so references
  // to rows stay valid until exit.
  static const std::vector<manifest_row> rows = [] {
    std::vector<manifest_row> r;
    std::FILE* f = std::fopen(ZEL_SOURCE_DIR "/tables/codesets.tsv", "r");
    // A missing manifest gives an empty list and no failure; callers that need rows must check for
    // that.
    if (!f) return r;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (line[0] == '#' || line[0] == '\n') continue;
      char name[64], icu[64];
      int type = 0;
      // The width 63 leaves room for the terminating zero in the 64-byte buffers. Lines without
      // all three fields are skipped.
      if (std::sscanf(line, "%63s %d %63s", name, &type, icu) == 3) r.push_back({name, type, icu});
    }
    std::fclose(f);
    return r;
  }();
  return rows;
}

// Turns the run-time direction into the unit types of call(); the codeset type then selects the
// function pair.
result convert(const cs_t& cs, dir d, const units& in, std::size_t room, std::uint8_t state) {
  switch (d) {
    case dir::to_ucs2:
      return call(cs, d, to_ucs2_of(cs.type), in, room, state);
    case dir::from_ucs2:
      return call(cs, d, from_ucs2_of(cs.type), in, room, state);
    case dir::to_utf8:
      return call(cs, d, to_utf8_of(cs.type), in, room, state);
    case dir::from_utf8:
      return call(cs, d, from_utf8_of(cs.type), in, room, state);
  }
  return {};
}

result finish(const cs_t& cs, dir d, std::size_t room, std::uint8_t state) {
  switch (d) {
    case dir::to_ucs2:
      return call_end(cs, d, to_ucs2_of(cs.type), room, state);
    case dir::from_ucs2:
      return call_end(cs, d, from_ucs2_of(cs.type), room, state);
    case dir::to_utf8:
      return call_end(cs, d, to_utf8_of(cs.type), room, state);
    case dir::from_utf8:
      return call_end(cs, d, from_utf8_of(cs.type), room, state);
  }
  return {};
}

// Both calls work on copies, so the state reached by the text has to be handed from the first
// result to the ending call, whose output is then appended.
units whole(const cs_t& cs, dir d, const units& in) {
  // The room grows with the input, so three units get 20 places, and the extra 8 leave some even
  // for an empty text.
  const result r = convert(cs, d, in, in.size() * 4 + 8);
  EXPECT_EQ(r.status, CONV_DONE);
  cs_t c = cs;
  (is_to(d) ? c.to_state : c.from_state) = r.state;
  const result e = finish(c, d, 8, r.state);
  units out = r.out;
  out.insert(out.end(), e.out.begin(), e.out.end());
  return out;
}

void check(const cs_t& cs, const std::vector<conv_case>& cases) {
  for (const conv_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (" + dir_name(c.d) + ", input " + hex(c.in) + ")");
    // A cut-off character is reported only while there is room for output
    // (the output test comes before reading): one more place than written.
    const std::size_t room = c.room != all ? c.room : c.out.size() + (c.status == CONV_PARTIAL);
    const std::size_t consumed = c.consumed == all ? c.in.size() : c.consumed;
    // Without an explicit value the case claims that the state is unchanged.
    const int state_after = c.state_after < 0 ? c.state : c.state_after;
    const result r = convert(cs, c.d, c.in, room, c.state);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.consumed, consumed);
    EXPECT_EQ(hex(r.out), hex(c.out));
    EXPECT_EQ(int(r.state), state_after) << "state field of the direction";
    EXPECT_EQ(r.other, is_to(c.d) ? cs.from_state : cs.to_state) << "the other state field";
    // A case with its own room, or one that expects CONV_FULL, is already about a particular
    // buffer size, so the runs with less room are skipped.
    if (c.room != all || c.status == CONV_FULL) continue;
    // For a CONV_PARTIAL case with one output unit the room is 2, so it is repeated with 0 and 1,
    // and both must report CONV_FULL.
    for (std::size_t less = 0; less < room; ++less) {
      SCOPED_TRACE("with room " + std::to_string(less));
      const result t = convert(cs, c.d, c.in, less, c.state);
      EXPECT_EQ(t.status, CONV_FULL);
      EXPECT_LE(t.consumed, consumed);
      // The size test has to come first: std::equal reads as many units from the expected output
      // as t.out holds.
      EXPECT_TRUE(t.out.size() <= c.out.size() &&
                  std::equal(t.out.begin(), t.out.end(), c.out.begin()))
          << "not a prefix: " << hex(t.out);
    }
  }
}

// Tries all items in one call and returns at once when the row is right. Otherwise each item is
// converted alone, from the same starting state, to find the ones that differ.
void expect_each(const cs_t& cs, dir d, const std::vector<item>& items, std::uint8_t state) {
  units in, out;
  for (const item& i : items) {
    in.insert(in.end(), i.in, i.in + i.in_n);
    out.insert(out.end(), i.out, i.out + i.out_n);
  }
  const result r = convert(cs, d, in, out.size(), state);
  if (r.status == CONV_DONE && r.out == out) return;
  int shown = 0;
  for (const item& i : items) {
    const units one_in(i.in, i.in + i.in_n), one_out(i.out, i.out + i.out_n);
    const result one = convert(cs, d, one_in, one_out.size(), state);
    if (one.status == CONV_DONE && one.out == one_out) continue;
    ADD_FAILURE() << dir_name(d) << " " << hex(one_in) << ": " << hex(one.out) << ", want "
                  << hex(one_out);
    // Eight differences are enough to see a pattern; a wrong table could otherwise report
    // thousands.
    if (++shown == 8) break;
  }
  // The items are right alone but not together, so the fault lies in how neighbours or a changed
  // state affect each other.
  if (shown == 0)
    ADD_FAILURE() << dir_name(d) << ": the row differs, every character alone is right";
}

// Stops at the terminating zero, so a text containing U+0000 has to be written out as units.
units ascii(const char* s) {
  units u;
  for (; *s; ++s) u.push_back(static_cast<unsigned char>(*s));
  return u;
}

units cat(std::initializer_list<units> parts) {
  units u;
  for (const units& p : parts) u.insert(u.end(), p.begin(), p.end());
  return u;
}

std::string hex(const units& u) {
  std::string s;
  char b[8];
  for (unsigned v : u) {
    // Values up to 0xFF get two digits and larger ones four, so 0x41 and 0x20AC print as "[41
    // 20AC]". Eight characters hold four digits, the space and the terminating zero.
    std::snprintf(b, sizeof b, v > 0xFF ? "%04X " : "%02X ", v);
    s += b;
  }
  // pop_back on an empty string is undefined, and an empty list prints as "[]".
  if (!s.empty()) s.pop_back();
  return "[" + s + "]";
}

units utf8_of(const units& ucs2) {
  std::vector<ucs2_t> in(ucs2.begin(), ucs2.end());
  // One UCS-2 unit needs at most three UTF-8 bytes and a surrogate pair four for its two units, so
  // four per unit always suffices.
  std::vector<char> out(in.size() * 4 + 4);
  const ucs2_t* ip = in.data();
  size_t inleft = in.size();
  char* op = out.data();
  size_t outleft = out.size();
  EXPECT_EQ(zel_from_ucs2_r(utf8_cs, &ip, &inleft, &op, &outleft), CONV_DONE);
  units u;
  for (char* q = out.data(); q < op; ++q) u.push_back(static_cast<unsigned char>(*q));
  return u;
}

}  // namespace fam

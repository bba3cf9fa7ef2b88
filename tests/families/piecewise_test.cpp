// Restartability of every converter family, in all four directions: a text
// converted in random input and output pieces (resuming after each status,
// ending with the null-input call) gives exactly the one-call result, on the
// fixtures and on every shipped table, for random input and for real text;
// the stateful codesets also with the text split at every position.  Plus
// the contract points every family shares (empty input, no room, the ending
// call of a stateless direction).
#include "piecewise.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "families.hpp"

using fam::dir;

namespace {

const char* const fixture_names[] = {"FIXSBCS",  "FIXEBCDIC",     "FIXDBCS",      "FIXMBCS",
                                     "FIXMBCS4", "FIXEBCDICDBCS", "FIXEBCDIC930", "FIXGB18030"};

// Text in many scripts, so that every shipped code page finds some of its
// characters in it (and substitutes the rest).
const char real_text_utf8[] =
    "Grüße aus Zürich, ÀÉÎÕÜ àéîõü ßæøå ÿ Łódź, Čeština, Türkçe ığş, Română ăâîșț; "
    "Ελληνικά: αβγδε ΑΒΓΔΕ; Кириллица: Съешь же ещё этих мягких булок; Українська їєґ; "
    "עברית שלום; العربية مرحبا; ไทย สวัสดี; Tiếng Việt ạảấầẩ; "
    "日本語のテキスト、ひらがな・カタカナ・ｶﾀｶﾅ・漢字。「引用」…　全角ＡＢＣ１２３ "
    "中文简体字，繁體字，臺灣；한국어 텍스트 가나다라 漢字; "
    "€ £ ¥ © ® ° ± µ ¶ · — – “quotes” ‘single’ † ‡ • ‰ ™ ≠ ≤ ≥ ∞ √ ♠ ♥ "
    "tab\there, newline\n, CR\r, controls \x01\x1f\x7f end.";

std::vector<unsigned char> read_file(const std::string& path) {
  std::vector<unsigned char> b;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
  }
  return b;
}

template <class T>
std::vector<T> as(const fam::units& u) {
  return std::vector<T>(u.begin(), u.end());
}
fam::units of(const char* s) { return fam::ascii(s); }

// Random UTF-8 with some wrong bytes: ASCII, two-, three- and four-byte
// sequences (values up to 0x1FFFFF, surrogates included), stray
// continuation bytes and bytes that start nothing.
std::vector<char> random_utf8(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<char> v;
  while (v.size() < n) {
    const auto r = static_cast<unsigned>(rng());
    unsigned cp;
    switch (r % 8) {
      case 0:
      case 1:
      case 2:
        v.push_back(char(r >> 8 & 0x7F));
        continue;
      case 3:
        cp = 0x80 + (r >> 8) % 0x780;
        break;
      case 4:
        cp = 0x800 + (r >> 8) % 0xF800;
        break;
      case 5:
        cp = 0x10000 + (r >> 8) % 0x1F0000;
        break;
      default:
        v.push_back(char(0x80 + (r >> 8) % 0x80));
        continue;
    }
    const fam::units u = cp < 0x10000 ? fam::utf8_of({cp}) : fam::units{};
    if (cp >= 0x10000) {
      v.push_back(char(0xF0 | cp >> 18));
      v.push_back(char(0x80 | (cp >> 12 & 0x3F)));
      v.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      v.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      v.push_back(char(0xED));
      v.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      v.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      for (unsigned b : u) v.push_back(char(b));
    }
  }
  return v;
}

// The native form of the real text in a codeset, with the final shift-in.
std::vector<char> native_text(const cs_t& cs) {
  return as<char>(fam::whole(cs, dir::from_utf8, of(real_text_utf8)));
}

std::vector<ucs2_t> ucs2_text() {
  return as<ucs2_t>(fam::whole(*utf8_cs, dir::to_ucs2, of(real_text_utf8)));
}

// Every direction of one codeset in random pieces, on random and real text.
void random_pieces(const cs_t& cs, int rounds, unsigned inputs) {
  const std::vector<char> native = native_text(cs);
  const std::vector<ucs2_t> text16 = ucs2_text();
  const std::vector<char> text8(real_text_utf8, real_text_utf8 + sizeof real_text_utf8 - 1);
  for (unsigned seed = 1; seed <= inputs; ++seed) {
    SCOPED_TRACE("random input " + std::to_string(seed));
    const std::vector<char> bytes = zel_test::random_bytes(300, seed);
    zel_test::expect_piecewise_equals_whole<char, ucs2_t>(zel_to_ucs2_r, cs, bytes, rounds);
    zel_test::expect_piecewise_equals_whole<char, char>(zel_to_utf8_r, cs, bytes, rounds);
    zel_test::expect_piecewise_equals_whole<ucs2_t, char>(
        zel_from_ucs2_r, cs, zel_test::random_units(200, seed), rounds);
    zel_test::expect_piecewise_equals_whole<char, char>(zel_from_utf8_r, cs, random_utf8(300, seed),
                                                        rounds);
  }
  SCOPED_TRACE("real text");
  zel_test::expect_piecewise_equals_whole<char, ucs2_t>(zel_to_ucs2_r, cs, native, rounds);
  zel_test::expect_piecewise_equals_whole<char, char>(zel_to_utf8_r, cs, native, rounds);
  zel_test::expect_piecewise_equals_whole<ucs2_t, char>(zel_from_ucs2_r, cs, text16, rounds);
  zel_test::expect_piecewise_equals_whole<char, char>(zel_from_utf8_r, cs, text8, rounds);
}

// The text split in two at every position (the first piece may end inside
// a character: the rest of it goes with the second), and the output cut at
// every size: always the one-call result and state.
template <class In, class Out>
void split_everywhere(zel_test::dispatcher<In, Out> fn, const cs_t& cs0,
                      const std::vector<In>& input) {
  const zel_test::outcome<Out> whole = zel_test::convert_whole(fn, cs0, input);
  ASSERT_EQ(whole.last, CONV_DONE);
  std::vector<Out> buf(input.size() * 4 + 8);
  auto ending = [&](cs_t& cs, std::vector<Out>& out) {
    const In* none = nullptr;
    size_t zero = 0;
    Out* o = buf.data();
    size_t left = buf.size();
    EXPECT_EQ(fn(&cs, &none, &zero, &o, &left), CONV_DONE);
    out.insert(out.end(), buf.data(), o);
  };
  for (std::size_t at = 0; at <= input.size(); ++at) {
    SCOPED_TRACE("input split at " + std::to_string(at));
    cs_t cs = cs0;
    std::vector<Out> out;
    const In* in = input.data();
    size_t inleft = at;
    Out* o = buf.data();
    size_t left = buf.size();
    const int first = fn(&cs, &in, &inleft, &o, &left);
    ASSERT_TRUE(first == CONV_DONE || first == CONV_PARTIAL) << first;
    out.insert(out.end(), buf.data(), o);
    inleft += input.size() - at;  // the second piece follows what is left
    o = buf.data();
    left = buf.size();
    ASSERT_EQ(fn(&cs, &in, &inleft, &o, &left), CONV_DONE);
    out.insert(out.end(), buf.data(), o);
    ASSERT_EQ(cs.to_state, whole.to_state);
    ASSERT_EQ(cs.from_state, whole.from_state);
    ending(cs, out);
    ASSERT_EQ(out, whole.out);
  }
  for (std::size_t room = 0; room <= whole.out.size(); ++room) {
    SCOPED_TRACE("output cut at " + std::to_string(room));
    cs_t cs = cs0;
    std::vector<Out> out;
    std::vector<Out> first_buf(room);
    const In* in = input.data();
    size_t inleft = input.size();
    Out* o = first_buf.data();
    size_t left = room;
    const int first = fn(&cs, &in, &inleft, &o, &left);
    ASSERT_TRUE(first == CONV_DONE || first == CONV_FULL) << first;
    out.insert(out.end(), first_buf.data(), o);
    o = buf.data();
    left = buf.size();
    ASSERT_EQ(fn(&cs, &in, &inleft, &o, &left), CONV_DONE);
    out.insert(out.end(), buf.data(), o);
    ending(cs, out);
    ASSERT_EQ(out, whole.out);
  }
}

void split_all_directions(const cs_t& cs, const std::vector<char>& native) {
  const std::vector<ucs2_t> text16 =
      as<ucs2_t>(fam::whole(cs, dir::to_ucs2, fam::units(native.begin(), native.end())));
  const fam::units u8 = fam::whole(cs, dir::to_utf8, fam::units(native.begin(), native.end()));
  // The two Unicode forms of the text agree.
  ASSERT_EQ(fam::utf8_of(fam::units(text16.begin(), text16.end())), u8);
  {
    SCOPED_TRACE("to_ucs2");
    split_everywhere<char, ucs2_t>(zel_to_ucs2_r, cs, native);
  }
  {
    SCOPED_TRACE("to_utf8");
    split_everywhere<char, char>(zel_to_utf8_r, cs, native);
  }
  {
    SCOPED_TRACE("from_ucs2");
    split_everywhere<ucs2_t, char>(zel_from_ucs2_r, cs, text16);
  }
  {
    SCOPED_TRACE("from_utf8");
    split_everywhere<char, char>(zel_from_utf8_r, cs, as<char>(u8));
  }
}

TEST(piecewise, fixtures_in_random_pieces) {
  for (const char* name : fixture_names) {
    SCOPED_TRACE(name);
    cs_t* cs = fam::fixture(name);
    ASSERT_NE(cs, nullptr);
    random_pieces(*cs, 8, 3);
  }
}

TEST(piecewise, shipped_tables_in_random_pieces) {
  if (!fam::tables_built())
    GTEST_SKIP() << "the shipped tables are not built (no ICU, or ZEL_BUILD_TABLES off)";
  ASSERT_FALSE(fam::manifest().empty());
  for (const fam::manifest_row& row : fam::manifest()) {
    SCOPED_TRACE(row.name);
    cs_t* cs = fam::shipped(row.name);
    ASSERT_NE(cs, nullptr);
    ASSERT_EQ(cs->type, row.type);
    random_pieces(*cs, 4, 2);
  }
}

// The stateful codesets with real text split at every position: the CP930
// sample as it stands, and the multi-script text in each stateful table.
TEST(piecewise, stateful_text_split_at_every_position) {
  for (const char* name : {"FIXEBCDICDBCS", "FIXEBCDIC930"}) {
    SCOPED_TRACE(name);
    cs_t* cs = fam::fixture(name);
    ASSERT_NE(cs, nullptr);
    split_all_directions(*cs, native_text(*cs));
  }
  if (!fam::tables_built())
    GTEST_SKIP() << "the shipped tables are not built (no ICU, or ZEL_BUILD_TABLES off)";
  {
    SCOPED_TRACE("CP930 sample");
    cs_t* cs = fam::shipped("CP930");
    ASSERT_NE(cs, nullptr);
    const std::vector<unsigned char> sample =
        read_file(ZEL_SOURCE_DIR "/examples/sample-cp930.txt");
    ASSERT_FALSE(sample.empty());
    const std::vector<unsigned char> twin =
        read_file(ZEL_SOURCE_DIR "/examples/sample-cp930.utf8.txt");
    const std::vector<char> native(sample.begin(), sample.end());
    EXPECT_EQ(fam::whole(*cs, dir::to_utf8, fam::units(sample.begin(), sample.end())),
              fam::units(twin.begin(), twin.end()));
    split_all_directions(*cs, native);
  }
  for (const fam::manifest_row& row : fam::manifest()) {
    if (row.type != CS_EBCDIC_DBCS) continue;
    SCOPED_TRACE(row.name);
    cs_t* cs = fam::shipped(row.name);
    ASSERT_NE(cs, nullptr);
    const std::vector<char> native = native_text(*cs);
    int shifts = 0;
    for (char c : native) shifts += c == '\x0E';
    EXPECT_GT(shifts, 2) << "the text should switch to double bytes";
    split_all_directions(*cs, native);
  }
}

// A text split at every position in the other multi-byte families too, on
// the fixtures (cheap, and the places where a character can be cut).
TEST(piecewise, multibyte_fixtures_split_at_every_position) {
  for (const char* name :
       {"FIXDBCS", "FIXMBCS", "FIXMBCS4", "FIXGB18030", "FIXSBCS", "FIXEBCDIC"}) {
    SCOPED_TRACE(name);
    cs_t* cs = fam::fixture(name);
    ASSERT_NE(cs, nullptr);
    split_all_directions(*cs, native_text(*cs));
  }
}

// What every family shares: an input count of 0 returns CONV_DONE at once,
// no output room with input present returns CONV_FULL consuming nothing,
// and the ending call of a stateless direction only clears that direction's
// state field, writing nothing even with no room.
TEST(piecewise, contract_in_every_family) {
  for (const char* name : fixture_names) {
    SCOPED_TRACE(name);
    cs_t* cs = fam::fixture(name);
    ASSERT_NE(cs, nullptr);
    for (dir d : fam::all_dirs) {
      SCOPED_TRACE(fam::dir_name(d));
      fam::result r = fam::convert(*cs, d, {}, 0);
      EXPECT_EQ(r.status, CONV_DONE);
      r = fam::convert(*cs, d, {}, 4);
      EXPECT_EQ(r.status, CONV_DONE);
      EXPECT_TRUE(r.out.empty());
      r = fam::convert(*cs, d, {0x41}, 0);
      EXPECT_EQ(r.status, CONV_FULL);
      EXPECT_EQ(r.consumed, 0u);
      cs_t both = *cs;
      both.to_state = both.from_state = 1;
      r = fam::finish(both, d, 0, 1);
      const bool closes_run = cs->type == CS_EBCDIC_DBCS && !fam::is_to(d);
      EXPECT_EQ(r.status, closes_run ? CONV_FULL : CONV_DONE);
      EXPECT_EQ(r.state, closes_run ? 1 : 0);
      EXPECT_EQ(r.other, 1) << "the other direction's state is left alone";
      EXPECT_TRUE(r.out.empty());
    }
  }
}

}  // namespace

// The C++ layer (zel.hpp): codeset ownership, whole-string conversion on
// texts far larger than the first output guess, the question mark for a
// text cut inside a character, and the streaming converter fed in pieces of
// every small size against the one-call result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>

#include "table_builder.hpp"
#include "zel.hpp"

namespace {

std::string read_sample(const char* name) {
  std::ifstream f(std::string(ZEL_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

class cxx : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ZELDIR", ZEL_TABLE_DIR, 1); }
};

// ---------------------------------------------------------------------------
// zel::codeset

static_assert(!std::is_copy_constructible_v<zel::codeset>);
static_assert(!std::is_copy_assignable_v<zel::codeset>);
static_assert(std::is_nothrow_move_constructible_v<zel::codeset>);
static_assert(std::is_nothrow_move_assignable_v<zel::codeset>);
static_assert(std::is_base_of_v<std::invalid_argument, zel::unknown_codeset>);

TEST_F(cxx, unknown_name_throws_with_the_name) {
  try {
    zel::codeset cs("no-such-codeset");
    FAIL() << "no exception";
  } catch (const zel::unknown_codeset& e) {
    EXPECT_EQ(e.name(), "no-such-codeset");
    // Why, and where the library looked.
    const std::string what = e.what();
    EXPECT_EQ(what.rfind(
                  "zel: unknown codeset \"no-such-codeset\": no table of that name (looked in ", 0),
              0u)
        << what;
    EXPECT_NE(what.find("./)"), std::string::npos) << what;
    const zel::unknown_codeset copy = e;  // copying shares the name
    EXPECT_EQ(copy.name(), "no-such-codeset");
  }
  EXPECT_THROW(zel::codeset(std::string("")), std::invalid_argument);
  // A file of the name that is not a valid table says so.
  const std::string dir = std::string(::testing::TempDir()) + "zel-cxx-bad";
  std::system(("mkdir -p '" + dir + "'").c_str());
  {
    std::FILE* f = std::fopen((dir + "/BADTABLE").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string img(1760, '\0');
    img[8] = 'u', img[9] = 'c', img[10] = 'v', img[48] = 1;  // no data area at all
    img[0] = char(0xFF), img[1] = char(0xFF);
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  try {
    zel::codeset bad(dir + "/BADTABLE");
    FAIL() << "no exception";
  } catch (const zel::unknown_codeset& e) {
    EXPECT_NE(std::string(e.what()).find("is not a valid table"), std::string::npos) << e.what();
  }
}

TEST_F(cxx, built_in_codesets_open_without_tables) {
  setenv("ZELDIR", "/nonexistent", 1);
  const zel::codeset u(std::string_view("utf-8"));
  EXPECT_EQ(u.type(), CS_UTF8);
  EXPECT_STREQ(u.name(), "UTF8");
  const zel::codeset os("internal-37");
  EXPECT_EQ(os.type(), CS_OS);
  // The pass-through codeset's UTF-8 directions copy bytes unchanged; its
  // UCS-2 directions map 0x00-0xFF onto U+0000-U+00FF.
  EXPECT_EQ(zel::to_utf8(os, "a\xE9"), "a\xE9");
  EXPECT_EQ(zel::to_ucs2(os, "a\xE9"), u"a\u00E9");
}

TEST_F(cxx, empty_codeset_is_refused) {
  zel::codeset a("utf8");
  zel::codeset b = std::move(a);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_TRUE(b);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_STREQ(a.name(), "");
  EXPECT_EQ(a.type(), 0);
  // Not silently the default codeset, which a null descriptor would mean.
  EXPECT_THROW(zel::to_utf8(a, "x"), std::invalid_argument);
  EXPECT_THROW(zel::converter(std::move(a), zel::codeset("utf8")), std::invalid_argument);
  a = std::move(b);
  EXPECT_TRUE(a);
  EXPECT_EQ(zel::to_utf8(a, "x"), "x");
}

TEST_F(cxx, adopt_and_release_hand_over_ownership) {
  cs_t* raw = zel_cs_new("sjis");
  ASSERT_NE(raw, nullptr);
  zel::codeset cs = zel::codeset::adopt(raw);
  EXPECT_EQ(cs.get(), raw);
  EXPECT_STREQ(cs.name(), "SHIFTJIS");
  EXPECT_EQ(cs.type(), CS_ASCII_DBCS);
  cs_t* back = cs.release();
  EXPECT_EQ(back, raw);
  EXPECT_FALSE(cs);
  zel_cs_free(back);
  EXPECT_FALSE(zel::codeset::adopt(nullptr));
}

// ---------------------------------------------------------------------------
// Whole strings larger than the first output guess

TEST_F(cxx, to_utf8_grows_past_its_guess) {
  // Shift_JIS sample: two bytes become three.
  const zel::codeset sjis("Shift_JIS");
  const std::string native = read_sample("sample-sjis.txt");
  const std::string utf8 = read_sample("sample-sjis.utf8.txt");
  ASSERT_FALSE(native.empty());
  EXPECT_EQ(zel::to_utf8(sjis, repeat(native, 500)), repeat(utf8, 500));
  // CP1252 0x80 is U+20AC, three UTF-8 bytes for one: twice the guess.
  const zel::codeset cp1252("windows-1252");
  const std::string euros = zel::to_utf8(cp1252, std::string(100000, '\x80'));
  EXPECT_EQ(euros.size(), 300000u);
  EXPECT_EQ(euros, repeat("\xE2\x82\xAC", 100000));
  EXPECT_EQ(zel::to_utf8(cp1252, ""), "");
}

TEST_F(cxx, from_utf8_grows_past_its_guess_and_closes_the_shift) {
  // CP930 with a shift for every character: four UTF-8 bytes become five.
  const zel::codeset cp930("ibm-930");
  const std::string utf8 = repeat(
      "\xE6\x97\xA5"
      "A",
      20000);  // 日A
  const std::string native = zel::from_utf8(cp930, utf8);
  EXPECT_EQ(native, repeat("\x0E\x45\x62\x0F\xC1", 20000));
  // Ending inside a double-byte run: the closing shift-in is there.
  EXPECT_EQ(zel::from_utf8(cp930, "A\xE6\x97\xA5"), "\xC1\x0E\x45\x62\x0F");
  EXPECT_EQ(zel::to_utf8(cp930, native), utf8);
  // The caller's descriptor is not touched by whole-string calls.
  EXPECT_EQ(cp930.get()->from_state, 0);
  EXPECT_EQ(cp930.get()->to_state, 0);
}

TEST_F(cxx, ucs2_directions_grow_past_their_guess) {
  const zel::codeset gb("GB18030");
  // U+0080 is a four-byte GB18030 code: twice the guess of two per unit.
  const std::string native = zel::from_ucs2(gb, std::u16string(50000, u'\u0080'));
  EXPECT_EQ(native, repeat("\x81\x30\x81\x30", 50000));
  EXPECT_EQ(zel::to_ucs2(gb, native), std::u16string(50000, u'\u0080'));
  // Supplementary characters come as surrogate pairs.
  EXPECT_EQ(zel::to_ucs2(gb, "\x94\x39\xFC\x36"), u"\U0001F600");
  EXPECT_EQ(zel::from_ucs2(gb, u"\U0001F600"), "\x94\x39\xFC\x36");
  const zel::codeset utf8("UTF-8");
  EXPECT_EQ(zel::to_ucs2(utf8, "\xF0\x9F\x98\x80"), u"\U0001F600");
}

// A text cut inside a character keeps a question mark in its place.
TEST_F(cxx, text_cut_inside_a_character_ends_in_a_question_mark) {
  const zel::codeset sjis("sjis");
  const zel::codeset cp930("cp930");
  const zel::codeset utf8("utf8");
  EXPECT_EQ(zel::to_utf8(sjis, "ab\x82"), "ab?");
  EXPECT_EQ(zel::to_ucs2(sjis, "ab\x82"), u"ab?");
  EXPECT_EQ(zel::from_utf8(sjis, "ab\xE6\x97"), "ab?");
  EXPECT_EQ(zel::from_ucs2(sjis, u"ab\xD83D"), "ab?");
  // EBCDIC's question mark is 0x6F, after the shift-in that precedes it.
  EXPECT_EQ(zel::from_utf8(cp930, "\xE6\x97\xA5\xE6\x97"), "\x0E\x45\x62\x0F\x6F");
  EXPECT_EQ(zel::to_utf8(cp930, "\x0E\x45\x62\x45"), "\xE6\x97\xA5?");
  EXPECT_EQ(zel::from_ucs2(utf8, u"x\xD83D"), "x?");
}

// ---------------------------------------------------------------------------
// zel::converter

struct streamed {
  std::string out;
  bool contract_kept = true;
};

// Feeds `input` in pieces of `piece` bytes with `room` bytes of output per
// call, the way a streaming caller does: CONV_FULL drains the output and
// calls again, CONV_PARTIAL keeps the unconsumed bytes and adds the next
// piece, then finish() until it is not CONV_FULL.
streamed stream(zel::converter& conv, const std::string& input, std::size_t piece,
                std::size_t room) {
  streamed s;
  std::string buf(room, '\0');
  std::size_t consumed = 0, arrived = 0;
  while (consumed < input.size()) {
    arrived = std::min(input.size(), std::max(arrived, consumed) + piece);
    for (;;) {
      const std::string_view in(input.data() + consumed, arrived - consumed);
      const zel::result r = conv.convert(in, buf.data(), buf.size());
      if (r.consumed > in.size() || r.produced > buf.size()) s.contract_kept = false;
      s.out.append(buf.data(), r.produced);
      consumed += r.consumed;
      if (r.status == CONV_FULL) continue;
      if (r.status == CONV_DONE && consumed != arrived) s.contract_kept = false;
      if (r.status == CONV_PARTIAL && consumed == arrived) s.contract_kept = false;
      break;
    }
    if (arrived == input.size() && consumed < input.size()) break;  // cut inside a character
  }
  for (;;) {
    const zel::result r = conv.finish(buf.data(), buf.size());
    s.out.append(buf.data(), r.produced);
    if (r.status != CONV_FULL) break;
  }
  return s;
}

std::string one_call(zel::converter& conv, const std::string& input) {
  std::string out(input.size() * 4 + 16, '\0');
  zel::result r = conv.convert(input, out.data(), out.size());
  EXPECT_EQ(r.status, CONV_DONE);
  EXPECT_EQ(r.consumed, input.size());
  std::size_t n = r.produced;
  r = conv.finish(out.data() + n, out.size() - n);
  EXPECT_EQ(r.status, CONV_DONE);
  out.resize(n + r.produced);
  return out;
}

TEST_F(cxx, converter_in_pieces_gives_the_one_call_result) {
  const std::string sjis = read_sample("sample-sjis.txt");
  const std::string cp930 = read_sample("sample-cp930.txt");
  const std::string cp930_utf8 = read_sample("sample-cp930.utf8.txt");
  struct {
    const char* from;
    const char* to;
    std::string input;
  } cases[] = {
      {"SHIFTJIS", "UTF-8", sjis},
      {"CP930", "UTF-8", cp930},
      {"UTF-8", "CP930", cp930_utf8},
      {"SHIFTJIS", "CP930", sjis},
      {"UTF-8", "GB18030",
       "a\xF0\x9F\x98\x80"
       "b\xED\xA0\xBD\xED\xB8\x80"
       "c\xE6\x97\xA5"},
  };
  for (const auto& c : cases) {
    zel::converter whole(c.from, c.to);
    const std::string expected = one_call(whole, c.input);
    ASSERT_FALSE(expected.empty());
    for (std::size_t pivot : {4u, 5u, 1024u}) {
      zel::converter conv(zel::codeset(c.from), zel::codeset(c.to), pivot);
      for (std::size_t piece = 1; piece <= 9; ++piece) {
        for (std::size_t room = 4; room <= 11; ++room) {
          SCOPED_TRACE(std::string(c.from) + " -> " + c.to + ", pivot " + std::to_string(pivot) +
                       ", pieces " + std::to_string(piece) + ", room " + std::to_string(room));
          const streamed s = stream(conv, c.input, piece, room);
          ASSERT_TRUE(s.contract_kept);
          ASSERT_EQ(s.out, expected);
        }
      }
    }
  }
}

TEST_F(cxx, converter_statuses) {
  const std::string from = "UTF-8", to = "CP930";
  zel::converter conv(from, to);
  EXPECT_THROW(zel::converter(from, std::string("no-such")), zel::unknown_codeset);
  char buf[8];
  // Cut inside a character: nothing of it is consumed.
  zel::result r = conv.convert("A\xE6\x97", buf, sizeof buf);
  EXPECT_EQ(r.status, CONV_PARTIAL);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(r.produced, 1u);
  // No room at all: CONV_FULL, nothing taken.
  r = conv.convert("\xE6\x97\xA5", buf, 0);
  EXPECT_EQ(r.status, CONV_FULL);
  EXPECT_EQ(r.consumed, 3u);  // taken into the pivot, written on the next call
  EXPECT_EQ(r.produced, 0u);
  r = conv.convert("", buf, sizeof buf);
  EXPECT_EQ(r.status, CONV_DONE);
  EXPECT_EQ(std::string(buf, r.produced), "\x0E\x45\x62");
  // The closing shift-in needs a byte of room.
  r = conv.finish(buf, 0);
  EXPECT_EQ(r.status, CONV_FULL);
  r = conv.finish(buf, sizeof buf);
  EXPECT_EQ(r.status, CONV_DONE);
  EXPECT_EQ(std::string(buf, r.produced), "\x0F");
  // The next text starts afresh.
  r = conv.convert("\xE6\x97\xA5", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, r.produced), "\x0E\x45\x62");
  conv.reset();  // drops the shift without closing it
  r = conv.convert("A", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, r.produced), "\xC1");
#if __cplusplus >= 202002L
  r = conv.finish(std::span<char>(buf));
  EXPECT_EQ(r.status, CONV_DONE);
  EXPECT_EQ(r.produced, 0u);
#endif
}

// A high surrogate that waits at the end of a round is joined with its low
// surrogate from the next call; left alone at the end it becomes '?'.  The
// shipped codesets deliver a pair whole (UTF-8 encodings of surrogates are
// ill-formed), so a table whose bytes 0xA1 and 0xA2 read as the two halves
// makes them arrive apart.
TEST_F(cxx, converter_keeps_a_high_surrogate_for_the_next_call) {
  zel_test::table_builder b(CS_ASCII_SBCS, "HALVES");
  b.sbcs_to(0xA1, 0xD83D).sbcs_to(0xA2, 0xDE00);
  zel::converter conv(zel::codeset::adopt(b.open()), zel::codeset("UTF-8"));
  char buf[16];
  zel::result r = conv.convert("\xA1", buf, sizeof buf);
  EXPECT_EQ(r.status, CONV_DONE);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(r.produced, 0u);
  r = conv.convert("\xA2", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, r.produced), "\xF0\x9F\x98\x80");
  r = conv.convert("\xA1", buf, sizeof buf);
  EXPECT_EQ(r.produced, 0u);
  r = conv.finish(buf, sizeof buf);
  EXPECT_EQ(r.status, CONV_DONE);
  EXPECT_EQ(std::string(buf, r.produced), "?");
}

}  // namespace

// Wide-character stream I/O on tmpfile() and fmemopen() streams: bytes read
// per character, push-back order after a character cut off at end of file,
// re-reading a pushed-back character, line budgets, writing, shift state,
// refused push-back, and the sample texts read and written whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "refuse_ungetc.hpp"
#include "zel.h"

namespace {

constexpr unsigned eof_unit = 0xFFFF;

std::string bytes(std::initializer_list<unsigned> list) {
  std::string s;
  for (unsigned b : list) s.push_back(static_cast<char>(b));
  return s;
}

std::vector<ucs2_t> units(std::initializer_list<ucs2_t> list) { return list; }

// A stream of its own bytes, from tmpfile() or, over a private copy of the
// bytes, from fmemopen().
enum class kind { tmpfile, memory };
const kind both_kinds[] = {kind::tmpfile, kind::memory};
const char* kind_name(kind k) { return k == kind::tmpfile ? "tmpfile" : "fmemopen"; }

class stream {
 public:
  explicit stream(const std::string& content, kind k = kind::tmpfile) : data_(content) {
    if (k == kind::memory && !data_.empty()) {
      fp_ = fmemopen(data_.data(), data_.size(), "r");
    } else {
      fp_ = std::tmpfile();
      if (fp_ != nullptr) {
        std::fwrite(data_.data(), 1, data_.size(), fp_);
        std::rewind(fp_);
      }
    }
  }
  // An empty stream to write to.
  stream() : stream(std::string()) {}
  ~stream() {
    if (fp_ != nullptr) std::fclose(fp_);
  }
  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;

  FILE* get() const { return fp_; }
  // The bytes still to be read, read off.
  std::string rest() {
    std::string s;
    for (int c; (c = std::fgetc(fp_)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
  }
  // Everything written so far (the stream is left at its end).
  std::string written() {
    std::fflush(fp_);
    std::rewind(fp_);
    return rest();
  }
  long pos() const { return std::ftell(fp_); }

 private:
  std::string data_;
  FILE* fp_ = nullptr;
};

// Each test gets fresh descriptors, so no shift state carries over.
struct cs_deleter {
  void operator()(cs_t* cs) const { zel_cs_free(cs); }
};
using cs_ptr = std::unique_ptr<cs_t, cs_deleter>;

cs_ptr fixture(const char* name) {
  const std::string path = std::string(ZEL_FIXTURE_DIR) + "/" + name;
  return cs_ptr(zel_cs_new(path.c_str()));
}

// FIXDBCS: Shift_JIS shaped; 0x81 0x5C is U+2015, 0x81 0x41 U+3001,
// 0x82 0xA0 is not mapped (so 0x82 is a lead byte: 0x88 0x9F, see the UCM).
// FIXEBCDICDBCS: code page 037 single bytes, shift bytes 0x0E and 0x0F,
// 0x42 0xC1 U+FF21, 0x42 0xC2 U+FF22, 0x45 0x41 U+4E00.
struct fixtures_test : ::testing::Test {
  void SetUp() override {
    ASSERT_NE(dbcs, nullptr);
    ASSERT_NE(ebcdic, nullptr);
    ASSERT_EQ(ebcdic->type, CS_EBCDIC_DBCS);
  }
  cs_ptr dbcs = fixture("FIXDBCS");
  cs_ptr ebcdic = fixture("FIXEBCDICDBCS");
};

std::vector<unsigned> read_all(cs_t* cs, FILE* fp) {
  std::vector<unsigned> out;
  for (unsigned c; (c = zel_fgetwc(cs, fp)) != eof_unit;) out.push_back(c);
  return out;
}

std::vector<unsigned> widen(const std::vector<ucs2_t>& v) { return {v.begin(), v.end()}; }

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

// --- zel_fgetwc ---------------------------------------------------------

TEST(fgetwc, single_byte_codeset_reads_one_byte_per_character) {
  for (kind k : both_kinds) {
    SCOPED_TRACE(kind_name(k));
    stream s(bytes({0x61, 0xE9, 0x00, 0xFF}), k);
    const unsigned expected[] = {0x61, 0xE9, 0x00, 0xFF};
    for (long i = 0; i < 4; ++i) {
      EXPECT_EQ(zel_fgetwc(os_cs, s.get()), expected[i]);
      EXPECT_EQ(s.pos(), i + 1);
    }
    EXPECT_EQ(zel_fgetwc(os_cs, s.get()), eof_unit);
  }
}

TEST(fgetwc, characters_end_as_soon_as_their_bytes_decode) {
  struct {
    const char* name;
    std::string in;
    std::vector<unsigned> got;  // units up to the end of file
    std::string left;           // what the stream still gives afterwards
  } cases[] = {
      {"two_byte", bytes({0xC3, 0xA9, 0x61}), {0xE9, 0x61}, ""},
      {"three_byte", bytes({0xE2, 0x82, 0xAC}), {0x20AC}, ""},
      {"nul_is_unit_0", bytes({0x00, 0x61}), {0x00, 0x61}, ""},
      {"lone_continuation_substituted", bytes({0x80, 0x61}), {0x3F, 0x61}, ""},
      {"cut_at_eof_pushed_back", bytes({0x61, 0xC3}), {0x61}, bytes({0xC3})},
      {"cut_three_at_eof_in_order", bytes({0xE2, 0x82}), {}, bytes({0xE2, 0x82})},
      {"cut_four_at_eof_in_order", bytes({0xF0, 0x90, 0x80}), {}, bytes({0xF0, 0x90, 0x80})},
      // A character outside the BMP needs two units: its four bytes are
      // consumed and the reading stops there.
      {"supplementary_consumed", bytes({0xF0, 0x90, 0x80, 0x80, 0x61}), {}, "a"},
      // U+FFFF reads as the end-of-file value.
      {"u_ffff_looks_like_eof", bytes({0xEF, 0xBF, 0xBF, 0x61}), {}, "a"},
  };
  for (kind k : both_kinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind_name(k)) + " " + c.name);
      stream s(c.in, k);
      EXPECT_EQ(read_all(utf8_cs, s.get()), c.got);
      EXPECT_EQ(s.rest(), c.left);
    }
  }
}

TEST(fgetwc, cut_off_character_stays_at_end_of_file_on_every_call) {
  // Reading again at the end gives 0xFFFF again and pushes the same bytes
  // back in the same order; the stream is never left holding a part.
  stream s(bytes({0x61, 0xE2, 0x82}));
  EXPECT_EQ(zel_fgetwc(utf8_cs, s.get()), 0x61u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(zel_fgetwc(utf8_cs, s.get()), eof_unit);
    EXPECT_EQ(s.pos(), 1);
  }
  EXPECT_EQ(s.rest(), bytes({0xE2, 0x82}));
}

TEST_F(fixtures_test, double_byte_characters_take_two_reads) {
  // 0x81 0x5C: the trail byte is '\', and is not read as one.
  stream s(bytes({0x61, 0x81, 0x5C, 0x5C, 0x81, 0x41, 0xB1, 0x81}));
  EXPECT_EQ(zel_fgetwc(dbcs.get(), s.get()), 0x61u);
  EXPECT_EQ(zel_fgetwc(dbcs.get(), s.get()), 0x2015u);
  EXPECT_EQ(s.pos(), 3);
  EXPECT_EQ(zel_fgetwc(dbcs.get(), s.get()), 0x5Cu);
  EXPECT_EQ(zel_fgetwc(dbcs.get(), s.get()), 0x3001u);
  EXPECT_EQ(zel_fgetwc(dbcs.get(), s.get()), 0xFF71u);  // single-byte katakana
  EXPECT_EQ(zel_fgetwc(dbcs.get(), s.get()), eof_unit);
  EXPECT_EQ(s.rest(), bytes({0x81}));  // the lone lead byte went back
}

// A null descriptor is the default codeset, here UTF-8 by ZEL_CODESET.
TEST(streams, null_descriptor_is_the_default_codeset) {
  const char* old = std::getenv("ZEL_CODESET");
  const std::string saved = old != nullptr ? old : "";
  zel_uninit();
  setenv("ZEL_CODESET", "UTF-8", 1);
  {
    stream s(bytes({0xC3, 0xA9, 0x61}));
    EXPECT_EQ(zel_fgetwc(nullptr, s.get()), 0xE9u);
    EXPECT_EQ(zel_ungetwc(nullptr, 0xE9, s.get()), 0xE9u);
    ucs2_t ws[4];
    EXPECT_EQ(zel_fgetws(nullptr, ws, 4, s.get()), ws);
    EXPECT_EQ(std::vector<ucs2_t>(ws, ws + 3), units({0xE9, 0x61, 0}));
    stream out;
    EXPECT_EQ(zel_fputwc(nullptr, 0x20AC, out.get()), 0x20ACu);
    EXPECT_EQ(zel_fputws(nullptr, ws, out.get()), 2u);
    EXPECT_EQ(out.written(), bytes({0xE2, 0x82, 0xAC, 0xC3, 0xA9, 0x61}));
  }
  zel_uninit();
  if (old != nullptr) setenv("ZEL_CODESET", saved.c_str(), 1);
  else unsetenv("ZEL_CODESET");
}

TEST(streams, null_stream_or_string_fails) {
  ucs2_t ws[4] = {0x7E, 0x7E, 0x7E, 0x7E};
  EXPECT_EQ(zel_fgetwc(utf8_cs, nullptr), eof_unit);
  EXPECT_EQ(zel_fgetws(utf8_cs, ws, 4, nullptr), nullptr);
  EXPECT_EQ(ws[0], 0x7E);
  EXPECT_EQ(zel_ungetwc(utf8_cs, 0x61, nullptr), eof_unit);
  EXPECT_EQ(zel_fputwc(utf8_cs, 0x61, nullptr), eof_unit);
  EXPECT_EQ(zel_fputws(utf8_cs, ws, nullptr), eof_unit);
  stream s("abc");
  EXPECT_EQ(zel_fgetws(utf8_cs, nullptr, 4, s.get()), nullptr);
  EXPECT_EQ(zel_fputws(utf8_cs, nullptr, s.get()), eof_unit);
  EXPECT_EQ(s.rest(), "abc");
}

// --- shift state -----------------------------------------------------------

TEST_F(fixtures_test, shift_bytes_are_taken_once_and_state_ends_where_the_text_puts_it) {
  cs_t* cs = ebcdic.get();
  // A, SO, FF21, FF22, SI, B, SO, 4E00 (the run left open at the end).
  stream s(bytes({0xC1, 0x0E, 0x42, 0xC1, 0x42, 0xC2, 0x0F, 0xC2, 0x0E, 0x45, 0x41}));
  struct step {
    unsigned unit;
    long pos;
    int state;
  } steps[] = {{0x41, 1, 0}, {0xFF21, 4, 1},  {0xFF22, 6, 1},
               {0x42, 8, 0}, {0x4E00, 11, 1}, {eof_unit, 11, 1}};
  for (const step& st : steps) {
    SCOPED_TRACE(st.pos);
    EXPECT_EQ(zel_fgetwc(cs, s.get()), st.unit);
    EXPECT_EQ(s.pos(), st.pos);
    EXPECT_EQ(cs->to_state, st.state);
  }
  EXPECT_EQ(cs->from_state, 0);  // reading never moves the writing state
}

TEST_F(fixtures_test, shift_byte_at_end_of_file_goes_back_with_its_state) {
  cs_t* cs = ebcdic.get();
  stream s(bytes({0xC1, 0x0E}));
  EXPECT_EQ(zel_fgetwc(cs, s.get()), 0x41u);
  EXPECT_EQ(zel_fgetwc(cs, s.get()), eof_unit);
  EXPECT_EQ(cs->to_state, 0);  // the state the pushed-back bytes start in
  EXPECT_EQ(s.rest(), bytes({0x0E}));

  stream cut(bytes({0x0E, 0x42}));
  EXPECT_EQ(zel_fgetwc(cs, cut.get()), eof_unit);
  EXPECT_EQ(cs->to_state, 0);
  EXPECT_EQ(cut.rest(), bytes({0x0E, 0x42}));
}

TEST_F(fixtures_test, shift_bytes_only_are_consumed_after_four) {
  cs_t* cs = ebcdic.get();
  stream s(bytes({0x0E, 0x0F, 0x0E, 0x0F, 0xC1}));
  EXPECT_EQ(zel_fgetwc(cs, s.get()), eof_unit);
  EXPECT_EQ(s.pos(), 4);
  EXPECT_EQ(cs->to_state, 0);
  EXPECT_EQ(zel_fgetwc(cs, s.get()), 0x41u);
}

// --- zel_ungetwc -------------------------------------------------------------

TEST_F(fixtures_test, ungetwc_of_a_double_byte_character_is_read_again) {
  for (kind k : both_kinds) {
    SCOPED_TRACE(kind_name(k));
    stream s(bytes({0x81, 0x5C, 0x61}), k);
    const unsigned c = zel_fgetwc(dbcs.get(), s.get());
    ASSERT_EQ(c, 0x2015u);
    EXPECT_EQ(zel_ungetwc(dbcs.get(), ucs2_t(c), s.get()), 0x2015u);
    EXPECT_EQ(zel_fgetwc(dbcs.get(), s.get()), 0x2015u);
    EXPECT_EQ(s.pos(), 2);
    // In the order zel_wctomb writes them.
    EXPECT_EQ(zel_ungetwc(dbcs.get(), 0x2015, s.get()), 0x2015u);
    EXPECT_EQ(s.rest(), bytes({0x81, 0x5C, 0x61}));
  }
}

TEST(ungetwc, pushes_back_what_wctomb_writes_or_nothing) {
  struct {
    const char* name;
    cs_t* cs;
    ucs2_t wc;
    unsigned result;
    std::string then;  // the stream afterwards
  } cases[] = {
      {"eof_value", utf8_cs, 0xFFFF, eof_unit, "xy"},
      {"unpaired_high_surrogate", utf8_cs, 0xD83D, eof_unit, "xy"},
      {"three_utf8_bytes", utf8_cs, 0x20AC, 0x20AC, bytes({0xE2, 0x82, 0xAC}) + "xy"},
      {"nul", utf8_cs, 0x0000, 0x0000, bytes({0x00}) + "xy"},
      // 0xFF must reach ungetc as 255, not as EOF.
      {"byte_ff", os_cs, 0x00FF, 0x00FF, bytes({0xFF}) + "xy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stream s("xy");
    EXPECT_EQ(zel_ungetwc(c.cs, c.wc, s.get()), c.result);
    EXPECT_EQ(s.rest(), c.then);
  }
}

TEST(ungetwc, after_end_of_file_the_character_is_read_again) {
  stream s("a");
  EXPECT_EQ(zel_fgetwc(utf8_cs, s.get()), 0x61u);
  EXPECT_EQ(zel_fgetwc(utf8_cs, s.get()), eof_unit);
  EXPECT_EQ(zel_ungetwc(utf8_cs, 0xE9, s.get()), 0xE9u);
  EXPECT_EQ(zel_fgetwc(utf8_cs, s.get()), 0xE9u);
  EXPECT_EQ(zel_fgetwc(utf8_cs, s.get()), eof_unit);
}

TEST_F(fixtures_test, ungetwc_encodes_for_the_reading_state) {
  cs_t* cs = ebcdic.get();
  // SO FF21 FF22 SI B: each character pushed back right after it was read
  // is read again, and the characters after it still read right.
  const std::string text = bytes({0x0E, 0x42, 0xC1, 0x42, 0xC2, 0x0F, 0xC2});
  const std::vector<unsigned> expected = {0xFF21, 0xFF22, 0x42};
  for (std::size_t at = 0; at < expected.size(); ++at) {
    SCOPED_TRACE(at);
    cs->to_state = 0;
    cs->from_state = 0;
    stream s(text);
    std::vector<unsigned> got;
    for (std::size_t i = 0; i <= at; ++i) got.push_back(zel_fgetwc(cs, s.get()));
    const int state = cs->to_state;
    EXPECT_EQ(zel_ungetwc(cs, ucs2_t(got.back()), s.get()), got.back());
    EXPECT_EQ(cs->to_state, state);
    EXPECT_EQ(cs->from_state, 0);  // the writing state is not touched
    got.pop_back();
    for (unsigned c : read_all(cs, s.get())) got.push_back(c);
    EXPECT_EQ(got, expected);
  }
}

TEST_F(fixtures_test, ungetwc_across_a_shift) {
  cs_t* cs = ebcdic.get();
  struct {
    const char* name;
    int state;  // to_state when pushing back
    ucs2_t wc;
    std::string bytes;  // what the stream gives first afterwards
  } cases[] = {
      {"double_byte_in_single_byte_state", 0, 0xFF21, bytes({0x0E, 0x42, 0xC1, 0x0F})},
      {"double_byte_in_double_byte_state", 1, 0xFF21, bytes({0x42, 0xC1})},
      {"single_byte_in_double_byte_state", 1, 0x41, bytes({0x0F, 0xC1, 0x0E})},
      {"single_byte_in_single_byte_state", 0, 0x41, bytes({0xC1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cs->to_state = std::uint8_t(c.state);
    cs->from_state = 0;
    stream s("");
    EXPECT_EQ(zel_ungetwc(cs, c.wc, s.get()), c.wc);
    EXPECT_EQ(cs->to_state, c.state);
    EXPECT_EQ(cs->from_state, 0);
    EXPECT_EQ(s.rest(), c.bytes);
  }
}

// --- refused push-back --------------------------------------------------------

TEST_F(fixtures_test, ungetwc_refused_leaves_the_stream_as_it_was) {
  stream s(bytes({0x61, 0x62}));
  EXPECT_EQ(std::fgetc(s.get()), 0x61);
  {
    streams_test::refuse_ungetc limit(1);
    EXPECT_EQ(zel_ungetwc(dbcs.get(), 0x2015, s.get()), eof_unit);
    EXPECT_EQ(limit.refused(), 1);
  }
  // Not the trail byte 0x5C alone: the pushed-back byte was taken again.
  EXPECT_EQ(s.rest(), "b");
}

TEST(ungetwc, refused_single_byte) {
  stream s("b");
  streams_test::refuse_ungetc limit(0);
  EXPECT_EQ(zel_ungetwc(utf8_cs, 0x61, s.get()), eof_unit);
  EXPECT_EQ(s.rest(), "b");
}

TEST(fgetwc, refused_push_back_at_end_of_file_consumes_the_cut_character) {
  stream s(bytes({0x61, 0xE2, 0x82}));
  EXPECT_EQ(zel_fgetwc(utf8_cs, s.get()), 0x61u);
  {
    streams_test::refuse_ungetc limit(1);
    EXPECT_EQ(zel_fgetwc(utf8_cs, s.get()), eof_unit);
    EXPECT_EQ(limit.refused(), 1);
  }
  // Never the lone 0x82 that the one accepted push-back would leave.
  EXPECT_EQ(s.rest(), "");
  EXPECT_EQ(zel_fgetwc(utf8_cs, s.get()), eof_unit);
}

TEST_F(fixtures_test, refused_push_back_keeps_the_shift_it_consumed) {
  cs_t* cs = ebcdic.get();
  stream s(bytes({0x0E, 0x42}));
  {
    streams_test::refuse_ungetc limit(1);
    EXPECT_EQ(zel_fgetwc(cs, s.get()), eof_unit);
  }
  EXPECT_EQ(s.rest(), "");
  EXPECT_EQ(cs->to_state, 1);  // the shift-out was consumed with it
}

// --- zel_fgetws ------------------------------------------------------------

TEST(fgetws, budgets) {
  struct {
    const char* name;
    std::string in;
    int n;
    bool null;                 // the result is null
    std::vector<ucs2_t> line;  // what ws holds afterwards (whole buffer)
    std::string left;
  } cases[] = {
      {"line_with_newline", "ab\ncd", 10, false, {'a', 'b', '\n', 0}, "cd"},
      {"budget_cuts_the_line", "abc", 3, false, {'a', 'b', 0}, "c"},
      {"newline_fits_exactly", "ab\ncd", 4, false, {'a', 'b', '\n', 0}, "cd"},
      {"newline_just_does_not_fit", "ab\ncd", 3, false, {'a', 'b', 0}, "\ncd"},
      {"one_only_terminates", "abc", 1, false, {0}, "abc"},
      {"end_of_file_ends_the_line", "ab", 10, false, {'a', 'b', 0}, ""},
      {"empty_line", "\nx", 5, false, {'\n', 0}, "x"},
      {"nothing_to_read", "", 5, true, {}, ""},
      {"cut_character_after_a_unit", bytes({0x61, 0xC3}), 5, false, {'a', 0}, bytes({0xC3})},
      {"cut_character_first", bytes({0xC3}), 5, true, {}, bytes({0xC3})},
      {"utf8_characters_count_as_one",
       bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x61}),
       3,
       false,
       {0xE9, 0x20AC, 0},
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stream s(c.in);
    // Exactly n units, so a sanitizer sees a write past the capacity.
    auto ws = std::make_unique<ucs2_t[]>(std::size_t(c.n));
    std::fill_n(ws.get(), c.n, ucs2_t(0x7E7E));
    ucs2_t* r = zel_fgetws(utf8_cs, ws.get(), c.n, s.get());
    if (c.null) {
      EXPECT_EQ(r, nullptr);
      for (int i = 0; i < c.n; ++i) EXPECT_EQ(ws[std::size_t(i)], 0x7E7E);  // untouched
    } else {
      EXPECT_EQ(r, ws.get());
      EXPECT_EQ(std::vector<ucs2_t>(ws.get(), ws.get() + c.line.size()), c.line);
    }
    EXPECT_EQ(s.rest(), c.left);
  }
}

TEST(fgetws, capacity_below_one_writes_and_reads_nothing) {
  for (int n : {0, -1, -100}) {
    SCOPED_TRACE(n);
    stream s("abc");
    ucs2_t ws[1] = {0x7E7E};
    EXPECT_EQ(zel_fgetws(utf8_cs, ws, n, s.get()), nullptr);
    EXPECT_EQ(ws[0], 0x7E7E);
    EXPECT_EQ(s.rest(), "abc");
  }
}

TEST_F(fixtures_test, fgetws_budget_counts_units_not_bytes) {
  stream s(bytes({0x81, 0x5C, 0x81, 0x41, 0x61, 0x0A}));
  ucs2_t ws[3];
  EXPECT_EQ(zel_fgetws(dbcs.get(), ws, 3, s.get()), ws);
  EXPECT_EQ(std::vector<ucs2_t>(ws, ws + 3), units({0x2015, 0x3001, 0}));
  EXPECT_EQ(zel_fgetws(dbcs.get(), ws, 3, s.get()), ws);
  EXPECT_EQ(std::vector<ucs2_t>(ws, ws + 3), units({0x61, 0x0A, 0}));
  EXPECT_EQ(zel_fgetws(dbcs.get(), ws, 3, s.get()), nullptr);
}

TEST(fgetws, lines_of_a_text_one_after_another) {
  stream s("one\ntwo\n\nlast");
  const std::vector<std::vector<ucs2_t>> lines = {
      {'o', 'n', 'e', '\n'}, {'t', 'w', 'o', '\n'}, {'\n'}, {'l', 'a', 's', 't'}};
  for (const auto& line : lines) {
    ucs2_t ws[16];
    ASSERT_EQ(zel_fgetws(utf8_cs, ws, 16, s.get()), ws);
    EXPECT_EQ(std::vector<ucs2_t>(ws, ws + zel_wcslen(ws)), line);
  }
  ucs2_t ws[16];
  EXPECT_EQ(zel_fgetws(utf8_cs, ws, 16, s.get()), nullptr);
}

// --- zel_fputwc and zel_fputws ---------------------------------------------

TEST(fputwc, writes_the_bytes_of_one_unit) {
  struct {
    const char* name;
    cs_t* cs;
    ucs2_t wc;
    unsigned result;
    std::string written;
  } cases[] = {
      {"ascii", utf8_cs, 0x61, 0x61, "a"},
      {"two_bytes", utf8_cs, 0xE9, 0xE9, bytes({0xC3, 0xA9})},
      {"nul", utf8_cs, 0x00, 0x00, bytes({0x00})},
      {"unpaired_high_surrogate", utf8_cs, 0xD83D, eof_unit, ""},
      // U+FFFF is written; its result looks like a failure.
      {"u_ffff", utf8_cs, 0xFFFF, eof_unit, bytes({0xEF, 0xBF, 0xBF})},
      {"pass_through_ff", os_cs, 0xFF, 0xFF, bytes({0xFF})},
      {"pass_through_low_byte", os_cs, 0x20AC, 0x20AC, bytes({0xAC})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stream s;
    EXPECT_EQ(zel_fputwc(c.cs, c.wc, s.get()), c.result);
    EXPECT_EQ(s.written(), c.written);
  }
}

TEST(fputws, counts_the_units_written) {
  stream s;
  const ucs2_t empty[] = {0};
  EXPECT_EQ(zel_fputws(utf8_cs, empty, s.get()), 0u);
  const ucs2_t three[] = {0x61, 0xE9, 0x20AC, 0};
  EXPECT_EQ(zel_fputws(utf8_cs, three, s.get()), 3u);
  EXPECT_EQ(s.written(), bytes({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}));
}

TEST(fputws, stops_at_a_unit_that_does_not_convert) {
  stream s;
  const ucs2_t ws[] = {0x61, 0xD83D, 0x62, 0};
  EXPECT_EQ(zel_fputws(utf8_cs, ws, s.get()), eof_unit);
  EXPECT_EQ(s.written(), "a");
}

TEST(fputws, a_written_u_ffff_is_no_failure) {
  stream s;
  const ucs2_t ws[] = {0x61, 0xFFFF, 0x62, 0};
  EXPECT_EQ(zel_fputws(utf8_cs, ws, s.get()), 3u);
  EXPECT_EQ(s.written(), bytes({0x61, 0xEF, 0xBF, 0xBF, 0x62}));
}

TEST_F(fixtures_test, write_failure_on_a_read_only_stream) {
  std::string buf = "xyz";
  FILE* fp = fmemopen(buf.data(), buf.size(), "r");
  ASSERT_NE(fp, nullptr);
  cs_t* cs = ebcdic.get();
  EXPECT_EQ(zel_fputwc(cs, 0xFF21, fp), eof_unit);
  // Nothing reached the stream, so neither did the shift-out.
  EXPECT_EQ(cs->from_state, 0);
  const ucs2_t ws[] = {0x61, 0};
  EXPECT_EQ(zel_fputws(utf8_cs, ws, fp), eof_unit);
  std::fclose(fp);
  EXPECT_EQ(buf, "xyz");
}

TEST_F(fixtures_test, shift_bytes_go_out_with_the_characters_that_need_them) {
  cs_t* cs = ebcdic.get();
  stream s;
  const ucs2_t ws[] = {0x41, 0xFF21, 0xFF22, 0x42, 0x4E00, 0};
  EXPECT_EQ(zel_fputws(cs, ws, s.get()), 5u);
  // The run open at the end is not closed.
  EXPECT_EQ(s.written(), bytes({0xC1, 0x0E, 0x42, 0xC1, 0x42, 0xC2, 0x0F, 0xC2, 0x0E, 0x45, 0x41}));
  EXPECT_EQ(cs->from_state, 1);
  EXPECT_EQ(cs->to_state, 0);
}

// --- whole texts --------------------------------------------------------------

// The bytes one whole-string conversion writes for units (no closing shift:
// the texts here end in the single-byte state).
std::string one_shot(cs_t* cs, const std::vector<ucs2_t>& u) {
  std::string out(4 * u.size() + 1, '\0');
  out.resize(std::size_t(zel_from_ucs2(cs, u.data(), ptrdiff_t(u.size()), out.data(), out.size())));
  return out;
}

// Characters read one at a time give what one whole-string conversion
// gives, and written back one at a time they give what one conversion
// writes: the bytes themselves, except where the code page reads two bytes
// as one character (EBCDIC 0x25 and 0x15 both read as U+000A, which writes
// 0x15).
TEST(streams, fixture_texts_read_and_written_whole) {
  struct {
    const char* table;
    std::string text;
    bool round_trips;
  } cases[] = {
      {"FIXDBCS", bytes({0x61, 0x81, 0x5C, 0x5C, 0xB1, 0x81, 0x41, 0x0A, 0x88, 0x9F, 0x7A}), true},
      {"FIXEBCDICDBCS",
       bytes({0xC1, 0x0E, 0x42, 0xC1, 0x45, 0x43, 0x0F, 0x25, 0xC2, 0x0E, 0x44, 0x81, 0x0F, 0x4B}),
       false},
      {"FIXSBCS", bytes({0x61, 0x80, 0xE9, 0x0A}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    cs_ptr cs = fixture(c.table);
    ASSERT_NE(cs, nullptr);
    std::vector<ucs2_t> whole(c.text.size());
    whole.resize(std::size_t(zel_to_ucs2(cs.get(), c.text.data(), ptrdiff_t(c.text.size()),
                                         whole.data(), whole.size())));
    ASSERT_FALSE(whole.empty());
    stream in(c.text);
    EXPECT_EQ(read_all(cs.get(), in.get()), widen(whole));
    const std::string expected = one_shot(cs.get(), whole);
    if (c.round_trips) {
      EXPECT_EQ(expected, c.text);
    }
    whole.push_back(0);
    stream out;
    EXPECT_EQ(zel_fputws(cs.get(), whole.data(), out.get()), whole.size() - 1);
    EXPECT_EQ(out.written(), expected);
  }
}

#ifdef ZEL_HAVE_TABLES
// The sample texts with the shipped tables: read line by line with
// zel_fgetws they give the UTF-8 texts, and written back with zel_fputws
// they give what one conversion writes (for Shift_JIS the native bytes).
TEST(streams, sample_texts_with_shipped_tables) {
  struct {
    const char* table;
    const char* native;
    const char* utf8;
    bool round_trips;
  } cases[] = {
      {"SHIFTJIS", "sample-sjis.txt", "sample-sjis.utf8.txt", true},
      {"CP930", "sample-cp930.txt", "sample-cp930.utf8.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string dir = std::string(ZEL_SOURCE_DIR) + "/examples/";
    const std::string native = read_file(dir + c.native);
    const std::string utf8 = read_file(dir + c.utf8);
    ASSERT_FALSE(native.empty());
    const std::string table = std::string(ZEL_TABLE_DIR) + "/codeset/" + c.table;
    cs_ptr cs(zel_cs_new(table.c_str()));
    ASSERT_NE(cs, nullptr) << table;
    std::vector<ucs2_t> expected(utf8.size());
    expected.resize(std::size_t(zel_to_ucs2(utf8_cs, utf8.data(), ptrdiff_t(utf8.size()),
                                            expected.data(), expected.size())));

    stream in(native);
    std::vector<ucs2_t> got;
    ucs2_t line[16];  // shorter than the lines, so lines come in pieces
    while (zel_fgetws(cs.get(), line, 16, in.get()) != nullptr)
      got.insert(got.end(), line, line + zel_wcslen(line));
    EXPECT_EQ(got, expected);

    const std::string written = one_shot(cs.get(), got);
    if (c.round_trips) {
      EXPECT_EQ(written, native);
    }
    got.push_back(0);
    stream out;
    EXPECT_EQ(zel_fputws(cs.get(), got.data(), out.get()), got.size() - 1);
    EXPECT_EQ(out.written(), written);
  }
}
#endif

// What zelconv does with a character it cannot convert - ill-formed input,
// a character of the input codeset without a Unicode mapping, a character
// the output codeset lacks - compared with glibc's iconv on a table of
// inputs in every family, the bad character at the start, in the middle, at
// the end and across the 64 KiB pieces zelconv reads: by default both stop
// there, with exit status 1, naming the same byte offset and writing the
// same output before it; with -c (and //IGNORE) both leave such characters
// out, byte for byte alike.  Then what iconv cannot show: line and column,
// --substitute and its counts, --report, -o left alone, several files, and
// the same outcome whatever the piece size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child.hpp"

namespace {

using zelconv_test::child_options;
using zelconv_test::child_result;
using zelconv_test::run_zelconv;

constexpr const char* iconv_program = "/usr/bin/iconv";

bool have_iconv() { return access(iconv_program, X_OK) == 0; }

child_result run(std::vector<std::string> args, std::string input = "") {
  child_options o;
  o.args = std::move(args);
  o.input = std::move(input);
  return run_zelconv(o);
}

child_result iconv(std::vector<std::string> args, std::string input) {
  child_options o;
  o.program = iconv_program;
  o.args = std::move(args);
  o.input = std::move(input);
  return run_zelconv(o);
}

std::string hex(const std::string& s, std::size_t limit = 48) {
  static const char digits[] = "0123456789abcdef";
  std::string r;
  for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    r += digits[b >> 4];
    r += digits[b & 15];
    r += ' ';
  }
  if (s.size() > limit) r += "... (" + std::to_string(s.size()) + " bytes)";
  return r;
}

// The first byte where two outputs differ, for messages.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const std::size_t from = i < 8 ? 0 : i - 8;
  return "at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" +
         std::to_string(b.size()) + ": " + hex(a.substr(from, 24)) + "| " + hex(b.substr(from, 24));
}

// The offset a message names: iconv's "at position N", zelconv's "at byte
// offset N"; -2 for iconv's cut-off input (it names no offset), -1 for none.
long named_offset(const std::string& err, const char* word) {
  const std::size_t at = err.find(word);
  if (at == std::string::npos)
    return err.find("incomplete character") != std::string::npos ? -2 : -1;
  return std::strtol(err.c_str() + at + std::strlen(word), nullptr, 10);
}

bool one_line(const std::string& err) { return !err.empty() && err.find('\n') == err.size() - 1; }

// ---------------------------------------------------------------------------
// The table

// One family's bad character and the good text around it.
struct family {
  const char *from, *to;    // zelconv's names
  const char *gfrom, *gto;  // iconv's names for the same codesets
  std::string bad, good;    // the bad character; good text of the input codeset
  std::string filler;       // one character of the input codeset, for long inputs
  std::vector<std::string> options{};
  // glibc names the shift byte before a double-byte character that the
  // target lacks, zelconv the character's first byte: this many bytes on.
  long after_shift = 0;
  // Only at the end of the text (a sequence cut off there; cut short
  // inside the text it is not ill-formed to every UTF-8 decoder).
  bool only_at_end = false;
};

const std::string kanji_cp930 = "\x0E\x45\x62\x0F";  // 日 in its own double-byte run

std::vector<family> families() {
  using namespace std::string_literals;
  return {
      // Ill-formed input and characters without a Unicode mapping.
      {"UTF-8", "UTF-16LE", "UTF-8", "UTF-16LE", "\x80", "xy\n", "a"},
      {"UTF-8", "UTF-16", "UTF-8", "UTF-16", "\xFF", "x\xC3\xA9", "a"},
      {"UTF-8", "UTF-32BE", "UTF-8", "UTF-32BE", "\xE6\x97", "xy", "a", {}, 0, true},
      {"ISO-8859-7", "UTF-8", "ISO-8859-7", "UTF-8", "\xAE", "x\xE1", "a"},
      {"SHIFTJIS", "UTF-16LE", "SHIFT_JIS", "UTF-16LE", "\x80", "x\x93\xFA", "a"},
      {"SHIFTJIS", "UTF-8", "SHIFT_JIS", "UTF-8", "\x82\x20", "x\x82\xA0", "a"},
      {"SHIFTJIS", "UTF-8", "SHIFT_JIS", "UTF-8", "\x85\x40", "x\x82\xA0",
       "a"},  // no Unicode mapping
      {"BIG5", "UTF-8", "BIG5", "UTF-8", "\xA4\x20", "x\xA4\x40", "a"},
      {"BIG5", "UTF-16BE", "BIG5", "UTF-16BE", "\xA4\x7F", "x\xA4\x40", "a"},
      {"EUCJP", "UTF-8", "EUC-JP", "UTF-8", "\xFF", "x\xA4\xA2", "a"},
      {"EUCJP", "UTF-8", "EUC-JP", "UTF-8", "\x8F\xA2\x41", "x\xA4\xA2", "a"},
      {"EUCTW", "UTF-8", "EUC-TW", "UTF-8", "\xC4\x41", "x\xC4\xA1", "a"},
      {"EUCTW", "UTF-8", "EUC-TW", "UTF-8", "\x8E\xA2\xA1\x41", "x\xC4\xA1", "a"},
      {"GB18030", "UTF-8", "GB18030", "UTF-8", "\x80", "x\xC4\xE3", "a"},
      {"GB18030", "UTF-32LE", "GB18030", "UTF-32LE", "\xFF", "x\x81\x30\x81\x30", "a"},
      {"CP930", "UTF-16LE", "IBM930", "UTF-16LE", "\x0E\x40\x41\x0F", "\xC1" + kanji_cp930, "\xC1"},
      {"CP930", "UTF-8", "IBM930", "UTF-8", "\x0E\x45\x00\x0F"s, "\xC1" + kanji_cp930, "\xC1"},
      {"UTF-16LE", "UTF-8", "UTF-16LE", "UTF-8", "\x00\xDC"s, "x\0y\0"s, "a\0"s},
      {"UTF-16LE", "UTF-8", "UTF-16LE", "UTF-8",
       "\x3D\xD8"
       "b\0"s,
       "x\0\x3D\xD8\0\xDE"s, "a\0"s},
      {"UTF-16", "UTF-32", "UTF-16", "UTF-32", "\x00\xDC"s, "x\0y\0"s, "a\0"s},
      {"UTF-32BE", "UTF-8", "UTF-32BE", "UTF-8", "\0\x11\0\0"s, "\0\0\0x\0\x01\xF6\x00"s,
       "\0\0\0a"s},
      {"UTF-32BE", "UTF-16LE", "UTF-32BE", "UTF-16LE", "\0\0\xD8\0"s, "\0\0\0x"s, "\0\0\0a"s},
      {"UCS-2LE", "UTF-8", "UCS-2LE", "UTF-8", "\x3D\xD8"s, "x\0y\0"s, "a\0"s},
      // Characters the target lacks.
      {"UTF-8", "ISO-8859-1", "UTF-8", "ISO-8859-1", "\xE2\x82\xAC", "x\xC3\xA9", "a"},
      {"UTF-8", "CP1252", "UTF-8", "CP1252", "\xC5\x81", "x\xE2\x82\xAC", "a"},
      {"UTF-8", "SHIFTJIS", "UTF-8", "SHIFT_JIS", "\xC3\xA9", "x\xE6\x97\xA5", "a"},
      {"UTF-8", "EUCJP", "UTF-8", "EUC-JP", "\xE2\x82\xAC", "x\xE6\x97\xA5", "a"},
      {"UTF-8", "BIG5", "UTF-8", "BIG5", "\xE3\x81\x82", "x\xE4\xB8\x80", "a"},
      {"UTF-8", "GBK", "UTF-8", "GBK", "\xEA\xB0\x80", "x\xE4\xBD\xA0", "a"},
      {"UTF-8", "CP037", "UTF-8", "IBM037", "\xE2\x82\xAC", "x\n", "a", {"--ebcdic-lf=0x25"}},
      {"UTF-8", "CP930", "UTF-8", "IBM930", "\xE2\x82\xAC", "X\xE6\x97\xA5", "A"},
      {"UTF-8", "CP937", "UTF-8", "IBM937", "\xE2\x82\xAC", "X\xE4\xB8\x80", "A"},
      {"UTF-8", "UCS-2LE", "UTF-8", "UCS-2LE", "\xF0\x9F\x98\x80", "xy", "a"},
      {"UTF-16LE", "ISO-8859-1", "UTF-16LE", "ISO-8859-1", "\xE5\x65"s, "x\0\xE9\0"s, "a\0"s},
      {"CP930", "ISO-8859-1", "IBM930", "ISO-8859-1", kanji_cp930, "\xC1\xC2", "\xC1", {}, 1},
      {"CP930", "BIG5", "IBM930", "BIG5", "\x0E\x45\x62\x44\x81\x0F", "\xC1\xC2",
       "\xC1"},  // あ after 日
  };
}

// The inputs of one family: the bad character at the start, in the
// middle and at the end; as the last character of the first 64 KiB piece
// (a character of several bytes then reaches into the second) and as the
// first of the second.
struct input_case {
  std::string what, text;
  bool small;
};

std::vector<input_case> inputs(const family& f) {
  if (f.only_at_end) return {{"at the end", f.good + f.bad, true}};
  std::vector<input_case> r = {
      {"at the start", f.bad + f.good, true},
      {"in the middle", f.good + f.bad + f.good, true},
      {"at the end", f.good + f.bad, true},
  };
  constexpr std::size_t piece = 65536;
  for (const std::size_t end : {piece - f.filler.size(), piece}) {
    std::string text;
    while (text.size() < end) text += f.filler;
    r.push_back({"at byte " + std::to_string(text.size()), text + f.bad + f.good, false});
  }
  return r;
}

bool stateful_target(const family& f) { return std::string(f.to).rfind("CP93", 0) == 0; }

TEST(zelconv_stop, stops_and_leaves_out_like_iconv) {
  if (!have_iconv()) GTEST_SKIP() << iconv_program << " is missing: nothing to compare with";
#ifndef ZEL_HAVE_TABLES
  GTEST_SKIP() << "the shipped tables are not built";
#endif
  for (const family& f : families()) {
    for (const input_case& in : inputs(f)) {
      SCOPED_TRACE(std::string(f.from) + " to " + f.to + ", " + hex(f.bad) + in.what);
      const child_result want = iconv({"-f", f.gfrom, "-t", f.gto}, in.text);
      const child_result want_c = iconv({"-c", "-f", f.gfrom, "-t", f.gto}, in.text);
      ASSERT_EQ(want.exit_code, 1) << "iconv does not stop here: " << want.err;
      const long offset = named_offset(want.err, "at position ");
      ASSERT_NE(offset, -1) << want.err;
      std::vector<std::string> blocks = {"65536"};
      if (in.small) blocks.insert(blocks.end(), {"1", "2", "3"});
      for (const std::string& block : blocks) {
        SCOPED_TRACE("pieces of " + block);
        std::vector<std::string> args = f.options;
        args.insert(args.end(), {"--block-size", block, "-f", f.from, "-t", f.to});
        // By default: a stop, at the same offset, with the same output
        // before it (and in a stateful target the shift-in closing it).
        const child_result got = run(args, in.text);
        EXPECT_EQ(got.exit_code, 1);
        EXPECT_TRUE(one_line(got.err)) << got.err;
        if (offset == -2) {
          EXPECT_NE(got.err.find("input ends inside a character at byte offset"), std::string::npos)
              << got.err;
        } else {
          EXPECT_EQ(named_offset(got.err, "cannot convert at byte offset "), offset + f.after_shift)
              << got.err;
        }
        if (stateful_target(f)) {
          EXPECT_EQ(hex(got.out.substr(0, want.out.size())), hex(want.out));
          EXPECT_LE(got.out.size(), want.out.size() + 1);
        } else {
          EXPECT_TRUE(got.out == want.out) << first_difference(got.out, want.out);
        }
        // -c: everything else, byte for byte; exit status 1 and a count.
        std::vector<std::string> omit = args;
        omit.insert(omit.begin(), "-c");
        const child_result got_c = run(omit, in.text);
        EXPECT_TRUE(got_c.out == want_c.out) << first_difference(got_c.out, want_c.out);
        EXPECT_EQ(got_c.exit_code, 1);
        // (One, or more where zelconv ends an ill-formed sequence sooner.)
        EXPECT_TRUE(one_line(got_c.err) && got_c.err.find(" left out: ") != std::string::npos)
            << got_c.err;
        // //IGNORE is -c.
        if (block == "65536") {
          std::vector<std::string> ignore = args;
          ignore.back() += "//IGNORE";
          const child_result got_i = run(ignore, in.text);
          EXPECT_TRUE(got_i.out == want_c.out) << first_difference(got_i.out, want_c.out);
          EXPECT_EQ(got_i.exit_code, 1);
        }
        if (HasFailure()) return;
      }
    }
  }
}

// Many characters the target lacks, and much ill-formed input, in texts
// longer than a piece: -c gives what iconv -c gives, at several piece
// sizes (each character is found in the input from where the last one
// was).
TEST(zelconv_stop, leaves_out_many_like_iconv) {
  if (!have_iconv()) GTEST_SKIP() << iconv_program << " is missing: nothing to compare with";
#ifndef ZEL_HAVE_TABLES
  GTEST_SKIP() << "the shipped tables are not built";
#endif
  const struct {
    const char *from, *to, *gfrom, *gto;
    std::string unit;
    const char* option = "--ebcdic-lf=0x15";
  } cases[] = {
      {"UTF-8", "ISO-8859-1", "UTF-8", "ISO-8859-1",
       "a\xE6\x97\xA5\xC3\xA9\n\xE2\x82\xAC\xE6\x9C\xAC"
       "b"},
      {"UTF-8", "SHIFTJIS", "UTF-8", "SHIFT_JIS",
       "\xE6\x97\xA5\xC3\xA9\xE6\x9C\xAC"
       "a\xC3\xA0"},
      {"UTF-8", "CP930", "UTF-8", "IBM930",
       "\xE6\x97\xA5\xE2\x82\xAC\xE6\x9C\xAC"
       "A\xE2\x82\xAC\n",
       "--ebcdic-lf=0x25"},
      {"UTF-8", "UTF-16", "UTF-8", "UTF-16", "ab\x80\xE6\x97\xA5\xFF\xC3\xA9"},
      {"SHIFTJIS", "UTF-8", "SHIFT_JIS", "UTF-8", "a\x80\x93\xFA\x82\x20\x82\xA0"},
      {"CP930", "ISO-8859-1", "IBM930", "ISO-8859-1", "\xC1\x0E\x45\x62\x45\x66\x0F\xC2\x40"},
  };
  for (const auto& c : cases) {
    std::string text;
    while (text.size() < 150000) text += c.unit;
    const child_result want = iconv({"-c", "-f", c.gfrom, "-t", c.gto}, text);
    for (const char* block : {"65536", "1000", "7"}) {
      SCOPED_TRACE(std::string(c.from) + " to " + c.to + ", pieces of " + block);
      const child_result got =
          run({"-c", c.option, "--block-size", block, "-f", c.from, "-t", c.to}, text);
      EXPECT_EQ(got.exit_code, 1);
      EXPECT_TRUE(got.out == want.out) << first_difference(got.out, want.out);
    }
  }
}

// ---------------------------------------------------------------------------
// Beyond iconv

// The message: file, byte offset, line and column (from 1, in characters:
// a surrogate pair is one, a shift byte none), and the bytes or U+XXXX with
// the codeset's name.
TEST(zelconv_stop, the_message_names_the_character_and_its_place) {
  using namespace std::string_literals;
  const struct {
    std::vector<std::string> args;
    std::string input;
    const char* message;
  } cases[] = {
      {{"-f", "UTF-8", "-t", "UTF-16LE"},
       "ab\ncd\xE6\x97\xA5\x80",
       "byte offset 8 (line 2, column 4): byte 0x80 is not valid UTF-8"},
      {{"-f", "UTF-8", "-t", "UTF-16LE"},
       "\xF0\x9F\x98\x80x\x80",
       "byte offset 5 (line 1, column 3): byte 0x80"},
      {{"-f", "UTF-16", "-t", "UTF-8"},
       "\xFF\xFE"
       "a\0\n\0\x00\xDC"s,
       "byte offset 6 (line 2, column 1): bytes 0x00 0xDC are not valid UTF-16"},
#ifdef ZEL_HAVE_TABLES
      {{"-f", "utf-8", "-t", "latin1"},
       "\xC3\xA9\n\n\xE2\x82\xAC",
       "byte offset 4 (line 3, column 1): U+20AC has no mapping in latin1"},
      // (A supplementary character is named by its first unit until the
      // library takes it as one character.)
      {{"-f", "UTF-8", "-t", "ISO-8859-1"},
       "\xC3\xA9\xF0\x9F\x98\x80",
       "byte offset 2 (line 1, column 2): U+"},
      {{"-f", "UTF-16", "-t", "ISO-8859-1"},
       "\xFF\xFE\xAC\x20"s,
       "byte offset 2 (line 1, column 1): U+20AC has no mapping"},
      {{"-f", "SJIS", "-t", "UTF-8"},
       "\x93\xFA\x85\x40",
       "byte offset 2 (line 1, column 2): bytes 0x85 0x40 of SJIS have no Unicode mapping"},
      {{"-f", "SJIS", "-t", "UTF-8"},
       "x\x82\x20",
       "byte offset 1 (line 1, column 2): byte 0x82 is not valid SJIS"},
      {{"-f", "CP930", "-t", "ISO-8859-1"},
       "\xC1\x0E\x45\x62\x0F",
       "byte offset 2 (line 1, column 2): U+65E5 has no mapping in ISO-8859-1"},
      {{"-f", "CP930", "-t", "BIG5"},
       "\xC1\x0E\x45\x62\x44\x81\x0F",
       "byte offset 4 (line 1, column 3): U+3042 has no mapping in BIG5"},
      {{"-f", "UTF-8", "-t", "CP930"},
       "A\xE6\x97\xA5\xE2\x82\xAC",
       "byte offset 4 (line 1, column 3): U+20AC has no mapping in CP930"},
#endif
      {{"-f", "UTF-8", "-t", "internal-37"},
       "ab\xC4\x80",
       "byte offset 2 (line 1, column 3): U+0100 has no mapping in internal-37"},
      {{"-f", "UTF-8", "-t", "UTF-8"},
       "ab\xE6\x97",
       "input ends inside a character at byte offset 2 (line 1, column 3): 0xE6 0x97"},
  };
  for (const auto& c : cases) {
    for (const char* block : {"65536", "1", "2", "5"}) {
      SCOPED_TRACE(std::string(c.message) + ", pieces of " + block);
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), {"--block-size", block});
      const child_result r = run(args, c.input);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(one_line(r.err)) << r.err;
      EXPECT_EQ(r.err.rfind("zelconv: standard input: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

class zelconv_stop_files : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zelconv_test::make_temp_dir(); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string file(const std::string& name, const std::string& data) const {
    zelconv_test::write_file(dir_ + "/" + name, data);
    return dir_ + "/" + name;
  }
  std::string dir_;
};

// A stop leaves an -o file as it was (no temporary file behind); -c writes
// it and still exits 1.  Each input file counts its own offsets, and the
// files before a stop are converted.
#ifdef ZEL_HAVE_TABLES
TEST_F(zelconv_stop_files, output_files_and_several_inputs) {
  const std::string out = file("out", "old\n");
  const std::string a = file("a", "first\n"), b = file("b",
                                                       "sec\xE2\x82\xAC"
                                                       "ond\n");
  child_result r = run({"-f", "UTF-8", "-t", "ISO-8859-1", "-o", out, a, b});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(b + ": cannot convert at byte offset 3 (line 1, column 4): U+20AC"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(zelconv_test::read_file(out), "old\n");
  EXPECT_EQ(zelconv_test::list_dir(dir_), (std::vector<std::string>{"a", "b", "out"}));
  r = run({"-f", "UTF-8", "-t", "ISO-8859-1", a, b});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "first\nsec");
  r = run({"-c", "-f", "UTF-8", "-t", "ISO-8859-1", "-o", out, a, b});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(zelconv_test::read_file(out), "first\nsecond\n");
  EXPECT_EQ(r.err, "zelconv: 1 character left out: 0 ill-formed, 1 without a mapping\n");
  r = run({"--substitute", "-f", "UTF-8", "-t", "ISO-8859-1", "-o", out, a, b});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(zelconv_test::read_file(out), "first\nsec?ond\n");
  EXPECT_EQ(
      r.err,
      "zelconv: 1 substitution: 0 for ill-formed input, 1 for characters without a mapping\n");
  EXPECT_EQ(zelconv_test::list_dir(dir_), (std::vector<std::string>{"a", "b", "out"}));
}
#endif

// A text with bad characters of both kinds at known places, in several
// codesets: --report names each (file, offset, line, column) at every
// piece size; --substitute writes what --substitute --report writes, and
// both count alike; -c --report names the same characters.
TEST(zelconv_stop, report_names_each_character) {
  struct expected {
    std::size_t offset, line, column;
    const char* what;
  };
  const struct {
    const char *from, *to;
    std::string input;
    std::vector<expected> bad;
    std::string substituted;
  } cases[] = {
#ifdef ZEL_HAVE_TABLES
      {"UTF-8",
       "ISO-8859-1",
       "a\x80"
       "b\n\xE2\x82\xAC\xE6\x97\xA5\nc\xFF",
       {{1, 1, 2, "byte 0x80 is not valid UTF-8"},
        {4, 2, 1, "U+20AC has no mapping in ISO-8859-1"},
        {7, 2, 2, "U+65E5 has no mapping in ISO-8859-1"},
        {12, 3, 2, "byte 0xFF is not valid UTF-8"}},
       "a?b\n??\nc?"},
      {"UTF-16LE",
       "ASCII",
       std::string("a\0\x00\xDC\n\0\xE9\0", 8),
       {{2, 1, 2, "bytes 0x00 0xDC are not valid UTF-16LE"},
        {6, 2, 1, "U+00E9 has no mapping in ASCII"}},
       "a?\n?"},
      {"CP930",
       "SHIFTJIS",
       "\xC1\x0E\x45\x62\x45\xFF\xFE\xFE\x45\x62\x0F\xC1",
       {{4, 1, 3, "bytes 0x45 0xFF are not valid CP930"},
        {6, 1, 4, "bytes 0xFE 0xFE of CP930 have no Unicode mapping"}},
       "A\x93\xFA??\x93\xFA"
       "A"},
      {"UTF-8",
       "CP930",
       "A\xE6\x97\xA5\xE2\x82\xAC\xE6\x97\xA5\x80Z",
       {{4, 1, 3, "U+20AC has no mapping in CP930"}, {10, 1, 5, "byte 0x80 is not valid UTF-8"}},
       "\xC1\x0E\x45\x62\x0F\x6F\x0E\x45\x62\x0F\x6F\xE9"},
#endif
  };
  for (const auto& c : cases) {
    const child_result plain = run({"--substitute", "-f", c.from, "-t", c.to}, c.input);
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(hex(plain.out), hex(c.substituted));
    std::size_t malformed = 0;
    for (const expected& e : c.bad) malformed += std::strstr(e.what, "not valid") != nullptr;
    const std::string count = "zelconv: " + std::to_string(c.bad.size()) +
                              " substitutions: " + std::to_string(malformed) +
                              " for ill-formed input, " + std::to_string(c.bad.size() - malformed) +
                              " for characters without a mapping\n";
    EXPECT_EQ(plain.err, count);
    for (const char* block : {"65536", "1", "2", "3"}) {
      SCOPED_TRACE(std::string("pieces of ") + block);
      for (const char* mode : {"--substitute", "-c"}) {
        SCOPED_TRACE(mode);
        const child_result r =
            run({mode, "--report", "--block-size", block, "-f", c.from, "-t", c.to}, c.input);
        std::string lines;
        for (const expected& e : c.bad)
          lines += "zelconv: standard input: byte offset " + std::to_string(e.offset) + " (line " +
                   std::to_string(e.line) + ", column " + std::to_string(e.column) +
                   "): " + e.what + "\n";
        if (std::string(mode) == "-c") {
          EXPECT_EQ(r.exit_code, 1);
          EXPECT_EQ(r.err, lines + "zelconv: " + std::to_string(c.bad.size()) +
                               " characters left out: " + std::to_string(malformed) +
                               " ill-formed, " + std::to_string(c.bad.size() - malformed) +
                               " without a mapping\n");
        } else {
          EXPECT_EQ(r.exit_code, 0);
          EXPECT_EQ(r.err, lines + count);
          EXPECT_EQ(hex(r.out), hex(plain.out));
        }
      }
    }
  }
}

// --report names the first 100, then counts them all; nothing is said
// when nothing was substituted.
TEST(zelconv_stop, report_names_at_most_100) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "x\x80";
  const child_result r = run({"--substitute", "--report", "-f", "UTF-8", "-t", "UTF-8"}, text);
  EXPECT_EQ(r.exit_code, 0);
  std::size_t lines = 0;
  for (char ch : r.err) lines += ch == '\n';
  EXPECT_EQ(lines, 101u);
  EXPECT_NE(r.err.find("byte offset 199 (line 1, column 200): byte 0x80"), std::string::npos);
  EXPECT_EQ(r.err.find("byte offset 201 "), std::string::npos);
  EXPECT_NE(
      r.err.find(
          "\nzelconv: 150 substitutions: 150 for ill-formed input, 0 for characters without a "
          "mapping; the first 100 are listed\n"),
      std::string::npos)
      << r.err;
  for (const char* mode : {"--substitute", "-c"}) {
    const child_result clean = run({mode, "--report", "-f", "UTF-8", "-t", "UTF-16LE"}, "fine\n");
    EXPECT_EQ(clean.exit_code, 0);
    EXPECT_EQ(clean.err, "");
  }
}

// A high surrogate waiting for its partner across a piece, then none
// comes: one stop at the surrogate, wherever the pieces end.
TEST(zelconv_stop, lone_surrogate_across_pieces) {
  using namespace std::string_literals;
  const std::string be = "\0a\0b\xD8\x3D\0\n"s;
  for (const char* block : {"65536", "1", "2", "3", "4", "5"}) {
    SCOPED_TRACE(block);
    child_result r = run({"--block-size", block, "-f", "UTF-16BE", "-t", "UTF-8"}, be);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(
        r.err.find("at byte offset 4 (line 1, column 3): bytes 0xD8 0x3D are not valid UTF-16BE"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "ab");
    r = run({"-c", "--block-size", block, "-f", "UTF-16BE", "-t", "UTF-8"}, be);
    EXPECT_EQ(r.out, "ab\n");
    r = run({"--substitute", "--block-size", block, "-f", "UTF-16BE", "-t", "UTF-16LE"}, be);
    EXPECT_EQ(hex(r.out), hex("a\0b\0?\0\n\0"s));
  }
}

}  // namespace

// zelconv end to end: real sample files, round trips through several code
// pages, stateful EBCDIC cut at every piece boundary, a large input in
// constant memory, every error path with its message and exit status, -o
// replacing its target only on success, --list, --info, --progress and the
// default table directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child.hpp"
#include "zel.h"

namespace {

using zelconv_test::child_options;
using zelconv_test::child_result;
using zelconv_test::list_dir;
using zelconv_test::read_file;
using zelconv_test::run_zelconv;
using zelconv_test::write_file;

const std::string samples = std::string(ZEL_SOURCE_DIR) + "/examples/";

child_result run(std::vector<std::string> args, std::string input = "") {
  child_options o;
  o.args = std::move(args);
  o.input = std::move(input);
  return run_zelconv(o);
}

// Success: exit 0, nothing on standard error.
::testing::AssertionResult succeeded(const child_result& r) {
  if (r.exit_code == 0 && r.err.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "exit " << r.exit_code << " signal " << r.signal << ", stderr: " << r.err;
}

// Failure: the given exit status and exactly one line on standard error
// beginning with "zelconv: " and holding `message`.
[[maybe_unused]] ::testing::AssertionResult failed_with(const child_result& r, int code,
                                                        const std::string& message) {
  const bool one_line = !r.err.empty() && r.err.find('\n') == r.err.size() - 1;
  if (r.exit_code == code && one_line && r.err.rfind("zelconv: ", 0) == 0 &&
      r.err.find(message) != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "exit " << r.exit_code << " (want " << code << "), stderr: \"" << r.err
         << "\", want one line with \"" << message << "\"";
}

class zelconv_files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zelconv_test::make_temp_dir();
    setenv("ZELDIR", ZEL_TABLE_DIR, 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string file(const std::string& name, const std::string& data) const {
    write_file(path(name), data);
    return path(name);
  }
  std::string dir_;
};

#ifdef ZEL_HAVE_TABLES

// ---------------------------------------------------------------------------
// Real files

TEST(zelconv_samples, shift_jis_sample_converts_to_its_utf8_text_and_back) {
  const std::string native = read_file(samples + "sample-sjis.txt");
  const std::string utf8 = read_file(samples + "sample-sjis.utf8.txt");
  ASSERT_FALSE(native.empty());
  child_result r = run({"-f", "SHIFTJIS", "-t", "UTF-8", samples + "sample-sjis.txt"});
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, utf8);
  r = run({"-f", "utf-8", "-t", "Shift_JIS"}, utf8);
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, native);
}

// The CP930 sample was written with 0x25 as its newline; both 0x15 and
// 0x25 read as U+000A, which is written back as 0x15.
std::string cp930_sample_as_written_back() {
  std::string s = read_file(samples + "sample-cp930.txt");
  for (char& c : s)
    if (c == '\x25') c = '\x15';
  return s;
}

// Every piece boundary of the stateful EBCDIC text, in both directions: a
// piece of k bytes puts the first boundary after byte k.
TEST(zelconv_samples, cp930_sample_at_every_piece_boundary) {
  const std::string native_path = samples + "sample-cp930.txt";
  const std::string utf8_path = samples + "sample-cp930.utf8.txt";
  const std::string native = read_file(native_path);
  const std::string utf8 = read_file(utf8_path);
  const std::string back = cp930_sample_as_written_back();
  ASSERT_FALSE(native.empty());
  for (std::size_t k = 1; k <= native.size(); ++k) {
    SCOPED_TRACE("to UTF-8, pieces of " + std::to_string(k));
    const child_result r =
        run({"--block-size=" + std::to_string(k), "-f", "CP930", "-t", "UTF-8", native_path});
    ASSERT_TRUE(succeeded(r));
    ASSERT_EQ(r.out, utf8);
  }
  for (std::size_t k = 1; k <= utf8.size(); ++k) {
    SCOPED_TRACE("from UTF-8, pieces of " + std::to_string(k));
    const child_result r =
        run({"--block-size", std::to_string(k), "-f", "UTF-8", "-t", "ibm-930", utf8_path});
    ASSERT_TRUE(succeeded(r));
    ASSERT_EQ(r.out, back);
  }
}

// The shipped tables carry the "930variant" marker, so CP930 converts as
// ICU's code page 930 does: the half-width katakana at 0x81-0xA9 and the
// small letters elsewhere are different characters, and both come back from
// a round trip (without the marker U+FF71 and `a` would both be 0x81).
TEST(zelconv_samples, cp930_keeps_half_width_katakana_and_small_letters_apart) {
  const std::string utf8 =
      "\xEF\xBD\xB1"
      "a"
      "\xEF\xBD\xBA"
      "z~";                                           // ｱaｺz~
  const std::string native = "\x81\x62\x8A\xB9\xA0";  // as ICU writes it
  child_result r = run({"-f", "UTF-8", "-t", "CP930"}, utf8);
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, native);
  r = run({"-f", "CP930", "-t", "UTF-8"}, native);
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, utf8);
}

// A text that ends inside a double-byte run gets its shift-in from the
// closing call, whatever the pieces; each input file is a text of its own.
TEST_F(zelconv_files, stateful_text_is_closed_at_the_end_of_every_input) {
  const std::string a = file("a", "\xE6\x97\xA5\xE6\x9C\xAC");  // 日本
  const std::string b = file("b", "A\xE6\x97\xA5");             // A日
  const std::string one = "\x0E\x45\x62\x45\x66\x0F";
  const std::string two = "\xC1\x0E\x45\x62\x0F";
  for (std::size_t k : {1u, 2u, 3u, 5u, 100u}) {
    SCOPED_TRACE(k);
    const child_result r =
        run({"--block-size=" + std::to_string(k), "-f", "UTF-8", "-t", "CP930", a, b});
    ASSERT_TRUE(succeeded(r));
    EXPECT_EQ(r.out, one + two);
  }
  // And back: each file starts in the single-byte state again.
  const child_result r = run({"-f", "CP930", "-t", "UTF-8", file("n1", one), file("n2", two)});
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out,
            "\xE6\x97\xA5\xE6\x9C\xAC"
            "A\xE6\x97\xA5");
}

// ---------------------------------------------------------------------------
// Round trips through several code pages

// Every BMP character that the codeset maps to a native form and back to
// itself, with a newline after every 64, as UCS-2; for UTF-8 and GB18030 a
// spread of supplementary characters as surrogate pairs besides.
std::vector<ucs2_t> round_trip_text(cs_t* cs) {
  std::vector<ucs2_t> text;
  int column = 0;
  auto add = [&](std::initializer_list<ucs2_t> units) {
    text.insert(text.end(), units);
    if (++column == 64) {
      text.push_back(0x0A);
      column = 0;
    }
  };
  for (std::uint32_t c = 1; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const ucs2_t u = ucs2_t(c);
    char native[16];
    const ptrdiff_t n = zel_from_ucs2(cs, &u, 1, native, sizeof native);
    if (n <= 0) continue;
    ucs2_t back[8];
    const ptrdiff_t m = zel_to_ucs2(cs, native, n, back, 8);
    if (m == 1 && back[0] == u) add({u});
  }
  if (cs->type == CS_UTF8 || cs->type == CS_ASCII_GB18030) {
    for (std::uint32_t c = 0x10000; c <= 0x10FFFF; c += 0x3FF)
      add({ucs2_t(0xD800 | (c - 0x10000) >> 10), ucs2_t(0xDC00 | (c & 0x3FF))});
  }
  text.push_back(0x0A);
  return text;
}

std::string native_of(cs_t* cs, const std::vector<ucs2_t>& text) {
  std::string out(text.size() * 4 + 16, '\0');
  const ptrdiff_t n =
      zel_from_ucs2(cs, text.data(), ptrdiff_t(text.size()), out.data(), out.size());
  out.resize(std::size_t(n));
  return out;
}

// native -> UTF-8 -> native gives the file back byte for byte, and the
// UTF-8 is the library's one-call conversion, for pieces of several sizes.
TEST_F(zelconv_files, round_trip_text_of_several_code_pages) {
  static const char* const names[] = {"SHIFTJIS", "EUCJP",    "GB18030", "BIG5",  "CP949",
                                      "GBK",      "ISO88591", "CP1252",  "KOI8R", "CP037",
                                      "CP1047",   "CP930",    "CP937",   "UTF8"};
  cs_t* utf8 = zel_cs_new("UTF-8");
  ASSERT_NE(utf8, nullptr);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    cs_t* cs = zel_cs_new(name);
    ASSERT_NE(cs, nullptr);
    const std::vector<ucs2_t> text = round_trip_text(cs);
    ASSERT_GT(text.size(), 100u);
    const std::string native = native_of(cs, text);
    const std::string utf8_text = native_of(utf8, text);
    zel_cs_free(cs);
    const std::string native_file = file("native", native);
    const std::string utf8_file = file("utf8", utf8_text);
    for (const char* block : {"65536", "7", "1"}) {
      SCOPED_TRACE(std::string("pieces of ") + block);
      child_result r = run({"--block-size", block, "-f", name, "-t", "UTF-8", native_file});
      ASSERT_TRUE(succeeded(r));
      ASSERT_EQ(r.out.size(), utf8_text.size());
      ASSERT_TRUE(r.out == utf8_text);
      r = run({"--block-size", block, "-f", "UTF-8", "-t", name, utf8_file});
      ASSERT_TRUE(succeeded(r));
      ASSERT_EQ(r.out.size(), native.size());
      ASSERT_TRUE(r.out == native);
    }
  }
  zel_cs_free(utf8);
}

// Supplementary characters cross the pivot as surrogate pairs, whatever the
// size of the pieces.  The two halves written as three-byte sequences are no
// pair: those are ill-formed UTF-8, six substitutions (--substitute; by
// default zelconv stops at them).
TEST(zelconv_pivot, supplementary_characters_keep_their_pairs) {
  const std::string smile_utf8 = "\xF0\x9F\x98\x80";  // U+1F600
  const std::string smile_gb = "\x94\x39\xFC\x36";
  const std::string halves_utf8 = "\xED\xA0\xBD\xED\xB8\x80";  // D83D, DE00
  for (std::size_t lead = 0; lead < 6; ++lead) {
    const std::string pad(lead, 'a');
    for (const char* block : {"1", "2", "3", "4", "5", "65536"}) {
      SCOPED_TRACE(std::to_string(lead) + " leading bytes, pieces of " + block);
      child_result r = run({"--substitute", "--block-size", block, "-f", "UTF-8", "-t", "GB18030"},
                           pad + smile_utf8 + "z");
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, pad + smile_gb + "z");
      r = run({"--substitute", "--block-size", block, "-f", "GB18030", "-t", "UTF-8"},
              pad + smile_gb + "z");
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, pad + smile_utf8 + "z");
      r = run({"--substitute", "--block-size", block, "-f", "UTF-8", "-t", "UTF-8"},
              pad + smile_utf8 + "z");
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, pad + smile_utf8 + "z");
      r = run({"--substitute", "--block-size", block, "-f", "UTF-8", "-t", "UTF-8"},
              pad + halves_utf8 + "z");
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, pad + "??????z");
    }
  }
}

// The three-byte form of a high surrogate that ends the text is ill-formed
// UTF-8: it stops the conversion, or with --substitute becomes three
// question marks, nothing lost and nothing waiting.
TEST(zelconv_pivot, encoded_high_surrogate_at_the_end_becomes_question_marks) {
  for (const char* block : {"1", "65536"}) {
    child_result r = run({"--substitute", "--block-size", block, "-f", "UTF-8", "-t", "SHIFTJIS"},
                         "ab\xED\xA0\xBD");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ab???");
    r = run({"--block-size", block, "-f", "UTF-8", "-t", "SHIFTJIS"}, "ab\xED\xA0\xBD");
    EXPECT_TRUE(
        failed_with(r, 1, "standard input: cannot convert at byte offset 2 (line 1, column 3): "));
    EXPECT_EQ(r.out, "ab");
  }
}

// Ill-formed UTF-8 gives one question mark per maximal subpart whatever the
// target and whatever the piece size, and a supplementary character the
// target lacks is one question mark, not one per surrogate.
TEST(zelconv_pivot, ill_formed_utf8_and_supplementary_characters) {
  struct {
    const char* name;
    std::string in;
    std::string utf8;  // to UTF-8
    std::string sjis;  // to Shift_JIS
  } cases[] = {
      {"overlong slash C0 AF",
       "a\xC0\xAF"
       "b",
       "a??b", "a??b"},
      {"overlong slash E0 80 AF",
       "a\xE0\x80\xAF"
       "b",
       "a???b", "a???b"},
      {"overlong NUL", "\xC0\x80", "??", "??"},
      {"encoded surrogate", "\xED\xA0\x80", "???", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????", "????"},
      {"bad lead bytes", "\xF5\xFF\x80", "???", "???"},
      {"cut by a letter",
       "\xF0\x9F\x98"
       "A",
       "?A", "?A"},
      {"unchecked continuation", "\xC3\x41", "?A", "?A"},
      {"smiley", "x\xF0\x9F\x98\x80y", "x\xF0\x9F\x98\x80y", "x?y"},
      {"kana stays", "\xE3\x81\x82", "\xE3\x81\x82", "\x82\xA0"},
  };
  for (const auto& c : cases) {
    for (const char* block : {"1", "2", "3", "65536"}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + block);
      child_result r =
          run({"--substitute", "--block-size", block, "-f", "UTF-8", "-t", "UTF-8"}, c.in);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, c.utf8);
      r = run({"--substitute", "--block-size", block, "-f", "UTF-8", "-t", "SHIFTJIS"}, c.in);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, c.sjis);
    }
  }
  // From GB18030, whose four-byte codes reach the supplementary planes.
  const child_result r = run({"--substitute", "-f", "GB18030", "-t", "SHIFTJIS"},
                             "a\x94\x39\xFC\x36"
                             "b");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "a?b");
}

// ---------------------------------------------------------------------------
// Constant memory

// About 64 MiB of Shift_JIS through pipes: the output is checked as it
// streams, and the child's peak resident size stays a small fraction of
// the input (the converter holds one piece of 64 KiB per stage; the rest
// is the program and its libraries).
TEST(zelconv_memory, large_input_streams_in_constant_memory) {
  const std::string unit = read_file(samples + "sample-sjis.txt");
  const std::string expected_unit = read_file(samples + "sample-sjis.utf8.txt");
  ASSERT_FALSE(unit.empty());
  const std::size_t repeats = (64u << 20) / unit.size();
  std::size_t produced_units = 0, written = 0, checked = 0;
  bool mismatch = false;
  child_options o;
  o.args = {"-f", "SHIFTJIS", "-t", "UTF-8"};
  o.source = [&](char* buf, std::size_t size) {
    std::size_t n = 0;
    while (n < size && produced_units < repeats) {
      const std::size_t at = written % unit.size();
      const std::size_t take = std::min(size - n, unit.size() - at);
      std::memcpy(buf + n, unit.data() + at, take);
      n += take;
      written += take;
      if (written % unit.size() == 0) ++produced_units;
    }
    return n;
  };
  o.sink = [&](const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !mismatch; ++i, ++checked)
      mismatch = data[i] != expected_unit[checked % expected_unit.size()];
  };
  const child_result r = run_zelconv(o);
  ASSERT_TRUE(succeeded(r));
  EXPECT_FALSE(mismatch) << "at output byte " << checked;
  EXPECT_EQ(checked, repeats * expected_unit.size());
  const long input_kib = long(repeats * unit.size() / 1024);
  ASSERT_GT(r.peak_rss_kib, 0) << "no VmHWM in /proc";
  // The sanitizers add their own shadow and bookkeeping memory.
#ifdef ZEL_SANITIZED
  const long limit = 32 * 1024;
#else
  const long limit = 16 * 1024;
#endif
  EXPECT_LT(r.peak_rss_kib, limit) << "peak resident size for " << input_kib << " KiB of input";
}

// ---------------------------------------------------------------------------
// Errors: one line on standard error, exit status 1 (2 for usage)

TEST_F(zelconv_files, unknown_codeset_names_the_closest_known_ones) {
  EXPECT_TRUE(failed_with(run({"-f", "SHIFT-JIZ", "-t", "UTF-8"}, "x"), 1,
                          "unknown codeset \"SHIFT-JIZ\" (closest known names: SHIFTJIS"));
  EXPECT_TRUE(failed_with(run({"-f", "UTF-8", "-t", "EUC"}, "x"), 1,
                          "unknown codeset \"EUC\" (closest known names: "));
  EXPECT_TRUE(failed_with(run({"-f", "QQQQQQQQQQ", "-t", "UTF-8"}, "x"), 1,
                          "unknown codeset \"QQQQQQQQQQ\" (zelconv -l lists the known names)"));
  // A table that does not load is told apart from a name that finds none.
  // (a double-byte table whose offsets point far outside the file)
  std::string image(2000, 'x');
  image.replace(8, 3, "ucv");
  image[48] = 2, image[49] = 0;
  const std::string broken = file("BROKEN", image);
  EXPECT_TRUE(failed_with(run({"-f", broken, "-t", "UTF-8"}, "x"), 1, "is damaged"));
  // Nothing is written when a codeset does not open.
  EXPECT_TRUE(
      failed_with(run({"-f", "UTF-8", "-t", "NOSUCH", "-o", path("out")}, "x"), 1, "NOSUCH"));
  EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"BROKEN"});
}

TEST_F(zelconv_files, unreadable_input) {
  const std::string missing = path("missing.txt");
  EXPECT_TRUE(failed_with(run({"-f", "UTF-8", "-t", "UTF-8", missing}), 1,
                          missing + ": cannot open: No such file or directory"));
  EXPECT_TRUE(failed_with(run({"-f", "UTF-8", "-t", "UTF-8", dir_}), 1,
                          dir_ + ": cannot read: Is a directory"));
  // Every input is opened before anything is written.
  const child_result r = run({"-f", "UTF-8", "-t", "UTF-8", file("ok", "fine"), missing});
  EXPECT_TRUE(failed_with(r, 1, "cannot open"));
  EXPECT_EQ(r.out, "");
}

TEST_F(zelconv_files, unwritable_output) {
  const std::string out = path("no/such/dir/out");
  EXPECT_TRUE(failed_with(run({"-f", "UTF-8", "-t", "UTF-8", "-o", out}, "x"), 1,
                          out + ": cannot create: No such file or directory"));
  EXPECT_TRUE(failed_with(run({"-f", "UTF-8", "-t", "UTF-8", "-o", dir_}, "x"), 1,
                          dir_ + ": cannot write: Is a directory"));
  const std::string under_file = file("plain", "") + "/out";
  EXPECT_TRUE(failed_with(run({"-f", "UTF-8", "-t", "UTF-8", "-o", under_file}, "x"), 1,
                          under_file + ": cannot create: Not a directory"));
}

TEST(zelconv_errors, full_disk_on_standard_output) {
  child_options o;
  o.args = {"-f", "UTF-8", "-t", "UTF-8"};
  o.input = "some text\n";
  o.stdout_file = "/dev/full";
  EXPECT_TRUE(
      failed_with(run_zelconv(o), 1, "standard output: write error: No space left on device"));
}

// A write that fails half way (here the file size limit) leaves the old
// output untouched and no temporary file behind.
TEST_F(zelconv_files, failed_write_keeps_the_old_output) {
  const std::string out = file("out.txt", "the old contents\n");
  child_options o;
  o.args = {"-f", "UTF-8", "-t", "UTF-8", "-o", out};
  o.input = std::string(300000, 'x');
  o.file_size_limit = 100000;
  EXPECT_TRUE(failed_with(run_zelconv(o), 1, out + ": write error: File too large"));
  EXPECT_EQ(read_file(out), "the old contents\n");
  EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"out.txt"});
  // The same limit on standard output is a write error too.
  o.args = {"-f", "UTF-8", "-t", "UTF-8"};
  o.stdout_file = path("stdout");
  EXPECT_TRUE(failed_with(run_zelconv(o), 1, "standard output: write error: File too large"));
}

TEST_F(zelconv_files, input_ending_inside_a_character_names_the_offset) {
  struct {
    const char* from;
    std::string input;
    const char* offset;
  } cases[] = {
      {"SHIFTJIS", "abc\x82", "at byte offset 3"},
      {"SHIFTJIS", "\x82\xA0\x82", "at byte offset 2"},
      {"UTF-8", "x\xE6\x97", "at byte offset 1"},
      {"GB18030", "ab\x81\x30\x81", "at byte offset 2"},
      {"CP930", "\xC1\x0E\x45", "at byte offset 2"},
  };
  for (const auto& c : cases) {
    for (const char* block : {"1", "65536"}) {
      SCOPED_TRACE(std::string(c.from) + " " + c.offset + ", pieces of " + block);
      child_result r = run({"--block-size", block, "-f", c.from, "-t", "UTF-8"}, c.input);
      EXPECT_TRUE(failed_with(
          r, 1, std::string("standard input: input ends inside a character ") + c.offset));
      const std::string named = file("cut", c.input);
      r = run({"--block-size", block, "-f", c.from, "-t", "UTF-8", named});
      EXPECT_TRUE(failed_with(r, 1, named + ": input ends inside a character " + c.offset));
    }
  }
  // What came before is written to standard output; -o keeps the old file.
  EXPECT_EQ(run({"-f", "SHIFTJIS", "-t", "UTF-8"}, "abc\x82").out, "abc");
  const std::string out = file("out", "old");
  EXPECT_TRUE(failed_with(run({"-f", "SHIFTJIS", "-t", "UTF-8", "-o", out}, "abc\x82"), 1,
                          "byte offset 3"));
  EXPECT_EQ(read_file(out), "old");
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"cut", "out"}));
}

TEST(zelconv_errors, usage_errors_exit_with_2) {
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-f"}, "-f needs a value"},
      {{"-f", "UTF-8", "--to-code"}, "--to-code needs a value"},
      {{"--block-size=0"}, "--block-size needs a number"},
      {{"--block-size=12x"}, "--block-size needs a number"},
      {{"-o", ""}, "-o needs a file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const child_result r = run(c.args);
    EXPECT_TRUE(failed_with(r, 2, c.message));
    EXPECT_NE(r.err.find("zelconv --help"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// -o

TEST_F(zelconv_files, output_file_is_replaced_on_success_with_its_mode) {
  const std::string out = file("out.txt", "old contents that are longer than the new ones\n");
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  const child_result r = run({"-f", "SJIS", "-t", "UTF-8", "-o", out, samples + "sample-sjis.txt"});
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(out), read_file(samples + "sample-sjis.utf8.txt"));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"out.txt"});
}

TEST_F(zelconv_files, output_may_be_the_input) {
  const std::string f = file("text", read_file(samples + "sample-sjis.txt"));
  ASSERT_TRUE(succeeded(run({"-f", "SJIS", "-t", "UTF-8", "-o", f, f})));
  EXPECT_EQ(read_file(f), read_file(samples + "sample-sjis.utf8.txt"));
}

// A pipe (like a device) is written to, never replaced; a symbolic link
// stays a link to the file that gets the output.
TEST_F(zelconv_files, output_to_a_pipe_or_through_a_link) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(succeeded(run({"-f", "SJIS", "-t", "UTF-8", "-o", fifo}, "\x93\xFA")));
  char buf[16];
  const ssize_t n = read(reader, buf, sizeof buf);
  close(reader);
  EXPECT_EQ(std::string(buf, n > 0 ? std::size_t(n) : 0), "\xE6\x97\xA5");
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  const std::string target = file("target", "old");
  const std::string link = path("link");
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  ASSERT_TRUE(succeeded(run({"-f", "SJIS", "-t", "UTF-8", "-o", link}, "\x93\xFA")));
  EXPECT_EQ(read_file(target), "\xE6\x97\xA5");
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"fifo", "link", "target"}));
}

TEST_F(zelconv_files, standard_input_among_the_files) {
  const child_result r =
      run({"-f", "SJIS", "-t", "UTF-8", file("a", "A\x82\xA0"), "-", file("b", "B")}, "\x93\xFA");
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out,
            "A\xE3\x81\x82\xE6\x97\xA5"
            "B");
}

// ---------------------------------------------------------------------------
// Names, tables, information

TEST(zelconv_names, every_alias_and_the_default_codeset) {
  for (const char* name : {"SHIFTJIS", "Shift_JIS", "sjis", "MS932", "qva-SJIS"}) {
    SCOPED_TRACE(name);
    const child_result r = run({"-f", name, "-t", "utf8"}, "\x93\xFA");
    ASSERT_TRUE(succeeded(r));
    EXPECT_EQ(r.out, "\xE6\x97\xA5");
  }
  // Without -f or -t: ZEL_CODESET, else the locale's codeset (C: ASCII).
  child_options o;
  o.args = {"-t", "UTF-8"};
  o.input = "\x93\xFA";
  o.env["ZEL_CODESET"] = "sjis";
  child_result r = run_zelconv(o);
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, "\xE6\x97\xA5");
  r = run({"-f", "UTF-8", "--substitute"}, "a\xC3\xA9");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "a?");
}

// The blocks of -l: a heading per family, then one line per codeset with
// the names that reach it.
std::map<std::string, std::vector<std::string>> list_blocks(const std::string& out) {
  std::map<std::string, std::vector<std::string>> blocks;
  std::string heading;
  for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = out.substr(at, nl - at);
    if (line.empty()) continue;
    if (line.rfind("  ", 0) == 0) blocks[heading].push_back(line.substr(2));
    else heading = line.substr(0, line.rfind(", "));
  }
  return blocks;
}

// The line of a codeset in a block, or "".
std::string entry(const std::vector<std::string>& block, const std::string& name) {
  for (const std::string& l : block)
    if (l == name || l.rfind(name + ":", 0) == 0 || l.rfind(name + " (", 0) == 0) return l;
  return "";
}

TEST(zelconv_names, list_shows_codesets_by_family_with_their_aliases) {
  const child_result r = run({"-l"});
  ASSERT_TRUE(succeeded(r));
  auto blocks = list_blocks(r.out);
  const struct {
    const char* family;
    const char* name;
  } cases[] = {
      {"UTF-8 (built in)", "UTF8"},
      {"ASCII single-byte (type 1)", "ANSIX341968"},
      {"ASCII single-byte (type 1)", "CP1252"},
      {"ASCII single-byte (type 1)", "MACINTOSH"},
      {"ASCII double-byte (type 2)", "SHIFTJIS"},
      {"ASCII double-byte (type 2)", "BIG5HKSCS"},
      {"ASCII multi-byte (type 3)", "EUCJP"},
      {"GB18030 (type 10)", "GB18030"},
      {"EBCDIC single-byte (type 8)", "CP037"},
      {"EBCDIC single-byte (type 8)", "CP1141"},
      {"EBCDIC double-byte, stateful (type 4)", "CP930"},
      {"EBCDIC double-byte, stateful (type 4)", "CP1399"},
      {"pass-through, bytes 0x00-0xFF as U+0000-U+00FF", "INTERNAL37"},
      {"zelconv's own encodings, read and written around the library", "UTF16"},
  };
  for (const auto& c : cases)
    EXPECT_NE(entry(blocks[c.family], c.name), "") << c.family << ": " << c.name;
  EXPECT_NE(entry(blocks["ASCII double-byte (type 2)"], "SHIFTJIS").find(" SJIS "),
            std::string::npos);
  // Each heading counts its codesets.
  EXPECT_NE(r.out.find("EBCDIC double-byte, stateful (type 4), " +
                       std::to_string(blocks["EBCDIC double-byte, stateful (type 4)"].size()) +
                       " codesets:\n"),
            std::string::npos)
      << r.out;
  // The C locale's codeset takes the generic names.
  const std::string ascii = entry(blocks["ASCII single-byte (type 1)"], "ANSIX341968");
  EXPECT_NE((ascii + " ").find(" OS "), std::string::npos) << ascii;
  EXPECT_EQ(run({"--list"}).out, r.out);
}

TEST(zelconv_names, info_shows_how_a_name_resolves) {
  child_result r = run({"--info", "ibm-930"});
  ASSERT_TRUE(succeeded(r));
  const std::string table = std::string(ZEL_TABLE_DIR) + "/codeset/CP930";
  EXPECT_NE(r.out.find("normalised:  IBM930\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("alias:       IBM930 -> CP930 ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("resolves to: CP930\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("table file:  " + table + " ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("type:        4 (EBCDIC double-byte, stateful)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("cs_name:     CP930\n"), std::string::npos) << r.out;
  // A shipped table: its ICU converter and counts, from the sources file.
  EXPECT_NE(r.out.find("source:      ICU "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" converter ibm-930_P120-1999\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mappings:    "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("beyond BMP:"), std::string::npos) << r.out;
  // Characters beyond the BMP that the table leaves out are named.
  for (const char* name : {"IBM1390", "CP1399", "EUC-TW", "Big5-HKSCS"}) {
    r = run({"--info", name});
    ASSERT_TRUE(succeeded(r));
    EXPECT_NE(r.out.find("beyond BMP:  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("UCS-2 cannot carry"), std::string::npos) << r.out;
  }

  r = run({"--info", "utf-8"});
  ASSERT_TRUE(succeeded(r));
  EXPECT_NE(r.out.find("table file:  none (built in)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("type:        6 (UTF-8)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("source:"), std::string::npos) << r.out;

  r = run({"--info", "no-such"});
  EXPECT_TRUE(failed_with(r, 1, "unknown codeset \"no-such\""));
  EXPECT_NE(r.out.find("normalised:  NOSUCH\n"), std::string::npos) << r.out;
}

TEST_F(zelconv_files, info_follows_redirects) {
  const std::string d = path("tables");
  std::filesystem::create_directories(d + "/codeset");
  std::filesystem::copy_file(std::string(ZEL_TABLE_DIR) + "/codeset/KOI8R", d + "/codeset/KOI8R");
  write_file(d + "/codeset/MYCP", "KOI8R\n");
  child_options o;
  o.args = {"--info", "my-cp"};
  o.env["ZELDIR"] = d;
  o.cwd = dir_;
  const child_result r = run_zelconv(o);
  ASSERT_TRUE(succeeded(r));
  // No aliases file beside these tables: the installed one has no MYCP.
  EXPECT_NE(r.out.find("alias:       none"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("table file:  " + d + "/codeset/MYCP -> " + d + "/codeset/KOI8R ("),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("cs_name:     KOI8R\n"), std::string::npos) << r.out;
  // No sources file in that directory: nothing to say of the source.
  EXPECT_EQ(r.out.find("source:"), std::string::npos) << r.out;
}

// Straight from the build tree, without ZELDIR, the built tables are used;
// a ZELDIR that is set is respected.
// Without ZELDIR, and with a ZELDIR that lacks the table, the library finds
// the tables of its own installation (here the build tree's, beside
// libzel.so) before the working directory, so a stray file there does not
// stand for an installed codeset.
TEST_F(zelconv_files, tables_without_zeldir) {
  for (const char* unset_or_empty : {"unset", ""}) {
    SCOPED_TRACE(unset_or_empty);
    child_options o;
    o.args = {"-f", "SHIFTJIS", "-t", "UTF-8"};
    o.input = "\x93\xFA";
    o.env["ZELDIR"] = *unset_or_empty ? std::nullopt : std::optional<std::string>("");
    o.cwd = dir_;
    const child_result r = run_zelconv(o);
    ASSERT_TRUE(succeeded(r));
    EXPECT_EQ(r.out, "\xE6\x97\xA5");
  }
  // A ZELDIR without the table, and a CP037 table under the name SHIFTJIS
  // in the working directory: the installed Shift_JIS is the one used.
  write_file(path("SHIFTJIS"), read_file(std::string(ZEL_TABLE_DIR) + "/codeset/CP037"));
  child_options o;
  o.args = {"-f", "SHIFTJIS", "-t", "UTF-8"};
  o.input = "\x93\xFA";
  o.env["ZELDIR"] = dir_ + "/nothing";
  o.cwd = dir_;
  const child_result r = run_zelconv(o);
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, "\xE6\x97\xA5");
  o.args = {"-l"};
  o.input.clear();
  const child_result l = run_zelconv(o);
  ASSERT_TRUE(succeeded(l));
  EXPECT_NE(l.out.find("SHIFTJIS"), std::string::npos) << l.out;
}

// ---------------------------------------------------------------------------
// --progress

TEST(zelconv_progress, shown_on_a_terminal_for_a_sized_input) {
  child_options o;
  o.args = {"--progress", "--block-size=16",          "-f", "SJIS", "-t",
            "UTF-8",      samples + "sample-sjis.txt"};
  o.stderr_terminal = true;
  child_result r = run_zelconv(o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, read_file(samples + "sample-sjis.utf8.txt"));
  // The first piece of 16 bytes, and the end (the terminal adds the \r of
  // the final newline).
  const std::size_t size = read_file(samples + "sample-sjis.txt").size();
  ASSERT_GT(size, 100u);
  char first[64], last[64];
  std::snprintf(first, sizeof first, ": %3zu%% (16 bytes of %zu bytes)\r", 1600 / size, size);
  std::snprintf(last, sizeof last, ": 100%% (%zu bytes of %zu bytes)\r\n", size, size);
  const std::string line = "\rzelconv: " + samples + "sample-sjis.txt";
  EXPECT_EQ(r.err.rfind(line + first, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(line + last), std::string::npos) << r.err;
  // Not on a pipe, and not for standard input from a pipe.
  o.stderr_terminal = false;
  r = run_zelconv(o);
  EXPECT_TRUE(succeeded(r));
  o.stderr_terminal = true;
  o.args = {"--progress", "-f", "SJIS", "-t", "UTF-8"};
  o.input = "abc";
  r = run_zelconv(o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

#endif  // ZEL_HAVE_TABLES

// ---------------------------------------------------------------------------
// Without tables

TEST(zelconv_basics, help_and_version) {
  child_result r = run({"--help"});
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out.rfind("usage: zelconv -f FROM -t TO", 0), 0u);
  EXPECT_NE(r.out.find("--info NAME"), std::string::npos);
  r = run({"-V"});
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out.rfind("zelconv (zel) ", 0), 0u);
}

TEST(zelconv_basics, built_in_codesets_need_no_table) {
  child_options o;
  o.args = {"-f", "INTERNAL37", "-t", "UTF-8"};
  o.input = "a\xE9";
  o.env["ZELDIR"] = "/nonexistent";
  child_result r = run_zelconv(o);
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, "a\xC3\xA9");
  o.args = {"-f", "utf-8", "-t", "internal-37"};
  o.input = "a\xC3\xA9";
  r = run_zelconv(o);
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, "a\xE9");
}

}  // namespace

// zelconv's own Unicode encodings (UTF-16, UTF-32 and UCS-2 with their byte
// orders) compared byte for byte with glibc's iconv, also across the 64 KiB
// pieces of the input, the UCS-2 buffer and the output; what becomes of
// malformed input; the positions in the message of a cut-off input; the
// other spellings of names; iconv's //suffixes; and the byte that stands for
// LF in EBCDIC, compared with ICU's EBCDIC converters and iconv's IBM037.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child.hpp"

#ifdef ZEL_HAVE_ICU
#include <unicode/ucnv.h>
#endif

namespace {

using zelconv_test::child_options;
using zelconv_test::child_result;
using zelconv_test::run_zelconv;
using zelconv_test::write_file;

constexpr const char* iconv_program = "/usr/bin/iconv";

child_result run(std::vector<std::string> args, std::string input = "") {
  child_options o;
  o.args = std::move(args);
  o.input = std::move(input);
  return run_zelconv(o);
}

bool have_iconv() { return access(iconv_program, X_OK) == 0; }

// glibc's iconv on the same arguments.
child_result iconv(std::vector<std::string> args, std::string input = "") {
  child_options o;
  o.program = iconv_program;
  o.args = std::move(args);
  o.input = std::move(input);
  return run_zelconv(o);
}

// The bytes as hexadecimal, for messages.
std::string hex(const std::string& s, std::size_t limit = 64) {
  static const char digits[] = "0123456789abcdef";
  std::string r;
  for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    r += digits[b >> 4];
    r += digits[b & 15];
    r += ' ';
  }
  if (s.size() > limit) r += "...";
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

::testing::AssertionResult succeeded(const child_result& r) {
  if (r.exit_code == 0 && r.err.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit " << r.exit_code << ", stderr: " << r.err;
}

// The given exit status and exactly one "zelconv: " line holding `message`.
::testing::AssertionResult failed_with(const child_result& r, int code,
                                       const std::string& message) {
  const bool one_line = !r.err.empty() && r.err.find('\n') == r.err.size() - 1;
  if (r.exit_code == code && one_line && r.err.rfind("zelconv: ", 0) == 0 &&
      r.err.find(message) != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "exit " << r.exit_code << " (want " << code << "), stderr: \"" << r.err
         << "\", want one line with \"" << message << "\"";
}

// A text with one-, two-, three- and four-byte UTF-8 characters, U+FEFF
// inside it, and the ends of the BMP and of Unicode.
const std::string mixed_utf8 =
    "Az\xC3\xA9\xC3\x9F\n"              // A z é ß
    "\xE6\x97\xA5\xE6\x9C\xAC"          // 日本
    "\xEF\xBB\xBF"                      // U+FEFF
    "\xEF\xBF\xBD\xEF\xBF\xBF"          // U+FFFD U+FFFF
    "\xF0\x9F\x98\x80\xF0\x90\x80\x80"  // U+1F600 U+10000
    "\xF4\x8F\xBF\xBF\n";               // U+10FFFF
// The same without the characters above U+FFFF, for UCS-2.
const std::string bmp_utf8 =
    "Az\xC3\xA9\xC3\x9F\n\xE6\x97\xA5\xEF\xBB\xBF\xEF\xBF\xBD\xEF\xBF\xBF\n";
// A text that ISO-8859-1 holds.
const std::string latin1_utf8 = "caf\xC3\xA9 \xC3\xBF\xC2\xA0\n";

const char* const forms[] = {"UTF-16",   "UTF-16LE", "UTF-16BE", "UTF-32", "UTF-32LE",
                             "UTF-32BE", "UCS-2",    "UCS-2LE",  "UCS-2BE"};

bool is_ucs2(const std::string& form) { return form.rfind("UCS-2", 0) == 0; }

// The input iconv makes of a UTF-8 text in `form`.
std::string in_form(const std::string& form, const std::string& utf8) {
  const child_result r = iconv({"-f", "UTF-8", "-t", form}, utf8);
  EXPECT_EQ(r.exit_code, 0) << form << ": " << r.err;
  return r.out;
}

// zelconv and iconv give the same bytes, zelconv for several piece sizes.
void expect_like_iconv(const std::string& from, const std::string& to, const std::string& input,
                       std::vector<std::string> blocks = {"65536", "1", "3", "7"}) {
  const child_result want = iconv({"-f", from, "-t", to}, input);
  ASSERT_EQ(want.exit_code, 0) << "iconv -f " << from << " -t " << to << ": " << want.err;
  for (const std::string& block : blocks) {
    SCOPED_TRACE(from + " to " + to + ", pieces of " + block + ", input " + hex(input, 24));
    const child_result got = run({"--block-size", block, "-f", from, "-t", to}, input);
    ASSERT_TRUE(succeeded(got));
    ASSERT_TRUE(got.out == want.out) << first_difference(got.out, want.out);
  }
}

// ---------------------------------------------------------------------------
// Byte for byte with iconv

TEST(zelconv_forms, every_form_to_and_from_utf8_like_iconv) {
  if (!have_iconv()) GTEST_SKIP() << iconv_program << " is missing: nothing to compare with";
  for (const std::string form : forms) {
    const std::string& text = is_ucs2(form) ? bmp_utf8 : mixed_utf8;
    expect_like_iconv("UTF-8", form, text);
    expect_like_iconv("UTF-8", form, "");
    expect_like_iconv("UTF-8", form,
                      "\xEF\xBB\xBF"
                      "x");  // a leading U+FEFF is a character
    expect_like_iconv(form, "UTF-8", in_form(form, text));
    expect_like_iconv(form, "UTF-8", "");
  }
}

// A byte-order mark, in either order, at the start of UTF-16 and UTF-32
// input sets the order and is removed; later marks, and marks in the forms
// with a fixed order, are characters.
TEST(zelconv_forms, byte_order_marks_on_input_like_iconv) {
  if (!have_iconv()) GTEST_SKIP() << iconv_program << " is missing: nothing to compare with";
  const std::string be16 = in_form("UTF-16BE", mixed_utf8), le16 = in_form("UTF-16LE", mixed_utf8);
  const std::string be32 = in_form("UTF-32BE", mixed_utf8), le32 = in_form("UTF-32LE", mixed_utf8);
  const std::string bom16be("\xFE\xFF", 2), bom16le("\xFF\xFE", 2);
  const std::string bom32be("\0\0\xFE\xFF", 4), bom32le("\xFF\xFE\0\0", 4);
  const struct {
    const char* from;
    std::string input;
  } cases[] = {
      {"UTF-16", bom16be + be16},
      {"UTF-16", bom16le + le16},
      {"UTF-16", le16},
      {"UTF-16", bom16be + bom16be + be16},
      {"UTF-16", bom16le},
      {"UTF-16LE", bom16le + le16},
      {"UTF-16LE", bom16be + le16},
      {"UTF-16BE", bom16be + be16},
      {"UTF-16BE", be16 + bom16be + be16},
      {"UCS-2", bom16le + in_form("UCS-2LE", bmp_utf8)},
      {"UCS-2BE", bom16be + in_form("UCS-2BE", bmp_utf8)},
      {"UTF-32", bom32be + be32},
      {"UTF-32", bom32le + le32},
      {"UTF-32", le32},
      {"UTF-32", bom32le + bom32le + le32},
      {"UTF-32LE", bom32le + le32},
      {"UTF-32BE", bom32be + be32},
  };
  for (const auto& c : cases) {
    expect_like_iconv(c.from, "UTF-8", c.input);
    expect_like_iconv(c.from, "UTF-32BE", c.input, {"65536", "2"});
  }
}

// From one form to another and to a code page of the library.
TEST(zelconv_forms, between_forms_and_to_code_pages_like_iconv) {
  if (!have_iconv()) GTEST_SKIP() << iconv_program << " is missing: nothing to compare with";
  const struct {
    const char *from, *to;
    const std::string& text;
  } cases[] = {
      {"UTF-16", "UTF-32", mixed_utf8},       {"UTF-32", "UTF-16", mixed_utf8},
      {"UTF-16BE", "UTF-16LE", mixed_utf8},   {"UTF-32LE", "UTF-16BE", mixed_utf8},
      {"UTF-16LE", "UCS-2BE", bmp_utf8},      {"UCS-2", "UTF-32", bmp_utf8},
      {"UTF-16", "ISO-8859-1", latin1_utf8},  {"UTF-32BE", "ISO-8859-1", latin1_utf8},
      {"UCS-2BE", "ISO-8859-1", latin1_utf8},
  };
  for (const auto& c : cases) expect_like_iconv(c.from, c.to, in_form(c.from, c.text));
  expect_like_iconv("ISO-8859-1", "UTF-16", "caf\xE9\n");
  expect_like_iconv("ISO-8859-1", "UCS-2BE", "caf\xE9\n");
}

// Texts of about 200 KiB in which characters of every width fall on every
// alignment, so that pieces of the input (64 KiB), of the UCS-2 buffer and
// of the output end inside characters, surrogate pairs and marks.
TEST(zelconv_forms, across_64_kib_pieces_like_iconv) {
  if (!have_iconv()) GTEST_SKIP() << iconv_program << " is missing: nothing to compare with";
  const std::string unit =
      "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\n";  // 1, 2, 3, 4 bytes; 2 and 4 units
  for (std::size_t lead = 0; lead < 4; ++lead) {
    std::string text(lead, 'x');
    while (text.size() < 200 * 1024) text += unit;
    SCOPED_TRACE(std::to_string(lead) + " leading bytes");
    for (const char* form : {"UTF-16", "UTF-16BE", "UTF-32", "UTF-32LE"}) {
      expect_like_iconv("UTF-8", form, text, {"65536"});
      const std::string native = in_form(form, text);
      expect_like_iconv(form, "UTF-8", native, {"65536"});
      expect_like_iconv(form, "UTF-32BE", native, {"65536"});
      expect_like_iconv(form, "UTF-16", native, {"65536"});
    }
  }
}

// Every file is a text of its own: it gets a mark of its own on output,
// and its own mark is read on input, as iconv does with several files.
// (iconv keeps a byte order that a mark set against the machine's order
// for the files after it, whatever they hold; zelconv reads a file without
// a mark in the machine's order, below.)
TEST(zelconv_forms, each_file_has_its_own_byte_order_mark_like_iconv) {
  if (!have_iconv()) GTEST_SKIP() << iconv_program << " is missing: nothing to compare with";
  const std::string dir = zelconv_test::make_temp_dir();
  const std::string a = dir + "/a", b = dir + "/b", empty = dir + "/empty";
  const struct {
    const char *from, *to;
    std::string a, b;
  } cases[] = {
      {"UTF-8", "UTF-16", "A\xC3\xA9\n", "\xF0\x9F\x98\x80\n"},
      {"UTF-8", "UTF-32", "A\n", "B\n"},
      {"UTF-16", "UTF-8",
       std::string("\xFF\xFE"
                   "A\0",
                   4),
       std::string("\xFE\xFF\0B", 4)},
      {"UTF-16", "UTF-8", std::string("A\0", 2), std::string("\xFE\xFF\0B", 4)},
      {"UTF-32", "UTF-16BE",
       std::string("\xFF\xFE\0\0"
                   "A\0\0\0",
                   8),
       std::string("\0\0\xFE\xFF\0\0\0B", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    write_file(a, c.a);
    write_file(b, c.b);
    write_file(empty, "");
    const std::vector<std::string> files = {a, empty, b};
    std::vector<std::string> args = {"-f", c.from, "-t", c.to};
    args.insert(args.end(), files.begin(), files.end());
    const child_result want = iconv(args);
    ASSERT_EQ(want.exit_code, 0) << want.err;
    const child_result got = run(args);
    ASSERT_TRUE(succeeded(got));
    EXPECT_EQ(hex(got.out), hex(want.out));
  }
  constexpr bool big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  const std::string host_b = big ? std::string("\0B", 2) : std::string("B\0", 2);
  const std::string host_b32 = big ? std::string("\0\0\0B", 4) : std::string("B\0\0\0", 4);
  write_file(a, std::string("\xFE\xFF\0A", 4));
  write_file(b, host_b);
  child_result r = run({"-f", "UTF-16", "-t", "UTF-8", a, b});
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, "AB");
  write_file(a, std::string("\0\0\xFE\xFF\0\0\0A", 8));
  write_file(b, host_b32);
  r = run({"-f", "UTF-32", "-t", "UTF-8", a, b});
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, "AB");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// ---------------------------------------------------------------------------
// Malformed input, and what the target cannot hold

// With --substitute each malformed unit or value becomes one question mark
// and the conversion goes on (zelconv stops at them by default, as iconv
// does: see stop_test.cpp).
TEST(zelconv_forms, malformed_input_becomes_one_question_mark_each) {
  const struct {
    const char *from, *to;
    std::string input, output;
  } cases[] = {
      {"UTF-16LE", "UTF-8",
       std::string("\x3D\xD8"
                   "A\0",
                   4),
       "?A"},  // high, not low
      {"UTF-16LE", "UTF-8", std::string("\x3D\xD8\x3D\xD8\0\xDE", 6), "?\xF0\x9F\x98\x80"},
      {"UTF-16BE", "UTF-8", std::string("\xDE\0\0A", 4), "?A"},  // lone low
      {"UTF-16", "UTF-8", std::string("\xFE\xFF\xDC\0\xD8\x3D\xDE\0", 8), "?\xF0\x9F\x98\x80"},
      {"UCS-2LE", "UTF-8",
       std::string("\x3D\xD8\0\xDE"
                   "A\0",
                   6),
       "??A"},  // no pairs in UCS-2
      {"UCS-2BE", "UTF-8", std::string("\xDC\0", 2), "?"},
      {"UTF-32LE", "UTF-8",
       std::string("\0\0\x11\0"
                   "A\0\0\0",
                   8),
       "?A"},  // above U+10FFFF
      {"UTF-32BE", "UTF-8", std::string("\xFF\xFF\xFF\xFF\0\0\xD8\0\0\0\0B", 12), "??B"},
      {"UTF-32", "UTF-16BE", std::string("\xFF\xDF\0\0", 4),
       std::string("\0?", 2)},  // a surrogate value
      // An encoded surrogate is ill-formed UTF-8, a question mark for each
      // byte (as ICU and glibc take it), and a supplementary character has no
      // form in UCS-2.
      {"UTF-8", "UTF-16LE",
       "\xED\xA0\x80"
       "A",
       std::string("?\0?\0?\0A\0", 8)},
      {"UTF-8", "UTF-32BE", "\xED\xB0\x80", std::string("\0\0\0?\0\0\0?\0\0\0?", 12)},
      {"UTF-8", "UCS-2LE",
       "A\xF0\x9F\x98\x80"
       "B",
       std::string("A\0?\0B\0", 6)},
      {"UTF-16BE", "UCS-2BE", std::string("\xD8\x3D\xDE\0", 4), std::string("\0?", 2)},
      // An encoded high surrogate at the end: ill-formed as well.
      {"UTF-8", "UTF-16BE", "a\xED\xA0\xBD", std::string("\0a\0?\0?\0?", 8)},
  };
  for (const auto& c : cases) {
    for (const char* block : {"65536", "1", "2", "3"}) {
      SCOPED_TRACE(std::string(c.from) + " to " + c.to + " " + hex(c.input) + ", pieces of " +
                   block);
      const child_result r =
          run({"--substitute", "--block-size", block, "-f", c.from, "-t", c.to}, c.input);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(hex(r.out), hex(c.output));
    }
  }
}

// An input that ends inside a code unit, inside a surrogate pair or inside
// a byte-order mark is cut off, as in every other codeset: exit 1, with the
// byte offset of the cut-off character and its line and column (columns
// count characters, a surrogate pair is one).
TEST(zelconv_forms, input_ending_inside_a_character_names_its_position) {
  const struct {
    const char* from;
    std::string input;
    const char* where;
    std::string before;  // written to standard output before the error
  } cases[] = {
      {"UTF-16LE", std::string("a\0\x3D\xD8\0\xDE\n\0b\0c", 11),
       "byte offset 10 (line 2, column 2)", "a\xF0\x9F\x98\x80\nb"},
      {"UTF-16BE", std::string("\0a\xD8\x3D", 4), "byte offset 2 (line 1, column 2)", "a"},
      {"UTF-16", "\xFF", "byte offset 0 (line 1, column 1)", ""},
      {"UTF-32", std::string("\xFF\xFE\0", 3), "byte offset 0 (line 1, column 1)", ""},
      {"UTF-32BE", std::string("\0\0\0\n\0\0", 6), "byte offset 4 (line 2, column 1)", "\n"},
      {"UTF-8", "ab\ncd\xE6\x97", "byte offset 5 (line 2, column 3)", "ab\ncd"},
  };
  for (const auto& c : cases) {
    for (const char* block : {"65536", "1"}) {
      SCOPED_TRACE(std::string(c.from) + " " + hex(c.input) + ", pieces of " + block);
      const child_result r = run({"--block-size", block, "-f", c.from, "-t", "UTF-8"}, c.input);
      EXPECT_TRUE(failed_with(
          r, 1, std::string("standard input: input ends inside a character at ") + c.where));
      EXPECT_EQ(hex(r.out), hex(c.before));
    }
  }
}

// ---------------------------------------------------------------------------
// Names

#ifdef ZEL_HAVE_TABLES

// Spellings that find a shipped table (or one of zelconv's forms) only
// once zeros are dropped or a vendor's prefix is changed.
TEST(zelconv_forms, other_spellings_of_names_resolve) {
  const struct {
    const char* name;
    const char* opens;  // what --info shows
  } cases[] = {
      {"ibm-0930", "cs_name:     CP930\n"},
      {"IBM-00037", "cs_name:     CP037\n"},
      {"ccsid-930", "cs_name:     CP930\n"},
      {"CSIBM1140", "cs_name:     CP1140\n"},
      {"win950", "cs_name:     BIG5\n"},
      {"win1252", "cs_name:     CP1252\n"},
      {"ms-1251", "cs_name:     CP1251\n"},
      {"win874", "cs_name:     TIS620\n"},
      {"cp943", "cs_name:     SHIFTJIS\n"},
      {"cp28591", "cs_name:     ISO88591\n"},
      {"iso-8859-015", "cs_name:     ISO885915\n"},
      {"ISO8859-01", "cs_name:     ISO88591\n"},
      {"UHC", "cs_name:     CP949\n"},
      {"MS-ANSI", "cs_name:     CP1252\n"},
      {"latin7", "cs_name:     ISO885913\n"},
      {"windows-65001", "type:        6 (UTF-8)\n"},
      {"cp1200", "encoding:    UTF-16LE,"},
      {"CP12001", "encoding:    UTF-32BE,"},
      {"UnicodeBig", "encoding:    UCS-2BE,"},
      {"utf_16", "encoding:    UTF-16,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const child_result r = run({"--info", c.name});
    ASSERT_TRUE(succeeded(r));
    EXPECT_NE(r.out.find(c.opens), std::string::npos) << r.out;
  }
  child_result r = run({"--info", "ibm-0930"});
  EXPECT_NE(r.out.find("spelling:    ibm-930 (leading zeros dropped)\n"), std::string::npos)
      << r.out;
  r = run({"--info", "win950"});
  EXPECT_NE(r.out.find("spelling:    WINDOWS950 (code page 950 with the prefix WINDOWS)\n"),
            std::string::npos)
      << r.out;
  // The respelled names convert.
  r = run({"-f", "ibm-0037", "-t", "win-1252"}, "\xC1\x51\x15");
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, "A\xE9\n");
}

// IBM's numbers are not taken for Microsoft's: IBM-936 is not CP936.  A
// name that finds nothing still gets the closest known names, zelconv's
// own encodings among them.
TEST(zelconv_forms, names_that_do_not_resolve) {
  EXPECT_TRUE(
      failed_with(run({"-f", "IBM-936", "-t", "UTF-8"}, "x"), 1, "unknown codeset \"IBM-936\""));
  EXPECT_TRUE(failed_with(run({"-f", "ibm-01391", "-t", "UTF-8"}, "x"), 1,
                          "unknown codeset \"ibm-01391\" (closest known names: "));
  EXPECT_TRUE(failed_with(run({"-f", "UTF-61", "-t", "UTF-8"}, "x"), 1,
                          "unknown codeset \"UTF-61\" (closest known names: UTF-16"));
  const child_result r = run({"-l"});
  ASSERT_TRUE(succeeded(r));
  const std::size_t own =
      r.out.find("\nzelconv's own encodings, read and written around the library, 9 codesets:\n");
  ASSERT_NE(own, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  UTF16 (UTF-16): ", own), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  UCS2BE (UCS-2BE): big-endian", own), std::string::npos) << r.out;
}

#endif  // ZEL_HAVE_TABLES

// iconv's suffixes: //TRANSLIT on TO is refused, not taken for part of the
// name; //IGNORE is -c; an empty suffix, and any suffix on FROM, are
// dropped.  -c and --substitute exclude each other, and --report needs one
// of them.
TEST(zelconv_forms, iconv_suffixes) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"-f", "UTF-8", "-t", "UTF-16//TRANSLIT"},
       "-t UTF-16//TRANSLIT: //TRANSLIT (transliteration) is not supported"},
      {{"-f", "UTF-8", "-t", "utf-16//translit//ignore"},
       "//TRANSLIT (transliteration) is not supported"},
      {{"-f", "UTF-8", "-t", "UTF-16//BOGUS"}, "-t UTF-16//BOGUS: unknown suffix //BOGUS"},
      {{"-c", "--substitute", "-f", "UTF-8", "-t", "UTF-16"},
       "-c (or //IGNORE) and --substitute exclude each other"},
      {{"--substitute", "-f", "UTF-8", "-t", "UTF-16//IGNORE"},
       "-c (or //IGNORE) and --substitute exclude"},
      {{"--report", "-f", "UTF-8", "-t", "UTF-16"}, "--report needs -c or --substitute"},
      {{"--ebcdic-lf=0x0A"}, "--ebcdic-lf takes 0x15 or 0x25"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    EXPECT_TRUE(failed_with(run(c.args, "x"), 2, c.message));
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-f", "UTF-8", "-t", "UTF-16BE//"},
        {"-f", "UTF-8//IGNORE", "-t", "UTF-16BE"},
        {"-f", "UTF-8//TRANSLIT", "-t", "UTF-16BE", "--substitute"},
        {"-f", "UTF-8", "-t", "UTF-16BE//IGNORE"},
        {"-c", "-f", "UTF-8", "-t", "UTF-16BE"},
        {"-c", "--report", "-f", "UTF-8", "-t", "UTF-16BE"}}) {
    const child_result r = run(args, "x");
    ASSERT_TRUE(succeeded(r));
    EXPECT_EQ(r.out, std::string("\0x", 2));
  }
#ifdef ZEL_HAVE_TABLES
  // A table path may hold "//" of its own.
  const child_result r =
      run({"-f", std::string(ZEL_TABLE_DIR) + "/codeset//KOI8R", "-t", "UTF-8"}, "\xC1");
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(r.out, "\xD0\xB0");
#endif
}

// ---------------------------------------------------------------------------
// The byte of LF in EBCDIC

#ifdef ZEL_HAVE_TABLES

std::string icu_convert([[maybe_unused]] const char* to, [[maybe_unused]] const char* from,
                        [[maybe_unused]] const std::string& in) {
#ifdef ZEL_HAVE_ICU
  UErrorCode err = U_ZERO_ERROR;
  std::string out(in.size() * 4 + 16, '\0');
  const int32_t n =
      ucnv_convert(to, from, out.data(), int32_t(out.size()), in.data(), int32_t(in.size()), &err);
  EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
  out.resize(std::size_t(n));
  return out;
#else
  return "";
#endif
}

// With --ebcdic-lf=0x25 text goes back and forth with ICU's EBCDIC
// converters: LF is 0x25 and NEL 0x15 both ways, also in stateful text,
// where LF and NEL close a double-byte run; pieces of any size.
TEST(zelconv_forms, ebcdic_lf_0x25_round_trips_with_icu) {
#ifndef ZEL_HAVE_ICU
  GTEST_SKIP() << "ICU is not available";
#else
  const std::string latin =
      "Line one\nLINE 2\xC2\x85"
      "end\n\n";
  const std::string kanji =
      "AB\xE6\x97\xA5\n\xE6\x97\xA5\xE6\x9C\xAC\xC2\x85\xE6\x97\xA5\nZ\n\xE6\x97\xA5";
  const struct {
    const char *ours, *icu;
    const std::string& text;
  } cases[] = {{"CP037", "ibm-37", latin},  {"CP1047", "ibm-1047", latin},
               {"CP500", "ibm-500", latin}, {"CP930", "ibm-930", kanji},
               {"CP939", "ibm-939", kanji}, {"CP939", "ibm-939", latin}};
  for (const auto& c : cases) {
    const std::string native = icu_convert(c.icu, "UTF-8", c.text);
    ASSERT_NE(native.find('\x25'), std::string::npos);
    ASSERT_NE(native.find('\x15'), std::string::npos);
    for (const char* block : {"65536", "1", "2", "3"}) {
      SCOPED_TRACE(std::string(c.ours) + ", pieces of " + block);
      child_result r =
          run({"--ebcdic-lf=0x25", "--block-size", block, "-f", "UTF-8", "-t", c.ours}, c.text);
      ASSERT_TRUE(succeeded(r));
      EXPECT_EQ(hex(r.out, 200), hex(native, 200));
      r = run({"--ebcdic-lf", "0x25", "--block-size", block, "-f", c.ours, "-t", "UTF-8"}, native);
      ASSERT_TRUE(succeeded(r));
      EXPECT_EQ(r.out, c.text);
    }
  }
#endif
}

// The default, and --ebcdic-lf=0x15, is the library's rule; iconv's IBM037
// is the other one.  In the double-byte state a 0x15 or 0x25 of its own is
// read by the same rule, and one that is the second byte of a double-byte
// character is left to the table.  Codesets that are not EBCDIC are not
// touched.
TEST(zelconv_forms, ebcdic_lf_rules) {
  const std::string text =
      "A\n\xC2\x85"
      "B";
  for (const std::vector<std::string>& rule : {std::vector<std::string>{}, {"--ebcdic-lf=0x15"}}) {
    std::vector<std::string> args = rule;
    args.insert(args.end(), {"-f", "UTF-8", "-t", "CP037"});
    child_result r = run(args, text);
    ASSERT_TRUE(succeeded(r));
    EXPECT_EQ(hex(r.out), hex("\xC1\x15\x15\xC2"));
    args = rule;
    args.insert(args.end(), {"-f", "CP037", "-t", "UTF-8"});
    r = run(args, "\xC1\x15\x25\xC2");
    ASSERT_TRUE(succeeded(r));
    EXPECT_EQ(r.out, "A\n\nB");
  }
  if (have_iconv()) {
    const child_result want = iconv({"-f", "UTF-8", "-t", "IBM037"}, text);
    ASSERT_EQ(want.exit_code, 0);
    child_result r = run({"--ebcdic-lf=0x25", "-f", "UTF-8", "-t", "CP037"}, text);
    EXPECT_EQ(hex(r.out), hex(want.out));
    r = run({"--ebcdic-lf=0x25", "-f", "CP037", "-t", "UTF-8"}, want.out);
    EXPECT_EQ(r.out, text);
  }
  // CP930 in the double-byte state: 0x15 and 0x25 of their own, then as
  // second bytes (0x45 0x15 and 0x45 0x25 are characters of the table).
  // (Substituted: the table may have no character there.)
  const std::string shifted =
      "\x0E\x15\x25\x0F"
      "\x0E\x45\x15\x45\x25\x0F";
  const child_result library = run({"--substitute", "-f", "CP930", "-t", "UTF-16BE"}, shifted);
  ASSERT_EQ(library.exit_code, 0) << library.err;
  ASSERT_EQ(library.out.size(), 8u);
  EXPECT_EQ(hex(library.out.substr(0, 4)), hex(std::string("\0\n\0\n", 4)));
  for (const char* block : {"65536", "1", "2"}) {
    SCOPED_TRACE(block);
    const child_result r = run({"--substitute", "--ebcdic-lf=0x25", "--block-size", block, "-f",
                                "CP930", "-t", "UTF-16BE"},
                               shifted);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(hex(r.out), hex(std::string("\0\x85\0\n", 4) + library.out.substr(4)));
  }
  // Not EBCDIC: nothing changes.
  const child_result r = run({"--ebcdic-lf=0x25", "-f", "UTF-8", "-t", "ISO-8859-1"}, text);
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(hex(r.out), hex("A\n\x85"
                            "B"));
}

#endif  // ZEL_HAVE_TABLES

TEST(zelconv_forms, help_tells_the_byte_order_rules) {
  const child_result r = run({"--help"});
  ASSERT_TRUE(succeeded(r));
  for (const char* s : {"--ebcdic-lf=BYTE", "UTF-16, UTF-32   input: a byte-order mark",
                        "UCS-2LE and UCS-2BE", "//TRANSLIT is refused", "--substitute"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

}  // namespace

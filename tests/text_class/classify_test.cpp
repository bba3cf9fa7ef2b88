// The twelve class predicates: the design's examples and telling rows, the
// shape of the two-level tables, and every BMP code point against a
// computation of its own from the Unicode 3.2.0 categories and ICU's ages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/unicode_tables.hpp"
#include "zel.h"

#ifdef ZEL_HAVE_ICU
#include <unicode/uchar.h>
#endif

namespace {

// Attribute bits as the design numbers them.
enum : unsigned {
  UP = 0x0001,
  LO = 0x0002,
  DI = 0x0004,
  SP = 0x0008,
  PU = 0x0010,
  CN = 0x0020,
  BL = 0x0040,
  XD = 0x0080,
  AL = 0x0100,
  AN = 0x0200,
  GR = 0x0400,
  PR = 0x0800,
};

// Ties one public function to its attribute bit, so that loops over the table can rebuild a whole
// attribute word from twelve separate yes-or-no answers.
struct predicate {
  const char* name;
  unsigned bit;
  int (*fn)(uint32_t);
};
// The order of the rows is also the order in which names() lists the classes.
const predicate kPredicates[] = {
    {"upper", UP, zel_iswupper}, {"lower", LO, zel_iswlower},   {"digit", DI, zel_iswdigit},
    {"space", SP, zel_iswspace}, {"punct", PU, zel_iswpunct},   {"cntrl", CN, zel_iswcntrl},
    {"blank", BL, zel_iswblank}, {"xdigit", XD, zel_iswxdigit}, {"alpha", AL, zel_iswalpha},
    {"alnum", AN, zel_iswalnum}, {"graph", GR, zel_iswgraph},   {"print", PR, zel_iswprint},
};

// The attribute word as the twelve predicates report it.
unsigned word_of(uint32_t c) {
  // For U+0041 the upper, xdigit, alpha, alnum, graph and print predicates answer 1, so the word
  // becomes 0x0001 | 0x0080 | 0x0100 | 0x0200 | 0x0400 | 0x0800 = 0x0F81.
  unsigned w = 0;
  for (const predicate& p : kPredicates) {
    const int r = p.fn(c);
    // Any nonzero value would do for C's own isw functions, but here exactly 0 or 1 is required;
    // digits_and_blanks_are_few depends on it when it compares a result directly with a bool.
    EXPECT_TRUE(r == 0 || r == 1) << p.name << " returned " << r;
    if (r) w |= p.bit;
  }
  return w;
}

// Turns a word into text for failure messages: 0x0048 gives "space blank" and 0 gives "none". Two
// words give the same text exactly when they agree in the twelve class bits, so comparing the
// texts is as strict as comparing the bits.
std::string names(unsigned w) {
  std::string s;
  for (const predicate& p : kPredicates)
    if (w & p.bit) s += std::string(s.empty() ? "" : " ") + p.name;
  return s.empty() ? "none" : s;
}

// Whole attribute words of single code points, from the design's tables of
// additions and exceptions, its telling rows and its examples.
TEST(classify, telling_rows) {
  struct row {
    unsigned c, word;
  };
  const row rows[] = {
      {0x0030, DI | XD | AN | GR | PR},
      {0x0039, DI | XD | AN | GR | PR},
      {0x0041, UP | XD | AL | AN | GR | PR},
      {0x0046, UP | XD | AL | AN | GR | PR},
      {0x0047, UP | AL | AN | GR | PR},
      {0x0061, LO | XD | AL | AN | GR | PR},
      {0x0066, LO | XD | AL | AN | GR | PR},
      {0x0067, LO | AL | AN | GR | PR},
      {0x0009, CN | SP | BL},
      {0x000A, CN | SP},
      {0x000D, CN | SP},
      {0x000E, CN},
      {0x0020, SP | BL | PR},
      {0x06DD, GR | PR},
      {0x0B83, GR | PR},
      {0x17DC, PU | GR | PR},
      {0x180B, CN},
      {0x180D, CN},
      {0x180E, CN},
      {0x00A0, SP | PR},
      {0x3000, SP | PR},
      {0x0085, CN},
      {0x00AA, LO | AL | AN | GR | PR},
      {0x00B5, LO | AL | AN | GR | PR},
      {0x00BA, LO | AL | AN | GR | PR},
      {0x00DF, LO | AL | AN | GR | PR},
      {0x00AD, PU | GR | PR},
      {0x00B2, PU | GR | PR},
      {0x02B0, PU | GR | PR},
      {0x2160, PU | GR | PR},
      {0x0660, AN | GR | PR},
      {0xFF10, AN | GR | PR},
      {0xFF21, UP | AL | AN | GR | PR},
      {0x200B, SP | PR},
      {0xFEFF, CN},
      {0x200C, CN},
      {0xD800, CN},
      {0xDB80, CN},
      {0xDFFF, CN},
      {0x2028, SP | CN},
      {0x2029, 0},
      {0x0220, 0},
      {0x03F4, 0},
      {0xFFFE, 0},
      {0xFFFF, 0},
      {0xE000, GR | PR},
      {0xF8FF, GR | PR},
      {0x01C5, AL | AN | GR | PR},
      {0x0301, GR | PR},
      {0x0000, CN},
      {0x007F, CN},
      {0x009F, CN},
      {0x4E00, AL | AN | GR | PR},
      {0x9FA5, AL | AN | GR | PR},
      {0x9FA6, 0},
      {0xAC00, AL | AN | GR | PR},
      {0xD7A3, AL | AN | GR | PR},
      {0xD7A4, 0},
      {0x3400, AL | AN | GR | PR},
      {0xA000, AL | AN | GR | PR},
      {0x3040, 0},
      {0x00D7, PU | GR | PR},
      {0x20AC, PU | GR | PR},
      {0x2000, SP | PR},
  };
  // Each row checks all twelve classes at once, so a class that is wrongly set fails just as one
  // that is missing does.
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << r.c);
    EXPECT_EQ(names(word_of(r.c)), names(r.word));
  }
}

TEST(classify, design_examples) {
  for (unsigned c : {0x0041u, 0x00E9u, 0x4E00u, 0xAC00u, 0x3400u, 0xA000u})
    EXPECT_EQ(zel_iswalpha(c), 1) << std::hex << c;
  for (unsigned c : {0x02B0u, 0x0660u, 0x9FA6u, 0x3040u})
    EXPECT_EQ(zel_iswalpha(c), 0) << std::hex << c;
  // U+0660 is a decimal digit outside ASCII: it counts as alphanumeric, but is neither a letter
  // (above) nor a digit for zel_iswdigit, which accepts only 0x30 to 0x39.
  EXPECT_EQ(zel_iswalnum(0x0660), 1);
  EXPECT_EQ(zel_iswxdigit(0x0061), 1);
  EXPECT_EQ(zel_iswxdigit(0x0067), 0);
  // The fullwidth capital A is a letter, yet only the ASCII letters A-F and a-f are hexadecimal
  // digits.
  EXPECT_EQ(zel_iswxdigit(0xFF21), 0);
  for (unsigned c : {0x000Au, 0x00A0u, 0x2000u, 0x3000u}) EXPECT_EQ(zel_iswspace(c), 1);
  EXPECT_EQ(zel_iswspace(0x0085), 0);
  for (unsigned c : {0x0021u, 0x002Bu, 0x00D7u, 0x20ACu, 0x2160u}) EXPECT_EQ(zel_iswpunct(c), 1);
  EXPECT_EQ(zel_iswgraph(0x0301), 1);
  EXPECT_EQ(zel_iswgraph(0xE000), 1);
  EXPECT_EQ(zel_iswgraph(0x0020), 0);
  for (unsigned c : {0x0000u, 0x007Fu, 0x009Fu, 0xDB80u, 0x2028u}) EXPECT_EQ(zel_iswcntrl(c), 1);
  EXPECT_EQ(zel_iswcntrl(0x2029), 0);
  // U+01C5 is a titlecase letter, so it is alphabetic without being upper case.
  EXPECT_EQ(zel_iswupper(0x01C5), 0);
  EXPECT_EQ(zel_iswalpha(0x01C5), 1);
  EXPECT_EQ(zel_iswprint(0xFFFF), 0);
}

// The tables cover the Basic Multilingual Plane: a value above U+FFFF has no
// class at all, whatever its low 16 bits are (U+10030 is no digit, U+1D400
// no letter, U+1D800 no control).
TEST(classify, values_above_the_bmp_have_no_class) {
  EXPECT_EQ(zel_iswdigit(0x10030), 0);
  EXPECT_EQ(zel_iswalpha(0x1D400), 0);
  EXPECT_EQ(zel_iswalpha(0x10041), 0);
  // The low 16 bits are 0x0035, the digit 5, so an argument cut to 16 bits before the range check
  // would wrongly be reported as a digit.
  EXPECT_EQ(zel_iswdigit(0xFFFF0035u), 0);
  // The top bit is set here, so a range check made on a signed value would see a negative number
  // and let it through to the entry for the space.
  EXPECT_EQ(zel_iswspace(0x80000020u), 0);
  EXPECT_EQ(zel_iswcntrl(0x1D800), 0);
  EXPECT_EQ(zel_iswprint(0x1F600), 0);
  EXPECT_EQ(zel_iswxdigit(0x10041), 0);
  // The step of 63 is less than a block of 256, so every block is sampled at least four times, and
  // being odd it keeps changing the low byte. Since c stays below 0x10000, the OR simply moves the
  // sample into plane 1 or plane 2.
  for (uint32_t c = 0; c < 0x10000; c += 0x3F) {
    EXPECT_EQ(word_of(c | 0x10000), 0) << std::hex << c;
    EXPECT_EQ(word_of(c | 0x20000), 0) << std::hex << c;
  }
  EXPECT_EQ(word_of(0x10FFFF), 0);
  EXPECT_EQ(word_of(0xFFFFFFFFu), 0);
  EXPECT_EQ(zel_iswgraph(0xFFFF), 0);  // the last value of the tables still reads them
  EXPECT_EQ(zel_iswgraph(0xFFFD), 1);
}

TEST(classify, digits_and_blanks_are_few) {
  // Walks the whole plane, so a stray bit anywhere in the tables is found, not only one near the
  // expected ranges.
  for (uint32_t c = 0; c < 0x10000; ++c) {
    const bool digit = c >= 0x30 && c <= 0x39;
    const bool blank = c == 0x09 || c == 0x20;
    const bool xdigit = digit || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);
    if (zel_iswdigit(c) != digit || zel_iswblank(c) != blank || zel_iswxdigit(c) != xdigit)
      ADD_FAILURE() << "U+" << std::hex << c << ": " << names(word_of(c));
  }
}

// uniQueryChar wants every bit it is given.
TEST(classify, query_char_needs_all_bits) {
  // U+0041 has both bits, while U+0047 is upper case but no hexadecimal digit; one matching bit
  // out of two must give 0. The no-break space below fails the same way, having space but not
  // blank.
  EXPECT_EQ(zel::uniQueryChar(0x41, zel::uni_upper | zel::uni_xdigit), 1);
  EXPECT_EQ(zel::uniQueryChar(0x47, zel::uni_upper | zel::uni_xdigit), 0);
  EXPECT_EQ(zel::uniQueryChar(0x20, zel::uni_space | zel::uni_blank | zel::uni_print), 1);
  EXPECT_EQ(zel::uniQueryChar(0xA0, zel::uni_space | zel::uni_blank), 0);
  EXPECT_EQ(zel::uniQueryCharType(0x2029).attrs, 0);
}

// The shape of the two-level tables.
TEST(classify_tables, index_entries_and_stored_blocks) {
  // An index entry below 256 names one table entry that serves for the whole block; an entry of
  // 512 or more is 512 plus the start of a block stored in full. The count and the starts
  // collected here leave out blocks 0 and 1, which the loop does not visit.
  int stored = 0;
  std::vector<unsigned> starts;
  for (unsigned block = 2; block < 256; ++block) {
    const unsigned v = zel::UniCharTypeIndex[block];
    SCOPED_TRACE(testing::Message() << "block 0x" << std::hex << block);
    EXPECT_FALSE(v >= 256 && v < 512);
    if (v >= 512) {
      ++stored;
      EXPECT_EQ((v - 512) % 256, 0u);
      starts.push_back(v - 512);
    }
  }
  // With the loop below this fixes the layout: the starts must be 0, 256, 512 and so on up to 45 *
  // 256 = 11520, in block order. Two blocks sharing one stored copy, or a gap between copies,
  // would fail. A change to the tables that adds or merges a stored block has to change this
  // number.
  EXPECT_EQ(stored, 46);
  // Every stored block has its own 256 places.
  for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i], i * 256);

  struct uniform {
    unsigned first, last, word;
  };
  // Blocks 0x9F and 0xD7 are not listed because the class changes inside them: U+9FA5 is a letter
  // and U+9FA6 has no class, and likewise U+D7A3 and U+D7A4.
  const uniform blocks[] = {
      {0x4E, 0x9E, AL | AN | GR | PR},  // CJK unified ideographs
      {0xAC, 0xD6, AL | AN | GR | PR},  // Hangul syllables
      {0xA0, 0xA3, AL | AN | GR | PR},  // Yi syllables
      {0xD8, 0xDF, CN},                 // surrogates
      {0xE0, 0xF8, GR | PR},            // private use
      {0x08, 0x08, 0},                  // unassigned
  };
  for (const uniform& u : blocks)
    for (unsigned b = u.first; b <= u.last; ++b) {
      SCOPED_TRACE(testing::Message() << "block 0x" << std::hex << b);
      // Ends the test if the block is stored in full, because the single entry read next speaks
      // for all 256 code points only when the index is below 256.
      ASSERT_LT(zel::UniCharTypeIndex[b], 256);
      EXPECT_EQ(zel::UniCharTypeTable[zel::UniCharTypeIndex[b]].attrs, u.word);
    }
}

#ifdef ZEL_UCD320_FILE
// Reads the 3.2.0 category of every BMP code point, written at build time
// from Python's standard library.
bool read_categories(std::vector<std::string>& cats) {
  std::FILE* f = std::fopen(ZEL_UCD320_FILE, "r");
  if (!f) return false;
  // Room enough for a two-letter category and its newline; a longer line would be split by fgets
  // into several entries and upset the count checked at the end.
  char line[16];
  while (std::fgets(line, sizeof line, f)) {
    // strcspn gives the length of the string when there is no newline, so a last line without one
    // is kept whole.
    line[std::strcspn(line, "\n")] = 0;
    cats.emplace_back(line);
  }
  std::fclose(f);
  // The position in the vector is the code point, so anything but exactly 65536 lines would make
  // the lookups wrong or out of range.
  return cats.size() == 0x10000;
}
#endif

// The class rule, by general category.
unsigned category_word(const std::string& cat) {
  struct rule {
    const char* cats;
    unsigned word;
  };
  const rule rules[] = {
      {"Lu", UP | AL | AN | GR | PR},
      {"Ll", LO | AL | AN | GR | PR},
      {"Lt Lo", AL | AN | GR | PR},
      {"Lm", PU | GR | PR},
      {"Mn Mc Me", GR | PR},
      {"Nd", AN | GR | PR},
      {"Nl No", PU | GR | PR},
      {"Pc Pd Ps Pe Pi Pf Po", PU | GR | PR},
      {"Sm Sc Sk So", PU | GR | PR},
      {"Zs", SP | PR},
      {"Zl", SP | CN},
      {"Zp", 0},
      {"Cc Cf Cs", CN},
      {"Co", GR | PR},
      {"Cn", 0},
  };
  // Each list holds two-letter names parted by one space. In "Lt Lo" the pointer moves 3 from "Lt"
  // to "Lo", then 2 from "Lo" onto the terminator, which ends the loop; a step of 3 there would
  // jump past it.
  for (const rule& r : rules)
    for (const char* p = r.cats; *p; p += (p[2] ? 3 : 2))
      if (cat.compare(0, 2, p, 2) == 0) return r.word;
  ADD_FAILURE() << "unknown category " << cat;
  return 0;
}

// The expected word is built in three steps: 0 for a code point newer than Unicode 3.0, otherwise
// the word of its category, and last the exceptions, which replace the word whatever came before.
TEST(classify, every_bmp_code_point_follows_the_rule) {
#if !defined(ZEL_HAVE_ICU)
  GTEST_SKIP() << "needs ICU for the age of each code point";
#elif !defined(ZEL_UCD320_FILE)
  GTEST_SKIP() << "needs Python 3 for the Unicode 3.2.0 categories";
#else
  std::vector<std::string> cats;
  ASSERT_TRUE(read_categories(cats)) << "cannot read " << ZEL_UCD320_FILE;
  struct exception {
    unsigned first, last, word;
  };
  // A match replaces the whole word rather than adding bits, so each row lists everything: U+0009
  // has CN by its category and must repeat it beside SP and BL.
  const exception exceptions[] = {
      {0x0030, 0x0039, DI | XD | AN | GR | PR},
      {0x0041, 0x0046, UP | XD | AL | AN | GR | PR},
      {0x0061, 0x0066, LO | XD | AL | AN | GR | PR},
      {0x0009, 0x0009, CN | SP | BL},
      {0x000A, 0x000D, CN | SP},
      {0x0020, 0x0020, SP | BL | PR},
      {0x06DD, 0x06DD, GR | PR},
      {0x0B83, 0x0B83, GR | PR},
      {0x17DC, 0x17DC, PU | GR | PR},
      {0x180B, 0x180D, CN},
  };
  int faults = 0;
  for (UChar32 c = 0; c < 0x10000; ++c) {
    // The age keeps out characters that 3.2.0 already categorises but that came after 3.0. U+0220,
    // added in 3.2, is a capital letter by category and still must have no class.
    UVersionInfo age;
    u_charAge(c, age);
    // Unassigned code points have the age 0.0.
    const bool early = age[0] != 0 && (age[0] < 3 || (age[0] == 3 && age[1] == 0));
    unsigned want = early ? category_word(cats[static_cast<std::size_t>(c)]) : 0;
    for (const exception& e : exceptions)
      if (unsigned(c) >= e.first && unsigned(c) <= e.last) want = e.word;
    const unsigned got = word_of(uint32_t(c));
    // The counter goes up only on a mismatch, and only the first 20 are printed, so a shifted
    // table does not flood the log; the check after the loop reports the total.
    if (got != want && ++faults <= 20)
      ADD_FAILURE() << "U+" << std::hex << c << " (" << cats[static_cast<std::size_t>(c)]
                    << ", age " << int(age[0]) << "." << int(age[1]) << "): " << names(got)
                    << ", want " << names(want);
  }
  EXPECT_EQ(faults, 0);
#endif
}

}  // namespace

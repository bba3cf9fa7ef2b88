// The codeset type table and the facts other files keep beside it: the
// table types cmake/ZelTables.cmake accepts, the type tests of the string
// functions, and the EBCDIC invariant tables zel-mktable checks a
// code page against.
#include "codeset/types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zel.h"

namespace {

std::vector<unsigned> table_types() {
  std::vector<unsigned> v;
  for (const zel::codeset_type& t : zel::codeset_types)
    if (t.has_table) v.push_back(t.value);
  std::sort(v.begin(), v.end());
  return v;
}

TEST(CodesetTypes, CmakeTypeCheckListsTheTableTypes) {
  std::ifstream f(ZEL_SOURCE_DIR "/cmake/ZelTables.cmake");
  ASSERT_TRUE(f) << "cmake/ZelTables.cmake";
  std::stringstream text;
  text << f.rdbuf();
  const std::string s = text.str();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(s, m, std::regex(R"(set\(zel_table_types ([0-9 ]+)\))")))
      << "no set(zel_table_types ...) line";
  std::vector<unsigned> listed;
  std::istringstream numbers(m[1].str());
  for (unsigned n; numbers >> n;) listed.push_back(n);
  EXPECT_EQ(listed, table_types());
}

TEST(CodesetTypes, RowsAreDistinctAndConsistent) {
  std::set<unsigned> values;
  for (const zel::codeset_type& t : zel::codeset_types) {
    SCOPED_TRACE(t.name);
    EXPECT_TRUE(values.insert(t.value).second) << "type " << t.value << " twice";
    EXPECT_EQ(zel::find_type(t.value), &t);
    EXPECT_EQ(zel::family_of(t.value), t.converter);
    // Only the EBCDIC double-byte family keeps shift state; the table
    // families are the ones with an image, UTF-8 and pass-through have none.
    EXPECT_EQ(t.stateful, t.converter == zel::family::eb_dbcs);
    EXPECT_EQ(t.ebcdic, t.converter == zel::family::eb_sbcs || t.converter == zel::family::eb_dbcs);
    EXPECT_EQ(t.has_table, t.converter != zel::family::utf8 && t.converter != zel::family::os);
    EXPECT_EQ(t.ucm_class[0] != '\0', t.has_table);
  }
  EXPECT_EQ(table_types(),
            (std::vector<unsigned>{CS_ASCII_SBCS, CS_ASCII_DBCS, CS_ASCII_MBCS, CS_EBCDIC_DBCS,
                                   CS_EBCDIC_SBCS, CS_ASCII_GB18030}));
}

// The type tests answer as the rows do; a type without a row passes none
// of them and converts as the pass-through codeset (ASCII-based).
TEST(CodesetTypes, TypeTestsAgreeWithTheRows) {
  for (unsigned v = 0; v < 70000; v = v < 64 ? v + 1 : v * 2) {
    SCOPED_TRACE(v);
    const zel::codeset_type* t = zel::find_type(v);
    EXPECT_EQ(zel::is_single_byte(v), t != nullptr && t->single_byte);
    EXPECT_EQ(zel::is_single_byte_table(v), t != nullptr && t->single_byte && t->has_table);
    EXPECT_EQ(zel::is_stateful(v), t != nullptr && t->stateful);
    EXPECT_EQ(zel::is_ebcdic(v), t != nullptr && t->ebcdic);
    EXPECT_EQ(zel::is_ascii_based(v), t == nullptr || !t->ebcdic);
    EXPECT_EQ(zel::is_table_type(v), t != nullptr && t->has_table);
    if (t == nullptr) {
      EXPECT_EQ(zel::family_of(v), zel::family::os);
    }
  }
}

// zel-mktable checks a code page's invariant characters against
// invar_ucs_to_eb and def_ucs_to_eb; the converters read them back through
// invar_eb_to_ucs and def_eb_to_ucs.  Every invariant value must come back
// as itself, so a table that passes the check round-trips them.
TEST(CodesetTypes, InvariantCharactersRoundTrip) {
  int count = 0;
  for (unsigned u = 0; u < 256; ++u) {
    if (!invar_ucs_to_eb[u]) continue;
    ++count;
    const unsigned e = def_ucs_to_eb[u];
    EXPECT_TRUE(invar_eb_to_ucs[e]) << "U+" << std::hex << u << " -> 0x" << e;
    EXPECT_EQ(def_eb_to_ucs[e], u) << "0x" << std::hex << e;
  }
  EXPECT_EQ(count, 114);
}

}  // namespace

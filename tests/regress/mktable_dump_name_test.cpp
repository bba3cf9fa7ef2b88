// Regression: zel-mktable accepted a codeset name holding '#' or a quote
// (from <code_set_name> or --name), and --dump then wrote a header line
// that reads back as another name (the '#' starts a comment), so a dumped
// table no longer compiled to itself.  Such names are refused now; every
// other name goes through --dump and back unchanged.  Found by fuzz_ucm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mktable.hpp"

namespace mk = zel::mktable;

namespace {

struct temp_file {
  std::string path;
  temp_file() {
    char buf[] = "/tmp/zel-regress-XXXXXX";
    const int fd = mkstemp(buf);
    if (fd >= 0) close(fd);
    path = buf;
  }
  ~temp_file() { std::remove(path.c_str()); }
  void write(const std::string& text) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
};

mk::charmap one_mapping(const std::string& header_name) {
  temp_file t;
  t.write("<code_set_name> " + header_name +
          "\nCHARMAP\n<U0041> \\x41 |0\n<U00E9> \\xE9 |0\nEND CHARMAP\n");
  return mk::read_ucm(t.path);
}

std::vector<unsigned char> dump_and_compile(const std::vector<unsigned char>& image) {
  const mk::charmap dumped = mk::decode(image, "image", nullptr);
  temp_file t;
  std::FILE* f = std::fopen(t.path.c_str(), "wb");
  mk::write_ucm(dumped, f);
  std::fclose(f);
  const mk::charmap back = mk::read_ucm(t.path);
  return mk::compile(back, back.type, back.name);
}

TEST(regress, mktable_refuses_names_that_ucm_cannot_write_back) {
  mk::warning_limit = 1;
  const char* names[] = {"A\"S#EEDSBCS\"", "A#B", "\"Q\"", "TAB\tNAME"};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    const mk::charmap cm = one_mapping("X");
    EXPECT_THROW(mk::compile(cm, 1, n), mk::failure);
  }
  // From the header, unquoted: the name as written, '#' and all (the
  // comment rule leaves a '#' after an opening quote alone).
  EXPECT_THROW(mk::compile(one_mapping("A\"S#EEDSBCS\""), 1, one_mapping("A\"S#EEDSBCS\"").name),
               mk::failure);
}

TEST(regress, mktable_dump_keeps_every_accepted_name) {
  mk::warning_limit = 1;
  const char* names[] = {"CP1252", "ibm-943_P15A-2003", "with space", " lead",
                         "x!$%&'()*+,-./:;<=>?@"};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    const std::vector<unsigned char> image = mk::compile(one_mapping("X"), 1, n);
    EXPECT_EQ(dump_and_compile(image), image);
  }
}

}  // namespace

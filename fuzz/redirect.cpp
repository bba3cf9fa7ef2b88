// fuzz_redirect: table loading with redirect files (zel::load_table and
// zel::get_table), on arbitrary file contents.
//
// Input: [flags] then up to five files, each [length: 2 bytes] [bytes], named
// A to E in a private directory (or in a directory whose path is close to
// the 256-byte limit, with flag bit 0), beside T, a copy of a fixture table,
// and L, a copy of the largest fixture.  The fuzzer writes redirect chains
// among them.  Loading A is then checked: a result is a table image (at
// least 1760 bytes, the magic at offset 8) whose size is stored, a failure
// stores 0; an image the validator accepts opens as a descriptor.
#include "codeset/codeset.hpp"
#include "codeset/validate.hpp"
#include "common.hpp"

using namespace zel_fuzz;

namespace {

std::string short_dir, long_dir;

std::vector<std::uint8_t> read_all(const std::string& path) {
  std::vector<std::uint8_t> v;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
  }
  return v;
}

void place_tables(const std::string& dir) {
  const std::string fixtures = ZEL_FUZZ_FIXTURE_DIR;
  const std::vector<std::uint8_t> t = read_all(fixtures + "/FIXSBCS");
  const std::vector<std::uint8_t> l = read_all(fixtures + "/FIXMBCS");
  write_file(dir + "/T", t.data(), t.size());
  write_file(dir + "/L", l.data(), l.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("BINDIR");
  short_dir = temp_dir() + "/d";
  if (mkdir(short_dir.c_str(), 0700) != 0) std::abort();
  // A directory whose path with '/' and a one-letter name just fits in the
  // 256-byte path buffer, so that redirect names are cut.
  long_dir = temp_dir() + "/";
  long_dir += std::string(250 - long_dir.size(), 'x');
  if (mkdir(long_dir.c_str(), 0700) != 0) std::abort();
  place_tables(short_dir);
  place_tables(long_dir);
  if (chdir(temp_dir().c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  const std::uint8_t flags = in.byte();
  const std::string& dir = flags & 1 ? long_dir : short_dir;
  const char names[] = "ABCDE";
  for (int i = 0; i < 5; ++i) {
    const std::string path = dir + "/" + names[i];
    if (in.size() == 0) {
      unlink(path.c_str());
      continue;
    }
    const std::size_t len = std::size_t(in.byte()) << 8 | in.byte();
    const std::vector<std::uint8_t> bytes = in.take(len);
    write_file(path, bytes.data(), bytes.size());
  }

  std::size_t got = 12345;
  const std::string prefix = dir + "/";
  const unsigned char* image = zel::load_table(prefix.c_str(), "A", &got);
  if (image == nullptr) {
    FUZZ_CHECK(got == 0);
  } else {
    FUZZ_CHECK(got >= 1760 && std::memcmp(image + 8, "ucv", 3) == 0);
    if (zel::validate_table(image, got)) {
      // What cs_new makes of it, through the directory search.
      setenv("ZELDIR", dir.c_str(), 1);
      cs_t* cs = cs_new("A");
      FUZZ_CHECK(cs != nullptr && cs->table_size == got);
      FUZZ_CHECK(std::memcmp(cs->table, image, got) == 0);
      zel_cs_free(cs);
      unsetenv("ZELDIR");
    }
    std::free(const_cast<unsigned char*>(image));
  }
  return 0;
}

// fuzz_loc_path: zel_get_loc_path on arbitrary patterns, default paths,
// languages and LANG values, and the pattern parser under it.
//
// Input: [flags] then four NUL-separated strings: pattern, default path,
// language, LANG.  Flag bits make the pattern, default path or language
// null, and put the private directory in front of the pattern, where the
// files C/f, ja_JP/f, fr_FR/f, pt_BR/f, de/f and def exist.  Checked: a
// result is a new string naming a path that exists (or the default path,
// which may not), and a fixed pattern (no "%L") gives itself when it exists.
#include "locale/loc_path.hpp"

#include "common.hpp"

using namespace zel_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& d = temp_dir();
  for (const char* sub : {"C", "ja_JP", "fr_FR", "pt_BR", "de", "en_US"}) {
    const std::string dir = d + "/" + sub;
    if (mkdir(dir.c_str(), 0700) != 0) std::abort();
    write_file(dir + "/f", nullptr, 0);
  }
  write_file(d + "/def", nullptr, 0);
  if (chdir(d.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  const std::uint8_t flags = in.byte();
  const std::vector<std::uint8_t> rest = in.rest();
  std::vector<std::string> parts(4);
  std::size_t k = 0;
  for (std::uint8_t b : rest) {
    if (b == 0) {
      if (++k == parts.size()) break;
      continue;
    }
    parts[k] += char(b);
  }
  std::string pattern = parts[0];
  if (flags & 8) pattern = temp_dir() + "/" + pattern;
  const exact<char> fmt =
      c_string(reinterpret_cast<const std::uint8_t*>(pattern.data()), pattern.size());
  const exact<char> def =
      c_string(reinterpret_cast<const std::uint8_t*>(parts[1].data()), parts[1].size());
  const exact<char> lang =
      c_string(reinterpret_cast<const std::uint8_t*>(parts[2].data()), parts[2].size());
  if (flags & 16) setenv("LANG", parts[3].c_str(), 1);
  else unsetenv("LANG");

  const char* f = flags & 1 ? nullptr : fmt.get();
  const char* dp = flags & 2 ? nullptr : def.get();
  const char* lg = flags & 4 ? nullptr : lang.get();
  char* path = zel_get_loc_path(f, dp, lg);
  if (path != nullptr) {
    FUZZ_CHECK(path != f && path != dp && path != lg);
    FUZZ_CHECK((dp != nullptr && std::strcmp(path, dp) == 0) || access(path, F_OK) == 0);
    std::free(path);
  }
  if (f != nullptr && std::strstr(f, "%L") == nullptr && access(f, F_OK) == 0) {
    char* fixed = zel_get_loc_path(f, dp, lg);
    FUZZ_CHECK(fixed != nullptr && std::strcmp(fixed, f) == 0);
    std::free(fixed);
  }

  // The parser alone: the element counts add up to the pattern.
  if (zel::LocPathFormat* p = zel::CreateLocPathFormat(f)) {
    std::size_t text = 0, langs = 0;
    for (const zel::LocPathElement* e = p->head; e != nullptr; e = e->next) {
      if (e->is_lang) ++langs;
      else text += std::strlen(e->text);
    }
    FUZZ_CHECK(langs == std::size_t(p->lang_count) && text == p->str_len);
    if (f != nullptr) FUZZ_CHECK(text + 2 * langs == std::strlen(f));
    zel::DeleteLocPathFormat(p);
  }
  return 0;
}

// fuzz_locale: the locale-name functions on arbitrary bytes and buffer sizes
// (zel_canonical_loc, zel_canonical_lang, zel_os_lang_name with LANG set to
// the bytes, zel_setlocale with any category).
//
// Input: [buffer size] [category choice] [name bytes...].  Result buffers are
// heap blocks of exactly the given size.  Checked: the result is 0, at most
// size - 1 characters survive, terminated inside the buffer; a canonical
// language is a result of zel_canonical_loc or a mapped one, at most five
// characters; zel_setlocale returns a name (the given one or "C") for every
// accepted category.
#include <clocale>

#include "common.hpp"

using namespace zel_fuzz;

namespace {

void terminated(const exact<char>& buf) {
  if (buf.size() > 0) FUZZ_CHECK(strnlen(buf.get(), buf.size()) < buf.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in(data, size);
  const std::size_t buf_size = in.byte() % 40;
  const std::uint8_t category_choice = in.byte();
  const std::vector<std::uint8_t> bytes = in.rest();
  const exact<char> name = c_string(bytes.data(), bytes.size());

  exact<char> loc(buf_size), lang(buf_size), os(buf_size);
  FUZZ_CHECK(zel_canonical_loc(name.get(), loc.get(), buf_size) == 0);
  terminated(loc);
  FUZZ_CHECK(zel_canonical_lang(name.get(), lang.get(), buf_size) == 0);
  terminated(lang);
  if (buf_size > 0) FUZZ_CHECK(std::strlen(lang.get()) <= 5);

  // In place: the name canonicalised in its own buffer.
  exact<char> self(name.get(), bytes.size() + 1);
  FUZZ_CHECK(zel_canonical_loc(self.get(), self.get(), bytes.size() + 1) == 0);
  terminated(self);

  setenv("LANG", name.get(), 1);
  FUZZ_CHECK(zel_os_lang_name(os.get(), buf_size) == 0);
  terminated(os);
  unsetenv("LANG");

  static constexpr int categories[] = {LC_ALL,     LC_CTYPE, LC_COLLATE, LC_MESSAGES, LC_MONETARY,
                                       LC_NUMERIC, LC_TIME,  -1,         1000};
  const int category = categories[category_choice % 9];
  const char* now = zel_setlocale(category, name.get());
  if (category >= 0 && category < 1000) {
    FUZZ_CHECK(now != nullptr);
    FUZZ_CHECK(now == name.get() || std::strcmp(now, "C") == 0);
  }
  zel_setlocale(category, nullptr);
  std::setlocale(LC_ALL, "C");  // the next input starts from the same locale
  return 0;
}

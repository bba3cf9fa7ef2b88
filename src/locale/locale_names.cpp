// Canonical locale and language names, the user's language and the process
// locale with its fallback to "C".
#include "locale/locale_names.hpp"

#include <zel.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace zel {

const string_map_entry to_canonical_loc[] = {
    {"C", "C"},   {"american", "C"},     {"ar_AA", "ar"},    {"Ar_AA", "ar"},
    {"cz", "cs"}, {"japanese", "ja_JP"}, {"Jp_JP", "ja_JP"}, {nullptr, nullptr},
};

const string_map_entry to_canonical_lang[] = {
    {"C", "C"},         {"en", "C"},     {"fr", "fr_FR"},    {"ja", "ja_JP"},    {"pt", "pt_BR"},
    {"pt_BR", "pt_BR"}, {"zh", "zh_CN"}, {"zh_TW", "zh_TW"}, {nullptr, nullptr},
};

const char *map_string(const string_map_entry *table, const char *key) noexcept {
  if (table == nullptr || key == nullptr) return nullptr;
  for (; table->key != nullptr; ++table)
    if (std::strcmp(table->key, key) == 0) return table->value;
  return nullptr;
}

namespace {

// The canonicalisation works on the first six bytes of a name.
constexpr std::size_t work_size = 7;
// zel_canonical_lang canonicalises into this many bytes: five characters.
constexpr std::size_t canon_loc_size = 6;

bool is_letter(char c) noexcept { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) noexcept { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) noexcept { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
char lower(char c) noexcept {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
char upper(char c) noexcept {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Copies a result the way strncpy(buf, result, size) followed by
// buf[size - 1] = '\0' does: at most size - 1 characters survive and the rest
// of the buffer is NUL-filled; size 0 writes nothing.  memmove is used in
// place of strncpy so that a caller may canonicalise a name in its own
// buffer (name == buf), where strncpy's overlapping copy would be undefined.
// A null buffer is treated as having no room.
void copy_result(const char *result, char *buf, std::size_t size) noexcept {
  if (buf == nullptr || size == 0) return;
  const std::size_t len = strnlen(result, size);
  std::memmove(buf, result, len);
  std::memset(buf + len, 0, size - len);
  buf[size - 1] = '\0';
}

}  // namespace
}  // namespace zel

using namespace zel;

extern "C" {

int zel_os_lang_name(char *buf, size_t size) {
  if (size == 0) return 0;
  // LANG only: LC_ALL and LC_MESSAGES are deliberately not consulted.
  const char *lang = std::getenv("LANG");
  copy_result(lang != nullptr && lang[0] != '\0' ? lang : "C", buf, size);
  return 0;
}

// A null name is taken as the empty name: it fits no rule and passes through
// unchanged, so the result is the empty string.
int zel_canonical_loc(const char *name, char *buf, size_t size) {
  if (name == nullptr) name = "";
  const char *mapped = map_string(to_canonical_loc, name);
  if (mapped != nullptr) {
    copy_result(mapped, buf, size);
    return 0;
  }

  // The first six bytes of the name, NUL-filled when it is shorter.
  char w[work_size];
  std::strncpy(w, name, work_size - 1);
  w[work_size - 1] = '\0';

  if (w[2] == '-') w[2] = '_';  // en-US
  if (is_letter(w[0]) && is_letter(w[1]) && is_letter(w[2]) && is_letter(w[3]) && is_digit(w[4])) {
    // Language, territory and code page run together: ENUS437 -> EN_US.
    w[4] = w[3];
    w[3] = w[2];
    w[2] = '_';
    w[5] = '\0';
  }

  char result[work_size] = {};
  const char *out = name;  // a name that fits no rule passes through unchanged
  if (is_letter(w[0]) && is_letter(w[1])) {
    if (w[2] != '_' && !is_alnum(w[2])) {
      // A language alone, perhaps with a codeset: fr, fr.UTF-8.
      result[0] = lower(w[0]);
      result[1] = lower(w[1]);
      out = result;
    } else if (w[2] == '_' && is_letter(w[3]) && is_letter(w[4]) && !is_alnum(w[5])) {
      // Language and territory: en_us.ISO8859-1 -> en_US.
      result[0] = lower(w[0]);
      result[1] = lower(w[1]);
      result[2] = '_';
      result[3] = upper(w[3]);
      result[4] = upper(w[4]);
      out = result;
    }
  }
  copy_result(out, buf, size);
  return 0;
}

int zel_canonical_lang(const char *name, char *buf, size_t size) {
  char canon[canon_loc_size];
  zel_canonical_loc(name, canon, sizeof canon);

  const char *out = map_string(to_canonical_lang, canon);
  if (out == nullptr) {
    if (canon[2] == '_') {
      canon[2] = '\0';  // keep the language, drop the territory
      out = map_string(to_canonical_lang, canon);
    }
    if (out == nullptr) out = canon;
  }
  copy_result(out, buf, size);
  return 0;
}

const char *zel_setlocale(int category, const char *locale) {
  if (locale == nullptr) return std::setlocale(category, nullptr);
  if (std::setlocale(category, locale) != nullptr) return locale;
  std::setlocale(category, "C");
  return "C";
}

}  // extern "C"

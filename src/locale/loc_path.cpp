// Localized path lookup: a path pattern with "%L" placeholders is filled in
// with the caller's (or the user's) language, then ever more general
// variants of it, then "C", and finally the caller's default path is tried.
#include "locale/loc_path.hpp"

#include <unistd.h>
#include <zel.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// "extern" keeps the constants' external linkage explicit (a namespace-scope
// const would otherwise be internal) so the export attribute applies.
extern "C" {
ZEL_API extern const int kTRUE = 1;
ZEL_API extern const int kFALSE = 0;
ZEL_API extern const char kDefaultLang[] = "C";
ZEL_API extern const char kLangSpec[] = "%L";
}

namespace zel {
namespace {

// Language names handled during a lookup live in buffers of this size.
constexpr std::size_t lang_buf_size = 32;
constexpr std::size_t lang_spec_len = sizeof kLangSpec - 1;

LocPathElement *new_element(std::int32_t is_lang, char *text) noexcept {
  auto *e = static_cast<LocPathElement *>(std::malloc(sizeof(LocPathElement)));
  if (e == nullptr) return nullptr;
  e->is_lang = is_lang;
  e->text = text;
  e->next = nullptr;
  return e;
}

// Appends up to len bytes of src at *pos, never past end (which keeps a
// place for the terminator the zero-filled allocation already holds).
void append(char *&pos, char *end, const char *src, std::size_t len) noexcept {
  const std::size_t room = std::size_t(end - pos);
  if (len > room) len = room;
  std::memcpy(pos, src, len);
  pos += len;
}

}  // namespace

LocPathFormat *CreateLocPathFormat(const char *format) noexcept {
  auto *fmt = static_cast<LocPathFormat *>(std::malloc(sizeof(LocPathFormat)));
  if (fmt == nullptr) return nullptr;
  *fmt = LocPathFormat{};
  if (format == nullptr) return fmt;

  // The placeholder has no escape: every "%L" is a language element.
  const char *p = format;
  for (const char *mark; (mark = std::strstr(p, kLangSpec)) != nullptr; p = mark + lang_spec_len) {
    if (mark > p && AddNewStrElement(fmt, p, std::size_t(mark - p)) != 0) goto fail;
    if (AddNewLangElement(fmt) != 0) goto fail;
  }
  if (*p != '\0' && AddNewStrElement(fmt, p, std::strlen(p)) != 0) goto fail;
  return fmt;

fail:
  DeleteLocPathFormat(fmt);
  return nullptr;
}

void DeleteLocPathFormat(LocPathFormat *fmt) noexcept {
  if (fmt == nullptr) return;
  for (LocPathElement *e = fmt->head; e != nullptr;) {
    LocPathElement *next = e->next;
    std::free(e->text);
    std::free(e);
    e = next;
  }
  std::free(fmt->last_lang);
  std::free(fmt);
}

int AddNewStrElement(LocPathFormat *fmt, const char *text, std::size_t len) noexcept {
  if (fmt == nullptr) return -1;
  if (text == nullptr || len > UINT32_MAX - fmt->str_len || fmt->str_count == UINT32_MAX) {
    fmt->alloc_failed = 1;
    return -1;
  }
  auto *copy = static_cast<char *>(std::malloc(len + 1));
  LocPathElement *e = copy != nullptr ? new_element(0, copy) : nullptr;
  if (e == nullptr) {
    std::free(copy);
    fmt->alloc_failed = 1;
    return -1;
  }
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  AddNewElement(fmt, e);
  fmt->str_count += 1;
  fmt->str_len += std::uint32_t(len);
  return 0;
}

int AddNewLangElement(LocPathFormat *fmt) noexcept {
  if (fmt == nullptr) return -1;
  LocPathElement *e = fmt->lang_count < INT32_MAX ? new_element(1, nullptr) : nullptr;
  if (e == nullptr) {
    fmt->alloc_failed = 1;
    return -1;
  }
  AddNewElement(fmt, e);
  fmt->lang_count += 1;
  return 0;
}

void AddNewElement(LocPathFormat *fmt, LocPathElement *element) noexcept {
  if (fmt == nullptr || element == nullptr) return;
  element->next = nullptr;
  if (fmt->tail == nullptr) {
    fmt->head = element;
  } else {
    fmt->tail->next = element;
  }
  fmt->tail = element;
}

int IsFixed(const LocPathFormat *fmt) noexcept {
  return fmt == nullptr || fmt->lang_count <= 0 ? kTRUE : kFALSE;
}

char *GetPath(LocPathFormat *fmt, const char *lang) noexcept {
  if (fmt == nullptr) return nullptr;
  const std::size_t langs = fmt->lang_count > 0 ? std::size_t(fmt->lang_count) : 0;
  if (fmt->str_count == 0 && langs == 0) return nullptr;  // last_lang stays

  std::free(fmt->last_lang);
  fmt->last_lang = nullptr;
  std::size_t lang_len = 0;
  if (lang != nullptr) {
    lang_len = std::strlen(lang);
    fmt->last_lang = static_cast<char *>(std::malloc(lang_len + 1));
    if (fmt->last_lang == nullptr) {
      fmt->alloc_failed = 1;
      return nullptr;
    }
    std::memcpy(fmt->last_lang, lang, lang_len + 1);
  }

  // str_len + lang_len * lang_count + 1, refused rather than wrapped around.
  std::size_t size;
  if (__builtin_mul_overflow(lang_len, langs, &size) ||
      __builtin_add_overflow(size, std::size_t(fmt->str_len) + 1, &size)) {
    fmt->alloc_failed = 1;
    return nullptr;
  }
  auto *path = static_cast<char *>(std::calloc(size, 1));
  if (path == nullptr) {
    fmt->alloc_failed = 1;
    return nullptr;
  }
  // The counters size the string; the appends are bounded all the same, so
  // elements added behind the counters' back cannot write past it.
  char *pos = path;
  char *const end = path + size - 1;
  for (const LocPathElement *e = fmt->head; e != nullptr; e = e->next) {
    if (e->is_lang) {
      if (lang != nullptr) append(pos, end, lang, lang_len);
    } else if (e->text != nullptr) {
      append(pos, end, e->text, std::strlen(e->text));
    }
  }
  return path;
}

char *GetPathIfNewLang(LocPathFormat *fmt, const char *lang) noexcept {
  if (fmt == nullptr) return nullptr;
  if (fmt->last_lang != nullptr && lang != nullptr && std::strcmp(fmt->last_lang, lang) == 0)
    return nullptr;
  return GetPath(fmt, lang);
}

int DoesPathExist(const char *path) noexcept {
  return path != nullptr && access(path, F_OK) == 0 ? kTRUE : kFALSE;
}

char *TryLangVariations(LocPathFormat *fmt, const char *lang) noexcept {
  if (fmt == nullptr) return nullptr;
  char name[lang_buf_size];
  char canon[lang_buf_size];

  char *path;
  if (lang != nullptr) {
    // The caller's language is filled in whole, however long; its variants
    // are only derived from a name that fits the buffer.
    path = GetPath(fmt, lang);
    const std::size_t len = std::strlen(lang);
    if (len < sizeof name) {
      std::memcpy(name, lang, len + 1);
    } else {
      name[0] = '\0';
    }
  } else {
    // LANG, or "C"; a LANG of 32 bytes or more is cut to the buffer here.
    zel_os_lang_name(name, sizeof name);
    path = GetPathIfNewLang(fmt, name);
  }
  if (DoesPathExist(path)) return path;
  std::free(path);
  if (fmt->alloc_failed) return nullptr;

  // The canonical language: fr_CA -> fr_FR, en_US -> C, de_DE.UTF-8 -> de.
  zel_canonical_lang(name, canon, sizeof canon);
  if (std::strcmp(canon, name) != 0) {
    path = GetPathIfNewLang(fmt, canon);
    if (DoesPathExist(path)) return path;
    std::free(path);
    if (fmt->alloc_failed) return nullptr;
  }

  // The language part of a language and territory: fr_FR -> fr.
  if (std::strlen(canon) == 5 && canon[2] == '_') {
    canon[2] = '\0';
    path = GetPathIfNewLang(fmt, canon);
    if (DoesPathExist(path)) return path;
    std::free(path);
  }
  return nullptr;
}

}  // namespace zel

using namespace zel;

extern "C" char *zel_get_loc_path(const char *format, const char *defpath, const char *lang) {
  if (format == nullptr) return nullptr;  // even when defpath exists
  LocPathFormat *fmt = CreateLocPathFormat(format);
  if (fmt == nullptr) return nullptr;

  char *path;
  if (IsFixed(fmt)) {
    path = GetPath(fmt, nullptr);  // the pattern itself; null when empty
    if (DoesPathExist(path)) {
      DeleteLocPathFormat(fmt);
      return path;
    }
    std::free(path);
  } else {
    path = TryLangVariations(fmt, lang);
    if (path == nullptr && !fmt->alloc_failed) {
      // "C" last, unless it was the language of the latest attempt.
      path = GetPathIfNewLang(fmt, kDefaultLang);
      if (!DoesPathExist(path)) {
        std::free(path);
        path = nullptr;
      }
    }
    if (path != nullptr) {
      DeleteLocPathFormat(fmt);
      return path;
    }
  }

  const bool failed = fmt->alloc_failed != 0;
  DeleteLocPathFormat(fmt);
  if (failed || !DoesPathExist(defpath)) return nullptr;
  const std::size_t len = std::strlen(defpath);
  auto *copy = static_cast<char *>(std::malloc(len + 1));
  if (copy != nullptr) std::memcpy(copy, defpath, len + 1);
  return copy;
}

// Parsed localized path patterns and the helpers of zel_get_loc_path.
//
// A pattern is a list of elements: literal text, and language elements that
// stand where the pattern held the placeholder "%L" (kLangSpec).  Paths are
// built from it by filling one language into every language element.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

// One piece of a pattern.
struct LocPathElement {
  std::int32_t is_lang;  // 0 for a text element, 1 for a language element
  char *text;            // the literal text; null for a language element
  LocPathElement *next;  // the following element, or null
};

// A parsed pattern.  It owns its elements, their texts and last_lang.
struct LocPathFormat {
  LocPathElement *head;     // first element, or null for an empty pattern
  LocPathElement *tail;     // last element; new elements are appended here
  std::int32_t lang_count;  // number of language elements
  std::uint32_t str_count;  // number of text elements
  std::uint32_t str_len;    // total length in bytes of all text elements
  char *last_lang;          // the language of the latest path built, or null
  // Set, and never cleared, when an allocation made for this pattern fails.
  // The lookup then gives up and returns null rather than offering a less
  // suitable candidate in place of one it could not build.
  std::int32_t alloc_failed;
};

// A new pattern parsed from format (empty for null), or null when memory
// runs out; nothing is left allocated then.  Release with DeleteLocPathFormat.
LocPathFormat *CreateLocPathFormat(const char *format) noexcept;
// Releases fmt with everything it owns; a null fmt is ignored.
void DeleteLocPathFormat(LocPathFormat *fmt) noexcept;

// Appends a text element holding a copy of len bytes of text, adding 1 to
// str_count and len to str_len.  0 on success; -1 when memory runs out (or
// str_len would overflow, or text is null), in which case fmt is unchanged
// except that alloc_failed is set.
int AddNewStrElement(LocPathFormat *fmt, const char *text, std::size_t len) noexcept;
// Appends a language element and adds 1 to lang_count; 0, or -1 as above.
int AddNewLangElement(LocPathFormat *fmt) noexcept;
// Appends element at the tail (it becomes head and tail of an empty format).
// The counters are not touched: they belong to the two functions above.
void AddNewElement(LocPathFormat *fmt, LocPathElement *element) noexcept;

// kTRUE when fmt has no language element, else kFALSE.
int IsFixed(const LocPathFormat *fmt) noexcept;

// A new path with lang filled into every language element (nothing when lang
// is null), or null for an empty format or when memory runs out.  The
// caller releases it with free.  Records lang as last_lang.
char *GetPath(LocPathFormat *fmt, const char *lang) noexcept;
// Null when lang equals last_lang (both not null), else GetPath(fmt, lang).
char *GetPathIfNewLang(LocPathFormat *fmt, const char *lang) noexcept;
// kTRUE when path is not null and exists (access F_OK), else kFALSE.
int DoesPathExist(const char *path) noexcept;
// The first existing path among the variants of lang (or of the user's
// language when lang is null), or null.  fmt has a language element.
char *TryLangVariations(LocPathFormat *fmt, const char *lang) noexcept;

}  // namespace zel

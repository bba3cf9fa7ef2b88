// Locale names: the mapping tables and their lookup, shared by the name
// functions and the localized path lookup.
#pragma once

namespace zel {

// One pair of a mapping table.  A table ends with a pair whose key is null.
struct string_map_entry {
  const char *key;
  const char *value;
};

// Locale names the canonicalisation rules would not bring to canonical form.
extern const string_map_entry to_canonical_loc[];
// Canonical locales and languages, to the language variant of localized files.
extern const string_map_entry to_canonical_lang[];

// The value of the first pair whose key equals key exactly (case-sensitive),
// or null.  A null table or key finds nothing.
const char *map_string(const string_map_entry *table, const char *key) noexcept;

}  // namespace zel

// Internal interface of the codeset module: the library state, table
// loading and the image cache, name resolution and the build identification
// strings.
#pragma once

#include <cstddef>

#include "zel.h"

namespace zel {

// The default codeset (def_cs) and the locale's codeset (os_loc_cs), the
// library initialised first if it is not.  Safe from any thread: the first
// callers wait until initialisation has finished.
cs_t* default_cs() noexcept;
cs_t* locale_cs() noexcept;
// Initialises the library unless that is done.
void ensure_init() noexcept;

// The descriptor a call works on: a null one means the default codeset.
inline cs_t* resolve(cs_t* cs) noexcept { return cs != nullptr ? cs : default_cs(); }

// A private copy of the descriptor (null: the default codeset) in the
// initial shift state.  The string functions read a string from its start
// through one: the caller's conversion state is neither used nor moved.
inline cs_t initial_copy(cs_t* cs) noexcept {
  cs_t copy = *resolve(cs);
  copy.to_state = 0;
  copy.from_state = 0;
  return copy;
}

// Finds the table file `name` (a normalised name or a path): ZELDIR/codeset/,
// ZELDIR/, BINDIR/../generic/codeset/, the table directory of the library's
// own installation, then the name as it stands; the first table file found
// ends the search.  Returns its validated image, shared through the image
// cache, with one more reference that release_table gives back, and stores
// its size; null and 0 when no table is found or the one found fails
// validation, with the reason in *error (when not null): ENOENT, EINVAL,
// ENOMEM or EIO.
const unsigned char* acquire_table(const char* name, std::size_t* size,
                                   int* error = nullptr) noexcept;

// The directories the search tries, in order, one a line; returns the
// length of the whole list (written cut to size, terminated when size > 0).
std::size_t table_dirs(char* buf, std::size_t size) noexcept;

// Gives back a reference taken by acquire_table.  An image that did not come
// from the cache is freed.
void release_table(const unsigned char* image) noexcept;

// Frees the cached images no descriptor uses; those in use are freed with
// their last reference and never handed out again (zel_uninit).
void release_unused_tables() noexcept;

// The same search without the cache: a malloc'ed copy of the first table
// file found, not validated, and its size, or null and 0.
const unsigned char* get_table(const char* name, std::size_t* size) noexcept;

// Loads `name` below `prefix` (empty or ending in '/'), following at most
// four redirect files, without the cache: a malloc'ed copy, not validated,
// or null; stores its size or 0.
const unsigned char* load_table(const char* prefix, const char* name, std::size_t* size) noexcept;

// Replaces the normalised name in `name` by its alias target, if the aliases
// file has one.  Returns 1 when no aliases file could be opened, else 0.
// The aliases file is parsed once and read again only when it changes.
int get_alias(char* name, std::size_t size) noexcept;

// Forgets the parsed aliases file (zel_uninit).
void release_aliases() noexcept;

// Sets the process locale from the environment and stores its codeset name.
// Returns 1 when size is 0, else 0.
int get_cs_name(const char* name, char* out, std::size_t size) noexcept;

// The build identification strings ("$BLD: ... $").
const char* build_level() noexcept;
const char* build_stamp() noexcept;

// Test hook: forget that the one-time "930variant" marker check was made and
// restore the initial invariant flag tables.  The library never calls it.
void reset_marker_check_for_tests() noexcept;

// Test hook: the number of images the cache holds (in use or not).
std::size_t cached_tables_for_tests() noexcept;

}  // namespace zel

// Internal interface of the codeset module: table loading, name resolution
// and the build identification strings.
#pragma once

#include <cstddef>

namespace zel {

// Finds and loads the table file `name` (a normalised name or a path):
// ZELDIR/codeset/, ZELDIR/, BINDIR/../generic/codeset/, then the name as it
// stands.  Returns a malloc'ed image and stores its size, or null and 0.
const unsigned char* get_table(const char* name, std::size_t* size) noexcept;

// Loads `name` below `prefix` (empty or ending in '/'), following at most
// four redirect files.  Returns the image or null; stores its size or 0.
const unsigned char* load_table(const char* prefix, const char* name,
                                std::size_t* size) noexcept;

// Replaces the normalised name in `name` by its alias target, if the aliases
// file has one.  Returns 1 when no aliases file could be opened, else 0.
int get_alias(char* name, std::size_t size) noexcept;

// Sets the process locale from the environment and stores its codeset name.
// Returns 1 when size is 0, else 0.
int get_cs_name(const char* name, char* out, std::size_t size) noexcept;

// The build identification strings ("$BLD: ... $").
const char* build_level() noexcept;
const char* build_stamp() noexcept;

// Test hook: forget that the one-time "930variant" marker check was made and
// restore the initial invariant flag tables.  The library never calls it.
void reset_marker_check_for_tests() noexcept;

}  // namespace zel

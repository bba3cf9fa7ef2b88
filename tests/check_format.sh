#!/bin/sh
# The tree passes its .clang-format: every C and C++ source of the project
# except the generated Unicode tables.  Formatting differs between
# clang-format versions, so the check runs with version 14 (Debian 12's)
# and is skipped, saying so, where that is not at hand.  With --fix as a
# second argument it reformats the files instead.
set -eu
src=$1
cf=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$cf" ]; then
  echo "zel-format-test: SKIP (no clang-format)"
  exit 0
fi
case "$("$cf" --version)" in
  *"version 14."*) ;;
  *) echo "zel-format-test: SKIP ($cf is not version 14)"; exit 0 ;;
esac
cd "$src"
files=$(find src include tools tests bench fuzz examples python/src \
          \( -name '*.c' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) \
          ! -path src/text/unicode_tables.cpp | LC_ALL=C sort)
# shellcheck disable=SC2086
if [ "${2:-}" = --fix ]; then
  "$cf" -i $files
else
  "$cf" --dry-run --Werror $files
fi
echo "zel-format-test: $(echo "$files" | wc -l) files formatted"

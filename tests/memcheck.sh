#!/usr/bin/env bash
# Runs every test executable of a build under Valgrind's memcheck.
#
#   tests/memcheck.sh [-j N] [-x NAME]... [-s NAME=K]... BUILD_DIR [NAME...]
#
# BUILD_DIR is a build without sanitizers (e.g. build/default); NAME... picks
# test_NAME executables (default: all of BUILD_DIR/tests/test_*, less those
# excluded with -x), N of them at a time (default: the number of
# processors).  -s NAME=K runs test_NAME as K processes, each with a K-th
# of its tests (GoogleTest's sharding), so that a long one (test_families
# with its comparison of every shipped table with ICU) finishes sooner on
# several processors; every test still runs once.  A test executable fails
# when memcheck reports an invalid read or write, a use of an uninitialised
# value, an invalid free, or a definite or indirect leak, or when its tests
# fail.  Child processes (zelconv, zel-mktable) run natively.  The log of
# each executable is BUILD_DIR/memcheck/test_NAME.log (test_NAME.I.log for
# shard I); the time each took is printed.
set -euo pipefail

jobs="$(nproc)"
skip=" "
shards=" "
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -x) skip+="test_$2 "; shift 2 ;;
    -s) shards+="test_$2 "; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ]; then
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed"; exit 2; }
build="$(cd "$1" && pwd)"
shift
logs="$build/memcheck"
mkdir -p "$logs"

tests=()
if [ $# -gt 0 ]; then
  for n in "$@"; do tests+=("$build/tests/test_$n"); done
else
  for t in "$build"/tests/test_*; do
    case "$skip" in *" $(basename "$t") "*) continue ;; esac
    [ -x "$t" ] && [ -f "$t" ] && tests+=("$t")
  done
fi
[ "${#tests[@]}" -gt 0 ] || { echo "memcheck: no test executables in $build/tests"; exit 2; }

# One line per process: the executable, its shard and the number of shards,
# separated by tabs.
runs=()
for t in "${tests[@]}"; do
  k=1
  case "$shards" in *" $(basename "$t")="*)
    k="${shards#*" $(basename "$t")="}"
    k="${k%% *}" ;;
  esac
  [[ "$k" =~ ^[1-9][0-9]*$ ]] || { echo "memcheck: -s $(basename "$t")=$k: not a number of shards"; exit 2; }
  for ((i = 0; i < k; ++i)); do runs+=("$t"$'\t'"$i"$'\t'"$k"); done
done

run_one() {
  local t shard total logs="$2"
  IFS=$'\t' read -r t shard total <<<"$1"
  local name
  name="$(basename "$t")"
  [ "$total" -gt 1 ] && name+=".$shard"
  local start end
  start=$(date +%s)
  # The tests expect to run in the build's tests directory, as under ctest.
  if (cd "$(dirname "$t")" &&
      GTEST_TOTAL_SHARDS="$total" GTEST_SHARD_INDEX="$shard" \
      valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
        --track-fds=no --num-callers=30 --log-file="$logs/$name.valgrind" \
        "$t" --gtest_brief=1 >"$logs/$name.log" 2>&1); then
    end=$(date +%s)
    echo "memcheck: $name clean ($((end - start)) s)"
    return 0
  fi
  end=$(date +%s)
  echo "memcheck: $name FAILED ($((end - start)) s); see $logs/$name.valgrind and $logs/$name.log"
  grep -E "^==[0-9]+== (Invalid|Conditional|Use of|Mismatched|[0-9,]+ bytes in)" "$logs/$name.valgrind" | head -20 || true
  tail -n 20 "$logs/$name.log"
  return 1
}
export -f run_one

all_start=$(date +%s)
status=0
printf '%s\n' "${runs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$logs" || status=1
all_end=$(date +%s)
echo "memcheck: $((all_end - all_start)) s for ${#tests[@]} test executables (${#runs[@]} processes)"
exit $status

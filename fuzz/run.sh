#!/usr/bin/env bash
# Runs the libFuzzer targets for a bounded time each.
#
#   fuzz/run.sh [-j N] BUILD_DIR [NAME...]
#       every target of BUILD_DIR (configured with -DZEL_BUILD_FUZZ=ON, e.g.
#       the `fuzz` preset's build/fuzz), or only fuzz_NAME...; N at a time
#   fuzz/run.sh --binary FUZZER --corpus SEEDS --work DIR [EXTRA_SEEDS...]
#       one target (what each CTest test of the label `fuzz` runs)
#
# ZEL_FUZZ_SECONDS (default 30) bounds each target's run.  The committed
# seeds are copied into a working corpus below the build tree, so a run never
# changes fuzz/corpus/; EXTRA_SEEDS directories are read as further seeds.
# A crash, a leak, a timeout or a failed check leaves the input in
# DIR/../artifacts/ and fails the run; the line to reproduce it is printed.
# ZEL_FUZZ_ARGS adds libFuzzer options (e.g. "-jobs=4 -workers=4").
set -euo pipefail

seconds="${ZEL_FUZZ_SECONDS:-30}"
here="$(cd "$(dirname "$0")" && pwd)"

run_one() {
  local binary="$1" corpus="$2" work="$3"
  shift 3
  local name
  name="$(basename "$binary")"
  local artifacts
  artifacts="$(dirname "$work")/artifacts"
  mkdir -p "$work" "$artifacts"
  if [ -d "$corpus" ]; then
    cp -f "$corpus"/* "$work"/ 2>/dev/null || true
  fi
  local extra=()
  for d in "$@"; do
    [ -d "$d" ] && extra+=("$d")
  done
  local dict=()
  local short="${name#fuzz_}"
  [ -f "$here/dict/$short.dict" ] && dict=("-dict=$here/dict/$short.dict")
  echo "fuzz: $name for ${seconds}s (seeds: $corpus ${extra[*]:-})"
  local log="$artifacts/$name.log"
  # shellcheck disable=SC2086
  if ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
     UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
     "$binary" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
       "${dict[@]}" ${ZEL_FUZZ_ARGS:-} "$work" "${extra[@]}" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::new_units_added|^#[0-9]+.*DONE' "$log" |
      sed "s/^/fuzz: $name: /" || true
    return 0
  fi
  tail -n 60 "$log"
  echo "fuzz: $name FAILED; the input is in $artifacts/ (log: $log)"
  echo "fuzz: reproduce with: $binary $artifacts/$name-<crash-file>"
  return 1
}

if [ "${1:-}" = "--binary" ]; then
  binary="" corpus="" work=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --binary) binary="$2"; shift 2 ;;
      --corpus) corpus="$2"; shift 2 ;;
      --work) work="$2"; shift 2 ;;
      *) break ;;
    esac
  done
  run_one "$binary" "$corpus" "$work" "$@"
  exit $?
fi

jobs=1
if [ "${1:-}" = "-j" ]; then
  jobs="$2"
  shift 2
fi
if [ $# -lt 1 ]; then
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
build="$(cd "$1" && pwd)"
shift
if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for b in "$build"/fuzz/fuzz_*; do
    [ -x "$b" ] && names+=("$(basename "$b" | sed 's/^fuzz_//')")
  done
fi
if [ "${#names[@]}" -eq 0 ]; then
  echo "fuzz: no fuzz targets in $build/fuzz (configure with -DZEL_BUILD_FUZZ=ON and build)"
  exit 2
fi

extra_for() {
  case "$1" in
    ucm)
      echo "$here/../tests/fixtures" ;;
  esac
}

failed=0
pids=()
for n in "${names[@]}"; do
  mapfile -t extra < <(extra_for "$n")
  run_one "$build/fuzz/fuzz_$n" "$here/corpus/$n" "$build/fuzz/work/$n" "${extra[@]}" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do
  wait "$p" || failed=1
done
exit $failed

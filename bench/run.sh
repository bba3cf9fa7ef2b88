#!/usr/bin/env bash
# Builds zel in Release mode with the benchmark and runs it.
#
#   bench/run.sh [--update-readme] [--without-marker] [zel_bench options...]
#
# The build goes to build/bench (or $ZEL_BENCH_BUILD).  The Markdown summary
# is written to <build>/bench/summary.md; with --update-readme it also
# replaces the results section of bench/README.md, together with a line
# describing the machine.  --without-marker runs on the same tables without
# the "930variant" marker that ships beside them (a scratch directory that
# links to them), so that the EBCDIC invariant characters are the full
# built-in set.  Any other options go to zel_bench, for example
# --benchmark_filter=SHIFTJIS or --mib=32.  zel_bench_calls (the cost of one
# short call) runs after it, beside simdutf when its single-file copy
# (simdutf.cpp and simdutf.h) is in $SIMDUTF_DIR, or by default in
# ../shared/anchors/simdutf beside the source tree.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=${ZEL_BENCH_BUILD:-$src/build/bench}

update_readme=0
without_marker=0
while [ $# -gt 0 ]; do
  case "$1" in
    --update-readme) update_readme=1; shift ;;
    --without-marker) without_marker=1; shift ;;
    *) break ;;
  esac
done

simdutf=()
if [ -n "${SIMDUTF_DIR:-}" ]; then simdutf=(-DZEL_BENCH_SIMDUTF_DIR="$SIMDUTF_DIR"); fi
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S "$src" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DZEL_BUILD_BENCH=ON -DZEL_BUILD_TESTS=OFF "${simdutf[@]}" >/dev/null
cmake --build "$build" --target zel_bench zel_bench_calls -j"$(nproc)"

summary=$build/bench/summary.md
if [ "$without_marker" = 1 ]; then
  unmarked=$(mktemp -d)
  trap 'rm -rf "$unmarked"' EXIT
  mkdir "$unmarked/codeset"
  for f in "$build"/share/zel/codeset/*; do
    [ "$(basename "$f")" = 930variant ] || ln -s "$f" "$unmarked/codeset/"
  done
  export ZELDIR=$unmarked
fi
"$build/bench/zel_bench" --summary="$summary" "$@"
calls=$build/bench/calls.md
"$build/bench/zel_bench_calls" --summary="$calls" --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true
{
  echo
  echo "One short call (zel_bench_calls, medians of five):"
  echo
  cat "$calls"
} >>"$summary"
echo
cat "$summary"

if [ "$update_readme" = 1 ]; then
  cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
  flags=$(grep -m1 '^flags' /proc/cpuinfo)
  simd=SSE2
  case "$flags" in *" avx2 "*) simd="SSE2, AVX2" ;; esac
  case "$flags" in *" avx512vbmi2 "*) simd="$simd, AVX-512 with VBMI and VBMI2" ;; esac
  compiler=$(c++ --version | head -1)
  icu=$(pkg-config --modversion icu-uc 2>/dev/null || echo unknown)
  glibc=$(getconf GNU_LIBC_VERSION)
  machine="Measured $(date -u +%Y-%m-%d) on ${cpu}, $(nproc) cores (${simd}); ${compiler}, Release build; ICU ${icu}; ${glibc}."
  readme=$here/README.md
  tmp=$(mktemp)
  awk -v machine="$machine" -v summary="$summary" '
    /<!-- results:begin -->/ {
      print; print ""; print machine; print "";
      while ((getline line < summary) > 0) print line;
      print ""; skip = 1; next
    }
    /<!-- results:end -->/ { skip = 0 }
    !skip { print }
  ' "$readme" >"$tmp"
  mv "$tmp" "$readme"
  echo "bench/README.md updated"
fi

#!/usr/bin/env bash
# Instructions per input byte of zel's counted dispatchers, under callgrind:
# a count that does not depend on the machine's load, for comparing two
# builds of the library.
#
#   bench/callgrind.sh BUILD_DIR [CASE...]
#
# BUILD_DIR holds a built bench/zel_bench (bench/run.sh makes build/bench).
# A CASE is CODEPAGE/TEXT/DIRECTION, e.g. SHIFTJIS/ja_dense/to_ucs2; without
# any, a set covering every family is measured.  Each case converts 1 MiB of
# native text twice (the check against ICU, then one timed iteration).
# ZEL_BENCH_ENGINE=zel_stop counts the stopping mode instead of the default
# substituting one.
set -euo pipefail

build=${1:?usage: bench/callgrind.sh BUILD_DIR [CASE...]}
shift
cases=("$@")
if [ "${#cases[@]}" -eq 0 ]; then
  cases=(UTF8/en/to_ucs2 UTF8/fr_de/to_ucs2 UTF8/zh_dense/from_ucs2 CP1252/en/to_utf8
         CP1252/fr_de/to_ucs2 SHIFTJIS/ja_dense/to_ucs2 SHIFTJIS/ja_dense/from_utf8
         EUCJP/ja_dense/to_ucs2 GB18030/zh_dense/to_ucs2 GBK/zh_dense/from_ucs2
         CP037/en/to_ucs2 CP037/en/to_utf8 CP930/ja_mixed_upper/to_ucs2)
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '| case | input bytes | instructions / input byte |\n|---|---:|---:|\n'
for c in "${cases[@]}"; do
  dir=${c##*/}
  fn=zel_${dir}_r
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="$fn" \
    "$build/bench/zel_bench" --mib=1 --benchmark_min_time=0 \
    --benchmark_filter="^${c}/${ZEL_BENCH_ENGINE:-zel}\$" --summary=/dev/null \
    --benchmark_out="$out/json" --benchmark_out_format=json >"$out/log" 2>&1 || true
  ir=$(callgrind_annotate "$out/cg" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  bytes=$(sed -n 's/.*"input_bytes": *\([0-9.e+]*\).*/\1/p' "$out/json" | head -1)
  if [ -z "$ir" ] || [ -z "$bytes" ]; then
    printf '| %s | - | - |\n' "$c"
    continue
  fi
  awk -v c="$c" -v ir="$ir" -v b="$bytes" 'BEGIN { printf "| %s | %d | %.2f |\n", c, b, ir / (2 * b) }'
done

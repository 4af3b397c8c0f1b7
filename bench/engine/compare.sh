#!/usr/bin/env bash
# The engine's per-file overhead of two builds side by side, in one run:
# bench/engine/compare.sh BEFORE_BENCH_EXE [BUILD_DIR] [FILES] [ROUNDS]
# BEFORE_BENCH_EXE is an engine_bench.exe of the other build (say, of the
# last release's commit), copied into BUILD_DIR/bench so that it finds the
# same test converter. The two run in turn (A B A B ...) in one Wine
# session, so that both meet the same load; the medians are printed last.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
before=${1:?usage: compare.sh BEFORE_BENCH_EXE [BUILD_DIR] [FILES] [ROUNDS]}
tree=$(cd "${2:-$root/build/win64}" && pwd)
files=${3:-10}
rounds=${4:-3}
cmake --build "$tree" --target engine_bench fake_converter -j1 >/dev/null
cp "$before" "$tree/bench/engine_bench_before.exe"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
rounds_script='for r in $(seq "$3"); do
  for which in before after; do
    exe=engine_bench.exe; [ $which = before ] && exe=engine_bench_before.exe
    "$1/wine-run" "$1/bench/$exe" "$2" > "$4/$which.$r.txt" 2>/dev/null
    grep -h "^overhead" "$4/$which.$r.txt" | sed "s/^/$which round $r: /"
  done
done'
"$root/tests/wine-session.sh" "$tree" bash -c "$rounds_script" _ "$tree" "$files" "$rounds" "$out"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for which in before after; do
  per_file=$(cat "$out"/$which.*.txt | awk '/^overhead/ {print $3}' | median)
  ratio=$(cat "$out"/$which.*.txt | awk '/^overhead/ {print $NF}' | median)
  stop=$(cat "$out"/$which.*.txt | awk '/^stop/ {for (i=1;i<=NF;i++) if ($i=="median") {print $(i+1); exit}}' | median)
  printf '%-6s: overhead median %s s per file, engine/alone %s, stop() median %s ms (%s rounds, %s files)\n' \
    "$which" "$per_file" "$ratio" "$stop" "$rounds" "$files"
done

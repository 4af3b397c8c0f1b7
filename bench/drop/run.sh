#!/usr/bin/env bash
# Builds and runs the drop benchmark under wine64 (x86_64 tree only).
# usage: bench/drop/run.sh [BUILD_DIR] [FILES]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=${1:-$root/build/win64}
files=${2:-700}
cmake --build "$tree" --target drop_bench -j1 >/dev/null
exec "$root/tests/wine-session.sh" "$tree" "$tree/wine-run" "$tree/bench/drop_bench.exe" "$files"

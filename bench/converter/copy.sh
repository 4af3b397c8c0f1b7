#!/usr/bin/env bash
# Builds the converter and runs the stream-copy benchmark under Wine, in the
# given tree (build/win64 when none is given).
# usage: bench/converter/copy.sh [BUILD_DIR] [copy_bench.py options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=${1:-$root/build/win64}
shift || true
cmake --build "$tree" --target mirovex preset_table -j1 >/dev/null
stock=$(sed -n 's/^QUANDRIL_DEPS_PREFIX:PATH=//p' "$tree/CMakeCache.txt")/bin/ffmpeg.exe
exec "$root/tests/wine-session.sh" "$tree" python3 "$root/bench/converter/copy_bench.py" \
  --wine-run "$tree/wine-run" --converter "$tree/dist/core/mirovex.exe" --stock "$stock" "$@"

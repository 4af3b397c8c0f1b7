#!/usr/bin/env bash
# The win32 converter against the win64 one under Wine (targets_bench.py),
# on a machine that executes 32-bit code, after `make build`.
# usage: bench/converter/targets.sh [targets_bench.py options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! why=$("$root/deps/runs-32bit.sh"); then
  echo "targets: the win32 converter cannot run here: $why" >&2
  exit 1
fi
for target in win32 win64; do
  cmake --build "$root/build/$target" --target mirovex -j2 >/dev/null
done
cmake --build "$root/build/win64" --target preset_table -j2 >/dev/null
exec "$root/tests/wine-session.sh" "$root/build/win64" python3 "$root/bench/converter/targets_bench.py" \
  --wine-run32 "$root/build/win32/wine-run" --converter32 "$root/build/win32/dist/core/mirovex.exe" \
  --wine-run64 "$root/build/win64/wine-run" --converter64 "$root/build/win64/dist/core/mirovex.exe" "$@"

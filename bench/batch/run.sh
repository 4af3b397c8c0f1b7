#!/usr/bin/env bash
# A batch of ten files through Quandril's window against the converter alone,
# under Wine, in the given tree (build/win64 when none is given; build/win32
# where 32-bit code runs). Run by hand:
# bench/batch/run.sh [BUILD_DIR] [--rounds N] [--preset I] [--files N] [--codecs flv1-mp3|h264-aac] [--seconds S] [--size WxH] [--add N] [--trace FILE] [--desktop]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(cd "${1:-$root/build/win64}" && pwd)
shift || true
cmake --build "$tree" --target e2e_driver batch_reference preset_table -j1 >/dev/null
exec "$root/tests/wine-session.sh" "$tree" python3 "$root/bench/batch/batch_bench.py" \
  --build "$tree" --driver "$tree/tests/e2e_driver.exe" --reference "$tree/bench/batch_reference.exe" "$@"

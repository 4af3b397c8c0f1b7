#!/usr/bin/env bash
# run-scaled.sh DIR TEST_EXE DPI...
# Runs TEST_EXE once per DPI in DIR's Wine prefix (tests/wine-session.sh has
# made it and keeps its wineserver): LogPixels set to that DPI, DpiScalingVer
# set so that Wine honours the program's manifest instead of making every
# program per-monitor aware.
set -uo pipefail
dir=$1
exe=$2
shift 2
status=0
for dpi in "$@"; do
  "$dir/wine-run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  "$dir/wine-run" reg add 'HKCU\Control Panel\Desktop' /v DpiScalingVer /t REG_DWORD /d 0x1018 /f >/dev/null 2>&1
  # A new wineserver, so that no process of the old one (the desktop, its
  # cached system parameters) carries the previous DPI into this run.
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  echo "=== at $dpi DPI"
  QUANDRIL_TEST_DPI=$dpi "$dir/wine-run" "$exe" --gtest_color=no || status=1
done
exit $status

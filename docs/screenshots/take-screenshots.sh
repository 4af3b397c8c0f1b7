#!/usr/bin/env bash
# Retakes the screenshots in this folder: runs the GUI test that drives the
# real dialogs inside a Wine virtual desktop (which draws the captions), at
# 96 DPI in the build's Wine prefix, then at 144 and 192 DPI in the prefix of
# the scaled-display test (the DPI is read when a process starts, so it is
# set there, never in the prefix other tests share).
#   docs/screenshots/take-screenshots.sh [BUILD_DIR]     (default build/win64)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/win64}" && pwd)
cmake --build "$build" --target ui_test
shots="Z:${here//\//\\\\}"
"$here/../../tests/wine-session.sh" "$build" bash -c "
  cd '$build/tests/ui' &&
  QUANDRIL_SCREENSHOT_DIR=\"$shots\" wine explorer /desktop=shot,1024x768 ui_test.exe \
    --gtest_also_run_disabled_tests --gtest_filter='DISABLED_Screenshots.MainWindowProgressAndSummary'"

scaled=$build/tests/scaled
# The desktop fills wine-session.sh's own screen (1280x1024): a window
# beyond the screen's edge would come out black.
for dpi in 144 192; do
  size=1280x1024
  "$here/../../tests/wine-session.sh" "$scaled" bash -c "
    '$scaled/wine-run' reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
    '$scaled/wine-run' reg add 'HKCU\\Control Panel\\Desktop' /v DpiScalingVer /t REG_DWORD /d 0x1018 /f >/dev/null 2>&1
    wineserver -k; wineserver -w
    cd '$build/tests/ui' &&
    QUANDRIL_SCREENSHOT_DIR=\"$shots\" wine explorer /desktop=shot,$size ui_test.exe \
      --gtest_also_run_disabled_tests --gtest_filter='DISABLED_Screenshots.MainWindowAndProgressAtThisScale'"
done

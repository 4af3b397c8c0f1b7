#!/usr/bin/env bash
# wine-session.sh BUILD_DIR COMMAND...
# Runs COMMAND with the build tree's Wine prefix, one wineserver kept up for
# the whole run and, when no display is set, a private Xvfb (own-display.sh).
# Afterwards no Wine or X process of the run is left behind.
#
# Each build tree has its own prefix (BUILD_DIR/wineprefix), and both are
# 64-bit prefixes (WINEARCH=win64). For the win32 tree that is deliberate: the
# 32-bit program is shipped for every Windows, and most of its users run it on
# 64-bit Windows, where it runs through WoW64 and meets what a 32-bit Windows
# never shows it: System32 redirected to SysWOW64, "Program Files (x86)", the
# 32-bit view of the registry and a 64-bit cmd.exe beside a 32-bit one. A
# WINEARCH=win32 prefix would test only the rarer 32-bit Windows and hide all
# of that. The tree's wine-run starts its programs with that target's loader.
set -uo pipefail
build=$(cd "${1:?usage: wine-session.sh BUILD_DIR COMMAND...}" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${DISPLAY:-}" ]; then
  exec "$here/own-display.sh" "$here/wine-session.sh" "$build" "$@"
fi

export WINEPREFIX=$build/wineprefix
source "$here/wine-prefix.sh"

cleanup() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Make the prefix (first use, or the Wine installed has changed), keep one
# server up, and start Wine's own services here: started by a test program,
# they would hold its output pipe open until the server ends.
wine_prefix_ready || exit 1
wineserver -p >/dev/null 2>&1
"$(wine_loader win64)" cmd /c exit 0 >/dev/null 2>&1

# The prefix's desktop (explorer.exe) is left to come and go with the
# programs: it is started by the first program that needs it and inherits that
# program's standard handles, so a desktop kept up beyond it would hold the
# program's output pipe, and ctest would wait for it to the test's timeout.
"$@"

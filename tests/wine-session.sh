#!/usr/bin/env bash
# wine-session.sh BUILD_DIR COMMAND...
# Runs COMMAND with the build tree's Wine prefix, one wineserver and the
# prefix's desktop kept up for the whole run and, when no display is set, a
# private Xvfb (own-display.sh). Afterwards no Wine or X process of the run is
# left behind.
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
# The prefix's desktop (explorer.exe) ends with the last program of the prefix
# and starts again with the next one, making its windows anew in the middle
# of the run. A console program waiting on a pipe that stays open until the
# server is ended keeps it up from here to the end.
exec {keeper}> >("$(wine_loader win64)" cmd /c more >/dev/null 2>&1)

"$@" {keeper}>&-

#!/usr/bin/env bash
# wine-session.sh BUILD_DIR COMMAND...
# Runs COMMAND with the build tree's Wine prefix, one wineserver kept up for
# the whole run and, when no display is set, a private Xvfb. Afterwards no
# Wine or X process of the run is left behind.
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

export WINEPREFIX=$build/wineprefix
source "$here/wine-prefix.sh"

xvfb_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 20 display <"$fifo" || { echo "wine-session: Xvfb did not start" >&2; rm -f "$fifo"; exit 1; }
  rm -f "$fifo"
  export DISPLAY=:$display
fi

# Make the prefix (first use, or the Wine installed has changed), keep one
# server up, and start Wine's own services here: started by a test program,
# they would hold its output pipe open until the server ends.
wine_prefix_ready || exit 1
wineserver -p >/dev/null 2>&1
"$(wine_loader win64)" cmd /c exit 0 >/dev/null 2>&1

"$@"

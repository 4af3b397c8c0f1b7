#!/usr/bin/env bash
# own-display.sh COMMAND...
# Runs COMMAND on a private Xvfb display of its own and ends that display
# afterwards.
#
# Every Wine prefix the tests use gets a display of its own. Two prefixes on
# one X server are two sets of X clients that take each other's freed client
# slots, and with them each other's window IDs: a GC that Wine creates late
# for a window of a thread that has just closed its connection can then reach
# a window of the other prefix's desktop (an input-only one), and the X error
# that follows ends the whole test program. For the same reason the suites
# run on one of these even where a display is set (run-suites.sh).
set -uo pipefail

xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fifo=$(mktemp -u)
mkfifo "$fifo" || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 display <"$fifo" || { echo "own-display: Xvfb did not start" >&2; rm -f "$fifo"; exit 1; }
rm -f "$fifo"
export DISPLAY=:$display

"$@"

#!/usr/bin/env bash
# run-suites.sh [CTEST_OPTIONS...]: what `make test` runs, from the source root.
# The win64 suite always; the win32 suite, the same tests on the shipping
# 32-bit build, wherever this machine executes 32-bit code and Wine's 32-bit
# side is installed. Where it cannot, one line says the win32 suite was
# skipped and why, and the win64 suite alone decides the result.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source tests/wine-prefix.sh

suite() {
  local target=$1 start status
  shift
  start=$(date +%s)
  # A display of the suite's own, even where one is set: the tests must not
  # share an X server with another prefix's programs (own-display.sh).
  tests/own-display.sh tests/wine-session.sh "build/$target" ctest --preset "$target" "$@"
  status=$?
  echo "run-suites: $target suite $( [ $status -eq 0 ] && echo passed || echo FAILED) in $(( $(date +%s) - start )) s"
  return $status
}

status=0
suite win64 "$@" || status=1
if ! why=$(deps/runs-32bit.sh); then
  echo "run-suites: win32 suite skipped: $why"
elif ! why=$(wine_loader win32 2>&1 >/dev/null); then
  echo "run-suites: win32 suite skipped: ${why#wine-prefix: }"
else
  suite win32 "$@" || status=1
fi
exit $status

#!/usr/bin/env bash
# runs-32bit.sh: does this machine execute 32-bit x86 code?
#
# Exit 0 when it does. Otherwise exit 1 and print one line saying why on
# standard output, for the caller to pass on. Some kernels of our kind execute
# i386 programs and some do not ("Exec format error"), so this is measured,
# never assumed: a four-instruction i386 program that exits with 42, made with
# nothing but binutils. deps/install-packages.sh asks it before installing
# Wine's 32-bit side, tests/run-suites.sh before running the win32 suite.
set -uo pipefail

dir=$(mktemp -d) || { echo "no temporary folder for the 32-bit probe"; exit 1; }
trap 'rm -rf "$dir"' EXIT

printf '.globl _start\n_start:\n movl $1, %%eax\n movl $42, %%ebx\n int $0x80\n' >"$dir/probe.s"
if ! as --32 -o "$dir/probe.o" "$dir/probe.s" 2>"$dir/err" || ! ld -m elf_i386 -o "$dir/probe" "$dir/probe.o" 2>>"$dir/err"; then
  echo "the 32-bit probe could not be assembled ($(head -n1 "$dir/err"))"
  exit 1
fi

"$dir/probe" 2>"$dir/err"
rc=$?
[ $rc -eq 42 ] && exit 0
why=$(sed -n 's/.*: //p' "$dir/err" | head -n1)
if [ -n "$why" ]; then
  echo "this machine does not execute 32-bit x86 code (an i386 program failed: $why)"
else
  echo "this machine does not execute 32-bit x86 code (an i386 program exited with $rc, not 42)"
fi
exit 1

#!/usr/bin/env bash
# check-converter-choice.sh SETUP.exe WORK_DIR
# The win32 installer, installed silently as an administrator's script would,
# into a fresh 64-bit Wine prefix (64-bit Windows) and a fresh WINEARCH=win32
# one (32-bit Windows): the 32-bit Quandril.exe both times, beside a PE32+
# core\mirovex.exe on 64-bit Windows and a PE32 one on 32-bit Windows; the
# silent uninstaller then removes it. The prefixes are made anew each run
# under WORK_DIR, so they always match the Wine that is installed.
set -uo pipefail
setup=$(realpath "${1:?usage: check-converter-choice.sh SETUP.exe WORK_DIR}")
work=${2:?usage: check-converter-choice.sh SETUP.exe WORK_DIR}
mkdir -p "$work"
work=$(cd "$work" && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe="
unset DISPLAY  # nothing is shown: the installer and the uninstaller run silently

# The machine field of a PE file's header: 014c (PE32, i386) or 8664 (PE32+, x86-64).
machine() {
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ') || return 1
  od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' '
}

failures=0
check() {  # what expected actual
  if [ "$2" = "$3" ]; then
    echo "check-converter-choice: ok: $1 ($3)"
  else
    echo "check-converter-choice: FAILED: $1: expected $2, found ${3:-nothing}" >&2
    failures=$((failures + 1))
  fi
}

for arch in win64 win32; do
  prefix=$work/wineprefix-$arch-windows
  rm -rf "$prefix"
  export WINEPREFIX=$prefix WINEARCH=$arch
  if ! wineboot -i >/dev/null 2>&1; then
    echo "check-converter-choice: FAILED: cannot make a $arch Wine prefix" >&2
    failures=$((failures + 1))
    continue
  fi
  folder=$prefix/drive_c/Quandril
  wine "$setup" /S '/D=C:\Quandril' >/dev/null 2>&1
  code=$?
  wineserver -w
  check "$arch Windows: silent install exit code" 0 "$code"
  check "$arch Windows: Quandril.exe" 014c "$(machine "$folder/Quandril.exe" 2>/dev/null)"
  expected=8664
  [ $arch = win32 ] && expected=014c
  check "$arch Windows: core\\mirovex.exe" $expected "$(machine "$folder/core/mirovex.exe" 2>/dev/null)"
  wine "$folder/Uninstall.exe" /S >/dev/null 2>&1
  wineserver -w
  check "$arch Windows: after the silent uninstall, core\\mirovex.exe" gone \
    "$([ -e "$folder/core/mirovex.exe" ] && echo present || echo gone)"
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  rm -rf "$prefix"
done
[ $failures = 0 ]

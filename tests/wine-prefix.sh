# Sourced by the build tree's wine-run and by tests/wine-session.sh: the
# Wine environment of our test runs, the loader of each target, and prefixes
# that are made anew whenever the Wine that made them has changed.
#
# Every prefix is a 64-bit one (WINEARCH=win64): the win64 build runs in it
# natively and the win32 build through WoW64, as a 32-bit program runs on
# 64-bit Windows (see tests/wine-session.sh).

export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
# No Mono or Gecko: nothing of ours needs them, and their installers would prompt.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# The loader that runs a target's programs, named explicitly: `wine` means the
# 32-bit loader once wine32 is installed, and the win64 tests must not depend
# on whether it is.
wine_loader() {
  local candidate
  case "$1" in
    win64) for candidate in /usr/lib/wine/wine64 "$(command -v wine64)"; do
             [ -n "$candidate" ] && [ -x "$candidate" ] && { echo "$candidate"; return 0; }
           done
           echo "wine-prefix: no 64-bit Wine loader (install wine64)" >&2 ;;
    win32) for candidate in /usr/lib/wine/wine "$(command -v wine32)"; do
             [ -n "$candidate" ] && [ -x "$candidate" ] && { echo "$candidate"; return 0; }
           done
           echo "wine-prefix: no 32-bit Wine loader: the win32 build runs only where wine32:i386 is installed" \
                "(deps/install-packages.sh installs it where this machine executes 32-bit code)" >&2 ;;
    *) echo "wine-prefix: unknown target '$1'" >&2 ;;
  esac
  return 1
}

# What makes a prefix: the Wine version and the Wine architectures installed.
# A prefix made by wine64 alone fails once wine32 is there ("could not load
# kernel32.dll"), so both count, whichever loader a target uses.
wine_prefix_maker() {
  local loader arches=
  loader=$(wine_loader win32 2>/dev/null) && arches="win32"
  loader=$(wine_loader win64 2>/dev/null) || { echo "wine-prefix: no 64-bit Wine loader (install wine64)" >&2; return 1; }
  arches="${arches:+$arches }win64"
  printf 'wine=%s\narchitectures=%s\nWINEARCH=%s\n' "$("$loader" --version)" "$arches" "$WINEARCH"
}

# Makes $WINEPREFIX ready: kept when the record inside it matches the Wine
# installed now, made anew otherwise (never reused). Concurrent callers wait on
# one lock per prefix.
wine_prefix_ready() {
  local maker record=$WINEPREFIX/.quandril-made
  maker=$(wine_prefix_maker) || return 1
  [ -f "$record" ] && [ "$(cat "$record")" = "$maker" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ -f "$record" ] && [ "$(cat "$record")" = "$maker" ]; then exit 0; fi
    if [ -e "$WINEPREFIX" ]; then
      if [ ! -f "$WINEPREFIX/system.reg" ] && [ -n "$(ls -A "$WINEPREFIX")" ]; then
        echo "wine-prefix: $WINEPREFIX is not a Wine prefix; not replacing it" >&2
        exit 1
      fi
      echo "wine-prefix: making $WINEPREFIX anew (the Wine that made it has changed)" >&2
      wineserver -k >/dev/null 2>&1
      wineserver -w >/dev/null 2>&1
      rm -rf "$WINEPREFIX"
    fi
    "$(wine_loader win64)" wineboot -i >/dev/null 2>&1 || { echo "wine-prefix: wineboot failed in $WINEPREFIX" >&2; exit 1; }
    wineserver -w >/dev/null 2>&1
    printf '%s\n' "$maker" >"$record"
  ) 9>"$WINEPREFIX.lock"
}

#!/usr/bin/env bash
# check-source-zip.sh ZIP SOURCE_DIR DEPS_PREFIX
# Checks the GPL source archive: every file git tracks in SOURCE_DIR is in it
# with the same bytes, and so is each Debian source package that
# deps/build-deps.sh built from (the FFmpeg and x264 the prefix was built
# with), each file matching the SHA-256 its .dsc gives.
set -euo pipefail
zip=${1:?zip}
src=$(cd "${2:?source dir}" && pwd)
prefix=${3:?deps prefix}
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$zip" ] || fail "$zip was not built"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
top=$(echo "$work"/Quandril-*-source)
[ -d "$top/quandril" ] && [ -d "$top/third-party" ] || fail "unexpected layout: $(ls "$work")"

# The project: tracked files, byte for byte.
missing=0
while IFS= read -r -d '' f; do
  [ -e "$src/$f" ] || continue
  cmp -s "$src/$f" "$top/quandril/$f" || { echo "not in the archive as built: $f" >&2; missing=1; }
done < <(git -C "$src" ls-files -z)
[ $missing = 0 ] || fail "project files missing or different"
[ -f "$top/quandril/deps/build-deps.sh" ] || fail "the build scripts are missing"

# The packages the converter's libraries were built from: the source trees
# that build-deps.sh unpacked carry the versions.
debsrc=$(cd "$prefix/.." && pwd)/src
for pkg in ffmpeg x264; do
  dir=$(find "$debsrc" -maxdepth 1 -type d -name "$pkg-[0-9]*" | head -n1)
  [ -n "$dir" ] || fail "no $pkg source tree in $debsrc"
  upstream=${dir##*/$pkg-}
  dsc=$(ls "$top/third-party/${pkg}_${upstream}"*.dsc 2>/dev/null | head -n1)
  [ -n "$dsc" ] || fail "the $pkg $upstream source package is not in the archive"
done
for dsc in "$top"/third-party/*.dsc; do
  awk '/^Checksums-Sha256:/ {f=1; next} /^[^ ]/ {f=0} f && NF==3 {print $1 "  " $3}' "$dsc" > "$work/sums"
  [ -s "$work/sums" ] || fail "$dsc lists no files"
  (cd "$top/third-party" && sha256sum -c --quiet "$work/sums") || fail "files of $(basename "$dsc") differ from it"
done
echo "source archive ok: $(unzip -l "$zip" | tail -1)"

#!/usr/bin/env bash
# make-source-zip.sh SOURCE_DIR DEPS_PREFIX OUT_ZIP VERSION
# Builds the GPL source archive published beside the installers,
# OUT_ZIP = Quandril-VERSION-source.zip, with one folder
# Quandril-VERSION-source/ holding
#   quandril/      this project's source: every file git tracks, as it is in
#                  SOURCE_DIR (the tree the programs were built from)
#   third-party/   the Debian source packages (.dsc and the files it names)
#                  that deps/build-deps.sh unpacked and built: FFmpeg, x264,
#                  and whatever else it fetched, from DEPS_PREFIX/../src
# Does nothing when the inputs are those of the archive already built.
set -euo pipefail
src=$(cd "${1:?source dir}" && pwd)
prefix=${2:?deps prefix}
out=${3:?output zip}
version=${4:?version}
debsrc=$(cd "$prefix/.." && pwd)/src

fail() { echo "make-source-zip: $*" >&2; exit 1; }
[ -d "$debsrc" ] || fail "no source packages in $debsrc (run deps/build-deps.sh)"
if ! git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  echo "make-source-zip: note: $src is not a git checkout; no source archive is made" >&2
  exit 0
fi

# Every source package in the cache, with the files its .dsc lists.
packages=()
for dsc in "$debsrc"/*.dsc; do
  [ -f "$dsc" ] || continue
  packages+=("$dsc")
  while read -r name; do
    [ -f "$debsrc/$name" ] || fail "$dsc names $name, which is missing"
    packages+=("$debsrc/$name")
  done < <(awk '/^Files:/ {f=1; next} /^[^ ]/ {f=0} f && NF==3 {print $3}' "$dsc")
done
[ ${#packages[@]} -gt 0 ] || fail "no .dsc in $debsrc"
for needed in ffmpeg x264; do
  ls "$debsrc"/${needed}_*.dsc >/dev/null 2>&1 || fail "the $needed source package is missing from $debsrc"
done

mapfile -d '' tracked < <(git -C "$src" ls-files -z)
stamp=$out.inputs
inputs=$( (cd "$src" && sha256sum -- "${tracked[@]}" 2>/dev/null; sha256sum -- "${packages[@]}"; echo "$version") | sha256sum)
if [ -f "$out" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$inputs" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
top=$work/Quandril-$version-source
mkdir -p "$top/quandril" "$top/third-party"
(cd "$src" && for f in "${tracked[@]}"; do [ -e "$f" ] && printf '%s\0' "$f"; done) |
  (cd "$src" && xargs -0 cp --parents -t "$top/quandril")
cp "${packages[@]}" "$top/third-party/"
cat > "$top/README.txt" <<TEXT
Quandril $version - complete corresponding source

quandril/      the source of Quandril.exe, brivaneupdate.dll and the converter
               core/mirovex.exe, with the scripts that build them
               (README.md: "make package"; deps/build-deps.sh builds x264 and
               FFmpeg from the packages below).
third-party/   the Debian source packages the converter was built from;
               unpack each with "dpkg-source -x <name>.dsc".
TEXT
mkdir -p "$(dirname "$out")"
rm -f "$out.tmp"
(cd "$work" && TZ=UTC zip -q -r -X -9 "$out.tmp" "Quandril-$version-source")
mv -f "$out.tmp" "$out"
echo "$inputs" > "$stamp"
echo "make-source-zip: $out"

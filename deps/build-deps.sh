#!/usr/bin/env bash
# Cross-compiles zlib, x264 and a minimal FFmpeg as static libraries for one target,
# from Debian's source packages, into a cache outside the build tree.
#
#   deps/build-deps.sh win32|win64      prints the install prefix on stdout
#
# The prefix is keyed on the package versions, this script and the compiler,
# so a second build, or a fresh clone on the same machine, reuses it, and a
# changed configuration builds anew. QUANDRIL_DEPS_CACHE moves the cache.
set -euo pipefail

target=${1:?usage: build-deps.sh win32|win64}
case "$target" in
  win32) host=i686-w64-mingw32;   ffarch=x86;    ;;
  win64) host=x86_64-w64-mingw32; ffarch=x86_64; ;;
  *) echo "build-deps: unknown target '$target'" >&2; exit 2 ;;
esac

cache=${QUANDRIL_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quandril-deps}
jobs=$(nproc)
here=$(cd "$(dirname "$0")" && pwd)

log() { echo "build-deps[$target]: $*" >&2; }

# Two clones on one machine (a build beside a test run) share the cache: the
# second waits here for the first instead of building into the same folders.
mkdir -p "$cache"
exec 9>"$cache/.lock"
if ! flock -n 9; then
  log "waiting for another build of the cache to finish"
  flock 9
fi

# --- sources -----------------------------------------------------------------
src=$cache/src
# The newest version first; an older one of the same release when a mirror
# lacks the newest (a security update's pool is not mirrored everywhere).
fetch_source() {
  local pkg=$1
  local dir version
  dir=$(find "$src" -maxdepth 1 -type d -name "$pkg-[0-9]*" 2>/dev/null | head -n1)
  if [ -z "$dir" ]; then
    log "fetching the $pkg source package"
    mkdir -p "$src"
    if ! (cd "$src" && apt-get source -qq "$pkg" >/dev/null 2>&1); then
      for version in $(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -u -r -V); do
        (cd "$src" && apt-get source -qq "$pkg=$version" >/dev/null 2>&1) && break
      done
    fi
    dir=$(find "$src" -maxdepth 1 -type d -name "$pkg-[0-9]*" | head -n1)
    [ -n "$dir" ] || {
      log "apt-get source $pkg failed (is there a deb-src entry? run deps/install-packages.sh)"; exit 1; }
  fi
  echo "$dir"
}
# Concurrent callers: one fetch of the sources at a time, one build per target.
mkdir -p "$cache"
exec 8>"$cache/.lock-src"
flock 8
ffsrc=$(fetch_source ffmpeg)
x264src=$(fetch_source x264)
zlibsrc=$(fetch_source zlib)
flock -u 8
exec 9>"$cache/.lock-$target"
flock 9

# --- configuration -----------------------------------------------------------
x264_flags=(
  --host=$host --cross-prefix=$host- --enable-static --disable-cli
  --disable-opencl --disable-lavf --disable-swscale --disable-ffms
  --disable-gpac --disable-lsmash --disable-bashcompletion --enable-pic
)

ff_components=(
  --enable-demuxer=flv,mov
  --enable-decoder=flv,vp6,vp6a,vp6f,flashsv,flashsv2,h264,mpeg4,mp3,mp3float,aac,aac_fixed,nellymoser,adpcm_swf,pcm_s16le,pcm_s16be,pcm_u8,pcm_s8,pcm_alaw,pcm_mulaw,speex
  --enable-parser=h264,aac,mpegaudio,vp6,mpeg4video
  --enable-encoder=libx264,aac
  --enable-muxer=mp4,mov
  --enable-protocol=file,pipe
  --enable-bsf=h264_mp4toannexb,aac_adtstoasc,extract_extradata
  --enable-filter=scale,fps,aresample,aformat,format,setdar,setsar,null,anull,buffer,buffersink,abuffer,abuffersink,trim,atrim,setpts,asetpts,nullsink,anullsink,copy,acopy
)
ff_flags=(
  --arch=$ffarch --target-os=mingw32 --cross-prefix=$host- --enable-cross-compile
  --cc=$host-gcc-posix --cxx=$host-g++-posix
  --pkg-config=pkg-config --pkg-config-flags=--static
  --enable-static --disable-shared --enable-gpl --enable-version3
  --disable-autodetect --enable-w32threads --enable-zlib
  --disable-everything --disable-doc --disable-network --disable-debug
  --disable-ffplay --disable-ffprobe --enable-ffmpeg
  --enable-avcodec --enable-avformat --enable-avfilter --enable-swscale --enable-swresample
  --disable-avdevice --disable-postproc
  --enable-libx264
  "${ff_components[@]}"
)

ffver=$(basename "$ffsrc")
x264ver=$(basename "$x264src")
zlibver=$(basename "$zlibsrc")
ccver=$($host-gcc-posix --version | head -n1)
# Bump when the build steps below change in a way the flags do not show.
recipe=2
key=$(printf '%s\n' "$recipe" "$ffver" "$x264ver" "$zlibver" "$ccver" "${x264_flags[@]}" "${ff_flags[@]}" |
      sha256sum | cut -c1-16)
prefix=$cache/$target-$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

log "building into $prefix ($ffver, $x264ver, $zlibver)"
work=$cache/work-$target-$key
rm -rf "$work" "$prefix"
mkdir -p "$work"

# zlib, for the Screen Video decoders and compressed MOV headers: its own
# build scripts do not cross-compile for MinGW, and its fifteen sources need
# no configuration, so they are compiled directly.
mkdir -p "$work/zlib" "$prefix/lib/pkgconfig" "$prefix/include"
(
  cd "$work/zlib"
  objs=()
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
           inftrees trees uncompr zutil; do
    $host-gcc-posix -O2 -c "$zlibsrc/$c.c" -o "$c.o"
    objs+=("$c.o")
  done
  $host-ar rcs "$prefix/lib/libz.a" "${objs[@]}"
  cp "$zlibsrc/zlib.h" "$zlibsrc/zconf.h" "$prefix/include/"
  zv=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$zlibsrc/zlib.h")
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
    'Name: zlib' 'Description: zlib compression library' "Version: $zv" \
    'Libs: -L${libdir} -lz' 'Cflags: -I${includedir}' >"$prefix/lib/pkgconfig/zlib.pc"
) >"$work/zlib-build.log" 2>&1 || { log "zlib failed; see $work/zlib-build.log"; exit 1; }

# x264 (its configure runs in the tree, so each target builds a copy).
cp -a "$x264src" "$work/x264"
(
  cd "$work/x264"
  CC=$host-gcc-posix ./configure --prefix="$prefix" "${x264_flags[@]}" >"$work/x264-configure.log" 2>&1
  make -j"$jobs" >"$work/x264-make.log" 2>&1
  make install-lib-static >>"$work/x264-make.log" 2>&1
) || { log "x264 failed; see $work/x264-*.log"; exit 1; }

# FFmpeg, out of tree from a private copy (a configured source tree refuses
# out-of-tree builds).
cp -a "$ffsrc" "$work/ffmpeg-src"
mkdir -p "$work/ffmpeg-build"
(
  cd "$work/ffmpeg-build"
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= \
    "$work/ffmpeg-src/configure" --prefix="$prefix" "${ff_flags[@]}" \
      --extra-cflags="-I$prefix/include" --extra-ldflags="-L$prefix/lib -static" \
      >"$work/ffmpeg-configure.log" 2>&1
  make -j"$jobs" >"$work/ffmpeg-make.log" 2>&1
  make install >>"$work/ffmpeg-make.log" 2>&1
) || { log "FFmpeg failed; see $work/ffmpeg-*.log"; exit 1; }

# The stock ffmpeg.exe stays beside the libraries for the converter benchmark.
touch "$prefix/.complete"
rm -rf "$work"
log "done"
echo "$prefix"

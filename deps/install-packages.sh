#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and
# only those that are missing. Idempotent; quiet when there is nothing to do.
set -euo pipefail

packages=(
  cmake make pkg-config nasm dpkg-dev xz-utils
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64 xvfb xauth imagemagick
  googletest ffmpeg
  nsis zip python3 python3-xlib binutils
)

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Where this machine executes 32-bit x86 code, Wine's 32-bit side
# (wine32:i386) is installed so the shipping win32 build is tested too; where
# it does not, we go on with the win64 suite alone. deps/runs-32bit.sh finds
# out; tests/run-suites.sh asks it the same question.
want_wine32=0
if why=$("$(dirname "$0")/runs-32bit.sh"); then
  want_wine32=1
else
  echo "install-packages: not installing wine32, only the win64 build will be tested: $why"
fi

missing=()
need_update=0
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done

if [ $want_wine32 -eq 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    sudo_if_needed dpkg --add-architecture i386
    need_update=1
  fi
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed' || missing+=("wine32:i386")
fi

# apt-get source needs deb-src entries beside the deb ones.
need_src=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  need_src=1
fi

if [ ${#missing[@]} -eq 0 ] && [ $need_src -eq 0 ] && [ $need_update -eq 0 ]; then
  exit 0
fi

if [ $need_src -eq 1 ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sudo_if_needed sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
  elif [ -f /etc/apt/sources.list ]; then
    sudo_if_needed sh -c "grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >> /etc/apt/sources.list"
  fi
fi

echo "install-packages: installing ${missing[*]:-source entries}"
sudo_if_needed apt-get -o DPkg::Lock::Timeout=600 update -qq
if [ ${#missing[@]} -gt 0 ]; then
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
fi

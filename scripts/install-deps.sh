#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, without asking:
# the i386 architecture, the MinGW-w64 posix cross compilers, Wine with its 32-bit
# part, xvfb, socat, cmake, GoogleTest's sources and clang (the thread-safety check
# compiles the library for the same target with it). Skips what is already there.
# Packages named as arguments are installed as well (the release tools, say).
set -euo pipefail
packages=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev wine wine32:i386
          xvfb xauth socat cmake make googletest fonts-dejavu-core procps
          imagemagick fonts-wine clang-14 "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

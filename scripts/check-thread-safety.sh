#!/usr/bin/env bash
# The library's lock discipline checked by the compiler: clang's thread-safety
# analysis over every source of the shipped library (both back-ends), for the same
# 32-bit Windows target with the MinGW-w64 headers and C++ library of the cross
# toolchain. Syntax only: nothing is built, and the GCC build stays what it is. Any
# warning fails the run.
#
#   scripts/check-thread-safety.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
clang=${CD_CLANG:-clang++-14}
command -v "$clang" >/dev/null || clang=clang++
gcc=i686-w64-mingw32-g++-posix
gccver=$($gcc -dumpversion)
cxxinc=/usr/lib/gcc/i686-w64-mingw32/$gccver/include/c++
[ -d "$cxxinc" ] || cxxinc=/usr/lib/gcc/i686-w64-mingw32/${gccver%%.*}-posix/include/c++

flags=(--target=i686-w64-windows-gnu -fsyntax-only -std=c++17 --sysroot=/usr/i686-w64-mingw32
       -nostdinc++ -isystem "$cxxinc" -isystem "$cxxinc/i686-w64-mingw32" -isystem "$cxxinc/backward"
       -DNOMINMAX -DWIN32_LEAN_AND_MEAN -DWINVER=0x0501 -D_WIN32_WINNT=0x0501
       -Wthread-safety -Wthread-safety-beta -Werror)
for d in library ui config runtime display serial logging; do flags+=(-I "$root/$d"); done

sources=()
for d in runtime config logging serial display ui library; do
  for f in "$root/$d"/*.cpp; do sources+=("$f"); done
done

failed=0
for backend in component direct; do
  extra=()
  [ $backend = direct ] && extra=(-DCD_DIRECT_BACKEND)
  for f in "${sources[@]}"; do
    # The direct back-end changes only what the library's own sources compile.
    [ $backend = direct ] && [[ $f != "$root/library/"* ]] && continue
    "$clang" "${flags[@]}" "${extra[@]}" "$f" || { echo "thread-safety: $backend: ${f#$root/}" >&2; failed=1; }
  done
done
exit $failed

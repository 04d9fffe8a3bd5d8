#!/usr/bin/env bash
# Installs what is missing, builds everything in build/, and runs every test program
# under Wine in a fresh prefix. Dialog tests need an X display: the whole run goes
# under xvfb-run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/test-native.sh"  # the pure code under the sanitizers, and the fuzz targets
"$root/scripts/check-thread-safety.sh"  # the library's locks, checked by clang
source "$root/scripts/env.sh"
trap cd_wine_cleanup EXIT
build=${CD_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
cd_wine_init
cd "$build"
xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j"${CD_TEST_JOBS:-4}" "$@"

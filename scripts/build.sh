#!/usr/bin/env bash
# Installs what is missing and builds the library and its tools in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${CD_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "Built: $build/library/CustomerDisplay.dll"
i686-w64-mingw32-objdump -p "$build/library/CustomerDisplay.dll" | grep 'DLL Name' || true

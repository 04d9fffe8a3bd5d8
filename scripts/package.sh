#!/usr/bin/env bash
# Makes the release an integrator takes to a till: one archive in dist/ named with the
# library's version, holding both builds of CustomerDisplay.dll (the component build at
# the top, the direct build in direct/), the host tool CdHost.exe with its example
# sessions, DisplayEmulator.exe, the installation text and the checksums of them all.
# The programs go in stripped; their symbols are kept in a second archive next to it
# (not for the till), one .debug file per program, linked to it by name and checksum
# (.gnu_debuglink), so that a crash address can still be resolved:
#
#   i686-w64-mingw32-addr2line -f -e CustomerDisplay.dll 0x6F3C16C0
#   (with CustomerDisplay.dll.debug next to the DLL)
#
#   scripts/package.sh [--build-dir DIR] [--no-build] [--out DIR]
#
# By default it configures and builds the release in build-release/ (RelWithDebInfo:
# -O2 and full symbols, of which the package keeps none) and writes to dist/.
# --no-build packages what an existing build folder (--build-dir) holds as it is: the
# tests use it on the build they have just made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=""
no_build=0
out=$root/dist
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$(cd "$2" && pwd); shift 2 ;;
    --no-build) no_build=1; shift ;;
    --out) mkdir -p "$2"; out=$(cd "$2" && pwd); shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ "$no_build" = 1 ] && [ -z "$build" ]; then
  echo "--no-build needs --build-dir" >&2
  exit 2
fi
build=${build:-$root/build-release}

programs=(library/CustomerDisplay.dll library/direct/CustomerDisplay.dll
          host/tool/CdHost.exe emulator/tool/DisplayEmulator.exe)
if [ "$no_build" = 0 ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" \
        --target CustomerDisplay CustomerDisplayDirect CdHost DisplayEmulator >/dev/null
fi
for p in "${programs[@]}"; do
  [ -f "$build/$p" ] || { echo "missing $build/$p: build first" >&2; exit 1; }
done

# The one version number: 200 is version 2.00, file version 2.0.0.0.
number=$(sed -n 's/^#define CD_LIBRARY_VERSION \([0-9][0-9]*\)$/\1/p' "$root/library/Version.h")
[ -n "$number" ] || { echo "no CD_LIBRARY_VERSION in library/Version.h" >&2; exit 1; }
version=$((number / 100)).$(printf '%02d' $((number % 100)))
file_version=$((number / 100)).$((number % 100)).0.0
name=CustomerDisplay-$version

work=$(mktemp -d /tmp/cd-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
stage=$work/$name
symbols=$work/$name-symbols
mkdir -p "$stage/direct" "$stage/sessions" "$symbols/direct"

# Place in the package of each program.
place() {
  case "$1" in
    library/CustomerDisplay.dll) echo CustomerDisplay.dll ;;
    library/direct/CustomerDisplay.dll) echo direct/CustomerDisplay.dll ;;
    *) basename "$1" ;;
  esac
}
for p in "${programs[@]}"; do
  target=$(place "$p")
  cp "$build/$p" "$stage/$target"
  i686-w64-mingw32-objcopy --only-keep-debug "$stage/$target" "$symbols/$target.debug"
  i686-w64-mingw32-strip --strip-all "$stage/$target"
  # The link holds the .debug file's name and checksum; the debugger looks for it
  # next to the program.
  (cd "$(dirname "$stage/$target")" &&
   i686-w64-mingw32-objcopy --add-gnu-debuglink="$symbols/$target.debug" "$(basename "$target")")
done
cp "$root"/host/tool/sessions/*.cds "$stage/sessions/"

# Texts for Windows: CRLF line ends.
sed -e "s/@VERSION@/$version/g" -e "s/@FILE_VERSION@/$file_version/g" \
    -e "s/@VERSION_NUMBER@/$number/g" -e 's/$/\r/' "$root/release/INSTALL.txt" >"$stage/INSTALL.txt"
for f in "$stage"/sessions/*.cds; do sed -i -e 's/\r$//' -e 's/$/\r/' "$f"; done
(cd "$stage" && find . -type f ! -name SHA256SUMS.txt | sed 's|^\./||' | LC_ALL=C sort |
   xargs sha256sum | sed 's/$/\r/' >SHA256SUMS.txt)
(cd "$symbols" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS.txt)

# Zip, which Windows opens by itself; cmake is here already, no zip tool needed.
mkdir -p "$out"
archive() {  # $1 folder, $2 archive
  rm -f "$2"
  (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort >"$work/files" &&
   cmake -E tar cf "$2" --format=zip --files-from="$work/files")
  (cd "$(dirname "$2")" && sha256sum "$(basename "$2")" >"$(basename "$2").sha256")
}
archive "$stage" "$out/$name.zip"
archive "$symbols" "$out/$name-symbols.zip"
echo "Package: $out/$name.zip"
echo "Symbols: $out/$name-symbols.zip (keep with the release; not for the till)"

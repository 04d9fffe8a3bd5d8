#!/usr/bin/env bash
# Two builds of one commit give the same bytes: the sources are copied into another
# folder, the shipped programs are built there in a build folder of another name, and
# the programs, then the archives scripts/package.sh makes of each build, must match
# those of BUILD_DIR byte for byte. Only the shipped programs are built the second
# time, with the commit BUILD_DIR was built from (the copy has no repository).
#
#   reproducible-test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/cd-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

state=$build/generated/SourceState.h
commit=$(sed -n 's/^#define CD_COMMIT "\(.*\)"$/\1/p' "$state")
commit_time=$(sed -n 's/^#define CD_COMMIT_TIME \([0-9]*\)$/\1/p' "$state")
[ -n "$commit" ] && [ -n "$commit_time" ] || fail "no commit in $state"

echo "== the sources copied to another folder"
other_src=$work/elsewhere/sources
mkdir -p "$other_src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar cf - --no-recursion) |
  tar xf - -C "$other_src"

echo "== the shipped programs built there"
other=$work/elsewhere/another-build
programs=(library/CustomerDisplay.dll library/direct/CustomerDisplay.dll host/tool/CdHost.exe
          emulator/tool/DisplayEmulator.exe)
cmake -S "$other_src" -B "$other" -DCMAKE_TOOLCHAIN_FILE="$other_src/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCD_SOURCE_COMMIT="$commit" -DCD_SOURCE_COMMIT_TIME="$commit_time" >/dev/null
cmake --build "$other" -j2 --target CustomerDisplay CustomerDisplayDirect CdHost DisplayEmulator >/dev/null
for p in "${programs[@]}"; do
  a=$(sha256sum <"$build/$p"); b=$(sha256sum <"$other/$p")
  [ "$a" = "$b" ] || fail "$p differs between the two builds"
  echo "same: $p ${a%% *}"
done

echo "== the packages of both builds (the .msi aside: wixl writes the clock's time into it)"
"$root/scripts/package.sh" --no-build --build-dir "$build" --out "$work/dist-1" >/dev/null
"$other_src/scripts/package.sh" --no-build --build-dir "$other" --out "$work/dist-2" >/dev/null
files=$(cd "$work/dist-1" && ls | grep -v '\.msi')
[ "$files" = "$(cd "$work/dist-2" && ls | grep -v '\.msi')" ] || fail "the packages hold other files"
[ "$(echo "$files" | grep -c '\.zip$')" = 2 ] || fail "not both archives: $files"
for f in $files; do
  cmp -s "$work/dist-1/$f" "$work/dist-2/$f" || fail "$f differs between the two builds"
  echo "same: $f"
done
echo "PASS: commit $commit, built twice, the same bytes"

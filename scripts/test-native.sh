#!/usr/bin/env bash
# The pure code under AddressSanitizer and UndefinedBehaviorSanitizer, no recovery:
# installs clang and its sanitizer and fuzzer run-times when missing, builds native/
# in build-native/, runs the unit tests there, then every fuzz target for a short time
# from its seed corpus. A sanitizer report or a fuzzer finding fails the run; the
# input that caused it is kept in build-native/findings/.
#
#   scripts/test-native.sh [--build-only]
#   CD_FUZZ_SECONDS=N   seconds per fuzz target (default 10; 0 runs no fuzzing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CD_NATIVE_BUILD_DIR:-$root/build-native}
seconds=${CD_FUZZ_SECONDS:-10}

packages=(clang-14 libclang-rt-14-dev cmake make googletest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S "$root/native" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
[ "${1:-}" = --build-only ] && exit 0

# Every report ends the program with a failure, and says where.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure)

[ "$seconds" -gt 0 ] || exit 0
failed=()
for target in $(cd "$root/native/fuzz" && ls *.cpp | sed 's/\.cpp$//'); do
  if ! "$root/scripts/fuzz.sh" "$target" "$seconds" > "$build/fuzz-$target.log" 2>&1; then
    failed+=("$target")
    tail -n 60 "$build/fuzz-$target.log"
  fi
  grep -h '^fuzz:' "$build/fuzz-$target.log" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]} (inputs in $build/findings/)" >&2
  exit 1
fi

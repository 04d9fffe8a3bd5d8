#!/usr/bin/env bash
# Runs one fuzz target of native/fuzz/ for a while (default ten minutes), from its seed
# corpus and its dictionary, under the sanitizers. New inputs that reach new code go to
# build-native/corpus/TARGET; an input that finds a fault goes to build-native/findings/
# and the exit status is not 0. The last line gives the executions per second and in all.
#
#   scripts/fuzz.sh TARGET [SECONDS]      (targets: ls native/fuzz/*.cpp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CD_NATIVE_BUILD_DIR:-$root/build-native}
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-600}
program=$build/fuzz_$target
[ -f "$root/native/fuzz/$target.cpp" ] || { echo "no fuzz target $target" >&2; exit 2; }
[ -x "$program" ] || "$root/scripts/test-native.sh" --build-only

corpus=$build/corpus/$target
mkdir -p "$corpus" "$build/findings"
options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1
         -artifact_prefix="$build/findings/$target-")
[ -f "$root/native/fuzz/$target.dict" ] && options+=(-dict="$root/native/fuzz/$target.dict")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
set +e
"$program" "${options[@]}" "$corpus" "$root/native/fuzz/corpus/$target" 2>&1 | tee "$build/fuzz-$target.out" |
  grep -v -E '^#[0-9]+\s+(NEW|REDUCE|pulse)'
status=${PIPESTATUS[0]}
set -e
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$target.out")
speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/fuzz-$target.out")
echo "fuzz: $target ${seconds}s: ${runs:-?} executions, ${speed:-?}/s, exit status $status"
exit "$status"

#!/usr/bin/env bash
# Builds and runs every test: a plain build, then an AddressSanitizer +
# UndefinedBehaviorSanitizer build, then a ThreadSanitizer build of the
# threading tests.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
# ccache hits across clones in other folders: paths are hashed relative to the root.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
stage() { echo "== $1 (at ${SECONDS}s)"; }
JOBS="$(nproc)"

stage "plain build"
"$ROOT/scripts/build.sh" "$ROOT/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWYV_BUILD_BENCH=ON
ctest --test-dir "$ROOT/build/test" --output-on-failure -j "$JOBS"

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
"$ROOT/scripts/build.sh" "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DWYV_SANITIZE=ON -DWYV_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$ROOT/build/asan" --output-on-failure -j "$JOBS"

stage "ThreadSanitizer build (the test programs that run threads)"
WYV_TARGETS="$(cat "$ROOT/scripts/tsan-targets.txt")" "$ROOT/scripts/build.sh" "$ROOT/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DWYV_TSAN=ON -DWYV_BUILD_BENCH=OFF -DWYV_BUILD_APP=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$ROOT/build/tsan" --output-on-failure -j "$JOBS"

if [ -x "$ROOT/scripts/fuzz.sh" ]; then
  stage "short fuzzing runs"
  "$ROOT/scripts/fuzz.sh"
fi
stage "done"

#!/usr/bin/env bash
# scripts/fuzz.sh [seconds]: builds every fuzz/fuzz_*.cpp with clang and
# libFuzzer in build/fuzz and runs each for a short while (20 s unless told,
# or WYV_FUZZ_SECONDS). Fails when a target crashes or leaks.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DIR="$ROOT/build/fuzz"
SECONDS_EACH="${1:-${WYV_FUZZ_SECONDS:-20}}"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$DIR" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWYV_BUILD_FUZZ=ON -DWYV_BUILD_TESTS=OFF -DWYV_BUILD_APP=OFF -DWYV_BUILD_BENCH=OFF >/dev/null
cmake --build "$DIR" --parallel "$(nproc)"

shopt -s nullglob
status=0
for src in "$ROOT"/fuzz/fuzz_*.cpp; do
  name="$(basename "$src" .cpp)"
  bin="$DIR/fuzz/$name"
  [ -x "$bin" ] || { echo "missing fuzz target $name"; status=1; continue; }
  # A private working corpus, seeded from fuzz/corpus/<name> when it exists.
  corpus="$DIR/corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$ROOT/fuzz/corpus/$name" ]; then cp -n "$ROOT/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true; fi
  echo "== fuzzing $name for ${SECONDS_EACH}s"
  if ! (cd "$DIR" && ASAN_OPTIONS=detect_leaks=1 \
        "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -print_final_stats=1 "$corpus" 2>"$DIR/$name.log"); then
    echo "fuzz target $name failed:"; tail -n 60 "$DIR/$name.log"; status=1
  else
    grep -E '^(Done|stat::number_of_executed_units)' "$DIR/$name.log" || true
  fi
done
exit $status

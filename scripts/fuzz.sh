#!/usr/bin/env bash
# scripts/fuzz.sh [seconds]: builds the fuzz targets (every fuzz/fuzz_*.cpp,
# one libFuzzer program wyv_fuzz with a link per target) with clang in
# build/asan, the AddressSanitizer + UndefinedBehaviorSanitizer
# build of the tests (scripts/configs.sh; WYV_FUZZ_BUILT=1 when the caller
# has built it already), and runs them, one per core (at most eight at a
# time), each for the seconds given (or WYV_FUZZ_SECONDS), else for its
# share of a wall-clock budget of WYV_FUZZ_BUDGET seconds (64 unless told),
# at least 4 s each. Fails when a target crashes or leaks.
# Runs start from a fixed random seed (WYV_FUZZ_SEED, 1 unless told), so a
# run explores the same inputs on every machine and a slower machine explores
# a prefix of what a faster one does: a gate that passed before a change
# fails after it only because of the change. WYV_FUZZ_SEED=0 lets libFuzzer
# pick a fresh seed each run, for hunting.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DIR="$ROOT/build/asan"
source "$ROOT/scripts/configs.sh"
shopt -s nullglob
TARGETS=("$ROOT"/fuzz/fuzz_*.cpp)
PARALLEL=$(nproc); (( PARALLEL > 8 )) && PARALLEL=8
BUDGET="${WYV_FUZZ_BUDGET:-64}"
SHARE=$(( ${#TARGETS[@]} > 0 ? BUDGET * PARALLEL / ${#TARGETS[@]} : BUDGET ))
(( SHARE < 4 )) && SHARE=4
SECONDS_EACH="${1:-${WYV_FUZZ_SECONDS:-$SHARE}}"
SEED="${WYV_FUZZ_SEED:-1}"
if [ "${WYV_FUZZ_BUILT:-0}" != 1 ]; then
  WYV_TARGETS=wyv_fuzz "$ROOT/scripts/build.sh" "$DIR" "${SANITIZE_OPTIONS[@]}"
fi

# Runs one target; its verdict goes to <name>.status, its output to <name>.log.
run_one() {
  local src="$1" name bin corpus
  name="$(basename "$src" .cpp)"
  bin="$DIR/fuzz/$name"
  if [ ! -x "$bin" ]; then echo "missing fuzz target" > "$DIR/$name.log"; echo 1 > "$DIR/$name.status"; return; fi
  # A private working corpus, seeded from fuzz/corpus/<name> when it exists.
  corpus="$DIR/corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$ROOT/fuzz/corpus/$name" ]; then cp -n "$ROOT/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true; fi
  if (cd "$DIR" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$bin" -seed="$SEED" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -print_final_stats=1 "$corpus" 2>"$DIR/$name.log"); then
    echo 0 > "$DIR/$name.status"
  else
    echo 1 > "$DIR/$name.status"
  fi
}

echo "== fuzzing ${#TARGETS[@]} targets, ${PARALLEL} at a time, ${SECONDS_EACH}s each, seed ${SEED}"
for src in "${TARGETS[@]}"; do
  while (( $(jobs -rp | wc -l) >= PARALLEL )); do wait -n || true; done
  run_one "$src" &
done
wait

status=0
for src in "${TARGETS[@]}"; do
  name="$(basename "$src" .cpp)"
  if [ "$(cat "$DIR/$name.status" 2>/dev/null)" != 0 ]; then
    echo "fuzz target $name failed:"; tail -n 60 "$DIR/$name.log"; status=1
  else
    echo "$name: $(grep -E '^stat::number_of_executed_units' "$DIR/$name.log" | tr -s ' ' || true)"
  fi
done
exit $status

#!/usr/bin/env bash
# Builds and runs every test configuration (scripts/configs.sh):
#   plain: gcc -O2, every test, and the benchmarks built;
#   AddressSanitizer + UndefinedBehaviorSanitizer: clang, every test, then
#     every libFuzzer target from the same build for a fixed budget;
#   ThreadSanitizer: clang, the tests that start threads.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
source "$ROOT/scripts/configs.sh"
export QT_QPA_PLATFORM=offscreen
# ccache hits across clones in other folders: paths are hashed relative to the root.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
stage() { echo "== $1 (at ${SECONDS}s)"; }
JOBS="$(nproc)"
# The tests start one more program than there are cores: some wait at times
# (child processes killed and reopened, servers and sockets, syncs), and a
# core would stand idle meanwhile.
TEST_JOBS=$((JOBS + 1))

# The tests' scratch folders follow TMPDIR (tests/support/files.h, and the
# engine's temporary tables). Unless the caller chose one, they go to a
# fresh folder on the memory file system when there is one with 1 GiB free
# (the plain tests two at a time peak at about 64 MiB there; the compilers'
# temporary files go there too). The plain tests alone sync about 49,000
# times (managers 20,600, storage 10,300, components 8,800, server 6,600),
# and on a disk each fdatasync waits for the device (1-4 ms on average, at
# times a fifth of a second) while the core stands idle. The same calls are
# made; the crash and power-loss tests model what a sync guarantees through
# the file layer's hook, never through the device.
if [ -z "${TMPDIR:-}" ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
   (( $(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') >= 1024 * 1024 )); then
  TMPDIR="$(mktemp -d /dev/shm/wyv-tests.XXXXXX)"
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi

stage "names that batched compilation could confuse"
python3 "$ROOT/scripts/check-unity-names.py"
stage "paths named by the map and the READMEs"
python3 "$ROOT/scripts/check-doc-paths.py"

stage "plain build"
"$ROOT/scripts/build.sh" "$ROOT/build/test" "${PLAIN_OPTIONS[@]}"
stage "plain tests"
ctest --test-dir "$ROOT/build/test" --output-on-failure -j "$TEST_JOBS"

stage "AddressSanitizer + UndefinedBehaviorSanitizer build, with the fuzz targets"
"$ROOT/scripts/build.sh" "$ROOT/build/asan" "${SANITIZE_OPTIONS[@]}"
stage "AddressSanitizer + UndefinedBehaviorSanitizer tests"
ctest --test-dir "$ROOT/build/asan" --output-on-failure -j "$TEST_JOBS"
stage "fuzzing"
WYV_FUZZ_BUILT=1 "$ROOT/scripts/fuzz.sh"

stage "ThreadSanitizer build (the tests that start threads)"
"$ROOT/scripts/build.sh" "$ROOT/build/tsan" "${TSAN_OPTIONS_CMAKE[@]}"
stage "ThreadSanitizer tests"
ctest --test-dir "$ROOT/build/tsan" --output-on-failure -j "$TEST_JOBS"

echo "== done: ${SECONDS}s in all on ${JOBS} cores"

#!/usr/bin/env bash
# scripts/screenshot.sh [file.png]: builds the desktop tool's tests and saves
# a picture of the main window after a sample run with a fake server
# (drawn offscreen) to the file, by default build/reachtest-window.png.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$(realpath -m "${1:-$ROOT/build/reachtest-window.png}")"
WYV_TARGETS=reachtest_tests "$ROOT/scripts/build.sh" "$ROOT/build/dev" -DWYV_BUILD_BENCH=OFF
QT_QPA_PLATFORM=offscreen REACHTEST_SCREENSHOT="$OUT" \
  "$ROOT/build/dev/tests/app/reachtest_tests" --gtest_filter='MainWindowScreenshot.*' >/dev/null
echo "Saved $OUT"

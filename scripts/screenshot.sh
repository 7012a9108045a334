#!/usr/bin/env bash
# scripts/screenshot.sh [file.png]: builds the desktop tool's tests and saves
# a picture of the main window after a sample run with a fake server
# (drawn offscreen) to the file, by default build/reachtest-window.png.
# Beside it: <name>-attempt.png (the window while the last attempt waits),
# <name>-report.pdf (the run's report) and, with pdftoppm, <name>-report.png
# (the report's first page).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$(realpath -m "${1:-$ROOT/build/reachtest-window.png}")"
WYV_TARGETS=reachtest_tests "$ROOT/scripts/build.sh" "$ROOT/build/dev" -DWYV_BUILD_BENCH=OFF
QT_QPA_PLATFORM=offscreen REACHTEST_SCREENSHOT="$OUT" \
  "$ROOT/build/dev/tests/app/reachtest_tests" --gtest_filter='MainWindowScreenshot.*' >/dev/null
echo "Saved $OUT ${OUT%.png}-attempt.png ${OUT%.png}-report.pdf"
if command -v pdftoppm >/dev/null; then
  pdftoppm -png -r 100 -f 1 -l 1 -singlefile "${OUT%.png}-report.pdf" "${OUT%.png}-report"
  echo "Saved ${OUT%.png}-report.png"
fi

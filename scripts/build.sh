#!/usr/bin/env bash
# scripts/build.sh <build-dir> [extra cmake options...]: configures and builds
# (only the targets named in WYV_TARGETS, when set).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DIR="$1"; shift
cmake -S "$ROOT" -B "$DIR" -G Ninja "$@" >/dev/null
if [ -n "${WYV_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$DIR" --parallel "$(nproc)" --target ${WYV_TARGETS}
else
  cmake --build "$DIR" --parallel "$(nproc)"
fi

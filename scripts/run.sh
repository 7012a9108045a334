#!/usr/bin/env bash
# The main job: installs what is missing, builds everything and starts the
# desktop tool when it has been built.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
"$ROOT/scripts/build.sh" "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DWYV_BUILD_TESTS=OFF
if [ -x "$ROOT/build/release/app/reachtest" ]; then
  exec "$ROOT/build/release/app/reachtest" "$@"
fi
echo "Built everything in build/release."

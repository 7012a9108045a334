#!/usr/bin/env bash
# The main job: installs what is missing, builds everything and starts the
# desktop tool when it has been built, together with a local database server
# on 127.0.0.1 port 12600 (scripts/server.sh) that is stopped when the tool
# closes. With --no-server only the tool is started.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SERVER=1
if [ "${1:-}" = "--no-server" ]; then
  SERVER=0
  shift
fi
"$ROOT/scripts/setup.sh"
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
"$ROOT/scripts/build.sh" "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DWYV_BUILD_TESTS=OFF
APP="$ROOT/build/release/app/reachtest"
if [ -x "$APP" ]; then
  if [ "$SERVER" = 1 ]; then
    exec "$ROOT/scripts/server.sh" with "$APP" "$@"
  fi
  exec "$APP" "$@"
fi
echo "Built everything in build/release."

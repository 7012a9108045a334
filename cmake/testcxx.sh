#!/usr/bin/env bash
# The compiler launcher of the test programs and benchmarks when
# WYV_TEST_CXX_COMPILER names a compiler other than the project's:
#   testcxx.sh <ccache or -> <compiler> <the project's compiler> <its arguments...>
# runs <compiler> (through ccache when given) on the same arguments, less
# the warning switches only gcc knows.
set -euo pipefail
cache="$1" compiler="$2"
shift 3
args=()
for a in "$@"; do
  case "$a" in
    -Wno-subobject-linkage | -Wno-maybe-uninitialized) ;;
    *) args+=("$a") ;;
  esac
done
if [ "$cache" = - ]; then
  exec "$compiler" "${args[@]}"
fi
exec "$cache" "$compiler" "${args[@]}"

#!/usr/bin/env bash
# The compiler launcher of the test programs and benchmarks when
# WYV_TEST_CXX_COMPILER names a compiler other than the project's:
#   testcxx.sh <ccache or -> <compiler> <the project's compiler> <its arguments...>
# runs <compiler> (through ccache when given) on the same arguments, less
# the warning switch only gcc knows that every target is given
# (wyv_add_tests gives no other when a test compiler is set).
set -euo pipefail
cache="$1" compiler="$2"
shift 3
args=()
for a in "$@"; do
  case "$a" in
    -Wno-subobject-linkage) ;;
    *) args+=("$a") ;;
  esac
done
if [ "$cache" = - ]; then
  exec "$compiler" "${args[@]}"
fi
exec "$cache" "$compiler" "${args[@]}"

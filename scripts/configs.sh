# The build configurations of the tests, sourced by test.sh and fuzz.sh.
# Every build compiles its sources in batches of 32 (unity build) and runs
# each test program as 8 shards; the test programs and benchmarks compile
# at -O0, as what they exercise is the engine, not their own code.
COMMON_OPTIONS=(-DWYV_UNITY_BATCH_SIZE=32 -DWYV_TEST_SHARDS=8 -DWYV_TEST_CXX_FLAGS=-O0)

# gcc, the engine and the tool at -O2 without debug information; the test
# programs and benchmarks compiled by clang, which takes about 60 % of gcc's
# time on them.
PLAIN_OPTIONS=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DWYV_BUILD_BENCH=ON
               -DWYV_TEST_CXX_COMPILER=clang++
               "${COMMON_OPTIONS[@]}")

# clang at -O1 with line tables for the sanitizers' reports.
CLANG_OPTIONS=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
               "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" "-DCMAKE_C_FLAGS_DEBUG=-O1 -gline-tables-only"
               -DWYV_BUILD_BENCH=OFF "${COMMON_OPTIONS[@]}")

# AddressSanitizer + UndefinedBehaviorSanitizer for every test, and the
# libFuzzer targets over the same libraries (which carry coverage feedback).
SANITIZE_OPTIONS=("${CLANG_OPTIONS[@]}" -DWYV_SANITIZE=ON -DWYV_BUILD_FUZZ=ON)

# ThreadSanitizer for the test files whose tests start threads (THREADED in
# each test folder's CMakeLists.txt); the tool's Qt tests stay out.
TSAN_OPTIONS_CMAKE=("${CLANG_OPTIONS[@]}" -DWYV_TSAN=ON -DWYV_BUILD_APP=OFF)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

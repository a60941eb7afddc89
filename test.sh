#!/usr/bin/env bash
# Builds the test tree (AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
tools/check_format.sh
build=${JM_TEST_BUILD_DIR:-build/test}
. tools/ccache-env.sh
# Line tables are what the sanitizers' reports need; JM_DEBUG_FLAGS=-g gives a person who debugs
# full variable information.
debug=${JM_DEBUG_FLAGS:--g1}
# The benchmarks are measured in the Release tree (run.sh builds them); the sanitized tree leaves them
# out.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJM_SANITIZE=ON -DJM_BENCH=OFF -DJM_WERROR=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="$debug -O1" -DCMAKE_C_FLAGS_DEBUG="$debug -O1" "${launcher[@]}"
jobs=${JM_JOBS:-$(nproc)}
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"

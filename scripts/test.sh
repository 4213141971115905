#!/usr/bin/env bash
# Builds the engine and its tests with warnings as errors and the address and
# undefined-behaviour sanitizers, then runs every test in parallel.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORV_BUILD_DIR:-$root/build/test}"
jobs="$(nproc)"

"$root/scripts/deps.sh"

# -Og compiles as fast as -O0 under the sanitizers and runs the tests
# faster; line tables (-g1) are all a sanitizer's report needs, and full
# debug information would add a fifth to the compile time.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-Og" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DORV_WERROR=ON -DORV_SANITIZE=ON -DORV_TESTS=ON -DORV_BENCH=OFF
cmake --build "$build" -j "$jobs"
# Two files of one batch, engine or test, that define a file-local
# function of one name compile it as an overload set instead of failing;
# the batches' objects show it.
python3 "$root/scripts/unity-clashes.py" "$build"

# A quarantine of 64 MB instead of 256 still holds the blocks that a test
# frees and then touches again soon after, and spares each sanitized process
# the page faults of cycling its memory through the larger one: a fifth of
# the processor time of the heaviest tests.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:quarantine_size_mb=64"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The test programs run in shards (scripts/shards.sh says why); ctest runs
# the checks that are not test programs.
"$root/scripts/shards.sh" "$build" "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 -R '^(IncludeOrder|SlotNames)\.'

# The thread stress tests again, under ThreadSanitizer, in a build of their own;
# optimised, so that the threads interleave at a realistic pace: -Og runs
# them as fast as -O1 does and compiles a sixth faster.
tsan_build="${ORV_TSAN_BUILD_DIR:-$root/build/tsan}"
cmake -S "$root" -B "$tsan_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-Og" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DORV_WERROR=ON -DORV_TSAN=ON -DORV_TESTS=ON -DORV_BENCH=OFF
cmake --build "$tsan_build" -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$tsan_build" -j "$jobs" -L tsan --output-on-failure --timeout 300 --no-tests=ignore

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

# The thread stress tests run again under ThreadSanitizer, in a build of
# their own; optimised, so that the threads interleave at a realistic pace:
# -Og runs them as fast as -O1 does and compiles a sixth faster.
# That build runs beside everything below at the idle scheduling priority,
# so it takes only the time the cores would otherwise spend idle: the
# sanitized tests wait on disk syncs, child processes, sockets and lock
# time-outs for a fifth of their time, the last shards leave a core free,
# and so do the links. Its output goes to a log, printed once it is over.
tsan_build="${ORV_TSAN_BUILD_DIR:-$root/build/tsan}"
cmake -S "$root" -B "$tsan_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-Og" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DORV_WERROR=ON -DORV_TSAN=ON -DORV_TESTS=ON -DORV_BENCH=OFF
tsan_log="$tsan_build/build.log"
idle=()
if chrt --idle 0 true 2>/dev/null; then
  idle=(chrt --idle 0)
fi
# A session of its own, so that a failure below stops the build whole (ninja
# stops its commands when it is stopped) and its processes can be found.
# Where the kernel groups processes by session for scheduling, a new session
# would share the cores half and half with this one whatever its class: the
# session's group is given the lowest weight from inside it, once it exists.
setsid bash -c 'echo 19 2> /dev/null > /proc/self/autogroup; exec "$@"' bash \
  "${idle[@]}" cmake --build "$tsan_build" -j "$jobs" > "$tsan_log" 2>&1 &
tsan_pid=$!
trap 'kill -- -"$tsan_pid" 2>/dev/null || true' EXIT

cmake --build "$build" -j "$jobs"
# Two files of one batch, engine or test, that define a file-local
# function of one name compile it as an overload set instead of failing;
# the batches' objects show it.
python3 "$root/scripts/unity-clashes.py" "$build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The test programs run in shards (scripts/shards.sh says why); ctest runs
# the checks that are not test programs.
"$root/scripts/shards.sh" "$build" "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 -R '^(IncludeOrder|SlotNames)\.'

# The ThreadSanitizer build started above finishes at the usual priority, so
# that other work on the machine cannot starve it: its session's group gets
# the usual weight back, and its processes (the compilers that its ninja
# starts from now on inherit ninja's) leave the idle class.
echo 0 2> /dev/null > "/proc/$tsan_pid/autogroup" || true
if (( ${#idle[@]} )); then
  for stat in /proc/[0-9]*/stat; do
    read -r fields 2> /dev/null < "$stat" || continue
    # After the command name: state, parent, process group, session (ninja
    # puts each command in a process group of its own).
    read -r _ _ _ session _ <<< "${fields##*) }"
    if [[ "$session" == "$tsan_pid" ]]; then
      pid="${stat#/proc/}"
      chrt --other -a -p 0 "${pid%/stat}" > /dev/null 2>&1 || true
    fi
  done
fi
tsan_status=0
wait "$tsan_pid" || tsan_status=$?
trap - EXIT
if (( tsan_status != 0 )); then
  cat "$tsan_log"
  exit "$tsan_status"
fi
tail -n 1 "$tsan_log"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$tsan_build" -j "$jobs" -L tsan --output-on-failure --timeout 300 --no-tests=ignore

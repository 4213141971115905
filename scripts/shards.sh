#!/usr/bin/env bash
# Runs every sanitized test program of a build in shards, one process per
# shard, about one and a half shards per job at a time. Starting a
# sanitized program of this size costs more than most of its tests (the
# address sanitizer registers every global and the leak check scans the
# heap at exit), so one process per test, as a plain ctest run starts
# them, spends most of its time starting up.
# A failing shard's output is printed whole.
set -uo pipefail
build="$(cd "$1" && pwd)"
jobs="$2"
shards=$(( jobs * 4 ))
# A fifth of the shards' time goes to waiting (disk syncs, child processes,
# sockets, lock time-outs): one shard more per two jobs keeps the cores
# busy meanwhile (on two cores, 300 s instead of 357 s for the same work).
parallel=$(( jobs + (jobs + 1) / 2 ))
# ORV_SHARD_LOGS names a folder that keeps every shard's output (each test
# with its time), for finding the slow ones; otherwise the logs go.
if [[ -n "${ORV_SHARD_LOGS:-}" ]]; then
  logs="$ORV_SHARD_LOGS"
  mkdir -p "$logs"
else
  logs="$(mktemp -d)"
  trap 'rm -rf "$logs"' EXIT
fi

programs=()
for program in "$build"/tests/test_*; do
  [[ -x "$program" && -f "$program" ]] && programs+=("$program")
done

run_shard() {
  local program="$1" index="$2" shards="$3" logs="$4"
  local log="$logs/$(basename "$program").$index.log"
  local start=$SECONDS
  # Each shard has a temporary folder of its own: tests of one program put
  # files of fixed names there (a session's temporary tables), and shards
  # running side by side would meet in a shared one.
  local tmp
  tmp="$(mktemp -d "${TMPDIR:-/tmp}/orv-shard.XXXXXX")"
  if (cd "$(dirname "$program")" &&
      TMPDIR="$tmp" GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$index" timeout 1500 "$program" > "$log" 2>&1); then
    rm -rf "$tmp"
    echo "passed $(basename "$program") shard $index: $(grep -c '^\[       OK \]' "$log") tests in $(( SECONDS - start )) s"
  else
    rm -rf "$tmp"
    echo "FAILED $(basename "$program") shard $index"
    cat "$log"
    return 1
  fi
}
export -f run_shard

# Programs whose tests take a couple of seconds in all run as one shard:
# each further shard would cost a start and an exit (a quarter second of
# sanitizer work) for a share of tests worth less (on two cores, test_base
# and test_platform take 0.4 and 2.2 s of processor time in one shard, 2.6
# and 5.3 s in eight).
single_shard=" test_base test_platform "

for program in "${programs[@]}"; do
  count=$shards
  [[ "$single_shard" == *" $(basename "$program") "* ]] && count=1
  for (( index = 0; index < count; ++index )); do
    printf '%s\0%s\0%s\0' "$program" "$index" "$count"
  done
done | xargs -0 -n 3 -P "$parallel" bash -c 'run_shard "$0" "$1" "$2" '"$logs"

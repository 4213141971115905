#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them (arguments go to each program).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORV_BENCH_DIR:-$root/build/bench}"

"$root/scripts/deps.sh"
# The server benchmarks time PostgreSQL beside the engine (bench only).
if command -v apt-get >/dev/null && ! dpkg -s postgresql-15 libpq-dev >/dev/null 2>&1; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get install -y postgresql-15 libpq-dev || echo "PostgreSQL not installed: its peer is skipped"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_BENCH=ON
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] && "$b" "$@"
done

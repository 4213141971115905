#!/usr/bin/env bash
# Builds the server host in Release and runs it in the foreground from
# orvdata/ under the current folder, listening on 127.0.0.1 only.
#   ORV_SERVE_BUILD_DIR  the build folder (build/serve by default); one that
#                        already holds a build is used as it is configured
#   ORV_SERVE_PORT       the port written into a new orvdata/orvserver.ini
#                        (12010 by default)
# Stop it with Ctrl+C (or SIGTERM): the server closes every connection and
# file and exits with status 0.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORV_SERVE_BUILD_DIR:-$root/build/serve}"
port="${ORV_SERVE_PORT:-12010}"
host=orvserver

"$root/scripts/deps.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_BENCH=OFF
fi
cmake --build "$build" -j "$(nproc)" --target "$host"

mkdir -p orvdata
# The first run writes the settings: the server listens on the loopback
# address only, since with no password stored the Administrator gets the
# well-known start-up password and every address is authorized; temporary
# tables (and the request trace) stay inside orvdata/.
if [ ! -f "orvdata/$host.ini" ]; then
  cat > "orvdata/$host.ini" <<INI
[Server]
Server Address=127.0.0.1
Server Port=$port
Temporary Tables Folder=tmp
INI
fi
# A copy, not a link: the host makes its own folder current and reads its
# INI file there, and a link would resolve to the build folder.
cp -f "$build/host/$host" "orvdata/$host.tmp"
mv -f "orvdata/$host.tmp" "orvdata/$host"
cd orvdata
exec "./$host"

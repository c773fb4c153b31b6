#!/usr/bin/env bash
# Installs the packages, builds twvabserver and the client driver
# libtwvabclient.so in Release (in TW_BENCH_DRIVERS_DIR, default
# build/bench-drivers), builds tw_bridge_bench and the send/recv wrapper
# libtw_bridge_wire.so (TW_BENCH_BUILD_DIR, default build/bench) and runs the
# bridge benchmark as the superuser (through sudo when not root); arguments
# go to the program (bench/README.md, "The bridge benchmark"). TW_JOBS sets
# the build's parallel jobs (default every processor).
set -euo pipefail
# shellcheck source=bench/odbc_run_common.sh
source "$(cd "$(dirname "$0")" && pwd)/odbc_run_common.sh"

bash "$here/install-deps.sh"
cmake -S "$top" -B "$drivers" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$drivers" -j "$jobs" --target twvabserver twvabclient
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BENCH_ISAM=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target tw_bridge_bench tw_bridge_wire

sqlite_driver="$(dpkg -L libsqliteodbc | grep '/libsqlite3odbc\.so$' | head -n 1)"
psql_driver="$(dpkg -L odbc-postgresql | grep '/psqlodbca\.so$' | head -n 1)"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# The program's folder is made under TMPDIR and removed by it; the account,
# PostgreSQL and the daemon are its own and go with it.
$sudo env TMPDIR="${TMPDIR:-/tmp}" LD_PRELOAD="$build/libtw_bridge_wire.so" "$build/tw_bridge_bench" \
  --server="$drivers/bridge/server/twvabserver" --client="$drivers/bridge/client/libtwvabclient.so" \
  --sqlite="$sqlite_driver" --psql="$psql_driver" --wire="$build/libtw_bridge_wire.so" \
  --script="$here/bridge_pyodbc.py" --python=/usr/bin/python3 "$@"

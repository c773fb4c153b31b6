#!/usr/bin/env bash
# Installs what the Pelago benchmark needs, builds the SQL engine's driver,
# the Pelago storage driver, its data-type library and the sample
# installation's writer in Release, builds tw_pelago_bench and runs it;
# arguments go to the program (bench/README.md, "The Pelago benchmark").
#
# TW_BENCH_DRIVERS_DIR names the drivers' build folder (default
# build/bench-drivers), TW_BENCH_BUILD_DIR the benchmark's (build/bench).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/.." && pwd)"
drivers="${TW_BENCH_DRIVERS_DIR:-$top/build/bench-drivers}"
build="${TW_BENCH_BUILD_DIR:-$top/build/bench}"
jobs="${TW_JOBS:-$(nproc)}"

bash "$here/install-deps.sh"

cmake -S "$top" -B "$drivers" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$drivers" -j "$jobs" --target twdb32v20 twpelago_rdi twpelago_dt pelago_fixture
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BENCH_ISAM=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target tw_pelago_bench

sqlite_driver="$(dpkg -L libsqliteodbc | grep '/libsqlite3odbc\.so$' | head -n 1)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tw_pelago_bench_run.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
TMPDIR="$scratch" "$build/tw_pelago_bench" \
  --driver="$drivers/sqlengine/libtwdb32v20.so" \
  --storage="$drivers/storagedriver/libtwpelago_rdi.so" \
  --types="$drivers/datatypes/libtwpelago_dt.so" \
  --fixture="$drivers/storagedriver/fixture/pelago_fixture" \
  --sqlite="$sqlite_driver" "$@"

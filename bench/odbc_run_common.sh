# shellcheck shell=bash
# Sourced by the SQL benchmarks' scripts (sql_run.sh, pelago_run.sh): the
# folders and the one function that installs the packages, builds the SQL
# engine's driver and the storage side in Release, builds the program and runs
# it against SQLite's ODBC driver from the package's file list.
#
# TW_BENCH_DRIVERS_DIR names the drivers' build folder (default
# build/bench-drivers), TW_BENCH_BUILD_DIR the benchmark's (build/bench),
# TW_JOBS the parallel jobs (default: every processor).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/.." && pwd)"
drivers="${TW_BENCH_DRIVERS_DIR:-$top/build/bench-drivers}"
build="${TW_BENCH_BUILD_DIR:-$top/build/bench}"
jobs="${TW_JOBS:-$(nproc)}"

# run_odbc_bench "DRIVER TARGETS" PROGRAM [PROGRAM ARGUMENTS...]: the program
# gets --driver and --sqlite, then the arguments; its TMPDIR is a scratch
# folder removed at the end.
run_odbc_bench() {
  local targets="$1" program="$2"
  shift 2
  bash "$here/install-deps.sh"
  cmake -S "$top" -B "$drivers" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  # shellcheck disable=SC2086 # the targets are a list
  cmake --build "$drivers" -j "$jobs" --target twdb32v20 $targets
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BENCH_ISAM=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target "$program"

  local sqlite_driver
  sqlite_driver="$(dpkg -L libsqliteodbc | grep '/libsqlite3odbc\.so$' | head -n 1)"
  odbc_bench_scratch="$(mktemp -d "${TMPDIR:-/tmp}/${program}_run.XXXXXX")"
  trap 'rm -rf "$odbc_bench_scratch"' EXIT
  TMPDIR="$odbc_bench_scratch" "$build/$program" --driver="$drivers/sqlengine/libtwdb32v20.so" \
    --sqlite="$sqlite_driver" "$@"
}

#!/usr/bin/env bash
# Installs the benchmark's peers, builds the benchmark in Release in
# build/bench and runs it; arguments go to the program (bench/README.md).
#
# TW_BENCH_ISAM=OFF measures the peers only; TW_BENCH_BUILD_TYPE sets the
# CMake build type (default Release); TW_JOBS the parallel build jobs (default:
# every processor).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/.." && pwd)"
build="${TW_BENCH_BUILD_DIR:-$top/build/bench}"
isam="${TW_BENCH_ISAM:-ON}"
build_type="${TW_BENCH_BUILD_TYPE:-Release}"

bash "$here/install-deps.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DTW_BENCH_ISAM="$isam" >/dev/null
cmake --build "$build" -j "${TW_JOBS:-$(nproc)}"

# The program makes and removes its own folder under TMPDIR; this one only
# catches what an interrupted run leaves behind.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tw_bench_run.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
TMPDIR="$scratch" "$build/tw_bench" "$@"

#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through CTest.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${TW_BUILD_DIR:-$top/build/asan}"

bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTW_SANITIZE=ON
cmake --build "$build" -j "${TW_JOBS:-$(nproc)}"
ctest --test-dir "$build" --output-on-failure -j "${TW_JOBS:-$(nproc)}" --timeout 600

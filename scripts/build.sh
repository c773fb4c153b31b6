#!/usr/bin/env bash
# Installs what is missing and builds the optimised libraries and programs.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${TW_BUILD_DIR:-$top/build/release}"

bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "${TW_JOBS:-$(nproc)}"

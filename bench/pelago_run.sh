#!/usr/bin/env bash
# Installs what the Pelago benchmark needs, builds the SQL engine's driver,
# the Pelago storage driver, its data-type library and the sample
# installation's writer in Release, builds tw_pelago_bench and runs it;
# arguments go to the program (bench/README.md, "The Pelago benchmark"). The
# folders and TW_JOBS are those of odbc_run_common.sh.
set -euo pipefail
# shellcheck source=bench/odbc_run_common.sh
source "$(cd "$(dirname "$0")" && pwd)/odbc_run_common.sh"
run_odbc_bench "twpelago_rdi twpelago_dt pelago_fixture" tw_pelago_bench \
  --storage="$drivers/storagedriver/libtwpelago_rdi.so" \
  --types="$drivers/datatypes/libtwpelago_dt.so" \
  --fixture="$drivers/storagedriver/fixture/pelago_fixture" "$@"

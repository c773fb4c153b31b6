#!/usr/bin/env bash
# Installs what the SQL benchmark needs (SQLite's ODBC driver among it),
# builds the SQL engine's driver, the test storage driver and the Pelago
# storage driver with its data-type library in Release,
# builds tw_sql_bench and runs it; arguments go to the program
# (bench/README.md, "The SQL benchmark"). The folders and TW_JOBS are those
# of odbc_run_common.sh.
set -euo pipefail
# shellcheck source=bench/odbc_run_common.sh
source "$(cd "$(dirname "$0")" && pwd)/odbc_run_common.sh"
run_odbc_bench "twtestrdi twpelago_rdi twpelago_dt" tw_sql_bench \
  --storage="$drivers/sqlengine/multiplexer/tests/testdriver/libtwtestrdi.so" \
  --rdi="$drivers/storagedriver/libtwpelago_rdi.so" --types="$drivers/datatypes/libtwpelago_dt.so" "$@"

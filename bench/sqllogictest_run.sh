#!/usr/bin/env bash
# Runs the five select files of the sqllogictest corpus through the unixODBC
# driver manager on the SQL engine's driver over the storage driver's own
# dictionary, both built in Release, every answer checked against the
# file's; prints per file the records passed, wrong, refused (outside the
# dialect), failed and not finished, the refusals by message and the slowest
# queries with SQLite's time beside ours. Not part of CI.
#
#   bash bench/sqllogictest_run.sh                    # all five files
#   bash bench/sqllogictest_run.sh --limit=5 select4  # a time limit per record, one file
#
# --corpus=DIR names the folder of the files (default ../shared/sqllogictest
# beside the checkout); the other arguments go to sqllogictest.py (--limit,
# --slowest, --failures); bare names pick files. TW_BENCH_DRIVERS_DIR moves
# the drivers' build folder (default build/bench-drivers), TW_JOBS sets the
# build's parallel jobs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/.." && pwd)"
drivers="${TW_BENCH_DRIVERS_DIR:-$top/build/bench-drivers}"
jobs="${TW_JOBS:-$(nproc)}"
corpus="$top/../shared/sqllogictest"
args=()
names=()
for a in "$@"; do
  case "$a" in
    --corpus=*) corpus="${a#--corpus=}" ;;
    --*) args+=("$a") ;;
    *) names+=("$a") ;;
  esac
done
[ ${#names[@]} -gt 0 ] || names=(select1 select2 select3 select4 select5)
files=()
for n in "${names[@]}"; do
  f="$corpus/${n%.test}.test"
  [ -f "$f" ] || { echo "no corpus file $f (--corpus=DIR)" >&2; exit 2; }
  files+=("$f")
done

bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$drivers" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$drivers" -j "$jobs" --target twdb32v20 twpelago_rdi twpelago_dt
# Debian's Python, which python3-pyodbc and its sqlite3 module belong to.
exec /usr/bin/python3 "$here/sqllogictest.py" --driver="$drivers/sqlengine/libtwdb32v20.so" \
  --rdi="$drivers/storagedriver/libtwpelago_rdi.so" --dt="$drivers/datatypes/libtwpelago_dt.so" \
  "${args[@]}" "${files[@]}"

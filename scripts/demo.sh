#!/usr/bin/env bash
# The system's main job on a fresh machine: installs what is missing, builds
# the drivers and programs, writes a sample Pelago installation, registers the
# SQL engine's ODBC driver (with the Pelago storage driver behind it) in an
# odbcinst.ini and odbc.ini of the demo's own folder, and runs `sql` with the
# queries of scripts/demo.sql over the sample data.
#
#   bash scripts/demo.sh            # print the results
#   bash scripts/demo.sh --check    # compare them with scripts/demo.expected
#
# TW_BUILD_DIR names the build folder (default build/release), TW_DEMO_DIR the
# demo's folder (default build/demo, made afresh on every run).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${TW_BUILD_DIR:-$top/build/release}"
demo="${TW_DEMO_DIR:-$top/build/demo}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
case "$demo" in /*) ;; *) demo="$PWD/$demo" ;; esac
check=0
[ "${1:-}" = "--check" ] && check=1

bash "$top/scripts/install-deps.sh" >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
cmake --build "$build" -j "${TW_JOBS:-$(nproc)}" \
  --target twdb32v20 twpelago_rdi twpelago_dt pelago_fixture sql >&2

rm -rf "$demo"
mkdir -p "$demo/schema" "$demo/engine"
"$build/storagedriver/fixture/pelago_fixture" write "$demo/pelago" --rows 1000 >&2

# The storage driver's secrets have no built-in value: this demo makes its own.
secret() { od -An -tx1 -N12 /dev/urandom | tr -d ' \n'; }
manager_password="M$(secret)"
cat > "$demo/odbcinst.ini" <<INI
[Tarnwick]
Description = Tarnwick SQL engine ODBC driver
Driver = $build/sqlengine/libtwdb32v20.so
INI
umask 077
cat > "$demo/odbc.ini" <<INI
[pelago_demo]
Driver = Tarnwick
Description = The sample Pelago installation through the Pelago storage driver
schema_path = $demo/engine
RDI Count = 1
target_driver1 = $build/storagedriver/libtwpelago_rdi.so
target_string1 = pelago_path=$demo/pelago;schema_path=$demo/schema;dtcount=1;dtlibrary1=$build/datatypes/libtwpelago_dt.so
owner_password = O$(secret)
password_key = K$(secret)
manager_password = $manager_password
INI
export ODBCSYSINI="$demo" ODBCINI="$demo/odbc.ini"

run() {
  "$build/tools/sql/sql" -d "DSN=pelago_demo;UID=manager;PWD=$manager_password" \
    -f "$top/scripts/demo.sql" -o 3
}
if [ "$check" = 1 ]; then
  # The completed connection string names this machine's folders.
  run | sed 's/^conn = :.*:$/conn = :(the completed connection string):/' |
    diff -u "$top/scripts/demo.expected" -
  echo "demo: output as expected" >&2
else
  run
  echo >&2
  echo "The data source pelago_demo also works with unixODBC's isql:" >&2
  echo "  ODBCSYSINI=$demo ODBCINI=$demo/odbc.ini isql pelago_demo manager <manager_password of $demo/odbc.ini>" >&2
fi

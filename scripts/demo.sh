#!/usr/bin/env bash
# The system's main job on a fresh machine: installs what is missing, builds
# the drivers and programs, writes a sample Pelago installation, registers the
# SQL engine's ODBC driver (with the Pelago storage driver behind it) in an
# odbcinst.ini and odbc.ini of the demo's own folder, and runs `sql` with the
# queries of scripts/demo.sql over the sample data. Then it reaches the same
# data through the network bridge: it starts twvabserver on a free port of
# 127.0.0.1 in front of the same data source, makes a system account for the
# bridge's login, registers the bridge's client driver and a data source of
# it, and runs the same queries through them; the server is stopped and the
# account removed however the run ends. The bridge's login checks a system
# account's password (the shadow file), so that part needs root; run as
# another user, the demo says so and skips it.
#
#   bash scripts/demo.sh            # print the results, local and bridged
#   bash scripts/demo.sh --check    # compare both with scripts/demo.expected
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
  --target twdb32v20 twpelago_rdi twpelago_dt pelago_fixture sql twvabserver twvabclient >&2

rm -rf "$demo"
mkdir -p "$demo/schema" "$demo/engine"
"$build/storagedriver/fixture/pelago_fixture" write "$demo/pelago" --rows 1000 >&2

# The storage driver's secrets have no built-in value: this demo makes its own.
secret() { od -An -tx1 -N12 /dev/urandom | tr -d ' \n'; }
manager_password="M$(secret)"
engine_driver="[Tarnwick]
Description = Tarnwick SQL engine ODBC driver
Driver = $build/sqlengine/libtwdb32v20.so"
cat > "$demo/odbcinst.ini" <<INI
$engine_driver
[Tarnwick Vablink]
Description = Tarnwick bridge client ODBC driver
Driver = $build/bridge/client/libtwvabclient.so
INI
umask 077
data_source="Driver = Tarnwick
Description = The sample Pelago installation through the Pelago storage driver
schema_path = $demo/engine
RDI Count = 1
target_driver1 = $build/storagedriver/libtwpelago_rdi.so
target_string1 = pelago_path=$demo/pelago;schema_path=$demo/schema;dtcount=1;dtlibrary1=$build/datatypes/libtwpelago_dt.so
owner_password = O$(secret)
password_key = K$(secret)
manager_password = $manager_password"
printf '[pelago_demo]\n%s\n' "$data_source" > "$demo/odbc.ini"
export ODBCSYSINI="$demo" ODBCINI="$demo/odbc.ini"

# `sql` with the demo's queries on a data source; --check compares its output
# with the golden file. The completed connection string names this machine's
# folders and ports; `sql` masks its password keys.
run() {
  "$build/tools/sql/sql" -d "DSN=$1;UID=manager;PWD=$manager_password" -f "$top/scripts/demo.sql" -o 3
}
run_checked() {
  run "$1" | sed 's/^conn = :.*:$/conn = :(the completed connection string):/' |
    diff -u "$top/scripts/demo.expected" -
}

if [ "$check" = 1 ]; then
  run_checked pelago_demo
  echo "demo: output as expected" >&2
else
  echo "== The sample data through the SQL engine's driver (data source pelago_demo):"
  run pelago_demo
  echo "The data source pelago_demo also works with unixODBC's isql:" >&2
  echo "  ODBCSYSINI=$demo ODBCINI=$demo/odbc.ini isql pelago_demo manager <manager_password of $demo/odbc.ini>" >&2
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "demo: the bridge part needs root to check passwords (twvabserver checks the login against the shadow file); skipped" >&2
  exit 0
fi

# The bridge: a server folder of its own, an account for its login.
server="$demo/server"
account=""
server_pid=""
# The daemon notices SIGTERM at its next wake-up, within 5 seconds.
stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  for _ in $(seq 150); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
cleanup() {
  if [ -n "$server_pid" ]; then
    stop_server
  fi
  if [ -n "$account" ]; then
    # Nothing stays owned by an id that a later account may be given.
    chown -R 0:0 "$demo" 2>/dev/null || true
    userdel "$account" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

logon_password="P$(secret)"
for attempt in 1 2 3; do
  name="twdemo$(od -An -tu4 -N4 /dev/urandom | tr -d ' ' | cut -c1-6)"
  if useradd -M -U -d /nonexistent -s /usr/sbin/nologin "$name" >/dev/null 2>&1; then
    account="$name"
    break
  fi
done
[ -n "$account" ] || { echo "demo: no account could be made for the bridge's login" >&2; exit 1; }
printf '%s:%s\n' "$account" "$logon_password" | chpasswd

# The server's session runs as the account: it must reach the libraries and
# the data from there.
if ! runuser -u "$account" -- test -r "$build/sqlengine/libtwdb32v20.so" -a -x "$demo"; then
  echo "demo: the bridge part is skipped: its account cannot read $build or $demo (a folder on the way is closed to other users; name others in TW_BUILD_DIR and TW_DEMO_DIR)" >&2
  exit 0
fi

mkdir -p "$server/log" "$server/tmp"
printf '%s\n' "$engine_driver" > "$server/odbcinst.ini"
printf '[pelago_demo]\n%s\n' "$data_source" > "$server/odbc.ini"
# Flags 4: one process per client, no administration process (it would take
# its fixed port); the start-up log tells when the daemon listens.
printf '{Settings}\nFlags=4\nLogging=0x800\nLogDir=%s\n' "$server/log" > "$server/twvabserver.ini"
chmod 0755 "$server"
chmod 0644 "$server/odbcinst.ini" "$server/twvabserver.ini"
chown -R "$account:$account" "$demo/pelago" "$demo/schema" "$demo/engine" "$server/odbc.ini" \
  "$server/log" "$server/tmp"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# A port taken between the look-up and the server's bind ends the server: try another.
port=""
for attempt in 1 2 3 4 5; do
  port="$(free_port)"
  (cd "$server" && exec env ODBCSYSINI="$server" ODBCINI="$server/odbc.ini" TMPDIR="$server/tmp" \
    TWVABSERVER_INI="$server/twvabserver.ini" TWVABSERVER_SHM_KEY="$server/.twvabserver_shm" \
    TWVABSERVER_EXCEPTION_DIR="$server" \
    "$build/bridge/server/twvabserver" standalone "$port" >>"$server/twvabserver.out" 2>&1) &
  server_pid=$!
  for _ in $(seq 100); do
    grep -qs "Waiting 5s for connection" "$server/log/twvabstart.log_$server_pid" && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qs "Waiting 5s for connection" "$server/log/twvabstart.log_$server_pid" && break
  stop_server
done
if [ -z "$server_pid" ]; then
  echo "demo: twvabserver did not start:" >&2
  cat "$server/twvabserver.out" >&2
  exit 1
fi

# The client's data source: the server, the login and the server's data
# source; the target user and password come with the connection (UID, PWD).
cat >> "$demo/odbc.ini" <<INI
[pelago_bridge]
Driver = Tarnwick Vablink
Description = The sample Pelago installation through twvabserver
SERVER = 127.0.0.1
PORT = $port
TRANSPORT = TCPIP
LOGONUSER = $account
LOGONAUTH = $logon_password
TARGETDSN = pelago_demo
INI

if [ "$check" = 1 ]; then
  run_checked pelago_bridge
  echo "demo: bridged output as expected" >&2
else
  echo
  echo "== The same data through the bridge: twvabserver on 127.0.0.1:$port (data source pelago_bridge):"
  run pelago_bridge
  echo "The README's main-job section shows how to run twvabserver and reach it through pelago_bridge by hand." >&2
fi

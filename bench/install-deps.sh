#!/usr/bin/env bash
# Installs what the benchmarks need: the build's packages and the peers,
# SQLite, Berkeley DB and SQLite's ODBC driver, which nothing else of the
# project uses.
set -euo pipefail
exec bash "$(cd "$(dirname "$0")/.." && pwd)/scripts/install-deps.sh" libsqlite3-dev libdb5.3-dev libsqliteodbc strace

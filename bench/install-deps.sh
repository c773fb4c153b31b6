#!/usr/bin/env bash
# Installs what the benchmark needs: the build's packages and its two peers,
# SQLite and Berkeley DB, which nothing else of the project uses.
set -euo pipefail
exec bash "$(cd "$(dirname "$0")/.." && pwd)/scripts/install-deps.sh" libsqlite3-dev libdb5.3-dev

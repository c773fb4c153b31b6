#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, and any
# further packages named as arguments (the benchmark's peers). Safe to run
# again: packages already present are skipped, and nothing runs when all are.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  unixodbc unixodbc-dev odbcinst python3-pyodbc python3-lzo
  libsqliteodbc odbc-postgresql postgresql
  liblzo2-dev libssl-dev libcrypt-dev
  passwd
  bison flex
  curl chromium
  libgmp-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

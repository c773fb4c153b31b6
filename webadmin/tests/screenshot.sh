#!/usr/bin/env bash
# Takes a screenshot of a page with headless Chromium: screenshot.sh URL PNG.
# Exits 77 (skipped) when no Chromium is installed. As root Chromium runs only
# without its sandbox.
set -euo pipefail

url=$1
png=$2
browser=""
for candidate in chromium chromium-browser; do
  if command -v "$candidate" >/dev/null 2>&1; then
    browser=$(command -v "$candidate")
    break
  fi
done
if [ -z "$browser" ]; then
  echo "no chromium: screenshot skipped" >&2
  exit 77
fi

flags=(--headless --disable-gpu --hide-scrollbars --window-size=1100,1500
       --virtual-time-budget=15000 "--screenshot=$png")
if [ "$(id -u)" -eq 0 ]; then flags+=(--no-sandbox); fi
# A profile of its own, so runs never share or keep browser state.
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
timeout 120 "$browser" "${flags[@]}" "--user-data-dir=$profile" "$url" >/dev/null 2>&1 || true
[ -s "$png" ]

#!/usr/bin/env bash
# The demo as a test (ctest "demo_server"): scripts/demo-server.sh on the built tree BUILD_DIR,
# in a temporary folder of its own (its bus, store, modem and databases live there; its ports
# are chosen free). Passes only when the demo exits 0 and every road printed its result line.
# Skipped (77) when not run as root: the demo's plug-ins load only from a root-owned folder.
#   demo-test.sh BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: the demo loads plug-in modules, which needs root"
  exit 77
fi
roads=("the modem's PDU" "the received text" "the HTTP gateway's form" "the script's reply"
       "the queued row" "a mail out as an SMS" "a text in as a mail")
tmp=$(mktemp -d /tmp/velumo-demo-test-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
TMPDIR=$tmp VELUMO_BUILD_DIR=$build "$top/scripts/demo-server.sh" >"$tmp/demo.log" 2>&1
status=$?
cat "$tmp/demo.log"
missing=0
for road in "${roads[@]}"; do
  if ! grep -qxF "PASSED: $road" "$tmp/demo.log"; then
    echo "demo test: no result line for the road \"$road\""
    missing=1
  fi
done
if ((status != 0)); then
  echo "demo test: scripts/demo-server.sh exited with $status"
  exit 1
fi
exit "$missing"

#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs the demo (scripts/demo-server.sh):
# VelumoServer on a private bus with the simulated GSM modem, the HTTP plug-in, an
# incoming-message script, queued mode and the e-mail gateway. Exits 0 only when every road
# showed its result; run it as root (plug-in modules load only from a root-owned folder).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/setup.sh >/dev/null
exec scripts/demo-server.sh "$@"

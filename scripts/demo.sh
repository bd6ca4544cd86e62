#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs the demo on the embedded defaults:
# VelumoServer on a private bus sends one message through the simulated GSM modem.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/setup.sh >/dev/null
exec scripts/demo-server.sh "$@"

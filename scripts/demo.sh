#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs the demo on the embedded defaults.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/setup.sh >/dev/null
exec build/bin/velumo-demo "$@"

#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds with warnings as errors and runs
# every test. Peers that tests need (databases, buses, mail servers) are started by the
# tests' own fixtures under scripts/peers/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/setup.sh -DVELUMO_WERROR=ON
jobs=${VELUMO_JOBS:-$(nproc)}
cd build
ctest --output-on-failure -j "$jobs" --timeout 300 "$@"

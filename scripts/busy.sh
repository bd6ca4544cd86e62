#!/usr/bin/env bash
# Runs a command on a loaded machine: busy loops keep N processes runnable (default six per
# processor) until the command ends, then end. Answers the command's exit code.
#   scripts/busy.sh [-n N] -- <command> [arguments]
set -euo pipefail
count=$(( 6 * $(nproc) ))
if [ "${1:-}" = -n ]; then
  [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] || { echo "usage: busy.sh [-n N] -- command" >&2; exit 2; }
  count=$2
  shift 2
fi
[ "${1:-}" = -- ] && shift
[ $# -ge 1 ] || { echo "usage: busy.sh [-n N] -- command" >&2; exit 2; }
loops=()
stop_loops() { [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap stop_loops EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$count"); do
  ( trap - INT TERM; while :; do :; done ) &
  loops+=($!)
done
echo "busy.sh: $count busy loops on $(nproc) processors" >&2
status=0
"$@" || status=$?
exit "$status"

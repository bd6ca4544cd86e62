#!/usr/bin/env bash
# What a connection costs PostgreSQL by itself on this machine: the same work (single-row updates
# of rows spread over a table of 200,000, none shared, at a fixed rate) from 8 and from 24
# connections, as bench_queue_drain's one and three servers hold them, with the database pinned
# to the lower half of the processors and pgbench to the upper half. Prints per run the
# transactions and the processor time the database's processes used per transaction, then the
# 24-connection figure over the 8-connection one. Starts a PostgreSQL peer of its own and removes
# it at the end. Run as root (the server runs as postgres; the pinning reaches its processes).
#
#   bench/engine/connection_cost.sh [rate per second] [seconds per run]   (default 10000, 8)
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
rate=${1:-10000}
seconds=${2:-8}
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }
count=$(nproc)
[ "$count" -ge 2 ] || { echo "needs two processors or more" >&2; exit 1; }
lower="0-$((count / 2 - 1))"
upper="$((count / 2))-$((count - 1))"

dir=$(mktemp -d /tmp/velumo-connection-cost-XXXXXX)
chmod 755 "$dir"  # the stop reaches the PostgreSQL folder through it
cleanup() { "$top/scripts/peers/databases.sh" stop "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"; }
trap cleanup EXIT
"$top/scripts/peers/databases.sh" start "$dir" postgresql >/dev/null

pg=$(readlink -f "$dir/servers/postgresql")
port=$(cat "$pg/port")
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)
as_postgres() { runuser -u postgres -- "$@"; }
# The superuser over the server's own socket, as the postgres system user.
sed -i '1i local all postgres peer' "$pg/data/pg_hba.conf"
as_postgres "$pgbin/pg_ctl" -D "$pg/data" reload >/dev/null
as_postgres "$pgbin/psql" -X -q -h "$pg" -p "$port" -d postgres -c "CREATE DATABASE connection_cost"
as_postgres "$pgbin/pgbench" -q -i -s 2 -h "$pg" -p "$port" connection_cost >/dev/null 2>&1

script="$dir/update.sql"
printf '%s\n' '\set aid random(1, 200000)' \
  'UPDATE pgbench_accounts SET abalance = abalance + 1 WHERE aid = :aid;' >"$script"
chmod 644 "$script"

postmaster=$(head -n1 "$pg/data/postmaster.pid")
# Processor seconds of the postmaster and its children, ended ones included.
database_seconds() {
  python3 - "$postmaster" <<'PY'
import os, sys
server, hz, total = sys.argv[1], os.sysconf("SC_CLK_TCK"), 0
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        text = open(f"/proc/{pid}/stat").read()
    except OSError:
        continue
    fields = text[text.rindex(")") + 2:].split()
    if pid == server or fields[1] == server:
        total += int(fields[11]) + int(fields[12])
        if pid == server:
            total += int(fields[13]) + int(fields[14])
print(total / hz)
PY
}

declare -A per_transaction
for round in 1 2; do
  for clients in 8 24; do
    # New backends inherit the postmaster's processors.
    for pid in $postmaster $(pgrep -P "$postmaster"); do taskset -a -p -c "$lower" "$pid" >/dev/null; done
    before=$(database_seconds)
    done_count=$(taskset -c "$upper" runuser -u postgres -- "$pgbin/pgbench" -n -M prepared \
      -R "$rate" -f "$script" -c "$clients" -j "$((count / 2))" -T "$seconds" -h "$pg" -p "$port" \
      connection_cost 2>/dev/null | awk '/^number of transactions actually processed/ {print $NF}')
    after=$(database_seconds)
    ms=$(python3 -c "print(f'{($after - $before) * 1000 / $done_count:.4f}')")
    per_transaction[$round,$clients]=$ms
    echo "round $round, $clients connections: $done_count transactions, database ms per transaction $ms"
  done
  python3 -c "print(f'round $round: 24 over 8 connections {${per_transaction[$round,24]} / ${per_transaction[$round,8]}:.2f}')"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

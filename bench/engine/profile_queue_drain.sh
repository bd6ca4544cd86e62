#!/usr/bin/env bash
# Where the database's time goes while bench_queue_drain drains: starts PostgreSQL and MariaDB
# peers of its own (PostgreSQL with pg_stat_statements and auto_explain loaded, MariaDB writing
# every statement to its slow log), runs the benchmark per batch length with one server and with
# three on each, and prints per statement text: calls, total and mean time in the database, and
# (PostgreSQL) shared buffers touched per call or (MariaDB) rows examined per call; for
# PostgreSQL also the plans it chose (from a sample of the statements, each plan's scans with how
# often it was seen), and whether autovacuum reached the table; and the processors the database,
# the test servers and the machine used meanwhile. The peers are stopped and removed at the end.
# Run as root (the peers' servers run as postgres and mysql).
#
#   bench/engine/profile_queue_drain.sh [build-dir]      (default: build)
#
# VELUMO_BENCH_QUEUE_ROWS lists the batch lengths, each profiled on its own (default 4000,64000);
# VELUMO_PROFILE_SERVERS the server counts (default "1 3"); VELUMO_PROFILE_DATABASES the
# databases (default "postgresql mariadb"); VELUMO_PROFILE_CASE the case's suffix
# ("_notifications" profiles the cases with notifications).
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
bench=$build/bin/bench_queue_drain
[ -x "$bench" ] || { echo "no $bench: build first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }

dir=$(mktemp -d /tmp/velumo-drain-profile-XXXXXX)
# Open to the servers' users: the stop reaches the PostgreSQL folder through it (peers.env
# inside stays the caller's alone).
chmod 755 "$dir"
cleanup() { "$top/scripts/peers/databases.sh" stop "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"; }
trap cleanup EXIT
VELUMO_ODBCINST=$build/bin/velumo-odbcinst "$top/scripts/peers/databases.sh" start "$dir" \
  postgresql mariadb >/dev/null

pg=$(readlink -f "$dir/servers/postgresql")
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)
psql_su() {
  runuser -u postgres -- "$pgbin/psql" -X -q -h "$pg" -p "$(cat "$pg/port")" -d velumo "$@"
}
# The superuser over the server's own socket, as the postgres system user; a restart (on the
# options of the first start) loads pg_stat_statements.
sed -i '1i local all postgres peer' "$pg/data/pg_hba.conf"
runuser -u postgres -- "$pgbin/pg_ctl" -D "$pg/data" reload >/dev/null
psql_su -c "ALTER SYSTEM SET shared_preload_libraries = pg_stat_statements, auto_explain"
# A sample of the statements' plans in the server's log (its lines kept apart from the rest).
printf '%s\n' "auto_explain.log_min_duration = 0" "auto_explain.sample_rate = 0.02" \
  >>"$pg/data/postgresql.conf"
runuser -u postgres -- "$pgbin/pg_ctl" -D "$pg/data" -w -t 30 -l "$pg/server.log" restart \
  >/dev/null
psql_su -c "CREATE EXTENSION pg_stat_statements"

my=$(readlink -f "$dir/servers/mariadb")
mariadb_su() { mariadb --no-defaults -S "$my/mysqld.sock" -u root "$@"; }

# run <filter> <database process name>: the benchmark on the profiled peers, its result line,
# and the processors used while the database worked (0.2 s samples of /proc in which the
# database used more than half a processor): the database's, the test servers' and the
# machine's in all (other work on the machine included).
run() {
  VELUMO_TEST_DB_DIR=$dir python3 - "$2" "$bench" --benchmark_filter="$1" <<'PY'
import os, subprocess, sys, time
hz = os.sysconf("SC_CLK_TCK")
database = sys.argv[1]
def by_name():
    used = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            text = open(f"/proc/{pid}/stat").read()
        except OSError:
            continue
        name = text[text.index("(") + 1 : text.rindex(")")]
        fields = text[text.rindex(")") + 2 :].split()
        used[pid] = (name, (int(fields[11]) + int(fields[12])) / hz)
    return used
def machine():
    fields = list(map(int, open("/proc/stat").readline().split()[1:]))
    return sum(fields) / hz, (fields[3] + fields[4]) / hz
bench = subprocess.Popen(sys.argv[2:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
before, (total0, idle0), t0 = by_name(), machine(), time.monotonic()
samples = []
while bench.poll() is None:
    time.sleep(0.2)
    now, (total1, idle1), t1 = by_name(), machine(), time.monotonic()
    share = {"db": 0.0, "servers": 0.0}
    for pid, (name, seconds) in now.items():
        if pid in before and before[pid][0] == name:
            key = "db" if name.startswith(database) else "servers" if name.startswith("velumo-testserv") else None
            if key:
                share[key] += (seconds - before[pid][1]) / (t1 - t0)
    share["busy"] = ((total1 - total0) - (idle1 - idle0)) / (t1 - t0)
    if share["db"] > 0.5:
        samples.append(share)
    before, total0, idle0, t0 = now, total1, idle1, t1
for line in bench.stdout:
    if "rows_per_s" in line:
        print(line.rstrip())
if samples:
    mean = {k: sum(s[k] for s in samples) / len(samples) for k in samples[0]}
    print(f"processors while draining ({len(samples)} samples): database {mean['db']:.1f}, "
          f"test servers {mean['servers']:.1f}, machine busy {mean['busy']:.1f} of {os.cpu_count()}")
PY
}

lengths=${VELUMO_BENCH_QUEUE_ROWS:-4000,64000}
server_counts=${VELUMO_PROFILE_SERVERS:-1 3}
databases=${VELUMO_PROFILE_DATABASES:-postgresql mariadb}
case_suffix=${VELUMO_PROFILE_CASE:-}

# The plans logged since byte $1 of the server's log: per statement (its first words), each
# plan's scans and how many of the sampled statements had it.
plans_since() {
  tail -c +"$(($1 + 1))" "$pg/server.log" | python3 -c '
import collections, re, sys
plans = collections.Counter()
text, scans = None, []
def done():
    if text is not None:
        plans[(text, " / ".join(scans))] += 1
for line in sys.stdin:
    if "plan:" in line and "duration:" in line:
        done()
        text, scans = None, []
    elif text is None and "Query Text:" in line:
        text = re.sub(r"\s+", " ", line.split("Query Text:", 1)[1]).strip()[:110]
    elif text is not None:
        m = re.search(r"((?:Seq|Index|Index Only|Bitmap Heap|Bitmap Index) Scan(?: Backward)?"
                      r"(?: using \S+)?(?: on \S+)?)", line)
        if m:
            scans.append(m.group(1))
done()
for (text, scans), n in sorted(plans.items(), key=lambda i: -i[1])[:12]:
    print(f"{n:6d}  {text}")
    print("        " + (scans or "(no scan)"))
'
}

for rows in ${lengths//,/ }; do
  [[ " $databases " == *" postgresql "* ]] || break
  for servers in $server_counts; do
    echo "== PostgreSQL$case_suffix, $servers server(s), $rows rows; $(uptime)"
    psql_su -c "SELECT pg_stat_statements_reset()" >/dev/null
    logged=$(stat -c %s "$pg/server.log")
    VELUMO_BENCH_QUEUE_ROWS=$rows run "^Drain/PostgreSQL$case_suffix/servers:$servers/rows:$rows/send_ms:0" postgres
    psql_su -P footer=off -c "SELECT calls, round(total_exec_time::numeric) AS ms,
        round((total_exec_time / calls)::numeric, 3) AS ms_per_call,
        round(shared_blks_hit::numeric / calls, 1) AS blocks_per_call, rows,
        left(regexp_replace(query, '\s+', ' ', 'g'), 90) AS statement
      FROM pg_stat_statements WHERE calls > 100 ORDER BY total_exec_time DESC LIMIT 8"
    echo "plans (sampled):"
    plans_since "$logged"
  done
done

log=$my/slow.log
for rows in ${lengths//,/ }; do
 [[ " $databases " == *" mariadb "* ]] || break
 for servers in $server_counts; do
  echo "== MariaDB$case_suffix, $servers server(s), $rows rows; $(uptime)"
  rm -f "$log"
  mariadb_su -e "SET GLOBAL slow_query_log_file='$log'; SET GLOBAL long_query_time=0;
                 SET GLOBAL slow_query_log=1"
  VELUMO_BENCH_QUEUE_ROWS=$rows run "^Drain/MariaDB$case_suffix/servers:$servers/rows:$rows/send_ms:0" mariadbd
  mariadb_su -e "SET GLOBAL slow_query_log=0"
  # Statements grouped by their text with the numbers, texts and lists of numbers taken out
  # (the slow log shows prepared statements with their values in the text).
  python3 - "$log" <<'PY'
import collections, re, sys
stats = collections.defaultdict(lambda: [0, 0.0, 0])
query_time = examined = 0
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"# Query_time: ([\d.]+)\s+Lock_time: [\d.]+\s+Rows_sent: \d+\s+Rows_examined: (\d+)",
                 line)
    if m:
        query_time, examined = float(m.group(1)), int(m.group(2))
        continue
    if line.startswith(("#", "SET timestamp", "use ")) or not line.strip():
        continue
    text = re.sub(r"'[^']*'", "'?'", re.sub(r"\d+", "N", line.strip()))
    s = stats[re.sub(r"\(N(?:, N)*\)", "(N, ...)", text)[:80]]
    s[0] += 1
    s[1] += query_time
    s[2] += examined
print(f"{'calls':>7} {'ms':>8} {'ms/call':>8} {'examined/call':>13}  statement")
for text, (calls, seconds, rows) in sorted(stats.items(), key=lambda i: -i[1][1])[:8]:
    if calls > 100:
        print(f"{calls:7d} {seconds * 1000:8.0f} {seconds * 1000 / calls:8.3f} {rows / calls:13.1f}  {text}")
PY
done
done

#!/usr/bin/env bash
# A connection pooler for tests: PgBouncer on a loopback port in front of the PostgreSQL that
# databases.sh started, with one pooled database per pool mode, and ODBC data sources for them.
#
#   pgbouncer.sh start <dir> <database peers dir>
#   pgbouncer.sh stop <dir>
#
# The pooled databases are velumo_session, velumo_transaction and velumo_statement, each the
# peers' database velumo in that pool mode, with two server sessions at most for the
# transaction and statement pools (so that two readers share them). start writes
# <dir>/peers.env (as databases.sh does): ODBCSYSINI and ODBCINI of a private ini folder, the
# peers' user and password, VELUMO_DSN_POSTGRESQL (the server itself) and
# VELUMO_DSN_PGBOUNCER_SESSION, _TRANSACTION, _STATEMENT. The pooler runs as the user postgres
# when the script runs as root (PgBouncer refuses root), else as the caller; its folder is made
# below /tmp (linked as <dir>/pooler) so that that user can reach it.
# VELUMO_ODBCINST names the velumo-odbcinst tool (default: build/bin/velumo-odbcinst).
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
odbcinst_tool=${VELUMO_ODBCINST:-$top/build/bin/velumo-odbcinst}

die() { echo "pgbouncer.sh: $*" >&2; exit 1; }

as_user() {  # as_user <user> <command...>: runs the command as <user> when we are root
  local user=$1; shift
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$user" -- "$@"; else "$@"; fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

env_value() {  # env_value <file> <key>
  sed -n "s/^$2=//p" "$1" | head -n1
}

stop_pooler() {
  local link=$1/pooler dir
  [ -L "$link" ] || { rm -rf "$1/odbc" "$1/peers.env"; return 0; }
  dir=$(readlink -f "$link")
  if [ -f "$dir/pgbouncer.pid" ]; then
    local pid; pid=$(cat "$dir/pgbouncer.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir" "$link" "$1/odbc" "$1/peers.env"
}

start_pooler() {
  local base=$1 peers=$2
  command -v pgbouncer >/dev/null || die "pgbouncer is not installed (Debian package pgbouncer)"
  [ -f "$peers/peers.env" ] || die "no database peers at $peers (databases.sh start first)"
  [ -x "$odbcinst_tool" ] || die "velumo-odbcinst not found at $odbcinst_tool (build first)"
  local pgport user password
  pgport=$(cat "$(readlink -f "$peers/servers")/postgresql/port") ||
    die "the database peers have no PostgreSQL"
  user=$(env_value "$peers/peers.env" VELUMO_DB_USER)
  password=$(env_value "$peers/peers.env" VELUMO_DB_PASSWORD)
  stop_pooler "$base"
  local dir; dir=$(mktemp -d /tmp/velumo-pooler-XXXXXX)
  chmod 755 "$dir"
  ln -s "$dir" "$base/pooler"
  local port; port=$(free_port)
  # The peers' login in the pooler's own list, readable by the pooler alone.
  printf '"%s" "%s"\n' "$user" "$password" > "$dir/userlist.txt"
  chmod 600 "$dir/userlist.txt"
  local server="host=127.0.0.1 port=$pgport dbname=velumo"
  cat > "$dir/pgbouncer.ini" <<INI
[databases]
velumo_session = $server pool_mode=session pool_size=8
velumo_transaction = $server pool_mode=transaction pool_size=2
velumo_statement = $server pool_mode=statement pool_size=2

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir = $dir
auth_type = scram-sha-256
auth_file = $dir/userlist.txt
pidfile = $dir/pgbouncer.pid
logfile = $dir/pgbouncer.log
max_client_conn = 200
ignore_startup_parameters = extra_float_digits
INI
  [ "$(id -u)" -eq 0 ] && chown -R postgres: "$dir"
  as_user postgres pgbouncer -q -d "$dir/pgbouncer.ini" ||
    { cat "$dir/pgbouncer.log" >&2 2>/dev/null; die "PgBouncer did not start"; }
  local started=""
  for _ in $(seq 1 600); do
    if PGPASSWORD=$password psql -q -h 127.0.0.1 -p "$port" -U "$user" -d velumo_session \
        -c 'SELECT 1' >/dev/null 2>&1; then
      started=1; break
    fi
    sleep 0.1
  done
  [ -n "$started" ] || { cat "$dir/pgbouncer.log" >&2; die "PgBouncer does not answer"; }

  local odbc=$base/odbc lib
  mkdir -p "$odbc"
  : > "$odbc/odbcinst.ini"; : > "$odbc/odbc.ini"; : > "$odbc/user-odbc.ini"
  lib=$(ODBCSYSINI=/etc odbcinst -q -d -n "PostgreSQL Unicode" 2>/dev/null | sed -n 's/^Driver=//p' | head -n1)
  [ -n "$lib" ] || die "psqlODBC (PostgreSQL Unicode) is not registered"
  ODBCSYSINI=$odbc "$odbcinst_tool" driver "PostgreSQL Unicode" "$lib" Threading=0
  ODBCSYSINI=$odbc "$odbcinst_tool" dsn VelumoPostgreSQL "PostgreSQL Unicode" \
    Servername=127.0.0.1 Port="$pgport" Database=velumo SSLmode=disable
  local mode
  for mode in session transaction statement; do
    ODBCSYSINI=$odbc "$odbcinst_tool" dsn "VelumoPgBouncer${mode^}" "PostgreSQL Unicode" \
      Servername=127.0.0.1 Port="$port" Database="velumo_$mode" SSLmode=disable
  done
  {
    echo "ODBCSYSINI=$odbc"
    echo "ODBCINI=$odbc/user-odbc.ini"
    echo "VELUMO_DB_USER=$user"
    echo "VELUMO_DB_PASSWORD=$password"
    echo "VELUMO_DSN_POSTGRESQL=VelumoPostgreSQL"
    echo "VELUMO_DSN_PGBOUNCER_SESSION=VelumoPgBouncerSession"
    echo "VELUMO_DSN_PGBOUNCER_TRANSACTION=VelumoPgBouncerTransaction"
    echo "VELUMO_DSN_PGBOUNCER_STATEMENT=VelumoPgBouncerStatement"
  } > "$base/peers.env"
  chmod 600 "$base/peers.env"
}

[ $# -ge 2 ] || die "usage: pgbouncer.sh start <dir> <database peers dir> | stop <dir>"
command=$1 base=$2
mkdir -p "$base"
base=$(cd "$base" && pwd)
case $command in
  start)
    [ $# -ge 3 ] || die "start needs the database peers' folder"
    trap 'stop_pooler "$base"' ERR
    start_pooler "$base" "$(cd "$3" && pwd)"
    ;;
  stop) stop_pooler "$base" ;;
  *) die "unknown command: $command" ;;
esac

#!/usr/bin/env bash
# Database peers for tests and benchmarks: a PostgreSQL and a MariaDB server on loopback ports,
# each in its own folder below <dir>, and ODBC data sources for them and for an SQLite file,
# registered with the odbcinst API in the private ini folder <dir>/odbc.
#
#   databases.sh start <dir> [sqlite] [postgresql] [mariadb] [pgbouncer]
#                                              (default: the first three)
#   databases.sh stop <dir>
#
# pgbouncer (with postgresql): a connection pooler in front of that PostgreSQL, PgBouncer on a
# loopback port, with one pooled database per pool mode: velumo_session, velumo_transaction and
# velumo_statement, each the database velumo in that mode, the last two with two server sessions
# at most (so that two clients share them), and their data sources VelumoPgBouncerSession,
# VelumoPgBouncerTransaction and VelumoPgBouncerStatement (VELUMO_DSN_PGBOUNCER_SESSION, ...).
# PgBouncer refuses to run as root: it runs as postgres then.
#
# The servers' folders are made below /tmp (linked as <dir>/servers), so that their users can
# reach them wherever <dir> is. start writes <dir>/peers.env (KEY=VALUE lines): ODBCSYSINI and ODBCINI for the private ini
# folder, the data-source names, the user name and its password, and a second login
# (VELUMO_DB_LIMITED_USER) that may read and write the tables but create none. A server that does not come
# up makes start fail (and stops what it had started). The servers run as the users postgres
# and mysql when the script runs as root, else as the caller.
# VELUMO_ODBCINST names the velumo-odbcinst tool (default: build/bin/velumo-odbcinst).
# VELUMO_PEERS_START_SECONDS bounds each server's wait to come up (default 600): long enough for
# a machine that keeps six times as many processes busy as it has processors; a server that
# does not come up within it makes start fail with a message that names the bound.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
odbcinst_tool=${VELUMO_ODBCINST:-$top/build/bin/velumo-odbcinst}

die() { echo "databases.sh: $*" >&2; exit 1; }

start_bound=${VELUMO_PEERS_START_SECONDS:-600}
[[ $start_bound =~ ^[0-9]+$ ]] || die "VELUMO_PEERS_START_SECONDS must be a number of seconds"
not_up() {  # not_up <server>: the failure of a server that did not come up within the bound
  die "$1 did not come up within ${start_bound} s (VELUMO_PEERS_START_SECONDS, the bound of databases.sh)"
}

as_user() {  # as_user <user> <command...>: runs the command as <user> when we are root
  local user=$1; shift
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$user" -- "$@"; else "$@"; fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

pg_bin() {
  local bin
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
  [ -n "$bin" ] || die "no PostgreSQL server installed"
  echo "$bin"
}

# Driver library as the system's odbcinst.ini names it (read before ODBCSYSINI moves).
system_driver() {
  ODBCSYSINI=/etc odbcinst -q -d -n "$1" 2>/dev/null | sed -n 's/^Driver=//p' | head -n1
}

pg_options() {  # pg_options <port> <dir>: the server's options, the same at every start
  echo "-p $1 -k $2 -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off -c max_connections=60"
}

start_postgresql() {
  local dir=$1/postgresql port bin
  bin=$(pg_bin)
  rm -rf "$dir"; mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  printf '%s\n' "$superpass" > "$1/pg.pw"; chmod 600 "$1/pg.pw"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$1/pg.pw"
  as_user postgres "$bin/initdb" -D "$dir/data" -U postgres --pwfile="$1/pg.pw" \
    --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; die "initdb failed"; }
  rm -f "$1/pg.pw"
  # Test peers: durability is traded for speed (fsync off); loopback TCP only. The free port
  # may be taken by someone else before the server binds it: try another.
  local try
  for try in 1 2 3; do
    port=$(free_port)
    local began=$SECONDS
    as_user postgres "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t "$start_bound" \
      start -o "$(pg_options "$port" "$dir")" >/dev/null && break
    if [ $((SECONDS - began)) -ge "$start_bound" ]; then cat "$dir/server.log" >&2; not_up PostgreSQL; fi
    [ "$try" -eq 3 ] && { cat "$dir/server.log" >&2; die "PostgreSQL did not start"; }
  done
  PGPASSWORD=$superpass "$bin/psql" -q -h 127.0.0.1 -p "$port" -U postgres -d postgres \
    -v ON_ERROR_STOP=1 -v user="$dbuser" -v pass="$dbpass" -v limited="$limiteduser" \
    -v lpass="$limitedpass" >/dev/null <<'SQL'
CREATE ROLE :"user" LOGIN PASSWORD :'pass';
CREATE ROLE :"limited" LOGIN PASSWORD :'lpass';
CREATE DATABASE velumo OWNER :"user" ENCODING 'UTF8' TEMPLATE template0;
SQL
  # The limited login reads and writes the tables the first user makes, and creates none.
  PGPASSWORD=$superpass "$bin/psql" -q -h 127.0.0.1 -p "$port" -U postgres -d velumo \
    -v ON_ERROR_STOP=1 -v user="$dbuser" -v limited="$limiteduser" >/dev/null <<'SQL'
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO :"limited";
ALTER DEFAULT PRIVILEGES FOR ROLE :"user" IN SCHEMA public
  GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO :"limited";
SQL
  echo "$port" > "$dir/port"
}

register_postgresql() {
  local port lib; port=$(cat "$1/postgresql/port")
  lib=$(system_driver "PostgreSQL Unicode")
  [ -n "$lib" ] || die "psqlODBC (PostgreSQL Unicode) is not registered"
  ODBCSYSINI=$odbc "$odbcinst_tool" driver "PostgreSQL Unicode" "$lib" Threading=0
  ODBCSYSINI=$odbc "$odbcinst_tool" dsn VelumoPostgreSQL "PostgreSQL Unicode" \
    Servername=127.0.0.1 Port="$port" Database=velumo SSLmode=disable
  echo "VELUMO_DSN_POSTGRESQL=VelumoPostgreSQL" >> "$env_file"
}

start_mariadb() {
  local dir=$1/mariadb port
  local owner=()
  [ "$(id -u)" -eq 0 ] && owner=(--user=mysql)
  # The install and the server keep their temporary files in the peer's own folder: in the
  # shared one, another server's files made the install fail under load ("Could not remove
  # temporary table"). A failed install is begun again from an empty folder.
  local try
  for try in 1 2 3; do
    rm -rf "$dir"; mkdir -p "$dir/data" "$dir/tmp"
    [ "$(id -u)" -eq 0 ] && chown -R mysql: "$dir"
    mariadb-install-db --no-defaults "${owner[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" \
      --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve \
      >"$dir/install.log" 2>&1 && break
    cat "$dir/install.log" >&2
    [ "$try" -eq 3 ] && die "mariadb-install-db failed three times"
    echo "databases.sh: mariadb-install-db failed (try $try), installing again" >&2
  done
  # Test peers: the log is flushed once a second instead of at every commit.
  local pid deadline started=""
  for try in 1 2 3; do
    port=$(free_port)
    mariadbd --no-defaults "${owner[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" \
      --socket="$dir/mysqld.sock" \
      --pid-file="$dir/mysqld.pid" --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
      --skip-log-bin --innodb-buffer-pool-size=64M --innodb-log-file-size=32M \
      --innodb-flush-log-at-trx-commit=2 --max-connections=60 \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_bin \
      --log-error="$dir/server.log" >/dev/null 2>&1 &
    pid=$!
    # Until it answers, it ends, or the bound has passed (by the clock: under load each look
    # takes longer).
    deadline=$((SECONDS + start_bound))
    while [ "$SECONDS" -lt "$deadline" ]; do
      if [ -S "$dir/mysqld.sock" ] && mariadb --no-defaults -S "$dir/mysqld.sock" -u root \
          -e 'SELECT 1' >/dev/null 2>&1; then
        started=1; break
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$started" ] && break
    kill "$pid" 2>/dev/null || true
    if [ "$SECONDS" -ge "$deadline" ]; then cat "$dir/server.log" >&2; not_up MariaDB; fi
  done
  [ -n "$started" ] || { cat "$dir/server.log" >&2; die "MariaDB did not start"; }
  mariadb --no-defaults -S "$dir/mysqld.sock" -u root >/dev/null <<SQL ||
CREATE DATABASE velumo CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
CREATE USER '$dbuser'@'127.0.0.1' IDENTIFIED BY '$dbpass';
GRANT ALL PRIVILEGES ON velumo.* TO '$dbuser'@'127.0.0.1';
CREATE USER '$limiteduser'@'127.0.0.1' IDENTIFIED BY '$limitedpass';
GRANT SELECT, INSERT, UPDATE, DELETE ON velumo.* TO '$limiteduser'@'127.0.0.1';
SQL
    { cat "$dir/server.log" >&2; die "MariaDB did not start"; }
  echo "$port" > "$dir/port"
}

register_mariadb() {
  local port lib; port=$(cat "$1/mariadb/port")
  lib=$(system_driver "MariaDB Unicode")
  [ -n "$lib" ] || die "the MariaDB ODBC driver (MariaDB Unicode) is not registered"
  ODBCSYSINI=$odbc "$odbcinst_tool" driver "MariaDB Unicode" "$lib" Threading=0
  # OPTIONS=2: rows affected counts the rows matched, not only those changed, as the callers
  # expect of an UPDATE that writes a value a row already has.
  ODBCSYSINI=$odbc "$odbcinst_tool" dsn VelumoMariaDB "MariaDB Unicode" \
    SERVER=127.0.0.1 PORT="$port" DATABASE=velumo CHARSET=utf8mb4 OPTIONS=2
  echo "VELUMO_DSN_MARIADB=VelumoMariaDB" >> "$env_file"
  # The same database as an administrator may configure it, without found rows: an UPDATE
  # then counts only the rows it changed. Tests show the callers do not depend on OPTIONS=2.
  ODBCSYSINI=$odbc "$odbcinst_tool" dsn VelumoMariaDBChangedRows "MariaDB Unicode" \
    SERVER=127.0.0.1 PORT="$port" DATABASE=velumo CHARSET=utf8mb4
  echo "VELUMO_DSN_MARIADB_CHANGED_ROWS=VelumoMariaDBChangedRows" >> "$env_file"
  # The same database as a server without strict mode runs it (its default sql_mode less
  # STRICT_TRANS_TABLES, set for each session): a value out of its column's range or length is
  # stored cut to it with a warning instead of refused.
  ODBCSYSINI=$odbc "$odbcinst_tool" dsn VelumoMariaDBNonStrict "MariaDB Unicode" \
    SERVER=127.0.0.1 PORT="$port" DATABASE=velumo CHARSET=utf8mb4 OPTIONS=2 \
    "INITSTMT=SET SESSION sql_mode='ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION'"
  echo "VELUMO_DSN_MARIADB_NON_STRICT=VelumoMariaDBNonStrict" >> "$env_file"
}

start_pgbouncer() {
  local dir=$1/pgbouncer pgport port
  command -v pgbouncer >/dev/null || die "pgbouncer is not installed (Debian package pgbouncer)"
  [ -f "$1/postgresql/port" ] || die "pgbouncer needs the postgresql peer"
  pgport=$(cat "$1/postgresql/port")
  rm -rf "$dir"; mkdir -p "$dir"
  # The login in the pooler's own list, readable by the pooler alone.
  printf '"%s" "%s"\n' "$dbuser" "$dbpass" > "$dir/userlist.txt"
  chmod 600 "$dir/userlist.txt"
  local server="host=127.0.0.1 port=$pgport dbname=velumo" try
  for try in 1 2 3; do
    port=$(free_port)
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
INI
    [ "$(id -u)" -eq 0 ] && chown -R postgres: "$dir"
    if as_user postgres pgbouncer -q -d "$dir/pgbouncer.ini"; then
      local deadline=$((SECONDS + start_bound))
      while [ "$SECONDS" -lt "$deadline" ]; do
        if PGPASSWORD=$dbpass "$(pg_bin)/psql" -q -h 127.0.0.1 -p "$port" -U "$dbuser" \
            -d velumo_session -c 'SELECT 1' >/dev/null 2>&1; then
          echo "$port" > "$dir/port"; return 0
        fi
        [ -f "$dir/pgbouncer.pid" ] && kill -0 "$(cat "$dir/pgbouncer.pid")" 2>/dev/null || break
        sleep 0.1
      done
      [ "$SECONDS" -ge "$deadline" ] && { cat "$dir/pgbouncer.log" >&2; not_up PgBouncer; }
    fi
    stop_pgbouncer "$dir"
  done
  cat "$dir/pgbouncer.log" >&2 2>/dev/null; die "PgBouncer did not start"
}

register_pgbouncer() {
  local port mode lib; port=$(cat "$1/pgbouncer/port")
  lib=$(system_driver "PostgreSQL Unicode")
  ODBCSYSINI=$odbc "$odbcinst_tool" driver "PostgreSQL Unicode" "$lib" Threading=0
  for mode in session transaction statement; do
    ODBCSYSINI=$odbc "$odbcinst_tool" dsn "VelumoPgBouncer${mode^}" "PostgreSQL Unicode" \
      Servername=127.0.0.1 Port="$port" Database="velumo_$mode" SSLmode=disable
    echo "VELUMO_DSN_PGBOUNCER_${mode^^}=VelumoPgBouncer${mode^}" >> "$env_file"
  done
}

stop_pgbouncer() {
  [ -f "$1/pgbouncer.pid" ] || return 0
  local pid; pid=$(cat "$1/pgbouncer.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$1/pgbouncer.pid"
}

start_sqlite() {
  local dir=$1/sqlite
  rm -rf "$dir"; mkdir -p "$dir"
  local lib; lib=$(system_driver "SQLite3")
  [ -n "$lib" ] || die "the SQLite ODBC driver (SQLite3) is not registered"
  ODBCSYSINI=$odbc "$odbcinst_tool" driver "SQLite3" "$lib" Threading=0
  ODBCSYSINI=$odbc "$odbcinst_tool" dsn VelumoSQLite "SQLite3" \
    Database="$dir/velumo.db" JournalMode=WAL SyncPragma=NORMAL Timeout=10000 \
    BigInt=1 LongNames=0 ShortNames=0 NoWCHAR=1
  echo "VELUMO_DSN_SQLITE=VelumoSQLite" >> "$env_file"
}

# The servers' users reach their folders by the resolved path: <dir> itself may be closed to them.
stop_all() {
  local link=$1/servers dir
  [ -L "$link" ] || { rm -rf "$1/sqlite" "$1/odbc" "$1/peers.env"; return 0; }
  dir=$(readlink -f "$link")
  stop_pgbouncer "$dir/pgbouncer"
  if [ -f "$dir/postgresql/data/postmaster.pid" ]; then
    as_user postgres "$(pg_bin)/pg_ctl" -D "$dir/postgresql/data" -m immediate -w stop \
      >/dev/null 2>&1 || true
  fi
  if [ -f "$dir/mariadb/mysqld.pid" ]; then
    local pid; pid=$(cat "$dir/mariadb/mysqld.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir" "$link" "$1/sqlite" "$1/odbc" "$1/peers.env"
}

# halt and resume stop a started PostgreSQL server at once (its sessions end as in a crash) and
# start it again on the same port: an outage of the database for failure tests.
halt_postgresql() {
  as_user postgres "$(pg_bin)/pg_ctl" -D "$(readlink -f "$1/servers")/postgresql/data" -m immediate -w stop \
    >/dev/null || die "PostgreSQL did not stop"
}

resume_postgresql() {
  local dir=$1/servers/postgresql
  dir=$(readlink -f "$dir")
  as_user postgres "$(pg_bin)/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t "$start_bound" \
    start -o "$(pg_options "$(cat "$dir/port")" "$dir")" >/dev/null ||
    die "PostgreSQL did not start again (within ${start_bound} s, VELUMO_PEERS_START_SECONDS)"
}

[ $# -ge 2 ] || die "usage: databases.sh start|stop|halt|resume <dir> [sqlite] [postgresql] [mariadb] [pgbouncer]"
command=$1 base=$2; shift 2
mkdir -p "$base"
base=$(cd "$base" && pwd)
case $command in
  start)
    [ -x "$odbcinst_tool" ] || die "velumo-odbcinst not found at $odbcinst_tool (build first)"
    stop_all "$base"
    # The servers live below /tmp, where their users can reach them whatever <dir> is.
    servers=$(mktemp -d /tmp/velumo-db-peers-XXXXXX)
    chmod 755 "$servers"
    ln -s "$servers" "$base/servers"
    odbc=$base/odbc; mkdir -p "$odbc"
    # The installer functions write into existing files only.
    : > "$odbc/odbcinst.ini"; : > "$odbc/odbc.ini"; : > "$odbc/user-odbc.ini"
    env_file=$base/peers.env
    dbuser=velumo
    dbpass=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
    superpass=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
    # A second login that may read and write the tables but create none (PostgreSQL, MariaDB).
    limiteduser=velumo_limited
    limitedpass=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
    {
      echo "ODBCSYSINI=$odbc"
      echo "ODBCINI=$odbc/user-odbc.ini"
      echo "VELUMO_DB_USER=$dbuser"
      echo "VELUMO_DB_PASSWORD=$dbpass"
      echo "VELUMO_DB_LIMITED_USER=$limiteduser"
      echo "VELUMO_DB_LIMITED_PASSWORD=$limitedpass"
    } > "$env_file"
    chmod 600 "$env_file"
    [ $# -gt 0 ] || set -- sqlite postgresql mariadb
    trap 'stop_all "$base"' ERR
    pids=()
    for peer in "$@"; do
      case $peer in
        sqlite) start_sqlite "$base" ;;
        postgresql) start_postgresql "$servers" & pids+=($!) ;;
        mariadb) start_mariadb "$servers" & pids+=($!) ;;
        pgbouncer) ;;
        *) die "unknown peer: $peer" ;;
      esac
    done
    for pid in "${pids[@]}"; do wait "$pid" || { stop_all "$base"; die "a peer failed to start"; }; done
    # The pooler, in front of the PostgreSQL just started.
    for peer in "$@"; do
      [ "$peer" = pgbouncer ] || continue
      ( start_pgbouncer "$servers" ) || { stop_all "$base"; die "a peer failed to start"; }
    done
    # The ini files are written one data source at a time.
    for peer in "$@"; do
      case $peer in
        postgresql) register_postgresql "$servers" ;;
        mariadb) register_mariadb "$servers" ;;
        pgbouncer) register_pgbouncer "$servers" ;;
      esac
    done
    ;;
  stop) stop_all "$base" ;;
  halt) [ "${1:-}" = postgresql ] || die "halt: only postgresql"; halt_postgresql "$base" ;;
  resume) [ "${1:-}" = postgresql ] || die "resume: only postgresql"; resume_postgresql "$base" ;;
  *) die "unknown command: $command" ;;
esac

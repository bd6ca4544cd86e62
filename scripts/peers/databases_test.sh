#!/usr/bin/env bash
# databases.sh starts its MariaDB although the first mariadb-install-db fails and leaves a
# half-made data folder behind (as one did under load, its temporary files among another
# server's), and the install and the server keep their temporary files in the peer's own folder.
# A stand-in for mariadb-install-db, first on PATH, fails once and then runs the real one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/velumo-peers-test-XXXXXX)
trap '"$here/databases.sh" stop "$work/peers" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() { echo "databases_test.sh: $*" >&2; exit 1; }

mkdir -p "$work/bin"
real=$(command -v mariadb-install-db)
cat > "$work/bin/mariadb-install-db" <<EOF
#!/bin/sh
echo "\$*" >> "$work/installs"
if [ ! -e "$work/failed-once" ]; then
  : > "$work/failed-once"
  for arg; do
    case \$arg in --datadir=*) mkdir -p "\${arg#--datadir=}/mysql"; echo half > "\${arg#--datadir=}/mysql/db.frm" ;; esac
  done
  echo "ERROR: 1017  Can't find file: './mysql/db.frm'" >&2
  exit 1
fi
exec "$real" "\$@"
EOF
chmod 755 "$work/bin/mariadb-install-db"

PATH="$work/bin:$PATH" "$here/databases.sh" start "$work/peers" mariadb 2> "$work/start.log" ||
  { cat "$work/start.log" >&2; fail "the start failed after one failed install"; }
grep -q "installing again" "$work/start.log" || fail "no second install: $(cat "$work/start.log")"
[ "$(wc -l < "$work/installs")" -eq 2 ] || fail "installs: $(cat "$work/installs")"

folder=$(readlink -f "$work/peers/servers")/mariadb
grep -q -- "--tmpdir=$folder/tmp" "$work/installs" ||
  fail "the install's temporary folder is not the peer's own: $(tail -n1 "$work/installs")"
tmpdir=$(mariadb --no-defaults -S "$folder/mysqld.sock" -u root -N -e 'SELECT @@tmpdir')
[ "$tmpdir" = "$folder/tmp" ] || fail "the server's temporary folder is $tmpdir, not $folder/tmp"
echo "databases_test.sh: started after a failed install; temporary files in $folder/tmp"

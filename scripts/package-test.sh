#!/usr/bin/env bash
# Builds the Debian package from a build folder and installs it into a scratch root without
# touching the host: the files are unpacked with dpkg-deb -x (the host's dpkg database is not
# used), the maintainer scripts run with DPKG_ROOT on a scratch root's account files, with
# VELUMO_HOME and a private ODBC configuration. Then the packaged VelumoServer sends a message
# through the simulated modem on a private bus, and removal and purge are run.
#
#   package-test.sh <build dir> <bin dir> <plug-in dir> <lib dir>   (the package's own paths)
set -euo pipefail
build=$(cd "$1" && pwd) bindir=$2 plugindir=$3 libdir=$4
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velumo-package-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package-test: $*" >&2; exit 1; }
check() { local what=$1; shift; "$@" >/dev/null 2>&1 || fail "$what"; }

echo "== the package"
(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/pkg/velumo_*.deb)
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sed 's|\./|/|' > "$work/contents"
for file in "$bindir/VelumoServer" "$bindir/VelumoCoreServices" "$bindir/VelumoEmail" "$bindir/velumo-install" \
            "$bindir/velumo-reg" "$bindir/velumo-regplugin" "$bindir/velumo-send" \
            "$libdir/libvelumo_foundation.so" "$plugindir/velumo_at.so" "$plugindir/velumo_http.so" "$plugindir/velumo_tap.so" \
            /usr/share/dbus-1/system.d/com.korrinth.Velumo.conf; do
  grep -q " $file\$" "$work/contents" || fail "$file is not in the package"
done
! grep -q testplugin "$work/contents" || fail "the test plug-in is packaged"
! grep -q "_test\$" "$work/contents" || fail "a test program is packaged"
# Everything root's; plug-ins writable by nobody else.
[[ -z $(awk '$2 != "root/root"' "$work/contents") ]] || fail "a file not owned by root"
[[ -z $(grep "$plugindir/.*\.so\$" "$work/contents" | awk '$1 != "-rw-r--r--"') ]] ||
  fail "a plug-in with other rights than 0644"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do [[ -x $work/control/$script ]] || fail "no $script"; done

echo "== unpacked into a scratch root"
root=$work/root
dpkg-deb -x "$deb" "$root"
mkdir -p "$root/etc"
printf 'root:x:0:0:root:/root:/bin/bash\n' > "$root/etc/passwd"
printf 'root:x:0:\ndialout:x:20:\n' > "$root/etc/group"
printf 'root:*:19000:0:99999:7:::\n' > "$root/etc/shadow"
printf 'root:*::\ndialout:*::\n' > "$root/etc/gshadow"
export DPKG_ROOT=$root VELUMO_HOME=$work/home
export ODBCSYSINI=$work/odbc ODBCINI=$work/odbc/user-odbc.ini
mkdir -p "$ODBCSYSINI" "$VELUMO_HOME"
: > "$ODBCSYSINI/odbcinst.ini"; : > "$ODBCSYSINI/odbc.ini"; : > "$ODBCINI"
sqlite_driver=$(ODBCSYSINI=/etc odbcinst -q -d -n SQLite3 | sed -n 's/^Driver=//p')
"$build/bin/velumo-odbcinst" driver SQLite3 "$sqlite_driver" Threading=0
# The plug-in folder moves with VELUMO_HOME; it is the package's, so the trust checks apply.
ln -s "$root$plugindir" "$VELUMO_HOME/plugins"
# The scratch root has no group velumo in the host's account database: the folder rights go
# to root's group instead.
export VELUMO_INSTALL_GROUP=root

echo "== postinst configure, twice (a reinstall)"
"$work/control/postinst" configure > "$work/postinst.out"
"$work/control/postinst" configure >> "$work/postinst.out"
grep -q '^velumo:x:[0-9]*:[0-9]*:Velumo services:/var/lib/velumo:/usr/sbin/nologin$' "$root/etc/passwd" ||
  fail "no service user velumo"
grep -q '^dialout:x:20:velumo$' "$root/etc/group" || fail "velumo is not in dialout"
check "no group velumoadm" grep -q '^velumoadm:' "$root/etc/group"
[[ $(grep -c '^velumo:' "$root/etc/passwd") == 1 ]] || fail "the user was added twice"
[[ $(grep -c 'Setting up ODBC Data Sources...' "$work/postinst.out") == 2 ]] ||
  fail "velumo-install install did not run twice"
log=$VELUMO_HOME/log/InstallLog.txt
[[ $(grep -c 'Install DLL ended (Install)$' "$log") == 2 ]] || fail "install log: $(cat "$log")"
grep -qx "Database=$VELUMO_HOME/lib/database/Velumo.db" <<<"$(odbcinst -q -s -n Orvani)" ||
  fail "no data source Orvani"
check "no data source OrvaniLog" odbcinst -q -s -n OrvaniLog
echo 'SELECT COUNT(*) FROM SMSOutgoing;' | isql -b Orvani >/dev/null || fail "no queue tables"
[[ $(stat -c %a "$VELUMO_HOME/lib/database") == 2770 ]] || fail "database folder mode"
getfacl --omit-header --numeric --absolute-names "$VELUMO_HOME/lib/database" > "$work/facl"
grep -qx 'default:group:0:rw-' "$work/facl" || fail "no default entry: $(cat "$work/facl")"
[[ $(grep -c '^group:0:' "$work/facl") == 1 ]] || fail "entries added twice"
reg=$root$bindir/velumo-reg
key='HKLM\SOFTWARE\Korrinth\Velumo'
[[ $("$reg" query "$key" -v InstalledPath) == "$root$bindir" ]] || fail "InstalledPath"
[[ $("$reg" query "$key" -v DSN) == Orvani ]] || fail "DSN"
grep -qx "Exec='$root$bindir/VelumoServer'" \
  "$VELUMO_HOME/dbus-1/system-services/com.korrinth.Velumo.Server.service" ||
  fail "no bus activation file for VelumoServer"
"$reg" query "$key\\Transports\\HTTP" -v ProgID >/dev/null || fail "HTTP plug-in not registered"

echo "== the packaged VelumoServer on the simulated modem, on a private bus"
. "$top/scripts/peers/private_bus.sh"
start_private_bus "$work"
"$build/bin/velumo-modemsim" >"$work/modem.out" 2>"$work/modem.err" &
pids+=($!)
for _ in $(seq 200); do [[ -s $work/modem.out ]] && break; sleep 0.05; done
"$reg" add "$key\\Handsets\\1" -v Transport -d "GSM Modem" >/dev/null
"$reg" add "$key\\Handsets\\1" -v CommPort -d "$(head -n1 "$work/modem.out")" >/dev/null
"$reg" add "$key\\Handsets\\1" -v Enabled -d 1 >/dev/null
"$reg" add "$key\\Handsets\\1" -v Outgoing -d 1 >/dev/null
# No LD_LIBRARY_PATH: the programs find the packaged library through their run path.
env -u LD_LIBRARY_PATH "$root$bindir/VelumoServer" >"$work/server.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  # Read whole before matching: grep -q ending early would break dbus-send's pipe (pipefail).
  [[ $(dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:com.korrinth.Velumo.Server 2>/dev/null) == \
     *'boolean true'* ]] && break
  sleep 0.05
done
# The client library sends only while the server's unit runs: a stand-in for systemd says so.
"$build/bin/velumo-fakesystemd" velumo-server.service >"$work/systemd.out" 2>"$work/systemd.err" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/systemd.out ]] && break; sleep 0.05; done
env -u LD_LIBRARY_PATH "$root$bindir/velumo-send" --wait 30000 --handset 1 "07700 900123" \
  "Hello from the package" > "$work/send.out" 2>&1 ||
  { cat "$work/send.out" "$work/server.out" >&2; fail "the message was not sent"; }
for _ in $(seq 100); do grep -q 'CMGS' "$work/modem.out" && break; sleep 0.05; done
grep -q 'CMGS' "$work/modem.out" ||
  fail "the modem received nothing: $(cat "$work/modem.out")"
# Read whole before matching: grep -q ending early would break ldd's pipe (pipefail).
libraries=$(env -u LD_LIBRARY_PATH ldd "$root$bindir/VelumoServer")
grep -q "$root.*libvelumo_foundation.so" <<<"$libraries" ||
  fail "VelumoServer does not use the packaged library: $libraries"

echo "== prerm remove, postrm purge"
"$work/control/prerm" remove > "$work/prerm.out"
grep -q 'Removing ODBC Data Sources...' "$work/prerm.out" || fail "prerm: $(cat "$work/prerm.out")"
! odbcinst -q -s -n Orvani >/dev/null 2>&1 || fail "data source Orvani left after removal"
[[ $(tail -n 1 "$log") == *'Install DLL ended (Uninstall)' ]] || fail "install log: $(tail -n 3 "$log")"
[[ ! -e $VELUMO_HOME/dbus-1/system-services/com.korrinth.Velumo.Server.service ]] ||
  fail "VelumoServer still registered"
"$work/control/postrm" purge
[[ ! -e $VELUMO_HOME/lib ]] || fail "purge left the state folder"
echo "package-test: ok"

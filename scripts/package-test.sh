#!/usr/bin/env bash
# Builds the Debian packages from a build folder, checks their contents, fields and (where it is
# installed) lintian's verdict, and installs them into a scratch root without touching the host:
# the files are unpacked with dpkg-deb -x (the host's dpkg database is not used), the maintainer
# scripts run with DPKG_ROOT on a scratch root's account files, with VELUMO_HOME and a private
# ODBC configuration. An administrator who is not root writes the configuration; the packaged
# VelumoServer sends a message through the simulated modem on a private bus; removal and purge
# are run. scripts/package-chroot-test.sh installs them with apt in a Debian chroot instead.
#
#   package-test.sh <build dir> <bin dir> <plug-in dir> <private lib dir>   (the package's paths)
set -euo pipefail
build=$(cd "$1" && pwd) bindir=$2 plugindir=$3 privdir=$4
libdir=$(dirname "$privdir")
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velumo-package-XXXXXX)
# An administrator who is not root must reach the scratch root's files.
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package-test: $*" >&2; exit 1; }
check() { local what=$1; shift; "$@" >/dev/null 2>&1 || fail "$what"; }

echo "== the packages"
(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb() { ls "$work"/pkg/"$1"_*.deb; }
for package in velumo libvelumo-client1 libvelumo-client-qt1 libvelumo-client-dev velumo-gui; do
  deb "$package" >/dev/null || fail "no package $package"
  dpkg-deb -c "$(deb "$package")" | awk '{print $1, $2, $6}' | sed 's|\./|/|' > "$work/$package.contents"
done
for package in velumo libvelumo-client1 libvelumo-client-qt1 velumo-gui; do
  ls "$work"/pkg/"$package"-dbgsym_*.ddeb >/dev/null 2>&1 || fail "no debug symbols of $package"
done
has() {  # has <package> <file>...
  local package=$1; shift
  for file in "$@"; do grep -q " $file\$" "$work/$package.contents" || fail "$file is not in $package"; done
}
has velumo "$bindir/VelumoServer" "$bindir/VelumoCoreServices" "$bindir/VelumoEmail" \
  "$bindir/velumo-install" "$bindir/velumo-reg" "$bindir/velumo-regplugin" "$bindir/velumo-regclient" \
  "$bindir/velumo-send" "$plugindir/velumo_at.so" "$plugindir/velumo_http.so" "$plugindir/velumo_tap.so" \
  /usr/share/dbus-1/system.d/com.korrinth.Velumo.conf /usr/share/man/man8/VelumoServer.8.gz \
  /usr/share/man/man8/velumo-reg.8.gz /usr/share/man/man1/velumo-send.1.gz \
  "$privdir/libvelumo_foundation.so" /usr/lib/systemd/system/velumo-server.service \
  /usr/lib/systemd/system/velumo-coreservices.service /usr/lib/systemd/system/velumo-email.service
# The e-mail gateway's unit keeps the right to bind port 25, and only it.
dpkg-deb --fsys-tarfile "$(deb velumo)" | tar -xO ./usr/lib/systemd/system/velumo-email.service |
  grep -qx 'AmbientCapabilities=CAP_NET_BIND_SERVICE' || fail "velumo-email.service cannot bind port 25"
has libvelumo-client1 "$libdir/libvelumo-client.so.1" "$privdir/libvelumo_base.so" \
  "$privdir/libvelumo_db.so" "$privdir/libvelumo_client_queue.so"
has libvelumo-client-qt1 "$libdir/libvelumo-client-qt.so.1"
has libvelumo-client-dev "$libdir/libvelumo-client.so" "$libdir/libvelumo-client-qt.so" \
  /usr/include/velumo/Velumo.h "$libdir/pkgconfig/velumo-client.pc" \
  "$libdir/cmake/VelumoClient/VelumoClientConfig.cmake"
has velumo-gui "$bindir/velumo-console" "$bindir/velumo-setup-wizard" "$privdir/libvelumo_ui.so" \
  /usr/share/man/man8/velumo-console.8.gz /usr/share/icons/hicolor/scalable/apps/velumo.svg
for package in velumo libvelumo-client1 libvelumo-client-qt1 libvelumo-client-dev velumo-gui; do
  has "$package" "/usr/share/doc/$package/copyright" "/usr/share/doc/$package/changelog.gz"
done
# Every program has its man page in its package.
for package in velumo velumo-gui; do
  for program in $(awk -v d="$bindir/" 'index($3, d) == 1 {print substr($3, length(d) + 1)}' \
                   "$work/$package.contents"); do
    grep -Eq " /usr/share/man/man[18]/$program\.[18]\.gz\$" "$work/$package.contents" ||
      fail "$program has no man page in $package"
  done
done
# Nothing installed is left out of the packages (a rule without a packaged component).
DESTDIR=$work/full cmake --install "$build" >/dev/null
(cd "$work/full" && find . ! -type d | sed 's|^\.||' | sort) > "$work/installed"
cat "$work"/*.contents | awk '$1 !~ /^d/ {print $3}' | sed 's| ->.*||' | sort > "$work/packaged"
missing=$(comm -23 "$work/installed" "$work/packaged")
[[ -z $missing ]] || fail "installed but in no package: $missing"
# The GUI's Qt stays out of the server and the library it needs; the binaries are stripped.
for package in velumo libvelumo-client1; do
  depends=$(dpkg-deb -f "$(deb "$package")" Depends)
  ! grep -qi 'qt' <<<"$depends" || fail "$package pulls Qt: $depends"
done
! grep -q "velumo-gui\|qt" <<<"$(dpkg-deb -f "$(deb velumo)" Depends)" || fail "velumo depends on the GUI"
! grep -q ' /usr/share/applications/' "$work/velumo.contents" || fail "a desktop entry in the server package"
dpkg-deb -x "$(deb velumo)" "$work/strip"
[[ -z $(file "$work/strip$bindir"/* | grep 'not stripped') ]] || fail "unstripped programs"
dpkg-deb -f "$(deb libvelumo-client1)" >/dev/null
dpkg-deb -e "$(deb libvelumo-client1)" "$work/client-control"
grep -qx 'activate-noawait ldconfig' "$work/client-control/triggers" || fail "no ldconfig trigger"
grep -q '^libvelumo-client 1 libvelumo-client1 ' "$work/client-control/shlibs" || fail "no shlibs"
! grep -q '^[^#]*ldconfig' "$work/client-control/postinst" || fail "postinst calls ldconfig"
# Everything root's; plug-ins and window libraries writable by nobody else.
for package in velumo velumo-gui; do
  ! grep -q testplugin "$work/$package.contents" || fail "the test plug-in is packaged"
  ! grep -q "_test\$" "$work/$package.contents" || fail "a test program is packaged"
  [[ -z $(grep "$plugindir/.*\.so\$" "$work/$package.contents" | awk '$1 != "-rw-r--r--"') ]] ||
    fail "a plug-in with other rights than 0644"
done
[[ -z $(cat "$work"/*.contents | awk '$2 != "root/root"') ]] || fail "a file not owned by root"
deb=$(deb velumo)
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do [[ -x $work/control/$script ]] || fail "no $script"; done
if command -v lintian >/dev/null; then
  echo "== lintian"
  lintian --fail-on error,warning "$work"/pkg/*.deb "$work"/pkg/*.ddeb > "$work/lintian.out" 2>&1 ||
    { cat "$work/lintian.out" >&2; fail "lintian"; }
  cat "$work/lintian.out"
else
  echo "package-test: no lintian, not checked"
fi

echo "== unpacked into a scratch root"
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$(deb libvelumo-client1)" "$root"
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

echo "== an administrator who is not root writes the configuration"
admgid=$(grep '^velumoadm:' "$root/etc/group" | cut -d: -f3)
[[ $(stat -c %a "$VELUMO_HOME/etc/machine.key") == 640 ]] || fail "machine key mode"
for file in registry.db registry.db-wal registry.db-shm; do
  [[ $(stat -c '%a %g' "$VELUMO_HOME/lib/$file") == "664 $admgid" ]] ||
    fail "$file: $(stat -c '%a %U:%G' "$VELUMO_HOME/lib/$file")"
done
as_user() {  # as_user <groups> <command>...: as uid 4242, not root, in the given groups
  local groups=$1; shift
  setpriv --reuid 4242 --regid 4242 --groups "$groups" -- env -u LD_LIBRARY_PATH "$@"
}
as_user "$admgid" "$reg" add "$key" -v DSN -d Admin >"$work/admin.out" 2>&1 ||
  fail "velumoadm cannot write the configuration: $(cat "$work/admin.out")"
as_user "$admgid" "$reg" add "$key\\Handsets\\1" -v PIN -d 1234 >"$work/admin.out" 2>&1 ||
  fail "velumoadm cannot write a PIN: $(cat "$work/admin.out")"
[[ $(as_user "$admgid" "$reg" query "$key" -v DSN) == Admin ]] || fail "the administrator's value"
[[ $("$reg" query "$key\\Handsets\\1" -v PIN) == velumo-protected:* ]] || fail "PIN stored in clear"
! as_user 4242 "$reg" add "$key" -v DSN -d Other >/dev/null 2>&1 ||
  fail "a user who is no administrator wrote the configuration"
"$reg" add "$key" -v DSN -d Orvani >/dev/null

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

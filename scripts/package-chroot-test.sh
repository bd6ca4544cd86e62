#!/usr/bin/env bash
# Installs the Debian packages with apt in a Debian 12 chroot and uses them as an administrator
# would: the server alone (it must not pull Qt), then the client's development files and the
# GUI; an administrator who is not root (group velumoadm) writes the configuration with
# velumo-reg (a refused user is told to join velumoadm); on the chroot's system bus, with no
# service manager, the first send starts the server, a member of the group velumo uses it,
# another user is refused with the text that names the group (velumo-send's exit code 4) and
# reads the configuration through the broker, a URL's password masked; the packages reinstall
# over themselves; removal and purge leave nothing of them.
# Needs root, debootstrap and Debian's mirror (or a cached chroot); too slow for every test run,
# so the test command runs scripts/package-test.sh instead.
#
#   package-chroot-test.sh <build dir>
# VELUMO_CHROOT_CACHE: the tar file of the bare chroot, made by the first run
# (default /var/cache/velumo/bookworm-chroot.tar); VELUMO_MIRROR: the Debian mirror.
set -euo pipefail
build=$(cd "$1" && pwd)
cache=${VELUMO_CHROOT_CACHE:-/var/cache/velumo/bookworm-chroot.tar}
mirror=${VELUMO_MIRROR:-http://deb.debian.org/debian}
[[ $(id -u) == 0 ]] || { echo "package-chroot-test: run as root" >&2; exit 2; }
work=$(mktemp -d /var/tmp/velumo-chroot-XXXXXX)
c=$work/root
mounted=()
bus_pid=
cleanup() {
  [[ -z $bus_pid ]] || kill "$bus_pid" 2>/dev/null || true
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
fail() { echo "package-chroot-test: $*" >&2; exit 1; }
in_root() { chroot "$c" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
# The test's own ODBC queries keep root's user data source file out of the comparison.
odbc() { chroot "$c" env -i PATH=/usr/bin:/bin ODBCINI=/tmp/test-odbc.ini odbcinst "$@"; }
apt_get() { in_root apt-get -y -q -o Dpkg::Use-Pty=0 "$@" >>"$work/apt.log" 2>&1 ||
              { tail -n 40 "$work/apt.log" >&2; fail "apt-get $*"; }; }

echo "== the chroot"
mkdir -p "$c"
if [[ -f $cache ]]; then
  tar -C "$c" -xf "$cache"
else
  command -v debootstrap >/dev/null || fail "no debootstrap (apt install debootstrap)"
  debootstrap --variant=minbase bookworm "$c" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap"; }
  mkdir -p "$(dirname "$cache")"
  tar -C "$c" -cf "$cache" .
fi
cp /etc/resolv.conf "$c/etc/resolv.conf"
mount -t proc proc "$c/proc" && mounted+=("$c/proc")
mount --bind /dev "$c/dev" && mounted+=("$c/dev")
# No services start inside the chroot.
printf '#!/bin/sh\nexit 101\n' > "$c/usr/sbin/policy-rc.d"
chmod 0755 "$c/usr/sbin/policy-rc.d"
apt_get update

echo "== the packages"
(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
mkdir -p "$c/tmp/debs"
cp "$work"/pkg/*.deb "$c/tmp/debs/"
deb() { echo /tmp/debs/$(basename "$(ls "$work"/pkg/"$1"_*.deb)"); }
# What a bare system holds, to compare with what purge leaves.
snapshot() {
  in_root find / -xdev \( -path /proc -o -path /dev -o -path /tmp -o -path /var/cache \
    -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log/apt -o -path /run \
    -o -path /usr/share/doc -o -path /usr/share/man -o -path /usr/lib/python3 \) -prune -o -print | sort
}
apt_get install --no-install-recommends unixodbc odbcinst libsqliteodbc dbus passwd acl
snapshot > "$work/before"

echo "== the server alone"
apt_get install --no-install-recommends "$(deb velumo)" "$(deb libvelumo-client1)"
qt=$(in_root dpkg-query -W -f '${Package}\n' | grep -i qt || true)
[[ -z $qt ]] || fail "the server pulled Qt: $qt"
for dir in /etc/velumo /var/lib/velumo /var/log/velumo; do [[ -d $c$dir ]] || fail "no $dir"; done
[[ -f $c/usr/share/dbus-1/system-services/com.korrinth.Velumo.Server.service ]] ||
  fail "VelumoServer is not registered"
odbc -q -s -n Orvani >/dev/null || fail "no data source Orvani"
# The units are the package's files (dpkg -S finds them), enabled as debhelper does; none is
# written into /etc/systemd/system.
for unit in velumo-server velumo-coreservices velumo-email; do
  in_root dpkg -S "/usr/lib/systemd/system/$unit.service" >/dev/null || fail "$unit is not packaged"
  [[ ! -e $c/etc/systemd/system/$unit.service ]] || fail "$unit written into /etc/systemd/system"
  [[ -L $c/etc/systemd/system/multi-user.target.wants/$unit.service ]] || fail "$unit not enabled"
done

# The e-mail gateway's listener may bind its default port as the service user, with the
# capabilities its unit grants (applied as systemd applies them).
bind25() {
  local out
  out=$(in_root setpriv --reuid=velumo --regid=velumo --init-groups "$@" perl -MIO::Socket::INET \
    -e 'IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 25, Listen => 1) or die "$!"' \
    2>&1) && return 0
  [[ $out != *'Permission denied'* ]]  # a port in use was bound by someone else: allowed
}
caps=$(sed -n 's/^AmbientCapabilities=//p' "$c/usr/lib/systemd/system/velumo-email.service" |
       tr 'A-Z ' 'a-z\n' | sed -n 's/^cap_\(.*\)/+\1/p' | paste -sd,)
[[ -n $caps ]] || fail "velumo-email.service grants no capability"
! bind25 || fail "port 25 is not privileged here: the check below shows nothing"
bind25 --inh-caps="$caps" --ambient-caps="$caps" || fail "velumo-email.service cannot bind port 25"

echo "== an administrator who is not root writes the configuration"
in_root useradd --create-home --groups velumoadm vadmin
in_root useradd --create-home vuser
key='HKLM\SOFTWARE\Korrinth\Velumo'
in_root runuser -u vadmin -- velumo-reg add "$key" -v DSN -d Admin ||
  fail "velumoadm cannot write the configuration"
in_root runuser -u vadmin -- velumo-reg add "$key\\Handsets\\1" -v PIN -d 1234 ||
  fail "velumoadm cannot write a PIN"
[[ $(in_root runuser -u vuser -- velumo-reg query "$key" -v DSN) == Admin ]] ||
  fail "another user cannot read the configuration"
! in_root runuser -u vuser -- velumo-reg add "$key" -v DSN -d Other 2>"$work/reg.err" ||
  fail "a user who is no administrator wrote the configuration"
grep -q 'add the user to the group velumoadm' "$work/reg.err" ||
  fail "the refused write does not name velumoadm: $(cat "$work/reg.err")"
in_root velumo-reg add "$key" -v DSN -d Orvani >/dev/null

echo "== who may use the server, on the chroot's system bus with the installed policy"
# The bus starts VelumoServer and the broker as the service user (their activation files).
in_root mkdir -p /run/dbus
in_root dbus-daemon --system --fork || fail "the system bus does not start"
bus_pid=$(cat "$c/run/dbus/pid")
in_root useradd --create-home --groups velumo vmember
in_root runuser -u vadmin -- velumo-reg add "$key\\Handsets\\2" -v HTTPGWPrimaryGateway \
  -d "https://gwuser:GwUrlPa55@gw.example.net/send" || fail "velumoadm cannot write a URL"
! grep -rqa GwUrlPa55 "$c/var/lib/velumo" || fail "a URL's password stands in clear in the store"
# No service manager runs here: the first send, with no call before it, has the bus start
# VelumoServer and waits until its engine takes the message. (No transport is enabled here:
# the message is taken and stays pending.)
in_root runuser -u vadmin -- velumo-send --wait 0 07700900123 'first call' \
  >"$work/first.out" 2>&1 || true
grep -q '^message [0-9]* queued$' "$work/first.out" ||
  fail "the first send: $(cat "$work/first.out")"
in_root runuser -u vmember -- velumo-send --status >"$work/member.out" 2>&1 ||
  { fail "a member of velumo cannot use the server: $(cat "$work/member.out")"; }
code=0
in_root runuser -u vuser -- velumo-send --status >"$work/user.out" 2>&1 || code=$?
[[ $code == 4 ]] || fail "a user outside the group: exit $code (4, access denied, expected)"
grep -q 'add the user to the group velumo' "$work/user.out" ||
  { fail "the refusal: $(cat "$work/user.out")"; }
get() {
  in_root runuser -u vuser -- dbus-send --system --print-reply \
    --dest=com.korrinth.Velumo.CoreServices /com/korrinth/Velumo/VelumoCore \
    com.korrinth.Velumo.VelumoCore.GetConfigurationParameter "string:$1" "string:$2"
}
answer=$(get '' DSN) || { fail "the broker refused a user's read"; }
[[ $answer == *'"Orvani"'* ]] || { fail "the broker's answer: $answer"; }
answer=$(get '\Handsets\2' HTTPGWPrimaryGateway)
[[ $answer == *'"https://***@gw.example.net/send"'* ]] || { fail "the URL as read: $answer"; }
kill "$bus_pid"
bus_pid=

echo "== everything, then a reinstall over itself"
all=("$(deb velumo)" "$(deb libvelumo-client1)" "$(deb libvelumo-client-qt1)"
     "$(deb libvelumo-client-dev)" "$(deb velumo-gui)")
apt_get install --no-install-recommends "${all[@]}"
apt_get install --reinstall --no-install-recommends "${all[@]}"
in_root runuser -u vadmin -- velumo-reg add "$key" -v IncomingQueueEnabled -d 0 ||
  fail "velumoadm cannot write the configuration after a reinstall"
in_root sh -c 'pkg-config --exists velumo-client' 2>/dev/null ||
  apt_get install --no-install-recommends pkgconf
in_root pkg-config --modversion velumo-client >/dev/null || fail "pkg-config velumo-client"

echo "== remove, purge"
apt_get purge velumo-gui libvelumo-client-dev libvelumo-client-qt1 velumo libvelumo-client1
apt_get purge pkgconf pkgconf-bin libpkgconf3 || true
apt_get autoremove --purge
in_root userdel --remove vadmin
in_root userdel --remove vuser
in_root userdel --remove vmember
for package in velumo libvelumo-client1 libvelumo-client-qt1 libvelumo-client-dev velumo-gui; do
  ! in_root dpkg -s "$package" >/dev/null 2>&1 || fail "$package is still known to dpkg"
done
! odbc -q -s -n Orvani >/dev/null 2>&1 || fail "data source Orvani left"
snapshot > "$work/after"
# New files that no installed package owns are left behind. (Packages that apt keeps because an
# installed one recommends them bring files of their own.) The accounts stay, as Debian leaves
# them: files elsewhere may still belong to them.
# Alternatives belong to the packages that set them up; /lib is /usr/lib (merged /usr).
comm -13 "$work/before" "$work/after" |
  grep -v -E '^/etc/(passwd|group|shadow|gshadow|subuid|subgid)-?$|^/etc/alternatives/' |
  sed -E 's|^/usr/lib/x86_64-linux-gnu/(lib[^/]*)$|*/x86_64-linux-gnu/\1|' > "$work/new.all" || true
# What the scripts of kept packages make is theirs: the links of alternatives, and the user
# units they enable with their state (gnupg's agent sockets; ours have no user units).
while IFS= read -r path; do
  target=$(readlink "$c$path" 2>/dev/null || true)
  [[ $target == /etc/alternatives/* || $path == /etc/systemd/user/* ||
     $path == /var/lib/systemd/deb-systemd-user-helper-enabled* ]] && continue
  echo "$path"
done < "$work/new.all" > "$work/new"
left=$(xargs -r -d '\n' chroot "$c" dpkg -S < "$work/new" 2>&1 >/dev/null |
       sed -n 's/^dpkg-query: no path found matching pattern //p' || true)
gone=$(comm -23 "$work/before" "$work/after")
[[ -z $left && -z $gone ]] || fail "the packages left behind: $left; removed: $gone"
in_root grep -q '^velumo:' /etc/passwd || fail "the service user went"
echo "package-chroot-test: ok"

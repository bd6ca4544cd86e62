#!/usr/bin/env bash
# The engine demo: a private bus, the server on a configuration store filled by velumo-reg, and
# one message sent by velumo-send, whose status is followed until it is sent. The slot uses the
# test transport (velumo-testserver), which records what it sends instead of using a modem.
# Everything lives in a temporary folder that is removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bin=$top/build/bin
if [[ ! -x $bin/velumo-testserver || ! -x $bin/velumo-send || ! -x $bin/velumo-reg ]]; then
  scripts/setup.sh >/dev/null
fi

work=$(mktemp -d /tmp/velumo-demo-XXXXXX)
bus_pid=
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export VELUMO_HOME=$work/home
mkdir -p "$VELUMO_HOME"

echo "== a private system bus"
cat > "$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$work/bus</listen>
  <include>$top/tools/testbus/bus.conf</include>
  <policy user="$(id -un)">
    <allow own="*"/>
    <allow send_destination="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 \
  3>"$work/address" 2>"$work/bus.log" &
bus_pid=$!
for _ in $(seq 100); do [[ -s $work/address ]] && break; sleep 0.05; done
export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/address")
echo "   $DBUS_SYSTEM_BUS_ADDRESS"

echo "== the configuration store, filled by velumo-reg"
key='HKLM\SOFTWARE\Korrinth\Velumo'
reg() { "$bin/velumo-reg" add "$1" -v "$2" -d "$3"; }
reg "$key" InstalledPath "$top"
reg "$key" OutgoingQueueEnabled 0
reg "$key" IncomingQueueEnabled 0
reg "$key" DSN VelumoQueue
reg "$key" Username velumo
reg "$key" Password ""
reg "$key" NumberProcessingExpr "1,0*,44*"
for n in 1 2 3 4 5 6 7 8; do reg "$key\\Handsets\\$n" Transport Test; done
reg "$key\\Handsets\\1" Enabled 1
reg "$key\\Handsets\\1" Outgoing 1
"$bin/velumo-reg" export "$key"

echo "== the server, registered in the store's class registry and started as a local server"
"$bin/velumo-testserver" -RegServer
"$bin/velumo-testserver" &
server_pid=$!
for _ in $(seq 200); do
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:com.korrinth.Velumo.Server 2>/dev/null |
    grep -q 'boolean true' && break
  sleep 0.05
done

echo "== one message through handset 1, with the status before and after"
# One client for the whole tour: a local server ends when its last client lets go.
"$bin/velumo-send" --status --handset 1 "07700 900123" "Hello from Velumo"

echo "== what the transport of handset 1 was given (handset, id, number, type, text, outcome, time)"
cat "$VELUMO_HOME/lib/testtransport/1/sent"

#!/usr/bin/env bash
# The examples against the installed client library: `cmake --install` into a temporary prefix,
# the examples configured and built there (CMake package and pkg-config), then run against
# VelumoServer on a private bus with the simulated modem: send-and-wait sends through the
# engine, listen prints a received message from the incoming queue table.
#   examples_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
bin=$build/bin
work=$(mktemp -d /tmp/velumo-examples-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  VELUMO_ODBCINST=$bin/velumo-odbcinst "$src/scripts/peers/databases.sh" stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== install into $work/prefix"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
# The library folder follows the prefix (lib, or lib/<multiarch> below /usr).
pc=$(find "$work/prefix" -name velumo-client.pc | head -n1)
export PKG_CONFIG_PATH=${pc%/*}
pkg-config --exists velumo-client
echo "== build the examples against it"
cmake -S "$src/examples" -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log"
cmake --build "$work/examples" >"$work/build.log"
# Nothing of the build tree may be used at run time.
libraries=$(ldd "$work/examples/send-and-wait" "$work/examples/listen")
if grep -qF "$build" <<<"$libraries"; then
  echo "an example uses the build tree"; exit 1
fi

export VELUMO_HOME=$work/home
mkdir -p "$VELUMO_HOME"
. "$src/scripts/peers/private_bus.sh"
start_private_bus "$work"

"$bin/velumo-modemsim" >"$work/modem.out" 2>"$work/modem.err" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/modem.out ]] && break; sleep 0.05; done
port=$(head -n1 "$work/modem.out")

key='HKLM\SOFTWARE\Korrinth\Velumo'
reg() { "$bin/velumo-reg" add "$1" -v "$2" -d "$3" >/dev/null; }
reg "$key" InstalledPath "$work"
reg "$key" OutgoingQueueEnabled 0
reg "$key" IncomingQueueEnabled 0
reg "$key" DSN VelumoQueue
reg "$key" Username ""
reg "$key" Password ""
reg "$key\\Handsets\\1" Transport "GSM Modem"
reg "$key\\Handsets\\1" CommPort "$port"
reg "$key\\Handsets\\1" Enabled 1
reg "$key\\Handsets\\1" Outgoing 1
export VELUMO_GSM_TIMING_SCALE=0.05

"$bin/VelumoServer" -RegServer
"$bin/VelumoServer" 2>"$work/server.err" &
pids+=($!)
"$bin/velumo-fakesystemd" velumo-server.service >"$work/systemd.out" 2>"$work/systemd.err" &
pids+=($!)
for _ in $(seq 200); do [[ -s $work/systemd.out ]] && break; sleep 0.05; done

echo "== send-and-wait"
sent=1
for _ in $(seq 40); do
  # The engine takes a moment to reach the modem; until then the send is refused.
  if "$work/examples/send-and-wait" "07700 900123" "Hello from the example" 30000 >"$work/send.out" 2>&1; then
    sent=0; break
  fi
  sleep 0.5
done
cat "$work/send.out"
[[ $sent -eq 0 ]]
grep -q "^message [0-9]* status 2$" "$work/send.out"
grep -q "CMGS" "$work/modem.out"

echo "== listen, on the incoming queue table"
VELUMO_ODBCINST=$bin/velumo-odbcinst "$src/scripts/peers/databases.sh" start "$work/db" sqlite >/dev/null
set -a; . "$work/db/peers.env"; set +a
sqlite3 "$work/db/sqlite/velumo.db" < "$src/foundation/db/schema/sqlite.sql"
reg "$key" DSN "$VELUMO_DSN_SQLITE"
reg "$key" IncomingQueueEnabled 1
sqlite3 "$work/db/sqlite/velumo.db" "INSERT INTO SMSIncoming (Id, PhoneNumber, Type, Data, Handset, TmStamp)
  VALUES (1, '+447700900123', 1, 'Hello listener', 1, '26/01/02 10:11:12');"
timeout 30 "$work/examples/listen" 1 >"$work/listen.out" 2>&1 || { cat "$work/listen.out"; exit 1; }
cat "$work/listen.out"
grep -q "^message from +447700900123: Hello listener$" "$work/listen.out"
[[ $(sqlite3 "$work/db/sqlite/velumo.db" "SELECT COUNT(*) FROM SMSIncoming") == 0 ]]
echo "ok"

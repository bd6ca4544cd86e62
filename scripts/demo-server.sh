#!/usr/bin/env bash
# The engine demo: a private system bus, VelumoServer on a configuration store filled by
# velumo-reg with one "GSM Modem" slot on the simulated modem, and one message sent by
# velumo-send, whose status is followed until it is sent; then what the modem received, and the
# text the modem delivered, collected from the engine by velumo-send --receive. Then an
# incoming-message script: a received text runs a small program that sends a reply.
# Then queued mode: a row inserted into SMSOutgoing of an SQLite database with the sqlite3 tool
# is sent through the same modem and its status read back from the table.
# Last the e-mail gateway: a mail sent with swaks to its SMTP listener goes out as an SMS at the
# modem, and a text the modem delivers arrives as a mail at a loopback SMTP server.
#
# The server is started by hand, so it runs until SIGTERM, as an administrator's daemon does.
# Where it must read changed settings, the demo does what an administrator does: it stops the
# server with SIGTERM, waits for it to end, and starts it again.
#
# Each road checks its own result and prints "PASSED: <road>"; the first road that does not show
# its result ends the demo with "FAILED: <road>: <what is missing>" and exit code 1. Every wait
# is bounded (VELUMO_DEMO_WAIT_S seconds, 90 by default). The programs come from
# $VELUMO_BUILD_DIR/bin (the tree's build/ by default). The HTTP road needs root: plug-in
# modules load only from a root-owned folder. Everything lives in a temporary folder that is
# removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${VELUMO_BUILD_DIR:-$top/build}
bin=$build/bin
limit=${VELUMO_DEMO_WAIT_S:-90}

passed() { echo "PASSED: $1"; }
failed() {
  echo "FAILED: $1: $2" >&2
  exit 1
}
# until_within SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds (0) or the
# seconds have passed (1).
until_within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

if [[ $(id -u) -ne 0 ]]; then
  failed "the HTTP gateway's form" "plug-in modules load only from a root-owned folder (run the demo as root)"
fi
for program in VelumoServer velumo-testemail velumo-send velumo-reg velumo-modemsim velumo-odbcinst velumo-regplugin velumo-fakesystemd; do
  if [[ ! -x $bin/$program ]]; then
    [[ -z ${VELUMO_BUILD_DIR:-} ]] || failed "the build" "$bin/$program is missing"
    scripts/setup.sh >/dev/null
    break
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velumo-demo-XXXXXX")
pids=()
# Whether the child PID has ended (gone, or a zombie not yet waited for).
process_ended() { [[ ! -r /proc/$1/stat || $(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) == Z* ]]; }
# stop_process PID: SIGTERM, then at most 20 s for it to end (SIGKILL after that); 1 when it
# had to be killed.
stop_process() {
  kill -TERM "$1" 2>/dev/null || return 0
  if ! until_within 20 process_ended "$1"; then
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    return 1
  fi
  wait "$1" 2>/dev/null || true
}
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do stop_process "$pid" || true; done
  VELUMO_ODBCINST=$bin/velumo-odbcinst scripts/peers/databases.sh stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
export VELUMO_HOME=$work/home
mkdir -p "$VELUMO_HOME"

echo "== a private system bus"
. scripts/peers/private_bus.sh
start_private_bus "$work"
[[ -n $DBUS_SYSTEM_BUS_ADDRESS ]] || failed "the private bus" "dbus-daemon gave no address ($(cat "$work/bus.log"))"
echo "   $DBUS_SYSTEM_BUS_ADDRESS"

echo "== the simulated GSM modem"
# Deliveries while it runs come through a pipe on its standard input.
mkfifo "$work/modem.in"
exec 7<>"$work/modem.in"
"$bin/velumo-modemsim" --inject "text ME +447700900999 Hello from the network" \
  <"$work/modem.in" >"$work/modem.out" 2>"$work/modem.err" &
pids+=($!)
until_within "$limit" test -s "$work/modem.out" || failed "the simulated modem" "no serial port ($(cat "$work/modem.err"))"
port=$(head -n1 "$work/modem.out")
echo "   on $port"
# How many messages the modem has received (its "CMGS <reference> <PDU>" lines).
modem_sends() { grep -c '^CMGS' "$work/modem.out" || true; }
modem_sends_above() { (($(modem_sends) > $1)); }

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
reg "$key\\Handsets\\1" Transport "GSM Modem"
reg "$key\\Handsets\\1" CommPort "$port"
reg "$key\\Handsets\\1" Enabled 1
reg "$key\\Handsets\\1" Outgoing 1
reg "$key\\Handsets\\1" Incoming 1
"$bin/velumo-reg" query "$key"
"$bin/velumo-reg" export "$key\\Handsets\\1"

echo "== the AT plug-in (Handset, GSM Modem), installed in the plug-in folder and registered"
# Modules load only from a root-owned folder that nobody else may write.
install -d -m 0755 "$VELUMO_HOME/plugins"
install -m 0644 "$build/lib/velumo_at.so" "$VELUMO_HOME/plugins/"
"$bin/velumo-regplugin" "$VELUMO_HOME/plugins/velumo_at.so"
"$bin/velumo-reg" export "$key\\Transports"

echo "== the HTTP plug-in on handset 2, sending to a fake internet SMS gateway on loopback"
python3 "$top/tools/fakegateway/velumo-fakegateway.py" >"$work/gateway.out" 2>"$work/gateway.err" &
pids+=($!)
until_within "$limit" test -s "$work/gateway.out" || failed "the HTTP gateway's form" "the fake gateway did not start ($(cat "$work/gateway.err"))"
gateway="http://127.0.0.1:$(head -n1 "$work/gateway.out" | cut -d' ' -f2)"
install -m 0644 "$build/lib/velumo_http.so" "$VELUMO_HOME/plugins/"
"$bin/velumo-regplugin" "$VELUMO_HOME/plugins/velumo_http.so"
reg "$key\\Handsets\\2" Transport HTTP
reg "$key\\Handsets\\2" Enabled 1
reg "$key\\Handsets\\2" Outgoing 1
reg "$key\\Handsets\\2" HTTPGWUsername velumo
reg "$key\\Handsets\\2" HTTPGWPassword secret
reg "$key\\Handsets\\2" HTTPGWPrimaryGateway "$gateway"
reg "$key\\Handsets\\2" HTTPGWBackupGateway "$gateway"
echo "   gateway $gateway"

server=
server_owns_name() {
  # Read whole before matching: grep -q ending early would break dbus-send's pipe (pipefail).
  [[ $(dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:com.korrinth.Velumo.Server 2>/dev/null) == \
     *'boolean true'* ]]
}
# start_server ROAD: VelumoServer started by hand; it serves once it owns its bus name.
start_server() {
  "$bin/VelumoServer" >>"$work/server.out" 2>&1 &
  server=$!
  pids+=($server)
  until_within "$limit" server_owns_name ||
    failed "$1" "VelumoServer did not take its bus name ($(tail -n 3 "$work/server.out"))"
}
# restart_server ROAD: what an administrator does for changed settings: SIGTERM, wait for the
# server to end (its bus name is free again), start it again.
restart_server() {
  echo "   VelumoServer $server: stopped with SIGTERM, started again to read the new settings"
  stop_process "$server" || failed "$1" "VelumoServer did not end within 20 s of SIGTERM"
  server_owns_name && failed "$1" "the server's bus name is still owned after it ended"
  start_server "$1"
}

echo "== VelumoServer, registered in the store's class registry and started as a local server"
"$bin/VelumoServer" -RegServer
# The client library sends only while the server's unit runs: a stand-in for systemd says so.
"$bin/velumo-fakesystemd" velumo-server.service >"$work/systemd.out" 2>"$work/systemd.err" &
pids+=($!)
until_within "$limit" test -s "$work/systemd.out" || failed "the modem's PDU" "the systemd stand-in did not start ($(cat "$work/systemd.err"))"
start_server "the modem's PDU"
echo "   pid $server; started by hand, it runs until SIGTERM"

echo "== one message through handset 1, with the status before and after"
sent_before=$(modem_sends)
timeout $((limit + 10)) "$bin/velumo-send" --status --wait $((limit * 1000)) --handset 1 \
  "07700 900123" "Hello from Velumo" || failed "the modem's PDU" "velumo-send did not report the message sent"
echo "== what the modem received (AT+CMGS: reference and PDU)"
until_within "$limit" modem_sends_above "$sent_before" || failed "the modem's PDU" "the modem received no AT+CMGS"
grep '^CMGS' "$work/modem.out" | tail -n 1
passed "the modem's PDU"

echo "== what the engine received from the modem (velumo-send --receive)"
# Received messages live in the engine's mailbox (direct mode) until a client collects them.
received() {
  timeout 30 "$bin/velumo-send" --receive --handset 1 --wait 500 >>"$work/receive.out" 2>&1 || true
  grep -q 'Hello from the network' "$work/receive.out"
}
until_within "$limit" received || failed "the received text" "velumo-send --receive collected no text ($(tail -n 1 "$work/receive.out"))"
grep -v '^velumo-send' "$work/receive.out"
passed "the received text"

echo "== handset 2 (HTTP plug-in): the message's status and the form the gateway received"
timeout $((limit + 10)) "$bin/velumo-send" --wait $((limit * 1000)) --handset 2 \
  "07700 900124" "Hello through the gateway" || failed "the HTTP gateway's form" "velumo-send did not report the message sent"
form=$(curl -s -m 10 "$gateway/control/requests" || true)
echo "$form"
[[ $form == *'/smsgateway/default.aspx '*'&to=447700900124&'*'&text=Hello%20through%20the%20gateway&'* ]] ||
  failed "the HTTP gateway's form" "the gateway received no form with the text"
passed "the HTTP gateway's form"

echo "== an incoming-message script: a small program that answers each received text"
# The program gets Handset, Message and PhoneNumber as three arguments, each exactly as
# received (no shell reads them); it sends its reply through velumo-send like any application.
cat > "$work/reply.sh" <<SCRIPT
#!/bin/sh
echo "reply.sh: handset \$1, from \$3: \$2" >>"$work/reply.out"
exec "$bin/velumo-send" --wait $((limit * 1000)) --handset "\$1" "\$3" "Re: \$2" >>"$work/reply.out" 2>&1
SCRIPT
chmod 0755 "$work/reply.sh"
reg "$key" UseIncomingSMSScript 1
reg "$key" IncomingSMSScript "$work/reply.sh"
restart_server "the script's reply"
sent_before=$(modem_sends)
echo 'text ME +447700900777 Open on Sunday? "10am" $(date); ok' >&7
replied() { grep -q 'jsSent' "$work/reply.out" 2>/dev/null && modem_sends_above "$sent_before"; }
until_within "$limit" replied || failed "the script's reply" "no reply sent ($(cat "$work/reply.out" 2>/dev/null || echo 'the program did not run'))"
echo "== what the program was given and what it did"
cat "$work/reply.out"
grep -qF 'reply.sh: handset 1, from 447700900777: Open on Sunday? "10am" $(date); ok' "$work/reply.out" ||
  failed "the script's reply" "the program was not given the text as received"
echo "== the reply the modem received"
grep '^CMGS' "$work/modem.out" | tail -n 1
passed "the script's reply"
reg "$key" UseIncomingSMSScript 0

echo "== queued mode: an SQLite data source with the queue tables (foundation/db/schema/sqlite.sql)"
VELUMO_ODBCINST=$bin/velumo-odbcinst scripts/peers/databases.sh start "$work/db" sqlite >/dev/null
set -a; . "$work/db/peers.env"; set +a
database=$work/db/sqlite/velumo.db
sqlite3 "$database" < foundation/db/schema/sqlite.sql
reg "$key" DSN "$VELUMO_DSN_SQLITE"
reg "$key" Username ""
reg "$key" OutgoingQueueEnabled 1
reg "$key" IncomingQueueEnabled 1
echo "   DSN $VELUMO_DSN_SQLITE on $database; OutgoingQueueEnabled 1 (read by the workers per job),"
echo "   IncomingQueueEnabled 1 (received texts go to SMSIncoming)"

echo "== one row inserted with sqlite3, Status 0 (pending), for handset 1 (the modem)"
sqlite3 "$database" "INSERT INTO SMSOutgoing (Id, Type, PhoneNumber, Data, Handset, Status)
  VALUES (1, 1, '07700 900456', 'Hello from the queue table', 1, 0);"
sqlite3 -header -column "$database" "SELECT Id, PhoneNumber, Data, Handset, Status FROM SMSOutgoing"
restart_server "the queued row"
row_status() { sqlite3 -cmd ".timeout 2000" "$database" "SELECT Status FROM SMSOutgoing WHERE $1" || true; }
row_sent() { [[ $(row_status "$1") == 2 ]]; }
until_within "$limit" row_sent "Id=1" || failed "the queued row" "Status $(row_status "Id=1"), not 2 (sent)"
echo "== the row read back (Status 2 = sent, Handset = the handset that sent it)"
sqlite3 -cmd ".timeout 2000" -header -column "$database" \
  "SELECT Id, PhoneNumber, Handset, Status, RetryCount, MessageRef FROM SMSOutgoing"
echo "== what the modem received for that row (its reference)"
reference=$(sqlite3 -cmd ".timeout 2000" "$database" "SELECT MessageRef FROM SMSOutgoing WHERE Id=1")
# The modem answers the reference before its own line about it reaches modem.out.
modem_sent_reference() { grep -q "^CMGS $1 " "$work/modem.out"; }
until_within "$limit" modem_sent_reference "$reference" ||
  failed "the queued row" "the modem received no AT+CMGS with the row's reference $reference"
grep "^CMGS $reference " "$work/modem.out" | tail -n 1
passed "the queued row"

echo "== the e-mail gateway: its own SMTP listener on loopback, numbers from the Subject"
smtp_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "== a loopback SMTP server that keeps the mails it receives (scripts/peers/smtp_server.py)"
mkdir -p "$work/mails"
/usr/bin/python3 scripts/peers/smtp_server.py --dir "$work/mails" >"$work/smtp.out" 2>"$work/smtp.err" &
pids+=($!)
until_within "$limit" grep -q READY "$work/smtp.out" || failed "a mail out as an SMS" "the loopback SMTP server did not start ($(cat "$work/smtp.err"))"
mail_port=$(awk '/READY/ {print $2}' "$work/smtp.out")
echo "   on 127.0.0.1:$mail_port"
reg "$key" EmailGWIncomingEnabled 1
reg "$key" EmailGWIncomingToAddr ops@example.com
reg "$key" EmailGWEmailAddr "*@gateway.example"
reg "$key" EmailGWSmtpServer 127.0.0.1
reg "$key" EmailGWSmtpServerPort "$mail_port"
reg "$key" EmailGWOutgoingEnabled 1
reg "$key" EmailGWOutgoingProtocol SMTP
reg "$key" EmailGWOutgoingSMTPListeningAddress 127.0.0.1
reg "$key" EmailGWOutgoingSMTPListeningPort "$smtp_port"
reg "$key" EmailGWOutgoingExtractNumberFromToAddr 0
reg "$key" EmailGWOutgoingSMSTemplate "<EmailFrom>: <EmailBody>"
# The gateway with shorter waits between its passes (velumo-testemail), registered as VelumoEmail;
# started by hand, it too runs until SIGTERM.
"$bin/velumo-testemail" -RegServer
"$bin/velumo-testemail" --pass-ms 300 >"$work/email.out" 2>&1 &
pids+=($!)
listening() { python3 -c "import socket; socket.create_connection(('127.0.0.1', $smtp_port), 1)" 2>/dev/null; }
until_within "$limit" listening || failed "a mail out as an SMS" "the gateway's SMTP listener did not start ($(tail -n 3 "$work/email.out"))"
echo "   listening on 127.0.0.1:$smtp_port"
echo "== a mail sent with swaks: the number and the handset (the modem's) in the Subject"
sent_before=$(modem_sends)
timeout 60 swaks --silent 1 --server 127.0.0.1 --port "$smtp_port" --from jo@example.com --to sms@gateway.example \
  --header "Subject: To:07700900789;Transport:1" --body "Hello by e-mail" ||
  failed "a mail out as an SMS" "swaks could not hand the mail to the gateway"
# The running server (queued mode) sends the row that the gateway queued.
until_within "$limit" row_sent "PhoneNumber='07700900789'" ||
  failed "a mail out as an SMS" "the gateway's row has Status '$(row_status "PhoneNumber='07700900789'")', not 2 (sent)"
echo "== the gateway's row read back (SourceType 2 = e-mail gateway, SourceId = the sender)"
sqlite3 -cmd ".timeout 2000" -header -column "$database" \
  "SELECT Id, PhoneNumber, Handset, Status, SourceType, SourceId FROM SMSOutgoing WHERE PhoneNumber='07700900789'"
until_within "$limit" modem_sends_above "$sent_before" || failed "a mail out as an SMS" "the modem received no AT+CMGS"
echo "== what the modem received last"
grep '^CMGS' "$work/modem.out" | tail -n 1
passed "a mail out as an SMS"

echo "== the reverse: the modem delivers a text, the server stores it in SMSIncoming, the gateway mails it"
echo 'text ME +447700900555 Please call the office' >&7
forwarded() { grep -lq 'Please call the office' "$work"/mails/*.eml 2>/dev/null; }
until_within "$limit" forwarded || failed "a text in as a mail" "no mail with the text reached the SMTP server"
echo "== the mails the SMTP server received: the sent-message report to the mail's sender, the text"
for mail in "$work"/mails/*.eml; do
  echo "-- $(basename "$mail")"
  sed -n '/^From:/p;/^To:/p;/^Subject:/p' "$mail"
done
passed "a text in as a mail"
echo "== every road showed its result"

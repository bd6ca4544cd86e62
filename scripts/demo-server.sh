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
# Everything lives in a temporary folder that is removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bin=$top/build/bin
for program in VelumoServer velumo-testemail velumo-send velumo-reg velumo-modemsim velumo-odbcinst velumo-regplugin velumo-fakesystemd; do
  if [[ ! -x $bin/$program ]]; then
    scripts/setup.sh >/dev/null
    break
  fi
done

work=$(mktemp -d /tmp/velumo-demo-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  VELUMO_ODBCINST=$bin/velumo-odbcinst scripts/peers/databases.sh stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
export VELUMO_HOME=$work/home
mkdir -p "$VELUMO_HOME"

echo "== a private system bus"
. scripts/peers/private_bus.sh
start_private_bus "$work"
echo "   $DBUS_SYSTEM_BUS_ADDRESS"

echo "== the simulated GSM modem"
# Deliveries while it runs come through a pipe on its standard input.
mkfifo "$work/modem.in"
exec 7<>"$work/modem.in"
"$bin/velumo-modemsim" --inject "text ME +447700900999 Hello from the network" \
  <"$work/modem.in" >"$work/modem.out" 2>"$work/modem.err" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/modem.out ]] && break; sleep 0.05; done
port=$(head -n1 "$work/modem.out")
echo "   on $port"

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
if [[ $(id -u) -eq 0 ]]; then
  # Modules load only from a root-owned folder that nobody else may write.
  install -d -m 0755 "$VELUMO_HOME/plugins"
  install -m 0644 "$top/build/lib/velumo_at.so" "$VELUMO_HOME/plugins/"
  "$bin/velumo-regplugin" "$VELUMO_HOME/plugins/velumo_at.so"
  "$bin/velumo-reg" export "$key\\Transports"
else
  echo "   skipped: plug-in modules load only from a root-owned folder (run the demo as root)"
fi

http_demo=0
if [[ $(id -u) -eq 0 ]]; then
  echo "== the HTTP plug-in on handset 2, sending to a fake internet SMS gateway on loopback"
  python3 "$top/tools/fakegateway/velumo-fakegateway.py" >"$work/gateway.out" 2>"$work/gateway.err" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/gateway.out ]] && break; sleep 0.05; done
  gateway="http://127.0.0.1:$(head -n1 "$work/gateway.out" | cut -d' ' -f2)"
  install -m 0644 "$top/build/lib/velumo_http.so" "$VELUMO_HOME/plugins/"
  "$bin/velumo-regplugin" "$VELUMO_HOME/plugins/velumo_http.so"
  reg "$key\\Handsets\\2" Transport HTTP
  reg "$key\\Handsets\\2" Enabled 1
  reg "$key\\Handsets\\2" Outgoing 1
  reg "$key\\Handsets\\2" HTTPGWUsername velumo
  reg "$key\\Handsets\\2" HTTPGWPassword secret
  reg "$key\\Handsets\\2" HTTPGWPrimaryGateway "$gateway"
  reg "$key\\Handsets\\2" HTTPGWBackupGateway "$gateway"
  echo "   gateway $gateway"
  http_demo=1
fi

echo "== VelumoServer, registered in the store's class registry and started as a local server"
"$bin/VelumoServer" -RegServer
"$bin/VelumoServer" &
pids+=($!)
# The client library sends only while the server's unit runs: a stand-in for systemd says so.
"$bin/velumo-fakesystemd" velumo-server.service >"$work/systemd.out" 2>"$work/systemd.err" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/systemd.out ]] && break; sleep 0.05; done
for _ in $(seq 200); do
  # Read whole before matching: grep -q ending early would break dbus-send's pipe (pipefail).
  [[ $(dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:com.korrinth.Velumo.Server 2>/dev/null) == \
     *'boolean true'* ]] && break
  sleep 0.05
done

if [[ $http_demo -eq 1 ]]; then
  # Sent alongside handset 1's message: a local server ends when its last client lets go.
  "$bin/velumo-send" --handset 2 "07700 900124" "Hello through the gateway" >"$work/http-send.out" 2>&1 &
  http_send=$!
fi
# Received messages live in the engine's mailbox (direct mode): collected while it runs.
"$bin/velumo-send" --receive --handset 1 --wait 4000 >"$work/receive.out" 2>&1 &
receive=$!
echo "== one message through handset 1, with the status before and after"
# One client for the whole tour: a local server ends when its last client lets go.
"$bin/velumo-send" --status --handset 1 "07700 900123" "Hello from Velumo"

echo "== what the modem received (AT+CMGS: reference and PDU)"
sleep 0.3
tail -n +2 "$work/modem.out"

echo "== what the engine received from the modem (velumo-send --receive)"
wait "$receive" || true
cat "$work/receive.out"

if [[ $http_demo -eq 1 ]]; then
  echo "== handset 2 (HTTP plug-in): the message's status and the form the gateway received"
  wait "$http_send" || true
  cat "$work/http-send.out"
  curl -s "$gateway/control/requests"
fi

echo "== an incoming-message script: a small program that answers each received text"
# The program gets Handset, Message and PhoneNumber as three arguments, each exactly as
# received (no shell reads them); it sends its reply through velumo-send like any application.
cat > "$work/reply.sh" <<SCRIPT
#!/bin/sh
echo "reply.sh: handset \$1, from \$3: \$2" >>"$work/reply.out"
exec "$bin/velumo-send" --handset "\$1" "\$3" "Re: \$2" >>"$work/reply.out" 2>&1
SCRIPT
chmod 0755 "$work/reply.sh"
reg "$key" UseIncomingSMSScript 1
reg "$key" IncomingSMSScript "$work/reply.sh"
# The server ended with its last client; started again it reads the script settings.
"$bin/VelumoServer" &
script_server=$!
pids+=($script_server)
sent_before=$(grep -c '^CMGS' "$work/modem.out" || true)
echo 'text ME +447700900777 Open on Sunday? "10am" $(date); ok' >&7
for _ in $(seq 300); do
  [[ $(grep -c '^CMGS' "$work/modem.out" || true) -gt $sent_before ]] && break
  sleep 0.05
done
echo "== what the program was given and what it did"
sleep 0.3
cat "$work/reply.out"
echo "== the reply the modem received"
tail -n 1 "$work/modem.out"
reg "$key" UseIncomingSMSScript 0
wait "$script_server" 2>/dev/null || true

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
# The server ended with its last client; started again it reads the queued mode.
"$bin/VelumoServer" &
pids+=($!)
status=0
for _ in $(seq 200); do
  status=$(sqlite3 "$database" "SELECT Status FROM SMSOutgoing WHERE Id=1")
  [[ $status == 2 ]] && break
  sleep 0.05
done
echo "== the row read back (Status 2 = sent, Handset = the handset that sent it)"
sqlite3 -header -column "$database" \
  "SELECT Id, PhoneNumber, Handset, Status, RetryCount, MessageRef FROM SMSOutgoing"
echo "== what the modem received for that row (its reference)"
reference=$(sqlite3 "$database" "SELECT MessageRef FROM SMSOutgoing WHERE Id=1")
for _ in $(seq 40); do grep -q "^CMGS $reference " "$work/modem.out" && break; sleep 0.05; done
grep "^CMGS $reference " "$work/modem.out" | tail -n 1
[[ $status == 2 ]]

echo "== the e-mail gateway: its own SMTP listener on loopback, numbers from the Subject"
smtp_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "== a loopback SMTP server that keeps the mails it receives (scripts/peers/smtp_server.py)"
mkdir -p "$work/mails"
/usr/bin/python3 scripts/peers/smtp_server.py --dir "$work/mails" >"$work/smtp.out" 2>"$work/smtp.err" &
pids+=($!)
for _ in $(seq 200); do grep -q READY "$work/smtp.out" 2>/dev/null && break; sleep 0.05; done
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
# The gateway with shorter waits between its passes (velumo-testemail), registered as VelumoEmail.
"$bin/velumo-testemail" -RegServer
"$bin/velumo-testemail" --pass-ms 300 >"$work/email.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $smtp_port), 1)" 2>/dev/null && break
  sleep 0.05
done
echo "   listening on 127.0.0.1:$smtp_port"
echo "== a mail sent with swaks: the number and the handset (the modem's) in the Subject"
swaks --silent 1 --server 127.0.0.1 --port "$smtp_port" --from jo@example.com --to sms@gateway.example \
  --header "Subject: To:07700900789;Transport:1" --body "Hello by e-mail"
"$bin/VelumoServer" >/dev/null 2>&1 &
pids+=($!)
mail_status=0
for _ in $(seq 200); do
  mail_status=$(sqlite3 -cmd ".timeout 2000" "$database" \
    "SELECT Status FROM SMSOutgoing WHERE PhoneNumber='07700900789'" || true)
  [[ $mail_status == 2 ]] && break
  sleep 0.05
done
echo "== the gateway's row read back (SourceType 2 = e-mail gateway, SourceId = the sender)"
sqlite3 -cmd ".timeout 2000" -header -column "$database" \
  "SELECT Id, PhoneNumber, Handset, Status, SourceType, SourceId FROM SMSOutgoing WHERE PhoneNumber='07700900789'"
echo "== what the modem received last"
sleep 0.3
tail -n 1 "$work/modem.out"
[[ $mail_status == 2 ]]

echo "== the reverse: the modem delivers a text, the server stores it in SMSIncoming, the gateway mails it"
echo 'text ME +447700900555 Please call the office' >&7
forwarded=
for _ in $(seq 300); do
  forwarded=$(grep -l 'Please call the office' "$work"/mails/*.eml 2>/dev/null | head -n1 || true)
  [[ -n $forwarded ]] && break
  sleep 0.05
done
echo "== the mails the SMTP server received: the sent-message report to the mail's sender, the text"
for mail in "$work"/mails/*.eml; do
  echo "-- $(basename "$mail")"
  sed -n '/^From:/p;/^To:/p;/^Subject:/p' "$mail"
done
[[ -n $forwarded ]]

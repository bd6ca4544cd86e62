#!/usr/bin/env bash
# Who may use the server, on a private system bus with the services' policy file: a member of
# the group velumo sends and receives through VelumoServer on the simulated modem; nobody is
# refused with the text that names the group; the broker still answers nobody's reads; a URL's
# password reaches neither nobody, the event log nor the store in clear; the server calls the
# script URL, and the event log shows it masked.
#
# The groups velumo and velumoadm, the service user and a member exist only in a private mount
# namespace of this script: copies of /etc/passwd and /etc/group with them are mounted over the
# machine's, so the machine's accounts never change. Needs root (exit 77, skipped, otherwise).
#
#   access-test.sh <build dir>
set -euo pipefail
[[ $(id -u) -eq 0 ]] || { echo "access-test: needs root" >&2; exit 77; }
if [[ -z ${VELUMO_ACCESS_TEST_NS:-} ]]; then
  VELUMO_ACCESS_TEST_NS=1 exec unshare --mount --propagation private -- "$0" "$@"
fi
build=$(cd "$1" && pwd)
bin=$build/bin
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velumo-access-XXXXXX)
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "access-test: $*" >&2; exit 1; }

echo "== accounts: the groups velumo and velumoadm, the service user, a member"
# Ids that the machine does not use.
free_id() { local id=$1; while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null; do id=$((id + 1)); done; echo "$id"; }
gid=$(free_id 61000)
admgid=$(free_id $((gid + 1)))
svcuid=$(free_id $((admgid + 1)))
member=$(free_id $((svcuid + 1)))
grep -v '^velumo:\|^velumoadm:\|^vmember:' /etc/passwd > "$work/passwd" || true
grep -v '^velumo:\|^velumoadm:' /etc/group > "$work/group" || true
printf 'velumo:x:%s:%s::/nonexistent:/usr/sbin/nologin\n' "$svcuid" "$gid" >> "$work/passwd"
# The member's primary group is nogroup: velumo only lists it.
printf 'vmember:x:%s:65534::/nonexistent:/usr/sbin/nologin\n' "$member" >> "$work/passwd"
printf 'velumo:x:%s:vmember\nvelumoadm:x:%s:\n' "$gid" "$admgid" >> "$work/group"
chmod 0644 "$work/passwd" "$work/group"
mount --bind "$work/passwd" /etc/passwd
mount --bind "$work/group" /etc/group
[[ $(id -Gn vmember) == *velumo* ]] || fail "the member is not in the group velumo: $(id vmember)"
as() {  # as <user> <command>...: with the user's groups from the account database
  local user=$1; shift
  setpriv --reuid "$user" --regid "$(id -g "$user")" --init-groups -- "$@"
}

export VELUMO_HOME=$work/home
mkdir -p "$VELUMO_HOME"
chmod 0755 "$VELUMO_HOME"
export VELUMO_GSM_TIMING_SCALE=0.05

echo "== a private system bus with the services' policy file"
. "$top/scripts/peers/private_bus.sh"
start_private_bus "$work"

echo "== the event log and a script server on loopback"
# The event log's records, as a syslog socket receives them.
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
out = open(sys.argv[2], "ab", buffering=0)
while True:
    out.write(s.recv(65536) + b"\n")
' "$work/log.socket" "$work/events" &
pids+=($!)
for _ in $(seq 200); do [[ -S $work/log.socket ]] && break; sleep 0.05; done
chmod 0666 "$work/log.socket"
export VELUMO_EVENTLOG_SOCKET=$work/log.socket
# The incoming-message script's URL: it records each call's path and fails it, so that the
# server reports the URL in the event log.
python3 -c '
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[1], "a") as f:
            f.write(self.path + "\n")
        self.send_response(500)
        self.end_headers()
    def log_message(self, *a):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), H)
print(server.server_address[1], flush=True)
server.serve_forever()
' "$work/script-calls" >"$work/script.port" &
pids+=($!)
for _ in $(seq 200); do [[ -s $work/script.port ]] && break; sleep 0.05; done
script_port=$(head -n1 "$work/script.port")

echo "== the simulated modem, which holds a received text"
# Later deliveries come through a pipe on its standard input.
mkfifo "$work/modem.in"
exec 7<>"$work/modem.in"
"$bin/velumo-modemsim" --inject "text ME +447700900999 Your bank code is 123456" \
  >"$work/modem.out" 2>"$work/modem.err" <"$work/modem.in" &
pids+=($!)
for _ in $(seq 200); do [[ -s $work/modem.out ]] && break; sleep 0.05; done
port=$(head -n1 "$work/modem.out")
chmod 0666 "$port"

echo "== the configuration, with a password in a URL"
key='HKLM\SOFTWARE\Korrinth\Velumo'
reg() { "$bin/velumo-reg" add "$1" -v "$2" -d "$3" >/dev/null; }
reg "$key" InstalledPath "$bin"
reg "$key" OutgoingQueueEnabled 0
reg "$key" IncomingQueueEnabled 0
reg "$key" DSN VelumoQueue
reg "$key" Username velumo
reg "$key" Password ""
reg "$key" NumberProcessingExpr "1,0*,44*"
reg "$key" IncomingSMSScript "http://scriptuser:ScriptUrlPa55@127.0.0.1:$script_port/in"
reg "$key\\Handsets\\1" Transport "GSM Modem"
reg "$key\\Handsets\\1" CommPort "$port"
reg "$key\\Handsets\\1" Enabled 1
reg "$key\\Handsets\\1" Outgoing 1
reg "$key\\Handsets\\1" Incoming 1
reg "$key\\Handsets\\2" HTTPGWPrimaryGateway "https://gwuser:GwUrlPa55@gw.example.net/send"
install -d -m 0755 "$VELUMO_HOME/plugins"
install -m 0644 "$build/lib/velumo_at.so" "$VELUMO_HOME/plugins/"
"$bin/velumo-regplugin" "$VELUMO_HOME/plugins/velumo_at.so" >/dev/null
[[ $(stat -c %G "$VELUMO_HOME/etc/machine.key") == velumo ]] ||
  fail "the machine key is not the group velumo's: $(stat -c %U:%G "$VELUMO_HOME/etc/machine.key")"
for secret in GwUrlPa55 ScriptUrlPa55 gwuser scriptuser; do
  ! grep -rqa "$secret" "$VELUMO_HOME/lib" || fail "$secret stands in clear in the store"
done
[[ $("$bin/velumo-reg" query "$key\\Handsets\\2" -v HTTPGWPrimaryGateway) == \
   https://velumo-protected:v1:*@gw.example.net/send ]] || fail "the gateway URL as stored"

echo "== VelumoServer and the broker"
"$bin/VelumoServer" -RegServer
"$bin/VelumoCoreServices" -RegServer
"$bin/VelumoServer" >"$work/server.out" 2>&1 &
pids+=($!)
"$bin/VelumoCoreServices" >"$work/broker.out" 2>&1 &
pids+=($!)
"$bin/velumo-fakesystemd" velumo-server.service >"$work/systemd.out" 2>"$work/systemd.err" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/systemd.out ]] && break; sleep 0.05; done
owned() {
  [[ $(dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null) == *'boolean true'* ]]
}
for _ in $(seq 400); do owned com.korrinth.Velumo.Server && owned com.korrinth.Velumo.CoreServices && break; sleep 0.05; done
owned com.korrinth.Velumo.Server || fail "no server: $(cat "$work/server.out")"

echo "== nobody is refused, with the group to join and velumo-send's exit code 4"
# velumo-send exited 3, "the server could not be reached", for a refusal.
code=0
as nobody "$bin/velumo-send" --wait 10000 --handset 1 "07700 900123" "from nobody" \
  >"$work/nobody.out" 2>&1 || code=$?
[[ $code == 4 ]] || fail "nobody's send: exit $code: $(cat "$work/nobody.out")"
grep -q 'add the user to the group velumo' "$work/nobody.out" ||
  fail "nobody's refusal: $(cat "$work/nobody.out")"
code=0
as nobody "$bin/velumo-send" --receive --wait 2000 >"$work/nobody-receive.out" 2>&1 || code=$?
[[ $code == 4 ]] || fail "nobody's receive: exit $code: $(cat "$work/nobody-receive.out")"
! grep -q 'bank code' "$work/nobody-receive.out" || fail "nobody read the mailbox"
grep -q 'add the user to the group velumo' "$work/nobody-receive.out" ||
  fail "nobody's refused receive: $(cat "$work/nobody-receive.out")"

echo "== nobody's registration of the client's classes names who may write the store"
# It said only "failed with error 5 (0x80070005)".
code=0
as nobody "$bin/velumo-regclient" -RegServer >"$work/nobody-regclient.out" 2>&1 || code=$?
[[ $code == 1 ]] || fail "nobody's registration: exit $code: $(cat "$work/nobody-regclient.out")"
grep -q 'failed: access denied.*add the user to the group velumoadm' "$work/nobody-regclient.out" ||
  fail "nobody's refused registration: $(cat "$work/nobody-regclient.out")"

echo "== the broker answers nobody's reads, the URL's user part masked"
broker_get() {  # broker_get <user> <path> <name>
  as "$1" dbus-send --system --print-reply --dest=com.korrinth.Velumo.CoreServices \
    /com/korrinth/Velumo/VelumoCore com.korrinth.Velumo.VelumoCore.GetConfigurationParameter \
    "string:$2" "string:$3"
}
answer=$(broker_get nobody '\Handsets\2' HTTPGWPrimaryGateway) || fail "the broker refused nobody"
[[ $answer == *'"https://***@gw.example.net/send"'* ]] || fail "nobody's gateway URL: $answer"
answer=$(broker_get nobody '' IncomingSMSScript)
[[ $answer == *"\"http://***@127.0.0.1:$script_port/in\""* ]] || fail "nobody's script URL: $answer"
answer=$(broker_get nobody '' DSN)
[[ $answer == *'"VelumoQueue"'* ]] || fail "nobody's DSN: $answer"
answer=$(broker_get vmember '\Handsets\2' HTTPGWPrimaryGateway)
[[ $answer == *'velumo-protected:v1:'*'@gw.example.net/send'* && $answer != *GwUrlPa55* ]] ||
  fail "the member's gateway URL: $answer"

echo "== a member of the group velumo sends and receives"
as vmember "$bin/velumo-send" --wait 30000 --handset 1 "07700 900123" "from a member" \
  >"$work/member.out" 2>&1 || fail "the member could not send: $(cat "$work/member.out")"
for _ in $(seq 200); do grep -q 'CMGS' "$work/modem.out" && break; sleep 0.05; done
grep -q 'CMGS' "$work/modem.out" || fail "the modem received nothing: $(cat "$work/modem.out")"
as vmember "$bin/velumo-send" --receive --wait 30000 >"$work/member-receive.out" 2>&1 ||
  fail "the member could not receive: $(cat "$work/member-receive.out")"
grep -q 'Your bank code is 123456' "$work/member-receive.out" ||
  fail "the member received: $(cat "$work/member-receive.out")"

echo "== the server calls the script URL; the event log shows it masked; no password in clear"
reg "$key" UseIncomingSMSScript 1
dbus-send --system --print-reply --dest=com.korrinth.Velumo.Server /com/korrinth/Velumo/SMSEngine \
  com.korrinth.Velumo.SMSEngine.RefreshConfiguration >/dev/null
echo "text ME +447700900998 For the script" >&7
for _ in $(seq 400); do [[ -s $work/script-calls ]] && break; sleep 0.05; done
[[ $(head -n1 "$work/script-calls") == /in\?* ]] ||
  fail "the script URL was not called: $(cat "$work/script-calls" 2>/dev/null)"
for _ in $(seq 200); do grep -qa 'answered HTTP status 500' "$work/events" && break; sleep 0.05; done
grep -qa "Script URL http://\*\*\*@127.0.0.1:$script_port/in answered HTTP status 500" \
  "$work/events" || fail "the event log: $(tr -d '\000' < "$work/events")"
for secret in GwUrlPa55 ScriptUrlPa55; do
  ! grep -rqa "$secret" "$VELUMO_HOME" "$work"/*.out "$work/events" ||
    fail "$secret in clear: $(grep -rla "$secret" "$VELUMO_HOME" "$work"/*.out "$work/events")"
done
echo "access-test: ok"

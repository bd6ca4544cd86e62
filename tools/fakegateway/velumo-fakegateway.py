#!/usr/bin/python3
"""A fake internet SMS gateway on loopback for tests, benchmarks and the demo.

It answers the gateway's form posts:
  POST /smsgateway/default.aspx             send (text; type=2 Unicode; type=3 data)
  POST /smsgateway/getbalance/default.aspx  balance
and is steered over the same port:
  POST /control/mode   body: the outcome of every later request (default "accept")
  POST /control/next   body: an outcome for the next request only (queued, before the mode)
  GET  /control/requests   every form received so far, one "<path> <body>" line each
  POST /control/reset  forgets requests and queued outcomes, mode back to "accept"
Outcomes:
  accept          "ID:<n>" (text), "<number>,ID:<n>" per recipient (Unicode, data),
                  "BALANCE:<balance>"; a wrong user name or password gives "ERR: LOGIN_INVALID"
  reject:<NAME>   "ERR: <NAME>" (any status name)
  delay:<s>       "DELAY:<s>"
  raw:<text>      the text as it is (\\n in it becomes a line feed)
  status:<code>   an HTTP error reply with that status and the body "ERR: INTERNAL_ERROR"
  hang            no answer until the peer gives up or the gateway ends
  fail            the request is read whole, then the connection is closed without an answer
  refuse          the connection is reset before the request's body is read
Prints "READY <port>" when it listens.
"""
import argparse
import collections
import itertools
import os
import signal
import socket
import struct
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SEND = "/smsgateway/default.aspx"
BALANCE = "/smsgateway/getbalance/default.aspx"


class Gateway:
    def __init__(self, user, password, balance):
        self.user, self.password, self.balance = user, password, balance
        self.lock = threading.Lock()
        self.mode = "accept"
        self.queue = collections.deque()
        self.requests = []
        self.ids = itertools.count(1)
        self.stopping = threading.Event()

    def take_outcome(self, path, body):
        with self.lock:
            self.requests.append(path + " " + body)
            return self.queue.popleft() if self.queue else self.mode

    def peek_outcome(self):
        with self.lock:
            return self.queue[0] if self.queue else self.mode

    def reset(self):
        with self.lock:
            self.mode = "accept"
            self.queue.clear()
            self.requests.clear()

    def accept(self, path, body):
        # The gateway decodes once; the client encodes "+", "&" and "%" twice.
        form = urllib.parse.parse_qs(body, keep_blank_values=True)
        field = lambda name: form.get(name, [""])[0]
        if field("username") != self.user or field("password") != self.password:
            return "ERR: LOGIN_INVALID"
        if path == BALANCE:
            return "BALANCE:%d" % self.balance
        if not field("to"):
            return "ERR: NO_TO"
        kind = field("type")
        if kind in ("2", "3"):
            with self.lock:
                lines = ["%s,ID:%d" % (n, next(self.ids)) for n in field("to").split(",") if n]
            return "\n".join(lines)
        if not field("text"):
            return "ERR: NO_TEXT"
        with self.lock:
            return "ID:%d" % next(self.ids)


def make_handler(gateway):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def reply(self, text, status=200):
            data = text.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length).decode("latin-1")

        def do_GET(self):
            if self.path == "/control/requests":
                with gateway.lock:
                    self.reply("".join(r + "\n" for r in gateway.requests))
            else:
                self.reply("not found", 404)

        def do_POST(self):
            if self.path in (SEND, BALANCE) and gateway.peek_outcome() == "refuse":
                gateway.take_outcome(self.path, "(unread)")
                # Closed at once, with the body unread and no orderly shutdown first: a reset.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                os.close(self.connection.detach())
                self.close_connection = True
                return
            body = self.body()
            if self.path == "/control/mode":
                with gateway.lock:
                    gateway.mode = body
                return self.reply("OK")
            if self.path == "/control/next":
                with gateway.lock:
                    gateway.queue.append(body)
                return self.reply("OK")
            if self.path == "/control/reset":
                gateway.reset()
                return self.reply("OK")
            if self.path not in (SEND, BALANCE):
                return self.reply("not found", 404)
            outcome = gateway.take_outcome(self.path, body)
            kind, _, argument = outcome.partition(":")
            if kind == "accept":
                self.reply(gateway.accept(self.path, body))
            elif kind == "reject":
                self.reply("ERR: " + argument)
            elif kind == "delay":
                self.reply("DELAY:" + argument)
            elif kind == "raw":
                self.reply(argument.replace("\\n", "\n"))
            elif kind == "status":
                self.reply("ERR: INTERNAL_ERROR", int(argument))
            elif kind == "hang":
                gateway.stopping.wait(600)
                self.close_connection = True
            else:  # fail
                self.close_connection = True

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="velumo")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--balance", type=int, default=250)
    args = parser.parse_args()
    gateway = Gateway(args.user, args.password, args.balance)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(gateway))
    server.daemon_threads = True

    def stop(*_):
        gateway.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())

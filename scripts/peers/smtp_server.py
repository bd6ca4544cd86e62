#!/usr/bin/python3
"""Loopback SMTP server for tests, on Debian's aiosmtpd.

Listens on 127.0.0.1 (or --host) at an ephemeral port and prints "READY <port>" once it
accepts connections. Every message received is stored in --dir as <n>.eml (the data as sent,
dot-stuffing removed) and then <n>.env (envelope: "from <addr>", one "to <addr>" per
recipient, "auth <login>" when the client authenticated, "tls 1" when the session used TLS).
Tests wait for the .env file.
With --max-line-octets N it is a strict relay: a message with a line longer than N octets
(RFC 5322 2.1.1 allows 998) is refused with 554 and counted in the file "refused" of --dir.
--data-delay-ms holds each answer to DATA that long (a slow relay); the message is
stored before the answer.
"""
import argparse
import asyncio
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Store:
    def __init__(self, folder, max_line, data_delay):
        self.folder = folder
        self.count = 0
        self.max_line = max_line
        self.refused = 0
        self.data_delay = data_delay

    async def handle_DATA(self, server, session, envelope):
        lines = (envelope.original_content or b"").split(b"\r\n")
        if self.max_line and any(len(line) > self.max_line for line in lines):
            self.refused += 1
            with open(os.path.join(self.folder, "refused.tmp"), "w") as f:
                f.write(str(self.refused) + "\n")
            os.rename(os.path.join(self.folder, "refused.tmp"),
                      os.path.join(self.folder, "refused"))
            return "554 5.6.0 Message has a line longer than %d octets" % self.max_line
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        lines = ["from " + (envelope.mail_from or "")]
        lines += ["to " + r for r in envelope.rcpt_tos]
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            lines.append("auth " + session.auth_data.login.decode())
        if session.ssl:
            lines.append("tls 1")
        with open(base + ".env.tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(base + ".env.tmp", base + ".env")
        if self.data_delay:
            await asyncio.sleep(self.data_delay)
        return "250 Message accepted for delivery"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--auth-without-tls", action="store_true")
    p.add_argument("--max-line-octets", type=int, default=0)
    p.add_argument("--data-delay-ms", type=int, default=0)
    a = p.parse_args()
    if a.max_line_octets:
        # The library's own check ("500 Line too long" past 1001 octets with the line end)
        # would answer first: the line is measured here instead.
        SMTP.line_length_limit = 1 << 20

    kwargs = {"hostname": "peer.test", "ident": "Test SMTP"}
    if a.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)
        kwargs["tls_context"] = context
    if a.user:
        def authenticator(server, session, envelope, mechanism, data):
            ok = isinstance(data, LoginPassword) and \
                data.login.decode() == a.user and data.password.decode() == a.password
            return AuthResult(success=ok, handled=False, auth_data=data if ok else None)
        kwargs["authenticator"] = authenticator
        kwargs["auth_require_tls"] = not a.auth_without_tls
    store = Store(a.dir, a.max_line_octets, a.data_delay_ms / 1000)

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(lambda: SMTP(store, loop=loop, **kwargs),
                                          host=a.host, port=0)
        print("READY", server.sockets[0].getsockname()[1], flush=True)
        await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    main()

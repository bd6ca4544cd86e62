#!/usr/bin/python3
"""Sends mail to the listener under test with Python's smtplib and prints one line per mail:
the reply code of the mail's last step and its text ("250 OK: message accepted").

  send_mail.py <port> one <from> <to,to,...> <message file>
  send_mail.py <port> concurrent <sessions> <message file>
"""
import smtplib
import sys
import threading


def send(port, sender, recipients, data):
    with smtplib.SMTP("127.0.0.1", port, timeout=20) as s:
        s.ehlo("client.test")
        try:
            refused = s.sendmail(sender, recipients, data)
            return "250 %d refused" % len(refused)
        except smtplib.SMTPResponseException as e:
            return "%d %s" % (e.smtp_code, e.smtp_error.decode())
        except smtplib.SMTPRecipientsRefused as e:
            code, text = list(e.recipients.values())[0]
            return "%d %s" % (code, text.decode())


def main():
    port = int(sys.argv[1])
    mode = sys.argv[2]
    if mode == "one":
        data = open(sys.argv[5], "rb").read()
        print(send(port, sys.argv[3], sys.argv[4].split(","), data), flush=True)
    elif mode == "concurrent":
        count = int(sys.argv[3])
        data = open(sys.argv[4], "rb").read()
        results = [None] * count
        barrier = threading.Barrier(count)

        def worker(i):
            barrier.wait()
            results[i] = send(port, "s%d@client.test" % i, ["r%d@gw.test" % i], data)

        threads = [threading.Thread(target=worker, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for r in results:
            print(r, flush=True)


main()

#!/usr/bin/python3
"""Test SMTP server: STARTTLS and AUTH LOGIN/PLAIN required, every message kept as a file.

    /usr/bin/python3 scripts/smtp-server.py --port P --dir D

D/ca.pem, D/server.pem, D/server.key: a throwaway CA and a server certificate for localhost and
127.0.0.1, made with the openssl command when absent. Each accepted message becomes
D/mail/<n>.eml (the bytes as received, dot-stuffing removed) with D/mail/<n>.json beside it:
{"mail_from", "rcpt_tos", "mail_options", "user"}. The .json is written first and the .eml is
renamed into place, so a reader that sees the .eml sees both complete.
"""
import argparse
import json
import os
import signal
import ssl
import subprocess
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

USER = b"quorvel"
PASSWORD = b"mail-secret"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(d):
    if all(os.path.exists(os.path.join(d, f)) for f in ("ca.pem", "server.pem", "server.key")):
        return
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
            "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=quorvel test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key",
            "-out", "server.csr", "-subj", "/CN=localhost", cwd=d)
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "3650", "-extfile", "server.ext",
            "-out", "server.pem", cwd=d)


class Store:
    def __init__(self, d):
        self.dir = os.path.join(d, "mail")
        os.makedirs(self.dir, exist_ok=True)
        self.lock = threading.Lock()
        nums = [int(n.split(".")[0]) for n in os.listdir(self.dir) if n.split(".")[0].isdigit()]
        self.next = max(nums, default=0) + 1

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            n = self.next
            self.next += 1
        base = os.path.join(self.dir, str(n))
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "mail_options": envelope.mail_options,
            "user": session.auth_data.decode() if isinstance(session.auth_data, bytes) else None,
        }
        with open(base + ".json", "w") as f:
            json.dump(meta, f)
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 Message accepted for delivery"


def authenticate(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and auth_data.login == USER \
            and auth_data.password == PASSWORD:
        return AuthResult(success=True, auth_data=auth_data.login)
    return AuthResult(success=False, handled=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    make_certs(args.dir)
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(os.path.join(args.dir, "server.pem"), os.path.join(args.dir, "server.key"))
    controller = Controller(Store(args.dir), hostname="127.0.0.1", port=args.port,
                            tls_context=tls, require_starttls=True,
                            authenticator=authenticate, auth_required=True,
                            auth_require_tls=True, server_hostname="localhost")
    controller.start()
    print(f"smtp test server on 127.0.0.1:{args.port}", flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    controller.stop()


if __name__ == "__main__":
    main()

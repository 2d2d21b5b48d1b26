"""A real SMTP server on 127.0.0.1 for the mail tests (aiosmtpd).

Usage: smtp_peer.py MODE OUT_DIR [CERT KEY]
  MODE plain     no TLS, no AUTH
       starttls  STARTTLS required, AUTH required after it
       optional  STARTTLS offered, not required; no AUTH (a stock postfix)
       implicit  TLS from the first byte (the port-465 style), AUTH required

Prints "READY <port>" once it listens and runs until its standard input
closes, so a test that dies takes its server with it. Every accepted message
becomes OUT_DIR/<n>.json: the envelope, how the session was secured, the raw
bytes, and the fields as Python's own e-mail parser decodes them, so the
tests check our encoding against an independent decoder.

The accepted login is wardkeep-user / the password in WARDKEEP_TEST_PASSWORD;
wardkeep-echo is refused with its password repeated in the reply.
A recipient whose local part is "refused" is turned away with 550.
"""

import base64
import email
import email.policy
import json
import logging
import os
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

USER = b"wardkeep-user"
ECHO_USER = b"wardkeep-echo"
PASSWORD = os.environb.get(b"WARDKEEP_TEST_PASSWORD", b"")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def authenticator(server, session, envelope, mechanism, auth_data):
    if auth_data.login == USER and auth_data.password == PASSWORD:
        return AuthResult(success=True)
    if auth_data.login == ECHO_USER:
        # A careless server that repeats the login in its refusal, plain and
        # base64 as it came in AUTH PLAIN.
        # Two lines, the way Gmail words its refusals.
        token = base64.b64encode(b"\0" + auth_data.login + b"\0" + auth_data.password).decode()
        password = auth_data.password.decode("utf-8", "replace")
        message = f"535-5.7.8 Refused {password}\r\n535 5.7.8 {token}"
        return AuthResult(success=False, handled=False, message=message)
    # handled=False lets aiosmtpd answer 535 itself; with the default the
    # client would wait for a reply that never comes.
    return AuthResult(success=False, handled=False)


def header(msg, name):
    value = msg[name]
    return None if value is None else str(value)


class Recorder:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@")[0].lower() == "refused":
            return "550 5.7.1 Relaying denied"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        try:
            body = msg.get_content()
        except Exception as error:  # recorded, the test shows it
            body = None
            msg.defects.append(repr(error))
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "authenticated": bool(session.authenticated),
            "raw": base64.b64encode(raw).decode("ascii"),
            "subject": header(msg, "Subject"),
            "from": header(msg, "From"),
            "sender": header(msg, "Sender"),
            "reply_to": header(msg, "Reply-To"),
            "to": [a.addr_spec for a in msg["To"].addresses] if msg["To"] else [],
            "message_id": header(msg, "Message-ID"),
            "date": header(msg, "Date"),
            "content_type": msg.get_content_type(),
            "charset": msg.get_content_charset(),
            "body": body,
            "defects": [str(d) for d in msg.defects]
            + [f"{name}: {d}" for name, value in msg.items() for d in getattr(value, "defects", ())],
        }
        self.count += 1
        path = os.path.join(self.out_dir, f"{self.count}.json")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f)
        # The tests poll for *.json: the rename makes a record appear whole.
        os.rename(path + ".tmp", path)
        return "250 Message accepted"


def main():
    mode, out_dir = sys.argv[1], sys.argv[2]
    # aiosmtpd warns about every odd client, and the tests send odd ones on
    # purpose; real errors still show.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    port = free_port()
    options = {}
    if mode == "optional":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        options.update(tls_context=context, require_starttls=False)
    elif mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        options.update(authenticator=authenticator, auth_required=True)
        if mode == "starttls":
            options.update(tls_context=context, require_starttls=True, auth_require_tls=True)
        else:
            # aiosmtpd does not count implicit TLS as TLS, so it would offer
            # no AUTH at all with the default.
            options.update(ssl_context=context, auth_require_tls=False)
    controller = Controller(Recorder(out_dir), hostname="127.0.0.1", port=port, **options)
    controller.start()
    print(f"READY {port}", flush=True)
    sys.stdin.buffer.read()
    # A graceful stop takes over a second; the records are already on disk.
    os._exit(0)


if __name__ == "__main__":
    main()

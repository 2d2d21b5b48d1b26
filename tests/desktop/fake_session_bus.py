"""A session bus that speaks just enough D-Bus to stall, close or go wrong at one
chosen step of a client's connection, the way a stuck or broken daemon does.

Usage: fake_session_bus.py MODE SOCKET_PATH FD
Listens on SOCKET_PATH, then writes its address and a newline to file descriptor
FD. Every connection gets the same treatment; it runs until killed.

Modes (what the bus does at the step where it misbehaves):
  silent               takes the connection, never says a word
  garbage              answers the login with a line no bus sends
  reject-login         refuses every login mechanism
  close-after-login    accepts the login, then hangs up
  stall-after-login    accepts the login, then never answers again (the offer
                       to pass file descriptors goes unanswered)
  stall-at-hello       agrees to file descriptors, never answers Hello
  close-at-hello       hangs up when Hello comes
  refuse-hello         answers Hello with an error
  stall-at-call        answers Hello and nothing after it
  flood-at-hello       answers Hello with an endless stream of signals, never
                       with its reply
  stall-at-request-name  answers everything (an error for what it does not know)
                       except RequestName, which it never answers
  fd-error             refuses file descriptors (allowed), then answers
                       everything as stall-at-request-name does, RequestName too
"""

import os
import socket
import struct
import sys
import threading

GUID = "0123456789abcdef0123456789abcdef"
METHOD_CALL, METHOD_RETURN, ERROR, SIGNAL = 1, 2, 3, 4
NO_REPLY_EXPECTED = 1
PATH, INTERFACE, MEMBER, ERROR_NAME, REPLY_SERIAL, DESTINATION, SENDER, SIGNATURE = 1, 2, 3, 4, 5, 6, 7, 8


def pad(data, boundary):
    return data + b"\0" * (-len(data) % boundary)


class Hangup(Exception):
    pass


class Client:
    def __init__(self, conn, mode):
        self.conn = conn
        self.mode = mode
        self.pending = b""
        self.serial = 0

    def receive(self):
        chunk = self.conn.recv(65536)
        if not chunk:
            raise Hangup()
        self.pending += chunk

    def line(self):
        while b"\r\n" not in self.pending:
            self.receive()
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line.lstrip(b"\0")

    def stall(self):
        # Reads on, so the client's writes never block, and answers nothing.
        while True:
            self.receive()

    def message(self):
        """The next message: (type, flags, serial, header fields)."""
        while len(self.pending) < 16:
            self.receive()
        order = "<" if self.pending[:1] == b"l" else ">"
        kind, flags = self.pending[1], self.pending[2]
        body_length, serial, fields_length = struct.unpack(order + "III", self.pending[4:16])
        size = 16 + fields_length + (-fields_length % 8) + body_length
        while len(self.pending) < size:
            self.receive()
        data, self.pending = self.pending[:size], self.pending[size:]
        fields = {}
        at, end = 16, 16 + fields_length
        while at < end:
            at += -at % 8
            code, signature = data[at], data[at + 2:at + 3]
            at += 4
            if signature in (b"s", b"o"):
                at += -at % 4
                (length,) = struct.unpack(order + "I", data[at:at + 4])
                fields[code] = data[at + 4:at + 4 + length].decode()
                at += 4 + length + 1
            elif signature == b"g":
                length = data[at]
                fields[code] = data[at + 1:at + 1 + length].decode()
                at += 1 + length + 1
            elif signature == b"u":
                at += -at % 4
                (fields[code],) = struct.unpack(order + "I", data[at:at + 4])
                at += 4
            else:
                raise Hangup()
        return kind, flags, serial, fields

    def send(self, kind, reply_to, fields, body_signature=None, body=b""):
        self.conn.sendall(self.build(kind, reply_to, fields, body_signature, body))

    def build(self, kind, reply_to, fields, body_signature=None, body=b""):
        self.serial += 1
        header_fields = b""
        entries = [(REPLY_SERIAL, b"u", struct.pack("<I", reply_to))]
        entries += [(code, b"s", value.encode()) for code, value in fields]
        if body_signature:
            entries.append((SIGNATURE, b"g", bytes([len(body_signature)]) + body_signature.encode() + b"\0"))
        for code, signature, value in entries:
            header_fields = pad(header_fields, 8)
            header_fields += bytes([code, 1]) + signature + b"\0"
            if signature == b"s":
                header_fields += struct.pack("<I", len(value)) + value + b"\0"
            else:
                header_fields += value
        head = b"l" + bytes([kind, 0, 1]) + struct.pack("<III", len(body), self.serial, len(header_fields))
        return pad(head + header_fields, 8) + body

    def reply(self, serial, signature=None, body=b""):
        self.send(METHOD_RETURN, serial, [(SENDER, "org.freedesktop.DBus"), (DESTINATION, ":1.1")], signature, body)

    def error(self, serial, name):
        self.send(ERROR, serial, [(ERROR_NAME, name), (SENDER, "org.freedesktop.DBus"), (DESTINATION, ":1.1")])

    def run(self):
        mode = self.mode
        if mode == "silent":
            self.stall()
        first = self.line()
        if mode == "garbage":
            self.conn.sendall(b"HTTP/1.1 400 Bad Request\r\n")
            self.stall()
        if mode == "reject-login":
            while True:
                self.conn.sendall(b"REJECTED EXTERNAL\r\n")
                self.line()
        if not first.startswith(b"AUTH EXTERNAL"):
            raise Hangup()
        self.conn.sendall(b"OK " + GUID.encode() + b"\r\n")
        if mode == "close-after-login":
            raise Hangup()
        if mode == "stall-after-login":
            self.stall()
        while True:
            line = self.line()
            if line == b"NEGOTIATE_UNIX_FD":
                self.conn.sendall(b"ERROR\r\n" if mode == "fd-error" else b"AGREE_UNIX_FD\r\n")
            elif line == b"BEGIN":
                break
            else:
                self.conn.sendall(b"ERROR\r\n")
        hello_done = False
        while True:
            kind, flags, serial, fields = self.message()
            if kind != METHOD_CALL:
                continue
            member = fields.get(MEMBER)
            if member == "Hello" and not hello_done:
                if mode == "stall-at-hello":
                    self.stall()
                if mode == "flood-at-hello":
                    # Faster than the client reads: it never waits for more.
                    signal = self.build(SIGNAL, 0, [(PATH, "/"), (INTERFACE, "org.example.Flood"),
                                                    (MEMBER, "Tick"), (SENDER, "org.freedesktop.DBus")])
                    block = signal * ((1 << 20) // len(signal))
                    while True:
                        self.conn.sendall(block)
                if mode == "close-at-hello":
                    raise Hangup()
                if mode == "refuse-hello":
                    self.error(serial, "org.freedesktop.DBus.Error.AccessDenied")
                    continue
                hello_done = True
                name = b":1.1"
                self.reply(serial, "s", struct.pack("<I", len(name)) + name + b"\0")
                continue
            if mode == "stall-at-call":
                self.stall()
            if flags & NO_REPLY_EXPECTED:
                continue
            if member == "RequestName":
                if mode == "stall-at-request-name":
                    continue  # never answered
                self.reply(serial, "u", struct.pack("<I", 1))  # primary owner
            elif member == "AddMatch":
                self.reply(serial)
            else:
                self.error(serial, "org.freedesktop.DBus.Error.UnknownMethod")


def serve(conn, mode):
    try:
        Client(conn, mode).run()
    except (Hangup, OSError):
        pass
    finally:
        conn.close()


def main():
    mode, path, fd = sys.argv[1], sys.argv[2], int(sys.argv[3])
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(64)
    with os.fdopen(fd, "w") as out:
        out.write("unix:path=" + path + "\n")
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    main()

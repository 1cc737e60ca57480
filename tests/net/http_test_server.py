#!/usr/bin/python3
"""A loopback HTTP and HTTPS server for the HTTP transfer tests.

Usage: http_test_server.py PORT_FILE FILES_DIR [CERT KEY]
Binds 127.0.0.1 on kernel-chosen ports and writes "<http> <https>!" (https 0
without a certificate) to PORT_FILE. Every route ends on its own within 30 s,
so a test that goes wrong cannot leave it running for ever.
"""
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time

FILES = sys.argv[2]
HOLD_LIMIT = 30.0
released = threading.Semaphore(0)
held = {"count": 0}
held_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def reply(self, status, body, headers=(), length=True):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.raw(body)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def echo(self):
        data = self.body()
        info = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": data.decode("latin-1"),
        }
        self.reply(200, json.dumps(info).encode())

    def do_POST(self):
        self.route()

    def do_PUT(self):
        self.route()

    def do_DELETE(self):
        self.route()

    def do_HEAD(self):
        self.reply(200, b"", [("X-Head", "yes")])

    def do_GET(self):
        self.route()

    def route(self):
        path, _, query = self.path.partition("?")
        parts = path.strip("/").split("/")
        head = parts[0]
        if head == "echo":
            return self.echo()
        if head == "status":
            return self.reply(int(parts[1]), ("status %s body" % parts[1]).encode())
        if head == "bytes":  # no Content-Length: the body ends at the close
            return self.reply(200, b"b" * int(parts[1]), length=False)
        if head == "sized":
            return self.reply(200, b"s" * int(parts[1]))
        if head == "chunked":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nServer: raw\r\nConnection: close\r\n\r\n")
            for piece in (b"hello ", b"chunked ", b"world"):
                self.raw(b"%x\r\n%s\r\n" % (len(piece), piece))
            return self.raw(b"0\r\n\r\n")
        if head == "trickle":  # n KiB, one every 50 ms
            n = int(parts[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n * 1024))
            self.end_headers()
            for _ in range(n):
                self.raw(b"t" * 1024)
                time.sleep(0.05)
            return
        if head == "redirect":
            n = int(parts[1])
            if n == 0:
                return self.reply(200, b"arrived")
            return self.reply(302, b"moved", [("Location", "/redirect/%d" % (n - 1))])
        if head == "redirect-ftp":
            return self.reply(302, b"", [("Location", "ftp://127.0.0.1/file")])
        if head == "setcookie":
            return self.reply(200, b"set", [("Set-Cookie", "flavour=%s; Path=/" % parts[1])])
        if head == "cookie":
            return self.reply(200, (self.headers.get("Cookie") or "none").encode())
        if head == "hold":  # answers once the test has released one
            with held_lock:
                held["count"] += 1
            released.acquire(timeout=HOLD_LIMIT)
            return self.reply(200, b"held")
        if head == "release":
            for _ in range(int(parts[1])):
                released.release()
            return self.reply(200, b"released")
        if head == "held":
            with held_lock:
                return self.reply(200, str(held["count"]).encode())
        if head == "huge-length":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n0123456789")
            return
        if head == "endless":
            self.send_response(200)
            self.end_headers()
            end = time.time() + HOLD_LIMIT
            try:
                while time.time() < end:
                    self.raw(b"e" * 65536)
            except OSError:
                pass
            return
        if head == "big-header":
            self.raw(b"HTTP/1.1 200 OK\r\nX-Big: " + b"h" * (2 * 1024 * 1024) + b"\r\n\r\nbody")
            return
        if head == "bad-chunk":  # a chunk size past any length, then bytes
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                     b"5\r\nhello\r\nfffffffffffffffff\r\n" + b"c" * 4096)
            return
        if head == "neg-chunk":  # a chunk size that is no number
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                     b"-5\r\nhello\r\n0\r\n\r\n")
            return
        if head == "endless-headers":  # header lines that never end in a blank one
            self.raw(b"HTTP/1.1 200 OK\r\n")
            end = time.time() + HOLD_LIMIT
            n = 0
            try:
                while time.time() < end:
                    self.raw(b"".join(b"X-H%d: v\r\n" % (n + i) for i in range(1000)))
                    n += 1000
            except OSError:
                pass
            return
        if head == "bad-status":
            self.raw(b"HTXP/1.1 two hundred\r\n\r\nbody")
            return
        if head == "cut-headers":
            self.raw(b"HTTP/1.1 200 OK\r\nX-One: 1\r\nX-Tw")
            return
        if head == "silent":
            time.sleep(float(parts[1]) if len(parts) > 1 else HOLD_LIMIT)
            return
        if head == "file":
            name = os.path.basename(parts[1])
            try:
                with open(os.path.join(FILES, name), "rb") as f:
                    data = f.read()
            except OSError:
                return self.reply(404, b"no such file")
            return self.reply(200, data)
        return self.reply(404, b"no such route")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


plain = Server(("127.0.0.1", 0), Handler)
serve(plain)
secure_port = 0
if len(sys.argv) > 4:
    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    serve(secure)
    secure_port = secure.server_address[1]
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("%d %d!\n" % (plain.server_address[1], secure_port))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
# Ends with its parent (the test), at the latest after ten minutes.
end = time.time() + 600
while time.time() < end and os.getppid() != 1:
    time.sleep(0.2)

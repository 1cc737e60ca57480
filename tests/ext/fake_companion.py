#!/usr/bin/env python3
"""A live-wallpaper companion for the tests: listens on 127.0.0.1:PORT,
accepts the engine's one connection and talks the link's framing (each
message a UTF-8 JSON object behind its length, 32-bit little-endian).

Every message received is written to the log file as one line "in: TEXT".
The plan says what is sent:
  flow   "connected"; once the definition, the configuration and the
         subscriptions have come after it: a config_update, subscription
         data, two config_updates in one packet, a config_update sent in
         two parts 100 ms apart, then a config_update whose value is a
         number.
  listen "connected", then only reading.
Each step is written to the log as "step: NAME". The companion ends when
the engine closes the link, or after --timeout seconds. Exit codes: 0 done,
3 the port is taken, 4 no connection came, 5 an expected message did not.
"""
import argparse
import json
import select
import socket
import struct
import sys
import time


class Link:
    def __init__(self, conn, log):
        self.conn = conn
        self.log = log
        self.data = b""
        self.received = []
        self.closed = False

    def note(self, line):
        self.log.write(line + "\n")
        self.log.flush()

    def send(self, obj):
        self.conn.sendall(frame(obj))

    def pump(self, seconds):
        """Reads for up to `seconds`, logging every whole message."""
        end = time.monotonic() + seconds
        while not self.closed:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.conn], [], [], min(left, 0.05))
            if not ready:
                continue
            try:
                chunk = self.conn.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
                self.note("closed")
                return
            self.data += chunk
            while len(self.data) >= 4:
                (n,) = struct.unpack("<I", self.data[:4])
                if len(self.data) < 4 + n:
                    break
                text = self.data[4:4 + n].decode("utf-8", "replace")
                self.data = self.data[4 + n:]
                self.received.append(text)
                self.note("in: " + text)

    def wait_for(self, types, seconds):
        """Pumps until a message of each type has come (after the call)."""
        start = len(self.received)
        end = time.monotonic() + seconds
        while time.monotonic() < end and not self.closed:
            seen = set()
            for text in self.received[start:]:
                try:
                    seen.add(json.loads(text).get("type"))
                except ValueError:
                    pass
            if all(t in seen for t in types):
                return True
            self.pump(0.05)
        return False


def frame(obj):
    body = json.dumps(obj).encode("utf-8")
    return struct.pack("<I", len(body)) + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=38183)
    parser.add_argument("--log", required=True)
    parser.add_argument("--plan", default="flow")
    parser.add_argument("--timeout", type=float, default=40.0)
    parser.add_argument("--ready", help="a file written once listening")
    args = parser.parse_args()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        server.bind(("127.0.0.1", args.port))
    except OSError as e:
        print("fake_companion: port %d is taken: %s" % (args.port, e), file=sys.stderr)
        return 3
    server.listen(1)
    if args.ready:
        with open(args.ready, "w") as f:
            f.write("listening\n")
    deadline = time.monotonic() + args.timeout
    with open(args.log, "w") as log:
        server.settimeout(max(1.0, deadline - time.monotonic()))
        try:
            conn, _ = server.accept()
        except OSError:
            log.write("no connection\n")
            return 4
        server.close()
        link = Link(conn, log)
        link.note("step: connected")
        link.send({"type": "connected"})
        if not link.wait_for(["config_definition", "config", "subscriptions"], 15.0):
            link.note("missing the messages after connected")
            return 5
        if args.plan == "flow":
            link.pump(0.3)
            link.note("step: update")
            link.send({"type": "config_update", "value": {"colors": {"bg": 2}}})
            link.pump(0.3)
            link.note("step: data")
            link.send({"type": "subscription_data", "value": {"time": 5}})
            link.pump(0.3)
            link.note("step: two in one packet")
            conn.sendall(frame({"type": "config_update", "value": {"n": "first"}}) +
                         frame({"type": "config_update", "value": {"n": "second"}}))
            link.pump(0.3)
            link.note("step: split")
            whole = frame({"type": "config_update", "value": {"n": "split"}})
            conn.sendall(whole[:9])
            link.pump(0.1)
            conn.sendall(whole[9:])
            link.pump(0.3)
            link.note("step: number")
            link.send({"type": "config_update", "value": 5})
        while not link.closed and time.monotonic() < deadline:
            link.pump(0.2)
        conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

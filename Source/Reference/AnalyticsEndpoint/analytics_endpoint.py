#!/usr/bin/env python3
"""A local stand-in for the analytics endpoint, for tests and the demo.

HTTPS (one port per certificate given), HTTP/1.1 with keep-alive, threaded, loopback only. Every
request becomes one JSON line in the record file: {"port", "cert", "method", "path", "query",
"headers": [[name, value], ...] in arrival order, "body", "status"}. A plain-HTTP control port on
loopback answers:
  GET /status                      {"requests": n}
  GET /respond?status=S&count=N    the next N requests get status S (count 0: until changed),
                   [&empty=1]      with an empty body
  GET /delay?seconds=X             every answer waits X seconds first
  GET /drop?count=N                the next N requests are read, recorded, and the connection is
                                   closed without an answer
  GET /refuse?seconds=X            no connection is accepted for X seconds
  GET /quit                        ends the server
The server also ends by itself after --lifetime seconds, and when its parent process has gone.

Usage: analytics_endpoint.py --record FILE --ports-file FILE [--lifetime S]
                             --serve NAME=CERT,KEY [--serve ...]
The ports file gets one line per served name, "NAME PORT", then "control PORT".
"""
import argparse
import json
import os
import socket
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 4 * 1024 * 1024


class State:
    def __init__(self, record_path):
        self.lock = threading.Lock()
        self.record = open(record_path, "a", encoding="utf-8")
        self.requests = 0
        self.status = 200
        self.status_count = 0  # 0: the status holds until changed
        self.empty = False      # answers without a body
        self.delay = 0.0
        self.drop = 0
        self.refuse_until = 0.0
        self.quit = threading.Event()

    def next_action(self):
        with self.lock:
            self.requests += 1
            if self.drop > 0:
                self.drop -= 1
                return "drop", 0, self.delay, False
            status, empty = self.status, self.empty
            if self.status_count > 0:
                self.status_count -= 1
                if self.status_count == 0:
                    self.status, self.empty = 200, False
            return "answer", status, self.delay, empty

    def write(self, entry):
        line = json.dumps(entry, ensure_ascii=True)
        with self.lock:
            self.record.write(line + "\n")
            self.record.flush()


def make_handler(state, name, port):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "AnalyticsEndpoint"
        sys_version = ""

        def log_message(self, *args):
            pass

        def setup(self):
            super().setup()
            # Without it every answer waits for the client's delayed acknowledgement.
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def handle_one(self, method):
            length = self.headers.get("Content-Length")
            try:
                length = int(length) if length is not None else 0
            except ValueError:
                length = -1
            if length < 0 or length > MAX_BODY:
                self.send_error(400)
                return
            body = self.rfile.read(length) if length else b""
            action, status, delay, empty = state.next_action()
            url = urllib.parse.urlsplit(self.path)
            state.write({
                "port": port, "cert": name, "method": method, "path": url.path, "query": url.query,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", errors="replace"),
                "body_is_utf8": _is_utf8(body),
                "status": None if action == "drop" else status,
            })
            if delay:
                time.sleep(delay)
            if action == "drop":
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            reply = b"" if empty or status == 204 else b'{"ok":true}'
            head = "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (
                status, self.responses.get(status, ("Status",))[0], len(reply))
            # One write per answer.
            self.wfile.write(head.encode("ascii") + reply)
            self.wfile.flush()

        def do_POST(self):
            self.handle_one("POST")

        def do_GET(self):
            self.handle_one("GET")

    return Handler


def _is_utf8(data):
    try:
        data.decode("utf-8", errors="strict")
        return True
    except UnicodeDecodeError:
        return False


class RefusingServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    state = None

    def verify_request(self, request, client_address):
        if time.time() < self.state.refuse_until:
            return False  # closed at once, before any TLS
        return True


def serve_tls(state, name, cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = RefusingServer(("127.0.0.1", 0), None)
    server.state = state
    port = server.server_address[1]
    server.RequestHandlerClass = make_handler(state, name, port)
    # The handshake happens in the request's thread, so a client that stalls it holds nobody else.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    original = server.finish_request

    def finish_request(request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        original(request, client_address)

    server.finish_request = finish_request
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    return server, port


def serve_control(state):
    class Control(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query))
            with state.lock:
                if url.path == "/respond":
                    state.status = int(query.get("status", 200))
                    state.status_count = int(query.get("count", 0))
                    state.empty = query.get("empty") == "1"
                elif url.path == "/delay":
                    state.delay = float(query.get("seconds", 0))
                elif url.path == "/drop":
                    state.drop = int(query.get("count", 1))
                elif url.path == "/refuse":
                    state.refuse_until = time.time() + float(query.get("seconds", 0))
                elif url.path == "/quit":
                    state.quit.set()
                elif url.path != "/status":
                    self.send_error(404)
                    return
                reply = json.dumps({"requests": state.requests}).encode("ascii")
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Control)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--ports-file", required=True)
    parser.add_argument("--lifetime", type=float, default=900)
    parser.add_argument("--serve", action="append", default=[], help="NAME=CERT,KEY")
    args = parser.parse_args()
    state = State(args.record)
    lines = []
    for item in args.serve:
        name, files = item.split("=", 1)
        cert, key = files.split(",", 1)
        _, port = serve_tls(state, name, cert, key)
        lines.append("%s %d" % (name, port))
    lines.append("control %d" % serve_control(state))
    tmp = args.ports_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, args.ports_file)
    parent = os.getppid()
    deadline = time.time() + args.lifetime
    while not state.quit.wait(0.2):
        if time.time() > deadline or os.getppid() != parent:
            break


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Update server for the tests: serves a folder over HTTP on loopback with basic authentication.

Prints "PORT <n>" once it listens (the OS picks the port), logs one JSON line per request to --log,
and exits by itself after --lifetime seconds. Options make a listed file arrive truncated, stall,
answer late, arrive one byte at a time or never after its headers, and serve HTTPS instead of HTTP.
"""
import argparse
import base64
import json
import os
import signal
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--lifetime", type=int, default=300)
    ap.add_argument("--log", required=True)
    ap.add_argument("--truncate", action="append", default=[],
                    help="path whose body stops half-way while announcing its full length")
    ap.add_argument("--stall", action="append", default=[],
                    help="path whose body stops half-way and then sends nothing, connection kept open")
    ap.add_argument("--slow", action="append", default=[],
                    help="path answered only after --slow-seconds")
    ap.add_argument("--slow-seconds", type=float, default=3.0)
    ap.add_argument("--dribble", action="append", default=[],
                    help="path whose body comes one byte every --dribble-seconds, full length announced")
    ap.add_argument("--dribble-seconds", type=float, default=1.0)
    ap.add_argument("--headers-only", action="append", default=[],
                    help="path answered with its headers and then nothing, connection kept open")
    ap.add_argument("--tls-cert", help="serve HTTPS with this certificate (PEM) ...")
    ap.add_argument("--tls-key", help="... and this key (PEM)")
    args = ap.parse_args()

    root = os.path.realpath(args.root)
    expected = "Basic " + base64.b64encode(f"{args.user}:{args.password}".encode()).decode()
    log = open(args.log, "a", buffering=1)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            path = unquote(urlsplit(self.path).path)
            auth_ok = self.headers.get("Authorization") == expected
            log.write(json.dumps({"path": path, "auth": auth_ok,
                                  "agent": self.headers.get("User-Agent", ""),
                                  "via": self.headers.get("Via", "")}) + "\n")
            if path.lstrip("/") in args.slow:
                time.sleep(args.slow_seconds)
            if not auth_ok:
                body = b"login required\n"
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="wirecheck-update"')
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            full = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                body = b"not found\n"
                self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            with open(full, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if path.lstrip("/") in args.headers_only:
                self.wfile.flush()
                time.sleep(args.lifetime)
                return
            if path.lstrip("/") in args.dribble:
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(args.dribble_seconds)
                return
            if path.lstrip("/") in args.stall:
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                time.sleep(120)
                return
            if path.lstrip("/") in args.truncate:
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            self.wfile.write(data)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGALRM, lambda *a: os._exit(0))
    signal.alarm(args.lifetime)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

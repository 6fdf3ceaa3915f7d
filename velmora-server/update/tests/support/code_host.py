#!/usr/bin/env python3
"""A loopback stand-in for the code host: serves the files below a folder by their URL path
(the releases API's answers and the assets alike), with faults scripted per path in the
folder's faults.json: a status to answer, "stall" (headers and half the body, then nothing
until the host is stopped) or "cut" (half the body, then the connection closed). Prints
"port N" once it listens; ends when its standard input closes."""

import http.server
import json
import os
import sys
import threading

ROOT = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(f"{path} {self.headers.get('User-Agent')} {self.headers.get('Accept')}\n")
        try:
            with open(os.path.join(ROOT, "faults.json")) as f:
                fault = json.load(f).get(path)
        except FileNotFoundError:
            fault = None
        if isinstance(fault, int):
            self.answer(fault, b"scripted failure")
            return
        file = os.path.normpath(os.path.join(ROOT, "files", path.lstrip("/")))
        if not file.startswith(os.path.join(ROOT, "files")) or not os.path.isfile(file):
            self.answer(404, b'{"message": "Not Found"}')
            return
        size = os.path.getsize(file)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(file, "rb") as body:
            if fault in ("stall", "cut"):
                self.wfile.write(body.read(size // 2))
                self.wfile.flush()
                if fault == "stall":
                    threading.Event().wait()
                self.close_connection = True
                return
            while chunk := body.read(1 << 20):
                self.wfile.write(chunk)

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
print(f"port {server.server_address[1]}", flush=True)
sys.stdin.read()

#!/usr/bin/env python3
# A loopback stand-in for a Discord webhook. It answers each POST from a script and prints,
# one JSON line per request, what it took apart with Python's own multipart reader.
# Usage: webhook_peer.py SCRIPT_JSON   (a list of {"status", "headers", "body", "hang"}; the
# last step repeats). Prints "port N" first.
import hashlib
import json
import sys
import time
from email import policy
from email.parser import BytesParser
from http.server import BaseHTTPRequestHandler, HTTPServer

script = json.loads(sys.argv[1])
served = 0


def take_apart(content_type, body):
    record = {"content_type": content_type}
    if content_type == "application/json":
        record["payload"] = json.loads(body)
        return record
    message = BytesParser(policy=policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    record["multipart"] = message.is_multipart()
    record["parts"] = []
    for part in message.iter_parts():
        data = part.get_payload(decode=True)
        name = part.get_param("name", header="content-disposition")
        entry = {"name": name, "filename": part.get_filename(), "type": part.get_content_type()}
        if name == "payload_json":
            entry["json"] = json.loads(data)
        else:
            entry["size"] = len(data)
            entry["sha256"] = hashlib.sha256(data).hexdigest()
        record["parts"].append(entry)
    return record


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        global served
        step = script[min(served, len(script) - 1)]
        served += 1
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        record = take_apart(self.headers.get("Content-Type", ""), body)
        record["path"] = self.path
        record["user_agent"] = self.headers.get("User-Agent")
        print(json.dumps(record), flush=True)
        if step.get("hang"):
            time.sleep(step["hang"])
            return
        reply = step.get("body", "").encode()
        self.send_response(step.get("status", 204))
        for name, value in step.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = HTTPServer(("127.0.0.1", 0), Handler)
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()

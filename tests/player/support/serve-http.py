#!/usr/bin/env python3
"""A web server on 127.0.0.1 for kestro-play's tests: serves one file, whole
or broken off midway, on a port of the system's choosing.

    serve-http.py FILE MODE PORT_FILE [CERT_PEM]

MODE: whole (Content-Length, every byte), cut (the whole length promised,
the connection closed after half), stall (half, then nothing, the connection
held open). Any path but /NAME of FILE (escaped as URLs escape it) is 404. The port is written to
PORT_FILE once the server listens. With CERT_PEM (a certificate and its
key), it speaks https. Ends on SIGINT or SIGTERM.
"""
import http.server
import os
import signal
import ssl
import sys
import time
import urllib.parse


def main():
    path, mode, port_file = sys.argv[1:4]
    cert = sys.argv[4] if len(sys.argv) > 4 else None
    name = "/" + os.path.basename(path)
    with open(path, "rb") as f:
        body = f.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if urllib.parse.unquote(self.path) != name:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if mode == "whole":
                self.wfile.write(body)
                return
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            if mode == "stall":
                time.sleep(120)
            self.close_connection = True

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".part", port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


main()

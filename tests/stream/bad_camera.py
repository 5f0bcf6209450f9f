#!/usr/bin/python3
"""Test peer: a camera that misbehaves. Prints "port N" on its first line and logs
every request to stderr as "PATH QUERY". Paths:
  /garbage    200, 256 KB of random bytes, then the connection closes
  /truncated  200, a multipart part whose picture is cut off, then close
  /stall      200 headers and one boundary, then nothing until the client leaves
  /liveoff    200, one picture whose status 1 is 153 (live off), then the body ends
"""
import http.server
import os
import socketserver
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        print(url.path, url.query, file=sys.stderr, flush=True)
        self.send_response(200)
        self.send_header("Content-Type", "multipart/x-mixed-replace;boundary=myboundary")
        self.end_headers()
        try:
            if url.path == "/garbage":
                self.wfile.write(os.urandom(256 * 1024))
            elif url.path == "/truncated":
                self.wfile.write(b"--myboundary\r\nContent-Type: image/jpeg\r\n\r\n\xff\xd8\xff\xfe\x00\x10\x00\x07")
            elif url.path == "/liveoff":
                picture = b"\xff\xd8\xff\xfe\x00\x08\x00\x0d\x00\x06\x99\x00\xff\xd9"
                self.wfile.write(b"--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + picture +
                                 b"\r\n--myboundary\r\n")
            elif url.path == "/stall":
                self.wfile.write(b"--myboundary\r\n")
                self.wfile.flush()
                time.sleep(30)
        except OSError:
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print("port", server.server_address[1], flush=True)
server.serve_forever()

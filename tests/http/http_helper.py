#!/usr/bin/python3
"""Test peer: Digest authentication, a reply that stalls, and a request log.

Prints "port N" on its first line. Paths:
  /digest/...  200 "digest ok" when the Digest response (MD5, qop=auth) for
               user "cam" / password "s3cret" is right, else 401 with a challenge
  /stall       200 headers and "first", then nothing until the client leaves
  /mjpeg-stall a Motion JPEG stream of two pictures and half of a third, then
               nothing until the client leaves
  /stop        200 "stopped" after a delay of ?delay=ms
Every request line goes to stderr as "PATH".
"""
import hashlib
import http.server
import os
import socketserver
import sys
import time
import urllib.parse
import urllib.request

REALM = "camera"
NONCE = "5f2c0e3b9d"
USER, PASSWORD = "cam", "s3cret"
PICTURE = os.path.join(os.environ.get("QUENLARK_SOURCE_DIR", "."), "tests/fuzz/seeds/jpeg_codec_fuzz/baseline.jpg")


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, code, body, headers=()):
        data = body.encode()
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def wait_for_client_to_leave(self):
        try:
            while self.rfile.read(1):
                pass
        except OSError:
            pass

    def digest_ok(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Digest "):
            return False
        fields = {}
        for part in urllib.request.parse_http_list(auth[7:]):
            k, _, v = part.partition("=")
            fields[k.strip()] = v.strip().strip('"')
        if fields.get("username") != USER or fields.get("nonce") != NONCE:
            return False
        ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
        ha2 = md5(f"GET:{fields.get('uri', '')}")
        expect = md5(f"{ha1}:{NONCE}:{fields.get('nc', '')}:{fields.get('cnonce', '')}:auth:{ha2}")
        return fields.get("response") == expect and fields.get("uri") == self.path

    def do_GET(self):
        sys.stderr.write(self.path + "\n")
        sys.stderr.flush()
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/digest/"):
            if self.digest_ok():
                self.reply(200, "digest ok")
            else:
                challenge = f'Digest realm="{REALM}", nonce="{NONCE}", qop="auth", algorithm=MD5'
                self.reply(401, "denied", [("WWW-Authenticate", challenge)])
        elif url.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            self.wfile.write(b"first")
            self.wfile.flush()
            self.wait_for_client_to_leave()
        elif url.path == "/mjpeg-stall":
            with open(PICTURE, "rb") as f:
                picture = f.read()
            part = b"--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(picture)
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace;boundary=myboundary")
            self.end_headers()
            self.wfile.write(part + picture + b"\r\n" + part + picture + b"\r\n" + part + picture[: len(picture) // 2])
            self.wfile.flush()
            self.wait_for_client_to_leave()
        elif url.path == "/stop":
            delay = int(urllib.parse.parse_qs(url.query).get("delay", ["0"])[0])
            time.sleep(delay / 1000.0)
            self.reply(200, "stopped")
        else:
            self.reply(404, "no")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

"""A Motion JPEG camera of our own whose pictures carry a fish-eye information
block (mode 0: the circle of a 640 x 480 stream, lens 120, four positions; or a
corrected picture's mode and type), for the tests that drive the viewer."""
import http.server
import re
import socketserver
import struct
import threading
import time

W, H, LENS = 640, 480, 120
POSITIONS = [(320, 150), (420, 240), (320, 330), (200, 240)]


def circle_block():
    words = [24, 24, (0 << 10) | (2 << 4), LENS]  # mode 0, resolution code 2 (640 x 480)
    for x, y in POSITIONS:
        words += [x, y]
    return struct.pack('>12H', *words)


def corrected_block(mode, kind):
    shift = 8 if mode == 1 else 6
    return struct.pack('>3H', 24, 6, (mode << 10) | (kind << shift))


def with_header(jpeg, block):
    items = struct.pack('>HHH', 12, 6, 1) + block  # image exist, then the block
    segment = b'\xff\xfe' + struct.pack('>H', len(items) + 2) + items
    return jpeg[:2] + segment + jpeg[2:]


class Camera:
    """Serves /circle and /modeM-T as endless multipart streams of one picture
    (/fading: the block on the first 10 pictures only); a path prefixed with
    /other serves the second picture instead."""

    def __init__(self, jpeg, other=None):
        self.jpeg = jpeg
        self.other = other or jpeg
        cam = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path
                jpeg = cam.jpeg
                if path.startswith('/other'):
                    path, jpeg = path[len('/other'):], cam.other
                m = re.match(r'/mode(\d)-(\d+)', path)
                block = corrected_block(int(m.group(1)), int(m.group(2))) if m else circle_block()
                picture = with_header(jpeg, block)
                plain = with_header(jpeg, b'') if path == '/fading' else picture
                self.send_response(200)
                self.send_header('Content-Type', 'multipart/x-mixed-replace;boundary=myboundary')
                self.end_headers()
                try:
                    n = 0
                    while True:
                        part = picture if n < 10 else plain
                        n += 1
                        self.wfile.write(b'--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n'
                                         % len(part) + part + b'\r\n')
                        time.sleep(0.05)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.server = Server(('127.0.0.1', 0), Handler)
        self.port = self.server.server_address[1]
        self.url = 'http://127.0.0.1:%d' % self.port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

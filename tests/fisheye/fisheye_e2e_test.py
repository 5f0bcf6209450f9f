"""End to end through quenlark-viewer: a Motion JPEG stream of our own whose
pictures carry a fish-eye information block, corrected by the control, shown
and compared with our own remap of the decoded picture; the view-type events;
a module without the library beside it.

Usage: fisheye_e2e_test.py VIEWER CONTROL_MODULE."""
import http.server
import os
import re
import shutil
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import cv2
import numpy as np

import fisheye_model as fm

VIEWER, MODULE = sys.argv[1], sys.argv[2]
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
    """Serves /circle and /modeM-T as endless multipart streams of one picture."""

    def __init__(self, jpeg):
        self.jpeg = jpeg
        cam = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                m = re.match(r'/mode(\d)-(\d+)', self.path)
                block = corrected_block(int(m.group(1)), int(m.group(2))) if m else circle_block()
                picture = with_header(cam.jpeg, block)
                # /fading: the block on the first 10 pictures only.
                plain = with_header(cam.jpeg, b'') if self.path == '/fading' else picture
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


def viewer(work, args, module=None):
    reg = os.path.join(work, 'reg')
    cmd = [VIEWER, '--registry', reg, '--headless', 'register'] + ([module] if module else []) + args
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    return out.stdout


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        img = fm.smooth_circle(W, H, LENS)
        ok, data = cv2.imencode('.jpg', img[..., ::-1].copy(), [cv2.IMWRITE_JPEG_QUALITY, 95])
        assert ok
        cls.jpeg = data.tobytes()
        cls.decoded = cv2.imdecode(data, cv2.IMREAD_COLOR)[..., ::-1]  # RGB
        cls.camera = Camera(cls.jpeg)

    @classmethod
    def tearDownClass(cls):
        cls.camera.close()

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.work = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def show(self, path, style, seconds=3):
        shot = os.path.join(self.work, 'shot%d.png' % style)
        out = viewer(self.work, ['--size', '%dx%d' % (W, H), '--set', 'HttpPort=%d' % self.camera.port,
                                 '--set', 'JPEGPushUrl=' + self.camera.url + path,
                                 '--set', 'FishEyeDecodeEnabled=1', '--set', 'FishEyeDecodeMode=%d' % style,
                                 '--call', 'StartLive', '--seconds', str(seconds), '--get', 'FishEyeReceiveMode',
                                 '--shot', shot, '--call', 'StopLive'])
        return out, shot

    def test_corrected_views_are_the_model(self):
        for style in (1, 7):
            with self.subTest(style=style):
                out, shot = self.show('/circle', style)
                self.assertIn('FishEyeReceiveMode=0', out)
                self.assertIn('event Err 7101', out)  # the view type became 0
                self.assertNotIn('event Err 7001', out)
                got = cv2.imread(shot, cv2.IMREAD_COLOR)[..., ::-1]
                self.assertEqual(got.shape[:2], (H, W))
                if style == 1:
                    want = fm.remap_rgb(self.decoded, LENS, POSITIONS[0], (W, H))
                else:
                    want = np.zeros_like(got)
                    for n, crop in enumerate(POSITIONS):
                        y, x = (n // 2) * (H // 2), (n % 2) * (W // 2)
                        want[y:y + H // 2, x:x + W // 2] = fm.remap_rgb(self.decoded, LENS, crop, (W // 2, H // 2))
                print('style', style, 'PSNR', fm.psnr(got, want))
                self.assertGreaterEqual(fm.psnr(got, want), 32)

    def test_mode2_type6_reports_view_type_7(self):
        out, _ = self.show('/mode2-6', 1)
        self.assertIn('event Err 7108', out)
        self.assertIn('FishEyeReceiveMode=7', out)
        # A type without a view type of its own: still -1, so no event; the
        # property reads 0.
        out, _ = self.show('/mode2-4', 1)
        self.assertNotIn('event Err 71', out)
        self.assertIn('FishEyeReceiveMode=0', out)

    def test_correction_ends_when_the_blocks_stop(self):
        # The watchdog (15 s) after the last block: Err 7100, no information,
        # and the pictures are shown as decoded.
        out, shot = self.show('/fading', 1, seconds=19)
        self.assertIn('event Err 7101', out)
        self.assertIn('event Err 7100', out)
        self.assertIn('FishEyeReceiveMode=-1', out)
        got = cv2.imread(shot, cv2.IMREAD_COLOR)[..., ::-1]
        self.assertGreaterEqual(fm.psnr(got, self.decoded), 32)

    def test_module_without_the_library_fires_7001(self):
        alone = os.path.join(self.work, 'alone')
        os.mkdir(alone)
        module = os.path.join(alone, os.path.basename(MODULE))
        shutil.copy(MODULE, module)
        out = viewer(self.work, ['--set', 'FishEyeDecodeEnabled=1', '--seconds', '1',
                                 '--get', 'FishEyeDecodeEnabled'], module=module)
        self.assertIn('event Err 7001', out)
        self.assertIn('FishEyeDecodeEnabled=1', out)
        # Beside the library, nothing is missing.
        out = viewer(self.work, ['--set', 'FishEyeDecodeEnabled=1', '--seconds', '1'])
        self.assertNotIn('event Err 7001', out)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])

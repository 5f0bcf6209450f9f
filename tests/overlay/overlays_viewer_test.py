"""Face frames and the sound meter end to end through quenlark-viewer.

Usage: overlays_viewer_test.py VIEWER CAMSIM. camsim serves a flat grey
picture with the face and sound blocks (/live?blocks=15,25); the shots must
show the frame and the lit segments of one of the records shown around the
shot. A test server of our own then sends malformed blocks: the pictures go
on and nothing is drawn.
"""
import http.server
import os
import re
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np
from PIL import Image

VIEWER, CAMSIM = sys.argv[1], sys.argv[2]
W, H = 640, 480
GREY = 128
RED = (255, 0, 0)
BLUE = (0x66, 0x99, 0xCC)    # below the threshold
ORANGE = (0xCC, 0x66, 0x00)  # from the threshold up


def grey_jpeg(path):
    Image.new('RGB', (W, H), (GREY, GREY, GREY)).save(path, quality=95)


def viewer(work, args):
    cmd = [VIEWER, '--registry', os.path.join(work, 'reg'), '--headless', 'register', '--size', '%dx%d' % (W, H)] + args
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=180)
    return out.stdout


def face_rect(n, zoom=1):
    """The frame of record n + 1 on the view, edges inclusive."""
    x, y = 2 * (10 + n % 200), 2 * (20 + n % 120)
    l, t, r, b = x, y, x + 120, y + 160
    if zoom == 2:  # doubled about the view's centre
        l, t, r, b = 2 * l - W // 2, 2 * t - H // 2, 2 * r - W // 2, 2 * b - H // 2
    return l, t, r - 1, b - 1


def outline(rect):
    """The one-pixel outline of rect (inclusive edges) as the view shows it."""
    mask = np.zeros((H, W), bool)
    l, t, r, b = rect
    ys, xs = slice(max(t, 0), min(b, H - 1) + 1), slice(max(l, 0), min(r, W - 1) + 1)
    for x in (l, r):
        if 0 <= x < W:
            mask[ys, x] = True
    for y in (t, b):
        if 0 <= y < H:
            mask[y, xs] = True
    return mask


def lit_segments(shot):
    """Per segment: 'b', 'o' or '.' from its solid row 319."""
    marks = ''
    for k in range(10):
        px = tuple(int(v) for v in shot[319, 133 + 38 * k + 17])
        marks += 'b' if px == BLUE else 'o' if px == ORANGE else '.' if px == (0, 0, 0) else '?'
    return marks


def records(out):
    return [int(v) for v in re.findall(r'^RecordNo=(\d+)$', out, re.M)]


class Camsim:
    def __init__(self, jpeg):
        self.proc = subprocess.Popen([CAMSIM, '--port', '0', '--fps', '4', '--jpeg', jpeg], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.url = self.proc.stdout.readline().split()[-1]

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)


class Faulty:
    """Endless multipart stream of the grey picture with malformed blocks."""

    def __init__(self, jpeg_bytes, blocks):
        self.count = 0
        me = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header('Content-Type', 'multipart/x-mixed-replace;boundary=myboundary')
                self.end_headers()
                n = 0
                try:
                    while True:
                        items = struct.pack('>HHH', 12, 6, 1) + struct.pack('>HHH', 8, 6, n % 1000)
                        items += blocks[n % len(blocks)]
                        segment = b'\xff\xfe' + struct.pack('>H', len(items) + 2) + items
                        part = jpeg_bytes[:2] + segment + jpeg_bytes[2:]
                        self.wfile.write(b'--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n'
                                         % len(part) + part + b'\r\n')
                        n += 1
                        me.count = n
                        time.sleep(0.05)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.server = Server(('127.0.0.1', 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def face_block(count, length=None, ref=(320, 240), records=1, seq=1):
    body = struct.pack('>IIII', 1, seq, 0, count << 10) + struct.pack('>HH', *ref)
    for i in range(records):
        body += struct.pack('>HHHHHHI', 3 + i, 0, 10, 20, 60, 80, 0)
    n = length if length is not None else 4 + len(body)
    return struct.pack('>HH', 15, n) + body


class ThroughTheViewer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        cls.work = cls._tmp.name
        cls.jpeg = os.path.join(cls.work, 'grey.jpg')
        grey_jpeg(cls.jpeg)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def shots(self, url, zoom=1):
        """Three shots, each between two reads of RecordNo."""
        port = re.search(r':(\d+)/', url).group(1)
        args = ['--set', 'HttpPort=' + port, '--set', 'JPEGPushUrl=' + url, '--set', 'FaceFrameValid=4', '--set', 'FaceFrameEdgeSize=1',
                '--set', 'FaceFrameColor=255', '--set', 'SoundDetectionView=2', '--call', 'StartLive',
                '--seconds', '3']
        if zoom != 1:
            args += ['--set', 'EleZoom=%d' % zoom]
        for i in range(3):
            args += ['--seconds', '1', '--get', 'RecordNo', '--shot', os.path.join(self.work, 's%d.png' % i),
                     '--get', 'RecordNo']
        out = viewer(self.work, args + ['--call', 'StopLive'])
        recs = records(out)
        self.assertEqual(len(recs), 6, out)
        return [(np.asarray(Image.open(os.path.join(self.work, 's%d.png' % i)).convert('RGB')),
                 recs[2 * i], recs[2 * i + 1]) for i in range(3)]

    def test_face_frame_and_meter_follow_the_records(self):
        cam = Camsim(self.jpeg)
        try:
            for zoom in (1, 2):
                for shot, before, after in self.shots(cam.url + '/live?blocks=15,25', zoom):
                    # The blocks of the record shown or of one just before it.
                    candidates = range(max(before - 3, 0), after + 1)
                    red = np.all(shot == RED, axis=2)
                    matches = [n for n in candidates if np.array_equal(red, outline(face_rect(n - 1, zoom)))]
                    self.assertTrue(matches, 'zoom %d: %d red pixels, none the frame of records %s'
                                    % (zoom, int(np.count_nonzero(red)), list(candidates)))
                    if zoom == 1:
                        segs = lit_segments(shot)
                        want = {''.join('b' if k < 7 else 'o' for k in range(lvl)).ljust(10, '.')
                                for lvl in ((n - 1) % 100 % 11 for n in candidates)}
                        self.assertIn(segs, want, 'records %s' % list(candidates))
        finally:
            cam.close()

    def test_malformed_side_data_draws_nothing(self):
        data = open(self.jpeg, 'rb').read()
        blocks = [
            face_block(2),                                    # two announced, one there
            face_block(1, ref=(0, 240)),                      # reference width 0
            face_block(17, records=1),                        # too many
            face_block(1)[:20],                               # cut inside the header
            struct.pack('>HHBB', 25, 6, 4, 7),                # a 6-byte sound block is enough...
            struct.pack('>HHB', 25, 5, 4),                    # ...a 5-byte one is not
            struct.pack('>HHBBH', 25, 8, 11, 7, 0),           # level 11
            struct.pack('>HHBBH', 24, 8, 4, 7, 0)[:4],        # a bare item header
        ]
        # Only the 6-byte sound block is well formed: the meter shows level 4.
        server = Faulty(data, blocks)
        try:
            shot = os.path.join(self.work, 'faulty.png')
            out = viewer(self.work, ['--set', 'HttpPort=%d' % server.port,
                                     '--set', 'JPEGPushUrl=http://127.0.0.1:%d/live' % server.port,
                                     '--set', 'FaceFrameValid=4', '--set', 'FaceFrameColor=255',
                                     '--set', 'SoundDetectionView=2', '--call', 'StartLive', '--seconds', '4',
                                     '--get', 'FrameNumber', '--seconds', '1', '--get', 'FrameNumber',
                                     '--shot', shot, '--call', 'StopLive'])
            frames = [int(v) for v in re.findall(r'^FrameNumber=(\d+)$', out, re.M)]
            self.assertEqual(len(frames), 2, out)
            self.assertNotEqual(frames[0], frames[1], 'the pictures go on')
            got = np.asarray(Image.open(shot).convert('RGB'))
            self.assertEqual(int(np.count_nonzero(np.all(got == RED, axis=2))), 0, 'no face is drawn')
            self.assertIn(lit_segments(got), {'bbbb......', '..........'})
        finally:
            server.close()


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])

"""camsim driven from outside: its URLs, the picture header items, the
recorder's cursors and statuses, and the request log. Every wait is bounded."""

import http.client
import os
import re
import select
import socket
import struct
import subprocess
import tempfile
import time
import unittest

CAMSIM = os.environ.get("CAMSIM", "camsim")
TIMEOUT_S = 10
RECORD_START_S = 1622505600  # the recording's first picture


class Camsim:
    """One camsim process on a free port; its request log in a file."""

    def __init__(self, *args):
        self.dir = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self.dir.name, "requests.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([CAMSIM, *args], stdout=subprocess.PIPE, stderr=self.log)
        ready, _, _ = select.select([self.proc.stdout], [], [], TIMEOUT_S)
        line = self.proc.stdout.readline().decode() if ready else ""
        m = re.fullmatch(r"camsim listening on http://127\.0\.0\.1:(\d+)\n", line)
        if not m:
            self.close()
            raise AssertionError("no listening line: %r" % line)
        self.port = int(m.group(1))

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.log.close()
        self.dir.cleanup()

    def url(self, target):
        return "http://127.0.0.1:%d%s" % (self.port, target)

    def get(self, target, conn=None):
        """(status, headers, body) of one GET, on conn when given."""
        own = conn is None
        conn = conn or http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT_S)
        conn.request("GET", target)
        r = conn.getresponse()
        result = (r.status, dict(r.getheaders()), r.read())
        if own:
            conn.close()
        return result

    def log_lines(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode().splitlines()

    def threads(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            return int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))


def parse_picture(data):
    """The items of the first header segment: {type: value}, side blocks as
    raw bytes, and the bytes after the segment."""
    assert data[:4] == b"\xff\xd8\xff\xfe", data[:4]
    (length,) = struct.unpack(">H", data[4:6])
    payload = data[6:4 + length]
    items, o = {}, 0
    while o + 4 <= len(payload):
        typ, ilen = struct.unpack(">HH", payload[o:o + 4])
        assert ilen >= 4 and o + ilen <= len(payload), (typ, ilen)
        value = payload[o + 4:o + ilen]
        if typ in (4, 5, 8, 9, 10, 12):
            items[typ] = struct.unpack(">H", value)[0]
        elif typ == 6:
            items[typ] = struct.unpack(">I", value)[0]
        elif typ == 7:
            items[typ] = struct.unpack(">IBBBB", value)
        elif typ == 11:
            items[typ] = struct.unpack(">Q", value)[0]
        elif typ == 13:
            items[typ] = tuple(value)
        else:
            items[typ] = payload[o:o + ilen]
        o += ilen
    return items, data[4 + length:]


def time_ms(items):
    return items[7][0] * 1000 + items[10] * 10


def read_live_parts(cam, target, count):
    """count pictures of a live reply read from a raw socket; the check of
    the multipart framing is done on the way."""
    with socket.create_connection(("127.0.0.1", cam.port), timeout=TIMEOUT_S) as s:
        s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % target.encode())
        f = s.makefile("rb")
        status = f.readline()
        assert status.startswith(b"HTTP/1.1 200"), status
        headers = {}
        while (line := f.readline()) != b"\r\n":
            k, v = line.decode().split(":", 1)
            headers[k.lower()] = v.strip()
        assert headers["content-type"] == "multipart/x-mixed-replace;boundary=myboundary"
        pictures = []
        for _ in range(count):
            assert f.readline() == b"--myboundary\r\n"
            assert f.readline() == b"Content-Type: image/jpeg\r\n"
            m = re.fullmatch(rb"Content-Length: (\d+)\r\n", f.readline())
            assert m
            assert f.readline() == b"\r\n"
            pictures.append(f.read(int(m.group(1))))
            assert f.read(2) == b"\r\n"
        return pictures


class LiveTest(unittest.TestCase):
    def setUp(self):
        self.cam = Camsim("--channel", "3", "--cycle", "5", "--tz", "-05:30", "--size", "160x120")

    def tearDown(self):
        self.cam.close()

    def test_ffmpeg_decodes_distinct_frames(self):
        out = subprocess.run(
            ["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "mpjpeg", "-i", self.cam.url("/live?fps=25"),
             "-frames:v", "10", "-f", "framemd5", "-"],
            capture_output=True, timeout=30, check=True)
        sums = [l.split(b",")[-1].strip() for l in out.stdout.splitlines() if not l.startswith(b"#")]
        self.assertEqual(len(sums), 10)
        # Frame numbers 0..4 repeat with --cycle 5: five distinct pictures.
        self.assertEqual(len(set(sums)), 5)
        self.assertEqual(sums[:5], sums[5:])

    def test_header_items(self):
        cases = [  # target, pictures, frame step, fps
            ("/live?fps=25", 7, 1, 25),
            ("/live?fps=25&SKIP=2", 4, 3, 25),
            ("/live&SKIP=1", 3, 2, 10),  # "%s&SKIP=%d" of a URL without a query: default fps
            ("/live?fps=0", 20, 1, 0),   # unpaced
        ]
        for target, count, step, fps in cases:
            with self.subTest(target=target):
                started = time.monotonic()
                parsed = [parse_picture(p) for p in read_live_parts(self.cam, target, count)]
                elapsed = time.monotonic() - started
                for n, (items, rest) in enumerate(parsed):
                    self.assertEqual(items[4], 3)
                    self.assertEqual(items[5], 1)
                    self.assertEqual(items[6], len(rest) + 2)  # the JPEG without the segment
                    self.assertEqual(items[7][1:], (1, 5, 30, 0))
                    self.assertEqual(items[8], n * step % 5)
                    self.assertEqual(items[9], fps)
                    self.assertEqual(items[11], n * step + 1)
                    self.assertEqual(items[12], 1)
                    self.assertEqual(items[13], (1, 0))
                    self.assertEqual(rest[-2:], b"\xff\xd9")
                if not fps:
                    continue
                # Paced: never faster than the frame times say.
                self.assertGreaterEqual(elapsed, (count - 1) * step / fps * 0.9)
                stamps = [time_ms(items) for items, _ in parsed]
                period = 1000 * step // fps
                for a, b in zip(stamps, stamps[1:]):
                    self.assertIn(b - a, (period - 10, period, period + 10))  # hundredths rounding

    def test_side_blocks(self):
        items, _ = parse_picture(read_live_parts(self.cam, "/live?fps=50&blocks=14,15,19,24,25,33", 2)[1])
        sizes = {14: 36, 15: 40, 19: 36, 24: 24, 25: 8, 33: 32}  # each within its receiver's limit
        for typ, size in sizes.items():
            with self.subTest(block=typ):
                self.assertEqual(struct.unpack(">HH", items[typ][:4]), (typ, size))
                self.assertEqual(len(items[typ]), size)
        words = lambda b: struct.unpack(">%dI" % (len(b) // 4), b)
        for typ, per_record in ((14, 3), (19, 3), (33, 2)):
            w = words(items[typ])
            self.assertEqual(w[0] >> 16, typ)
            self.assertEqual(w[3] >> 16, 0)
            count = (w[4] >> 10) & 63
            self.assertEqual(len(w), 6 + count * per_record)
        face = words(items[15])
        self.assertEqual(len(face), 6 + 4 * ((face[4] >> 10) & 63))
        fish = struct.unpack(">12H", items[24])
        self.assertEqual(((fish[2] >> 10) & 3, (fish[2] >> 4) & 15), (0, 2))  # circle, 640 x 480
        self.assertLessEqual(items[25][4], 10)
        self.assertLessEqual(items[25][5], 10)

    def test_bad_requests(self):
        for target in ("/live?fps=1001", "/live?size=3x3", "/live?blocks=16", "/live?skip=-1",
                       "/pull?start=2021", "/pull?dir=up", "/nothing"):
            with self.subTest(target=target):
                status, _, _ = self.cam.get(target)
                self.assertEqual(status, 404 if target == "/nothing" else 400)

    def test_clients_at_once_and_gone(self):
        idle = self.cam.threads()
        socks = []
        for _ in range(3):
            s = socket.create_connection(("127.0.0.1", self.cam.port), timeout=TIMEOUT_S)
            s.sendall(b"GET /live?fps=5 HTTP/1.1\r\n\r\n")
            socks.append(s)
        for s in socks:
            got = b""
            while b"--myboundary" not in got:
                chunk = s.recv(65536)
                self.assertTrue(chunk)
                got += chunk
        streaming = self.cam.threads()
        self.assertGreaterEqual(streaming, idle + 3)
        for s in socks:
            s.close()
        # The three stream threads end (a sanitizer may have added a helper thread).
        deadline = time.monotonic() + 5
        while self.cam.threads() > streaming - 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.cam.threads(), streaming - 3)


class PullTest(unittest.TestCase):
    def setUp(self):
        self.cam = Camsim("--record-frames", "6", "--record-gap-after", "3", "--size", "64x48")

    def tearDown(self):
        self.cam.close()

    def pull(self, conn, session, direction, start=None):
        target = "/pull?session=%s&dir=%s" % (session, direction)
        if start:
            target += "&start=" + start
        status, headers, body = self.cam.get(target, conn)
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "image/jpeg")
        self.assertEqual(int(headers["Content-Length"]), len(body))
        return parse_picture(body)

    def test_cursor_walk(self):
        # (dir, record number or 0 past the end, status 1, status 2)
        walk = [("fwd", 1, 32, 0), ("fwd", 2, 32, 0), ("fwd", 3, 32, 0), ("fwd", 4, 33, 0),
                ("fwd", 5, 32, 0), ("fwd", 6, 34, 0), ("fwd", 0, 34, 0), ("fwd", 0, 34, 0),
                ("rev", 6, 32, 1), ("rev", 5, 32, 1), ("rev", 4, 32, 1), ("rev", 3, 33, 1),
                ("rev", 2, 32, 1), ("rev", 1, 34, 1), ("rev", 0, 34, 1), ("fwd", 1, 32, 0)]
        conn = http.client.HTTPConnection("127.0.0.1", self.cam.port, timeout=TIMEOUT_S)
        for step, (direction, record, status1, status2) in enumerate(walk):
            with self.subTest(step=step):
                items, rest = self.pull(conn, "walk", direction, "20210531000000")
                self.assertEqual(items[13], (status1, status2))
                if record:
                    self.assertEqual((items[11], items[12], items[8]), (record, 1, record - 1))
                    gap_ms = 60000 if record > 3 else 0
                    self.assertEqual(time_ms(items), RECORD_START_S * 1000 + (record - 1) * 100 + gap_ms)
                    self.assertEqual(rest[-2:], b"\xff\xd9")
                else:
                    self.assertEqual((items[12], rest), (0, b""))
        conn.close()
        # One persistent connection carried every request.
        self.assertEqual(len(self.cam.log_lines()), len(walk))

    def test_start_places_cursor_per_session(self):
        cases = [  # session, dir, start, record numbers of three requests
            ("a", "fwd", "20210601000001", [4, 5, 6]),    # inside the gap: next after it
            ("b", "rev", "20210601000001", [3, 2, 1]),
            ("c", "fwd", "20210601000000", [1, 2, 3]),
            ("d", "fwd", "20300101000000", [0, 0, 0]),
            ("e", "rev", "20200101000000", [0, 0, 0]),
            ("", "fwd", "20210601000000", [1, 1, 1]),     # no session, no cursor
        ]
        # Interleaved, so that each session's cursor is seen to be its own.
        got = {c[0]: [] for c in cases}
        for _ in range(3):
            for session, direction, start, _ in cases:
                items, _ = self.pull(None, session, direction, start)
                got[session].append(items[11] if items[12] else 0)
        for session, _, _, expected in cases:
            with self.subTest(session=session):
                self.assertEqual(got[session], expected)
        # A new start re-places an existing cursor.
        items, _ = self.pull(None, "a", "fwd", "20210601000000")
        self.assertEqual(items[11], 1)


class RtpTest(unittest.TestCase):
    def drain(self, sock):
        sock.settimeout(0.5)
        try:
            while True:
                sock.recv(65536)
        except socket.timeout:
            pass

    def test_start_sends_rtp_to_the_named_port_until_stop(self):
        cam = Camsim()
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind(("127.0.0.1", 0))
            port = sock.getsockname()[1]
            for target in ("/cgi/start?codec=vp8&p=%d" % port, "/cgi/start?codec=h264",
                           "/cgi/start?codec=h264&a=5000&b=5002", "/cgi/start?codec=h264&p=70000",
                           "/cgi/start?codec=mpeg4&p=5000&size=33x32", "/cgi/start?codec=h264&p=5000&fps=0"):
                with self.subTest(target=target):
                    self.assertEqual(cam.get(target)[0], 400)
            for codec, payload_type in (("h264", 98), ("mpeg4", 96)):
                with self.subTest(codec=codec):
                    target = "/cgi/start?codec=%s&size=64x48&fps=30&PORTNAME=%d" % (codec, port)
                    self.assertEqual(cam.get(target)[0], 200)
                    sock.settimeout(TIMEOUT_S)
                    for _ in range(20):
                        packet = sock.recv(65536)
                        self.assertEqual((packet[0] >> 6, packet[1] & 0x7F), (2, payload_type))
                    self.assertEqual(cam.get("/cgi/stop")[0], 200)
                    self.drain(sock)
                    sock.settimeout(0.5)
                    self.assertRaises(socket.timeout, sock.recv, 65536)
        finally:
            sock.close()
            cam.close()


class RepliesTest(unittest.TestCase):
    def test_rate_stop_still_and_log(self):
        cam = Camsim("--channel", "7", "--rate", "150")
        try:
            self.assertEqual(cam.get("/rate")[::2], (200, b"LIVE_RATE_07CH=150"))
            self.assertEqual(cam.get("/stop")[::2], (200, b""))
            status, headers, body = cam.get("/still?size=32x32&blocks=25")
            self.assertEqual((status, headers["Content-Type"]), (200, "image/jpeg"))
            items, _ = parse_picture(body)
            self.assertEqual((items[4], items[12], items[13], len(items[25])), (7, 1, (1, 0), 8))
            self.assertEqual(cam.get("/missing?x=1")[0], 404)
            self.assertEqual(cam.log_lines(),
                             ["/rate ", "/stop ", "/still size=32x32&blocks=25", "/missing x=1"])
        finally:
            cam.close()

    def test_jpeg_files_served_in_turn(self):
        with tempfile.TemporaryDirectory() as d:
            files = []
            for i, size in enumerate(("32x16", "48x24")):
                path = os.path.join(d, "%d.jpg" % i)
                subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc=size=%s" % size, "-frames:v", "1", path],
                               check=True, timeout=30)
                with open(path, "rb") as f:
                    files.append(f.read())
            cam = Camsim("--jpeg", *[os.path.join(d, "%d.jpg" % i) for i in range(2)], "--fps", "20")
            try:
                pictures = read_live_parts(cam, "/live", 3)
            finally:
                cam.close()
        for n, picture in enumerate(pictures):
            _, rest = parse_picture(picture)
            self.assertEqual(b"\xff\xd8" + rest, files[n % 2])

    def test_command_line(self):
        out = subprocess.run([CAMSIM, "--help"], capture_output=True, timeout=TIMEOUT_S)
        self.assertEqual(out.returncode, 0)
        for word in (b"/live", b"/pull", b"/rate", b"/stop", b"/still", b"--record-frames", b"33 record gap",
                     b"34 end of list"):
            self.assertIn(word, out.stdout)
        for args in (["--port", "70000"], ["--bogus"], ["--jpeg"], ["--tz", "0500"]):
            with self.subTest(args=args):
                out = subprocess.run([CAMSIM, *args], capture_output=True, timeout=TIMEOUT_S)
                self.assertEqual(out.returncode, 2)
        out = subprocess.run([CAMSIM, "--jpeg", "/nonexistent.jpg"], capture_output=True, timeout=TIMEOUT_S)
        self.assertEqual(out.returncode, 1)

    def test_metadata_file_refused(self):
        # Line 2 is the faulty one: a bad digit, an odd digit count, more
        # bytes than the header segment can hold.
        item = "000e0018" + "00" * 20
        overlong = "00" * 0x10000
        for text, reason in (("0e0g", b"bad hex in --metadata line 2"),
                             ("0e0 18", b"bad hex in --metadata line 2"),
                             (overlong, b"--metadata line 2 overflows the header segment")):
            with self.subTest(reason=reason), tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
                f.write(item + "\n" + text + "\n")
                f.flush()
                out = subprocess.run([CAMSIM, "--port", "0", "--metadata", f.name], capture_output=True,
                                     timeout=TIMEOUT_S)
                self.assertEqual(out.returncode, 2)
                self.assertIn(reason, out.stderr)


if __name__ == "__main__":
    unittest.main()

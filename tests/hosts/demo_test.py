"""quenlark-viewer --demo end to end: the window shows camsim's live picture.

Usage: demo_test.py VIEWER CAMSIM README. The viewer runs its demo headless,
takes a shot between two reads of FrameNumber; a camsim of our own serves the
picture of each of those frame numbers (the pattern is a function of the
number), and the shot must match one of them at PSNR >= 30 dB. Then the
README's command to watch another camera runs as written against that camsim
(its example address and port replaced by camsim's, 3 seconds instead of 60):
it must start, show pictures and stop with the camera's stop request. Exit 77
(skipped) while the build has no live JPEG road (StartLive or FrameNumber
missing).
"""
import io
import re
import subprocess
import sys
import tempfile
import urllib.request

import numpy as np
from PIL import Image

viewer, camsim, readme = sys.argv[1], sys.argv[2], sys.argv[3]
with tempfile.TemporaryDirectory() as work:
    shot = f"{work}/d.png"
    out = subprocess.run(
        [viewer, "--registry", f"{work}/reg", "--headless", "--demo", "--seconds", "5",
         "--get", "FrameNumber", "--shot", shot, "--get", "FrameNumber"],
        capture_output=True, text=True, timeout=120).stdout
    print(out)
    frames = [int(n) for n in re.findall(r"^FrameNumber=(\d+)$", out, re.M)]
    if "call StartLive -> 0x00000000" not in out or len(frames) != 2:
        print("skipped: this build has no live JPEG road through the control yet")
        sys.exit(77)
    got = np.asarray(Image.open(shot).convert("RGB")).astype(float)
    cam = subprocess.Popen([camsim, "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        url = cam.stdout.readline().split()[-1]
        best = 0.0
        for n in set(frames):
            jpeg = urllib.request.urlopen(f"{url}/still?frame={n}", timeout=10).read()
            ref = Image.open(io.BytesIO(jpeg)).convert("RGB").resize((got.shape[1], got.shape[0]), Image.BILINEAR)
            mse = np.mean((got - np.asarray(ref).astype(float)) ** 2)
            psnr = 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
            print(f"frame {n}: PSNR {psnr:.1f} dB")
            best = max(best, psnr)
        # The README's example, as written but for the camera's address.
        text = open(readme).read()
        m = re.search(r"^ *(quenlark-viewer --set HttpPort=.*)$", text.replace("\\\n", " "), re.M)
        if not m:
            print("FAIL: no example with HttpPort in the README")
            sys.exit(1)
        example = m.group(1).split()
        port = url.rsplit(":", 1)[1]
        args = [a.replace("192.0.2.10", "127.0.0.1").replace("HttpPort=8080", f"HttpPort={port}") for a in example[1:]]
        at = args.index("60")
        args[at:at + 1] = ["3", "--get", "ImageExist"]  # read while live
        readme_out = subprocess.run([viewer, "--registry", f"{work}/reg", "--headless", *args],
                                    capture_output=True, text=True, timeout=120).stdout
        print(readme_out)
    finally:
        cam.terminate()
        log = cam.communicate()[1]
    if best < 30:
        print("FAIL: the shot is not camsim's picture")
        sys.exit(1)
    requests = [line.split(" ")[0] for line in log.splitlines()]
    for want in ("call StartLive -> 0x00000000", "call StopLive -> 0x00000000", "ImageExist=1"):
        if want not in readme_out.splitlines():
            print(f"FAIL: the README's example: no line {want}")
            sys.exit(1)
    if "/live" not in requests or "/stop" not in requests:
        print(f"FAIL: the README's example asked camsim for {sorted(set(requests))}")
        sys.exit(1)

"""Compares the stretch modes with OpenCV's resizing.

COLORONCOLOR must equal INTER_NEAREST on all but 1% of the pixels (sample
positions may round differently), HALFTONE must reach 35 dB PSNR against
INTER_AREA. Pictures: two generated scenes and a fine test pattern, scaled by
a common and an odd ratio. Usage: stretch_compare.py STRETCH_DUMP
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

COLORONCOLOR, HALFTONE = 3, 4


def scenes(tmp):
    out = {}
    for name, src in (("mandelbrot", "mandelbrot=size=1920x1080"), ("testsrc2", "testsrc2=size=1920x1080")):
        path = os.path.join(tmp, name + ".ppm")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", src, "-frames:v", "1", path],
                       check=True)
        out[name] = path
    # Fine pattern: a zone plate over one-pixel stripes and checks.
    y, x = np.mgrid[0:1080, 0:1920].astype(np.float64)
    zone = 127.5 + 127.5 * np.cos(((x - 960) ** 2 + (y - 540) ** 2) * 0.0009)
    checks = ((x.astype(int) + y.astype(int)) % 2) * 255.0
    stripes = (x.astype(int) % 3 == 0) * 255.0
    img = np.dstack([zone, checks, stripes]).astype(np.uint8)
    path = os.path.join(tmp, "pattern.ppm")
    cv2.imwrite(path, img[:, :, ::-1])
    out["pattern"] = path
    return out


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def main():
    dump = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, path in scenes(tmp).items():
            src = cv2.imread(path)
            for w, h in ((1280, 720), (733, 411)):
                out = os.path.join(tmp, "out.ppm")
                subprocess.run([dump, path, out, str(w), str(h), str(COLORONCOLOR)], check=True)
                ours = cv2.imread(out)
                ref = cv2.resize(src, (w, h), interpolation=cv2.INTER_NEAREST)
                differ = float(np.mean(np.any(ours != ref, axis=2)))
                ok = differ <= 0.01
                failures += not ok
                print(f"{name} {w}x{h} COLORONCOLOR vs INTER_NEAREST: {100 * differ:.3f}% pixels differ"
                      f" {'ok' if ok else 'FAIL'}")
                subprocess.run([dump, path, out, str(w), str(h), str(HALFTONE)], check=True)
                ours = cv2.imread(out)
                ref = cv2.resize(src, (w, h), interpolation=cv2.INTER_AREA)
                p = psnr(ours, ref)
                ok = p >= 35.0
                failures += not ok
                print(f"{name} {w}x{h} HALFTONE vs INTER_AREA: {p:.2f} dB {'ok' if ok else 'FAIL'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

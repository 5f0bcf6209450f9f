#!/usr/bin/python3
"""quenlark-viewer saves and prints what it shows: --dialog answers the file
and print dialogs, --command picks the built-in menu's Save (32769) and
Print (32768). The saved JPEG, decoded by PIL and by djpeg, matches the shot
of the window at 40 dB or better, upright; the PDF has one page."""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def main():
    viewer = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        w, h = 320, 240
        y, x = np.mgrid[0:h, 0:w]
        picture = np.stack([x * 255 // w, y * 255 // h, np.full((h, w), 64)], axis=2).astype(np.uint8)
        Image.fromarray(picture).save(os.path.join(d, "p.ppm"))
        env = dict(os.environ, QUENLARK_DRIVE_ROOT=os.path.join(d, "drives"))
        args = [viewer, "--registry", os.path.join(d, "reg"), "--headless", "register", "--size", "320x240",
                "--set", "ImageFormat=1", "--set", "ViewWidth=320", "--set", "ViewHeight=240",
                "--picture", os.path.join(d, "p.ppm"), "--shot", os.path.join(d, "shot.png"),
                "--dialog", os.path.join(d, "saved"), "--command", "32769",
                "--dialog", os.path.join(d, "printed.pdf"), "--command", "32768",
                "--call", "SaveFile=C:/x/y.jpg", "unregister"]
        out = subprocess.run(args, cwd=d, env=env, capture_output=True, text=True, timeout=120).stdout
        for line in ["dialog %s" % os.path.join(d, "saved"), "command 32769", "command 32768",
                     "call SaveFile -> 0x00000000 result=0"]:
            if line not in out.splitlines():
                sys.exit("missing line %r in:\n%s" % (line, out))
        shot = np.asarray(Image.open(os.path.join(d, "shot.png")).convert("RGB"))
        saved = os.path.join(d, "saved.jpg")
        by_pil = np.asarray(Image.open(saved).convert("RGB"))
        ppm = subprocess.run(["djpeg", "-pnm", saved], capture_output=True, check=True).stdout
        by_djpeg = np.asarray(Image.open(__import__("io").BytesIO(ppm)).convert("RGB"))
        for name, decoded in (("PIL", by_pil), ("djpeg", by_djpeg)):
            if decoded.shape != shot.shape:
                sys.exit("%s: size %s" % (name, decoded.shape))
            if psnr(decoded, shot) < 40:
                sys.exit("%s: %.1f dB against the window" % (name, psnr(decoded, shot)))
            if psnr(decoded, shot[::-1]) >= 30:
                sys.exit("%s: the flipped window matches too" % name)
        if not os.path.getsize(os.path.join(d, "drives", "C", "x", "y.jpg")):
            sys.exit("SaveFile wrote nothing")
        info = subprocess.run(["pdfinfo", os.path.join(d, "printed.pdf")], capture_output=True, text=True).stdout
        if "Pages:           1" not in info:
            sys.exit("pdfinfo:\n" + info)


if __name__ == "__main__":
    main()

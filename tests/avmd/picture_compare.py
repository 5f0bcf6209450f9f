"""The sensing figures as quenlark-viewer shows them over a flat picture:
a rectangle's fill is its colour and alpha over the picture inside an inset
white band, a polygon's likewise away from its edges, as computed here; the
type-1 styles and the dashed selection match a reviewed golden picture; and
an X11 window (when a display is there) shows what the headless one does.
Usage: picture_compare.py VIEWER GOLDEN_DIR [--write-golden]"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

VIEWER, GOLDEN = sys.argv[1], sys.argv[2]
WRITE = "--write-golden" in sys.argv
PICTURE = (64, 96, 128)  # R, G, B
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + (" " + detail if detail and not ok else ""))
    if not ok:
        failures.append(name)


def shot(tmp, steps, window):
    ppm = os.path.join(tmp, "flat.ppm")
    img = np.zeros((240, 320, 3), np.uint8)
    img[:] = PICTURE
    with open(ppm, "wb") as f:
        f.write(b"P6\n320 240\n255\n" + img.tobytes())
    out = os.path.join(tmp, "shot-%s.png" % window)
    env = dict(os.environ, QUENLARK_WINDOW=window)
    cmd = [VIEWER, "--registry", os.path.join(tmp, "registry"), "register"]
    if window == "headless":
        cmd.append("--headless")
    cmd += ["--size", "640x480", "--set", "ImageFormat=1", "--set", "ViewWidth=640", "--set", "ViewHeight=480"]
    cmd += steps + ["--picture", ppm, "--shot", out]
    log = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True).stdout
    for line in log.splitlines():
        if " -> 0x" in line and "-> 0x00000000" not in line and not line.startswith("register"):
            raise RuntimeError("viewer step failed: " + line)
        if "result=" in line and line.startswith("call Set") and not line.endswith("result=0"):
            raise RuntimeError("view refused: " + line)
    return np.array(Image.open(out).convert("RGB")).astype(int)


def blend(color_rgb, alpha):
    a = alpha / 255.0
    return np.array([c * a + p * (1 - a) for c, p in zip(color_rgb, PICTURE)])


def text(points):
    return "".join("%04d%04d" % p for p in points)


# Figures in front units (160 x 120) over a view of 640 x 480: 4 pixels a unit.
RECT = [(10, 10), (50, 10), (50, 30), (10, 30)]
POLY = [(70, 20), (150, 40), (110, 110), (80, 90)]
CASES = {
    "rectangle": ["--set", "AvmdConfigValid=1", "--call", "SetAvmdSensingFillColor=1,16711680,128",
                  "--call", "SetAvmdSensingImageDraw=1,1,1,4," + text(RECT)],
    "polygon": ["--set", "AvmdConfigValid=1", "--call", "SetAvmdSensingFillColor=2,65280,64",
                "--call", "SetAvmdSensingImageDraw=2,1,0,4," + text(POLY)],
    # Type 1: area 16's figures in their own styles, the edit area's selected
    # figure dashed.
    "styles": ["--set", "AvmdConfigType=1", "--set", "AvmdConfigValid=1",
               "--call", "SetAvmdSensingImageDraw=16,1,1,4," + text(RECT),
               "--call", "SetAvmdSensingImageDraw=16,2,0,4," + text(POLY),
               "--call", "SetAvmdSensingImageDraw=1,1,1,4," + text([(20, 70), (60, 70), (60, 110), (20, 110)]),
               "--call", "SetAvmdSensingImageDraw=1,2,1,4," + text([(100, 5), (150, 5), (150, 15), (100, 15)]),
               "--set", "AvmdSensingEditArea=1", "--set", "AvmdSensingDrawType=0",
               "--set", "AvmdSensingEditFigureNo=1"],
    # Lines with both crossing arrows, side labels and figure numbers.
    "lines": ["--set", "AvmdConfigValid=1", "--set", "LineCrossInfoMode=3",
              "--call", "SetAvmdSensingImageDraw=2,1,2,2," + text([(20, 30), (140, 40)]),
              "--call", "SetAvmdSensingImageDraw=2,2,2,2," + text([(30, 110), (60, 60)]),
              "--call", "SetAvmdSensingImageDraw=3,3,2,2," + text([(150, 5), (150, 100)]),
              "--call", "SetLineCrossDirection=2,1,3", "--call", "SetLineCrossDirection=2,2,1",
              "--call", "SetLineCrossDirection=3,3,2"],
}

with tempfile.TemporaryDirectory() as tmp:
    shots = {name: shot(tmp, steps, "headless") for name, steps in CASES.items()}

    # The rectangle: display (40, 40) - (200, 120) inclusive, a 3-pixel white band inside it.
    s = shots["rectangle"]
    inside = s[43:118, 43:198]
    want = blend((0, 0, 255), 128)  # COLORREF 0xFF0000 is blue
    check("rectangle fill is blue at alpha 128 over the picture", np.abs(inside - want).max() <= 2,
          str(inside[0, 0]) + " vs " + str(want))
    band = np.concatenate([s[40:43, 40:201].reshape(-1, 3), s[118:121, 40:201].reshape(-1, 3),
                           s[40:121, 40:43].reshape(-1, 3), s[40:121, 198:201].reshape(-1, 3)])
    check("rectangle band is white and 3 pixels wide", (band == 255).all())
    outside = np.concatenate([s[39, :].reshape(-1, 3), s[121, :].reshape(-1, 3), s[:, 39].reshape(-1, 3),
                              s[:, 201].reshape(-1, 3)])
    check("outside the rectangle the picture stays", (outside == PICTURE).all())

    # The polygon: pixels at least 5 pixels inside its edges hold the blend.
    s = shots["polygon"]
    pts = np.array([(x * 4, y * 4) for x, y in POLY], float)
    ys, xs = np.mgrid[0:480, 0:640]
    inside = np.ones((480, 640), bool)
    far_out = np.zeros((480, 640), bool)
    for (x0, y0), (x1, y1) in zip(pts, np.roll(pts, -1, axis=0)):
        # Signed distance to each edge's line (the outline runs clockwise on screen).
        n = np.hypot(x1 - x0, y1 - y0)
        d = ((x1 - x0) * (ys - y0) - (y1 - y0) * (xs - x0)) / n
        inside &= d >= 5
        far_out |= d <= -5
    want = blend((0, 255, 0), 64)
    check("polygon fill is green at alpha 64 away from its edges", np.abs(s[inside] - want).max() <= 2)
    check("away from the polygon the picture stays", (s[far_out] == PICTURE).all())

    # Against reviewed pictures: the type-1 styles and the dashed selection;
    # the line marks.
    def golden_check(name, what):
        golden = os.path.join(GOLDEN, "avmd_%s.png" % name)
        if WRITE:
            Image.fromarray(shots[name].astype(np.uint8)).save(golden)
        ref = np.array(Image.open(golden).convert("RGB")).astype(int)
        differ = int((np.abs(shots[name] - ref).max(axis=2) > 2).sum())
        check(what + " match the golden picture", differ == 0, "%d pixels" % differ)

    golden_check("styles", "type-1 styles and the dashed selection")
    golden_check("lines", "line arrows, labels and numbers")


    # An X11 window shows the same pixels.
    if os.environ.get("DISPLAY"):
        for name, steps in CASES.items():
            x11 = shot(tmp, steps, "x11")
            check("X11 shows the headless %s" % name, (x11 == shots[name]).all(),
                  "%d pixels differ" % int((x11 != shots[name]).any(axis=2).sum()))
    else:
        print("skip X11: no display")

if failures:
    sys.exit(1)

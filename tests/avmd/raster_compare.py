"""The view's paint rasters against Pillow fills of the same figures at
display size, min-pooled to the raster size: rectangles exactly at integer
ratios, polygons off only on boundary pixels; lines paint nothing; type-0
rasters are 160 x 120 whatever the front size; area 16's figures land in the
areas they are linked to in type 1."""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw

DUMP = sys.argv[1]
failures = []


def raster(args, area):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "r.pgm")
        cmd = [DUMP] + [str(a) for a in args[:5]] + [str(area), out] + args[5:]
        subprocess.run(cmd, check=True)
        return np.array(Image.open(out)) == 0


def text(points):
    return "".join("%04d%04d" % p for p in points)


def display_mask(dw, dh, fw, fh, kind, points):
    """Pillow's fill of the figure at display size, points scaled as the view does."""
    sx, sy = dw / fw, dh / fh
    pts = [(int(x * sx), int(y * sy)) for x, y in points]
    image = Image.new("1", (dw, dh), 0)
    draw = ImageDraw.Draw(image)
    if kind == "rect":
        (x0, y0), (x2, y2) = pts[0], pts[2]
        # The far corner reaching the last front unit goes to the last display pixel.
        if x2 >= (fw - 1) * sx:
            x2 = dw - 1
        if y2 >= (fh - 1) * sy:
            y2 = dh - 1
        draw.rectangle([x0, y0, x2, y2], fill=1)
    else:
        draw.polygon(pts, fill=1)
    return np.array(image, dtype=bool)


def pool(mask, rw, rh):
    """A raster pixel is painted when any display pixel it overlaps is."""
    dh, dw = mask.shape
    out = np.zeros((rh, rw), dtype=bool)
    for ry in range(rh):
        y0, y1 = ry * dh // rh, -(-(ry + 1) * dh // rh)
        for rx in range(rw):
            x0, x1 = rx * dw // rw, -(-(rx + 1) * dw // rw)
            out[ry, rx] = mask[y0:y1, x0:x1].any()
    return out


def boundary(mask, rw, rh):
    """Raster pixels whose display block, grown by one pixel, holds both fill and background."""
    grown = np.zeros_like(mask)
    shrunk = np.ones_like(mask)
    padded = np.pad(mask, 1, mode="edge")
    for dy in range(3):
        for dx in range(3):
            part = padded[dy:dy + mask.shape[0], dx:dx + mask.shape[1]]
            grown |= part
            shrunk &= part
    return pool(grown, rw, rh) & ~pool(shrunk, rw, rh)


def check(name, ok):
    print(("ok   " if ok else "FAIL ") + name)
    if not ok:
        failures.append(name)


# Rectangles, exactly, at integer ratios (type 0: raster 160 x 120).
for k in (1, 2, 3):
    for pts in ([(10, 20), (40, 20), (40, 50), (10, 50)], [(0, 0), (159, 0), (159, 119), (0, 119)],
                [(150, 100), (158, 100), (158, 118), (150, 118)]):
        dw, dh = 160 * k, 120 * k
        got = raster([0, dw, dh, 160, 120, "1,1,1," + text(pts)], 1)
        want = pool(display_mask(dw, dh, 160, 120, "rect", pts), 160, 120)
        check("rectangle %s at %dx" % (pts[0], k), got.shape == (120, 160) and (got == want).all())

def winding_mask(dw, dh, fw, fh, points):
    """Pixels whose centre has a winding number other than 0 (the view's fill rule)."""
    sx, sy = dw / fw, dh / fh
    pts = [(int(x * sx), int(y * sy)) for x, y in points]
    ys, xs = np.mgrid[0:dh, 0:dw].astype(float)
    wind = np.zeros((dh, dw), dtype=int)
    for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]):
        side = (x1 - x0) * (ys - y0) - (xs - x0) * (y1 - y0)
        wind += ((y0 <= ys) & (y1 > ys) & (side > 0)).astype(int)
        wind -= ((y1 <= ys) & (y0 > ys) & (side < 0)).astype(int)
    return wind != 0


# Polygons: off only on boundary pixels, at integer and other ratios. The
# last one runs round twice (an inner diamond inside the outer one, joined by
# two crossing edges), where the winding rule and Pillow's even-odd fill part:
# it is compared with the winding numbers of the pixel centres.
twice = [(10, 60), (60, 10), (110, 60), (60, 110), (30, 60), (60, 30), (90, 60), (60, 90)]
for dw, dh in ((320, 240), (480, 360), (400, 300), (250, 170)):
    for pts in ([(20, 10), (140, 30), (80, 110)], [(5, 5), (150, 5), (150, 100), (80, 40), (5, 100)], twice):
        got = raster([0, dw, dh, 160, 120, "1,1,0," + text(pts)], 1)
        if pts is twice:
            mask = winding_mask(dw, dh, 160, 120, pts)
        else:
            mask = display_mask(dw, dh, 160, 120, "poly", pts)
        want, edge = pool(mask, 160, 120), boundary(mask, 160, 120)
        off = (got != want) & ~edge
        check("polygon %s at %dx%d (%d boundary pixels differ)" % (pts[0], dw, dh, int(((got != want) & edge).sum())),
              not off.any() and got.sum() > 0)

# Lines paint nothing.
got = raster([0, 320, 240, 160, 120, "1,1,2," + text([(0, 0), (159, 119)])], 1)
check("a line paints nothing", not got.any())

# Type 0 rasters are 160 x 120 whatever the front size.
pts = [(20, 20), (100, 20), (100, 60), (20, 60)]
got = raster([0, 640, 480, 320, 240, "1,1,1," + text(pts)], 1)
want = pool(display_mask(640, 480, 320, 240, "rect", pts), 160, 120)
check("type 0 with front 320 x 240 keeps 160 x 120", got.shape == (120, 160) and (got == want).all())

# Type 1: rasters at the front size; area 16's figure 5 linked to area 2.
pts16 = [(10, 10), (30, 10), (30, 20), (10, 20)]
pts2 = [(50, 40), (70, 40), (70, 60), (50, 60)]
args = [1, 400, 300, 200, 150, "2,1,1," + text(pts2), "16,5,1," + text(pts16), "0,5,2,"]
got2 = raster(args, 2)
want2 = pool(display_mask(400, 300, 200, 150, "rect", pts2) | display_mask(400, 300, 200, 150, "rect", pts16),
             200, 150)
check("type 1 area 2 holds its own and area 16's linked figure", got2.shape == (150, 200) and (got2 == want2).all())
check("type 1 area 16 itself paints nothing", not raster(args, 16).any())
check("type 1 area 1 gets nothing of the figure linked away", not raster(args, 1).any())

if failures:
    print("%d failed" % len(failures))
    sys.exit(1)

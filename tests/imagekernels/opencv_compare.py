"""Nearest and bilinear results against OpenCV's warpAffine, for every pixel
type, on a photograph and on test patterns. Compared are the pixels the kernels
fill, less a one-pixel band at the edge of the mapped area (where OpenCV blends
in its border). Planar types are compared plane by plane against OpenCV run on
each plane alone.

Tolerances: OpenCV quantises source positions to 1/32 pixel, so a bilinear
value may differ by up to range/32 of the 2x2 window it comes from, plus 1 for
8-bit rounding, 2 for 16-bit samples (which the kernels truncate where OpenCV
rounds), and 1e-3 of the value range for floats. Nearest neighbours differ only
where a position lies within OpenCV's 1/1024 quantisation of a half pixel: at
most 1% of the pixels. The processor variants (argv[2] > 0) mix 8-bit samples
in Q14 fixed point, which truncates once more (+1), and round 16-bit results to
even (+1)."""
import math
import os
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np

from kernel_tool import ALL_TYPES, Tool, channels, coeff_text, dtype, finish

cv2.setNumThreads(1)


def photograph():
    """ImageMagick's built-in rose photograph, enlarged to 140 x 92."""
    magick = shutil.which("convert-im6.q16") or "/usr/bin/convert-im6.q16"
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "rose.ppm")
        subprocess.run([magick, "rose:", "-filter", "Catrom", "-resize", "200%", path], check=True)
        img = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    return img.astype(np.float64)


def patterns(h, w):
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    rings = 127.5 + 127.5 * np.cos(np.hypot(x - w / 2, y - h / 2) / 3.0)
    checks = ((x // 6 + y // 6) % 2) * 255.0
    ramp = (x * 255.0 / (w - 1) + y * 128.0 / (h - 1)) % 256
    return np.dstack([rings, checks, ramp, 255 - rings])


def as_type(base, t):
    """base (h, w, 4) in 0..255 as the channels and element type of t."""
    c = channels(t)
    img = base[..., :c] if c > 1 else base[..., 0]
    if dtype(t) == np.uint8:
        return np.clip(np.rint(img), 0, 255).astype(np.uint8)
    if dtype(t) == np.uint16:
        return np.clip(np.rint(img * 257), 0, 65535).astype(np.uint16)
    return (img / 255.0 * 1000.0 - 250.0).astype(np.float32)


def rotation(deg, scale, w, h):
    a = math.radians(deg)
    m = np.array([[scale * math.cos(a), scale * math.sin(a), 0], [-scale * math.sin(a), scale * math.cos(a), 0]])
    m[:, 2] = [w / 2, h / 2] - m[:, :2] @ [w / 2, h / 2]
    return m


def opencv_warp(src, m, t, interp):
    flags = cv2.INTER_NEAREST if interp == "nearest" else cv2.INTER_LINEAR
    h, w = src.shape[:2]
    warp = lambda img: cv2.warpAffine(img, m, (w, h), flags=flags, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    if t & 7 in (3, 5):
        return np.dstack([warp(np.ascontiguousarray(src[..., k])) for k in range(src.shape[2])])
    return warp(src)


def window_range(src, m):
    """For each destination pixel, the value range of the 2x2 source window it samples."""
    h, w = src.shape[:2]
    inv = cv2.invertAffineTransform(m)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    sx = np.clip(inv[0, 0] * x + inv[0, 1] * y + inv[0, 2], 0, w - 1)
    sy = np.clip(inv[1, 0] * x + inv[1, 1] * y + inv[1, 2], 0, h - 1)
    ix = np.clip(np.floor(sx).astype(int), 0, w - 2)
    iy = np.clip(np.floor(sy).astype(int), 0, h - 2)
    s = src.astype(np.float64)
    if s.ndim == 2:
        s = s[..., None]
    corners = np.stack([s[iy, ix], s[iy, ix + 1], s[iy + 1, ix], s[iy + 1, ix + 1]])
    return corners.max(axis=0) - corners.min(axis=0)


def main():
    tool = Tool(sys.argv[1])
    photo = photograph()
    ph, pw = photo.shape[:2]
    bases = {"photograph": np.dstack([photo, patterns(ph, pw)[..., 0]]), "patterns": patterns(80, 96)}
    failures, checked = [], 0
    worst = {"linear": 0.0, "nearest": 0.0}
    for name, base in bases.items():
        h, w = base.shape[:2]
        for deg, scale in ((23.0, 1.0), (-141.0, 0.8), (67.5, 1.35)):
            m = rotation(deg, scale, w, h)
            ones = np.ones((h, w), np.uint8)
            mask = tool.run(ones, "--coeffs", coeff_text(m.ravel()), "--interp", "nearest") != 0
            mask = cv2.erode(mask.astype(np.uint8), np.ones((3, 3), np.uint8), borderValue=0).astype(bool)
            for t in ALL_TYPES:
                src = as_type(base, t)
                for interp in ("nearest", "linear"):
                    ours = tool.run(src, "--coeffs", coeff_text(m.ravel()), "--interp", interp, "--type", t)
                    ref = opencv_warp(src, m, t, interp)
                    label = "%s %g deg type %d %s" % (name, deg, t, interp)
                    checked += 1
                    if t & 7 == 2:
                        if ours[..., 3].any():
                            failures.append(label + ": fourth element written")
                        ours, ref, src3 = ours[..., :3], ref[..., :3], src[..., :3]
                    else:
                        src3 = src
                    o = ours.astype(np.float64).reshape(h, w, -1)[mask]
                    r = ref.astype(np.float64).reshape(h, w, -1)[mask]
                    if interp == "nearest":
                        frac = np.any(o != r, axis=1).mean()
                        worst["nearest"] = max(worst["nearest"], frac)
                        if frac > 0.01:
                            failures.append("%s: %.2f%% of the pixels differ" % (label, frac * 100))
                    else:
                        rng = window_range(src3, m)[mask]
                        slack = {np.uint8: 1.0, np.uint16: 2.0, np.float32: 1e-3 * 1000}[dtype(t)]
                        if tool.variant and dtype(t) != np.float32:
                            slack += 1.0
                        tol = rng / 32.0 + slack
                        excess = np.abs(o - r) / tol
                        worst["linear"] = max(worst["linear"], excess.max())
                        if excess.max() > 1.0:
                            failures.append("%s: difference %.3g beyond tolerance %.3g" %
                                            (label, np.abs(o - r).max(), tol.flat[excess.argmax()]))
    print("worst linear difference / tolerance: %.3f; worst nearest mismatch fraction: %.4f"
          % (worst["linear"], worst["nearest"]))
    finish(failures, checked)


main()

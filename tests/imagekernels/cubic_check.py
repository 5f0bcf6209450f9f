"""Cubic sampling through the kernel-warp tool. The fixed-point weight table
against exact rational weights (all 1537 entries and the tail); the pictures of
every pixel type against a numpy Lagrange reference that chooses the window as
the row kernels do: within 1 for integer samples (2 for the processor variants,
argv[2] > 0, whose 8-bit weights come in steps of 1/512 and whose positions are
single precision), 1e-5 of the value range for floats. Only the pixels that the
mapped area covers are compared."""
import math
import subprocess
import sys
from fractions import Fraction

import numpy as np

from kernel_tool import ALL_TYPES, Tool, channels, coeff_text, dtype, finish

W, H = 37, 29


def lagrange(t):
    """The four weights at t (array), float64."""
    return np.stack([-t / 3 + t * t / 2 - t ** 3 / 6, 1 - t / 2 - t * t + t ** 3 / 2,
                     t + t * t / 2 - t ** 3 / 2, (t ** 3 - t) / 6])


def round_half_away(q):
    n = math.floor(abs(q) + Fraction(1, 2))
    return n if q >= 0 else -n


def check_table(path, failures):
    out = subprocess.run([path, "--cubic-table"], capture_output=True, text=True, check=True).stdout.split("\n")
    rows = {}
    entries = {}
    for line in out:
        f = line.split()
        if not f:
            continue
        if f[0] == "entry":
            entries[int(f[1])] = (int(f[2]), int(f[3]))
        else:
            rows[f[0]] = [float(v) for v in f[1:]]
    if sorted(entries) != list(range(1537)):
        failures.append("table: entries 0..1536 expected")
        return
    for k in range(1537):
        t = Fraction(k - 512, 512)
        w0 = -t / 3 + t * t / 2 - t ** 3 / 6
        w1 = 1 - t / 2 - t * t + t ** 3 / 2
        want = (0, 0) if k == 1536 else (round_half_away(16384 * w0), round_half_away(16384 * w1))
        if entries[k] != want:
            failures.append("table entry %d: %s, want %s" % (k, entries[k], want))
    f32 = lambda q: float(np.float32(float(q)))
    tail = {"zero_bytes": [16], "index_scale": [512.0] * 4, "one": [1.0] * 4, "one_again": [1.0] * 4,
            "q14_scale": [16384.0] * 4,
            "constant": [0, 0, 1, 0],
            "linear": [f32(Fraction(-1, 6)), 1, -0.5, f32(Fraction(-1, 3))],
            "quadratic": [0, 0.5, -1, 0.5],
            "cubic": [f32(Fraction(1, 6)), -0.5, 0.5, f32(Fraction(-1, 6))]}
    for name, want in tail.items():
        got = rows.get(name)
        if got is None or any(float(np.float32(g)) != w for g, w in zip(got, want)):
            failures.append("table %s: %s, want %s" % (name, got, want))


def reference(src, c):
    """Cubic samples of src (h, w, ch) float64 at every destination pixel."""
    m = np.array([[c[0], c[1]], [c[3], c[4]]])
    inv = np.linalg.inv(m)
    y, x = np.mgrid[0:H, 0:W].astype(np.float64)
    dx, dy = x - c[2], y - c[5]
    sx = inv[0, 0] * dx + inv[0, 1] * dy
    sy = inv[1, 0] * dx + inv[1, 1] * dy

    def window(s, n_max):
        s = np.clip(s, 0, n_max)
        n = np.trunc(s + 1e-7).astype(int)
        first = np.where(n >= n_max - 1, n_max - 3, np.where(n <= 0, 0, n - 1))
        t = (s - 1 - first).astype(np.float32).astype(np.float64)
        return first, lagrange(t)

    fx0, wx = window(sx, W - 1)
    fy0, wy = window(sy, H - 1)
    out = np.zeros(src.shape)
    for r in range(4):
        row = np.zeros(src.shape)
        for j in range(4):
            row += wx[j][..., None] * src[fy0 + r, fx0 + j]
        out += wy[r][..., None] * row
    return out


def picture(t, rng):
    c = channels(t)
    y, x = np.mgrid[0:H, 0:W].astype(np.float64)
    base = np.dstack([127.5 + 127.5 * np.sin(x / 2.3 + k) * np.cos(y / 3.1 - k) for k in range(c)])
    base[::5, ::7] = 255  # sharp dots: the cubic overshoots around them
    base[2::6, 3::5] = 0
    if dtype(t) == np.uint8:
        img = np.rint(base).astype(np.uint8)
    elif dtype(t) == np.uint16:
        img = np.rint(base * 257).astype(np.uint16)
    else:
        img = (base * 4 - 300).astype(np.float32)
    return img if c > 1 else img[..., 0]


def main():
    path = sys.argv[1]
    tool = Tool(path)
    failures, checked = [], 0
    check_table(path, failures)
    checked += 1
    rng = np.random.default_rng(7)
    transforms = []
    for deg, scale in ((23.0, 1.0), (-141.0, 0.8), (67.5, 1.35), (0.0, 1.0)):
        a = math.radians(deg)
        c00, c01, c10, c11 = scale * math.cos(a), scale * math.sin(a), -scale * math.sin(a), scale * math.cos(a)
        transforms.append((deg, (c00, c01, W / 2 - c00 * W / 2 - c01 * H / 2 + 0.3, c10, c11,
                                 H / 2 - c10 * W / 2 - c11 * H / 2 - 0.2)))
    worst = 0.0
    for deg, c in transforms:
        ones = np.ones((H, W), np.uint8)
        mask = tool.run(ones, "--coeffs", coeff_text(c), "--interp", "nearest") != 0
        for t in ALL_TYPES:
            src = picture(t, rng)
            ours = tool.run(src, "--coeffs", coeff_text(c), "--interp", "cubic", "--type", t)
            s = src.astype(np.float64).reshape(H, W, -1)
            ref = reference(s, c)
            o = ours.astype(np.float64).reshape(H, W, -1)
            if t & 7 == 2:
                if ours[..., 3].any():
                    failures.append("type %d %g deg: fourth element written" % (t, deg))
                o, ref, s = o[..., :3], ref[..., :3], s[..., :3]
            if dtype(t) == np.uint8:
                ref, tol = np.clip(ref, 0, 255), 2.0 if tool.variant else 1.0
            elif dtype(t) == np.uint16:
                ref, tol = np.clip(ref, 0, 65535), 2.0 if tool.variant else 1.0
            else:
                tol = 1e-5 * (s.max() - s.min())
            diff = np.abs(o - ref)[mask]
            checked += 1
            worst = max(worst, diff.max() / tol)
            if diff.max() > tol:
                failures.append("type %d %g deg: difference %.4g beyond %.4g" % (t, deg, diff.max(), tol))
    print("worst cubic difference / tolerance: %.3f" % worst)
    finish(failures, checked)


main()

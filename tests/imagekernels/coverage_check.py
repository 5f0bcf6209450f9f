"""The mapped area against an exact polygon reference: a destination pixel is
filled exactly when its integer position lies in the mapped quadrilateral of
the source region (boundary included) and in the destination region. The
reference works in rational arithmetic on the very doubles the tool receives;
pixels within 1e-9 of an edge (but not on it) are left out as ambiguous."""
import math
import sys
from fractions import Fraction

import numpy as np

from kernel_tool import Tool, coeff_text, finish

W, H = 23, 17          # source picture
DW, DH = 40, 34        # destination picture
AMBIGUOUS = 1e-9


def rotation(deg, scale=1.0, centre=(W / 2, H / 2), to=(DW / 2, DH / 2)):
    a = math.radians(deg)
    c00, c01, c10, c11 = scale * math.cos(a), scale * math.sin(a), -scale * math.sin(a), scale * math.cos(a)
    return (c00, c01, to[0] - c00 * centre[0] - c01 * centre[1], c10, c11, to[1] - c10 * centre[0] - c11 * centre[1])


CASES = [
    ("rotation 30", rotation(30), None),
    ("rotation 45", rotation(45), None),
    ("rotation 7.3", rotation(7.3), None),
    ("rotation 135 scaled 1.6, clipped", rotation(135, 1.6), None),
    ("rotation 200 scaled 0.7", rotation(200, 0.7), None),
    ("rotation -62 into a region", rotation(-62, 1.3), (5, 3, 21, 25)),
    ("exact diamond", (1, -1, 20, 1, 1, 2), None),
    ("quarter turn, half-pixel shift", (0, 1, 8.5, -1, 0, 30.5), None),
    ("shear x 0.5", (1, 0.5, 4, 0, 1, 6), None),
    ("shear y -0.75", (1, 0, 6, -0.75, 1, 20), None),
    ("shear both, scale", (1.5, 0.25, 1, 0.4, 1.25, 2), None),
    ("mirror x", (-1, 0, 30, 0, 1, 5), None),
    ("mirror y, shifted out", (1, 0, 25.25, 0, -1.5, 20.5), (2, 2, 30, 30)),
]


def reference(c, region):
    exact = [Fraction(v) for v in c]
    corners = [(exact[0] * x + exact[1] * y + exact[2], exact[3] * x + exact[4] * y + exact[5])
               for x, y in ((0, 0), (W - 1, 0), (W - 1, H - 1), (0, H - 1))]
    area2 = sum(corners[i][0] * corners[(i + 1) % 4][1] - corners[(i + 1) % 4][0] * corners[i][1] for i in range(4))
    sign = 1 if area2 > 0 else -1
    rx, ry, rw, rh = region
    inside = np.zeros((DH, DW), bool)
    ambiguous = np.zeros((DH, DW), bool)
    for y in range(DH):
        for x in range(DW):
            if not (rx <= x < rx + rw and ry <= y < ry + rh):
                continue
            ok, near = True, False
            for i in range(4):
                (ax, ay), (bx, by) = corners[i], corners[(i + 1) % 4]
                cross = sign * ((bx - ax) * (y - ay) - (by - ay) * (x - ax))
                dist = float(cross) / math.hypot(float(bx - ax), float(by - ay))
                if cross < 0:
                    ok = False
                if cross != 0 and abs(dist) < AMBIGUOUS:
                    near = True
            inside[y, x] = ok
            ambiguous[y, x] = near
    return inside, ambiguous


def main():
    tool = Tool(sys.argv[1])
    src = np.random.default_rng(4).integers(1, 256, (H, W), dtype=np.uint8)
    failures, checked, ambiguous_total = [], 0, 0
    for name, c, region in CASES:
        region = region or (0, 0, DW, DH)
        args = ["--coeffs", coeff_text(c), "--interp", "nearest", "--size", "%dx%d" % (DW, DH),
                "--dst-roi", ",".join(map(str, region))]
        covered = tool.run(src, *args) != 0
        inside, ambiguous = reference(c, region)
        wrong = (covered != inside) & ~ambiguous
        checked += 1
        ambiguous_total += int(ambiguous.sum())
        if wrong.any():
            ys, xs = np.nonzero(wrong)
            failures.append("%s: %d pixels differ, first at (%d, %d): filled %s" %
                            (name, wrong.sum(), xs[0], ys[0], covered[ys[0], xs[0]]))
        elif not inside.any():
            failures.append("%s: the case covers nothing" % name)
    print("ambiguous pixels left out: %d" % ambiguous_total)
    finish(failures, checked)


main()

"""Quarter and half turns about (w/2, h/2) are numpy's rot90 moved by the one
pixel that the centre rule gives, for every pixel type; with w + h odd the
quarter turn is the bilinear affine transform with the exact coefficients."""
import sys

import numpy as np

from kernel_tool import ALL_TYPES, Tool, channels, coeff_text, dtype, finish


def picture(t, w, h, rng):
    c = channels(t)
    shape = (h, w) if c == 1 else (h, w, c)
    if dtype(t) == np.float32:
        return rng.uniform(-1e6, 1e6, shape).astype(np.float32)
    return rng.integers(0, np.iinfo(dtype(t)).max + 1, shape, dtype=dtype(t))


def paste(canvas, block, row, col):
    """canvas with block placed at (row, col), clipped to the canvas."""
    h, w = canvas.shape[:2]
    r0, c0 = max(row, 0), max(col, 0)
    r1, c1 = min(row + block.shape[0], h), min(col + block.shape[1], w)
    if r0 < r1 and c0 < c1:
        canvas[r0:r1, c0:c1] = block[r0 - row:r1 - row, c0 - col:c1 - col]
    return canvas


def expected_turn(src, q):
    h, w = src.shape[:2]
    x_shift, y_shift = {90: ((w - h) // 2, (w + h) // 2), 180: (w, h), 270: ((w + h) // 2, (h - w) // 2)}[q]
    turned = np.rot90(src, q // 90)
    row, col = {90: (y_shift - w + 1, x_shift), 180: (1, 1), 270: (y_shift, x_shift - h + 1)}[q]
    return paste(np.zeros_like(src), turned, row, col)


def main():
    tool = Tool(sys.argv[1])
    rng = np.random.default_rng(90)
    failures, checked = [], 0
    for t in ALL_TYPES:
        for w, h in ((10, 6), (7, 7), (33, 17)):
            src = picture(t, w, h, rng)
            for q in (90, 180, 270):
                got = tool.run(src, "--angle", q, "--type", t)
                want = expected_turn(src, q)
                if t & 7 == 2:
                    want[..., 3] = 0  # the fourth element is left as it was
                checked += 1
                if not np.array_equal(got.view(np.uint8), want.view(np.uint8)):
                    failures.append("type %d %dx%d turn %d differs from rot90" % (t, w, h, q))
        # w + h odd: the quarter turn is the affine road, not a copy.
        w, h = 9, 6
        src = picture(t, w, h, rng)
        for q, c in ((90, (0, 1, w / 2 - h / 2, -1, 0, w / 2 + h / 2)), (270, (0, -1, w / 2 + h / 2, 1, 0, h / 2 - w / 2))):
            turned = tool.run(src, "--angle", q, "--type", t)
            affine = tool.run(src, "--coeffs", coeff_text(c), "--type", t)
            checked += 1
            if not np.array_equal(turned.view(np.uint8), affine.view(np.uint8)):
                failures.append("type %d %dx%d turn %d is not the affine transform" % (t, w, h, q))
    finish(failures, checked)


main()

"""Titles through quenlark-viewer against FreeType's own rasterisation.

Usage: title_freetype_test.py VIEWER. The viewer shows a flat grey picture
with titles set by SetTitleEx; the box of each title's pixels (text and its
one-pixel outline) must lie within 2 pixels of the box PIL's ImageFont gives
for the same text, the face file fc-match names for the face the control
binds the name to, and the em size of the title's font height (a cell
height: ascent plus descent), taken at the whole sizes either side of it.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageFont

VIEWER = sys.argv[1]
W, H, GREY = 640, 480, 128
# number, text, x, y, face name, size, style, the face the name is bound to
TITLES = [
    (1, 'Gate 7 North', 40, 60, 'Arial', 48, 0, 'Liberation Sans'),
    (2, 'Lobby Hall', 300, 200, 'Arial', 32, 1, 'Liberation Sans:bold'),
    (3, 'Dock 42', 60, 330, 'Times New Roman', 64, 0, 'Liberation Serif'),
]


def face_file(pattern):
    return subprocess.run(['fc-match', '-f', '%{file}', pattern], capture_output=True, text=True,
                          check=True).stdout


def expected_boxes(text, x, y, size, pattern):
    """The boxes at the whole em sizes either side of the title's em (this PIL
    takes whole sizes only)."""
    path = face_file(pattern)
    probe = ImageFont.truetype(path, 1000)
    ascent, descent = probe.getmetrics()
    em = size * 1000.0 / (ascent + descent)  # the cell height is the title's font height
    boxes = []
    for whole in sorted({math.floor(em), math.ceil(em)}):
        l, t, r, b = ImageFont.truetype(path, whole).getbbox(text, anchor='la')
        boxes.append((x + l - 1, y + t - 1, x + r + 1, y + b + 1))  # the outline adds a pixel each side
    return boxes


def distance(box, boxes):
    """The largest distance of an edge of box from the range the boxes give it."""
    worst = 0
    for i, v in enumerate(box):
        lo, hi = min(b[i] for b in boxes), max(b[i] for b in boxes)
        worst = max(worst, lo - v, v - hi, 0)
    return worst


def main():
    failures = []
    with tempfile.TemporaryDirectory() as work:
        ppm = os.path.join(work, 'grey.ppm')
        with open(ppm, 'wb') as f:
            f.write(b'P6 %d %d 255\n' % (W, H) + bytes([GREY]) * (W * H * 3))
        for number, text, x, y, face, size, style, pattern in TITLES:
            shot = os.path.join(work, 't%d.png' % number)
            out = subprocess.run(
                [VIEWER, '--registry', os.path.join(work, 'reg'), '--headless', 'register', '--size', '%dx%d' % (W, H),
                 '--set', 'ImageFormat=1',
                 '--call', 'SetTitleEx=%d,%s,%d,%d,%s,%d,16777215,0,%d' % (number, text, x, y, face, size, style),
                 '--picture', ppm, '--shot', shot], capture_output=True, text=True, timeout=120).stdout
            if 'result=0' not in out:
                failures.append('SetTitleEx failed: ' + out)
                continue
            got = np.asarray(Image.open(shot).convert('RGB')).astype(int)
            ink = np.any(got != GREY, axis=2)
            ys, xs = np.nonzero(ink)
            if not len(xs):
                failures.append('%s: nothing drawn' % text)
                continue
            box = (int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1)
            want = expected_boxes(text, x, y, size, pattern)
            print(text, 'ours', box, 'FreeType', want)
            if distance(box, want) > 2:
                failures.append('%s: box %s, FreeType %s' % (text, box, want))
    if failures:
        print('FAIL:', *failures, sep='\n  ')
        sys.exit(1)
    print('ok')


main()

"""The correction library through fisheye-view against cv2.remap with maps
from the numpy model, and the model against ffmpeg's v360 filter."""
import os
import subprocess
import tempfile
import unittest

import cv2
import numpy as np

import fisheye_model as fm

TOOL = os.environ['FISHEYE_VIEW']


class Run:
    def __init__(self, tmp):
        self.tmp = tmp

    def view(self, img, style, size, crops=(), lens=None):
        src, out = os.path.join(self.tmp, 'in.ppm'), os.path.join(self.tmp, 'out.ppm')
        fm.write_ppm(src, img)
        args = [TOOL, src, out, '--style', str(style), '--size', '%dx%d' % size]
        if lens:
            args += ['--lens', str(lens)]
        for n, (x, y) in crops:
            args += ['--crop', '%d:%d,%d' % (n, x, y)]
        subprocess.run(args, check=True)
        return fm.read_ppm(out)


def remap(img, f, crop, size):
    mx, my = fm.view_maps(img.shape[1], img.shape[0], f, crop, *size)
    return cv2.remap(img, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)


class AgainstRemap(unittest.TestCase):
    W, H = 640, 480

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.run_ = Run(self._tmp.name)
        self.f = fm.focal(self.W, self.H)
        cx, cy = self.W / 2, self.H / 2
        f = self.f
        # Integer source points: the centre, mid-radius, near the rim.
        self.crops = {
            'centre': (int(cx), int(cy)),
            'mid': (int(cx + f * np.cos(0.5)), int(cy + f * np.sin(0.5))),
            'rim': (int(cx + 1.85 * f * np.cos(3.6)), int(cy + 1.85 * f * np.sin(3.6))),
        }

    def tearDown(self):
        self._tmp.cleanup()

    def test_style1_each_crop(self):
        for name, img, floor in (('smooth', fm.smooth_circle(self.W, self.H, self.f), 40),
                                 ('sharp', fm.sharp_pattern(self.W, self.H), 30)):
            for where, crop in self.crops.items():
                with self.subTest(picture=name, crop=where):
                    ours = self.run_.view(img, 1, (400, 300), [(1, crop)])
                    self.assertGreaterEqual(fm.psnr(ours, remap(img, self.f, crop, (400, 300))), floor)

    def test_style7_quarters_and_lens(self):
        lens = 100  # f in source pixels, a circle smaller than the picture
        img = fm.smooth_circle(self.W, self.H, lens)
        cx, cy = self.W // 2, self.H // 2
        crops = [(cx, cy), (cx + 100, cy), (cx - 30, cy + 150), (cx - 190, cy - 20)]
        w, h = 320, 240
        ours = self.run_.view(img, 7, (w, h), list(enumerate(crops, 1)), lens=lens)
        self.assertEqual(ours.shape, (2 * h, 2 * w, 3))
        for n, crop in enumerate(crops):
            with self.subTest(quarter=n + 1):
                tile = ours[(n // 2) * h:(n // 2 + 1) * h, (n % 2) * w:(n % 2 + 1) * w]
                self.assertGreaterEqual(fm.psnr(tile, remap(img, lens, crop, (w, h))), 40)

    def test_unset_crops_of_style7(self):
        img = fm.sharp_pattern(self.W, self.H)
        w, h = 200, 150
        ours = self.run_.view(img, 7, (w, h))
        cx, cy, f = self.W / 2, self.H / 2, self.f
        for n, phi in enumerate((-90, 0, 90, 180)):
            a = np.radians(phi)
            crop = (cx + f * np.cos(a), cy + f * np.sin(a))
            tile = ours[(n // 2) * h:(n // 2 + 1) * h, (n % 2) * w:(n % 2 + 1) * w]
            with self.subTest(quarter=n + 1):
                self.assertGreaterEqual(fm.psnr(tile, remap(img, f, crop, (w, h))), 30)


class AgainstV360(unittest.TestCase):
    """A square stereographic picture with a 180-degree field has its rim at
    the picture's edge: f = side / 4, the library's default."""

    def test_pitch_up_to_45_degrees(self):
        side, w, h = 800, 480, 360
        img = fm.smooth_circle(side, side, side / 4)
        with tempfile.TemporaryDirectory() as tmp:
            src, ref = os.path.join(tmp, 'in.ppm'), os.path.join(tmp, 'ref.ppm')
            fm.write_ppm(src, img)
            run = Run(tmp)
            f = side / 4
            v_fov = np.degrees(2 * np.arctan(h / w))
            for theta0 in (0, 20, 45):
                with self.subTest(theta0=theta0):
                    vf = ('v360=input=sg:ih_fov=180:iv_fov=180:output=flat:h_fov=90:v_fov=%.6f:w=%d:h=%d:pitch=%d'
                          % (v_fov, w, h, theta0))
                    subprocess.run(['ffmpeg', '-nostdin', '-loglevel', 'error', '-y', '-i', src, '-vf', vf,
                                    '-pix_fmt', 'rgb24', ref], check=True)
                    r = 2 * f * np.tan(np.radians(theta0) / 2)
                    ours = run.view(img, 1, (w, h), [(1, (side // 2, round(side / 2 - r)))])
                    self.assertGreaterEqual(fm.psnr(ours, fm.read_ppm(ref)), 35)


if __name__ == '__main__':
    unittest.main()

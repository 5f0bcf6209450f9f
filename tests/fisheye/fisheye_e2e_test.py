"""End to end through quenlark-viewer: a Motion JPEG stream of our own whose
pictures carry a fish-eye information block, corrected by the control, shown
and compared with our own remap of the decoded picture; the view-type events;
a module without the library beside it.

Usage: fisheye_e2e_test.py VIEWER CONTROL_MODULE."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy as np

import fisheye_model as fm
from fisheye_camera import H, LENS, POSITIONS, W, Camera

VIEWER, MODULE = sys.argv[1], sys.argv[2]


def viewer(work, args, module=None):
    reg = os.path.join(work, 'reg')
    cmd = [VIEWER, '--registry', reg, '--headless', 'register'] + ([module] if module else []) + args
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    return out.stdout


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        img = fm.smooth_circle(W, H, LENS)
        ok, data = cv2.imencode('.jpg', img[..., ::-1].copy(), [cv2.IMWRITE_JPEG_QUALITY, 95])
        assert ok
        cls.jpeg = data.tobytes()
        cls.decoded = cv2.imdecode(data, cv2.IMREAD_COLOR)[..., ::-1]  # RGB
        # A smooth picture that no quarter turn maps onto itself.
        y, x = np.mgrid[0:H, 0:W].astype(np.float32)
        asym = np.stack([x / W * 255, y / H * 255, 128 + 100 * np.sin(x / 70 + y / 110)], -1)
        ok, data = cv2.imencode('.jpg', asym.astype(np.uint8)[..., ::-1].copy(), [cv2.IMWRITE_JPEG_QUALITY, 95])
        assert ok
        cls.asym = cv2.imdecode(data, cv2.IMREAD_COLOR)[..., ::-1]
        cls.camera = Camera(cls.jpeg, data.tobytes())

    @classmethod
    def tearDownClass(cls):
        cls.camera.close()

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.work = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def show(self, path, style, seconds=3):
        shot = os.path.join(self.work, 'shot%d.png' % style)
        out = viewer(self.work, ['--size', '%dx%d' % (W, H), '--set', 'HttpPort=%d' % self.camera.port,
                                 '--set', 'JPEGPushUrl=' + self.camera.url + path,
                                 '--set', 'FishEyeDecodeEnabled=1', '--set', 'FishEyeDecodeMode=%d' % style,
                                 '--call', 'StartLive', '--seconds', str(seconds), '--get', 'FishEyeReceiveMode',
                                 '--shot', shot, '--call', 'StopLive'])
        return out, shot

    def test_corrected_views_are_the_model(self):
        for style in (1, 7):
            with self.subTest(style=style):
                out, shot = self.show('/circle', style)
                self.assertIn('FishEyeReceiveMode=0', out)
                self.assertIn('event Err 7101', out)  # the view type became 0
                self.assertNotIn('event Err 7001', out)
                got = cv2.imread(shot, cv2.IMREAD_COLOR)[..., ::-1]
                self.assertEqual(got.shape[:2], (H, W))
                if style == 1:
                    want = fm.remap_rgb(self.decoded, LENS, POSITIONS[0], (W, H))
                else:
                    want = np.zeros_like(got)
                    for n, crop in enumerate(POSITIONS):
                        y, x = (n // 2) * (H // 2), (n % 2) * (W // 2)
                        want[y:y + H // 2, x:x + W // 2] = fm.remap_rgb(self.decoded, LENS, crop, (W // 2, H // 2))
                print('style', style, 'PSNR', fm.psnr(got, want))
                self.assertGreaterEqual(fm.psnr(got, want), 32)

    def test_image_angle_turns_only_the_circle_picture(self):
        def shot(path):
            png = os.path.join(self.work, 'turn.png')
            viewer(self.work, ['--size', '%dx%d' % (W, H), '--set', 'HttpPort=%d' % self.camera.port,
                               '--set', 'JPEGPushUrl=' + self.camera.url + path, '--set', 'ImageAngle=90',
                               '--call', 'StartLive', '--seconds', '3', '--shot', png, '--call', 'StopLive'])
            return cv2.imread(png, cv2.IMREAD_COLOR)[..., ::-1]

        # Frames are bottom-up: 90 degrees turn the picture clockwise on screen
        # about the frame's centre (row 240 from the bottom), same size, the
        # uncovered parts black.
        def turn(degrees_ccw):
            m = cv2.getRotationMatrix2D((W / 2, H - 1 - H / 2), degrees_ccw, 1.0)
            return cv2.warpAffine(self.asym, m, (W, H), flags=cv2.INTER_LINEAR, borderValue=(0, 0, 0))

        got = shot('/other/circle')
        clockwise, counter = fm.psnr(got, turn(-90)), fm.psnr(got, turn(90))
        print('turned: PSNR clockwise', clockwise, 'counter-clockwise', counter)
        self.assertGreaterEqual(clockwise, 30)
        self.assertLess(counter, clockwise - 6)
        # A corrected picture (mode 1) is shown as decoded.
        self.assertGreaterEqual(fm.psnr(shot('/other/mode1-0'), self.asym), 30)

    def test_mode2_type6_reports_view_type_7(self):
        out, _ = self.show('/mode2-6', 1)
        self.assertIn('event Err 7108', out)
        self.assertIn('FishEyeReceiveMode=7', out)
        # A type without a view type of its own: still -1, so no event; the
        # property reads 0.
        out, _ = self.show('/mode2-4', 1)
        self.assertNotIn('event Err 71', out)
        self.assertIn('FishEyeReceiveMode=0', out)

    def test_correction_ends_when_the_blocks_stop(self):
        # The watchdog (15 s) after the last block: Err 7100, no information,
        # and the pictures are shown as decoded.
        out, shot = self.show('/fading', 1, seconds=19)
        self.assertIn('event Err 7101', out)
        self.assertIn('event Err 7100', out)
        self.assertIn('FishEyeReceiveMode=-1', out)
        got = cv2.imread(shot, cv2.IMREAD_COLOR)[..., ::-1]
        self.assertGreaterEqual(fm.psnr(got, self.decoded), 32)

    def test_module_without_the_library_fires_7001(self):
        alone = os.path.join(self.work, 'alone')
        os.mkdir(alone)
        module = os.path.join(alone, os.path.basename(MODULE))
        shutil.copy(MODULE, module)
        out = viewer(self.work, ['--set', 'FishEyeDecodeEnabled=1', '--seconds', '1',
                                 '--get', 'FishEyeDecodeEnabled'], module=module)
        self.assertIn('event Err 7001', out)
        self.assertIn('FishEyeDecodeEnabled=1', out)
        # Beside the library, nothing is missing.
        out = viewer(self.work, ['--set', 'FishEyeDecodeEnabled=1', '--seconds', '1'])
        self.assertNotIn('event Err 7001', out)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])

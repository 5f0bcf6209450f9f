"""The correction model written again with numpy, independently of the
library: maps for cv2.remap (top-down pixel coordinates) of one view, and the
test pictures."""
import re

import numpy as np

BLACK = -1000.0  # a map position outside any picture


def focal(width, height, lens=None):
    return float(lens) if lens else min(width, height) / 4.0


def view_maps(src_w, src_h, f, crop_xy, w, h):
    """map_x, map_y (float32, h x w) for the view of the crop at source point
    crop_xy (top-down)."""
    cx, cy = src_w / 2.0, src_h / 2.0
    dx, dy = crop_xy[0] - cx, crop_xy[1] - cy
    r0 = np.hypot(dx, dy)
    t0 = 2 * np.arctan(r0 / (2 * f))
    p0 = np.arctan2(dy, dx) if r0 > 0 else -np.pi / 2
    i, j = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5)
    c = np.stack([i - w / 2.0, j - h / 2.0, np.full_like(i, w / 2.0)], axis=-1)
    basis = np.array([[0, -np.cos(t0), np.sin(t0)],
                      [1, 0, 0],
                      [0, np.sin(t0), np.cos(t0)]])
    rz = np.array([[np.cos(p0), -np.sin(p0), 0], [np.sin(p0), np.cos(p0), 0], [0, 0, 1]])
    d = c @ (rz @ basis).T
    theta = np.arccos(d[..., 2] / np.linalg.norm(d, axis=-1))
    phi = np.arctan2(d[..., 1], d[..., 0])
    r = 2 * f * np.tan(theta / 2)
    sx, sy = cx + r * np.cos(phi) - 0.5, cy + r * np.sin(phi) - 0.5
    beyond = theta > np.pi / 2
    sx[beyond] = BLACK
    sy[beyond] = BLACK
    return sx.astype(np.float32), sy.astype(np.float32)


def smooth_circle(w, h, f):
    """Smooth colours inside the rim circle (r = 2f), black outside."""
    y, x = np.mgrid[0:h, 0:w] + 0.5
    r = np.hypot(x - w / 2.0, y - h / 2.0)
    img = np.stack([128 + 90 * np.sin(x / 23.0) * np.cos(y / 31.0),
                    128 + 90 * np.cos((x + y) / 41.0),
                    128 + 90 * np.sin(r / 17.0)], axis=-1)
    img[r > 2 * f] = 0
    return np.clip(img, 0, 255).astype(np.uint8)


def sharp_pattern(w, h, cell=8):
    y, x = np.mgrid[0:h, 0:w]
    board = ((x // cell + y // cell) % 2).astype(np.uint8) * 200 + 30
    return np.stack([board, 255 - board, (x * 7 + y * 3) % 256], axis=-1).astype(np.uint8)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float('inf') if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def write_ppm(path, img):
    h, w = img.shape[:2]
    with open(path, 'wb') as out:
        out.write(b'P6\n%d %d\n255\n' % (w, h))
        out.write(np.ascontiguousarray(img[..., :3]).tobytes())


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    m = re.match(rb'P6\s+(\d+)\s+(\d+)\s+255\s', data)
    assert m, data[:20]
    w, h = int(m.group(1)), int(m.group(2))
    return np.frombuffer(data[m.end():m.end() + w * h * 3], np.uint8).reshape(h, w, 3)


def remap_rgb(img, f, crop, size):
    """cv2.remap (bilinear, black outside) of one view of img."""
    import cv2
    mx, my = view_maps(img.shape[1], img.shape[0], f, crop, *size)
    return cv2.remap(img, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)

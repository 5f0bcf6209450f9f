"""Fish-eye crop frames and quad views under X with the real pointer (xdotool).

Usage: fisheye_x11_mouse_test.py VIEWER. Needs DISPLAY (exit 77 without) and no
window manager. Our own camera streams a 640 x 480 circle picture with its
information block (lens 120: radius 239 on a 640 x 480 view).
- Correction off, drag mode 7: the frames come from the block's positions; a
  drag of frame 1 toward the top of the rim ends with the frame fitted on the
  circle (its far corner on it, its size kept).
- Correction on, style 7: a click at (500, 100), in quarter 2, moves crop 2
  only.
"""
import math
import os
import re
import sys
import tempfile
import time

import cv2

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from x11_pointer import Session, click, drag, find_window, require_display  # noqa: E402
import fisheye_model as fm  # noqa: E402
from fisheye_camera import H, LENS, W, Camera  # noqa: E402

viewer = sys.argv[1]
require_display()
RADIUS = 239  # trunc(2 x lens x tan(45 degrees)) in view pixels


def results(lines, name):
    return [int(v) for v in re.findall(rf"^call {name} -> 0x00000000 result=(-?\d+)$", "\n".join(lines), re.M)]


ok, data = cv2.imencode(".jpg", fm.smooth_circle(W, H, LENS)[..., ::-1].copy())
assert ok
camera = Camera(data.tobytes())
live = ["--size", f"{W}x{H}", "--set", f"ViewWidth={W}", "--set", f"ViewHeight={H}",
        "--set", f"HttpPort={camera.port}", "--set", f"JPEGPushUrl={camera.url}/circle"]
try:
    with tempfile.TemporaryDirectory() as work:
        session = Session(viewer, work)
        expect = session.expect

        # Correction off: the frames, and a drag of frame 1 toward the rim.
        area = [a for p in range(4) for a in ("--call", f"GetVMDArea=0,{p}")]
        session.start([*live, "--call", f"SetVMDScaleMAX=0,0,{W - 1},{H - 1}", "--set", "VmdEnable=3",
                       "--set", "FishEyeDragMode=7", "--call", "StartLive", "--seconds", "2", *area,
                       "--seconds", "6", *area, "--call", "StopLive"])
        try:
            host = find_window("quenlark-viewer")
            for _ in range(4):
                session.wait_for("call GetVMDArea")
            drag(host, [(320, 150), (324, 100), (328, 50), (330, 20)])
        finally:
            lines = session.communicate()
        rects = results(lines, "GetVMDArea")
        expect(rects[:4] == [300, 130, 340, 170], f"frame 1 from the block: {rects[:4]}")
        moved = rects[4:8]
        if len(moved) == 4:
            fx, fy = (moved[0] + moved[2]) // 2, (moved[1] + moved[3]) // 2
            corner = (moved[0] if fx < W // 2 else moved[2], moved[1] if fy < H // 2 else moved[3])
            d = math.hypot(corner[0] - W // 2, corner[1] - H // 2)
            expect(moved[1] < 100, f"the drag did not move frame 1 up: {moved}")
            expect(RADIUS - 2.5 <= d <= RADIUS + 1.5, f"far corner {corner} at {d:.1f}, not on the circle")
            expect((moved[2] - moved[0], moved[3] - moved[1]) == (40, 40), f"size changed: {moved}")
        else:
            expect(False, f"frame 1 not read after the drag: {rects}")
        expect(any(line.startswith("event MouseDown 1 0 320 150") for line in lines), "no MouseDown of the drag")

        # Correction on, four views: a click in quarter 2 moves crop 2 only.
        crops = [a for n in range(1, 5) for xy in (0, 1) for a in ("--call", f"GetFishEyeCropPos={n},{xy},0")]
        session.start([*live, "--set", "FishEyeDecodeEnabled=1", "--set", "FishEyeDecodeMode=7",
                       "--call", "StartLive", "--seconds", "2", *crops, "--seconds", "4", *crops,
                       "--call", "StopLive"])
        try:
            host = find_window("quenlark-viewer")
            for _ in range(8):
                session.wait_for("call GetFishEyeCropPos")
            time.sleep(0.3)
            click(host, (500, 100))
        finally:
            lines = session.communicate()
        pos = results(lines, "GetFishEyeCropPos")
        expect(len(pos) == 16 and -9999 not in pos, f"crop positions {pos}")
        if len(pos) == 16:
            before, after = pos[:8], pos[8:]
            expect([after[i] for i in (0, 1, 4, 5, 6, 7)] == [before[i] for i in (0, 1, 4, 5, 6, 7)],
                   f"other crops moved: {before} -> {after}")
            expect(after[2:4] != before[2:4], f"crop 2 did not move: {before[2:4]}")
        session.finish()
finally:
    camera.close()

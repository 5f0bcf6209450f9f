"""Depth frames drawn and selected with the real pointer under X (xdotool).

Usage: x11_depth_test.py VIEWER. Needs DISPLAY (exit 77 without) and no
window manager. The viewer shows the control at 320 x 240 (depth front
160 x 120: two pixels a unit, rates 1 : 3) with depth editing on; in the
create phase this script drags two frames, in the select phase it clicks
inside the second; the frames are read back with GetDepthFrame and the
selection with DepthEditFigureNo, and the mouse events show in the lines.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import x11_pointer  # noqa: E402
from x11_pointer import find_window, xdo  # noqa: E402

viewer = sys.argv[1]
if not os.environ.get("DISPLAY"):
    print("no display")
    sys.exit(77)


failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)


reads = []
for frame in (1, 2):
    for which in range(4):
        reads += ["--call", f"GetDepthFrame={frame},{which}"]

with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, QUENLARK_WINDOW="x11")
    reg = f"{work}/reg"
    subprocess.run([viewer, "--registry", reg, "register"], check=True, env=env, capture_output=True, timeout=60)
    args = ["--registry", reg, "--size", "320x240", "--set", "ViewWidth=320", "--set", "ViewHeight=240",
            "--set", "AvmdConfigValid=2", "--set", "DepthDrawType=1", "--seconds", "5",
            "--set", "DepthDrawType=0", "--seconds", "3", *reads, "--get", "DepthEditFigureNo",
            "--get", "DepthFrameCount"]
    run = subprocess.Popen([viewer, *args], env=env, stdout=subprocess.PIPE, text=True, bufsize=1)
    lines = []

    def drag(host, points):
        xdo("mousemove", "--window", host, *points[0])
        xdo("mousedown", 1)
        for p in points[1:]:
            xdo("mousemove", "--window", host, *p)
        xdo("mouseup", 1)

    try:
        host = find_window("quenlark-viewer")
        x11_pointer.wait_for(run, lines, "set DepthDrawType -> 0x00000000")
        drag(host, [(10, 10), (25, 15), (40, 20)])  # 30 wide, so 90 high
        drag(host, [(200, 20), (210, 30), (220, 40)])  # 20 wide, 60 high
        x11_pointer.wait_for(run, lines, "set DepthDrawType -> 0x00000000")
        xdo("mousemove", "--window", host, 210, 50)
        xdo("click", 1)
        out, _ = run.communicate(timeout=60)
        lines += out.splitlines()
    finally:
        if run.poll() is None:
            run.kill()
    print("\n".join(lines))
    text = "\n".join(lines)
    frames = [int(v) for v in re.findall(r"^call GetDepthFrame -> 0x00000000 result=(-?\d+)$", text, re.M)]
    # Front units: frame 1 from (5, 5), 15 x 45; frame 2 from (100, 10), 10 x 30.
    expect(frames == [5, 5, 15, 45, 100, 10, 10, 30], f"frames {frames}")
    expect(re.search(r"^DepthEditFigureNo=2$", text, re.M), "frame 2 is not selected")
    expect(re.search(r"^DepthFrameCount=2$", text, re.M), "not two frames")
    for want in ["event MouseDown 1 0 10 10", "event MouseUp 1 0 40 20", "event MouseDown 1 0 200 20",
                 "event MouseUp 1 0 220 40", "event MouseDown 1 0 210 50", "event MouseUp 1 0 210 50"]:
        expect(want in lines, f"missing line: {want}")

if failures:
    print("FAIL:\n  " + "\n  ".join(failures))
    sys.exit(1)
print("ok")

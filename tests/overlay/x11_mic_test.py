"""The microphone angle set with the real pointer under X (xdotool).

Usage: x11_mic_test.py VIEWER. Needs DISPLAY (exit 77 without) and no window
manager (the viewer's window sits at the screen origin). The mark's centre is
(330, 240) with radius 320: a release at distance 320.5 sets the adjustment
angle, one at 321 does not, one at the centre gives 90.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import x11_pointer  # noqa: E402
from x11_pointer import find_window, xdo  # noqa: E402

viewer = sys.argv[1]
if not os.environ.get("DISPLAY"):
    print("no display")
    sys.exit(77)


# Each phase: the angle is cleared, the pointer clicks there, the angle is read.
PHASES = [((330 - 320, 240 + 18), 266),  # 320.5 from the centre: atan2(18, -320) = 176.8 degrees
          ((330 - 321, 240), -1),        # 321: outside
          ((330, 240), 90)]              # the centre itself

with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, QUENLARK_WINDOW="x11")
    reg = f"{work}/reg"
    subprocess.run([viewer, "--registry", reg, "register"], check=True, env=env, capture_output=True, timeout=60)
    args = ["--registry", reg, "--size", "640x480", "--set", "MicAdjustmentCenterPosX=330",
            "--set", "MicAdjustmentBaseAngle=0"]
    for _ in PHASES:
        args += ["--set", "MicAdjustmentAngle=-1", "--seconds", "3", "--get", "MicAdjustmentAngle"]
    run = subprocess.Popen([viewer, *args], env=env, stdout=subprocess.PIPE, text=True, bufsize=1)
    lines = []

    def wait_for(text, timeout_s=30):
        x11_pointer.wait_for(run, lines, text, timeout_s)

    try:
        host = find_window("quenlark-viewer")
        time.sleep(0.5)
        for (x, y), _ in PHASES:
            wait_for("set MicAdjustmentAngle -> 0x00000000")
            xdo("mousemove", "--window", host, x, y)
            xdo("click", 1)
        out, _ = run.communicate(timeout=60)
        lines += out.splitlines()
    finally:
        if run.poll() is None:
            run.kill()
    print("\n".join(lines))
    got = [int(v) for v in re.findall(r"^MicAdjustmentAngle=(-?\d+)$", "\n".join(lines), re.M)]
    want = [angle for _, angle in PHASES]
    ups = [l for l in lines if l.startswith("event MouseUp 1 0 ")]
    if got != want or len(ups) != len(PHASES):
        print(f"FAIL: angles {got}, want {want}; releases {ups}")
        sys.exit(1)
    print("ok")

"""Sensing figures drawn with the real pointer under X (xdotool).

Usage: x11_mouse_test.py VIEWER. Needs DISPLAY (exit 77 without) and no
window manager (the viewer's window sits at the screen origin). The viewer
shows the control at 320 x 240 (front 160 x 120: two pixels a unit) with
sensing editing on in area 1 and runs one phase per draw type, each pumping
for some seconds; this script waits for the phase's first line and then
drags a rectangle, clicks a polygon closed near its first point, drags a
line, moves the rectangle in select mode and drags its far corner across
the opposite one. Each phase reads its figures back (descriptions, counts,
the paint) and the mouse events show in the viewer's lines.
"""
import base64
import os
import re
import subprocess
import sys
import tempfile
import time

viewer = sys.argv[1]
if not os.environ.get("DISPLAY"):
    print("no display")
    sys.exit(77)


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=20)
    time.sleep(0.15)


def find_window(name, timeout_s=15):
    end = time.time() + timeout_s
    while time.time() < end:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], capture_output=True,
                             text=True).stdout.split()
        if out:
            return out[0]
        time.sleep(0.1)
    raise SystemExit(f"FAIL: no window named {name}")


def phase(draw_type, seconds=4):
    return ["--set", f"AvmdSensingDrawType={draw_type}", "--seconds", str(seconds)]


def reads(*figures):
    out = []
    for f in figures:
        out += ["--call", f"GetAvmdSensingDraw=1,{f}"]
    return out + ["--call", "GetAvmdSensingFigureCount=1"]


failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)


with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, QUENLARK_WINDOW="x11")
    reg = f"{work}/reg"
    subprocess.run([viewer, "--registry", reg, "register"], check=True, env=env, capture_output=True, timeout=60)
    args = ["--registry", reg, "--size", "320x240", "--set", "ViewWidth=320", "--set", "ViewHeight=240",
            "--set", "AvmdConfigValid=1", "--set", "AvmdSensingEditArea=1",
            *phase(1), *reads(1), *phase(2), *reads(2), *phase(3), *reads(3),
            "--set", "AvmdSensingDrawType=0", "--set", "AvmdSensingEditFigureNo=1", "--seconds", "4", *reads(1),
            "--set", "AvmdSensingEditFigureNo=1", "--seconds", "4", *reads(1),
            "--call", "GetAvmdSensingPaintByArea=0,1"]
    run = subprocess.Popen([viewer, *args], env=env, stdout=subprocess.PIPE, text=True, bufsize=1)
    lines = []

    def wait_for(text, timeout_s=30):
        end = time.time() + timeout_s
        while time.time() < end:
            line = run.stdout.readline()
            if not line:
                break
            lines.append(line.rstrip("\n"))
            if lines[-1].startswith(text):
                return
        raise SystemExit(f"FAIL: no line {text!r}; so far: {lines}")

    try:
        host = find_window("quenlark-viewer")
        time.sleep(0.5)

        def drag(points):
            xdo("mousemove", "--window", host, *points[0])
            xdo("mousedown", 1)
            for p in points[1:]:
                xdo("mousemove", "--window", host, *p)
            xdo("mouseup", 1)

        def click(p):
            xdo("mousemove", "--window", host, *p)
            xdo("click", 1)

        wait_for("set AvmdSensingDrawType -> 0x00000000")
        drag([(20, 20), (60, 40), (100, 60)])  # a rectangle
        wait_for("set AvmdSensingDrawType -> 0x00000000")
        for p in [(150, 20), (250, 30), (200, 150), (155, 25)]:  # the last one closes the polygon
            click(p)
        wait_for("set AvmdSensingDrawType -> 0x00000000")
        drag([(20, 200), (70, 210), (120, 220)])  # a line
        wait_for("set AvmdSensingEditFigureNo -> 0x00000000")
        drag([(60, 40), (65, 45), (70, 50)])  # the rectangle moved by (10, 10)
        wait_for("set AvmdSensingEditFigureNo -> 0x00000000")
        drag([(110, 70), (20, 20)])  # its far corner across the top-left one
        out, _ = run.communicate(timeout=60)
        lines += out.splitlines()
    finally:
        if run.poll() is None:
            run.kill()
    print("\n".join(lines))
    draws = re.findall(r"^call GetAvmdSensingDraw -> 0x00000000 result=(\d*)$", "\n".join(lines), re.M)
    counts = [int(v) for v in
              re.findall(r"^call GetAvmdSensingFigureCount -> 0x00000000 result=(-?\d+)$", "\n".join(lines), re.M)]
    expect(draws == ["01113000" "0010001000500010" "0050003000100030",
                     "01202000" "007500100125001501000075",
                     "01321000" "0010010000600110",
                     "01113000" "0015001500550015" "0055003500150035",
                     "01113000" "0010001000550010" "0055003500100035"], f"figures {draws}")
    expect(counts == [1, 2, 3, 3, 3], f"counts {counts}")
    for want in ["event MouseDown 1 0 20 20", "event MouseUp 1 0 100 60", "event MouseDown 1 0 150 20",
                 "event MouseUp 1 0 155 25", "event MouseDown 1 0 20 200", "event MouseUp 1 0 120 220",
                 "event MouseDown 1 0 60 40", "event MouseUp 1 0 70 50", "event MouseDown 1 0 110 70",
                 "event MouseUp 1 0 20 20"]:
        expect(want in lines, f"missing line: {want}")
    paint = re.findall(r"^call GetAvmdSensingPaintByArea -> 0x00000000 result=(\S*)$", "\n".join(lines), re.M)
    expect(len(paint) == 1, "no paint read back")
    if paint:
        bits = base64.b64decode(paint[0])
        painted = lambda x, y: bool(bits[(y * 160 + x) // 8] >> (7 - (y * 160 + x) % 8) & 1)
        # The rectangle now covers front (10, 10) - (55, 35), the polygon its triangle; the line nothing.
        expect(painted(10, 10) and painted(55, 35) and painted(30, 20), "the rectangle is not in the paint")
        expect(not painted(9, 10) and not painted(56, 20), "the paint goes beyond the rectangle")
        expect(painted(100, 40), "the polygon is not in the paint")
        expect(not painted(40, 105), "the line is in the paint")

if failures:
    print("FAIL:\n  " + "\n  ".join(failures))
    sys.exit(1)
print("ok")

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
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from x11_pointer import Session, drag, click, find_window, require_display  # noqa: E402

viewer = sys.argv[1]
require_display()


def phase(draw_type, seconds=4):
    return ["--set", f"AvmdSensingDrawType={draw_type}", "--seconds", str(seconds)]


def reads(*figures):
    out = []
    for f in figures:
        out += ["--call", f"GetAvmdSensingDraw=1,{f}"]
    return out + ["--call", "GetAvmdSensingFigureCount=1"]


with tempfile.TemporaryDirectory() as work:
    session = Session(viewer, work)
    expect, wait_for = session.expect, session.wait_for
    args = ["--size", "320x240", "--set", "ViewWidth=320", "--set", "ViewHeight=240",
            "--set", "AvmdConfigValid=1", "--set", "AvmdSensingEditArea=1",
            *phase(1), *reads(1), *phase(2), *reads(2), *phase(3), *reads(3),
            "--set", "AvmdSensingDrawType=0", "--set", "AvmdSensingEditFigureNo=1", "--seconds", "4", *reads(1),
            "--set", "AvmdSensingEditFigureNo=1", "--seconds", "4", *reads(1),
            "--call", "GetAvmdSensingPaintByArea=0,1"]
    session.start(args)
    try:
        host = find_window("quenlark-viewer")
        time.sleep(0.5)
        wait_for("set AvmdSensingDrawType -> 0x00000000")
        drag(host, [(20, 20), (60, 40), (100, 60)])  # a rectangle
        wait_for("set AvmdSensingDrawType -> 0x00000000")
        for p in [(150, 20), (250, 30), (200, 150), (155, 25)]:  # the last one closes the polygon
            click(host, p)
        wait_for("set AvmdSensingDrawType -> 0x00000000")
        drag(host, [(20, 200), (70, 210), (120, 220)])  # a line
        wait_for("set AvmdSensingEditFigureNo -> 0x00000000")
        drag(host, [(60, 40), (65, 45), (70, 50)])  # the rectangle moved by (10, 10)
        wait_for("set AvmdSensingEditFigureNo -> 0x00000000")
        drag(host, [(110, 70), (20, 20)])  # its far corner across the top-left one
    finally:
        lines = session.communicate()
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

session.finish()

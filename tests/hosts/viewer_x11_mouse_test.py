"""The mouse and the context menu under X, with the real pointer (xdotool).

Usage: viewer_x11_mouse_test.py VIEWER. Needs DISPLAY (exit 77 without) and no
window manager (the viewer's window sits at the screen origin). The viewer
shows the control at 320 x 240 and pumps for some seconds while this script
moves the pointer: a drag draws area 0, a drag moves the movable area 1, a
move with Shift held, four wheel steps (EleZoom 2 with WheelZoomMode 1), a
double click, and a right click whose X menu of the custom entries is
answered by clicking its second item. Then the areas are read back. A second
part shows areas and the mask grid over a picture with the x11 and the
headless back ends and compares the shots pixel for pixel. Last, the window
manager's close request (WM_DELETE_WINDOW) ends a run in the middle of its
options with status 0.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from x11_pointer import Session, find_window, geometry, require_display, wm_close, xdo  # noqa: E402

viewer = sys.argv[1]
require_display()

with tempfile.TemporaryDirectory() as work:
    session = Session(viewer, work)
    expect, reg = session.expect, session.reg
    setup = ["--size", "320x240", "--set", "ViewWidth=320", "--set", "ViewHeight=240",
             "--call", "SetVMDScaleMAX=0,0,319,239"]
    session.start(
        [*setup, "--set", "VmdEnable=1", "--set", "WheelZoomMode=1",
         "--set", "MenuEnable=1", "--call", "SetMenuItem=1,One", "--call", "SetMenuItem=2,Two",
         "--call", "SetVMDArea=1,200,150,260,200,0", "--call", "SetVMDAreaMovable=1,1", "--seconds", "14",
         *[a for n in (0, 1) for p in range(4) for a in ("--call", f"GetVMDArea={n},{p}")], "--get", "EleZoom"])
    try:
        host = find_window("quenlark-viewer")
        time.sleep(0.5)
        xdo("mousemove", "--window", host, 20, 30)
        xdo("mousedown", 1)
        xdo("mousemove", "--window", host, 70, 70)
        xdo("mousemove", "--window", host, 120, 100)
        xdo("mouseup", 1)
        xdo("mousemove", "--window", host, 230, 175)  # area 1's centre
        xdo("mousedown", 1)
        xdo("mousemove", "--window", host, 250, 185)
        xdo("mousemove", "--window", host, 260, 195)
        xdo("mouseup", 1)
        xdo("keydown", "shift")
        xdo("mousemove", "--window", host, 10, 10)
        xdo("keyup", "shift")
        xdo("mousemove", "--window", host, 50, 50)
        for _ in range(4):
            xdo("click", 4)
        xdo("mousemove", "--window", host, 300, 20)
        xdo("click", "--repeat", 2, "--delay", 50, 1)
        xdo("mousemove", "--window", host, 100, 120)
        xdo("click", 3)
        menu = find_window("popup menu")
        g = geometry(menu)
        item_h = (g["HEIGHT"] - 4) // 2
        xdo("mousemove", "--window", menu, g["WIDTH"] // 2, 2 + item_h + item_h // 2)
        xdo("click", 1)
    finally:
        lines = session.communicate()
    out = "\n".join(lines)
    areas = [int(v) for v in re.findall(r"^call GetVMDArea -> 0x00000000 result=(-?\d+)$", out, re.M)]
    expect(areas[:4] == [20, 30, 120, 100], f"drawn area {areas[:4]}")
    expect(areas[4:] == [230, 170, 290, 220], f"moved area {areas[4:]}")
    expect("EleZoom=2" in lines, "four wheel steps do not give EleZoom 2")
    for want in ["event MouseDown 1 0 20 30", "event MouseMove 1 0 120 100", "event MouseUp 1 0 120 100",
                 "event MouseMove 0 1 10 10", "event DblClick 1 0 300 20", "event MouseDown 2 0 100 120",
                 "event MenuSelect 2"]:
        expect(want in lines, f"missing line: {want}")
    expect(lines.count("event MouseWheelEvent 4 0 50 50 120") == 4, "four wheel events")

    # The same pixels with both back ends: areas onto the window, the grid over the picture.
    y, x = np.mgrid[0:200, 0:280]
    Image.fromarray(np.stack([40 + x % 150, 30 + y % 170, 20 + (x * 7 + y * 3) % 180], -1).astype(np.uint8)).save(
        f"{work}/p.ppm")
    show = [*setup, "--set", "ImageFormat=1", "--set", "BackColor=0x400000", "--set", "ViewWidth=280",
            "--set", "ViewHeight=200", "--set", "ViewWidthPos=20", "--set", "ViewHeightPos=10",
            "--set", "VmdEnable=2", "--set", "VMDAreaInfo=2", "--set", "MaskAreaEnable=1",
            "--call", "SetMaskScale=30,100,4,3,30,25,2,1,1", "--call", "SetMaskArea=1,1,1",
            "--call", "SetMaskArea=4,3,1"]
    for n, (ptn, rect) in enumerate([(0, "10,10,50,40"), (1, "60,10,90,50"), (2, "110,10,150,50"),
                                     (3, "10,60,60,100"), (4, "70,60,120,100"), (0, "130,60,180,110")]):
        show += ["--call", f"SetVMDArea={n},{rect},{ptn}"]
    shots = {}
    for backend in ("headless", "x11"):
        path = f"{work}/{backend}.png"
        subprocess.run([viewer, "--registry", reg, *show, "--picture", f"{work}/p.ppm", "--seconds", "1",
                        "--picture", f"{work}/p.ppm", "--shot", path], check=True, timeout=60,
                       env=dict(os.environ, QUENLARK_WINDOW=backend), capture_output=True)
        shots[backend] = np.asarray(Image.open(path).convert("RGB")).astype(int)
    diff = np.argwhere((shots["headless"] != shots["x11"]).any(-1))
    expect(shots["headless"].shape == shots["x11"].shape and len(diff) == 0,
           f"x11 shot differs from headless at {len(diff)} pixels, first {diff[:3].tolist()}")
    expect(len(np.unique(shots["x11"].reshape(-1, 3), axis=0)) > 100, "the x11 shot shows no picture")

    # The window manager's close ends the run at once, the control released.
    session.start(["--size", "200x150", "--seconds", "60", "--get", "EleZoom"])
    try:
        session.wait_for("size 200x150")
        wm_close(find_window("quenlark-viewer"))
        session.run.wait(timeout=20)
    finally:
        lines = session.communicate()
    expect(session.run.returncode == 0, f"exit status {session.run.returncode} after the close")
    expect(lines[-1:] == ["close"] and "seconds 60" in lines and "EleZoom=1" not in lines,
           f"the close did not end the run: {lines}")

session.finish()

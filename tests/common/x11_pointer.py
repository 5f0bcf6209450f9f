"""The real pointer under X for the tests that drive the viewer's window with
xdotool (no window manager: the viewer's window sits at the screen origin).

A script calls `require_display()` first (exit 77 without DISPLAY), makes a
`Session(viewer, work)` (registers the build's modules in a registry of its
own), starts the viewer with `session.start(args)`, waits for its lines with
`session.wait_for`, moves the pointer with `xdo`, `drag` and `click` on the
window `find_window` gives, and collects failures with `session.expect`;
`finish()` prints them and exits. `wm_close` sends the close request a window
manager sends.
"""
import ctypes
import ctypes.util
import os
import re
import subprocess
import sys
import time


def require_display():
    if not os.environ.get("DISPLAY"):
        print("no display")
        sys.exit(77)


def xdo(*args):
    """One xdotool command, then a short pause for the viewer to take it."""
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=20)
    time.sleep(0.15)


def find_window(name, timeout_s=15):
    """The id of the visible window titled exactly name."""
    end = time.time() + timeout_s
    while time.time() < end:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], capture_output=True,
                             text=True).stdout.split()
        if out:
            return out[0]
        time.sleep(0.1)
    raise SystemExit(f"FAIL: no window named {name}")


def wait_for(run, lines, text, timeout_s=30):
    """Reads the viewer's lines (run: its Popen with text stdout) into lines
    until one starts with text."""
    end = time.time() + timeout_s
    while time.time() < end:
        line = run.stdout.readline()
        if not line:
            break
        lines.append(line.rstrip("\n"))
        if lines[-1].startswith(text):
            return
    raise SystemExit(f"FAIL: no line {text!r}; so far: {lines}")


def geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    return {k: int(v) for k, v in re.findall(r"^(\w+)=(\d+)$", out, re.M)}


def drag(window, points):
    xdo("mousemove", "--window", window, *points[0])
    xdo("mousedown", 1)
    for p in points[1:]:
        xdo("mousemove", "--window", window, *p)
    xdo("mouseup", 1)


def click(window, point, button=1):
    xdo("mousemove", "--window", window, *point)
    xdo("click", button)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def wm_close(window):
    """Sends WM_PROTOCOLS / WM_DELETE_WINDOW to the window, as a window manager's close does."""
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(None)
    if not dpy:
        raise SystemExit("FAIL: cannot open the display")
    e = _Event()
    e.xclient.type = 33  # ClientMessage
    e.xclient.window = int(window)
    e.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    e.xclient.format = 32
    e.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(e))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


class Session:
    """A registry of its own in work, and the viewer runs that use it."""

    def __init__(self, viewer, work):
        self.viewer = viewer
        self.env = dict(os.environ, QUENLARK_WINDOW="x11")
        self.reg = f"{work}/reg"
        self.failures = []
        self.lines = []
        self.run = None
        subprocess.run([viewer, "--registry", self.reg, "register"], check=True, env=self.env, capture_output=True,
                       timeout=60)

    def start(self, args):
        """Starts the viewer with args; its lines are read with wait_for and communicate."""
        self.lines = []
        self.run = subprocess.Popen([self.viewer, "--registry", self.reg, *args], env=self.env,
                                    stdout=subprocess.PIPE, text=True, bufsize=1)
        return self.run

    def wait_for(self, text, timeout_s=30):
        """Reads the viewer's lines until one starts with text."""
        wait_for(self.run, self.lines, text, timeout_s)

    def communicate(self, timeout_s=60):
        """Waits for the viewer to end; all its lines (printed too)."""
        try:
            out, _ = self.run.communicate(timeout=timeout_s)
            self.lines += out.splitlines()
        finally:
            if self.run.poll() is None:
                self.run.kill()
                self.run.wait()
        print("\n".join(self.lines))
        return self.lines

    def stop(self):
        if self.run and self.run.poll() is None:
            self.run.kill()
            self.run.wait()

    def expect(self, cond, what):
        if not cond:
            self.failures.append(what)

    def finish(self):
        if self.failures:
            print("FAIL:\n  " + "\n  ".join(self.failures))
            sys.exit(1)
        print("ok")
        sys.exit(0)

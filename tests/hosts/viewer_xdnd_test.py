#!/usr/bin/python3
"""Drops from another X client onto the control, written from the XDND
protocol (version 5) alone with python-xlib: the viewer's control reports
OLEDragOver and OLEDragDrop with the Camera format's text and the source sees
XdndStatus and XdndFinished; old versions and unknown sources are ignored;
a thousand positions in one drag fetch the data once; a source that never
answers the selection request gets a refused drop after about 2 s."""
import os
import re
import subprocess
import sys
import tempfile
import time

try:
    from Xlib import X, Xatom, display
    from Xlib.protocol import event
except ImportError:
    sys.exit(77)

if not os.environ.get("DISPLAY"):
    sys.exit(77)

d = display.Display()
A = lambda name: d.intern_atom(name)
XdndAware, XdndEnter, XdndPosition, XdndStatus = A("XdndAware"), A("XdndEnter"), A("XdndPosition"), A("XdndStatus")
XdndLeave, XdndDrop, XdndFinished, XdndSelection = A("XdndLeave"), A("XdndDrop"), A("XdndFinished"), A("XdndSelection")
XdndActionMove = A("XdndActionMove")
LOCAL, CAMERA = A("KR-TN40 Local DnD"), A("KQ-TN40 Camera DnD")
root = d.screen().root
src = root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
answers = {}      # target atom -> bytes the source hands out
requests = []     # the targets asked for


def send(to, kind, data):
    ev = event.ClientMessage(window=to, client_type=kind, data=(32, data))
    to.send_event(ev, event_mask=0)
    d.flush()


def pump(until, timeout):
    """Handles events (answering selection requests) until until(ev) or timeout."""
    end = time.time() + timeout
    while time.time() < end:
        while d.pending_events():
            ev = d.next_event()
            if ev.type == X.SelectionRequest:
                requests.append(ev.target)
                if ev.target in answers:
                    ev.requestor.change_property(ev.property, ev.target, 8, answers[ev.target])
                    prop = ev.property
                else:
                    prop = X.NONE
                note = event.SelectionNotify(time=ev.time, requestor=ev.requestor, selection=ev.selection,
                                             target=ev.target, property=prop)
                ev.requestor.send_event(note, event_mask=0)
                d.flush()
            elif until(ev):
                return ev
        time.sleep(0.005)
    return None


def status():
    return pump(lambda ev: ev.type == X.ClientMessage and ev.client_type == XdndStatus, 10)


def aware_window():
    for w in root.query_tree().children:
        if w.get_full_property(XdndAware, Xatom.ATOM):
            return w
    return None


def main():
    viewer = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        proc = subprocess.Popen([viewer, "--registry", os.path.join(tmp, "reg"), "register", "--size", "320x240",
                                 "--seconds", "40"], stdout=subprocess.PIPE, text=True, cwd=tmp)
        try:
            target = None
            for _ in range(500):
                target = aware_window()
                if target:
                    break
                time.sleep(0.02)
            if not target:
                sys.exit("no XdndAware window")
            g = target.get_geometry()
            at = target.translate_coords(root, 0, 0)
            x, y = at.x + 60, at.y + 60
            src.set_selection_owner(XdndSelection, X.CurrentTime)
            answers[CAMERA] = b"camera text"

            # An old version and an unknown source get no answer.
            send(target, XdndEnter, [src.id, 2 << 24, LOCAL, CAMERA, 0])
            send(target, XdndPosition, [src.id, 0, (x << 16) | y, X.CurrentTime, XdndActionMove])
            send(target, XdndPosition, [0x7ffffff, 0, (x << 16) | y, X.CurrentTime, XdndActionMove])
            if pump(lambda ev: ev.type == X.ClientMessage and ev.client_type == XdndStatus, 1.0):
                sys.exit("answered an ignored drag")

            # A drag offering Local then Camera, a thousand positions.
            send(target, XdndEnter, [src.id, 5 << 24, LOCAL, CAMERA, 0])
            for i in range(1000):
                send(target, XdndPosition, [src.id, 0, ((x + i % 50) << 16) | y, X.CurrentTime, XdndActionMove])
                st = status()
                if not st or not (st.data[1][1] & 1):
                    sys.exit("position %d not accepted: %s" % (i, st))
            send(target, XdndDrop, [src.id, 0, X.CurrentTime, 0, 0])
            fin = pump(lambda ev: ev.type == X.ClientMessage and ev.client_type == XdndFinished, 10)
            if not fin or not (fin.data[1][1] & 1):
                sys.exit("no accepted XdndFinished: %s" % fin)
            if requests.count(CAMERA) != 1:
                sys.exit("the data was asked for %d times" % requests.count(CAMERA))

            # A source that never answers: the drop is refused after about 2 s.
            answers.clear()
            silent = root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
            silent.set_selection_owner(XdndSelection, X.CurrentTime)
            d.flush()
            send(target, XdndEnter, [silent.id, 5 << 24, CAMERA, 0, 0])
            send(target, XdndPosition, [silent.id, 0, (x << 16) | y, X.CurrentTime, XdndActionMove])
            start = time.time()
            send(target, XdndDrop, [silent.id, 0, X.CurrentTime, 0, 0])
            # Nobody answers the silent window's requests (it is not read here).
            fin = None
            end = time.time() + 10
            while time.time() < end and not fin:
                while d.pending_events():
                    ev = d.next_event()
                    if ev.type == X.ClientMessage and ev.client_type == XdndFinished:
                        fin = ev
                time.sleep(0.01)
            if not fin or (fin.data[1][1] & 1):
                sys.exit("the silent source's drop: %s" % fin)
            if time.time() - start < 1.5:
                sys.exit("refused after %.2f s, before the wait" % (time.time() - start))
        finally:
            time.sleep(0.5)
            proc.terminate()  # its lines are flushed one by one
            out, _ = proc.communicate(timeout=60)
        over = re.findall(r"^event OLEDragOver (\d+) (.*) (\d+)$", out, re.M)
        drops = re.findall(r"^event OLEDragDrop (\d+) (.*)$", out, re.M)
        if len(over) < 999 or any(o != ("49153", "camera text", "2") for o in over[:999]):
            sys.exit("OLEDragOver: %d, first %s" % (len(over), over[:1]))
        if drops != [("49153", "camera text")]:
            sys.exit("OLEDragDrop: %s" % drops)


if __name__ == "__main__":
    main()

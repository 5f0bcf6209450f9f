#!/usr/bin/python3
"""An XDND (version 5) drop target written from the protocol with
python-xlib: a 200 x 200 window at X, Y that accepts every drag, converts
XdndSelection to the first offered type named on the command line at the
drop, prints "dropped TYPE TEXT" and answers XdndFinished."""
import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event

x, y, wanted = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
d = display.Display()
A = d.intern_atom
root = d.screen().root
win = root.create_window(x, y, 200, 200, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask,
                         override_redirect=True, background_pixel=d.screen().white_pixel)
win.change_property(A("XdndAware"), Xatom.ATOM, 32, [5])
win.map()
d.sync()
print("ready", flush=True)
source = None
types = []
end = time.time() + 60
while time.time() < end:
    ev = d.next_event()
    if ev.type == X.ClientMessage:
        kind = d.get_atom_name(ev.client_type)
        data = ev.data[1]
        if kind == "XdndEnter":
            source = data[0]
            types = [t for t in data[2:5] if t]
            if data[1] & 1:
                src = d.create_resource_object("window", source)
                types = src.get_full_property(A("XdndTypeList"), Xatom.ATOM).value
            print("enter", " ".join(d.get_atom_name(t) for t in types), flush=True)
        elif kind == "XdndPosition":
            reply = event.ClientMessage(window=d.create_resource_object("window", data[0]),
                                        client_type=A("XdndStatus"),
                                        data=(32, [win.id, 1, 0, 0, data[4]]))
            d.create_resource_object("window", data[0]).send_event(reply)
            d.flush()
        elif kind == "XdndDrop":
            win.convert_selection(A("XdndSelection"), A(wanted), A("DROPPED"), data[2])
            d.flush()
        elif kind == "XdndLeave":
            print("leave", flush=True)
    elif ev.type == X.SelectionNotify:
        text = b""
        if ev.property != X.NONE:
            prop = win.get_full_property(ev.property, X.AnyPropertyType)
            text = bytes(prop.value) if prop else b""
        print("dropped", wanted, text.decode("utf-8", "replace"), flush=True)
        reply = event.ClientMessage(window=d.create_resource_object("window", source), client_type=A("XdndFinished"),
                                    data=(32, [win.id, 1, A("XdndActionMove"), 0, 0]))
        d.create_resource_object("window", source).send_event(reply)
        d.flush()
        time.sleep(0.2)
        break

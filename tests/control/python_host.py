"""A host of the control written with ctypes only: it registers the module in
a temporary registry store, finds the class by ProgID in the store's text,
loads the registered module and creates the control through its exports,
plain and aggregated inside an outer object made here."""
import ctypes
import os
import re
import sys
import tempfile

HRESULT = ctypes.c_int32
S_OK, S_FALSE = 0, 1
CLASS_E_NOAGGREGATION = -2147221232  # 0x80040110


class GUID(ctypes.Structure):
    _fields_ = [("d1", ctypes.c_uint32), ("d2", ctypes.c_uint16), ("d3", ctypes.c_uint16),
                ("d4", ctypes.c_uint8 * 8)]

    @staticmethod
    def parse(text):
        h = text.strip("{}").replace("-", "")
        g = GUID(int(h[0:8], 16), int(h[8:12], 16), int(h[12:16], 16))
        for i in range(8):
            g.d4[i] = int(h[16 + 2 * i:18 + 2 * i], 16)
        return g

    def __eq__(self, other):
        return bytes(self) == bytes(other)


IID_IUnknown = GUID.parse("{00000000-0000-0000-C000-000000000046}")
IID_IClassFactory = GUID.parse("{00000001-0000-0000-C000-000000000046}")
IID_IDispatch = GUID.parse("{00020400-0000-0000-C000-000000000046}")
IID_IPersistStreamInit = GUID.parse("{7FD52380-4E07-101B-AE2D-08002B2EC713}")

QI = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, ctypes.POINTER(GUID), ctypes.POINTER(ctypes.c_void_p))
ADDREF = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p)
CREATE = ctypes.CFUNCTYPE(HRESULT, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(GUID),
                          ctypes.POINTER(ctypes.c_void_p))


def method(obj, slot, proto):
    vtable = ctypes.cast(ctypes.c_void_p.from_address(obj).value, ctypes.POINTER(ctypes.c_void_p))
    return proto(vtable[slot])


def query(obj, iid):
    out = ctypes.c_void_p()
    hr = method(obj, 0, QI)(obj, ctypes.byref(iid), ctypes.byref(out))
    return hr, out.value


def release(obj):
    return method(obj, 2, ADDREF)(obj)


def check(cond, what):
    if not cond:
        print("FAIL:", what)
        sys.exit(1)
    print("ok:", what)


def registry_value(text, key, name="@"):
    section = re.search(r"^\[" + re.escape(key) + r"\]\n((?:[^\[\n].*\n?)*)", text, re.M | re.I)
    if not section:
        return None
    for line in section.group(1).splitlines():
        lhs, _, rhs = line.partition("=")
        if lhs.strip().strip('"') == name:
            return rhs.strip()[1:-1].replace('\\"', '"').replace("\\\\", "\\")
    return None


def main():
    module_path = os.path.realpath(sys.argv[1])
    tmp = tempfile.mkdtemp()
    registry = os.path.join(tmp, "registry")
    os.environ["QUENLARK_REGISTRY"] = registry
    lib = ctypes.CDLL(module_path)
    check(lib.DllRegisterServer() == S_OK, "DllRegisterServer")
    text = open(registry).read()
    clsid_text = registry_value(text, r"HKCR\QuenlarkCam.QuenlarkCtrl\CLSID")
    check(clsid_text is not None, "ProgID QuenlarkCam.QuenlarkCtrl names a class")
    check(registry_value(text, r"HKCR\QuenlarkCam.QuenlarkCtrl.1\CLSID") == clsid_text, "versioned ProgID too")
    server = registry_value(text, "HKCR\\CLSID\\" + clsid_text + "\\InprocServer32")
    check(server == module_path, "InprocServer32 is the module's absolute path")
    check(registry_value(text, "HKCR\\CLSID\\" + clsid_text + "\\InprocServer32", "ThreadingModel") == "Apartment",
          "apartment threading")

    module = ctypes.CDLL(server)
    module.DllGetClassObject.argtypes = [ctypes.POINTER(GUID), ctypes.POINTER(GUID), ctypes.POINTER(ctypes.c_void_p)]
    clsid = GUID.parse(clsid_text)
    factory = ctypes.c_void_p()
    check(module.DllGetClassObject(ctypes.byref(clsid), ctypes.byref(IID_IClassFactory),
                                   ctypes.byref(factory)) == S_OK, "class factory")
    create = method(factory.value, 3, CREATE)

    # Plain.
    disp = ctypes.c_void_p()
    check(create(factory.value, None, ctypes.byref(IID_IDispatch), ctypes.byref(disp)) == S_OK, "create plain")
    hr, persist = query(disp.value, IID_IPersistStreamInit)
    check(hr == S_OK, "plain control answers IPersistStreamInit")
    release(persist)
    check(module.DllCanUnloadNow() == S_FALSE, "module busy while the control lives")
    check(release(disp.value) == 0, "final release")

    # Aggregated: an outer object whose QueryInterface hands other interfaces to the inner unknown.
    state = {"refs": 1, "queries": 0, "inner": None}

    @QI
    def outer_qi(this, riid, ppv):
        state["queries"] += 1
        if riid.contents == IID_IUnknown:
            ppv[0] = this
            state["refs"] += 1
            return S_OK
        return method(state["inner"], 0, QI)(state["inner"], riid, ppv)

    @ADDREF
    def outer_addref(this):
        state["refs"] += 1
        return state["refs"]

    @ADDREF
    def outer_release(this):
        state["refs"] -= 1
        return state["refs"]

    vtable = (ctypes.c_void_p * 3)(ctypes.cast(outer_qi, ctypes.c_void_p), ctypes.cast(outer_addref, ctypes.c_void_p),
                                   ctypes.cast(outer_release, ctypes.c_void_p))
    outer = ctypes.c_void_p(ctypes.addressof(vtable))
    outer_ptr = ctypes.addressof(outer)
    inner = ctypes.c_void_p()
    check(create(factory.value, outer_ptr, ctypes.byref(IID_IDispatch), ctypes.byref(inner)) == CLASS_E_NOAGGREGATION,
          "aggregation asks for IUnknown")
    check(create(factory.value, outer_ptr, ctypes.byref(IID_IUnknown), ctypes.byref(inner)) == S_OK,
          "create aggregated")
    state["inner"] = inner.value
    hr, idisp = query(inner.value, IID_IDispatch)
    check(hr == S_OK and state["refs"] == 2, "inner interface counts on the outer object")
    hr, identity = query(idisp, IID_IUnknown)
    check(hr == S_OK and identity == outer_ptr and state["queries"] == 1, "QueryInterface delegates to the outer")
    release(identity)
    release(idisp)
    check(state["refs"] == 1, "references back on the outer")
    check(release(inner.value) == 0, "inner released")
    release(factory.value)
    check(module.DllCanUnloadNow() == S_OK, "module can unload")

    check(lib.DllUnregisterServer() == S_OK, "DllUnregisterServer")
    text = open(registry).read()
    check(registry_value(text, "HKCR\\CLSID\\" + clsid_text) is None and clsid_text not in text,
          "class key and type library gone")


if __name__ == "__main__":
    main()

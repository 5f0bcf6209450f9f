"""Runs the kernel-warp tool on numpy pictures for the comparison scripts."""
import os
import subprocess
import sys
import tempfile

import numpy as np

ALL_TYPES = [0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21]
DTYPES = {0: np.uint8, 1: np.float32, 2: np.uint16}


def channels(t):
    layout = t & 7
    return 1 if layout == 0 else 3 if layout in (1, 3) else 4


def dtype(t):
    return DTYPES[t >> 3]


SKIPPED = 77  # the exit status ctest reads as a skipped test


class Tool:
    """The tool at path, running every call through one kernel variant: argv[2]
    of the check script, 0 when absent. A variant this processor lacks ends the
    check as skipped."""

    def __init__(self, path, variant=None):
        self.path = path
        self.variant = int(sys.argv[2]) if variant is None and len(sys.argv) > 2 else (variant or 0)
        self.dir = tempfile.TemporaryDirectory()

    def run(self, src, *args, expect_status=0):
        """Maps src (h, w[, c]) through the tool; returns the output array."""
        inp = os.path.join(self.dir.name, "in.npy")
        out = os.path.join(self.dir.name, "out.npy")
        if os.path.exists(out):
            os.remove(out)
        np.save(inp, np.ascontiguousarray(src))
        cmd = [self.path, inp, out] + [str(a) for a in args] + ["--variant", str(self.variant)]
        r = subprocess.run(cmd, capture_output=True, text=True)
        if "lacks" in r.stderr:
            print("variant %d skipped: %s" % (self.variant, r.stderr.strip()))
            sys.exit(SKIPPED)
        status = int(r.stdout.split()[1]) if r.stdout.startswith("status") else None
        if status != expect_status:
            sys.exit("%s: status %s (%s)" % (" ".join(cmd), status, r.stderr.strip()))
        return np.load(out)


def coeff_text(c):
    """Coefficients as text that reads back to the very same doubles."""
    return ",".join(repr(float(v)) for v in c)


def finish(failures, checked):
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (checked - len(failures), len(failures)))
    sys.exit(1 if failures else 0)

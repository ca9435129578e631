#!/usr/bin/env python3
"""The real Corvane program on an X server loads a backup written to several files at once: the
three files are chosen together in Load's file dialog by the keyboard, the version and set
dialogs are answered, the scan fills the object tree, and the window's title names the set.
Pictures of every step go to the screenshot folder.

Usage: xvfb_stripes.py PROGRAM SCREENSHOT_DIR STRIPE...
Exit status 0 passed, 1 failed, 77 skipped (a stripe missing, or no xvfb-run, xdotool or xwd).
"""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xvfb_smoke  # noqa: E402
import xwdimage  # noqa: E402
from xvfb_smoke import Failure, SKIP, tool  # noqa: E402


class Stripes(xvfb_smoke.Smoke):
    def __init__(self, program, stripes, shots, work):
        super().__init__(program, stripes[0], shots, work, 1)
        self.stripes = stripes

    def shot(self, name):
        self.step += 1
        path = os.path.join(self.shots, "xvfb-stripes-%d-%s.png" % (self.step, name))
        xwdimage.write_png(self.screen_picture(), path)
        return path

    def run(self):
        self.start()
        main = self.wait_main_alone()
        before = self.still_picture(main, "the main window at rest")

        # Load takes several files: the folder first, then the three names quoted in one line.
        self.keys("ctrl+o")
        chooser = self.wait_window("^Open$", "the file dialog")
        folder = os.path.dirname(self.stripes[0])
        tool("xdotool", "type", "--delay", "5", folder)
        self.keys("Return")
        names = " ".join('"%s"' % os.path.basename(s) for s in self.stripes)
        tool("xdotool", "type", "--delay", "5", names)
        self.shot("file-dialog-three-files")
        self.keys("Return")
        self.wait_gone(chooser, "the file dialog")

        version = self.wait_window("^Tarnwell Brackmoor$", "the version dialog")
        self.keys("Return")
        self.wait_gone(version, "the version dialog")
        sets = self.wait_window("^Brackmoor$", "the backup-set dialog")
        self.shot("set-dialog")
        self.keys("Return")
        self.wait_gone(sets, "the backup-set dialog")

        # Read together, nothing is said about a stripe: the next window is the progress dialog.
        title = self.close_complete_recovery(main, version)
        self.picture_filled_tree(main, before)
        print("window title: %s" % title)
        if "Set 1, Full, " not in title:
            raise Failure("the title does not name the loaded set: %s" % title)

        self.keys("ctrl+q")
        self.wait_window("^Tarnwell Brackmoor$", "the close question")
        self.keys("alt+y")
        if self.process.wait(timeout=xvfb_smoke.EXIT_TIMEOUT) != 0:
            raise Failure("Corvane ended with status %d" % self.process.returncode)


def inside(program, shots, stripes):
    work = tempfile.mkdtemp(prefix="corvane-stripes-")
    status = xvfb_smoke.run_reporting(Stripes(program, stripes, shots, work), work)
    if status == 0:
        print("stripes loaded together; pictures in %s" % shots)
    return status


def main(argv):
    if len(argv) >= 2 and argv[1] == "--inside":
        return inside(argv[2], argv[3], argv[4:])
    if len(argv) < 4:
        print(__doc__)
        return 2
    program, shots, stripes = argv[1], argv[2], argv[3:]
    if not all(os.path.isfile(s) for s in stripes):
        print("skipped: a stripe is not there")
        return SKIP
    missing = xvfb_smoke.missing_tools()
    if missing:
        print(missing)
        return SKIP
    os.makedirs(shots, exist_ok=True)
    return xvfb_smoke.run_on_xvfb(__file__, [program, shots] + stripes)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

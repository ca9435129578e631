#!/usr/bin/env python3
"""Smoke test of the real Corvane program on an X server (Xvfb, Qt's xcb platform): it starts,
its main window maps, Load goes through the real file, version and backup-set dialogs by the
keyboard, the recovery progress dialog follows the scan, the object tree is filled, and Exit
ends the process. Pictures of every step go to the screenshot folder.

Usage: xvfb_smoke.py PROGRAM BACKUP.bak SCREENSHOT_DIR
BACKUP is a Northwind backup written by SQL Server 2008 whose first set is to be recovered.
The whole run is by the keyboard, on a 1024x700 screen, at scale factors 1 and 2.
Exit status 0 passed, 1 failed, 77 skipped (no backup file, or no xvfb-run, xdotool or xwd).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwdimage  # noqa: E402

SKIP = 77
MAIN_TITLE = "Tarnwell Brackmoor - v4.10"
# Sanitizer builds start and scan several times slower than a normal build.
MAP_TIMEOUT = 60
SCAN_TIMEOUT = 180
EXIT_TIMEOUT = 15
# The tree's rows on the main window (at scale factor 1), left of where any centred dialog can
# reach, and below the toolbar (whose Export button changes when a scan completes).
TREE_REGION = (0, 150, 190, 500)
TREE_CHANGED_PIXELS = 100
# The screen the program meets, a small laptop's, and the scale factors it is run at there.
SCREEN = "1024x700x24"
SCALES = (1, 2)
# How often a wait looks again, and how many equal pictures in a row make a window still.
POLL = 0.2
STILL_PICTURES = 3


class Failure(Exception):
    pass


def tool(*args, timeout=30, check=True):
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise Failure("%s failed: %s" % (" ".join(args), done.stderr.strip()))
    return done.stdout


class Smoke:
    def __init__(self, program, backup, shots, work, scale):
        self.scale = scale
        x0, y0, x1, y1 = TREE_REGION
        self.tree_region = (x0, y0 * scale, x1 * scale, min(y1 * scale, 680))
        self.program = program
        self.backup = backup
        self.shots = shots
        self.work = work
        self.process = None
        self.step = 0

    # ---- windows

    def visible(self, pattern):
        out = tool("xdotool", "search", "--onlyvisible", "--name", pattern, check=False)
        return [w for w in out.split() if w.isdigit()]

    def wait_window(self, pattern, what, timeout=MAP_TIMEOUT, exclude=()):
        """The first visible window whose title matches, once it has the focus and is painted.
        Keys sent after the focus has moved reach the window in order, whatever it still has
        to draw; the wait for its paint is for the pictures."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.check_running(what)
            found = [w for w in self.visible(pattern) if w not in exclude]
            if found:
                tool("xdotool", "windowfocus", "--sync", found[0])
                self.wait_painted(found[0], what, end)
                return found[0]
            time.sleep(POLL)
        raise Failure("%s did not appear within %d s" % (what, timeout))

    def wait_painted(self, window, what, end):
        # Qt maps a window before its first paint: until then it is one colour.
        while True:
            self.check_running(what)
            try:
                if not xwdimage.uniform(self.window_picture(window)):
                    return
            except ValueError:
                pass  # unmapped between the search and the dump: looked at again
            if time.monotonic() >= end:
                raise Failure("%s was not painted in time" % what)
            time.sleep(POLL)

    def title_of(self, window):
        return tool("xdotool", "getwindowname", window).strip()

    def wait_title(self, window, test, what, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.check_running(what)
            title = self.title_of(window)
            if test(title):
                return title
            time.sleep(POLL)
        raise Failure("%s did not come within %d s (the title reads %r)" % (what, timeout, self.title_of(window)))

    def still_picture(self, window, what, timeout=MAP_TIMEOUT, differs_from=None, region=None):
        """A picture of the window once it has stopped changing: the same STILL_PICTURES times
        in a row. With `differs_from`, only once `region` differs from it by TREE_CHANGED_PIXELS
        pixels or more (a page of rows shown, not the list cleared for it)."""
        end = time.monotonic() + timeout
        same = 0
        last = None
        while time.monotonic() < end:
            self.check_running(what)
            picture = self.window_picture(window)
            if last is not None and picture.rgb == last.rgb and (picture.width, picture.height) == (last.width, last.height):
                same += 1
            else:
                same = 1
            last = picture
            changed = differs_from is None or xwdimage.changed_pixels(differs_from, picture, *region) >= TREE_CHANGED_PIXELS
            if same >= STILL_PICTURES and changed:
                return picture
            time.sleep(POLL)
        raise Failure("%s did not come within %d s" % (what, timeout))

    def wait_gone(self, window, what, timeout=MAP_TIMEOUT):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.check_running(what)
            if window not in self.visible("."):
                return
            time.sleep(0.2)
        raise Failure("%s did not close within %d s" % (what, timeout))

    def keys(self, *names):
        tool("xdotool", "key", "--clearmodifiers", "--delay", "60", *names)

    def check_running(self, what):
        if self.process.poll() is not None:
            raise Failure("Corvane ended (status %d) while waiting for %s" % (self.process.returncode, what))

    # ---- pictures

    def window_picture(self, window):
        data = subprocess.run(["xwd", "-id", window, "-silent"], capture_output=True, timeout=30).stdout
        return xwdimage.read_xwd(data)

    def screen_picture(self):
        # A dump of the root window shows Qt's dialogs black on Xvfb, while a dump of the
        # dialog itself holds its picture: every visible window is dumped by itself and laid
        # over the root, bottom-most first (xwininfo lists the top-most first).
        data = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, timeout=30).stdout
        screen = xwdimage.read_xwd(data)
        visible = set(self.visible("."))
        tree = tool("xwininfo", "-root", "-children")
        right = bottom = 1
        for line in reversed(tree.splitlines()):
            m = re.match(r"\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)\s*$", line)
            if not m or str(int(m.group(1), 16)) not in visible:
                continue
            try:
                picture = self.window_picture(str(int(m.group(1), 16)))
            except (ValueError, subprocess.SubprocessError):
                continue
            left, top = int(m.group(6)), int(m.group(7))
            screen = xwdimage.paste(screen, picture, left, top)
            right = max(right, left + picture.width)
            bottom = max(bottom, top + picture.height)
        # Only the part of the screen the program's windows cover.
        return xwdimage.crop(screen, 0, 0, right, bottom)

    def shot(self, name):
        self.step += 1
        path = os.path.join(self.shots, "xvfb-smoke-x%d-%d-%s.png" % (self.scale, self.step, name))
        xwdimage.write_png(self.screen_picture(), path)
        return path

    # ---- the run

    def start(self):
        env = dict(os.environ)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "HOME": self.work,
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "XDG_CACHE_HOME": os.path.join(self.work, "cache"),
            "XDG_STATE_HOME": os.path.join(self.work, "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.work, "runtime"),
            "QT_SCALE_FACTOR": str(self.scale),
        })
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env.pop("QT_QPA_PLATFORMTHEME", None)  # Qt's own file dialog, which xdotool can type into
        self.output = open(os.path.join(self.work, "corvane.out"), "w+")
        self.process = subprocess.Popen([self.program], env=env, cwd=self.work, stdout=self.output,
                                        stderr=subprocess.STDOUT)

    def run(self):
        self.start()
        main = self.wait_main_alone()
        before = self.still_picture(main, "the main window at rest")
        self.shot("main-window")

        # Load by its key, the path typed into the file dialog.
        self.keys("ctrl+o")
        chooser = self.wait_window("^Open$", "the file dialog")
        tool("xdotool", "type", "--delay", "5", self.backup)
        self.shot("file-dialog")
        self.keys("Return")
        self.wait_gone(chooser, "the file dialog")

        # The version dialog opens on the version the file says; the set dialog on its first set.
        version = self.wait_window("^Tarnwell Brackmoor$", "the version dialog")
        self.shot("version-dialog")
        self.keys("Return")
        self.wait_gone(version, "the version dialog")

        sets = self.wait_window("^Brackmoor$", "the backup-set dialog")
        self.shot("set-dialog")
        self.keys("Return")
        self.wait_gone(sets, "the backup-set dialog")

        self.close_complete_recovery(main, version)
        filled, changed, tree = self.picture_filled_tree(main, before)
        print("object tree filled: %d pixels of its rows changed; picture %s" % (changed, tree))

        # The tree has the keys once the recovery is over: to the Tables folder, open it, and
        # choose Orders by typing its name; its first page of rows comes. The search passes
        # Categories and Order Details on the way, and a table chosen while another is still
        # read gives the choice back to that one: the keys come slowly enough for each page to
        # be shown before the next key, and within the tree's search interval, as one name.
        self.keys("Home", "Down", "Down", "Right")
        tool("xdotool", "type", "--delay", "120", "dbo.Orders")
        first_page = self.still_picture(main, "the first page of dbo.Orders", SCAN_TIMEOUT,
                                        differs_from=filled, region=self.list_region(filled))
        self.shot("orders-page-1")
        # Tab to the record list, Page Down to the second page. ">" is enabled in the same
        # step that shows a page, so the still picture of page 1 says Page Down will turn it.
        self.keys("Tab", "Next")
        region = self.list_region(first_page)
        try:
            turned_page = self.still_picture(main, "the second page", SCAN_TIMEOUT, differs_from=first_page,
                                             region=region)
        except Failure:
            raise Failure("Page Down in the record list did not turn the page within %d s" % SCAN_TIMEOUT)
        second = self.shot("orders-page-2")
        turned = xwdimage.changed_pixels(first_page, turned_page, *region)
        print("Page Down turned the page: %d pixels of the list changed; picture %s" % (turned, second))

        # Exit by its key, and its confirmation.
        self.keys("ctrl+q")
        self.wait_window("^Tarnwell Brackmoor$", "the close question")
        self.shot("close-question")
        self.keys("alt+y")
        try:
            status = self.process.wait(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("Corvane still runs %d s after Exit was confirmed" % EXIT_TIMEOUT)
        if status != 0:
            raise Failure("Corvane ended with status %d" % status)

    def wait_main_alone(self):
        main = self.wait_window("^%s$" % re.escape(MAIN_TITLE), "the main window")
        # The splash screen closes by itself; the main window is pictured once it is alone.
        end = time.monotonic() + MAP_TIMEOUT
        while set(self.visible(".")) - {main}:
            self.check_running("the splash screen to close")
            if time.monotonic() >= end:
                raise Failure("the splash screen did not close within %d s" % MAP_TIMEOUT)
            time.sleep(POLL)
        tool("xdotool", "windowfocus", "--sync", main)
        return main

    def close_complete_recovery(self, main, version):
        """Waits for the recovery to complete, pictures its dialog and closes it by Return.
        The window's title names the set once the tree is filled, and the program fills the
        tree in the same step as the dialog's button becomes Close: a Return sent after that
        closes, never asks to stop. Gives the title."""
        progress = self.wait_window("^Tarnwell Brackmoor$", "the recovery progress dialog", exclude={version})
        title = self.wait_title(main, lambda t: t.startswith(MAIN_TITLE + " - "), "the end of the recovery",
                                SCAN_TIMEOUT)
        self.still_picture(progress, "the complete recovery's dialog")
        self.shot("progress-dialog")
        tool("xdotool", "windowfocus", "--sync", progress)
        self.keys("Return")
        self.wait_gone(progress, "the recovery progress dialog")
        tool("xdotool", "windowfocus", "--sync", main)
        return title

    def picture_filled_tree(self, main, before):
        """The main window once still after the recovery, checked against `before` (its picture
        before Load): the tree's rows have changed. Gives the picture, the pixels changed and
        the screenshot's path."""
        filled = self.still_picture(main, "the filled object tree")
        path = self.shot("object-tree")
        changed = xwdimage.changed_pixels(before, filled, *self.tree_region)
        if changed < TREE_CHANGED_PIXELS:
            raise Failure("the object tree is still empty after the dialog closed (%d pixels changed)" % changed)
        return filled, changed, path

    def list_region(self, picture):
        # The right side of the window, below the toolbar and above the paging row.
        s = self.scale
        return (int(300 * s), int(170 * s), picture.width - 10, picture.height - int(60 * s))

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if getattr(self, "output", None):
            self.output.seek(0)
            text = self.output.read()
            if text.strip():
                print("---- Corvane's output\n" + text.rstrip())
            self.output.close()


def inside(program, backup, shots):
    for scale in SCALES:
        status = inside_at(program, backup, shots, scale)
        if status != 0:
            return status
    print("smoke test passed at scale factors %s; pictures in %s" % (", ".join(map(str, SCALES)), shots))
    return 0


def inside_at(program, backup, shots, scale):
    work = tempfile.mkdtemp(prefix="corvane-smoke-")
    status = run_reporting(Smoke(program, backup, shots, work, scale), work)
    if status == 0:
        print("scale factor %d passed" % scale)
    return status


def run_reporting(run, work):
    """Runs one drive of the program; a failure is printed with a picture of the screen."""
    try:
        run.run()
        return 0
    except (Failure, subprocess.SubprocessError) as e:
        print("FAILED: %s" % e)
        try:
            print("picture of the failure: %s" % run.shot("failed"))
        except (Failure, ValueError, subprocess.SubprocessError) as shot_error:
            print("no picture of the failure: %s" % shot_error)
        return 1
    finally:
        run.close()
        shutil.rmtree(work, ignore_errors=True)


def missing_tools():
    """The X tools a drive needs that are not installed, as a skip message; "" when all are."""
    missing = [t for t in ("xvfb-run", "xdotool", "xwd", "xwininfo") if not shutil.which(t)]
    if missing:
        return "skipped: %s not installed (scripts/install-deps.sh installs them)" % ", ".join(missing)
    return ""


def main(argv):
    if len(argv) >= 2 and argv[1] == "--inside":
        return inside(*argv[2:5])
    if len(argv) != 4:
        print(__doc__)
        return 2
    program, backup, shots = argv[1:4]
    if not os.path.isfile(backup):
        print("skipped: backup %s not found" % backup)
        return SKIP
    missing = missing_tools()
    if missing:
        print(missing)
        return SKIP
    os.makedirs(shots, exist_ok=True)
    return run_on_xvfb(__file__, [program, backup, shots])


def run_on_xvfb(script, paths):
    """Runs `script --inside PATHS...` on a display of its own.
    The server never resets: by default Xvfb resets whenever its last client leaves, which here
    is every few moments (each xdotool and xwd call is a client), and a program or tool that
    connects during the reset is refused ("could not connect to display")."""
    command = ["xvfb-run", "-a", "-s", "-screen 0 %s -nolisten tcp -noreset" % SCREEN,
               sys.executable, os.path.abspath(script), "--inside"] + [os.path.abspath(p) for p in paths]
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))

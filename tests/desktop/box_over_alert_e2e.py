"""The real sentrel under Xvfb and openbox: a message box shown while the alert
window is up comes above it, and the alert's OK works while the box waits.

Usage: box_over_alert.py PROGRAM_DIR

Test Email to a port where nothing listens shows the failure in the alert window,
then "Test Complete". openbox stacks a modal box with the window it belongs to,
so this is where a box would end up under the alert window kept on top, whatever
its own flags say; offscreen there is no stacking at all to look at.
"""

import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from Xlib import X, display, error

PROGRAM_DIR = sys.argv[1] if len(sys.argv) > 1 else None
TITLE = "Wardkeep 2.1 - wardkeep.example.org"
ALERT_TITLE = "Sentrel 2.1 - wardkeep.example.org"
BOX_TITLE = "Sentrel 2.1"
# Client-area pixels at 96 DPI: the Test Email button, the Exit button, the alert's OK.
TEST_EMAIL = (544, 300)
EXIT = (384, 340)
ALERT_OK = (256, 92)
# The mail failure stays alone in the alert window for 10 s before the box.
STEP_TIMEOUT = 30.0


def wait_for(what, probe, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class BoxOverAlertTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="wk-box-")
        self.procs = []
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM")}
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
            path = os.path.join(self.scratch, name.lower())
            os.mkdir(path, 0o700)
            self.env[name] = path
        # Bound, never listening: every connection is refused at once.
        self.closed = socket.socket()
        self.closed.bind(("127.0.0.1", 0))
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "Sentrel 2.1.ini"), "w") as f:
            f.write("[Opt]\nTextSMTP=127.0.0.1:%d\nTextEmailTo=ops@example.test\n"
                    "TextEmailFrom=alerts@wardkeep.test\n" % self.closed.getsockname()[1])
        self.start_x()
        self.spawn(["openbox", "--sm-disable"])
        wait_for("openbox", lambda: self.prop(self.root, "_NET_SUPPORTING_WM_CHECK"))

    def tearDown(self):
        self.x.close()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)
        self.closed.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def spawn(self, argv, **kwargs):
        proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, **kwargs)
        self.procs.append(proc)
        return proc

    def start_x(self):
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                   pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            if not select.select([read_end], [], [], STEP_TIMEOUT)[0]:
                raise AssertionError("Xvfb named no display in time")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise AssertionError("Xvfb ended before naming its display")
            number += chunk
        os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.x = display.Display(self.env["DISPLAY"])
        self.root = self.x.screen().root

    def prop(self, window, name):
        # A window can go between being listed and being read.
        try:
            reply = window.get_full_property(self.x.intern_atom(name), X.AnyPropertyType)
        except error.XError:
            return None
        return None if reply is None else reply.value

    def stacking(self):
        """The managed windows' titles, bottom to top."""
        titles = []
        for wid in self.prop(self.root, "_NET_CLIENT_LIST_STACKING") or ():
            name = self.prop(self.x.create_resource_object("window", wid), "_NET_WM_NAME")
            titles.append(name.decode() if isinstance(name, bytes) else name)
        return titles

    def window(self, title):
        for wid in self.prop(self.root, "_NET_CLIENT_LIST_STACKING") or ():
            w = self.x.create_resource_object("window", wid)
            name = self.prop(w, "_NET_WM_NAME")
            if (name.decode() if isinstance(name, bytes) else name) == title:
                return w
        return None

    def click(self, window, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", str(window.id), str(x), str(y), "click", "1"],
                       env=self.env, check=True, timeout=STEP_TIMEOUT)

    def test_box_comes_above_the_alert_and_the_alerts_ok_still_works(self):
        program = os.path.join(self.scratch, "program")
        os.mkdir(program)
        for name in ("sentrel", "whx3", "ding.wav"):
            shutil.copy2(os.path.join(PROGRAM_DIR, name), program)
        sentrel = self.spawn([os.path.join(program, "sentrel")], cwd=self.scratch)
        main = wait_for("the main window", lambda: self.window(TITLE))
        time.sleep(0.5)

        self.click(main, *TEST_EMAIL)
        wait_for("the alert window", lambda: self.window(ALERT_TITLE))
        wait_for("the Test Complete box", lambda: BOX_TITLE in self.stacking())
        # Give the window manager time to stack the box as it will stay.
        time.sleep(0.5)
        order = self.stacking()
        self.assertGreater(order.index(BOX_TITLE), order.index(ALERT_TITLE), order)

        self.click(self.window(ALERT_TITLE), *ALERT_OK)
        wait_for("the alert's OK to close it", lambda: ALERT_TITLE not in self.stacking())
        self.assertIn(BOX_TITLE, self.stacking())

        subprocess.run(["xdotool", "key", "Return"], env=self.env, check=True, timeout=STEP_TIMEOUT)
        wait_for("Return to close the box", lambda: BOX_TITLE not in self.stacking())

        self.click(main, *EXIT)
        wait_for("the Exit question", lambda: len(self.stacking()) == 2)
        time.sleep(0.3)
        started = time.monotonic()
        subprocess.run(["xdotool", "key", "y"], env=self.env, check=True, timeout=STEP_TIMEOUT)
        self.assertEqual(sentrel.wait(STEP_TIMEOUT), 0)
        print(f"\nsentrel ended {time.monotonic() - started:.2f} s after Yes", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

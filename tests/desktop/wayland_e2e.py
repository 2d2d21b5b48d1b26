"""Starts the real sentrel in a Wayland session without X: a headless weston, with
WAYLAND_DISPLAY set and DISPLAY unset, as a desktop without XWayland has it.

It used to ask for the X11 platform there and abort (status 134) before any window.
Now it runs on Wayland. What shows that its windows are really on the screen is the
Wayland protocol itself, as libwayland logs it for sentrel (WAYLAND_DEBUG=client):
for each window, a toplevel with its title whose surface the compositor configured,
sentrel acknowledged, and then drew into (a buffer attached and committed). The
session brings up all three kinds of window at once: the main window, the alert
window of an alert at start-up (with the tray icon's update of that check), and a
message box over the alert (settings that cannot be saved), the one that X11
properties are written onto on X. Then sentrel must keep running, and end with 0 on
SIGTERM. A weston screenshot of it is left in <working folder>/WaylandTest/<test>/.

The same session once more with DISPLAY naming an X server that is not there and
QT_QPA_PLATFORM=wayland, as a user sets it to keep a program off XWayland: the
user's choice stands, where sentrel's own preference for X would end it at once.

Usage: wayland_e2e.py PROGRAM_DIR [unittest arguments]
"""

import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from desktop_e2e import ALERT_TITLE, PROGRAM_DIR, PROGRAM_FILES, SETTINGS_FILE, START_TIMEOUT, STEP_TIMEOUT, TITLE, \
    _die_with_parent, wait_for

MESSAGE_TITLE = "Sentrel 2.1"
# How long sentrel must keep running once its windows are up: Qt aborts a platform
# it cannot use at once, so a few seconds tell a program that runs from one that is
# on its way out.
STAYS_UP = 3.0

# The requests and events of the protocol log that make a window seen.
NEW_XDG_SURFACE = re.compile(r"-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\)")
NEW_TOPLEVEL = re.compile(r"-> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\)")
SET_TITLE = re.compile(r'-> xdg_toplevel@(\d+)\.set_title\("(.*)"\)$')
ACK_CONFIGURE = re.compile(r"-> xdg_surface@(\d+)\.ack_configure\(")
ATTACH = re.compile(r"-> wl_surface@(\d+)\.attach\((wl_buffer@\d+|nil)")
COMMIT = re.compile(r"-> wl_surface@(\d+)\.commit\(\)")


def shown_titles(protocol_log):
    """The titles of the toplevels that were configured by the compositor and then
    drawn: a buffer attached and committed after the acknowledgement."""
    surfaces = {}  # xdg_surface id -> {"surface", "title", "acked"}
    toplevels = {}  # xdg_toplevel id -> xdg_surface id
    attached = {}  # wl_surface id -> a buffer is attached and not yet committed
    shown = set()
    for line in protocol_log.splitlines():
        if m := NEW_XDG_SURFACE.search(line):
            surfaces[m[1]] = {"surface": m[2], "title": None, "acked": False}
        elif m := NEW_TOPLEVEL.search(line):
            toplevels[m[2]] = m[1]
        elif m := SET_TITLE.search(line):
            if m[1] in toplevels and toplevels[m[1]] in surfaces:
                surfaces[toplevels[m[1]]]["title"] = m[2]
        elif m := ACK_CONFIGURE.search(line):
            if m[1] in surfaces:
                surfaces[m[1]]["acked"] = True
        elif m := ATTACH.search(line):
            attached[m[1]] = m[2] != "nil"
        elif m := COMMIT.search(line):
            if attached.pop(m[1], False):
                for window in surfaces.values():
                    if window["surface"] == m[1] and window["acked"] and window["title"] is not None:
                        shown.add(window["title"])
    return shown


class WaylandTest(unittest.TestCase):
    def setUp(self):
        self.out_dir = os.path.join(os.getcwd(), "WaylandTest", self._testMethodName)
        shutil.rmtree(self.out_dir, ignore_errors=True)
        os.makedirs(self.out_dir)
        self.scratch = tempfile.mkdtemp(prefix="sentrel-wayland-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.procs = []
        self.addCleanup(self.end_all)
        for name in ("config", "data", "cache", "runtime", "home", "program"):
            os.mkdir(os.path.join(self.scratch, name), 0o700)
        runtime = os.path.join(self.scratch, "runtime")
        self.socket = f"wk-test-{os.getpid()}"
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_SOCKET")}
        self.env.update(
            HOME=os.path.join(self.scratch, "home"),
            XDG_CONFIG_HOME=os.path.join(self.scratch, "config"),
            XDG_DATA_HOME=os.path.join(self.scratch, "data"),
            XDG_CACHE_HOME=os.path.join(self.scratch, "cache"),
            XDG_RUNTIME_DIR=runtime,
            SDL_AUDIODRIVER="dummy",
            DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.scratch, "no-session-bus"),
        )
        # --debug lets weston-screenshooter take its picture.
        self.spawn("weston", ["weston", "--backend=headless-backend.so", f"--socket={self.socket}", "--idle-time=0",
                              "--use-pixman", "--width=1024", "--height=768", "--debug"], self.env)
        wait_for("weston's socket", lambda: os.path.exists(os.path.join(runtime, self.socket)), timeout=START_TIMEOUT)
        self.env["WAYLAND_DISPLAY"] = self.socket

    def spawn(self, name, argv, env, **kwargs):
        with open(os.path.join(self.out_dir, name + ".log"), "wb") as log:
            proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    preexec_fn=_die_with_parent, **kwargs)
        self.procs.append(proc)
        return proc

    def end_all(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)

    def log(self, name):
        with open(os.path.join(self.out_dir, name + ".log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def test_runs_and_shows_its_windows_without_x(self):
        self.run_session({})

    def test_users_platform_stands_beside_a_display_variable(self):
        number = 9000 + os.getpid() % 1000
        while os.path.exists(f"/tmp/.X11-unix/X{number}"):
            number += 1
        self.run_session({"QT_QPA_PLATFORM": "wayland", "DISPLAY": f":{number}"})

    def run_session(self, user_env):
        program = os.path.join(self.scratch, "program")
        for name in PROGRAM_FILES:
            shutil.copy2(os.path.join(PROGRAM_DIR, name), program)
        # An entry whose process is missing, and "On" restored: the start-up's own
        # check raises the alert. The settings' lock path is a folder, so the first
        # write the start-up makes fails and a message box says so over the alert.
        missing = f"wk-never-running-{secrets.token_hex(6)}.bin"
        with open(os.path.join(program, "Data.txt"), "wb") as f:
            f.write(f"{missing} - Not Found  - Exact Match \r\n\r\n\r\n".encode())
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], SETTINGS_FILE)
        with open(settings, "w") as f:
            f.write("[Opt]\nOptCheck=True\nTextWhen=1\n")
        os.mkdir(settings + ".lock")

        env = dict(self.env, WAYLAND_DEBUG="client", **user_env)
        sentrel = self.spawn("sentrel", [os.path.join(program, "sentrel")], env, cwd=self.scratch)

        def all_shown():
            if sentrel.poll() is not None:
                raise AssertionError(f"sentrel ended with {sentrel.returncode}:\n{self.log('sentrel')[-3000:]}")
            return {TITLE, ALERT_TITLE, MESSAGE_TITLE} <= shown_titles(self.log("sentrel"))

        wait_for("the main window, the alert and the message box to be configured and drawn", all_shown,
                 timeout=START_TIMEOUT, interval=0.2)
        deadline = time.monotonic() + STAYS_UP
        while time.monotonic() < deadline:
            self.assertIsNone(sentrel.poll(), self.log("sentrel")[-3000:])
            time.sleep(0.1)
        self.assertNotIn("could not connect to display", self.log("sentrel"))

        # For a person to look at: weston's own picture of its screen.
        shot = subprocess.run(["weston-screenshooter"], env=self.env, cwd=self.out_dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=STEP_TIMEOUT)
        self.assertEqual(shot.returncode, 0, shot.stderr)

        # The open message box is dismissed and the program ends as on X.
        sentrel.send_signal(signal.SIGTERM)
        self.assertEqual(sentrel.wait(STEP_TIMEOUT), 0, self.log("sentrel")[-3000:])


if __name__ == "__main__":
    if PROGRAM_DIR is None:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)

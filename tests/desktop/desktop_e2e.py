"""Runs the real sentrel on its own Xvfb and drives it the way a person does: clicks
on its buttons, keys, the notification area of a real tray host (trayer) and a real
window manager (openbox). Screenshots and every program's output go into
<working folder>/<test name>/ so a failure can be looked at afterwards.

Usage: desktop_e2e.py PROGRAM_DIR [unittest arguments, e.g. a test class name]
"""

import ctypes
import os
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from Xlib import X, XK, display, error
from Xlib.ext import xtest
from Xlib.protocol import event

PROGRAM_DIR = sys.argv[1] if len(sys.argv) > 1 else None
PROGRAM_FILES = ("sentrel", "whx3", "ding.wav")
TITLE = "Wardkeep 2.1 - wardkeep.example.org"
ALERT_TITLE = "Sentrel 2.1 - wardkeep.example.org"
# The settings file, in $XDG_CONFIG_HOME.
SETTINGS_FILE = "Sentrel 2.1.ini"
DESKTOP_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../data/wardkeep.desktop.in")

# Client-area pixels at 96 DPI: the centres of the Minimize and Exit buttons.
MINIMIZE = (296, 340)
EXIT = (384, 340)
# The alert window's client area, its OK button's centre and the box its text is
# drawn in (left, top, width, height), all laid out in twips at 15 to the pixel.
ALERT_SIZE = (530, 118)
ALERT_OK = (256, 92)
ALERT_TEXT = (32, 16, 473, 65)

# Generous, because eight of these may share a small CI machine with other tests;
# every wait returns as soon as what it waits for has happened.
START_TIMEOUT = 30.0
STEP_TIMEOUT = 15.0
# How long a refused close is watched on the spot. The proof comes later: sentrel
# handles X events in order, so once the same kind of close has shut the question
# box, the one sent to the main window before it has surely been handled too.
REFUSE_WATCH = 0.5

# WM_STATE values.
NORMAL, ICONIC = 1, 3
# WM_NORMAL_HINTS flags: a position the user or the program asked for.
USPOSITION, PPOSITION = 1, 4

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # A ctest time-out kills this script with SIGKILL, leaving no chance to clean
    # up: the kernel then ends every process started here instead.
    _libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def wait_for(what, probe, timeout=STEP_TIMEOUT, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Desktop:
    """One Xvfb with whatever runs on it, and a scratch home for sentrel.

    Everything started here is ended by close(), whatever state the test left."""

    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.scratch = tempfile.mkdtemp(prefix="sentrel-e2e-")
        self.procs = []
        self.x = None
        self.sentrel = None
        self.shot_count = 0
        self.env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY")}
        for name in ("config", "data", "cache", "runtime", "home"):
            os.mkdir(os.path.join(self.scratch, name), 0o700)
        self.env.update(
            HOME=os.path.join(self.scratch, "home"),
            XDG_CONFIG_HOME=os.path.join(self.scratch, "config"),
            XDG_DATA_HOME=os.path.join(self.scratch, "data"),
            XDG_CACHE_HOME=os.path.join(self.scratch, "cache"),
            XDG_RUNTIME_DIR=os.path.join(self.scratch, "runtime"),
            # test.sh asks every test for offscreen; this one needs the real X window.
            QT_QPA_PLATFORM="xcb",
            SDL_AUDIODRIVER="dummy",
        )

    # -- processes

    def spawn(self, name, argv, **kwargs):
        log = open(os.path.join(self.out_dir, name + ".log"), "wb")
        try:
            proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    preexec_fn=_die_with_parent, **kwargs)
        finally:
            log.close()
        self.procs.append(proc)
        return proc

    def close(self):
        if self.x is not None:
            try:
                self.x.close()
            except Exception:
                pass
        # Last started, first ended: Xvfb goes after everything that draws on it.
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def start_x(self):
        read_end, write_end = os.pipe()
        try:
            self.spawn("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
            os.close(write_end)
            write_end = -1
            number = b""
            deadline = time.monotonic() + START_TIMEOUT
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise AssertionError("Xvfb named no display in time")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise AssertionError("Xvfb ended before naming its display")
                number += chunk
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.x = display.Display(self.env["DISPLAY"])
        self.root = self.x.screen().root

    def start_tray_host(self):
        self.tray_host = self.spawn("trayer", ["trayer", "--edge", "top", "--align", "right",
                                               "--widthtype", "pixel", "--width", "120", "--height", "32",
                                               "--SetDockType", "true", "--transparent", "false"])
        selection = self.atom("_NET_SYSTEM_TRAY_S0")
        wait_for("trayer to own the notification area", lambda: self.x.get_selection_owner(selection) != X.NONE)

    def start_window_manager(self):
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_for("openbox to manage the screen", lambda: self.prop(self.root, "_NET_SUPPORTING_WM_CHECK"))

    def write_settings(self, options):
        """The [Opt] section sentrel finds at start-up, as a user's earlier run left it."""
        lines = ["[Opt]"] + [f"{key}={value}" for key, value in options.items()]
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], SETTINGS_FILE), "w") as f:
            f.write("\n".join(lines) + "\n")

    def start_sentrel(self, watch_list=()):
        # A private program directory: sentrel writes Data.txt beside itself.
        self.program_dir = os.path.join(self.scratch, "program")
        os.mkdir(self.program_dir)
        for name in PROGRAM_FILES:
            shutil.copy2(os.path.join(PROGRAM_DIR, name), self.program_dir)
        if watch_list:
            # The bytes sentrel itself writes: CR LF after every entry, then two more.
            with open(os.path.join(self.program_dir, "Data.txt"), "wb") as f:
                f.write(b"".join(e.encode() + b"\r\n" for e in watch_list) + b"\r\n\r\n")
        self.started = time.monotonic()
        self.sentrel = self.spawn("sentrel", [os.path.join(self.program_dir, "sentrel")], cwd=self.scratch)
        self.main = wait_for("the main window", self.find_main, timeout=START_TIMEOUT)
        wait_for("the main window to show", lambda: self.viewable(self.main))
        return self.main

    def sentrel_alive(self):
        return self.sentrel.poll() is None

    # -- reading the X server

    def atom(self, name):
        return self.x.intern_atom(name)

    def prop(self, window, name):
        try:
            reply = window.get_full_property(self.atom(name), X.AnyPropertyType)
        except error.XError:
            return None
        return None if reply is None else reply.value

    def text_prop(self, window, name):
        value = self.prop(window, name)
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else value

    def descendants(self, top):
        stack = [top]
        while stack:
            try:
                children = stack.pop().query_tree().children
            except error.XError:
                continue  # gone while we looked
            for child in children:
                yield child
                stack.append(child)

    def owned_by(self, window, pid):
        value = self.prop(window, "_NET_WM_PID")
        return value is not None and len(value) == 1 and value[0] == pid

    def sentrel_windows(self):
        return [w for w in self.descendants(self.root) if self.owned_by(w, self.sentrel.pid)]

    def titled(self, title):
        return [w for w in self.sentrel_windows() if self.text_prop(w, "_NET_WM_NAME") == title]

    def find_main(self):
        found = self.titled(TITLE)
        return found[0] if len(found) == 1 else None

    def viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except error.XError:
            return False

    def top_level(self, window):
        """The window's outermost ancestor below the root: the frame, under a window manager."""
        while True:
            parent = window.query_tree().parent
            if parent.id == self.root.id:
                return window
            window = parent

    def wm_state(self, window):
        value = self.prop(window, "WM_STATE")
        return None if value is None else value[0]

    def net_wm_state(self, window):
        value = self.prop(window, "_NET_WM_STATE")
        return {self.x.get_atom_name(a) for a in (value if value is not None else [])}

    def client_list(self):
        value = self.prop(self.root, "_NET_CLIENT_LIST")
        return [] if value is None else list(value)

    def stacking(self):
        """The managed windows, bottom to top, as the window manager stacks them."""
        value = self.prop(self.root, "_NET_CLIENT_LIST_STACKING")
        return [] if value is None else list(value)

    def active_window(self):
        value = self.prop(self.root, "_NET_ACTIVE_WINDOW")
        return value[0] if value is not None and len(value) else X.NONE

    def on_root(self, window, x, y):
        where = self.root.translate_coords(window, x, y)
        return where.x, where.y

    def geometry_on_root(self, window):
        g = window.get_geometry()
        x, y = self.on_root(window, 0, 0)
        return x, y, g.width, g.height

    def dark_pixels(self, window, box):
        """How many pixels of the box, in the window's client area, are nearly black."""
        x, y, w, h = box
        data = window.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data
        if len(data) != w * h * 4:
            raise AssertionError(f"expected 32 bits a pixel, got {len(data)} bytes for {w}x{h}")
        return sum(1 for i in range(0, len(data), 4) if max(data[i], data[i + 1], data[i + 2]) < 80)

    def question_box(self):
        """The viewable window sentrel shows for its main window, other than the main window."""
        main_id = self.main.id
        for w in self.sentrel_windows():
            if w.id == main_id or not self.viewable(w):
                continue
            transient = self.prop(w, "WM_TRANSIENT_FOR")
            if transient is not None and len(transient) and transient[0] == main_id:
                return w
        return None

    # -- acting as the user

    def click(self, window, x, y, button=1):
        rx, ry = self.on_root(window, x, y)
        xtest.fake_input(self.x, X.MotionNotify, x=rx, y=ry)
        self.x.sync()
        # Let the pointer's arrival land first, as it would under a hand.
        time.sleep(0.1)
        xtest.fake_input(self.x, X.ButtonPress, button)
        xtest.fake_input(self.x, X.ButtonRelease, button)
        self.x.sync()

    def key(self, *names):
        codes = [self.x.keysym_to_keycode(XK.string_to_keysym(n)) for n in names]
        for code in codes:
            xtest.fake_input(self.x, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.x, X.KeyRelease, code)
        self.x.sync()

    def ask_root(self, message, window, data):
        """A request to the window manager, sent the way pagers and taskbars send it."""
        ev = event.ClientMessage(window=window, client_type=self.atom(message), data=(32, data + [0] * (5 - len(data))))
        self.root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.sync()

    def activate(self, window):
        # Source 2: a pager or taskbar, which openbox obeys without focus-stealing checks.
        self.ask_root("_NET_ACTIVE_WINDOW", window, [2, X.CurrentTime, 0])
        wait_for("the window manager to focus the window", lambda: self.active_window() == window.id)

    def screenshot(self, label):
        self.shot_count += 1
        path = os.path.join(self.out_dir, f"{self.shot_count:02d}-{label}.png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=60,
                       stdin=subprocess.DEVNULL, capture_output=True)
        return path


class DesktopTest(unittest.TestCase):
    def setUp(self):
        self.out_dir = os.path.join(os.getcwd(), self.id().split(".", 1)[1])
        shutil.rmtree(self.out_dir, ignore_errors=True)
        os.makedirs(self.out_dir)
        self.desk = Desktop(self.out_dir)
        self.addCleanup(self.desk.close)
        self.desk.start_x()


class TrayTest(DesktopTest):
    def test_minimize_hides_to_tray_icon_and_either_click_brings_back(self):
        desk = self.desk
        desk.start_tray_host()
        main = desk.start_sentrel()
        desk.screenshot("started")
        placed = desk.geometry_on_root(main)

        for button, name in ((1, "left"), (3, "right")):
            with self.subTest(click=name):
                desk.click(main, *MINIMIZE)
                wait_for("Minimize to hide the window", lambda: not desk.viewable(main))
                icon = wait_for("the tray icon inside trayer", self.embedded_icon)
                desk.screenshot(f"in-tray-before-{name}-click")
                self.assertTrue(desk.sentrel_alive())

                _, _, iw, ih = desk.geometry_on_root(icon)
                self.assertGreater(iw * ih, 0, "the tray icon has no area to click")
                desk.click(icon, iw // 2, ih // 2, button)
                wait_for(f"a {name} click on the icon to show the window", lambda: desk.viewable(main))
                desk.screenshot(f"back-after-{name}-click")
                self.assertEqual(desk.geometry_on_root(main), placed, "the window came back elsewhere or resized")

    def embedded_icon(self):
        """sentrel's icon window once the tray host has taken it in, visible on screen."""
        trayer = [w for w in self.desk.descendants(self.desk.root)
                  if self.desk.owned_by(w, self.desk.tray_host.pid)]
        for top in trayer:
            for w in self.desk.descendants(top):
                if self.desk.owned_by(w, self.desk.sentrel.pid) and self.desk.viewable(w):
                    return w
        return None


class TaskbarTest(DesktopTest):
    def test_minimize_without_tray_iconifies_instead_of_hiding(self):
        desk = self.desk
        desk.start_window_manager()
        main = desk.start_sentrel()
        wait_for("openbox to take the window on", lambda: desk.wm_state(main) == NORMAL)
        desk.screenshot("started-under-openbox")

        frame = desk.top_level(main)
        placed = desk.geometry_on_root(frame)
        desk.click(main, *MINIMIZE)
        # openbox animates the frame away after the state change: wait for the screen.
        wait_for("the window to be iconified and off the screen",
                 lambda: desk.wm_state(main) == ICONIC and not desk.viewable(frame))
        # A hidden window would be withdrawn and dropped from the client list, out
        # of every taskbar's reach; an iconified one stays listed.
        self.assertIn("_NET_WM_STATE_HIDDEN", desk.net_wm_state(main))
        self.assertIn(main.id, desk.client_list())
        desk.screenshot("iconified")
        self.assertTrue(desk.sentrel_alive())

        # What a taskbar does when its entry is clicked.
        desk.activate(main)
        # Whole and where it was, not one of the animation's steps on the way.
        wait_for("the taskbar to bring the window back",
                 lambda: desk.wm_state(main) == NORMAL and desk.viewable(main)
                 and desk.geometry_on_root(frame) == placed)
        desk.screenshot("back-from-taskbar")


class CloseAndExitTest(DesktopTest):
    CLOSES = {
        # openbox's own key for Close, which sends WM_DELETE_WINDOW.
        "alt+F4": lambda desk, window: (desk.activate(window), desk.key("Alt_L", "F4")),
        # What a taskbar's "Close" or `wmctrl -c` sends; openbox passes it on the same way.
        "_NET_CLOSE_WINDOW": lambda desk, window: desk.ask_root("_NET_CLOSE_WINDOW", window, [X.CurrentTime, 2]),
    }

    def test_close_is_refused_and_only_exit_yes_ends_the_program(self):
        desk = self.desk
        desk.start_window_manager()
        main = desk.start_sentrel()
        wait_for("openbox to take the window on", lambda: desk.wm_state(main) == NORMAL)

        # Docks group a window with its launcher by the window's class.
        with open(DESKTOP_ENTRY, encoding="utf-8") as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        _, wm_class = desk.prop(main, "WM_CLASS").decode().split("\0")[:2]
        self.assertEqual(entry.get("StartupWMClass"), wm_class)
        # The Exit question bears no title, not the program's name that Qt puts in.
        box = self.ask_exit("question-title")
        self.assertEqual(desk.text_prop(box, "_NET_WM_NAME"), "")
        desk.key("n")
        wait_for("No to close the question box", lambda: not desk.viewable(box))

        for how, close in self.CLOSES.items():
            with self.subTest(close=how):
                close(desk, main)
                deadline = time.monotonic() + REFUSE_WATCH
                while time.monotonic() < deadline:
                    self.assertTrue(desk.sentrel_alive(), f"{how} ended the program")
                    self.assertTrue(desk.viewable(main), f"{how} took the window away")
                    time.sleep(0.05)
                self.assertIn(main.id, desk.client_list())

                # The same close on the question box must work, or the refusal above
                # proves nothing; it answers No.
                box = self.ask_exit(f"question-before-{how}")
                close(desk, box)
                wait_for(f"{how} to close the question box", lambda: not desk.viewable(box))
                self.assert_untouched(main)

        box = self.ask_exit("question-before-n")
        desk.key("n")
        wait_for("No to close the question box", lambda: not desk.viewable(box))
        self.assert_untouched(main)
        desk.screenshot("after-no")

        self.ask_exit("question-before-y")
        desk.key("y")
        try:
            status = desk.sentrel.wait(STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("Yes left the program running")
        self.assertEqual(status, 0)

    def ask_exit(self, shot):
        desk = self.desk
        desk.click(desk.main, *EXIT)
        box = wait_for("the Exit question", desk.question_box)
        wait_for("the question box to get the focus", lambda: desk.active_window() == box.id)
        desk.screenshot(shot)
        return box

    def assert_untouched(self, main):
        # Give a wrongly taken Yes the time to end the program before looking.
        time.sleep(0.5)
        self.assertTrue(self.desk.sentrel_alive(), "the program ended")
        self.assertTrue(self.desk.viewable(main))
        self.assertEqual(self.desk.wm_state(main), NORMAL)


class AlertRunTest(DesktopTest):
    """A real monitoring run: "On" restored at start-up, one entry whose process is missing."""

    # The start-up tick runs before the list is read, so the first check that can
    # raise is the timer's, 59.999 s after start-up.
    FIRST_TIMED_TICK = 60.0
    QUIET_LOOK = 5.0
    ALERT_DEADLINE = 90.0

    def test_first_timed_tick_starts_the_program_and_shows_the_alert_on_top(self):
        desk = self.desk
        desk.start_window_manager()
        name = f"wk-never-running-{secrets.token_hex(6)}.bin"
        marker = os.path.join(desk.scratch, "marker")
        # A blank in the path: only the double quotes keep it one argument.
        script = os.path.join(desk.scratch, "mark it.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$@" > "$1.part" && mv "$1.part" "$1"\n')
        os.chmod(script, 0o755)
        desk.write_settings({"OptCheck": "True", "TextWhen": "1", "CheckOnOff": "0"})
        main = desk.start_sentrel([f'{name} - Not Found  - Exact Match  - "{script}" {marker}'])
        wait_for("openbox to take the window on", lambda: desk.wm_state(main) == NORMAL)

        time.sleep(max(0.0, desk.started + self.QUIET_LOOK - time.monotonic()))
        self.assertEqual(desk.titled(ALERT_TITLE), [], "an alert window before the first timed tick")
        self.assertFalse(os.path.exists(marker), "the entry's program ran before the first timed tick")
        desk.screenshot("quiet-before-first-tick")

        left = lambda: desk.started + self.ALERT_DEADLINE - time.monotonic()
        alert = wait_for("the alert window", self.shown_alert, timeout=left(), interval=0.2)
        # Qt may round so long an interval by up to 5 %, early or late.
        self.assertGreater(time.monotonic() - desk.started, self.FIRST_TIMED_TICK * 0.95,
                           "the alert came before the first timed tick was due")
        wait_for("the entry's program to write the marker", lambda: os.path.exists(marker), timeout=left())
        with open(marker) as f:
            self.assertEqual(f.read().splitlines(), [marker], "the program got other arguments")

        wait_for("openbox to keep the alert on top, above the main window",
                 lambda: desk.wm_state(alert) == NORMAL
                 and "_NET_WM_STATE_ABOVE" in desk.net_wm_state(alert)
                 and self.stacked_above(alert, main))
        frame = desk.top_level(alert)
        wait_for("the alert's frame to be above the main window's among the root's children",
                 lambda: self.frame_order(frame) > self.frame_order(desk.top_level(main)))
        self.assertEqual(tuple(desk.geometry_on_root(alert)[2:]), ALERT_SIZE)
        self.assert_centred(alert, frame)
        desk.screenshot("alert")
        # The text itself is read off the screenshot; here only that some was drawn.
        self.assertGreater(desk.dark_pixels(alert, ALERT_TEXT), 200, "the alert shows no text")

        desk.click(alert, *ALERT_OK)
        wait_for("OK to close the alert window",
                 lambda: not desk.titled(ALERT_TITLE) and alert.id not in desk.client_list())
        time.sleep(0.5)
        self.assertTrue(desk.sentrel_alive(), "closing the alert ended the program")
        self.assertTrue(desk.viewable(main))
        desk.screenshot("after-ok")

    def shown_alert(self):
        found = [w for w in self.desk.titled(ALERT_TITLE) if self.desk.viewable(w)]
        self.assertLessEqual(len(found), 1, "more than one alert window")
        return found[0] if found else None

    def stacked_above(self, upper, lower):
        order = self.desk.stacking()
        return upper.id in order and lower.id in order and order.index(upper.id) > order.index(lower.id)

    def frame_order(self, frame):
        return [w.id for w in self.desk.root.query_tree().children].index(frame.id)

    def assert_centred(self, alert, frame):
        desk = self.desk
        # Without a position of its own the window would go wherever openbox's
        # placement finds room, which is no proof of anything.
        hints = desk.prop(alert, "WM_NORMAL_HINTS")
        self.assertTrue(hints is not None and hints[0] & (USPOSITION | PPOSITION), "the alert asks for no position")
        x, y, w, h = desk.geometry_on_root(frame)
        _, _, cw, ch = desk.geometry_on_root(alert)
        screen = desk.x.screen()
        # sentrel centres what it knows of the window; before the first showing
        # that is the client area alone, so the decoration may push it off centre.
        where = f"frame at {x},{y} {w}x{h}"
        self.assertLessEqual(abs(x + w / 2 - screen.width_in_pixels / 2), w - cw + 2, where)
        self.assertLessEqual(abs(y + h / 2 - screen.height_in_pixels / 2), h - ch + 2, where)


if __name__ == "__main__":
    if not PROGRAM_DIR:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

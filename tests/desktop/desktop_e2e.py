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
import socket
import subprocess
import sys
import tempfile
import threading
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

# Client-area pixels at 96 DPI: the centres of the Minimize and Exit buttons, of
# the process-name box and of Add Process.
MINIMIZE = (296, 340)
EXIT = (384, 340)
PROCESS_NAME = (128, 49)
ADD_PROCESS = (128, 232)
# The per-user lock that decides which start watches, in a private $XDG_RUNTIME_DIR.
LOCK_FILE = "wardkeep-sentrel.lock"
# The alert window's client area, its OK button's centre and the box its text is
# drawn in (left, top, width, height), all laid out in twips at 15 to the pixel.
ALERT_SIZE = (530, 118)
ALERT_OK = (256, 92)
ALERT_TEXT = (32, 16, 473, 65)

# Generous, because eight of these may share a small CI machine (two cores, say)
# with other tests, or one at a load of five programs a core; every wait returns
# as soon as what it waits for has happened.
START_TIMEOUT = 60.0
STEP_TIMEOUT = 30.0
# How long a refused close is watched on the spot. The proof comes later: sentrel
# handles X events in order, so once the same kind of close has shut the question
# box, the one sent to the main window before it has surely been handled too.
REFUSE_WATCH = 0.5

# WM_STATE values.
NORMAL, ICONIC = 1, 3
# WM_NORMAL_HINTS flags: a position the user or the program asked for.
USPOSITION, PPOSITION = 1, 4
# _NET_MOVERESIZE_WINDOW's flags: the gravity, which values are given, and who asks.
NORTH_WEST, MOVE_X, MOVE_Y, FROM_PAGER = 1, 1 << 8, 1 << 9, 2 << 12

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
            # No session bus unless a test starts its own: the one this script
            # runs under may hold another sentrel, or the one of a test beside.
            DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.scratch, "no-session-bus"),
        )
        self.program_dir = None

    # -- processes

    def spawn(self, name, argv, env=None, preexec=None, **kwargs):
        """preexec: more to do in the child before it starts the program."""
        def before_exec():
            _die_with_parent()
            if preexec is not None:
                preexec()

        log = open(os.path.join(self.out_dir, name + ".log"), "wb")
        try:
            proc = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    preexec_fn=before_exec, **kwargs)
        finally:
            log.close()
        self.procs.append(proc)
        return proc

    def close(self):
        for client in getattr(self, "hung_clients", []):
            client.close()
        if getattr(self, "hung_bus", None) is not None:
            self.hung_bus.close()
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

    def spawn_and_read_line(self, name, argv_for_fd):
        """Starts a server that writes one line (where to reach it) to the file
        descriptor it is given, and returns that line."""
        read_end, write_end = os.pipe()
        try:
            self.spawn(name, argv_for_fd(write_end), pass_fds=(write_end,))
            os.close(write_end)
            write_end = -1
            line = b""
            deadline = time.monotonic() + START_TIMEOUT
            while not line.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise AssertionError(f"{name} said nothing in time")
                chunk = os.read(read_end, 256)
                if not chunk:
                    raise AssertionError(f"{name} ended before saying where it listens")
                line += chunk
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        return line.decode().strip()

    def start_x(self):
        number = self.spawn_and_read_line("Xvfb", lambda fd: ["Xvfb", "-displayfd", str(fd), "-screen", "0",
                                                              "1024x768x24", "-nolisten", "tcp", "-noreset"])
        self.env["DISPLAY"] = ":" + number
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
        # openbox claims the screen a while before it takes windows on: one
        # mapped in between stays unmapped for good (openbox 3.6). A window of
        # our own, mapped again until openbox has framed it, tells when it does.
        probe = self.root.create_window(0, 0, 16, 16, 0, self.x.screen().root_depth)
        probe.set_wm_name("wardkeep-test-probe")
        deadline = time.monotonic() + START_TIMEOUT
        while self.wm_state(probe) != NORMAL:
            if time.monotonic() > deadline:
                raise AssertionError(f"gave up after {START_TIMEOUT:.0f} s waiting for openbox to take a window on")
            probe.map()
            self.x.sync()
            try:
                wait_for("openbox to take the probe on", lambda: self.wm_state(probe) == NORMAL, timeout=1.0)
            except AssertionError:
                pass
        probe.destroy()
        self.x.sync()
        wait_for("openbox to let the probe go", lambda: probe.id not in self.client_list())

    def write_settings(self, options):
        """The [Opt] section sentrel finds at start-up, as a user's earlier run left it."""
        lines = ["[Opt]"] + [f"{key}={value}" for key, value in options.items()]
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], SETTINGS_FILE), "w") as f:
            f.write("\n".join(lines) + "\n")

    def start_session_bus(self):
        """A session bus of this desktop's own, for every program started from now on."""
        socket = os.path.join(self.scratch, "session-bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.spawn_and_read_line(
            "dbus-daemon", lambda fd: ["dbus-daemon", "--session", "--nofork", "--nosyslog",
                                       f"--address=unix:path={socket}", f"--print-address={fd}"])

    def start_hung_bus(self):
        """A session bus that takes every connection and never says a word, as a
        daemon stuck in its loop does."""
        path = os.path.join(self.scratch, "hung-bus")
        self.hung_bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.hung_bus.bind(path)
        self.hung_bus.listen(64)
        self.hung_clients = []

        def take():
            while True:
                try:
                    self.hung_clients.append(self.hung_bus.accept()[0])
                except OSError:
                    return  # closed by close()

        threading.Thread(target=take, daemon=True).start()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + path

    def install_program(self, folder="program"):
        # A private program directory: sentrel writes Data.txt beside itself.
        self.program_dir = os.path.join(self.scratch, folder)
        os.mkdir(self.program_dir)
        for name in PROGRAM_FILES:
            shutil.copy2(os.path.join(PROGRAM_DIR, name), self.program_dir)

    def list_file(self):
        return os.path.join(self.program_dir, "Data.txt")

    def log(self, name):
        """What a program started by spawn() has written so far."""
        with open(os.path.join(self.out_dir, name + ".log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def start_sentrel(self, watch_list=(), cwd=None, name="sentrel", env=None, preexec=None,
                      timeout=START_TIMEOUT):
        """Starts sentrel and waits for its main window to show; self.started is when it started."""
        if self.program_dir is None:
            self.install_program()
        if watch_list:
            # The bytes sentrel itself writes: CR LF after every entry, then two more.
            with open(self.list_file(), "wb") as f:
                f.write(b"".join(e.encode() + b"\r\n" for e in watch_list) + b"\r\n\r\n")
        self.started = time.monotonic()
        self.sentrel = self.spawn(name, [os.path.join(self.program_dir, "sentrel")], cwd=cwd or self.scratch,
                                  env=env, preexec=preexec)
        self.main = wait_for("the main window", self.find_main, timeout=timeout)
        try:
            wait_for("the main window to show", lambda: self.viewable(self.main),
                     timeout=max(0.0, self.started + timeout - time.monotonic()))
        except AssertionError as e:
            raise AssertionError(f"{e}; {self.state_of(self.main)}") from None
        return self.main

    def state_of(self, window):
        """What a window that did not show is doing, and the program behind it."""
        try:
            map_state = window.get_attributes().map_state
        except error.XError:
            map_state = "gone"
        running = [os.path.basename(p.args[0]) for p in self.procs if p.poll() is None]
        status = "running" if self.sentrel.poll() is None else f"ended with {self.sentrel.returncode}"
        try:
            with open(f"/proc/{self.sentrel.pid}/wchan") as f:
                status += f", in {f.read() or 'user space'}"
        except OSError:
            pass
        return (f"map state {map_state}, WM_STATE {self.wm_state(window)}, sentrel {status}, "
                f"running: {', '.join(running)}")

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

    def shown_titled(self, title):
        """Windows of that title that are on screen: the alert window is made ahead and only
        hidden again by its OK, so its being there says nothing."""
        return [w for w in self.titled(title) if self.viewable(w)]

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

    def has_keyboard(self, window):
        """Whether a key pressed now goes to the window: it holds the input focus,
        or no one has given the focus anywhere (no window manager, no click yet)
        and the pointer is over it."""
        try:
            focus = self.x.get_input_focus().focus
            if isinstance(focus, int) and focus != X.PointerRoot:
                return False  # None: keys go nowhere
            if isinstance(focus, int) or focus.id == self.root.id:
                pointer = window.query_pointer()
                g = window.get_geometry()
                return pointer.same_screen and 0 <= pointer.win_x < g.width and 0 <= pointer.win_y < g.height
            return focus.id == window.id
        except error.XError:
            return False  # gone while we looked

    def wait_for_keyboard(self, window, what):
        """Keys typed before the program has moved the focus where a click or a new
        box puts it go to the window that had it; on a busy machine that takes a while."""
        wait_for(f"{what} to take the keyboard", lambda: self.has_keyboard(window))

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

    def embedded_icon(self):
        """sentrel's icon window once the tray host has taken it in, visible on screen."""
        trayer = [w for w in self.descendants(self.root) if self.owned_by(w, self.tray_host.pid)]
        for top in trayer:
            for w in self.descendants(top):
                if self.owned_by(w, self.sentrel.pid) and self.viewable(w):
                    return w
        return None

    def type_text(self, text):
        keys = {".": "period", "-": "minus", "_": "underscore", " ": "space"}
        for ch in text:
            self.key(keys.get(ch, ch))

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

    def test_window_comes_back_from_the_tray_where_the_user_moved_it(self):
        # A window manager places a window that is mapped again as it would a new
        # one unless the window asks for its old place.
        desk = self.desk
        desk.start_window_manager()
        desk.start_tray_host()
        main = desk.start_sentrel()
        wait_for("openbox to take the window on", lambda: desk.wm_state(main) == NORMAL)
        frame = desk.top_level(main)
        # Somewhere openbox's own placement would not pick, as a drag would leave it.
        target = (333, 111)
        desk.ask_root("_NET_MOVERESIZE_WINDOW", main, [NORTH_WEST | MOVE_X | MOVE_Y | FROM_PAGER, *target])
        wait_for("openbox to move the window", lambda: desk.geometry_on_root(frame)[:2] == target)
        moved = desk.geometry_on_root(frame)
        desk.screenshot("moved")

        for round_trip in range(2):
            with self.subTest(round_trip=round_trip):
                desk.click(main, *MINIMIZE)
                wait_for("Minimize to hide the window", lambda: not desk.viewable(main))
                icon = wait_for("the tray icon inside trayer", self.embedded_icon)
                _, _, iw, ih = desk.geometry_on_root(icon)
                desk.click(icon, iw // 2, ih // 2)
                wait_for("a click on the icon to show the window", lambda: desk.viewable(main))
                desk.screenshot(f"back-{round_trip}")
                frame = desk.top_level(main)
                wait_for(f"the window back at {moved}, not {desk.geometry_on_root(frame)}",
                         lambda: desk.geometry_on_root(desk.top_level(main)) == moved)

    def embedded_icon(self):
        return self.desk.embedded_icon()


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

    # The list is read before "On" is restored, so the start-up's own tick checks
    # it: the alert comes within seconds, long before the first timed tick at 60 s.
    FIRST_TIMED_TICK = 60.0

    def test_start_up_check_starts_the_program_and_shows_the_alert_on_top(self):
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

        alert = wait_for("the alert window", self.shown_alert, timeout=START_TIMEOUT, interval=0.1)
        wait_for("the entry's program to write the marker", lambda: os.path.exists(marker))
        # A timed tick's alert comes a full minute after the start at the earliest,
        # however slowly the machine started the program.
        self.assertLess(time.monotonic() - desk.started, self.FIRST_TIMED_TICK,
                        "the alert waited for the timed tick")
        with open(marker) as f:
            self.assertEqual(f.read().splitlines(), [marker], "the program got other arguments")

        wait_for("openbox to keep the alert on top, above the main window",
                 lambda: desk.wm_state(alert) == NORMAL
                 and "_NET_WM_STATE_ABOVE" in desk.net_wm_state(alert)
                 and self.stacked_above(alert, main))
        frame = desk.top_level(alert)
        wait_for("the alert's frame to be above the main window's among the root's children",
                 lambda: self.frame_order(frame) > self.frame_order(desk.top_level(main)))
        # A second line, the program that was started, grows it downwards, modestly.
        width, height = desk.geometry_on_root(alert)[2:]
        self.assertEqual(width, ALERT_SIZE[0])
        self.assertTrue(ALERT_SIZE[1] < height <= 3 * ALERT_SIZE[1], f"the alert is {height} pixels high")
        grown = height - ALERT_SIZE[1]
        self.assert_centred(alert, frame)
        desk.screenshot("alert")
        # The text itself is read off the screenshot; here only that some was
        # drawn, down to the grown box's last line.
        left, top, text_width, text_height = ALERT_TEXT
        self.assertGreater(desk.dark_pixels(alert, ALERT_TEXT), 200, "the alert shows no text")
        self.assertGreater(desk.dark_pixels(alert, (left, top + text_height, text_width, grown)), 50,
                           "the grown part of the alert shows no text")

        desk.click(alert, ALERT_OK[0], ALERT_OK[1] + grown)
        wait_for("OK to close the alert window",
                 lambda: not desk.shown_titled(ALERT_TITLE) and alert.id not in desk.client_list())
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


class SingleInstanceTest(DesktopTest):
    """A second start in the same session shows the first one's window and ends with 0."""

    def start_hidden_in_tray(self):
        desk = self.desk
        desk.start_tray_host()
        main = desk.start_sentrel()
        desk.click(main, *MINIMIZE)
        wait_for("Minimize to hide the window", lambda: not desk.viewable(main))
        wait_for("the tray icon inside trayer", desk.embedded_icon)
        return main

    def second_start(self, label, env):
        desk = self.desk
        second = desk.spawn(label, [os.path.join(desk.program_dir, "sentrel")], env=env, cwd=desk.scratch)
        try:
            return second.wait(STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"{label}: the second start kept running beside the first")

    def assert_second_start_shows_the_first(self, main, label, env):
        desk = self.desk
        self.assertEqual(self.second_start(label, env), 0)
        wait_for("the first program's window to come back", lambda: desk.viewable(main))
        desk.screenshot(label)
        self.assertTrue(desk.sentrel_alive(), "the first program ended")
        self.assertEqual(desk.find_main(), main)

    def test_second_start_over_the_session_bus(self):
        desk = self.desk
        desk.start_session_bus()
        main = self.start_hidden_in_tray()
        # No lock to be had at all (no runtime folder, and a file where the state
        # folder's would go): only then does the bus name decide.
        state = os.path.join(desk.scratch, "state-of-second")
        os.mkdir(state, 0o700)
        open(os.path.join(state, "wardkeep"), "w").close()
        env = dict(desk.env, XDG_STATE_HOME=state)
        del env["XDG_RUNTIME_DIR"]
        self.assert_second_start_shows_the_first(main, "shown-from-tray-over-bus", env)
        # Shown already: the same again, and still one program.
        self.assert_second_start_shows_the_first(main, "shown-again-over-bus", env)

    def test_second_start_without_a_bus_through_the_lock(self):
        desk = self.desk
        main = self.start_hidden_in_tray()
        self.assertTrue(os.path.isfile(os.path.join(desk.env["XDG_RUNTIME_DIR"], LOCK_FILE)))
        self.assert_second_start_shows_the_first(main, "shown-from-tray-through-lock", desk.env)

    def test_second_start_restores_the_window_from_the_taskbar(self):
        # No notification area: Minimize iconifies, and the window manager must map it again.
        desk = self.desk
        desk.start_window_manager()
        main = desk.start_sentrel()
        wait_for("openbox to take the window on", lambda: desk.wm_state(main) == NORMAL)
        frame = desk.top_level(main)
        placed = desk.geometry_on_root(frame)
        desk.click(main, *MINIMIZE)
        wait_for("the window to be iconified", lambda: desk.wm_state(main) == ICONIC and not desk.viewable(frame))
        self.assertEqual(self.second_start("second-start-under-openbox", desk.env), 0)
        # Whole and where it was, not one of openbox's animation steps on the way.
        wait_for("the window to be back on the screen",
                 lambda: desk.wm_state(main) == NORMAL and desk.viewable(main)
                 and desk.geometry_on_root(frame) == placed)
        desk.screenshot("restored-under-openbox")
        self.assertTrue(desk.sentrel_alive())

    def test_hung_bus_holds_up_neither_start_nor_end(self):
        desk = self.desk
        desk.start_hung_bus()
        # start_sentrel's deadline is far below the minute the bus library would wait.
        main = self.start_hidden_in_tray()
        self.assert_second_start_shows_the_first(main, "shown-through-lock-past-hung-bus", desk.env)
        desk.sentrel.terminate()
        self.assertEqual(desk.sentrel.wait(STEP_TIMEOUT), 0)

    def test_killed_program_never_blocks_the_next_start(self):
        desk = self.desk
        for bus in (False, True):
            with self.subTest(bus=bus):
                if bus:
                    desk.start_session_bus()
                desk.start_sentrel()
                desk.sentrel.kill()
                desk.sentrel.wait(STEP_TIMEOUT)
                self.assertTrue(os.path.isfile(os.path.join(desk.env["XDG_RUNTIME_DIR"], LOCK_FILE)))
                desk.start_sentrel()
                time.sleep(1.0)
                self.assertTrue(desk.sentrel_alive(), "the start after a killed program ended")
                desk.sentrel.terminate()
                self.assertEqual(desk.sentrel.wait(STEP_TIMEOUT), 0)


class TerminationSignalTest(DesktopTest):
    """Log-out, `systemctl --user stop` and `kill`: pending list writes finish, then status 0."""

    def test_signal_during_list_writes_and_a_question_keeps_every_change(self):
        desk = self.desk
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            name = signal.Signals(number).name
            with self.subTest(signal=name):
                main = desk.start_sentrel()
                entries = [f"wk{name.lower()}{i}.bin" for i in (1, 2)]
                # The second Add comes during the first one's one-second pause, and
                # the Exit question opens inside the pause that is then running,
                # which holds it until the question is answered.
                for entry in entries:
                    desk.click(main, *PROCESS_NAME)
                    desk.wait_for_keyboard(main, "the process-name box")
                    desk.key("Control_L", "a")
                    desk.type_text(entry)
                    desk.click(main, *ADD_PROCESS)
                desk.click(main, *EXIT)
                wait_for("the Exit question", desk.question_box)
                desk.screenshot(f"question-open-before-{name}")
                self.assertNotIn(entries[-1].encode(), self.list_bytes(), "the last change was written already")

                desk.sentrel.send_signal(number)
                try:
                    status = desk.sentrel.wait(STEP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail(f"{name} left the program running")
                self.assertEqual(status, 0)
                names = [line.split(b" - ")[0] for line in self.list_bytes().split(b"\r\n")]
                for entry in entries:
                    self.assertIn(entry.encode(), names)

    def test_sighup_the_caller_ignored_stays_ignored(self):
        # As `nohup sentrel &` starts it: closing the terminal must not end it.
        desk = self.desk
        desk.start_tray_host()
        main = desk.start_sentrel(preexec=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        desk.click(main, *MINIMIZE)
        wait_for("Minimize to hide the window", lambda: not desk.viewable(main))
        wait_for("the tray icon inside trayer", desk.embedded_icon)

        desk.sentrel.send_signal(signal.SIGHUP)
        # Taken in order after the SIGHUP: once the window is back, a handled
        # SIGHUP would have been taken too.
        desk.sentrel.send_signal(signal.SIGUSR1)
        wait_for("SIGUSR1 to show the window", lambda: desk.viewable(main))
        # Hidden again, and still there: the event loop goes on after both.
        desk.click(main, *MINIMIZE)
        wait_for("Minimize to hide the window again", lambda: self.hidden_but_there(main))
        desk.screenshot("after-ignored-sighup")
        self.assertTrue(desk.sentrel_alive(), "SIGHUP ended the program")
        desk.sentrel.terminate()
        self.assertEqual(desk.sentrel.wait(STEP_TIMEOUT), 0)

    def hidden_but_there(self, window):
        try:
            return window.get_attributes().map_state == X.IsUnmapped
        except error.XError:
            return False  # destroyed: the program ended

    def list_bytes(self):
        try:
            with open(self.desk.list_file(), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""


class ProgramFolderTest(DesktopTest):
    """A program folder whose name is not valid UTF-8: no player from the working directory."""

    FIRST_TIMED_TICK = 60.0
    # The tick is a minute after the window is up, which a loaded machine takes a while to bring.
    ALERT_DEADLINE = 120.0

    def test_sound_is_refused_in_the_alert_and_the_working_directorys_player_never_runs(self):
        desk = self.desk
        desk.install_program("wk\udcffprogram")  # the byte 0xff
        cwd = os.path.join(desk.scratch, "cwd")
        os.mkdir(cwd)
        marker = os.path.join(desk.scratch, "trap-ran")
        with open(os.path.join(cwd, "whx3"), "w") as f:
            f.write(f"#!/bin/sh\ntouch '{marker}'\n")
        os.chmod(os.path.join(cwd, "whx3"), 0o755)
        # With its own folder unknown, sentrel keeps the list in the data folder.
        data = os.path.join(desk.env["XDG_DATA_HOME"], "wardkeep")
        os.mkdir(data)
        with open(os.path.join(data, "Data.txt"), "wb") as f:
            f.write(f"wk-never-running-{secrets.token_hex(6)}.bin - Not Found  - Exact Match \r\n\r\n\r\n".encode())
        # Two minutes: the start's own tick only counts, so the alert and its
        # refused sound come with the first timed tick, after the window is up.
        desk.write_settings({"OptCheck": "True", "TextWhen": "2", "c2": "1", "CheckOnOff": "0"})

        # The start-up message opens before the main event loop runs; a signal
        # taken while it is open still ends the program, and with 0.
        desk.start_sentrel(cwd=cwd)
        wait_for("the message about the unknown folder", desk.question_box)
        desk.sentrel.terminate()
        self.assertEqual(desk.sentrel.wait(STEP_TIMEOUT), 0, "SIGTERM during the start-up message")

        main = desk.start_sentrel(cwd=cwd)
        box = wait_for("the message about the unknown folder", desk.question_box)
        desk.screenshot("unknown-folder-message")
        _, _, w, h = desk.geometry_on_root(box)
        desk.click(box, w // 2, 8)
        desk.wait_for_keyboard(box, "the message")
        desk.key("Return")
        wait_for("OK to close the message", lambda: not desk.viewable(box))

        # The first timed tick raises the alert; its refused sound is told in
        # the alert window, under the alert's own line, and keeps nothing back.
        alert = wait_for("the alert window", self.shown_alert,
                         timeout=desk.started + self.ALERT_DEADLINE - time.monotonic(), interval=0.2)
        self.assertGreater(time.monotonic() - desk.started, self.FIRST_TIMED_TICK * 0.95)
        # Grown for the line that tells why no sound plays.
        self.assertGreater(desk.geometry_on_root(alert)[3], ALERT_SIZE[1])
        desk.screenshot("sound-refused-in-alert")
        time.sleep(1.0)
        self.assertIsNone(desk.question_box(), "a box came up besides the alert")
        self.assertFalse(os.path.exists(marker), "the working directory's whx3 ran")
        self.assertTrue(desk.sentrel_alive())
        self.assertTrue(desk.viewable(main))
        self.assertTrue(desk.viewable(alert))

    def shown_alert(self):
        found = [w for w in self.desk.titled(ALERT_TITLE) if self.desk.viewable(w)]
        return found[0] if found else None


if __name__ == "__main__":
    if not PROGRAM_DIR:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

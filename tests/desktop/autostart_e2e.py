"""Start at login, as a desktop session does it: the autostart entry that ticking
"Start at login" writes is run by dex, with the test's own XDG_CONFIG_HOME and
nothing from the system's folders, on a private Xvfb. sentrel must come up in the
tray (trayer) without ever mapping its window, wait for a tray that comes late,
and show its window when none comes at all.

Usage: autostart_e2e.py PROGRAM_DIR [unittest arguments]
"""

import ctypes
import errno
import os
import signal
import subprocess
import sys
import time
import unittest

from Xlib import X

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_e2e  # noqa: E402
from desktop_e2e import START_TIMEOUT, STEP_TIMEOUT, wait_for  # noqa: E402

# Client-area pixels at 96 DPI: the "Start at login" box (at 5160, 30 twips).
START_AT_LOGIN = (350, 8)
AUTOSTART_ENTRY = "autostart/wardkeep-sentrel.desktop"
# How long sentrel waits for a tray before it shows the window, and our margin.
TRAY_PATIENCE = 10.0

PR_SET_CHILD_SUBREAPER = 36


class Adopted:
    """A process that dex started and left behind: as a subreaper we became its
    parent, so it can be waited for and ended by its pid like one of our own."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if self.returncode is None:
            try:
                pid, status = os.waitpid(self.pid, os.WNOHANG)
            except ChildProcessError:
                return self.returncode
            if pid:
                self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def wait(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.poll() is None:
            if deadline is not None and time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(str(self.pid), timeout)
            time.sleep(0.05)
        return self.returncode

    def send_signal(self, number):
        if self.poll() is None:
            try:
                os.kill(self.pid, number)
            except ProcessLookupError:
                pass

    def terminate(self):
        self.send_signal(signal.SIGTERM)

    def kill(self):
        self.send_signal(signal.SIGKILL)


def our_children_running(program):
    """Pids of our own children whose executable is this program."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == os.getpid() and os.readlink(f"/proc/{name}/exe") == program:
                found.append(int(name))
        except (OSError, ValueError, IndexError):
            continue  # gone while we looked
    return found


class StartAtLoginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # dex starts sentrel and ends: the kernel hands the orphan to us.
        if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1) != 0:
            raise OSError(errno.EPERM, "cannot become a subreaper")

    def setUp(self):
        self.out_dir = os.path.join(os.getcwd(), self.id().split(".", 1)[1])
        os.makedirs(self.out_dir, exist_ok=True)
        for old in os.listdir(self.out_dir):
            os.remove(os.path.join(self.out_dir, old))
        self.desk = desktop_e2e.Desktop(self.out_dir)
        self.addCleanup(self.desk.close)
        self.desk.start_x()
        self.desk.start_session_bus()
        # A folder name with a blank, as a portable copy may have.
        self.desk.install_program("Wardkeep portable")
        self.entry = os.path.join(self.desk.env["XDG_CONFIG_HOME"], AUTOSTART_ENTRY)
        # Everything X maps from now on, to tell afterwards whether the window
        # was ever on the screen, however briefly.
        self.desk.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.mapped = set()

    def tick_start_at_login(self):
        """The user ticks "Start at login" and the session ends (SIGTERM at log-out)."""
        desk = self.desk
        main = desk.start_sentrel(name="ticking-sentrel")
        desk.click(main, *START_AT_LOGIN)
        wait_for("the autostart entry", lambda: os.path.exists(self.entry))
        desk.sentrel.terminate()
        self.assertEqual(desk.sentrel.wait(STEP_TIMEOUT), 0)
        self.x_events()
        self.mapped.clear()
        # freedesktop.org's own checker finds nothing wrong with it.
        check = subprocess.run(["desktop-file-validate", self.entry], capture_output=True, text=True,
                               timeout=STEP_TIMEOUT)
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
        with open(self.entry) as f:
            exec_lines = [line for line in f.read().splitlines() if line.startswith("Exec=")]
        self.assertEqual(exec_lines, ['Exec="' + os.path.join(desk.program_dir, "sentrel") + '" --tray'])

    def log_in(self):
        """Runs the session's autostart entries, as a desktop session does at login."""
        desk = self.desk
        system_dirs = os.path.join(desk.scratch, "no-system-autostart")
        os.makedirs(system_dirs, exist_ok=True)
        # An empty XDG_CONFIG_DIRS means /etc/xdg: a folder with nothing in it instead.
        env = dict(desk.env, XDG_CONFIG_DIRS=system_dirs)
        with open(os.path.join(self.out_dir, "dex.log"), "wb") as log:
            subprocess.run(["dex", "--autostart", "--verbose"], env=env, stdin=subprocess.DEVNULL, stdout=log,
                           stderr=log, timeout=STEP_TIMEOUT, check=True)
        self.started = time.monotonic()
        program = os.path.join(desk.program_dir, "sentrel")
        pids = wait_for("the sentrel dex started", lambda: our_children_running(program))
        self.assertEqual(len(pids), 1, pids)
        desk.sentrel = Adopted(pids[0])
        desk.procs.append(desk.sentrel)

    def x_events(self):
        """Notes the windows X mapped since the last look."""
        x = self.desk.x
        x.sync()
        while x.pending_events():
            event = x.next_event()
            if event.type == X.MapNotify:
                self.mapped.add(event.window.id)

    def main_window_was_mapped(self):
        self.x_events()
        main = self.desk.find_main()
        return main is not None and (main.id in self.mapped or self.desk.viewable(main))

    def assert_stays_in_the_tray(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertFalse(self.main_window_was_mapped(), "the window was shown")
            self.assertIsNone(self.desk.sentrel.poll(), "sentrel ended")
            time.sleep(0.1)

    def second_start(self, label, *arguments):
        desk = self.desk
        proc = desk.spawn(label, [os.path.join(desk.program_dir, "sentrel"), *arguments], cwd=desk.scratch)
        try:
            return proc.wait(STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"{label}: the second start kept running beside the first")

    def test_login_puts_it_in_the_tray_and_a_start_from_the_menu_brings_the_window(self):
        desk = self.desk
        self.tick_start_at_login()
        desk.start_tray_host()
        self.log_in()
        wait_for("the tray icon inside trayer", desk.embedded_icon, timeout=START_TIMEOUT)
        desk.screenshot("in-tray-after-login")
        # Past the time it would wait for a tray that is not there.
        self.assert_stays_in_the_tray(TRAY_PATIENCE + 2 - (time.monotonic() - self.started))

        # The login's start again (a second autostart, say): the one running stays as it is.
        self.assertEqual(self.second_start("second-start-with-tray", "--tray"), 0)
        self.assert_stays_in_the_tray(1.0)
        # Started from the menu: the running one shows its window, as always.
        self.assertEqual(self.second_start("second-start-from-menu"), 0)
        wait_for("the window to come from the tray", lambda: desk.find_main() and desk.viewable(desk.find_main()))
        desk.screenshot("shown-by-second-start")
        self.assertIsNone(desk.sentrel.poll())

    def test_a_panel_that_starts_after_it_is_waited_for(self):
        desk = self.desk
        self.tick_start_at_login()
        self.log_in()
        # Panels come up among the other programs of the login, often later.
        time.sleep(3.0)
        self.assertFalse(self.main_window_was_mapped(), "the window was shown before the tray had a chance")
        desk.start_tray_host()
        wait_for("the tray icon inside trayer", desk.embedded_icon, timeout=START_TIMEOUT)
        desk.screenshot("in-late-tray")
        self.assert_stays_in_the_tray(TRAY_PATIENCE + 2 - (time.monotonic() - self.started))

    def test_without_a_tray_the_window_comes_after_the_wait(self):
        desk = self.desk
        self.tick_start_at_login()
        self.log_in()
        # A hidden window no tray could bring back would be lost: it comes, once
        # a panel has had its chance.
        self.assert_stays_in_the_tray(TRAY_PATIENCE / 2)
        wait_for("the window, with no tray to hide in", lambda: desk.find_main() and desk.viewable(desk.find_main()),
                 timeout=TRAY_PATIENCE + START_TIMEOUT)
        desk.screenshot("window-without-tray")
        self.assertIsNone(desk.sentrel.poll())


if __name__ == "__main__":
    if not desktop_e2e.PROGRAM_DIR:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

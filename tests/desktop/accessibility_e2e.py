"""Runs the real sentrel on its own Xvfb and session bus with the accessibility bus
(at-spi-bus-launcher and the registry it starts) and reads its window the way a
screen reader does: through AT-SPI, with pyatspi, walking the tree Qt exports.

Usage: accessibility_e2e.py PROGRAM_DIR [unittest arguments]
"""

import os
import shutil
import sys
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_e2e  # noqa: E402
from desktop_e2e import START_TIMEOUT, TITLE, wait_for  # noqa: E402

# Client-area pixels at 96 DPI: the "Start at login" box (at 5160, 30 twips), and
# the centre of "Show Processess".
START_AT_LOGIN = (350, 8)
SHOW_PROCESSES = (560, 372)
AUTOSTART_ENTRY = "autostart/wardkeep-sentrel.desktop"

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

# What a screen reader must be able to say for each input: the caption beside it,
# or the name the window gives a control that has no caption.
TEXT_NAMES = ["Minutes to Wait:", "Enter Process name Monitor:",
              "Enter Path of Program to Start if process is not found (Optional)", "Enter Path to Wave File",
              "User Name", "From Email", "To Email", "Subject", "Message", "SMTP"]
LIST_NAMES = ["Watch list", "Running processes"]
FRAME_NAMES = ["Processes to Monitor", "Notify Type", "Matching Type", "Notfication Options", "Email Options"]


class AccessibilityTest(unittest.TestCase):
    def setUp(self):
        self.out_dir = os.path.join(os.getcwd(), self.id().split(".", 1)[1])
        shutil.rmtree(self.out_dir, ignore_errors=True)
        os.makedirs(self.out_dir)
        self.desk = desktop_e2e.Desktop(self.out_dir)
        self.addCleanup(self.desk.close)
        self.desk.start_x()
        self.desk.start_session_bus()
        # The launcher owns org.a11y.Bus on the session bus and starts the
        # accessibility bus, whose registry it starts in turn.
        self.desk.spawn("at-spi-bus-launcher", [BUS_LAUNCHER, "--launch-immediately", "--a11y=1"])
        session = dbus.bus.BusConnection(self.desk.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(session.close)
        wait_for("the accessibility bus launcher", lambda: session.name_has_owner("org.a11y.Bus"),
                 timeout=START_TIMEOUT)
        self.a11y_address = str(session.call_blocking("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                      "GetAddress", "", (), timeout=START_TIMEOUT))
        # Qt exports its tree only when told that something listens.
        self.desk.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"

    def import_pyatspi(self):
        # libatspi finds the accessibility bus once, when first used: this one.
        os.environ["AT_SPI_BUS_ADDRESS"] = self.a11y_address
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.desk.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DISPLAY"] = self.desk.env["DISPLAY"]
        import pyatspi
        return pyatspi

    def sentrel_frame(self, pyatspi):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None:
                continue
            try:
                if app.get_process_id() != self.desk.sentrel.pid:
                    continue
            except Exception:
                continue  # gone while we looked
            for j in range(app.childCount):
                frame = app.getChildAtIndex(j)
                if frame is not None and frame.name == TITLE:
                    return frame
        return None

    def walk(self, pyatspi, top):
        """Every (role name, name, showing) under top."""
        found = []
        stack = [top]
        while stack:
            node = stack.pop()
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is None:
                    continue
                showing = child.getState().contains(pyatspi.STATE_SHOWING)
                found.append((child.getRoleName(), child.name, showing))
                # A list's items are not controls of the window.
                if child.getRole() not in (pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE):
                    stack.append(child)
        return found

    def test_screen_reader_names_every_input(self):
        desk = self.desk
        desk.start_sentrel()
        pyatspi = self.import_pyatspi()
        frame = wait_for("sentrel's window in the accessibility tree", lambda: self.sentrel_frame(pyatspi),
                         timeout=START_TIMEOUT)
        # The main window is announced as a window, not as a bare area.
        self.assertEqual(frame.getRoleName(), "frame")
        # "Start at login" is met where it stands: after the interval, above On and Off.
        order = [(child.getRoleName(), child.name) for child in
                 (frame.getChildAtIndex(i) for i in range(frame.childCount)) if child is not None]
        at = order.index(("check box", "Start at login"))
        self.assertEqual(order[at - 1:at + 3], [("text", "Minutes to Wait:"), ("check box", "Start at login"),
                                                 ("radio button", "On"), ("radio button", "Off")], order)
        tree = self.walk(pyatspi, frame)
        with open(os.path.join(self.out_dir, "tree.txt"), "w") as f:
            f.writelines(f"{role}\t{name!r}\t{'showing' if showing else 'hidden'}\n"
                         for role, name, showing in tree)

        def names_of(roles):
            return sorted(name for role, name, _ in tree if role in roles)

        self.assertEqual(names_of({"text"}), sorted(TEXT_NAMES))
        self.assertEqual(names_of({"password text"}), ["Password"])
        self.assertEqual(names_of({"list", "table"}), sorted(LIST_NAMES))
        # A frame says which group of controls the reader has come into.
        self.assertEqual(names_of({"panel"}), sorted(FRAME_NAMES))
        # Every control a user can reach has something to be called by.
        for role, name, _ in tree:
            if role in ("push button", "check box", "radio button", "text", "password text", "list"):
                self.assertTrue(name, f"a {role} without a name")
        self.assertIn("Start at login", names_of({"check box"}))
        self.assertIn("Remember", names_of({"check box"}))

    def test_start_at_login_box_in_both_widths(self):
        # A program folder with a blank, as a portable copy may have.
        desk = self.desk
        desk.install_program("Wardkeep portable")
        main = desk.start_sentrel()
        entry = os.path.join(desk.env["XDG_CONFIG_HOME"], AUTOSTART_ENTRY)
        self.assertFalse(os.path.exists(entry))
        desk.click(main, *START_AT_LOGIN)
        wait_for("the autostart entry", lambda: os.path.exists(entry))
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertIn('Exec="' + os.path.join(desk.program_dir, "sentrel") + '" --tray', lines)
        desk.screenshot("narrow-start-at-login-ticked")
        desk.click(main, *SHOW_PROCESSES)
        wait_for("the process column", lambda: main.get_geometry().width > 700)
        desk.screenshot("wide-start-at-login-ticked")
        desk.click(main, *START_AT_LOGIN)
        wait_for("the autostart entry to go", lambda: not os.path.exists(entry))


if __name__ == "__main__":
    if not desktop_e2e.PROGRAM_DIR:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

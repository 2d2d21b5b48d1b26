"""Runs the real sentrel on its own Xvfb and session bus next to a notification area
of the D-Bus kind (StatusNotifierItem), as KDE Plasma, GNOME's AppIndicator
extension and Xfce host tray icons: sni_watcher.py is the watcher and the panel.
The test clicks the icon the way such a panel does, by calling the item's
Activate and ContextMenu.

Usage: sni_e2e.py PROGRAM_DIR [unittest arguments, e.g. a test class name]
"""

import json
import os
import shutil
import sys
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_e2e  # noqa: E402
from desktop_e2e import EXIT, MINIMIZE, PROCESS_NAME, NORMAL, ICONIC, START_TIMEOUT, STEP_TIMEOUT, wait_for  # noqa: E402

WATCHER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_watcher.py")
ITEM = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Panel:
    """The watcher process and what it has recorded."""

    def __init__(self, desk, label, *flags):
        self.desk = desk
        self.log_path = os.path.join(desk.out_dir, f"{label}-events.jsonl")
        open(self.log_path, "w").close()
        argv = ["/usr/bin/python3", WATCHER_SCRIPT, desk.env["DBUS_SESSION_BUS_ADDRESS"], self.log_path]
        self.proc = desk.spawn(label, argv + list(flags))
        wait_for(f"{label} to own the watcher name", lambda: self.events("ready"), timeout=START_TIMEOUT)

    def events(self, kind=None):
        with open(self.log_path) as f:
            # A long line (an item's icons) may be half written when we look:
            # only whole lines count.
            found = [json.loads(line) for line in f if line.endswith("\n") and line.strip()]
        return [e for e in found if kind is None or e["event"] == kind]

    def item(self):
        """The one item registered and not gone again, or None."""
        live = {e["service"] for e in self.events("registered")} - {e["service"] for e in self.events("unregistered")}
        if len(live) > 1:
            raise AssertionError(f"more than one item registered: {sorted(live)}")
        return next(iter(live), None)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(STEP_TIMEOUT)


class SniTest(unittest.TestCase):
    def setUp(self):
        self.out_dir = os.path.join(os.getcwd(), self.id().split(".", 1)[1])
        shutil.rmtree(self.out_dir, ignore_errors=True)
        os.makedirs(self.out_dir)
        self.desk = desktop_e2e.Desktop(self.out_dir)
        self.addCleanup(self.desk.close)
        self.desk.start_x()
        self.desk.start_session_bus()
        # Qt's own account of the D-Bus tray, in sentrel.log, for when a test fails.
        self.desk.env["QT_LOGGING_RULES"] = "qt.qpa.tray.debug=true"
        # A client of our own, as the panel's other half would be: it calls the item.
        self.bus = dbus.bus.BusConnection(self.desk.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(self.bus.close)

    def call_item(self, service, method):
        # (x, y): where on the screen the panel was clicked.
        self.bus.call_blocking(service, ITEM_PATH, ITEM, method, "ii", (900, 10), timeout=STEP_TIMEOUT)

    def item_property(self, service, name):
        return self.bus.call_blocking(service, ITEM_PATH, PROPERTIES, "Get", "ss", (ITEM, name),
                                      timeout=STEP_TIMEOUT)

    def minimize_into(self, panel, main, shot):
        desk = self.desk
        desk.click(main, *MINIMIZE)
        wait_for("Minimize to hide the window", lambda: not desk.viewable(main))
        service = wait_for("the item to register with the watcher", panel.item)
        desk.screenshot(shot)
        return service

    def assert_item_shows_icon(self, panel, service):
        shown = wait_for("the panel to read the item", lambda: [e for e in panel.events("properties")
                                                                if e["service"] == service])
        props = shown[-1]["properties"]
        self.assertEqual(props.get("Status"), "Active", "a panel hides an item that is not Active")
        # IconPixmap: (width, height, ARGB bytes) for each size; a panel needs one it can draw.
        pixmaps = props.get("IconPixmap") or []
        self.assertTrue(pixmaps, f"the item carries no icon: {props}")
        for width, height, argb in pixmaps:
            self.assertEqual(len(argb), width * height * 4)
            self.assertTrue(any(argb[i] for i in range(0, len(argb), 4)), f"{width}x{height} icon is transparent")
        self.assertIn(16, [w for w, _, _ in pixmaps], "no 16-pixel icon for a small panel")

    def assert_tip_names(self, service, name):
        # ToolTip: (icon name, icon pixmaps, title, text). The tip tells the name in
        # the process-name box, the last check and the product, on one line.
        _, _, title, text = self.item_property(service, "ToolTip")
        self.assertTrue(str(title).startswith(name + " "), f"tip {title!r} does not start with {name!r}")
        self.assertIn("Wardkeep 2.1", title)
        self.assertEqual(str(text), "")

    def type_process_name(self, main, name):
        self.desk.click(main, *PROCESS_NAME)
        self.desk.wait_for_keyboard(main, "the process-name box")
        self.desk.key("Control_L", "a")
        self.desk.type_text(name)

    def test_minimized_item_shows_icon_and_tip_and_either_click_brings_back(self):
        # No window manager here, so typed keys go where the click put them; the
        # tests below bring the window back under openbox.
        desk = self.desk
        panel = Panel(desk, "panel")
        main = desk.start_sentrel()
        placed = desk.geometry_on_root(main)
        self.assertEqual(panel.events("registered"), [], "an item before the window was minimized")

        for method in ("Activate", "ContextMenu"):
            with self.subTest(click=method):
                # A different name each time: the tip follows the box at every Minimize.
                name = f"wk{method.lower()}.bin"
                self.type_process_name(main, name)
                service = self.minimize_into(panel, main, f"in-panel-before-{method}")
                self.assertTrue(desk.sentrel_alive())
                self.assert_item_shows_icon(panel, service)
                self.assert_tip_names(service, name)
                self.call_item(service, method)
                wait_for(f"{method} to bring the window back", lambda: desk.viewable(main))
                desk.screenshot(f"back-after-{method}")
                self.assertEqual(desk.geometry_on_root(main), placed, "the window came back elsewhere or resized")
        # One item all along: showing the window again does not register a second.
        self.assertEqual(len({e["service"] for e in panel.events("registered")}), 1)

    def test_exit_takes_the_item_away(self):
        desk = self.desk
        desk.start_window_manager()
        panel = Panel(desk, "panel")
        main = desk.start_sentrel()
        wait_for("openbox to take the window on", lambda: desk.wm_state(main) == NORMAL)
        service = self.minimize_into(panel, main, "in-panel")
        self.call_item(service, "Activate")
        wait_for("Activate to bring the window back", lambda: desk.viewable(main))

        desk.click(main, *EXIT)
        question = wait_for("the Exit question", desk.question_box)
        desk.wait_for_keyboard(question, "the Exit question")
        desk.key("y")
        self.assertEqual(desk.sentrel.wait(STEP_TIMEOUT), 0)
        wait_for("the item to leave the panel", lambda: panel.item() is None)
        self.assertFalse(self.bus.name_has_owner(service), "the item's name outlived the program")

    def test_watcher_that_comes_after_the_start(self):
        # A panel that starts after sentrel (autostart order, or a restarted
        # plasmashell): at first there is no notification area at all.
        desk = self.desk
        main = desk.start_sentrel()
        time.sleep(1.0)
        panel = Panel(desk, "late-panel")
        service = self.minimize_into(panel, main, "in-late-panel")
        self.assert_item_shows_icon(panel, service)
        self.call_item(service, "Activate")
        wait_for("Activate to bring the window back", lambda: desk.viewable(main))

    def test_panel_that_starts_after_the_tray_was_first_needed(self):
        # Qt looks for a D-Bus panel once a run and keeps the answer. Whatever
        # needed the notification area before the panel came (a Minimize that
        # went to the taskbar, a check at start-up), the panel must be used once
        # it is there.
        desk = self.desk
        desk.start_window_manager()
        panel = None
        for first, click in (("minimize", "Activate"), ("start-up-check", "ContextMenu")):
            with self.subTest(first=first):
                # What a failed round left running would stand in this one's way.
                if desk.sentrel is not None and desk.sentrel_alive():
                    desk.sentrel.terminate()
                    desk.sentrel.wait(STEP_TIMEOUT)
                if panel is not None and panel.proc.poll() is None:
                    panel.stop()
                desk.install_program(f"program-{first}")
                if first == "start-up-check":
                    desk.write_settings({"OptCheck": "True", "TextWhen": "1", "CheckOnOff": "0"})
                main = desk.start_sentrel()
                wait_for("openbox to take the window on", lambda: desk.wm_state(main) == NORMAL)
                if first == "minimize":
                    desk.click(main, *MINIMIZE)
                    wait_for("the window to be iconified", lambda: desk.wm_state(main) == ICONIC)
                    self.assertIn(main.id, desk.client_list())
                    desk.activate(main)
                    wait_for("the taskbar to bring the window back",
                             lambda: desk.wm_state(main) == NORMAL and desk.viewable(main))
                # Otherwise the start-up check ran before the window showed, and
                # made the tray icon then.

                panel = Panel(desk, f"panel-after-{first}")
                service = self.minimize_into(panel, main, f"in-panel-after-{first}")
                self.assert_item_shows_icon(panel, service)
                self.call_item(service, click)
                # Whole, not as the taskbar entry a minimized window leaves behind.
                wait_for(f"{click} to bring the window back",
                         lambda: desk.wm_state(main) == NORMAL and desk.viewable(main))
                desk.screenshot(f"back-after-{first}")
                desk.sentrel.terminate()
                self.assertEqual(desk.sentrel.wait(STEP_TIMEOUT), 0)

    def test_watcher_without_a_panel_is_no_notification_area(self):
        # A watcher with no host registered shows nothing, and one that does not
        # answer cannot say: hiding the window there would lose it.
        desk = self.desk
        desk.start_window_manager()
        for label, flag in (("watcher-only", "--no-host"), ("hung-watcher", "--hung")):
            with self.subTest(watcher=label):
                # A watcher that never answers holds up neither the start nor
                # Minimize past the wait's end (the bus's own would be 25 s).
                panel = Panel(desk, label, flag)
                desk.install_program(f"program-{label}")
                main = desk.start_sentrel()
                wait_for("openbox to take the window on", lambda: desk.wm_state(main) == NORMAL)
                desk.click(main, *MINIMIZE)
                wait_for("the window to be iconified", lambda: desk.wm_state(main) == ICONIC)
                self.assertIn(main.id, desk.client_list())
                desk.sentrel.terminate()
                self.assertEqual(desk.sentrel.wait(STEP_TIMEOUT), 0)
                panel.stop()


if __name__ == "__main__":
    if not desktop_e2e.PROGRAM_DIR:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

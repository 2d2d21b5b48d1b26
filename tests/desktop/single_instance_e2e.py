"""One sentrel per user, decided at start-up against hostile surroundings, with the
real sentrel on its own Xvfb: a session bus that misbehaves at some step of the
connection, another program that owns sentrel's bus name, and a lock path someone
planted. The window comes up every time, without waiting on the bus.

Usage: single_instance_e2e.py PROGRAM_DIR [unittest arguments, e.g. a test class name]
"""

import os
import subprocess
import sys
import time
import unittest

from desktop_e2e import LOCK_FILE, MINIMIZE, PROGRAM_DIR, STEP_TIMEOUT, DesktopTest, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_BUS = os.path.join(HERE, "fake_session_bus.py")
FOREIGN_OWNER = os.path.join(HERE, "foreign_name_owner.py")
PYTHON = "/usr/bin/python3"
MESSAGE_TITLE = "Sentrel 2.1"
# Below the 25 s libdbus waits for a step, and the for ever of a stalled login: a
# window by then shows that nothing waited on the bus, also on a busy machine.
NO_HANG = 20.0


class SingleInstanceDesktopTest(DesktopTest):
    def hide_to_tray(self, main):
        desk = self.desk
        desk.click(main, *MINIMIZE)
        wait_for("Minimize to hide the window", lambda: not desk.viewable(main))
        wait_for("the tray icon inside trayer", desk.embedded_icon)

    def second_start_shows_the_first(self, main, label, env=None):
        desk = self.desk
        second = desk.spawn(label, [os.path.join(desk.program_dir, "sentrel")], env=env, cwd=desk.scratch)
        try:
            self.assertEqual(second.wait(STEP_TIMEOUT), 0, desk.log(label))
        except subprocess.TimeoutExpired:
            self.fail(f"{label}: the second start kept running beside the first")
        wait_for("the first program's window to come back", lambda: desk.viewable(main))
        desk.screenshot(label)
        self.assertTrue(desk.sentrel_alive(), "the first program ended")
        self.assertEqual(desk.find_main(), main)

    def end_sentrel(self):
        self.desk.sentrel.terminate()
        self.assertEqual(self.desk.sentrel.wait(STEP_TIMEOUT), 0)

    def end_left_over(self, *procs):
        """After a case, whatever outcome: nothing of it may hold the lock or a name for the next."""
        for proc in procs:
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait(STEP_TIMEOUT)


class BusMisbehaviourTest(SingleInstanceDesktopTest):
    """A session bus that stalls, hangs up or talks nonsense at each step of the connection in turn."""

    MODES = ("silent", "garbage", "reject-login", "close-after-login", "stall-after-login", "stall-at-hello",
             "close-at-hello", "refuse-hello", "stall-at-call", "stall-at-request-name")

    def test_window_comes_up_past_a_bus_that_misbehaves_at_any_step(self):
        desk = self.desk
        times = {}
        for mode in self.MODES:
            with self.subTest(bus=mode):
                path = os.path.join(desk.scratch, "bus-" + mode)
                address = desk.spawn_and_read_line(
                    "bus-" + mode, lambda fd: [PYTHON, FAKE_BUS, mode, path, str(fd)])
                name = "sentrel-" + mode
                desk.sentrel = None
                try:
                    desk.start_sentrel(name=name, env=dict(desk.env, DBUS_SESSION_BUS_ADDRESS=address),
                                       timeout=NO_HANG)
                    times[mode] = time.monotonic() - desk.started
                    desk.screenshot(mode)
                    self.end_sentrel()
                    self.assertIn("running without it", desk.log(name))
                finally:
                    self.end_left_over(desk.sentrel)
        # For the record, not a pass mark: seconds from start to a mapped window.
        print("\n".join(f"  {mode}: {took:.2f} s to the window" for mode, took in times.items()),
              file=sys.stderr)


class ForeignNameOwnerTest(SingleInstanceDesktopTest):
    """Another program owns sentrel's bus name on a real bus: the lock still decides."""

    def test_lock_holder_is_the_watcher_whatever_owns_the_bus_name(self):
        desk = self.desk
        desk.start_session_bus()
        desk.start_tray_host()
        # One that never answers what is asked of it, and one that answers Activate as sentrel would.
        for mode in ("silent", "answers"):
            with self.subTest(owner=mode):
                desk.spawn_and_read_line("owner-" + mode, lambda fd: [PYTHON, FOREIGN_OWNER, mode, str(fd)])
                owner = desk.procs[-1]
                desk.sentrel = None
                try:
                    name = "sentrel-beside-" + mode
                    main = desk.start_sentrel(name=name, timeout=NO_HANG)
                    print(f"  owner {mode}: {time.monotonic() - desk.started:.2f} s to the window",
                          file=sys.stderr)
                    self.assertIn("another program owns the name org.example.wardkeep.Sentrel", desk.log(name))
                    self.hide_to_tray(main)
                    self.second_start_shows_the_first(main, "second-start-beside-" + mode)
                    self.end_sentrel()
                finally:
                    self.end_left_over(desk.sentrel, owner)


class LockPlacementTest(SingleInstanceDesktopTest):
    """The lock where no one else can plant it, and a start that can have none says so."""

    def test_lock_path_that_is_a_folder_gives_the_window_and_a_box(self):
        desk = self.desk
        planted = os.path.join(desk.env["XDG_RUNTIME_DIR"], LOCK_FILE)
        os.mkdir(planted, 0o700)
        desk.start_sentrel()
        box = wait_for("the message about the lock", desk.question_box)
        self.assertEqual(desk.text_prop(box, "_NET_WM_NAME"), MESSAGE_TITLE)
        desk.screenshot("no-lock-message")
        self.assertIn("No lock could be had", desk.log("sentrel"))
        self.assertIn(planted, desk.log("sentrel"))
        self.assertTrue(os.path.isdir(planted) and not os.listdir(planted), "the planted folder was touched")
        self.end_sentrel()

    def test_without_a_runtime_folder_the_lock_is_in_the_state_folder(self):
        desk = self.desk
        # Qt's own fallback would be /tmp/runtime-$USER, a name any user can take first.
        del desk.env["XDG_RUNTIME_DIR"]
        desk.env["XDG_STATE_HOME"] = os.path.join(desk.scratch, "state")
        desk.start_tray_host()
        main = desk.start_sentrel()
        lock = os.path.join(desk.env["XDG_STATE_HOME"], "wardkeep", LOCK_FILE)
        self.assertTrue(os.path.isfile(lock))
        self.assertEqual(os.stat(os.path.dirname(lock)).st_mode & 0o777, 0o700)
        self.assertIsNone(desk.question_box(), "a message came up")
        self.hide_to_tray(main)
        self.second_start_shows_the_first(main, "second-start-through-state-lock")
        self.end_sentrel()


if __name__ == "__main__":
    if not PROGRAM_DIR:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

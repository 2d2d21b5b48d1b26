"""Starts the real sentrel under Xvfb with a watch list or a settings file that is
not a regular file: a FIFO nobody writes to, or a link to /dev/zero. Either used
to keep the window from ever appearing. Now the window comes up, a message says
what is wrong with which file, and the file is left as it was.

Usage: hostile_files_e2e.py PROGRAM_DIR [unittest arguments]
"""

import os
import shutil
import stat
import sys
import unittest

from desktop_e2e import PROGRAM_DIR, PROGRAM_FILES, SETTINGS_FILE, START_TIMEOUT, DesktopTest, wait_for

MESSAGE_TITLE = "Sentrel 2.1"


def make_fifo(path):
    os.mkfifo(path, 0o600)


def link_to_zero(path):
    os.symlink("/dev/zero", path)


class HostileFilesTest(DesktopTest):
    CASES = {
        "list-fifo": ("list", make_fifo),
        "list-dev-zero": ("list", link_to_zero),
        "settings-fifo": ("settings", make_fifo),
        "settings-dev-zero": ("settings", link_to_zero),
    }

    def test_window_comes_up_and_says_why_and_the_file_is_left_alone(self):
        for label, (which, make) in self.CASES.items():
            with self.subTest(case=label):
                self.run_case(label, which, make)

    def run_case(self, label, which, make):
        desk = self.desk
        program_dir = os.path.join(desk.scratch, "program-" + label)
        os.mkdir(program_dir)
        for name in PROGRAM_FILES:
            shutil.copy2(os.path.join(PROGRAM_DIR, name), program_dir)
        config_dir = os.path.join(desk.scratch, "config-" + label)
        os.mkdir(config_dir, 0o700)
        desk.env["XDG_CONFIG_HOME"] = config_dir
        if which == "list":
            path = os.path.join(program_dir, "Data.txt")
        else:
            path = os.path.join(config_dir, SETTINGS_FILE)
        make(path)
        before = os.lstat(path)

        desk.sentrel = desk.spawn("sentrel-" + label, [os.path.join(program_dir, "sentrel")], cwd=desk.scratch)
        desk.main = wait_for("the main window", desk.find_main, timeout=START_TIMEOUT)
        wait_for("the main window to show", lambda: desk.viewable(desk.main), timeout=START_TIMEOUT)
        box = wait_for("the message about the file", desk.question_box, timeout=START_TIMEOUT)
        self.assertEqual(desk.text_prop(box, "_NET_WM_NAME"), MESSAGE_TITLE)
        desk.screenshot(label)
        self.assertTrue(desk.sentrel_alive())

        after = os.lstat(path)
        self.assertEqual(stat.S_IFMT(after.st_mode), stat.S_IFMT(before.st_mode), "the file was replaced")
        self.assertEqual(after.st_ino, before.st_ino, "the file was replaced")

        desk.sentrel.terminate()
        self.assertEqual(desk.sentrel.wait(START_TIMEOUT), 0)


if __name__ == "__main__":
    if not PROGRAM_DIR:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

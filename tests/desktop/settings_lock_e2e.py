"""Starts the real sentrel under Xvfb with a folder where the settings' lock file
"Sentrel 2.1.ini.lock" goes. Waiting for that lock used to keep the window from
ever appearing when there was no settings file yet, and froze it at the first
keystroke when there was one. Now the window comes up, a message says the
settings cannot be saved and why, typing goes on, and SIGTERM still ends it
with 0.

Usage: settings_lock_e2e.py PROGRAM_DIR [unittest arguments]
"""

import os
import stat
import sys
import time
import unittest

from desktop_e2e import EXIT, PROGRAM_DIR, SETTINGS_FILE, START_TIMEOUT, STEP_TIMEOUT, DesktopTest, wait_for

MESSAGE_TITLE = "Sentrel 2.1"
# The centre of the "Minutes to Wait" box, in client-area pixels at 96 DPI.
TEXT_WHEN = (296, 33)
# Every option the window loads, so that starting up writes none of them and
# the first write is the keystroke's.
ALL_SETTINGS = {"TextWhen": "5", "Text2": "ding.wav", "c2": "0", "c3": "0", "TextSMTP": "", "TextUserName": "",
                "TextEmailTo": "", "TextEmailFrom": "", "TextMessage": "", "TextEmailSubject": "", "CheckAuth": "0",
                "Checkonoff": "0", "CheckEmail": "0", "OptCheck": "False"}


class SettingsLockTest(DesktopTest):
    def test_lock_folder_neither_holds_up_the_window_nor_freezes_typing(self):
        for with_file in (False, True):
            with self.subTest(settings_file=with_file):
                self.run_case(with_file)

    def run_case(self, with_file):
        desk = self.desk
        label = "with-file" if with_file else "no-file"
        config_dir = os.path.join(desk.scratch, "config-" + label)
        os.mkdir(config_dir, 0o700)
        desk.env["XDG_CONFIG_HOME"] = config_dir
        settings = os.path.join(config_dir, SETTINGS_FILE)
        lock = settings + ".lock"
        os.mkdir(lock)
        if with_file:
            desk.write_settings(ALL_SETTINGS)
            with open(settings, "rb") as f:
                before = f.read()

        main = desk.start_sentrel()
        shown_after = time.monotonic() - desk.started
        print(f"{label}: main window shown {shown_after:.2f} s after the start", file=sys.stderr)
        self.assertLess(shown_after, START_TIMEOUT)

        if with_file:
            # Nothing to write at start-up: the first keystroke meets the lock.
            desk.click(main, *TEXT_WHEN)
            desk.wait_for_keyboard(main, "the main window")
            desk.key("End")
            desk.type_text("7")
        box = wait_for("the message about the settings", desk.question_box, timeout=START_TIMEOUT)
        self.assertEqual(desk.text_prop(box, "_NET_WM_NAME"), MESSAGE_TITLE)
        desk.screenshot(label + "-message")
        _, _, w, _ = desk.geometry_on_root(box)
        desk.click(box, w // 2, 8)
        desk.wait_for_keyboard(box, "the message")
        desk.key("Return")
        wait_for("OK to close the message", lambda: not desk.viewable(box))

        # More keystrokes, each a write the lock refuses: the window goes on
        # answering, with no second message, and Exit still asks.
        desk.click(main, *TEXT_WHEN)
        desk.wait_for_keyboard(main, "the main window")
        desk.key("End")
        desk.type_text("12")
        desk.click(main, *EXIT)
        question = wait_for("the Exit question, a sign the window still answers", desk.question_box,
                            timeout=STEP_TIMEOUT)
        self.assertEqual(desk.text_prop(question, "_NET_WM_NAME"), "", "a second settings message came up")
        desk.screenshot(label + "-still-answering")
        desk.wait_for_keyboard(question, "the Exit question")
        desk.key("n")
        wait_for("No to close the question", lambda: not desk.viewable(question))
        self.assertTrue(desk.sentrel_alive())

        self.assertTrue(stat.S_ISDIR(os.lstat(lock).st_mode), "the lock folder was replaced")
        if with_file:
            with open(settings, "rb") as f:
                self.assertEqual(f.read(), before, "the settings file changed")
        else:
            self.assertFalse(os.path.lexists(settings), "a settings file was made")

        desk.sentrel.terminate()
        self.assertEqual(desk.sentrel.wait(STEP_TIMEOUT), 0)


if __name__ == "__main__":
    if not PROGRAM_DIR:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

"""The Command Line match mode with the real sentrel on its own Xvfb, under openbox:
an entry that names a script, not a program, raises the alert while the script
runs, and the process column marks what a name typed into the window would match.
Screenshots and logs go into <working folder>/<test name>/, as desktop_e2e.py does.

Usage: command_line_e2e.py PROGRAM_DIR [unittest arguments]
"""

import os
import secrets
import shutil
import sys
import time
import unittest

from desktop_e2e import (NORMAL, PROCESS_NAME, PROGRAM_DIR, START_TIMEOUT, ALERT_OK, ALERT_TEXT, ALERT_TITLE,
                         DesktopTest, wait_for)

# Client-area pixels at 96 DPI (twips / 15): Show Processess, the Command Line
# option's button (inside Frame77 and Frame44), Refresh List, and List2.
SHOW_PROCESSES = (560, 372)
COMMAND_LINE_OPTION = (120, 206)
REFRESH_LIST = (716, 372)
LIST2 = (626, 50, 181, 299)
# The background the preview marks its rows with.
MARK = (255, 224, 138)


class CommandLineAlertTest(DesktopTest):
    FIRST_TIMED_TICK = 60.0
    SCRIPTS = ("a", "b", "c")

    def test_running_script_raises_the_alert_and_the_column_marks_it(self):
        desk = self.desk
        desk.start_window_manager()
        tag = f"wk-hook-{secrets.token_hex(4)}"
        # Scripts run by a shell, as services and cron jobs are: their names are
        # in the command lines only. The shell is a copy named to sort first in
        # the process column, so its marked rows are in view without scrolling.
        shell = os.path.join(desk.scratch, "0wk-sh")
        shutil.copy2("/bin/dash", shell)
        for suffix in self.SCRIPTS:
            script = os.path.join(desk.scratch, f"{tag}-{suffix}.sh")
            with open(script, "w") as f:
                f.write("while :; do sleep 1; done\n")
            desk.spawn(f"script-{suffix}", [shell, script])

        desk.write_settings({"OptCheck": "True", "TextWhen": "1", "CheckOnOff": "0"})
        # An exact match of the same name finds nothing: only the Command Line
        # entry can raise the alert.
        main = desk.start_sentrel([f"{tag}-a.sh - Found  - Exact Match ", f"{tag}-b.SH - Found  - Command Line "])
        wait_for("openbox to take the window on", lambda: desk.wm_state(main) == NORMAL)
        alert = wait_for("the alert window", self.shown_alert, timeout=START_TIMEOUT, interval=0.1)
        # A timed tick's alert comes a full minute after the start at the earliest.
        self.assertLess(time.monotonic() - desk.started, self.FIRST_TIMED_TICK,
                        "the alert waited for the timed tick")
        wait_for("the alert text to be drawn", lambda: desk.dark_pixels(alert, ALERT_TEXT) > 200)
        desk.screenshot("alert")
        desk.click(alert, *ALERT_OK)
        wait_for("OK to close the alert window", lambda: not desk.shown_titled(ALERT_TITLE))
        # Keys go to the window with the focus: the main one, before typing.
        desk.activate(main)

        # The user widens the window, picks Command Line, refreshes the column
        # and types the shared part of the scripts' names.
        desk.click(main, *SHOW_PROCESSES)
        wait_for("the window to widen", lambda: main.get_geometry().width > LIST2[0] + LIST2[2])
        self.choose_command_line(main)
        # The column shown since the start-up check had names only: choosing
        # the mode takes a snapshot with command lines, and so does Refresh List.
        desk.click(main, *REFRESH_LIST)
        self.assertEqual(self.marked_lines(main), 0, "rows marked before anything was typed")
        desk.click(main, *PROCESS_NAME)
        desk.wait_for_keyboard(main, "the process-name box")
        desk.key("Control_L", "a")
        desk.type_text(tag)
        # Three rows of 11 to 15 pixels are more lines than two rows of them.
        try:
            wait_for("the preview to mark the scripts' rows", lambda: self.marked_lines(main) > 2 * 15)
        finally:
            desk.screenshot("preview")
        self.assertTrue(desk.sentrel_alive())

    def choose_command_line(self, main):
        desk = self.desk
        x, y = COMMAND_LINE_OPTION
        dot = (x - 2, y - 2, 5, 5)
        # On a loaded machine a synthetic click can come before the window is
        # ready for it and go unseen; a person would click again, and so do we,
        # until the option shows its dot.
        for _ in range(5):
            desk.click(main, x, y)
            try:
                wait_for("the Command Line option to show selected", lambda: desk.dark_pixels(main, dot) > 8, 3)
                return
            except AssertionError:
                pass
        self.fail("the Command Line option never showed selected")

    def marked_lines(self, window):
        """How many pixel lines of List2 show the marks' background across much of the width."""
        x, y, w, h = LIST2
        data = window.get_image(x, y, w, h, 2, 0xFFFFFFFF).data  # ZPixmap: blue, green, red, pad
        lines = 0
        for row in range(h):
            at = row * w * 4
            marked = sum(1 for i in range(at, at + w * 4, 4)
                         if abs(data[i + 2] - MARK[0]) < 8 and abs(data[i + 1] - MARK[1]) < 8
                         and abs(data[i] - MARK[2]) < 8)
            # The bold text covers much of a marked line, but never all of it.
            lines += 1 if marked > w // 8 else 0
        return lines

    def shown_alert(self):
        found = [w for w in self.desk.titled(ALERT_TITLE) if self.desk.viewable(w)]
        return found[0] if found else None


if __name__ == "__main__":
    if not PROGRAM_DIR:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

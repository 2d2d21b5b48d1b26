"""The real sentrel under Xvfb and openbox: an alert whose mail cannot be sent
comes up at once, and the mail's failure is added to it as a line when it
comes, with no box and no pause.

Usage: mail_failure_e2e.py PROGRAM_DIR

The mail server takes the connection and never says a word, so the mail is out
for the whole of the connection time-out (10 s) while the alert is on the
screen; then the failure grows the alert window by a line.
"""

import secrets
import socket
import sys
import time
import unittest

from desktop_e2e import (ALERT_SIZE, ALERT_TEXT, ALERT_TITLE, NORMAL, PROGRAM_DIR, START_TIMEOUT, DesktopTest,
                         wait_for)

# The connection time-out of the own-server profile, and room for a slow machine.
MAIL_TIMEOUT = 10.0 + 30.0


class AlertMailFailureTest(DesktopTest):
    def test_alert_comes_at_once_and_the_mail_failure_is_added_under_it(self):
        desk = self.desk
        # Listening, never accepting: the kernel completes the connection and
        # the greeting never comes.
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        desk.write_settings({"OptCheck": "True", "TextWhen": "1", "CheckOnOff": "0", "CheckEmail": "1",
                             "TextSMTP": f"127.0.0.1:{silent.getsockname()[1]}",
                             "TextEmailTo": "ops@example.test", "TextEmailFrom": "alerts@wardkeep.test"})
        desk.start_window_manager()
        # The start-up's own check finds it missing.
        main = desk.start_sentrel([f"wk-never-running-{secrets.token_hex(6)}.bin - Not Found  - Exact Match "])
        wait_for("openbox to take the window on", lambda: desk.wm_state(main) == NORMAL)

        alert = wait_for("the alert window", self.shown_alert, timeout=START_TIMEOUT, interval=0.1)
        wait_for("openbox to show the alert", lambda: desk.wm_state(alert) == NORMAL)
        # The mail is still out: the alert is there, one line, alone.
        self.assertEqual(desk.geometry_on_root(alert)[3], ALERT_SIZE[1], "the alert did not wait for the mail")
        self.assertGreater(desk.dark_pixels(alert, ALERT_TEXT), 200, "the alert shows no text")
        self.assertIsNone(desk.question_box())
        desk.screenshot("alert-while-the-mail-is-out")

        wait_for("the mail's failure to grow the alert", lambda: desk.geometry_on_root(alert)[3] > ALERT_SIZE[1],
                 timeout=MAIL_TIMEOUT, interval=0.2)
        grown = desk.geometry_on_root(alert)[3] - ALERT_SIZE[1]
        left, top, width, height = ALERT_TEXT
        self.assertGreater(desk.dark_pixels(alert, (left, top + height, width, grown)), 50,
                           "the grown part of the alert shows no text")
        desk.screenshot("mail-failure-under-the-alert")
        time.sleep(1.0)
        self.assertIsNone(desk.question_box(), "a box came up besides the alert")
        self.assertEqual(self.shown_alert().id, alert.id)
        self.assertTrue(desk.sentrel_alive())

    def shown_alert(self):
        found = [w for w in self.desk.titled(ALERT_TITLE) if self.desk.viewable(w)]
        self.assertLessEqual(len(found), 1, "more than one alert window")
        return found[0] if found else None


if __name__ == "__main__":
    if not PROGRAM_DIR:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

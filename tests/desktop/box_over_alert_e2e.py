"""The real sentrel under Xvfb and openbox: a message box shown while the alert
window is up comes above it, and the alert's OK works while the box waits.

Usage: box_over_alert_e2e.py PROGRAM_DIR

Test Email to a port where nothing listens shows the failure in the alert window,
then "Test Complete". openbox stacks a modal box with the window it belongs to,
so this is where a box would end up under the alert window kept on top, whatever
its own flags say; offscreen there is no stacking at all to look at.
"""

import socket
import sys
import unittest

from desktop_e2e import ALERT_OK, ALERT_TITLE, EXIT, NORMAL, PROGRAM_DIR, STEP_TIMEOUT, DesktopTest, wait_for

BOX_TITLE = "Sentrel 2.1"
# Client-area pixels at 96 DPI: the Test Email button.
TEST_EMAIL = (544, 300)
# The mail failure stays alone in the alert window for 10 s before the box.
BOX_TIMEOUT = 60.0


class BoxOverAlertTest(DesktopTest):
    def test_box_comes_above_the_alert_and_the_alerts_ok_still_works(self):
        desk = self.desk
        # Bound, never listening: every connection is refused at once.
        closed = socket.socket()
        self.addCleanup(closed.close)
        closed.bind(("127.0.0.1", 0))
        desk.write_settings({"TextSMTP": f"127.0.0.1:{closed.getsockname()[1]}",
                             "TextEmailTo": "ops@example.test", "TextEmailFrom": "alerts@wardkeep.test"})
        desk.start_window_manager()
        main = desk.start_sentrel()
        # Placed where it stays: a click before that could land beside the button.
        wait_for("openbox to take the window on", lambda: desk.wm_state(main) == NORMAL)

        desk.click(main, *TEST_EMAIL)
        alert = wait_for("the alert window", lambda: self.one(ALERT_TITLE))
        box = wait_for("the Test Complete box", lambda: self.one(BOX_TITLE), timeout=BOX_TIMEOUT)
        # The box is mapped first and told whom it belongs to just after, from
        # sentrel's event loop; only then does openbox stack it above the alert.
        try:
            wait_for("openbox to stack the box above the alert", lambda: self.above(box, alert))
        finally:
            desk.screenshot("box-over-alert")

        desk.click(alert, *ALERT_OK)
        wait_for("the alert's OK to close it", lambda: alert.id not in desk.stacking())
        self.assertIn(box.id, desk.stacking())

        # Where the focus goes once the alert is gone is openbox's choice; a
        # person would click the box, a taskbar can bring it forward.
        desk.activate(box)
        desk.key("Return")
        wait_for("Return to close the box", lambda: box.id not in desk.stacking())

        desk.click(main, *EXIT)
        question = wait_for("the Exit question", desk.question_box)
        desk.wait_for_keyboard(question, "the Exit question")
        desk.key("y")
        self.assertEqual(desk.sentrel.wait(STEP_TIMEOUT), 0)

    def above(self, upper, lower):
        order = self.desk.stacking()
        return upper.id in order and lower.id in order and order.index(upper.id) > order.index(lower.id)

    def one(self, title):
        found = [w for w in self.desk.titled(title) if self.desk.viewable(w) and w.id in self.desk.stacking()]
        return found[0] if found else None


if __name__ == "__main__":
    if not PROGRAM_DIR:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

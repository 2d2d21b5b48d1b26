"""The metrics file as Prometheus sees it: the real sentrel on its own Xvfb, with
MetricsDirectory in its settings, and Debian's node_exporter on 127.0.0.1 with only
its textfile collector reading that folder. The user clicks On; a watched server
really dies and its entry's program really starts it again; each step is read
back from the exporter's /metrics, as a Prometheus server scrapes it.
Screenshots and logs go into <working folder>/<test name>/, as desktop_e2e.py does.

Usage: metrics_e2e.py PROGRAM_DIR [unittest arguments]
"""

import os
import re
import secrets
import shutil
import signal
import socket
import sys
import time
import unittest
import urllib.error
import urllib.request

from desktop_e2e import NORMAL, PROGRAM_DIR, START_TIMEOUT, DesktopTest, wait_for

NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
# Client-area pixels at 96 DPI (twips / 15): the middle of the "On" option.
ON_OPTION = (364, 22)
SERIES = re.compile(r"^([a-z_]+)(\{.*\})? (\S+)$")


def processes_running(program):
    """The PIDs of processes whose executable is that file."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == program:
                    found.append(int(entry))
            except OSError:
                pass
    return found


class MetricsExporterTest(DesktopTest):
    def test_the_exporter_serves_each_entrys_state_and_counts(self):
        desk = self.desk
        if not os.access(NODE_EXPORTER, os.X_OK):
            self.fail("Debian's prometheus-node-exporter is missing: scripts/setup.sh test installs it")
        desk.start_window_manager()
        tag = secrets.token_hex(4)
        metrics = os.path.join(desk.scratch, "metrics")
        os.mkdir(metrics, 0o755)

        # A watched server: a copy of sleep under a name of its own. Its "Not
        # Found" entry starts it again; its "Found" entry holds while it runs.
        server = os.path.join(desk.scratch, f"wk-svc-{tag}")
        shutil.copy2("/bin/sleep", server)
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in processes_running(server)])
        running = desk.spawn("server", [server, "600"])
        name = os.path.basename(server)
        # Everything the format escapes, and a tab, which it keeps.
        odd = f'say "hi" C:\\tools\tnow-{tag}'
        desk.write_settings({"MetricsDirectory": metrics, "TextWhen": "1", "CheckOnOff": "0"})
        main = desk.start_sentrel([f'{name} - Not Found  - Exact Match  - "{server}" 600',
                                   f"{name} - Found  - Exact Match ",
                                   f"{odd} - Found  - Contains "])
        wait_for("openbox to take the window on", lambda: desk.wm_state(main) == NORMAL)

        port = self.start_exporter(metrics)
        # The list is told at start-up, with monitoring off and nothing checked.
        page = wait_for("the exporter to serve the list", lambda: self.series(port, "wardkeep_monitoring"))
        self.assertEqual(page[("wardkeep_monitoring", "")], "0")
        self.assertEqual(page[("node_textfile_scrape_error", "")], "0")
        self.assertFalse([k for k in page if k[0] == "wardkeep_entry_holds"], "holds told before any check")

        missing = labels(name, "not_found", "exact")
        found = labels(name, "found", "exact")
        odd_labels = labels(odd, "found", "partial")

        # The user clicks On: the first check, the Found entry holds and alerts.
        page = self.click_on(main, lambda: self.series(port, "wardkeep_entry_holds", found))
        desk.screenshot("on")
        self.assertEqual(page[("node_textfile_scrape_error", "")], "0")
        self.assertEqual(page[("wardkeep_monitoring", "")], "1")
        self.assertEqual(page[("wardkeep_interval_minutes", "")], "1")
        self.assertLess(abs(float(page[("wardkeep_last_check_timestamp_seconds", "")]) - time.time()), 120)
        self.assertEqual(page[("wardkeep_entry_holds", found)], "1")
        self.assertEqual(page[("wardkeep_entry_processes", found)], "1")
        self.assertEqual(page[("wardkeep_entry_alerts_total", found)], "1")
        self.assertEqual(page[("wardkeep_entry_holds", missing)], "0")
        self.assertEqual(page[("wardkeep_entry_processes", missing)], "1")
        self.assertEqual(page[("wardkeep_entry_alerts_total", missing)], "0")
        self.assertEqual(page[("wardkeep_entry_program_starts_total", missing)], "0")
        # The odd name comes back from the exporter exactly as it was listed.
        self.assertEqual(page[("wardkeep_entry_holds", odd_labels)], "0")
        self.assertNotIn(("wardkeep_entry_program_starts_total", found), page)

        # The server dies: the check at its end alerts, and the entry's program
        # starts it again.
        running.kill()
        running.wait(10)
        page = wait_for("the program's start in the exporter's page",
                        lambda: self.series(port, "wardkeep_entry_program_starts_total", missing, "1"))
        desk.screenshot("restarted")
        self.assertEqual(page[("node_textfile_scrape_error", "")], "0")
        self.assertEqual(page[("wardkeep_entry_alerts_total", missing)], "1")
        self.assertEqual(page[("wardkeep_entry_holds", missing)], "1")
        self.assertEqual(page[("wardkeep_entry_holds", found)], "0")
        self.assertEqual(page[("wardkeep_entry_alerts_total", found)], "1")
        wait_for("the entry's program to run the server again", lambda: processes_running(server))
        self.assertTrue(desk.sentrel_alive())

    def click_on(self, main, checked):
        # On a loaded machine a synthetic click can come before the window is
        # ready for it and go unseen; a person would click again, and so do we,
        # until the check it brings shows.
        for _ in range(5):
            self.desk.click(main, *ON_OPTION)
            try:
                return wait_for("the first check in the exporter's page", checked, timeout=6)
            except AssertionError:
                pass
        self.fail("clicking On never brought a check to the exporter's page")

    def start_exporter(self, folder):
        desk = self.desk
        # A port free a moment ago; the exporter's answer below shows it took it.
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        desk.spawn("node_exporter", [NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{port}",
                                     "--collector.disable-defaults", "--collector.textfile",
                                     f"--collector.textfile.directory={folder}",
                                     "--web.disable-exporter-metrics"])
        wait_for("the exporter to answer", lambda: self.scrape(port) is not None, timeout=START_TIMEOUT)
        return port

    def scrape(self, port):
        # Straight to 127.0.0.1, whatever proxy the environment names.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(f"http://127.0.0.1:{port}/metrics", timeout=5) as reply:
                return reply.read().decode("utf-8")
        except (urllib.error.URLError, OSError):
            return None

    def series(self, port, family, label_text="", value=None):
        """The page's series by (family, labels), once it holds that series (with that value)."""
        text = self.scrape(port)
        if text is None:
            return None
        page = {}
        for line in text.splitlines():
            match = SERIES.match(line)
            if match:
                page[(match.group(1), match.group(2) or "")] = match.group(3)
        got = page.get((family, label_text))
        return page if got is not None and (value is None or got == value) else None


def labels(name, condition, match):
    """An entry's labels as the exporter writes them: in name order, escaped."""
    escaped = name.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return f'{{condition="{condition}",entry="{escaped}",match="{match}"}}'


if __name__ == "__main__":
    if not PROGRAM_DIR:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

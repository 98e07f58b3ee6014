"""The main window is built hidden and revealed once: when its first page has
loaded or 3 seconds after set-up, whichever comes first; never after the user
took over its visibility, and not at all when it starts in the tray."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TITLE = "Wembrick E2E reveal"
REVEAL_DELAY = 3.0
# Set-up starts the timer before the page's first request reaches the server;
# this much after that request the timer has fired.
TIMER_DONE = REVEAL_DELAY + 1.0


def load_of(at_least=0):
    return lambda report: report.get("kind") == "load" and report.get("n", -1) >= at_least


class Reveal(harness.AppTestCase):

    def wait_past_the_timer(self, app):
        first_request = self.server.first_request("/reveal.html", since=app.started)
        self.assertIsNotNone(first_request)
        time.sleep(max(0.0, first_request + TIMER_DONE - time.monotonic()))

    def test_a_loaded_page_reveals_the_window_and_nothing_shows_it_after_the_user_hid_it(self):
        app = self.start("dorv-e2e-reveal")
        loaded = self.server.next_report(load_of(0))
        window = self.wait_visible(TITLE)
        shown_after = time.monotonic() - app.started
        if loaded["_received"] - app.started < REVEAL_DELAY / 2:
            # The timer cannot fire before 3 s after the process started.
            self.assertLess(shown_after, REVEAL_DELAY, "the window waited for the timer, not for the page")

        self.close_window(window)
        self.wait_hidden(TITLE)
        # Later loads of the page, and the timer, leave it hidden.
        seen = max(report.get("n", 0) for report in self.server.reports() if report.get("kind") == "load")
        self.server.next_report(load_of(seen + 2))
        self.wait_past_the_timer(app)
        self.assertEqual(harness.find_windows(self.display, TITLE), [])
        self.assertTrue(app.running())

    def test_the_start_up_phases_are_printed_once_each_only_when_asked(self):
        phase_line = re.compile(r"\bDorv-DEBUG: .*\bstartup-phase ([a-z-]+) (\d+)$")
        for debug, printed in (("Dorv", True), (None, False)):
            with self.subTest(G_MESSAGES_DEBUG=debug):
                self.server.skip_pending()
                app = self.start("dorv-e2e-reveal", {"G_MESSAGES_DEBUG": debug})
                # Past the reveal and a later load of the page.
                self.server.next_report(load_of(1))
                self.wait_visible(TITLE)
                if printed:
                    harness.wait_until(lambda: any("startup-phase first-paint" in line for line in app.lines),
                                       what="the first paint's phase line")
                app.stop()
                phases = [(m.group(1), int(m.group(2)) / 1e6) for m in map(phase_line.search, app.lines) if m]
                if not printed:
                    self.assertEqual(phases, [])
                    continue
                # Each once, in the order of the start-up; the first draw
                # follows the commit, and comes after the finished load unless
                # the timer revealed the window first.
                phases.sort(key=lambda phase: phase[1])
                names = [name for name, _ in phases]
                self.assertEqual(names[:5], ["main", "context-ready", "view-created", "load-started", "load-committed"])
                self.assertEqual(sorted(names[5:]), ["first-paint", "load-finished"])
                times = [at for _, at in phases]
                # On the monotonic clock, within this launch.
                self.assertGreater(times[0], app.started)
                self.assertLess(times[-1], time.monotonic())

    def test_a_page_that_never_finishes_loading_is_revealed_after_3_seconds(self):
        self.server.held.add("/reveal.html")
        app = self.start("dorv-e2e-reveal")
        self.server.next_report(lambda report: report.get("kind") == "parsed")
        visible = harness.find_windows(self.display, TITLE)
        if time.monotonic() - app.started < REVEAL_DELAY:
            self.assertEqual(visible, [], "shown while the page was still loading, before the timer")
        window = self.wait_visible(TITLE)
        self.assertGreaterEqual(time.monotonic() - app.started, REVEAL_DELAY)

        # The user hides it; the load that finishes afterwards does not show it.
        self.close_window(window)
        self.wait_hidden(TITLE)
        self.server.release.set()
        self.server.next_report(load_of(0))
        time.sleep(1.0)
        self.assertEqual(harness.find_windows(self.display, TITLE), [])
        self.assertTrue(app.running())

    def test_start_to_tray_keeps_the_window_hidden_when_the_tray_is_on(self):
        for binary, stays_hidden in (("dorv-e2e-to-tray", True), ("dorv-e2e-to-tray-off", False)):
            with self.subTest(binary):
                self.server.skip_pending()
                app = self.start(binary)
                if stays_hidden:
                    # Through several finished loads and past the timer.
                    self.server.next_report(load_of(2))
                    self.wait_past_the_timer(app)
                    self.assertEqual(harness.find_windows(self.display, "Wembrick E2E to tray"), [])
                    self.assertTrue(app.running())
                else:
                    self.wait_visible("Wembrick E2E to tray")
                app.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)

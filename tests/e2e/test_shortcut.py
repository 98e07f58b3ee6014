"""The global activation shortcut toggles all windows; events closer than
300 ms to the last accepted one are ignored."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TITLE = "Wembrick E2E shortcut"
SHORTCUT = "ctrl+shift+k"
DEBOUNCE = 0.3


class Shortcut(harness.AppTestCase):

    def setUp(self):
        super().setUp()
        self.app = self.start("dorv-e2e-shortcut")
        self.server.next_report()
        self.wait_visible(TITLE)
        # Set-up starts the debounce before the page's first request; a
        # shortcut sooner than 300 ms after that is ignored.
        self.last = self.server.first_request("/basic.html")

    def press(self, *args):
        """Runs xdotool once the previous shortcut is more than 300 ms
        behind."""
        time.sleep(max(0.0, self.last + DEBOUNCE + 0.1 - time.monotonic()))
        self.last = time.monotonic()
        harness.xdotool(self.display, *args)

    def test_the_shortcut_toggles_the_windows(self):
        # Press and release come within 300 ms: the release is swallowed.
        self.press("key", SHORTCUT)
        self.wait_hidden(TITLE)
        self.press("key", SHORTCUT)
        self.wait_visible(TITLE)
        self.assertEqual([line for line in self.app.dorv_lines() if "shortcut" in line], [])

    def test_two_presses_within_300_ms_count_once(self):
        # Press, release, press, release: all within the command's run.
        self.press("key", SHORTCUT, SHORTCUT)
        if time.monotonic() - self.last >= DEBOUNCE:
            self.skipTest("xdotool took 300 ms or more for the two presses")
        self.wait_hidden(TITLE)
        time.sleep(1.0)
        self.assertEqual(harness.find_windows(self.display, TITLE), [])

    def test_a_shortcut_held_past_300_ms_toggles_on_press_and_on_release(self):
        self.press("keydown", SHORTCUT)
        self.wait_hidden(TITLE)
        # Users let go of the modifiers first, then of the key.
        self.press("keyup", "ctrl+shift", "keyup", "k")
        self.wait_visible(TITLE)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The tray icon under a real tray host: a left click toggles all windows,
its menu hides, shows and quits."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TITLE = "Wembrick E2E tray"


class Tray(harness.AppTestCase):

    def setUp(self):
        super().setUp()
        self.tray = harness.TrayHost(self.display)
        self.addCleanup(self.tray.close)
        self.app = self.start("dorv-e2e-tray")
        self.server.next_report()
        self.wait_visible(TITLE)
        # The icon's window carries the product's name.
        self.icon = harness.wait_until(lambda: self.tray.icons("Wembrick"), what="the icon in the tray host")[0]
        x, y, width, height = harness.geometry(self.display, self.icon)
        self.centre = (x + width // 2, y + height // 2)

    def menu_windows(self):
        return set(harness.find_windows(self.display, "Wembrick")) - {self.icon}

    def click_icon(self, button):
        """Clicks the icon; gives the menu's windows once it has popped up."""
        harness.click(self.display, *self.centre, button=button)
        return harness.wait_until(self.menu_windows, what="the tray menu")

    def choose(self, *keys):
        harness.key(self.display, *keys)
        harness.wait_until(lambda: not self.menu_windows(), what="the menu to close")

    def test_a_left_click_toggles_all_windows(self):
        # The release toggles; the menu then pops up as well, and goes.
        self.click_icon(1)
        self.wait_hidden(TITLE)
        self.choose("Escape")
        self.click_icon(1)
        self.wait_visible(TITLE)
        self.choose("Escape")
        self.assertTrue(self.app.running())

    def test_the_menu_hides_shows_and_quits_saving_the_window_state(self):
        # The menu reads Hide, Show, Quit.
        self.click_icon(3)
        harness.screenshot(self.display, "tray-menu")
        self.choose("Down", "Return")
        self.wait_hidden(TITLE)

        self.click_icon(3)
        self.choose("Down", "Down", "Return")
        self.wait_visible(TITLE)

        self.click_icon(3)
        self.choose("Up", "Return")
        self.assertEqual(self.app.wait_exit(), 0)

        with open(os.path.join(self.app_config_dir(), ".window-state.json")) as f:
            state = json.load(f)
        main = state["dorv"]
        self.assertEqual(set(main), {"width", "height", "x", "y", "maximized", "visible", "decorations"})
        self.assertEqual((main["width"], main["height"], main["visible"]), (900, 600, True))
        # The exit saves the last address on the way out.
        with open(self.last_url_file()) as f:
            self.assertEqual(f.read(), self.server.url("/basic.html"))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""Windows that pages open: without `new_window` only blank pop-ups get a
window (titled "about:blank"); with it every request does, titled with the
requested host."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TITLE = "Wembrick E2E popups"
# Centres of the page's button (window.open) and link (target=_blank); the
# main window sits at 0,0.
BUTTON = (200, 75)
LINK = (200, 275)


def kind(name):
    return lambda report: report.get("kind") == name


class Popups(harness.AppTestCase):

    def test_pages_open_windows_as_new_window_allows(self):
        for binary, link_opens in (("dorv-e2e-popups", False), ("dorv-e2e-popups-new", True)):
            with self.subTest(binary):
                self.server.skip_pending()
                # The previous copy's exit saved where its main window went.
                if os.path.exists(self.last_url_file()):
                    os.remove(self.last_url_file())
                app = self.start(binary)
                self.server.next_report(kind("loaded"))
                self.wait_visible(TITLE)

                harness.click(self.display, *BUTTON)
                self.assertTrue(self.server.next_report(kind("opened"))["window"])
                blank = self.wait_visible("about:blank")
                self.assertEqual(len(harness.find_windows(self.display, "about:blank")), 1)
                # Pop-ups open over the main window; out of the way with it.
                harness.xdotool(self.display, "windowmove", "--sync", blank, "1000", "500")

                harness.click(self.display, *LINK)
                self.server.next_report(kind("link-clicked"))
                if link_opens:
                    self.wait_visible("127.0.0.1")
                    loaded = self.server.next_report(kind("loaded"))
                    self.assertEqual(loaded["href"], self.server.url("/basic.html?from=link"))
                    # Every window is built from the first window entry.
                    self.assertEqual(loaded["config"], harness.window_entry("popups_new_window.json"))
                else:
                    time.sleep(1.0)
                    self.assertEqual(harness.find_windows(self.display, "127.0.0.1", visible_only=False), [])
                self.assertEqual(len(harness.find_windows(self.display, "about:blank")), 1)
                self.assertTrue(harness.find_window(self.display, TITLE))
                app.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)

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
ACL = "Command plugin:window|is_fullscreen not allowed by ACL"
LINK = (200, 275)
SUBMIT = (200, 425)
PING = (200, 535)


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

    def test_pop_ups_and_denied_requests_in_a_row_leave_the_main_page_working(self):
        # Blank pop-ups opened and closed, and form submits to a new window
        # (denied without `new_window`), six of each in a row; then the main
        # page still answers through the bridge, and its address is saved
        # when it closes.
        for binary, form_opens in (("dorv-e2e-popups", False), ("dorv-e2e-popups-new", True)):
            with self.subTest(binary):
                self.server.skip_pending()
                app = self.start(binary)
                try:
                    self._open_and_close_in_a_row(app, form_opens)
                finally:
                    app.stop()

    def _open_and_close_in_a_row(self, app, form_opens):
        self.server.next_report(kind("loaded"))
        main = self.wait_visible(TITLE)
        for _ in range(6):
            harness.click(self.display, *BUTTON)
            self.assertTrue(self.server.next_report(kind("opened"))["window"])
            self.close_window(self.wait_visible("about:blank"))
            self.wait_hidden("about:blank")

            harness.click(self.display, *SUBMIT)
            self.server.next_report(kind("form-submitted"))
            if form_opens:
                loaded = self.server.next_report(kind("loaded"))
                self.assertEqual(loaded["href"], self.server.url("/basic.html?from=form"))
                self.close_window(self.wait_visible("127.0.0.1"))
                self.wait_hidden("127.0.0.1")
            else:
                time.sleep(0.3)
                self.assertEqual(harness.find_windows(self.display, "127.0.0.1", visible_only=False), [])

        harness.click(self.display, *PING)
        pong = self.server.next_report(kind("pong"))
        # An http page: the grant refuses the plugin command, and says so.
        self.assertEqual(pong, dict(pong, answer={"error": ACL}, href=self.server.url("/popups.html")))
        self.close_window(main)
        self.assertEqual(app.wait_exit(), 0)
        with open(self.last_url_file()) as f:
            self.assertEqual(f.read(), self.server.url("/popups.html"))
        self.assertEqual([line for line in app.dorv_lines() if "last URL" in line], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)

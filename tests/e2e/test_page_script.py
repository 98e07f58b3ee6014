"""The page script in the real application: the configuration script and the
pieces run before the page's own scripts, in their order, each in the
frames it is meant for; its shortcuts reach the native side through the
page-side bridge; the find panel and the toast show."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

APP = "dorv-e2e-page-script"
TITLE = "Wembrick E2E page script"
# A point on the page's plain text, away from the subframe.
TEXT = (200, 75)
# A point on the page's text field.
FIELD = (150, 220)

# GTK's own input method (Ctrl+Shift+U and a code composes a character),
# whatever input method the desktop running the tests has.
os.environ["GTK_IM_MODULE"] = "gtk-im-context-simple"


def report_of(kind, where="main", command=None):
    def match(report):
        return (report.get("kind") == kind and report.get("where") == where
                and (command is None or report.get("command") == command))
    return match


class PageScript(harness.AppTestCase):

    def setUp(self):
        super().setUp()
        self.app = self.start(APP)
        self.url = harness.window_entry("page_script.json")["url"]

    def find_report(self, match, timeout=20.0):
        """A report that `match` accepts, received earlier or within `timeout`."""
        return harness.wait_until(lambda: next((r for r in self.server.reports() if match(r)), None),
                                  timeout=timeout, what="a report from the page")

    def test_the_pieces_run_in_order_before_the_page_in_their_frames(self):
        # The two frames report in either order.
        main = self.find_report(report_of("loaded"))
        frame = self.find_report(report_of("loaded", "frame"))

        # What the page's first script sees: the configuration and every
        # piece's document-start work; nothing of what the pieces leave to
        # DOMContentLoaded yet.
        self.assertEqual(main["atStart"], {
            "dorvConfig": {"url": self.url, "enable_find": True},
            "normalizePopupUrl": "about:blank",
            "isAuthLink": "function",
            "frameOpen": False,
            "injectStyle": "function",
            "dorvFind": True,
            "dorvToast": "undefined",
            "setZoom": "function",
            "contentStyle": False,
            "bridge": True,
        })
        # The pieces' DOMContentLoaded listeners came first, before the
        # page's own on the window.
        self.assertEqual(main["atReady"]["dorvToast"], "function")
        self.assertTrue(main["atReady"]["contentStyle"])

        # A subframe runs the configuration and every piece as well, before
        # its own scripts; there the subframe bridge replaced window.open.
        self.assertEqual(frame["atStart"], dict(main["atStart"], frameOpen=True))
        self.assertEqual(frame["atReady"]["dorvToast"], "function")
        self.assertTrue(frame["atReady"]["contentStyle"])

    def test_the_toast_shows_at_the_bottom_right_and_goes(self):
        toast = self.server.next_report(report_of("toast"))
        self.assertEqual(toast["position"], "fixed")
        self.assertTrue(toast["visible"])
        self.assertEqual((toast["right"], toast["bottom"]), (28, 24))
        gone = self.server.next_report(report_of("toast-gone"), timeout=15.0)
        # Three seconds shown, then half a second of fading.
        self.assertGreaterEqual(gone["goneAt"] - toast["shownAt"], 3400)

    def test_shortcuts_reach_the_native_side_and_open_the_find_panel(self):
        self.server.next_report(report_of("loaded"))
        self.wait_visible(TITLE)
        # Without a window manager the window takes the keyboard when clicked.
        harness.click(self.display, *TEXT)
        self.assertTrue(self.server.next_report(report_of("clicked"))["focus"])

        # The web shortcuts act when the key comes up with Ctrl still held.
        harness.xdotool(self.display, "keydown", "ctrl", "keydown", "equal", "keyup", "equal", "keyup", "ctrl")
        zoom = self.server.next_report(report_of("call", command="set_zoom"))
        self.assertEqual(zoom["args"], {"percent": 110})
        # The dispatcher ran the command: the web view took the zoom.
        self.assertEqual(zoom["outcome"], {"result": None})
        self.assertEqual(zoom["zoom"], "110%")

        harness.key(self.display, "ctrl+f")
        found = self.server.next_report(report_of("find"))
        self.assertTrue(found["open"])
        self.assertTrue(found["state"]["isOpen"])
        self.assertTrue(found["state"]["enabled"])

    def keys_report(self, match, what):
        """The page's latest keyboard report once `match` accepts it."""
        return harness.wait_until(
            lambda: next((r for r in reversed(self.server.reports()) if r.get("kind") == "keys" and match(r)), None),
            what=what)

    def click_into(self, point):
        self.server.next_report(report_of("loaded"))
        self.wait_visible(TITLE)
        harness.click(self.display, *point)
        self.assertTrue(self.server.next_report(report_of("clicked"))["focus"])

    def test_typing_into_the_find_field_never_reaches_the_game(self):
        self.click_into(TEXT)
        harness.key(self.display, "ctrl+f")
        self.server.next_report(report_of("find"))
        harness.xdotool(self.display, "type", "--delay", "40", "score")
        # The panel searched the word it was given: its own handling still runs.
        self.keys_report(lambda r: r["findQuery"] == "score", "the search of the whole word")
        # Escape closes the panel, and the page has the focus again before
        # the key comes up: its release is the panel's all the same.
        harness.xdotool(self.display, "keydown", "Escape")
        self.keys_report(lambda r: not r["findOpen"], "the panel closed")
        time.sleep(0.3)
        harness.xdotool(self.display, "keyup", "Escape")
        # The keys are in; let the last releases and reports arrive.
        time.sleep(0.5)
        latest = self.keys_report(lambda r: True, "the page's keyboard report")
        self.assertEqual(latest["findValue"], "score")
        self.assertEqual(latest["restarts"], 0)
        self.assertEqual([k for k in latest["gameKeys"] if k[3] or k[2] == "Escape"], [],
                         "events of the find field the game saw")

    def test_composition_keys_never_reach_the_fields_own_handler(self):
        self.click_into(FIELD)
        # Compose U+00E9 and confirm it with Enter.
        harness.key(self.display, "ctrl+shift+u")
        harness.key(self.display, "e", "9")
        harness.key(self.display, "Return")
        self.keys_report(lambda r: r["fieldValue"] == "\u00e9", "the composed character in the field")
        time.sleep(0.5)
        latest = self.keys_report(lambda r: True, "the page's keyboard report")
        self.assertEqual(latest["fieldValue"], "\u00e9")
        # Only the modifiers, which are no composition keys, came through.
        self.assertEqual(latest["fieldKeys"], [["Control", 17], ["Shift", 16]])


if __name__ == "__main__":
    unittest.main(verbosity=2)

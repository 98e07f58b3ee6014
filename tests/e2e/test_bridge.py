"""The page-side bridge: plugin commands answer in the main window and are
refused by the permission grant in any other window, while application
commands are routed in both."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TITLE = "Wembrick E2E bridge"
ACL = "Command plugin:window|is_fullscreen not allowed by ACL"
# Centre of the page's link to the same page in a new window.
LINK = (200, 75)


def bridge_report(where):
    return lambda report: report.get("kind") == "bridge" and report.get("where") == where


class Bridge(harness.AppTestCase):
    # The grant lets remote pages of the main window call the shell only
    # over https.
    server_tls = True

    def test_plugin_commands_are_granted_to_the_main_window_only(self):
        self.start("dorv-e2e-bridge")
        main = self.server.next_report(bridge_report("main"))
        self.assertTrue(main["bridge"])
        self.assertEqual(main["label"], "dorv")
        self.assertEqual(main["plugin"], {"result": False})
        # Not refused: the application's dispatcher ran the command.
        self.assertBadgeCleared(main["app"])

        self.wait_visible(TITLE)
        harness.click(self.display, *LINK)
        popup = self.server.next_report(bridge_report("popup"))
        self.assertTrue(popup["bridge"])
        self.assertEqual(popup["label"], "dorv-1")
        self.assertEqual(popup["plugin"], {"error": ACL})
        self.assertBadgeCleared(popup["app"])

    def assertBadgeCleared(self, outcome):
        # The badge goes over the session bus; where the test has none, the
        # command reports the shell's error in its own words.
        if "error" in outcome:
            self.assertTrue(outcome["error"].startswith("Failed to set badge count: "), outcome)
        else:
            self.assertEqual(outcome, {"result": None})


if __name__ == "__main__":
    unittest.main(verbosity=2)

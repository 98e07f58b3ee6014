"""Starting the program again: with single-instance activation the second
launch exits 0 and the first one shows its main window, or opens another
window with `multi_window`; with `multi_instance` a second copy runs."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def loaded(report):
    return report.get("kind") == "loaded"


class SecondLaunch(harness.AppTestCase):

    def test_a_second_launch_hands_over_and_the_main_window_is_shown(self):
        first = self.start("dorv-e2e-hide")
        self.server.next_report(loaded)
        self.close_window(self.wait_visible("Wembrick E2E hide"))
        self.wait_hidden("Wembrick E2E hide")

        second = self.start("dorv-e2e-hide")
        self.assertEqual(second.wait_exit(), 0)
        self.wait_visible("Wembrick E2E hide")
        self.assertTrue(first.running())
        # The second copy built no window: its page was never asked for.
        self.assertIsNone(self.server.first_request("/basic.html", since=second.started))

    def test_without_a_runtime_folder_a_second_launch_still_hands_over(self):
        # As under su, ssh or in a container: no XDG_RUNTIME_DIR, and a cache
        # folder of the usual mode.
        cache = os.path.join(self.home, "cache")
        os.makedirs(cache)
        os.chmod(cache, 0o755)
        no_runtime = {"XDG_RUNTIME_DIR": None}
        first = self.start("dorv-e2e-basic", no_runtime)
        self.server.next_report(loaded)
        self.wait_visible("Wembrick E2E")

        second = self.start("dorv-e2e-basic", no_runtime)
        self.assertEqual(second.wait_exit(), 0)
        self.assertTrue(first.running())
        self.assertIsNone(self.server.first_request("/basic.html", since=second.started))
        self.assertEqual(first.dorv_lines(), [])
        # The application's own folder, private.
        self.assertEqual(os.stat(os.path.join(cache, harness.IDENTIFIER)).st_mode & 0o777, 0o700)

    def test_with_multi_window_a_second_launch_opens_the_next_window(self):
        first = self.start("dorv-e2e-multi")
        self.server.next_report(loaded)
        self.wait_visible("Wembrick E2E multi")

        second = self.start("dorv-e2e-multi")
        self.assertEqual(second.wait_exit(), 0)
        report = self.server.next_report(loaded)
        self.assertEqual(report["href"], self.server.url("/basic.html"))
        self.assertEqual(report["label"], "dorv-1")
        harness.wait_until(lambda: len(harness.find_windows(self.display, "Wembrick E2E multi")) == 2,
                           what="two windows titled like the main window")
        self.assertTrue(first.running())

    def test_with_multi_instance_a_second_launch_runs_a_second_copy(self):
        first = self.start("dorv-e2e-instances")
        self.server.next_report(loaded)
        self.wait_visible("Wembrick E2E instances")

        second = self.start("dorv-e2e-instances")
        self.server.next_report(loaded)
        harness.wait_until(lambda: len(harness.find_windows(self.display, "Wembrick E2E instances")) == 2,
                           what="a window of each copy")
        time.sleep(0.5)
        self.assertTrue(first.running())
        self.assertTrue(second.running())


if __name__ == "__main__":
    unittest.main(verbosity=2)

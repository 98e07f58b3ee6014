"""The main window of the real application."""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BIN = os.environ.get("DORV_E2E_BIN", "")
PORT = int(os.environ.get("DORV_E2E_PORT", "0"))
CONFIGS = os.environ.get("DORV_E2E_CONFIGS", "")


def window_entry(config_name):
    with open(os.path.join(CONFIGS, config_name)) as f:
        return json.load(f)["windows"][0]


class MainWindow(harness.AppTestCase):
    server_port = PORT

    def binary(self, name):
        return os.path.join(BIN, name)

    def test_opens_on_the_configured_page_with_its_settings(self):
        app = self.start(self.binary("dorv-e2e-basic"))
        report = self.server.next_report()
        self.assertEqual(report["href"], self.server.url("/basic.html"))
        self.assertEqual(report["config"], window_entry("basic.json"))
        window = harness.wait_until(lambda: harness.find_window(self.display, "Wembrick E2E"),
                                    what="the visible main window")
        self.assertEqual(harness.window_geometry(self.display, window), (900, 600))
        harness.screenshot(self.display, "main-window")
        self.assertIsNone(app.process.poll())

    def test_remembers_the_last_address_across_starts(self):
        os.makedirs(self.app_data_dir(), exist_ok=True)
        last_url = os.path.join(self.app_data_dir(), "last-url.txt")
        with open(last_url, "w") as f:
            f.write(self.server.url("/remembered.html?from=file") + "\n")
        app = self.start(self.binary("dorv-e2e-basic"))
        report = self.server.next_report()
        self.assertEqual(report["href"], self.server.url("/remembered.html?from=file"))
        window = harness.wait_until(lambda: harness.find_window(self.display, "Wembrick E2E"),
                                    what="the visible main window")
        subprocess.run([self.binary("dorv_xclose"), window], env=dict(os.environ, DISPLAY=self.display.name),
                       check=True)
        self.assertEqual(app.wait_exit(), 0)
        with open(last_url) as f:
            self.assertEqual(f.read(), self.server.url("/remembered.html?from=file"))

    def test_hide_on_close_hides_and_keeps_running(self):
        app = self.start(self.binary("dorv-e2e-hide"))
        self.server.next_report()
        window = harness.wait_until(lambda: harness.find_window(self.display, "Wembrick E2E hide"),
                                    what="the visible main window")
        subprocess.run([self.binary("dorv_xclose"), window], env=dict(os.environ, DISPLAY=self.display.name),
                       check=True)
        harness.wait_until(lambda: harness.find_window(self.display, "Wembrick E2E hide") is None,
                           what="the window to hide")
        time.sleep(0.5)
        self.assertIsNone(app.process.poll())
        self.assertTrue(harness.find_window(self.display, "Wembrick E2E hide", visible_only=False))
        with open(os.path.join(self.app_data_dir(), "last-url.txt")) as f:
            self.assertEqual(f.read(), self.server.url("/basic.html"))


if __name__ == "__main__":
    unittest.main(verbosity=2)

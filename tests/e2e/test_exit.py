"""How a running copy ends, under a real window manager (openbox): the
signals of a logout, a shutdown and Ctrl+C save the window state and the last
address and end with status 0, as the tray's Quit does; and a launch while a
copy is ending becomes the running copy instead of being handed to it."""
import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TITLE = "Wembrick E2E"


class Exit(harness.AppTestCase):
    window_manager = True

    def state_file(self):
        return os.path.join(self.app_config_dir(), ".window-state.json")

    def write_large_state(self):
        """Entries of other windows enough to make each save take a while."""
        os.makedirs(self.app_config_dir(), exist_ok=True)
        with open(self.state_file(), "w") as f:
            json.dump({"other-%d" % i: {"width": 800, "height": 600, "x": i, "y": i} for i in range(60000)}, f)

    def test_logout_shutdown_and_ctrl_c_save_and_end_with_status_0(self):
        cases = [("SIGTERM", [signal.SIGTERM]), ("SIGINT", [signal.SIGINT]), ("SIGHUP", [signal.SIGHUP]),
                 ("a second SIGTERM while saving", [signal.SIGTERM, signal.SIGTERM])]
        for n, (name, signals) in enumerate(cases):
            with self.subTest(name):
                if os.path.exists(self.last_url_file()):
                    os.remove(self.last_url_file())
                if len(signals) > 1:
                    self.write_large_state()
                app = self.start("dorv-e2e-basic")
                self.server.next_report()
                window = self.wait_visible(TITLE)
                place = (200 + 40 * n, 150 + 30 * n)
                self.wm.drag(window, *place)
                for number in signals:
                    app.process.send_signal(number)
                    time.sleep(0.03)
                self.assertEqual(app.wait_exit(), 0)
                with open(self.state_file()) as f:
                    saved = json.load(f)["dorv"]
                self.assertEqual((saved["x"], saved["y"]), place)
                with open(self.last_url_file()) as f:
                    self.assertEqual(f.read(), self.server.url("/basic.html"))

    def test_a_launch_while_the_running_copy_ends_becomes_the_running_copy(self):
        self.write_large_state()
        app = self.start("dorv-e2e-basic")
        # Closed by its window and ended by SIGTERM, in turn.
        for n, delay_ms in enumerate((5, 20, 40, 70, 100, 10)):
            window = self.wait_visible(TITLE)
            if n % 2:
                app.process.send_signal(signal.SIGTERM)
            else:
                self.close_window(window)
            time.sleep(delay_ms / 1000)
            launch = self.start("dorv-e2e-basic")
            self.assertEqual(app.wait_exit(), 0)
            harness.wait_until(lambda: not launch.running() or harness.find_window(self.display, TITLE),
                               what="the launch's window or its end")
            self.assertTrue(launch.running(), "a launch %d ms after the end began ended with status %r, and no "
                            "copy runs" % (delay_ms, launch.process.returncode))
            app = launch


if __name__ == "__main__":
    unittest.main(verbosity=2)

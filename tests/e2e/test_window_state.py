"""The window-state file under a real window manager (openbox): the normal
size and place survive a maximise whatever order the manager reports the
change in, come back at the next start, and a saved place that no monitor
shows is not used."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TITLE = "Wembrick E2E"
SCREEN = (1600, 1000)


class WindowState(harness.AppTestCase):
    window_manager = True

    def state_file(self):
        return os.path.join(self.app_config_dir(), ".window-state.json")

    def saved(self):
        with open(self.state_file()) as f:
            return json.load(f)["dorv"]

    def run_once(self, act):
        """Starts the application, lets `act` work on its window, closes it
        and gives what the file then says of the main window."""
        app = self.start("dorv-e2e-basic")
        self.server.next_report()
        window = self.wait_visible(TITLE)
        act(window)
        self.close_window(window)
        self.assertEqual(app.wait_exit(), 0)
        return self.saved()

    def test_moves_and_resizes_before_a_maximise_are_kept(self):
        def move_then_maximise(window):
            self.wm.drag(window, 300, 200)
            self.wm.maximise(window)

        saved = self.run_once(move_then_maximise)
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"], saved["maximized"]),
                         (300, 200, 900, 600, True))

        def come_back_then_resize_and_maximise(window):
            # Started maximised; leaving that state gives the saved bounds.
            harness.wait_until(lambda: self.wm.frame(window)[2:] != (900, 600), what="the window maximised")
            self.wm.maximise(window, on=False)
            harness.wait_until(lambda: self.wm.frame(window) == (300, 200, 900, 600),
                               what="the saved bounds, got %r" % (self.wm.frame(window),))
            self.wm.command(window, "-e", "0,-1,-1,850,580")
            harness.wait_until(lambda: self.wm.frame(window)[2:] == (850, 580), what="the window resized")
            self.wm.maximise(window)

        saved = self.run_once(come_back_then_resize_and_maximise)
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"], saved["maximized"]),
                         (300, 200, 850, 580, True))

    def test_a_saved_place_no_monitor_shows_is_not_used(self):
        # Below the screen, and above it with the title bar out of reach.
        for y in (1600, -400):
            with self.subTest(y=y):
                os.makedirs(self.app_config_dir(), exist_ok=True)
                with open(self.state_file(), "w") as f:
                    json.dump({"dorv": {"x": 300, "y": y, "width": 900, "height": 600, "maximized": False,
                                        "decorations": True}}, f)
                places = []
                saved = self.run_once(lambda window: places.append(self.wm.frame(window)))
                x, top, width, height = places[0]
                self.assertEqual((width, height), (900, 600))
                self.assertTrue(0 <= x and x + width <= SCREEN[0] and 0 <= top and top + height <= SCREEN[1],
                                "the window is at %r" % (places[0],))
                self.assertEqual((saved["x"], saved["y"]), (x, top))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The main window of the real application: its page, its settings, the last
address and closing it."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            found += [int(child) for child in f.read().split()]
    return found


class MainWindow(harness.AppTestCase):

    def test_opens_on_the_configured_page_with_its_settings(self):
        app = self.start("dorv-e2e-basic")
        report = self.server.next_report()
        self.assertEqual(report["href"], self.server.url("/basic.html"))
        self.assertEqual(report["config"], harness.window_entry("basic.json"))
        window = self.wait_visible("Wembrick E2E")
        self.assertEqual(harness.window_geometry(self.display, window), (900, 600))
        harness.screenshot(self.display, "main-window")
        self.assertTrue(app.running())

    def test_the_web_processes_get_the_environment_as_it_was(self):
        # The application turns GDK's OpenGL off for its own start when
        # compositing is off, and takes the variable off again; a value the
        # user set stays.
        for user_gl in (None, ""):
            with self.subTest(GDK_GL=user_gl):
                self.server.skip_pending()
                app = self.start("dorv-e2e-basic", {"GDK_GL": user_gl})
                self.server.next_report()
                web = [pid for pid in children(app.process.pid)
                       if os.path.basename(os.readlink("/proc/%d/exe" % pid)) == "WebKitWebProcess"]
                values = []
                for pid in web:
                    with open("/proc/%d/environ" % pid, "rb") as f:
                        env = dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry)
                    values.append(env.get(b"GDK_GL"))
                app.stop()
                self.assertTrue(web)
                self.assertEqual(values, [None if user_gl is None else user_gl.encode()] * len(web))

    def test_the_window_names_its_desktop_entry_and_carries_every_icon_size(self):
        self.start("dorv-e2e-basic")
        self.server.next_report()
        window = self.wait_visible("Wembrick E2E")
        # Docks tie a window to the desktop entry, whose StartupWMClass is the
        # identifier, by its class; some by its instance name.
        self.assertEqual(harness.xprop(self.display, "-id", window, "WM_CLASS"),
                         'WM_CLASS(STRING) = "%s", "%s"\n' % (harness.IDENTIFIER, harness.IDENTIFIER))
        # Each image: width, height, then its pixels.
        text = harness.xprop(self.display, "-id", window, "-notype", "32c", "_NET_WM_ICON")
        values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()]
        sizes = []
        while values:
            sizes.append((values[0], values[1]))
            del values[:2 + values[0] * values[1]]
        self.assertEqual(sizes, [(n, n) for n in (256, 128, 64, 48, 32, 24, 16)])

    def test_remembers_the_last_address_across_starts(self):
        self.write_last_url(self.server.url("/remembered.html?from=file") + "\n")
        app = self.start("dorv-e2e-basic")
        report = self.server.next_report()
        self.assertEqual(report["href"], self.server.url("/remembered.html?from=file"))
        self.close_window(self.wait_visible("Wembrick E2E"))
        self.assertEqual(app.wait_exit(), 0)
        with open(self.last_url_file()) as f:
            self.assertEqual(f.read(), self.server.url("/remembered.html?from=file"))

    def test_addresses_read_and_saved_as_the_web_view_writes_them(self):
        # Written as a browser accepts them (no slashes, backslashes, a stray
        # "%"): the page opens there, its load reveals the window, and the
        # address is saved as the web view reports it.
        port = self.server.port
        for text, address in (
                ("http:127.0.0.1:%d/remembered.html?q=100%%#a%%" % port,
                 self.server.url("/remembered.html?q=100%#a%")),
                ("http:\\\\127.0.0.1:%d\\remembered.html?from=%%zz x" % port,
                 self.server.url("/remembered.html?from=%zz%20x"))):
            with self.subTest(text):
                self.write_last_url(text)
                app = self.start("dorv-e2e-basic")
                report = self.server.next_report()
                self.assertEqual(report["href"], address)
                window = self.wait_visible("Wembrick E2E")
                if report["_received"] - app.started < 1.5:
                    # Before the 3-second timer: the finished load showed it.
                    self.assertLess(time.monotonic() - app.started, 3.0)
                self.close_window(window)
                self.assertEqual(app.wait_exit(), 0)
                self.assertEqual(app.dorv_lines(), [])
                with open(self.last_url_file()) as f:
                    self.assertEqual(f.read(), address)

    def test_local_or_incognito_windows_neither_read_nor_write_the_last_address(self):
        remembered = self.server.url("/remembered.html?from=file") + "\n"
        for binary, title in (("dorv-e2e-local", "Wembrick E2E local"),
                              ("dorv-e2e-incognito", "Wembrick E2E incognito")):
            with self.subTest(binary):
                self.write_last_url(remembered)
                app = self.start(binary)
                report = self.server.next_report()
                self.assertEqual(report["href"], self.server.url("/basic.html"))
                self.close_window(self.wait_visible(title))
                self.assertEqual(app.wait_exit(), 0)
                with open(self.last_url_file()) as f:
                    self.assertEqual(f.read(), remembered)

    def test_hide_on_close_hides_and_keeps_running(self):
        app = self.start("dorv-e2e-hide")
        self.server.next_report()
        self.close_window(self.wait_visible("Wembrick E2E hide"))
        self.wait_hidden("Wembrick E2E hide")
        time.sleep(0.5)
        self.assertTrue(app.running())
        self.assertTrue(harness.find_window(self.display, "Wembrick E2E hide", visible_only=False))
        with open(self.last_url_file()) as f:
            self.assertEqual(f.read(), self.server.url("/basic.html"))


if __name__ == "__main__":
    unittest.main(verbosity=2)

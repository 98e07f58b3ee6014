"""Downloads in the real application: the download_file command fetches
from the loopback server into the download folder of the test's home, and
blob: and data: links the page leaves to the web view land there through
the web view's own handler; each shows its status toasts in the page."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

APP = "dorv-e2e-downloads"
PAGES = harness.PAGES

STARTED = "Start downloading~"
SUCCEEDED = "Download successful, saved to download directory~"
FAILED = "Download failed~"
STARTED_ZH = "开始下载中~"
SUCCEEDED_ZH = "下载成功，已保存到下载目录~"


def maps_libcurl(app):
    with open("/proc/%d/maps" % app.process.pid) as f:
        return "/libcurl" in f.read()


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


class Downloads(harness.AppTestCase):

    def run_plan(self, plan=None):
        if plan:
            # The main window reopens at its last address: that chooses the plan.
            self.write_last_url(self.server.url("/downloads.html?plan=" + plan))
        app = self.start(APP)
        report = self.server.next_report(lambda r: r.get("kind") == "downloads", timeout=90.0)
        self.assertTrue(report["bridge"], "the page has no bridge")
        self.assertEqual(report["plan"], plan or "command")
        return app, {step["name"]: step for step in report["steps"]}, report["toasts"]

    def test_download_command_saves_into_the_downloads_folder(self):
        # A fresh home has no user-dirs file: the folder is ~/Downloads,
        # created for the first download.
        folder = os.path.join(self.home, "Downloads")
        self.assertFalse(os.path.exists(folder))
        app, steps, toasts = self.run_plan()

        sample = steps["sample"]
        self.assertEqual(sample["outcome"], {"result": None})
        self.assertEqual(sample["toasts"], [STARTED, SUCCEEDED])
        self.assertEqual(read(os.path.join(folder, "sample.txt")), read(os.path.join(PAGES, "files", "sample.txt")))

        # The server's own reason phrase ("File not found") is not used.
        missing = steps["missing"]
        self.assertEqual(missing["outcome"], {"error": "Download failed with HTTP status 404 Not Found"})
        self.assertEqual(missing["toasts"], [STARTED, FAILED])
        self.assertFalse(os.path.exists(os.path.join(folder, "missing.bin")))

        # The page's language tag decides; "../" of the name goes.
        chinese = steps["chinese"]
        self.assertEqual(chinese["outcome"], {"result": None})
        self.assertEqual(chinese["toasts"], [STARTED_ZH, SUCCEEDED_ZH])
        self.assertEqual(read(os.path.join(folder, "save.bin"), "rb"),
                         read(os.path.join(PAGES, "files", "save.bin"), "rb"))

        # A name longer than a file name holds is cut between characters,
        # each time under the same stem; a NUL shows as "_".
        stem = ("报名" * 40)
        for name in ("long", "long again", "nul"):
            self.assertEqual(steps[name]["outcome"], {"result": None}, name)
            self.assertEqual(steps[name]["toasts"], [STARTED, SUCCEEDED], name)
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted(["sample.txt", "save.bin", stem + ".txt", stem + "-1.txt", "report.pdf_.exe"]))
        self.assertEqual(read(os.path.join(folder, stem + "-1.txt")), read(os.path.join(PAGES, "files", "sample.txt")))
        # Nothing beyond the two toasts of each call.
        self.assertEqual(len(toasts), 12)
        self.assertEqual(app.dorv_lines(), [])
        self.assertTrue(maps_libcurl(app))

    def test_blob_and_data_links_go_through_the_web_view_handler(self):
        # With a user-dirs file the desktop's download folder is used.
        folder = os.path.join(self.home, "Saved Games")
        config = os.path.join(self.home, "config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Saved Games"\n')
        app, steps, toasts = self.run_plan("webview")

        # Never "Start downloading~": the web view's handler shows only the end.
        self.assertEqual(steps["blob"]["toasts"], [SUCCEEDED])
        self.assertEqual(steps["blob again"]["toasts"], [SUCCEEDED])
        self.assertEqual(steps["data"]["toasts"], [SUCCEEDED])
        self.assertEqual(steps["long"]["toasts"], [SUCCEEDED])
        self.assertEqual(steps["long again"]["toasts"], [SUCCEEDED])
        self.assertEqual(toasts, [SUCCEEDED] * 5)

        # A long name leaves room for a counter and for what WebKit adds to
        # the name while it writes: 228 bytes of stem.
        stem = ("报名" * 38)
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted(["note.txt", "report-1.pdf", "report.pdf", stem + ".pdf", stem + "-1.pdf"]))
        self.assertEqual(read(os.path.join(folder, "report.pdf")), "blob report\n")
        self.assertEqual(read(os.path.join(folder, "report-1.pdf")), "blob report\n")
        self.assertEqual(read(os.path.join(folder, "note.txt")), "data note\n")
        self.assertFalse(os.path.exists(os.path.join(self.home, "Downloads")))
        self.assertEqual(app.dorv_lines(), [])
        # The HTTP library is loaded by the first download command, not with
        # the application.
        self.assertFalse(maps_libcurl(app))


if __name__ == "__main__":
    unittest.main(verbosity=2)

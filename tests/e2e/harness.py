"""Runs the real application under Xvfb against a loopback HTTP server.

Each test gets its own display, its own HOME and XDG folders and its own
server; the application's standard error is collected line by line.
"""
import http.server
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
ARTIFACTS = os.environ.get("DORV_E2E_ARTIFACTS", os.path.join(tempfile.gettempdir(), "dorv-e2e-artifacts"))


def wait_until(predicate, timeout=20.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


class Display:
    """An Xvfb server on a free display number."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class PageServer:
    """Serves tests/e2e/pages and collects what pages report to /report."""

    def __init__(self, port=0):
        self.reports = queue.Queue()
        self.requests = []
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=PAGES, **kwargs)

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append(self.path)
                super().do_GET()

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length).decode("utf-8")
                try:
                    server.reports.put(json.loads(body))
                except ValueError:
                    server.reports.put({"unparsable": body})
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def next_report(self, timeout=20.0):
        return self.reports.get(timeout=timeout)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class AppProcess:
    """One run of an application executable with an isolated home."""

    def __init__(self, binary, home, display):
        self.binary = binary
        self.home = home
        env = dict(os.environ)
        for key in list(env):
            if key.startswith("XDG_") or key in ("DBUS_SESSION_BUS_ADDRESS",):
                del env[key]
        runtime_dir = os.path.join(home, "runtime")
        os.makedirs(runtime_dir, mode=0o700, exist_ok=True)
        env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": runtime_dir,
            "DISPLAY": display.name,
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        })
        self.env = env
        self.lines = []
        self._lock = threading.Lock()
        self.process = subprocess.Popen([binary], env=env, cwd=home, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stderr:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def dorv_lines(self):
        with self._lock:
            return [line for line in self.lines if line.startswith("[Dorv] ")]

    def wait_exit(self, timeout=20.0):
        status = self.process.wait(timeout=timeout)
        self._reader.join(timeout=5)
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def xdotool(display, *args):
    result = subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=display.name),
                            capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def find_window(display, title, visible_only=True):
    args = ["search"] + (["--onlyvisible"] if visible_only else []) + ["--name", "^" + title + "$"]
    found = xdotool(display, *args)
    return found.split()[0] if found else None


def window_geometry(display, window):
    text = xdotool(display, "getwindowgeometry", "--shell", window) or ""
    values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    return int(values.get("WIDTH", "0")), int(values.get("HEIGHT", "0"))


def screenshot(display, name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name + ".png")
    subprocess.run(["import", "-display", display.name, "-window", "root", path], check=False,
                   capture_output=True)
    return path


class AppTestCase(unittest.TestCase):
    """A display, a page server and a temporary home for each test."""

    server_port = 0

    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)
        self.server = PageServer(self.server_port)
        self.addCleanup(self.server.close)
        self.home = tempfile.mkdtemp(prefix="dorv-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()
            if self._outcome_failed():
                print("\n--- stderr of %s ---\n%s" % (app.binary, "\n".join(app.lines)))

    def _outcome_failed(self):
        result = getattr(self, "_outcome", None)
        errors = getattr(result, "errors", None) or []
        return any(error for _, error in errors)

    def start(self, binary):
        app = AppProcess(binary, self.home, self.display)
        self.apps.append(app)
        return app

    def app_data_dir(self):
        return os.path.join(self.home, "data", "com.dorv.a14e09e")

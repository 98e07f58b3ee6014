"""Runs the real application under Xvfb against a loopback HTTP server.

Each test gets its own display, its own HOME and XDG folders and its own
server; the application's standard error is collected line by line.
"""
import http.server
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
TLS_DIR = os.path.join(HERE, "tls")
ARTIFACTS = os.environ.get("DORV_E2E_ARTIFACTS", os.path.join(tempfile.gettempdir(), "dorv-e2e-artifacts"))
BIN = os.environ.get("DORV_E2E_BIN", "")
PORT = int(os.environ.get("DORV_E2E_PORT", "0"))
CONFIGS = os.environ.get("DORV_E2E_CONFIGS", "")
IDENTIFIER = "com.dorv.a14e09e"


# A GLib warning or critical as GLib prints it, from the application or its
# web processes: "(prog:pid): Domain-CRITICAL **: time: text".
GLIB_WARNING = re.compile(r"^(\*\* )?\([^()]*:\d+\): ([\w.-]+-)?(CRITICAL|WARNING|ERROR) \*\*: ")
# Harmless texts of a desktop without an accessibility bus, matched exactly
# after the time stamp.
HARMLESS_GLIB_WARNINGS = {"Can't connect to a11y bus: Could not connect: No such file or directory"}


def glib_warnings(lines):
    found = []
    for line in lines:
        match = GLIB_WARNING.match(line)
        if match and line[match.end():].split(": ", 1)[-1] not in HARMLESS_GLIB_WARNINGS:
            found.append(line)
    return found


def wait_until(predicate, timeout=20.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


def window_entry(config_name):
    """The first window entry of a built configuration."""
    with open(os.path.join(CONFIGS, config_name)) as f:
        return json.load(f)["windows"][0]


class Display:
    """An Xvfb server on a free display number, answering before it is used."""

    def __init__(self):
        for _ in range(3):
            self._start()
            if self._answers():
                return
            self.close()
        raise RuntimeError("Xvfb did not answer on " + self.name)

    def _start(self):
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
        self.env = dict(os.environ, DISPLAY=self.name)

    def _answers(self):
        # A server of the same number that another program is just ending
        # can take the first connections.
        try:
            wait_until(lambda: self.process.poll() is None and xdotool(self, "getdisplaygeometry") is not None,
                       timeout=5.0, what="the display")
            return True
        except AssertionError:
            return False

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)


class PageServer:
    """Serves tests/e2e/pages and collects what pages report to /report.

    Every response is sent uncached. A path put in `held` is answered with
    the page's text but never finished until `release` is set, so the page
    never completes loading."""

    def __init__(self, port=0, tls=False):
        self._reports = []
        self._taken = 0
        self._condition = threading.Condition()
        self._requests = []
        self.held = set()
        self.release = threading.Event()
        self.scheme = "https" if tls else "http"
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=PAGES, **kwargs)

            def log_message(self, *args):
                pass

            def end_headers(self):
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                with server._condition:
                    server._requests.append((time.monotonic(), self.path))
                if path in server.held:
                    self._send_held(path)
                    return
                super().do_GET()

            def _send_held(self, path):
                with open(os.path.join(PAGES, path.lstrip("/")), "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                server.release.wait(timeout=120)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length).decode("utf-8")
                try:
                    report = json.loads(body)
                except ValueError:
                    report = {"unparsable": body}
                if not isinstance(report, dict):
                    report = {"value": report}
                report["_received"] = time.monotonic()
                with server._condition:
                    server._reports.append(report)
                    server._condition.notify_all()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(TLS_DIR, "cert.pem"), os.path.join(TLS_DIR, "key.pem"))
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % (self.scheme, self.port, path)

    def next_report(self, match=None, timeout=20.0):
        """The oldest report not taken yet (that `match` accepts); taken
        reports and those skipped over are not returned again."""
        deadline = time.monotonic() + timeout
        with self._condition:
            while True:
                while self._taken < len(self._reports):
                    report = self._reports[self._taken]
                    self._taken += 1
                    if match is None or match(report):
                        return report
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError("no report from the page within %.0f s" % timeout)
                self._condition.wait(remaining)

    def reports(self):
        with self._condition:
            return list(self._reports)

    def skip_pending(self):
        """Marks every report received so far as taken."""
        with self._condition:
            self._taken = len(self._reports)

    def first_request(self, path, since=0.0):
        """When the server first saw a request for `path` (without query),
        at `since` or later."""
        with self._condition:
            for at, requested in self._requests:
                if at >= since and requested.split("?", 1)[0] == path:
                    return at
        return None

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class AppProcess:
    """One run of an application executable with an isolated home;
    `env_changes` are set in its environment (None removes a variable)."""

    def __init__(self, binary, home, display, env_changes=None):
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
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        self.env = env
        self.lines = []
        self._lock = threading.Lock()
        self.started = time.monotonic()
        self.process = subprocess.Popen([binary], env=env, cwd=home, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def dorv_lines(self):
        with self._lock:
            return [line for line in self.lines if line.startswith("[Dorv] ")]

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=20.0):
        status = self.process.wait(timeout=timeout)
        self._finish()
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._finish()

    def _finish(self):
        self._reader.join(timeout=5)
        if not self._reader.is_alive():
            self.process.stdout.close()


def xdotool(display, *args):
    result = subprocess.run(["xdotool"] + list(args), env=display.env, capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def _title_pattern(title):
    # xdotool matches names with POSIX extended regular expressions.
    return "^" + "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in title) + "$"


def find_windows(display, title, visible_only=True):
    args = ["search"] + (["--onlyvisible"] if visible_only else []) + ["--name", _title_pattern(title)]
    found = xdotool(display, *args)
    return found.split() if found else []


def find_window(display, title, visible_only=True):
    found = find_windows(display, title, visible_only)
    return found[0] if found else None


def click(display, x, y, button=1):
    """A real press and release at a point of the screen (windows sit at 0,0
    without a window manager)."""
    # The X server takes the fake motion and the button in order; no --sync,
    # which waits long when the pointer is already there.
    xdotool(display, "mousemove", str(x), str(y), "click", str(button))


def key(display, *keys):
    xdotool(display, "key", *keys)


def geometry(display, window):
    """x, y (on the screen), width and height of a window."""
    text = xdotool(display, "getwindowgeometry", "--shell", window) or ""
    values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    return tuple(int(values.get(k, "0")) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def window_geometry(display, window):
    """Width and height of a window."""
    return geometry(display, window)[2:]


def xprop(display, *args):
    """What xprop prints, values whole (it cuts long ones by default)."""
    result = subprocess.run(["xprop", "-len", "100000000"] + list(args), env=display.env, capture_output=True,
                            text=True)
    return result.stdout if result.returncode == 0 else None


class WindowManager:
    """Openbox on a display, managing its root before anything else starts
    there. Its own files go to `home`."""

    def __init__(self, display, home):
        self.display = display
        self.process = subprocess.Popen(["openbox", "--sm-disable"], env=dict(display.env, HOME=home),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The manager names itself on the root once it has taken the screen.
        wait_until(lambda: self.process.poll() is not None or
                   "window id" in (xprop(display, "-root", "_NET_SUPPORTING_WM_CHECK") or ""),
                   what="the window manager")
        if self.process.poll() is not None:
            raise RuntimeError("openbox ended with status %d" % self.process.returncode)

    def frame(self, window):
        """x, y of the frame the manager draws around `window`, and the
        window's own width and height: what a window-state file keeps."""
        info = subprocess.run(["xwininfo", "-id", window], env=self.display.env, capture_output=True,
                              text=True).stdout
        values = {}
        for line in info.splitlines():
            name, _, value = line.strip().partition(":")
            values[name] = value.strip()
        extents = xprop(self.display, "-id", window, "_NET_FRAME_EXTENTS") or ""
        left, _, top, _ = (int(v) for v in extents.split("=", 1)[1].split(",")) if "=" in extents else (0, 0, 0, 0)
        return (int(values["Absolute upper-left X"]) - left, int(values["Absolute upper-left Y"]) - top,
                int(values["Width"]), int(values["Height"]))

    def drag(self, window, x, y):
        """Drags the window by its title bar until its frame is at x, y."""
        fx, fy, _, _ = self.frame(window)
        start_x, start_y = fx + 100, fy + 8
        end_x, end_y = start_x + x - fx, start_y + y - fy
        xdotool(self.display, "mousemove", str(start_x), str(start_y), "sleep", "0.1", "mousedown", "1",
                "sleep", "0.1", "mousemove", str(start_x + 8), str(start_y + 8), "sleep", "0.1",
                "mousemove", str(end_x), str(end_y), "sleep", "0.1", "mouseup", "1")
        wait_until(lambda: self.frame(window)[:2] == (x, y), timeout=5.0, what="the window at %d,%d" % (x, y))

    def command(self, window, *args):
        """wmctrl's action on `window`, as the manager's own menus and buttons do it."""
        subprocess.run(["wmctrl", "-i", "-r", window] + list(args), env=self.display.env, check=True)

    def maximise(self, window, on=True):
        self.command(window, "-b", ("add" if on else "remove") + ",maximized_vert,maximized_horz")
        wait_until(lambda: ("_NET_WM_STATE_MAXIMIZED_HORZ" in (xprop(self.display, "-id", window, "_NET_WM_STATE")
                                                              or "")) == on,
                   timeout=5.0, what="the window %smaximised" % ("" if on else "un"))

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class TrayHost:
    """Debian's trayer as the system tray, in the top right corner."""

    def __init__(self, display):
        self.display = display
        self.log = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
             "--SetDockType", "false", "--SetPartialStrut", "false", "--transparent", "false"],
            env=display.env, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self.panel = wait_until(lambda: find_window(display, "panel"), what="the tray host's panel")
        except AssertionError:
            self.close()
            raise

    def icons(self, name):
        """The visible windows called `name` that lie inside the panel: the
        icons embedded there."""
        px, py, pw, ph = geometry(self.display, self.panel)
        inside = []
        for window in find_windows(self.display, name):
            x, y, w, h = geometry(self.display, window)
            if w > 1 and px <= x and x + w <= px + pw and py <= y and y + h <= py + ph:
                inside.append(window)
        return inside

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        else:
            print("\n--- trayer ended with status %d ---\n%s" % (self.process.returncode, self.output()))
        self.log.close()


def screenshot(display, name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name + ".png")
    subprocess.run(["import", "-display", display.name, "-window", "root", path], check=False,
                   capture_output=True)
    return path


class AppTestCase(unittest.TestCase):
    """A display, a page server and a temporary home for each test."""

    server_port = PORT
    server_tls = False
    # Whether the display gets a real window manager (openbox).
    window_manager = False

    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)
        self.server = PageServer(self.server_port, self.server_tls)
        self.addCleanup(self.server.close)
        self.home = tempfile.mkdtemp(prefix="dorv-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        if self.window_manager:
            self.wm = WindowManager(self.display, os.path.join(self.home, "wm"))
            self.addCleanup(self.wm.close)

    def _stop(self, app):
        app.stop()
        warnings = glib_warnings(app.lines)
        if self._failed() or warnings:
            print("\n--- output of %s ---\n%s" % (app.binary, "\n".join(app.lines)))
        # A GLib warning or critical is a fault, whatever the test saw.
        self.assertEqual(warnings, [], "GLib warnings or criticals on standard error")

    def _failed(self):
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        if result is None:
            return False
        # Failures of the test itself or of one of its subtests, so far.
        return any(test is self or getattr(test, "test_case", None) is self
                   for test, _ in list(result.failures) + list(result.errors))

    @staticmethod
    def binary(name):
        return os.path.join(BIN, name)

    def start(self, name, env_changes=None):
        app = AppProcess(self.binary(name), self.home, self.display, env_changes)
        # Stopped before the display and the server go, also when set-up fails.
        self.addCleanup(self._stop, app)
        return app

    def close_window(self, window):
        """Asks a window to close, as its close button would."""
        subprocess.run([self.binary("dorv_xclose"), window], env=self.display.env, check=True)

    def wait_visible(self, title, timeout=20.0):
        return wait_until(lambda: find_window(self.display, title), timeout=timeout,
                          what="a visible window titled %r" % title)

    def wait_hidden(self, title, timeout=20.0):
        wait_until(lambda: not find_windows(self.display, title), timeout=timeout,
                   what="no visible window titled %r" % title)

    def app_data_dir(self):
        return os.path.join(self.home, "data", IDENTIFIER)

    def app_config_dir(self):
        return os.path.join(self.home, "config", IDENTIFIER)

    def last_url_file(self):
        return os.path.join(self.app_data_dir(), "last-url.txt")

    def write_last_url(self, text):
        os.makedirs(self.app_data_dir(), exist_ok=True)
        with open(self.last_url_file(), "w") as f:
            f.write(text)

"""Launching desktop programs side by side for the benchmarks (startup.py,
game.py): isolated runs, their process trees, a loopback page server and the
report helpers both print with.

Every run gets a fresh HOME and XDG folders, a private session bus and its own
process group; everything it started is ended before the next run. The
programs share one X display: the caller's, or an Xvfb of the bench's own when
DISPLAY is not set.

Standard library only.
"""
import ctypes
import glob
import http.server
import json
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHELL_CONF = os.path.join(HERE, "..", "resources", "shell.conf.json")
WINDOW_SIZE = (1200, 780)
STOP_GRACE_SECONDS = 5.0
LAST_URL_FILE = "last-url.txt"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
OUTPUT_LIMIT = 1 << 20


def note(text):
    print(text, file=sys.stderr, flush=True)


class BenchError(Exception):
    """A set-up failure that ends the bench with a message."""


# ---- processes ------------------------------------------------------------

def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (the first is the
    state), or None when the process is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            text = f.read().decode("ascii", "replace")
    except OSError:
        return None
    # The command name is in parentheses and may itself hold spaces.
    return text[text.rindex(")") + 2:].split()


def read_stat(pid):
    """(ppid, state, start time) of a process, or None when it is gone."""
    fields = stat_fields(pid)
    if not fields:
        return None
    return int(fields[1]), fields[0], int(fields[19])


def all_processes():
    """{pid: (ppid, state, start time)} of every process on the machine."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read_stat(int(entry))
            if stat:
                table[int(entry)] = stat
    return table


def descendants(roots, table):
    """The roots and every process below them, as {pid: start time}."""
    children = {}
    for pid, (ppid, _, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found = {}
    stack = [pid for pid in roots if pid in table]
    while stack:
        pid = stack.pop()
        if pid in found:
            continue
        found[pid] = table[pid][2]
        stack.extend(children.get(pid, ()))
    return found


def cpu_ticks(pid, start_time):
    """User and system time of a process and of the children it has waited
    for, in clock ticks; None when that process is gone.

    A child that ends inside the tree moves its time to its parent's
    children's figures, so the sum over a tree grows by exactly the CPU the
    tree used between two readings, dead children included."""
    fields = stat_fields(pid)
    if not fields or int(fields[19]) != start_time:
        return None
    return sum(int(fields[i]) for i in (11, 12, 13, 14))


def tree_cpu_seconds(tree):
    """CPU seconds of every process of a tree ({pid: start time}) so far."""
    return sum(cpu_ticks(pid, start) or 0 for pid, start in tree.items()) / CLOCK_TICKS


def started_monotonic(start_time):
    """A process's start time (clock ticks since boot) on the clock of
    time.monotonic(), to the tick (10 ms)."""
    since_boot = time.clock_gettime(time.CLOCK_BOOTTIME) - start_time / CLOCK_TICKS
    return time.monotonic() - since_boot


def memory_kib(pid):
    """The process's (PSS, private dirty) in KiB: its share of every page it
    maps, and the pages only it has written (heap, relocated data), which no
    other process on the machine changes, unlike PSS and the unique set; (0,
    0) for a zombie; None when they cannot be read."""
    figures = {"Pss:": 0, "Private_Dirty:": 0}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                key = line.split(" ", 1)[0]
                if key in figures:
                    figures[key] = int(line.split()[1])
    except OSError:
        return None
    return figures["Pss:"], figures["Private_Dirty:"]


def executable(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return None


def strangers_sharing(known, table):
    """Processes outside the tree that run one of the tree's executables. PSS
    splits shared pages among every process that maps them, so such processes
    (another test running the same browser, say) lower the figure."""
    ours = {executable(pid) for pid in known} - {None}
    return sum(1 for pid in table if pid not in known and executable(pid) in ours)


def alive(pid, start_time):
    """Whether the process that had this start time still runs (zombies do not)."""
    stat = read_stat(pid)
    return stat is not None and stat[2] == start_time and stat[1] not in ("Z", "X")


def become_subreaper():
    """Adopts the orphans of the programs so they can be measured and ended.

    A program that double-forks (a daemon, a crash handler) leaves a process
    whose parent is no longer in its tree; as a child subreaper the bench
    becomes that parent instead of init."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(36, 1, 0, 0, 0) == 0  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        return False


class Infrastructure:
    """Pids of the bench's own helpers, which are never measured nor swept."""

    pids = set()


def adopted_orphans(table):
    """Our children that we did not start ourselves: orphans of a program."""
    me = os.getpid()
    return [pid for pid, (ppid, _, _) in table.items() if ppid == me and pid not in Infrastructure.pids]


def signal_pid(pid, start_time, sig):
    if alive(pid, start_time):
        try:
            os.kill(pid, sig)
        except OSError:
            pass


def reap(pid):
    """Collects an adopted child's exit status so it does not stay a zombie."""
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def end_tree(process, known):
    """Ends a program: its process group, every process known to belong to it,
    and any orphan it left; SIGTERM first, SIGKILL after the grace period."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        table = all_processes()
        known.update(descendants([process.pid] + adopted_orphans(table), table))
        try:
            os.killpg(process.pid, sig)
        except OSError:
            pass
        for pid, start_time in known.items():
            signal_pid(pid, start_time, sig)
        deadline = time.monotonic() + STOP_GRACE_SECONDS
        while time.monotonic() < deadline:
            process.poll()
            for pid in adopted_orphans(all_processes()):
                reap(pid)
            if process.returncode is not None and not any(alive(p, s) for p, s in known.items()):
                break
            time.sleep(0.05)
        else:
            continue
        break
    try:
        process.wait(timeout=STOP_GRACE_SECONDS)
    except subprocess.TimeoutExpired:
        note("bench: process %d did not end after SIGKILL" % process.pid)
    for pid in adopted_orphans(all_processes()):
        reap(pid)


def sweep_orphans():
    """Ends and collects whatever orphan is still our child (for instance a
    service that a run's session bus had started)."""
    table = all_processes()
    orphans = descendants(adopted_orphans(table), table)
    if not orphans:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid, start_time in orphans.items():
            signal_pid(pid, start_time, sig)
        deadline = time.monotonic() + STOP_GRACE_SECONDS
        while time.monotonic() < deadline:
            for pid in adopted_orphans(all_processes()):
                reap(pid)
            if not any(alive(p, s) for p, s in orphans.items()):
                return
            time.sleep(0.05)


def stop_helper(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=STOP_GRACE_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    Infrastructure.pids.discard(process.pid)


# ---- the page server ------------------------------------------------------

class PageServer:
    """Serves the bench's pages and receives their reports on /report.

    `pages` maps a path to a function that returns the page's bytes, asked on
    each request, so a bench can change what a page holds between runs."""

    def __init__(self, port, pages):
        self.reports = queue.Queue()
        reports = self.reports

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                page = pages.get(self.path.split("?", 1)[0])
                if page is None:
                    self.send_error(404)
                    return
                body = page()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                arrived = time.monotonic()
                length = int(self.headers.get("Content-Length", "0") or "0")
                body = self.rfile.read(length).decode("utf-8", "replace")
                self.send_response(204)
                self.end_headers()
                if self.path == "/report":
                    try:
                        report = json.loads(body)
                    except ValueError:
                        report = {"unparsable": body}
                    reports.put((arrived, report))

        try:
            self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        except OSError as error:
            raise BenchError("cannot listen on 127.0.0.1:%d: %s" % (port, error.strerror))
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def drain(self):
        while True:
            try:
                self.reports.get_nowait()
            except queue.Empty:
                return

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# ---- display and session bus ----------------------------------------------

class Display:
    """The caller's display, or an Xvfb of our own when DISPLAY is not set."""

    def __init__(self):
        self.process = None
        self.start_time = None
        self.name = os.environ.get("DISPLAY", "")
        if self.name:
            return
        if not shutil.which("Xvfb"):
            raise BenchError("DISPLAY is not set and Xvfb is not installed")
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        Infrastructure.pids.add(self.process.pid)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.close()
            raise BenchError("Xvfb did not start")
        self.name = ":" + number
        stat = read_stat(self.process.pid)
        self.start_time = stat[2] if stat else None

    @property
    def own(self):
        return self.process is not None

    def cpu_seconds(self):
        """CPU seconds the X server has used, when it is our own; else None."""
        if not self.own or self.start_time is None:
            return None
        ticks = cpu_ticks(self.process.pid, self.start_time)
        return None if ticks is None else ticks / CLOCK_TICKS

    def close(self):
        if self.process:
            stop_helper(self.process)


# Runs a command as a child subreaper (the flag survives exec), so that
# whatever its children leave behind stays below it.
SUBREAPER_EXEC = ("import ctypes, os, sys; ctypes.CDLL(None).prctl(36, 1, 0, 0, 0); "
                  "os.execvp(sys.argv[1], sys.argv[1:])")


class SessionBus:
    """A private D-Bus session bus for one run, so that nothing the programs
    register or activate outlives the run or leaks between runs. Neither the
    bus nor the services it activates (the accessibility bus, for one) count
    for a program: on a desktop they are shared and already running. The bus
    runs as a subreaper so that those services, which the bus's launcher
    leaves orphaned, stay below it rather than being adopted by the bench."""

    def __init__(self, folder):
        self.process = None
        self.address = ""
        if not shutil.which("dbus-daemon"):
            return
        self.process = subprocess.Popen(
            [sys.executable, "-c", SUBREAPER_EXEC, "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             "--address=unix:path=" + os.path.join(folder, "bus")],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, start_new_session=True)
        Infrastructure.pids.add(self.process.pid)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.close()

    def close(self):
        if self.process:
            stop_helper(self.process)
            self.process.stdout.close()
            self.process = None


# ---- the programs ---------------------------------------------------------

class Program:
    """One of the programs a bench compares.

    `argv(url, home)` gives its command line; `prepare(url, env)` runs before
    the clock starts; `env` adds variables of its own to each run."""

    def __init__(self, key, label, argv, webkit, prepare=None, env=None):
        self.key = key
        self.label = label
        self.argv = argv
        self.webkit = webkit
        self.prepare = prepare
        self.env = env or {}


def app_identifier():
    with open(SHELL_CONF, encoding="utf-8") as f:
        return json.load(f)["identifier"]


def remember_url(identifier):
    def prepare(url, env):
        folder = os.path.join(env["XDG_DATA_HOME"], identifier)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, LAST_URL_FILE), "w", encoding="utf-8") as f:
            f.write(url + "\n")
    return prepare


def chromium_argv(binary, extra=()):
    def argv(url, home):
        args = [binary, "--user-data-dir=" + os.path.join(home, "chromium-profile"),
                "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-gpu", "--window-size=%d,%d" % WINDOW_SIZE] + list(extra)
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        return args + ["--app=" + url]
    return argv


DEFAULT_PORT = 38600


def add_program_arguments(parser, app_help):
    """The arguments every launching bench takes: the three programs, which
    of them run, the page server's port, the rendering mode and the runs'
    folders."""
    parser.add_argument("--app", required=True, help=app_help)
    parser.add_argument("--bare", required=True, help="the bare WebKitGTK window executable")
    parser.add_argument("--chromium", default="chromium", help="chromium executable (default: chromium on PATH)")
    parser.add_argument("--only", default="app,bare,chromium",
                        help="comma-separated programs to run, of app, bare, chromium (default: all)")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT,
                        help="the page server's port; the application's embedded address names it (default %d)"
                             % DEFAULT_PORT)
    parser.add_argument("--compositing", action="store_true",
                        help="leave WebKitGTK's compositing mode on under Xvfb without a GPU")
    parser.add_argument("--keep", action="store_true", help="keep each run's home folder")


def standard_programs(args, app_prepare=None, webkit_env=None, app_note=""):
    """The programs --only names, of app, bare and chromium, from the --app,
    --bare and --chromium arguments; `webkit_env` goes to both WebKit programs."""
    wanted = [name.strip() for name in args.only.split(",") if name.strip()]
    unknown = set(wanted) - {"app", "bare", "chromium"}
    if unknown or not wanted:
        raise BenchError("--only takes app, bare and chromium, not %s" % ",".join(sorted(unknown)))
    programs = []
    if "app" in wanted:
        binary = os.path.abspath(args.app)
        if not os.access(binary, os.X_OK):
            raise BenchError("the application executable %s is missing" % binary)
        label = "Wembrick (%s%s)" % (os.path.basename(binary), app_note)
        programs.append(Program("app", label, lambda url, home: [binary], True, app_prepare, webkit_env))
    if "bare" in wanted:
        bare = os.path.abspath(args.bare)
        if not os.access(bare, os.X_OK):
            raise BenchError("the bare window executable %s is missing" % bare)
        programs.append(Program("bare", "bare WebKitGTK window", lambda url, home: [bare, url], True, None, webkit_env))
    if "chromium" in wanted:
        chromium = shutil.which(args.chromium)
        if not chromium:
            raise BenchError("%s is not installed (bench/run installs Debian's chromium)" % args.chromium)
        programs.append(Program("chromium", "chromium --app", chromium_argv(chromium), False))
    return programs


def isolated_env(home, display, bus, compositing_disabled):
    env = {key: value for key, value in os.environ.items()
           if not key.startswith("XDG_") and key not in (
               "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "WEBKIT_DISABLE_COMPOSITING_MODE", "DISPLAY",
               "G_MESSAGES_DEBUG")}
    runtime_dir = os.path.join(home, "runtime")
    for name in ("data", "config", "cache", "state"):
        os.makedirs(os.path.join(home, name), exist_ok=True)
    os.makedirs(runtime_dir, mode=0o700, exist_ok=True)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_STATE_HOME": os.path.join(home, "state"),
        "XDG_RUNTIME_DIR": runtime_dir,
        "DISPLAY": display.name,
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
        "LANG": "C.UTF-8",
    })
    if bus.address:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    if compositing_disabled:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    return env


class Launch:
    """One run of a program in isolation: a fresh home, a private session bus,
    its own process group, its output in a file. Use it in a `with` block; on
    leaving, everything the program started is ended and `output` holds what
    it printed."""

    def __init__(self, program, display, scratch, compositing_disabled, keep=False):
        self.program = program
        self.keep = keep
        self.home = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.log_path = os.path.join(self.home, "output.log")
        self.bus = SessionBus(self.home)
        self.env = isolated_env(self.home, display, self.bus, program.webkit and compositing_disabled)
        self.env.update(program.env)
        self.process = None
        self.known = {}
        self.start = None
        self.output = ""

    def __enter__(self):
        return self

    def spawn(self, url):
        """Starts the program on the address; `start` is the monotonic time
        just before the spawn."""
        if self.program.prepare:
            self.program.prepare(url, self.env)
        argv = self.program.argv(url, self.home)
        with open(self.log_path, "wb") as log:
            self.start = time.monotonic()
            self.process = subprocess.Popen(argv, env=self.env, cwd=self.home, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log, start_new_session=True)

    def exit_status(self):
        """The program's exit status once it has ended, else None."""
        return self.process.poll()

    def tree(self):
        """The program's process tree now ({pid: start time}), orphans it
        left included; remembered so that all of it is ended."""
        table = all_processes()
        tree = descendants([self.process.pid] + adopted_orphans(table), table)
        self.known.update(tree)
        return tree

    def tail(self, lines=3):
        text = [line.rstrip() for line in self.output.splitlines() if line.strip()]
        return " | ".join(text[-lines:])

    def __exit__(self, *exc):
        try:
            if self.process is not None:
                end_tree(self.process, self.known)
        finally:
            self.bus.close()
            sweep_orphans()
            try:
                with open(self.log_path, encoding="utf-8", errors="replace") as f:
                    self.output = f.read(OUTPUT_LIMIT)
            except OSError:
                self.output = ""
            if not self.keep:
                shutil.rmtree(self.home, ignore_errors=True)
        return False


# ---- the rendering mode and versions ----------------------------------------

def rendering_mode(display, compositing_flag):
    """Whether WebKitGTK's compositing mode is disabled, and why, as text."""
    has_gpu = bool(glob.glob("/dev/dri/renderD*"))
    where = "own Xvfb %s" % display.name if display.own else "display %s" % display.name
    if compositing_flag:
        detail = "" if has_gpu else ", with no GPU: software GL"
        return False, "compositing mode on (--compositing%s)" % detail, where
    if display.own or not has_gpu:
        reason = "Xvfb" if display.own else "a display"
        return True, ("compositing mode disabled: WEBKIT_DISABLE_COMPOSITING_MODE=1 for both WebKit programs "
                      "(%s without a GPU; --compositing leaves it on)" % reason), where
    return False, "compositing mode on (a display with a GPU)", where


def version_of(argv):
    try:
        result = subprocess.run(argv, capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    return result.stdout.strip().splitlines()[0] if result.returncode == 0 and result.stdout.strip() else ""


def webkit_version():
    return (version_of(["pkg-config", "--modversion", "webkit2gtk-4.1"])
            or version_of(["dpkg-query", "-W", "-f=${Version}", "libwebkit2gtk-4.1-0"]) or "version unknown")


def chromium_version(programs, scratch):
    for program in programs:
        if program.key == "chromium":
            return version_of([program.argv("", scratch)[0], "--version"])
    return ""


# ---- tables -----------------------------------------------------------------

def spread(values, unit_format):
    return "%s-%s" % (unit_format % min(values), unit_format % max(values))


def ratio(value, base):
    return "%.2f" % (value / base) if base else "-"


def median_or_none(values):
    return statistics.median(values) if values else None


def print_table(rows, left=1):
    """Prints rows of text cells under the first row, the header: the first
    `left` columns aligned left, the others right."""
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for index, row in enumerate(rows):
        cells = [cell.ljust(widths[i]) if i < left else cell.rjust(widths[i]) for i, cell in enumerate(row)]
        print("  ".join(cells).rstrip())
        if index == 0:
            print("  ".join("-" * width for width in widths))


# ---- the bench's life -------------------------------------------------------

class Stopped(Exception):
    pass


def on_signal(signum, frame):
    raise Stopped()


class Bench:
    """What a bench holds for its whole life: the signal handlers, the
    subreaper flag, a scratch folder and the display; `main` wraps a bench's
    body with them and turns its failures into exit statuses."""

    def __init__(self, keep):
        self.keep = keep
        self.scratch = None
        self.display = None
        self.server = None

    def main(self, body):
        signal.signal(signal.SIGTERM, on_signal)
        signal.signal(signal.SIGINT, on_signal)
        if not become_subreaper():
            note("bench: cannot become a child subreaper; orphaned processes are neither measured nor ended")
        self.scratch = tempfile.mkdtemp(prefix="dorv-bench-")
        try:
            return body(self)
        except BenchError as error:
            note("bench: %s" % error)
            return 2
        except Stopped:
            note("bench: stopped")
            return 130
        finally:
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            if self.server:
                self.server.close()
            if self.display:
                self.display.close()
            sweep_orphans()
            if self.keep:
                note("bench: the runs' home folders are kept in %s" % self.scratch)
            else:
                shutil.rmtree(self.scratch, ignore_errors=True)

    def open_display(self):
        self.display = Display()
        return self.display

    def serve(self, port, pages):
        self.server = PageServer(port, pages)
        return self.server

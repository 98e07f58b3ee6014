#!/usr/bin/env python3
"""Start-up benchmark: time to the first finished page load and memory.

Launches three programs on the same loopback page, one at a time and in
interleaved rounds: the application, a bare WebKitGTK window and
`chromium --app`. For each run it measures the time from just before the
spawn to the moment the page's `load` report reaches the bench's HTTP server,
and the proportional set size (PSS) of the whole process tree two seconds
later. It prints the median and the spread of each figure, and the ratio to
the bare window, in one table.

Every run gets a fresh HOME and XDG folders, a private session bus and its own
process group; everything it started is ended before the next run. The
programs share one X display: the caller's, or an Xvfb of the bench's own when
DISPLAY is not set.

Standard library only.
"""
import argparse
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
PAGE_FILE = os.path.join(HERE, "page.html")
SHELL_CONF = os.path.join(HERE, "..", "resources", "shell.conf.json")
PAGE_PATH = "/page.html"
DEFAULT_PORT = 38600
WINDOW_SIZE = (1200, 780)
SETTLE_SECONDS = 2.0
STOP_GRACE_SECONDS = 5.0
LAST_URL_FILE = "last-url.txt"


def note(text):
    print(text, file=sys.stderr, flush=True)


class BenchError(Exception):
    """A set-up failure that ends the bench with a message."""


# ---- processes ------------------------------------------------------------

def read_stat(pid):
    """(ppid, state, start time) of a process, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            text = f.read().decode("ascii", "replace")
    except OSError:
        return None
    # The command name is in parentheses and may itself hold spaces.
    fields = text[text.rindex(")") + 2:].split()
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


def pss_kib(pid):
    """The process's PSS in KiB; 0 for a zombie; None when it cannot be read."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return 0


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
    """Serves the bench page and receives its load reports on /report."""

    def __init__(self, port):
        with open(PAGE_FILE, "rb") as f:
            page = f.read()
        self.reports = queue.Queue()
        reports = self.reports

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.split("?", 1)[0] != PAGE_PATH:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(page)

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
        self.url = "http://127.0.0.1:%d%s" % (self.port, PAGE_PATH)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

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

    @property
    def own(self):
        return self.process is not None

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
    def __init__(self, key, label, argv, webkit, prepare=None):
        self.key = key
        self.label = label
        self.argv = argv        # function (url, home) -> argument list
        self.webkit = webkit
        self.prepare = prepare  # function (url, env) -> None, before the clock starts
        self.loads = []
        self.memory = []
        self.process_counts = []
        self.failures = 0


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


def chromium_argv(binary):
    def argv(url, home):
        args = [binary, "--user-data-dir=" + os.path.join(home, "chromium-profile"),
                "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-gpu", "--window-size=%d,%d" % WINDOW_SIZE]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        return args + ["--app=" + url]
    return argv


def isolated_env(home, display, bus, compositing_disabled):
    env = {key: value for key, value in os.environ.items()
           if not key.startswith("XDG_") and key not in (
               "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "WEBKIT_DISABLE_COMPOSITING_MODE", "DISPLAY")}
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


def tail(path, lines=3):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = [line.rstrip() for line in f if line.strip()]
    except OSError:
        return ""
    return " | ".join(text[-lines:])


def run_once(program, server, display, scratch, args, compositing_disabled):
    """One launch; returns (load ms, PSS KiB, processes, unreadable, processes
    elsewhere sharing the executables) or a failure text."""
    home = tempfile.mkdtemp(prefix="run-", dir=scratch)
    bus = SessionBus(home)
    process = None
    known = {}
    log_path = os.path.join(home, "output.log")
    try:
        env = isolated_env(home, display, bus, program.webkit and compositing_disabled)
        if program.prepare:
            program.prepare(server.url, env)
        argv = program.argv(server.url, home)
        server.drain()
        with open(log_path, "wb") as log:
            start = time.monotonic()
            process = subprocess.Popen(argv, env=env, cwd=home, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=log, start_new_session=True)
        deadline = start + args.timeout
        report = None
        while report is None:
            left = deadline - time.monotonic()
            if left <= 0:
                return "no load report within %g s" % args.timeout
            try:
                report = server.reports.get(timeout=min(left, 0.1))
            except queue.Empty:
                if process.poll() is not None:
                    return "exited with status %d before the page loaded" % process.returncode
        arrived, body = report
        href = body.get("href", "")
        if body.get("kind") != "load" or not href.startswith(server.url):
            return "reported another page: %s" % json.dumps(body)[:200]
        time.sleep(max(0.0, arrived + SETTLE_SECONDS - time.monotonic()))
        if process.poll() is not None:
            return "exited with status %d within %g s of the page load" % (process.returncode, SETTLE_SECONDS)
        table = all_processes()
        known = descendants([process.pid] + adopted_orphans(table), table)
        total = 0
        unreadable = 0
        for pid in known:
            value = pss_kib(pid)
            if value is None:
                unreadable += 1
            else:
                total += value
        return ((arrived - start) * 1000.0, total, len(known), unreadable, strangers_sharing(known, table))
    finally:
        if process is not None:
            end_tree(process, known)
        bus.close()
        sweep_orphans()
        failed_log = tail(log_path)
        if not args.keep:
            shutil.rmtree(home, ignore_errors=True)
        run_once.last_log = failed_log


run_once.last_log = ""


# ---- report ---------------------------------------------------------------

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


def spread(values, unit_format):
    return "%s-%s" % (unit_format % min(values), unit_format % max(values))


def print_table(programs, baseline, runs):
    header = ("program", "ok", "load ms", "min-max", "x bare", "PSS MiB", "min-max", "x bare", "procs")
    rows = [header]
    base_load = statistics.median(baseline.loads) if baseline and baseline.loads else None
    base_memory = statistics.median(baseline.memory) if baseline and baseline.memory else None
    for program in programs:
        ok = "%d/%d" % (len(program.loads), runs)
        if not program.loads:
            rows.append((program.label, ok, "failed", "", "", "", "", "", ""))
            continue
        load = statistics.median(program.loads)
        memory = statistics.median(program.memory)
        rows.append((
            program.label, ok,
            "%.0f" % load, spread(program.loads, "%.0f"),
            "%.2f" % (load / base_load) if base_load else "-",
            "%.1f" % memory, spread(program.memory, "%.1f"),
            "%.2f" % (memory / base_memory) if base_memory else "-",
            "%g" % statistics.median(program.process_counts)))
    widths = [max(len(row[i]) for row in rows) for i in range(len(header))]
    for index, row in enumerate(rows):
        cells = [row[0].ljust(widths[0])] + [cell.rjust(widths[i]) for i, cell in enumerate(row) if i > 0]
        print("  ".join(cells).rstrip())
        if index == 0:
            print("  ".join("-" * width for width in widths))


def print_aim(app, bare, chromium):
    """The README's aim: the application within 10 % of the bare window and
    well below Chromium, on both figures."""
    if not (app and app.loads and bare and bare.loads):
        return
    load_ratio = statistics.median(app.loads) / statistics.median(bare.loads)
    memory_ratio = statistics.median(app.memory) / statistics.median(bare.memory)
    within = load_ratio <= 1.10 and memory_ratio <= 1.10
    text = "aim: within 10 %% of the bare window: %s (load %+.0f %%, memory %+.0f %%)" % (
        "yes" if within else "NO", (load_ratio - 1) * 100, (memory_ratio - 1) * 100)
    if chromium and chromium.loads:
        load_c = statistics.median(app.loads) / statistics.median(chromium.loads)
        memory_c = statistics.median(app.memory) / statistics.median(chromium.memory)
        below = load_c < 1 and memory_c < 1
        text += "; below chromium --app: %s (load x%.2f, memory x%.2f)" % ("yes" if below else "NO", load_c, memory_c)
    print(text)


# ---- main -----------------------------------------------------------------

def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Start-up to the first finished page load, and the memory of the process tree 2 s later, "
                    "for the application, a bare WebKitGTK window and chromium --app.")
    parser.add_argument("--app", required=True, help="the application executable")
    parser.add_argument("--app-remembered", action="store_true",
                        help="the application opens its remembered address: write the page's address as its "
                             "last-url.txt in each run's data folder (for an executable whose embedded "
                             "configuration points elsewhere)")
    parser.add_argument("--bare", required=True, help="the bare WebKitGTK window executable")
    parser.add_argument("--chromium", default="chromium", help="chromium executable (default: chromium on PATH)")
    parser.add_argument("--only", default="app,bare,chromium",
                        help="comma-separated programs to run, of app, bare, chromium (default: all)")
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each program (default 5)")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured rounds first (default 1)")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT,
                        help="the page server's port; the application's embedded address names it "
                             "(default %d; 0 picks a free one, with --app-remembered)" % DEFAULT_PORT)
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds a run may take to load (default 30)")
    parser.add_argument("--compositing", action="store_true",
                        help="leave WebKitGTK's compositing mode on under Xvfb without a GPU")
    parser.add_argument("--keep", action="store_true", help="keep each run's home folder")
    args = parser.parse_args(argv)
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    if args.warmup < 0:
        parser.error("--warmup must not be negative")
    if args.timeout <= 0:
        parser.error("--timeout must be positive")
    if args.port == 0 and not args.app_remembered and "app" in args.only:
        parser.error("--port 0 needs --app-remembered: the application's embedded address names a fixed port")
    return args


def build_programs(args):
    wanted = [name.strip() for name in args.only.split(",") if name.strip()]
    unknown = set(wanted) - {"app", "bare", "chromium"}
    if unknown or not wanted:
        raise BenchError("--only takes app, bare and chromium, not %s" % ",".join(sorted(unknown)))
    programs = []
    if "app" in wanted:
        binary = os.path.abspath(args.app)
        if not os.access(binary, os.X_OK):
            raise BenchError("the application executable %s is missing" % binary)
        prepare = remember_url(app_identifier()) if args.app_remembered else None
        label = "Wembrick (%s%s)" % (os.path.basename(binary), ", remembered address" if args.app_remembered else "")
        programs.append(Program("app", label, lambda url, home: [binary], True, prepare))
    if "bare" in wanted:
        bare = os.path.abspath(args.bare)
        if not os.access(bare, os.X_OK):
            raise BenchError("the bare window executable %s is missing" % bare)
        programs.append(Program("bare", "bare WebKitGTK window", lambda url, home: [bare, url], True))
    if "chromium" in wanted:
        chromium = shutil.which(args.chromium)
        if not chromium:
            raise BenchError("%s is not installed (bench/run installs Debian's chromium)" % args.chromium)
        programs.append(Program("chromium", "chromium --app", chromium_argv(chromium), False))
    return programs


class Stopped(Exception):
    pass


def on_signal(signum, frame):
    raise Stopped()


def main(argv):
    args = parse_args(argv)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    if not become_subreaper():
        note("bench: cannot become a child subreaper; orphaned processes are neither measured nor ended")
    display = server = None
    scratch = tempfile.mkdtemp(prefix="dorv-bench-")
    try:
        programs = build_programs(args)
        server = PageServer(args.port)
        display = Display()
        compositing_disabled, mode_text, where = rendering_mode(display, args.compositing)
        by_key = {program.key: program for program in programs}
        chromium_version = version_of([by_key["chromium"].argv("", scratch)[0], "--version"]) \
            if "chromium" in by_key else ""

        print("Start-up to the first finished page load, and PSS of the process tree %g s later" % SETTLE_SECONDS)
        print("page %s; %d run(s) of each program after %d warm-up round(s), interleaved; time-out %g s"
              % (server.url, args.runs, args.warmup, args.timeout))
        print("%s; WebKitGTK %s: %s" % (where, webkit_version(), mode_text))
        if chromium_version:
            print("%s, with --disable-gpu" % chromium_version)
        print(flush=True)

        failed = False
        shared = False
        for round_index in range(args.warmup + args.runs):
            warm = round_index < args.warmup
            for program in programs:
                what = "warm-up" if warm else "run %d/%d" % (round_index - args.warmup + 1, args.runs)
                result = run_once(program, server, display, scratch, args, compositing_disabled)
                if isinstance(result, str):
                    log = run_once.last_log
                    note("FAILED: %s, %s: %s%s" % (program.label, what, result,
                                                   "; last output: " + log if log else ""))
                    if not warm:
                        program.failures += 1
                        failed = True
                    continue
                load_ms, pss, count, unreadable, strangers = result
                note("  %s, %s: %.0f ms, %.1f MiB in %d processes%s%s" % (
                    program.label, what, load_ms, pss / 1024.0, count,
                    " (%d unreadable)" % unreadable if unreadable else "",
                    "; %d other processes run the same executables" % strangers if strangers else ""))
                if strangers and not warm:
                    shared = True
                if not warm:
                    program.loads.append(load_ms)
                    program.memory.append(pss / 1024.0)
                    program.process_counts.append(count)

        print()
        print_table(programs, by_key.get("bare"), args.runs)
        print()
        print_aim(by_key.get("app"), by_key.get("bare"), by_key.get("chromium"))
        if shared:
            print("note: other processes on the machine ran the same executables during some runs; they share "
                  "pages with the measured trees, so those PSS figures are lower than on a quiet machine")
        return 1 if failed else 0
    except BenchError as error:
        note("bench: %s" % error)
        return 2
    except Stopped:
        note("bench: stopped")
        return 130
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if server:
            server.close()
        if display:
            display.close()
        sweep_orphans()
        if args.keep:
            note("bench: the runs' home folders are kept in %s" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

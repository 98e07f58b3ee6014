#!/usr/bin/env python3
"""Start-up benchmark: time to the first finished page load, memory, and
where the time goes.

Launches three programs on the same loopback page, one at a time and in
interleaved rounds: the application, a bare WebKitGTK window and
`chromium --app`. For each run it measures the time from just before the
spawn to the moment the page's `load` report reaches the bench's HTTP server,
and the proportional set size (PSS) of the whole process tree two seconds
later, with its private dirty memory (the pages the tree's processes wrote
themselves: heap, relocated library data), which other processes sharing
the same libraries do not change. It prints the median and the spread of
each figure, and the ratios to the bare window and to Chromium, in one
table.

Then the phases, from the spawn: the WebKit programs run with
G_MESSAGES_DEBUG naming the application's log domain, and each phase they
reach is a debug line of that domain,

    startup-phase NAME MICROSECONDS

with the time on the monotonic clock (g_get_monotonic_time()). The start of
each program's network and web (renderer) processes comes from /proc, to the
clock tick. A program that prints no phase lines shows only those.

Isolation of the runs: see launch.py. Standard library only.
"""
import argparse
import json
import os
import queue
import re
import statistics
import sys
import time

import launch
from launch import BenchError, note

PAGE_FILE = os.path.join(launch.HERE, "page.html")
PAGE_PATH = "/page.html"
SETTLE_SECONDS = 2.0
LOG_DOMAIN = "Dorv"

# The phases the programs report, in the order they are reached.
PHASES = (
    ("main", "our main"),
    ("context-ready", "configuration and context ready"),
    ("view-created", "first web view created"),
    ("load-started", "load started"),
    ("load-committed", "load committed"),
    ("first-paint", "first paint"),
    ("load-finished", "load finished"),
)
PHASE_NAMES = {name for name, _ in PHASES}
NETWORK_STARTED = "network process started (/proc)"
WEB_STARTED = "web process started (/proc)"
REPORT_RECEIVED = "page's load report received"
ROW_ORDER = [label for _, label in PHASES[:4]] + [NETWORK_STARTED, WEB_STARTED] + \
    [label for _, label in PHASES[4:]] + [REPORT_RECEIVED]
PHASE_LINE = re.compile(r"\b%s-DEBUG: .*\bstartup-phase ([a-z][a-z-]*) (\d+)\s*$" % re.escape(LOG_DOMAIN))


# ---- phases ---------------------------------------------------------------

def read_phases(output, spawned):
    """{phase label: ms from the spawn} of the phase lines in a program's
    output; `spawned` is the monotonic time in seconds just before the spawn.
    The first line of each phase counts; unknown phases are left out."""
    phases = {}
    labels = dict(PHASES)
    for line in output.splitlines():
        match = PHASE_LINE.search(line)
        if not match or match.group(1) not in PHASE_NAMES:
            continue
        label = labels[match.group(1)]
        if label not in phases:
            phases[label] = (int(match.group(2)) / 1e6 - spawned) * 1000.0
    return phases


def engine_process_kind(pid):
    """"network" or "web" for a WebKit or Chromium engine process, else None."""
    name = os.path.basename(launch.executable(pid) or "")
    if name == "WebKitNetworkProcess":
        return "network"
    if name == "WebKitWebProcess":
        return "web"
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            # A process forked from Chromium's zygote holds its arguments as
            # one text.
            args = f.read().replace(b"\0", b" ").split()
    except OSError:
        return None
    if b"--type=renderer" in args:
        return "web"
    if b"--utility-sub-type=network.mojom.NetworkService" in args:
        return "network"
    return None


def engine_starts(tree, spawned):
    """{label: ms from the spawn} of the first network and web process of a tree."""
    starts = {}
    for pid, start_time in tree.items():
        kind = engine_process_kind(pid)
        if kind:
            label = NETWORK_STARTED if kind == "network" else WEB_STARTED
            at = (launch.started_monotonic(start_time) - spawned) * 1000.0
            starts[label] = min(at, starts.get(label, at))
    return starts


def has_own_phases(columns):
    """Whether any run of the columns printed one of our phase lines."""
    own = {label for _, label in PHASES}
    return any(label in run for _, runs in columns for run in runs for label in own)


def phase_rows(columns):
    """The phase table's rows for columns of (heading, [{label: ms} per run]):
    for each column the median over the runs that reached the row and, for
    the phases and the load report, the step from the previous of those in
    that column. Rows are in the order of the first column's times (ties and
    rows it lacks by ROW_ORDER); rows no column reached are left out."""
    medians = {}
    for label in ROW_ORDER:
        found = []
        for _, runs in columns:
            values = [run[label] for run in runs if label in run]
            found.append(statistics.median(values) if values else None)
        if any(value is not None for value in found):
            medians[label] = found

    def position(label):
        first = next(value for value in medians[label] if value is not None)
        return (first, ROW_ORDER.index(label))

    header = ["phase (ms from the spawn)"]
    for heading, _ in columns:
        header += [heading, "step"]
    rows = [header]
    previous = [None] * len(columns)
    for label in sorted(medians, key=position):
        cells = [label]
        for index, value in enumerate(medians[label]):
            if value is None:
                cells += ["-", ""]
                continue
            step = ""
            if label not in (NETWORK_STARTED, WEB_STARTED):
                if previous[index] is not None:
                    step = "%+.0f" % (value - previous[index])
                previous[index] = value
            cells += ["%.0f" % value, step]
        rows.append(cells)
    return rows


# ---- one run --------------------------------------------------------------

def run_once(program, server, display, scratch, args, compositing_disabled):
    """One launch; returns (load ms, PSS KiB, dirty KiB, processes, unreadable,
    processes elsewhere sharing the executables, {phase: ms}) or a failure
    text, and the last lines of the program's output."""
    url = server.url(PAGE_PATH)
    with launch.Launch(program, display, scratch, compositing_disabled, args.keep) as run:
        result = measure(run, server, url, args)
    if not isinstance(result, str):
        result[-1].update(read_phases(run.output, run.start))
    return result, run.tail()


def measure(run, server, url, args):
    server.drain()
    run.spawn(url)
    deadline = run.start + args.timeout
    report = None
    while report is None:
        left = deadline - time.monotonic()
        if left <= 0:
            return "no load report within %g s" % args.timeout
        try:
            report = server.reports.get(timeout=min(left, 0.1))
        except queue.Empty:
            if run.exit_status() is not None:
                return "exited with status %d before the page loaded" % run.exit_status()
    arrived, body = report
    href = body.get("href", "")
    if body.get("kind") != "load" or not href.startswith(url):
        return "reported another page: %s" % json.dumps(body)[:200]
    time.sleep(max(0.0, arrived + SETTLE_SECONDS - time.monotonic()))
    if run.exit_status() is not None:
        return "exited with status %d within %g s of the page load" % (run.exit_status(), SETTLE_SECONDS)
    table = launch.all_processes()
    known = run.tree()
    pss = dirty = 0
    unreadable = 0
    for pid in known:
        value = launch.memory_kib(pid)
        if value is None:
            unreadable += 1
        else:
            pss += value[0]
            dirty += value[1]
    load_ms = (arrived - run.start) * 1000.0
    phases = engine_starts(known, run.start)
    phases[REPORT_RECEIVED] = load_ms
    return (load_ms, pss, dirty, len(known), unreadable, launch.strangers_sharing(known, table), phases)


# ---- report ---------------------------------------------------------------

class Figures:
    def __init__(self):
        self.loads = []
        self.memory = []
        self.private = []
        self.process_counts = []
        self.phases = []


def print_table(programs, figures, runs):
    header = ("program", "ok", "load ms", "min-max", "x bare", "x chromium", "PSS MiB", "min-max", "x bare",
              "x chromium", "dirty MiB", "x bare", "procs")
    rows = [header]

    def base(key, attribute):
        return launch.median_or_none(getattr(figures[key], attribute)) if key in figures else None

    for program in programs:
        mine = figures[program.key]
        ok = "%d/%d" % (len(mine.loads), runs)
        if not mine.loads:
            rows.append((program.label, ok) + ("failed",) + ("",) * (len(header) - 3))
            continue
        load = statistics.median(mine.loads)
        memory = statistics.median(mine.memory)
        private = statistics.median(mine.private)
        rows.append((
            program.label, ok,
            "%.0f" % load, launch.spread(mine.loads, "%.0f"),
            launch.ratio(load, base("bare", "loads")), launch.ratio(load, base("chromium", "loads")),
            "%.1f" % memory, launch.spread(mine.memory, "%.1f"),
            launch.ratio(memory, base("bare", "memory")), launch.ratio(memory, base("chromium", "memory")),
            "%.1f" % private, launch.ratio(private, base("bare", "private")),
            "%g" % statistics.median(mine.process_counts)))
    launch.print_table(rows)


def print_aim(figures):
    """The aims: launch to the first finished load at most 1.0x chromium --app
    and 1.03x the bare window; PSS at most 1.05x the bare window and 0.45x
    chromium --app."""
    app = figures.get("app")
    if not (app and app.loads):
        return
    parts = []
    for key, name, load_aim, memory_aim in (("bare", "bare window", 1.03, 1.05), ("chromium", "chromium --app", 1.0, 0.45)):
        other = figures.get(key)
        if not (other and other.loads):
            continue
        load = statistics.median(app.loads) / statistics.median(other.loads)
        memory = statistics.median(app.memory) / statistics.median(other.memory)
        parts.append("against the %s load x%.2f (aim %.2f: %s), memory x%.2f (aim %.2f: %s)" % (
            name, load, load_aim, "yes" if load <= load_aim else "NO",
            memory, memory_aim, "yes" if memory <= memory_aim else "NO"))
    if parts:
        print("aims: " + "; ".join(parts))


def print_phases(programs, figures):
    columns = [(program.key, figures[program.key].phases) for program in programs if figures[program.key].phases]
    if not columns:
        return
    if has_own_phases(columns):
        print("Where the time goes, from the spawn (medians; step: from the previous phase in that column):")
    else:
        print("The WebKit programs printed no start-up phases (%s-DEBUG lines with G_MESSAGES_DEBUG=%s); "
              "the engine's processes and the load report, from the spawn (medians):" % (LOG_DOMAIN, LOG_DOMAIN))
    launch.print_table(phase_rows(columns))


# ---- main -----------------------------------------------------------------

def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Start-up to the first finished page load, the memory of the process tree 2 s later and "
                    "the start-up's phases, for the application, a bare WebKitGTK window and chromium --app.")
    launch.add_program_arguments(parser, "the application executable")
    parser.add_argument("--app-remembered", action="store_true",
                        help="the application opens its remembered address: write the page's address as its "
                             "last-url.txt in each run's data folder (for an executable whose embedded "
                             "configuration points elsewhere; with it --port 0 picks a free port)")
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each program (default 5)")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured rounds first (default 1)")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds a run may take to load (default 30)")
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


def bench(args, session):
    prepare = launch.remember_url(launch.app_identifier()) if args.app_remembered else None
    programs = launch.standard_programs(args, app_prepare=prepare, webkit_env={"G_MESSAGES_DEBUG": LOG_DOMAIN},
                                        app_note=", remembered address" if args.app_remembered else "")
    with open(PAGE_FILE, "rb") as f:
        page = f.read()
    server = session.serve(args.port, {PAGE_PATH: lambda: page})
    display = session.open_display()
    compositing_disabled, mode_text, where = launch.rendering_mode(display, args.compositing)
    chromium = launch.chromium_version(programs, session.scratch)

    print("Start-up to the first finished page load, and PSS of the process tree %g s later" % SETTLE_SECONDS)
    print("page %s; %d run(s) of each program after %d warm-up round(s), interleaved; time-out %g s"
          % (server.url(PAGE_PATH), args.runs, args.warmup, args.timeout))
    print("%s; WebKitGTK %s: %s" % (where, launch.webkit_version(), mode_text))
    if chromium:
        print("%s, with --disable-gpu" % chromium)
    print(flush=True)

    figures = {program.key: Figures() for program in programs}
    failed = False
    shared = False
    for round_index in range(args.warmup + args.runs):
        warm = round_index < args.warmup
        for program in programs:
            what = "warm-up" if warm else "run %d/%d" % (round_index - args.warmup + 1, args.runs)
            result, log = run_once(program, server, display, session.scratch, args, compositing_disabled)
            if isinstance(result, str):
                note("FAILED: %s, %s: %s%s" % (program.label, what, result, "; last output: " + log if log else ""))
                if not warm:
                    failed = True
                continue
            load_ms, pss, dirty, count, unreadable, strangers, phases = result
            note("  %s, %s: %.0f ms, PSS %.1f MiB (private dirty %.1f MiB) in %d processes%s%s" % (
                program.label, what, load_ms, pss / 1024.0, dirty / 1024.0, count,
                " (%d unreadable)" % unreadable if unreadable else "",
                "; %d other processes run the same executables" % strangers if strangers else ""))
            if strangers and not warm:
                shared = True
            if not warm:
                mine = figures[program.key]
                mine.loads.append(load_ms)
                mine.memory.append(pss / 1024.0)
                mine.private.append(dirty / 1024.0)
                mine.process_counts.append(count)
                mine.phases.append(phases)

    print()
    print_table(programs, figures, args.runs)
    if "chromium" in figures and figures["chromium"].loads:
        print("(Chromium's processes fork from one another and share the pages they wrote, so its private dirty "
              "figure leaves those out: compare that column between the WebKit programs)")
    print()
    print_aim(figures)
    if shared:
        print("note: other processes on the machine ran the same executables during some runs; they share "
              "pages with the measured trees, so those PSS figures are lower than on a quiet machine (the "
              "private dirty memory does not depend on them)")
    print()
    print_phases(programs, figures)
    return 1 if failed else 0


def main(argv):
    args = parse_args(argv)
    return launch.Bench(args.keep).main(lambda session: bench(args, session))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Game benchmark: frames per second and CPU time per frame of a running
game scene.

Runs the scene of game.html (thousands of shapes moved and drawn in every
animation frame, fixed seed, fixed step per frame, no frame cap but the
engine's animation timer) in the application, a bare WebKitGTK window and
`chromium --app --disable-gpu`, one at a time in interleaved rounds: the
canvas scene and its WebGL variant. Each run waits for the scene's first
report, lets it run for the warm-up, then measures for the same time in
every program: the frames the page counted, and the user and system time of
every process of the program's tree (from /proc, before and after). When the
X server is the bench's own Xvfb, its CPU time per frame is printed beside
(it composites what each program draws). Prints medians and spreads, and
ratios to Chromium and to the bare window, in one table.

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

PAGE_FILE = os.path.join(launch.HERE, "game.html")
PAGE_PATH = "/game.html"
SCENES = {"canvas": "2d", "webgl": "webgl"}
SCENE_MARKERS = re.compile(rb"/\*scene\*/.*?/\*end\*/", re.S)
REPORT_EVERY_MS = 1000
# A frame rate this close to the display's refresh is capped by it.
REFRESH_HZ = 60.0
# Chromium runs WebGL without a GPU only with SwiftShader, which it leaves
# off unless asked; the WebGL scene runs in that Chromium too.
SWIFTSHADER = "chromium-swiftshader"
SWIFTSHADER_FLAG = "--enable-unsafe-swiftshader"


class Unsupported(Exception):
    """The program cannot run the scene (its report says why)."""


def scene_page(template, mode, shapes):
    settings = json.dumps({"mode": mode, "shapes": shapes, "reportEvery": REPORT_EVERY_MS}).encode()
    page, count = SCENE_MARKERS.subn(lambda _: b"/*scene*/" + settings + b"/*end*/", template, count=1)
    if count != 1:
        raise BenchError("%s has no scene settings between /*scene*/ and /*end*/" % PAGE_FILE)
    return page


class Sample:
    """One reading: when the frames report arrived, its frame count and page
    time, and the CPU seconds of the tree and of the X server then."""

    def __init__(self, arrived, report, tree_cpu, x_cpu):
        self.arrived = arrived
        self.frames = int(report["frames"])
        self.page_ms = float(report["now"])
        self.tree_cpu = tree_cpu
        self.x_cpu = x_cpu


def next_report(server, run, deadline, kinds):
    """The next report of one of the kinds, as (arrived, body)."""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        try:
            arrived, body = server.reports.get(timeout=min(left, 0.1))
        except queue.Empty:
            if run.exit_status() is not None:
                raise BenchError("exited with status %d" % run.exit_status())
            continue
        if body.get("kind") in kinds:
            return arrived, body


def sample(server, run, display, deadline):
    got = next_report(server, run, deadline, ("frames",))
    if got is None:
        return None
    arrived, body = got
    return Sample(arrived, body, launch.tree_cpu_seconds(run.tree()), display.cpu_seconds())


def measure(run, server, display, url, args):
    """The figures of one run, {fps, cpu_ms, cores, x_ms, renderer}; raises
    Unsupported or returns a failure text."""
    server.drain()
    run.spawn(url)
    got = next_report(server, run, run.start + args.timeout, ("scene",))
    if got is None:
        return "no scene report within %g s" % args.timeout
    arrived, scene = got
    if not scene.get("href", "").startswith(url):
        return "reported another page: %s" % json.dumps(scene)[:200]
    if not scene.get("ok"):
        raise Unsupported(scene.get("error", "the scene cannot run"))
    # The last frames report of the warm-up starts the measured time.
    report_timeout = REPORT_EVERY_MS / 1000.0 * 5 + args.timeout
    time.sleep(max(0.0, arrived + args.warmup_seconds - time.monotonic()))
    server.drain()
    first = sample(server, run, display, time.monotonic() + report_timeout)
    if first is None:
        return "no frame report after the warm-up"
    last = first
    while last.arrived - first.arrived < args.seconds - REPORT_EVERY_MS / 2000.0:
        time.sleep(max(0.0, first.arrived + args.seconds - time.monotonic() - REPORT_EVERY_MS / 2000.0))
        server.drain()
        last = sample(server, run, display, time.monotonic() + report_timeout)
        if last is None:
            return "the frame reports stopped"
    frames = last.frames - first.frames
    seconds = (last.page_ms - first.page_ms) / 1000.0
    if frames <= 0 or seconds <= 0:
        return "no frames were drawn in %.1f s" % (last.arrived - first.arrived)
    cpu = last.tree_cpu - first.tree_cpu
    figures = {
        "fps": frames / seconds,
        "cpu_ms": cpu * 1000.0 / frames,
        "cores": cpu / (last.arrived - first.arrived),
        "renderer": scene.get("renderer", ""),
        "frames": frames,
    }
    if first.x_cpu is not None and last.x_cpu is not None:
        figures["x_ms"] = (last.x_cpu - first.x_cpu) * 1000.0 / frames
    return figures


def run_once(program, scene, server, display, scratch, args, compositing_disabled):
    url = server.url(PAGE_PATH)
    with launch.Launch(program, display, scratch, compositing_disabled, args.keep) as run:
        try:
            result = measure(run, server, display, url, args)
        except BenchError as error:
            result = str(error)
    return result, run.tail()


# ---- report ---------------------------------------------------------------

class Figures:
    def __init__(self):
        self.runs = []
        self.unsupported = ""

    def median(self, name):
        return launch.median_or_none([run[name] for run in self.runs])


def chromium_base(scene, figures):
    """The Chromium figures a scene is compared with: plain chromium --app,
    else the one with SwiftShader's WebGL."""
    for key in ("chromium", SWIFTSHADER):
        mine = figures.get((scene, key))
        if mine and mine.runs:
            return mine
    return None


def print_table(scene_programs, figures, runs):
    header = ("scene", "program", "ok", "fps", "min-max", "x chromium", "x bare", "CPU ms/frame", "min-max",
              "x chromium", "x bare", "cores", "X ms/frame")
    rows = [header]
    for scene, programs in scene_programs:
        chromium = chromium_base(scene, figures) or Figures()
        bare = figures.get((scene, "bare")) or Figures()
        for program in programs:
            mine = figures[(scene, program.key)]
            ok = "%d/%d" % (len(mine.runs), runs)
            if not mine.runs:
                rows.append((scene, program.label, ok, "cannot run it" if mine.unsupported else "failed") +
                            ("",) * (len(header) - 4))
                continue
            fps = [run["fps"] for run in mine.runs]
            cpu = [run["cpu_ms"] for run in mine.runs]
            x_ms = mine.median("x_ms") if all("x_ms" in run for run in mine.runs) else None
            rows.append((
                scene, program.label, ok,
                "%.1f" % mine.median("fps"), launch.spread(fps, "%.1f"),
                launch.ratio(mine.median("fps"), chromium.median("fps")),
                launch.ratio(mine.median("fps"), bare.median("fps")),
                "%.1f" % mine.median("cpu_ms"), launch.spread(cpu, "%.1f"),
                launch.ratio(mine.median("cpu_ms"), chromium.median("cpu_ms")),
                launch.ratio(mine.median("cpu_ms"), bare.median("cpu_ms")),
                "%.2f" % mine.median("cores"), "%.1f" % x_ms if x_ms is not None else "-"))
    launch.print_table(rows, left=2)


def print_notes(scene_programs, figures):
    for scene, _ in scene_programs:
        app = figures.get((scene, "app"))
        chromium = chromium_base(scene, figures)
        if app and app.runs and chromium:
            fps = app.median("fps") / chromium.median("fps")
            cpu = app.median("cpu_ms") / chromium.median("cpu_ms")
            print("aim, %s: against %s fps x%.2f (aim at least 1.00: %s), CPU per frame x%.2f (aim at most "
                  "0.90: %s)" % (scene, "chromium --app" if chromium is figures.get((scene, "chromium")) else
                                 "chromium --app with SwiftShader", fps, "yes" if fps >= 1.0 else "NO", cpu,
                                 "yes" if cpu <= 0.9 else "NO"))
    for scene, programs in scene_programs:
        for program in programs:
            mine = figures[(scene, program.key)]
            if mine.unsupported:
                print("%s, %s: cannot run the scene: %s" % (scene, program.label, mine.unsupported))
            elif mine.runs and scene == "webgl":
                renderers = sorted({run["renderer"] for run in mine.runs if run["renderer"]})
                print("%s, %s: the page sees the WebGL renderer as %s" % (scene, program.label,
                                                                          ", ".join(renderers) or "unnamed"))
            if mine.runs and mine.median("fps") >= REFRESH_HZ * 0.95:
                print("%s, %s: at the display's refresh rate, the frame rate is capped: compare the CPU per frame"
                      % (scene, program.label))


# ---- main -----------------------------------------------------------------

def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Frames per second and CPU per frame of a game scene, for the application, a bare "
                    "WebKitGTK window and chromium --app --disable-gpu.")
    launch.add_program_arguments(parser, "the application executable whose configuration opens the game page "
                                         "(dorv-bench-game-app)")
    parser.add_argument("--scenes", default="canvas,webgl", help="comma-separated scenes, of canvas, webgl "
                                                                 "(default: both)")
    parser.add_argument("--shapes", type=int, default=6000, help="shapes in the scene (default 6000)")
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each program and scene (default 5)")
    parser.add_argument("--seconds", type=float, default=15.0, help="measured seconds of each run (default 15)")
    parser.add_argument("--warmup-seconds", type=float, default=5.0,
                        help="seconds the scene runs before the measured time (default 5)")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds a run may take to start the scene "
                                                                    "(default 30)")
    args = parser.parse_args(argv)
    args.scene_list = [name.strip() for name in args.scenes.split(",") if name.strip()]
    if not args.scene_list or set(args.scene_list) - set(SCENES):
        parser.error("--scenes takes canvas and webgl")
    for name in ("runs", "shapes"):
        if getattr(args, name) < 1:
            parser.error("--%s must be at least 1" % name)
    if args.seconds < 2 * REPORT_EVERY_MS / 1000.0:
        parser.error("--seconds must be at least %g" % (2 * REPORT_EVERY_MS / 1000.0))
    if args.port == 0 and "app" in args.only:
        parser.error("--port 0 needs --only without app: the application's embedded address names a fixed port")
    if args.warmup_seconds < 0 or args.timeout <= 0:
        parser.error("--warmup-seconds must not be negative and --timeout must be positive")
    return args


def scene_programs(args, programs):
    """[(scene, programs)]: every program for each scene, and for the WebGL
    scene also Chromium with SwiftShader."""
    result = []
    for scene in args.scene_list:
        mine = list(programs)
        chromium = next((program for program in programs if program.key == "chromium"), None)
        if scene == "webgl" and chromium:
            binary = chromium.argv("", "")[0]
            mine.append(launch.Program(SWIFTSHADER, "chromium --app %s" % SWIFTSHADER_FLAG,
                                       launch.chromium_argv(binary, [SWIFTSHADER_FLAG]), False))
        result.append((scene, mine))
    return result


def bench(args, session):
    programs = launch.standard_programs(args)
    by_scene = scene_programs(args, programs)
    with open(PAGE_FILE, "rb") as f:
        template = f.read()
    pages = {scene: scene_page(template, SCENES[scene], args.shapes) for scene in args.scene_list}
    current = {"scene": args.scene_list[0]}
    server = session.serve(args.port, {PAGE_PATH: lambda: pages[current["scene"]]})
    display = session.open_display()
    compositing_disabled, mode_text, where = launch.rendering_mode(display, args.compositing)
    chromium = launch.chromium_version(programs, session.scratch)

    print("A running game scene: frames per second and CPU time per frame of each process tree")
    print("page %s, %d shapes; scenes %s; %d run(s) of each program and scene, interleaved; %g s measured "
          "after %g s of warm-up" % (server.url(PAGE_PATH), args.shapes, ", ".join(args.scene_list), args.runs,
                                     args.seconds, args.warmup_seconds))
    print("%s; WebKitGTK %s: %s" % (where, launch.webkit_version(), mode_text))
    if chromium:
        print("%s, with --disable-gpu" % chromium)
    print(flush=True)

    figures = {(scene, program.key): Figures() for scene, mine in by_scene for program in mine}
    failed = False
    for round_index in range(args.runs):
        for scene, mine_programs in by_scene:
            current["scene"] = scene
            for program in mine_programs:
                mine = figures[(scene, program.key)]
                if mine.unsupported:
                    continue
                what = "%s, run %d/%d" % (scene, round_index + 1, args.runs)
                try:
                    result, log = run_once(program, scene, server, display, session.scratch, args,
                                           compositing_disabled)
                except Unsupported as reason:
                    mine.unsupported = str(reason)
                    note("  %s, %s: cannot run the scene: %s" % (program.label, what, reason))
                    continue
                if isinstance(result, str):
                    note("FAILED: %s, %s: %s%s" % (program.label, what, result,
                                                   "; last output: " + log if log else ""))
                    failed = True
                    continue
                mine.runs.append(result)
                note("  %s, %s: %.1f fps, %.1f ms CPU per frame (%.2f cores)%s" % (
                    program.label, what, result["fps"], result["cpu_ms"], result["cores"],
                    ", X server %.1f ms per frame" % result["x_ms"] if "x_ms" in result else ""))

    print()
    print_table(by_scene, figures, args.runs)
    print()
    print_notes(by_scene, figures)
    return 1 if failed else 0


def main(argv):
    args = parse_args(argv)
    return launch.Bench(args.keep).main(lambda session: bench(args, session))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

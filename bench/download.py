#!/usr/bin/env python3
"""Download benchmark: the download command against `curl -o` on loopback.

Starts the bench's HTTP server (its own process, so its memory is not
counted), then fetches a generated body of each size with the download
command (the bench client calls dorv::download_file once) and with
`curl -o`, in alternating runs. Each client is a child process of the small
launcher dorv_bench_measure: its time runs from just before the fork to its
exit, and its peak resident set comes from wait4's rusage (a child forked
from this Python process would start with Python's resident set as its
peak). Prints the median throughput (MiB/s) and the largest peak
RSS (MiB) of each side, with the ratio ours / curl, one block per size; the
smaller size shows whether memory grows with the body.

Files go to a fresh folder under --dir (default: the system's temporary
folder) and are removed after each run. Standard library only.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def note(text):
    print(text, file=sys.stderr, flush=True)


def start_server(path):
    server = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline().strip()
    if not line.isdigit():
        server.kill()
        raise SystemExit("bench: the server did not report its port")
    return server, int(line)


def run_measured(measure, argv, env):
    """(seconds, peak RSS in KiB, exit status, stderr text) of one child run."""
    done = subprocess.run([measure] + argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    fields = done.stdout.split()
    if done.returncode != 0 or len(fields) != 3:
        raise SystemExit("bench: cannot measure %s: %s" % (argv[0], done.stderr.strip()))
    return float(fields[0]), int(fields[1]), int(fields[2]), done.stderr.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True, help="the dorv_bench_download_server executable")
    parser.add_argument("--client", required=True, help="the dorv_bench_download_client executable")
    parser.add_argument("--measure", required=True, help="the dorv_bench_measure executable")
    parser.add_argument("--curl", default=shutil.which("curl") or "curl")
    parser.add_argument("--sizes", default="64,1024", help="body sizes in MiB, comma-separated (default 64,1024)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each client per size (default 3)")
    parser.add_argument("--dir", default=None, help="where the files are written")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]

    env = dict(os.environ)
    # Both clients honour the proxy variables; loopback goes direct.
    env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1,localhost"
    folder = tempfile.mkdtemp(prefix="dorv-download-bench-", dir=args.dir)
    server, port = start_server(args.server)
    results = {}
    try:
        for size in sizes:
            url = "http://127.0.0.1:%d/bytes/%d" % (port, size << 20)
            sides = {
                "download_file": lambda: [args.client, url, folder, "ours.bin"],
                "curl -o": lambda: [args.curl, "-sS", "-o", os.path.join(folder, "curl.bin"), url],
            }
            for run in range(args.runs):
                for side, argv in sides.items():
                    # Dirty pages of the previous run are written out first.
                    os.sync()
                    seconds, rss_kib, status, errors = run_measured(args.measure, argv(), env)
                    written = [os.path.join(folder, n) for n in os.listdir(folder)]
                    got = sum(os.path.getsize(p) for p in written)
                    for p in written:
                        os.remove(p)
                    if status != 0 or got != size << 20:
                        raise SystemExit("bench: %s failed (status %d, %d of %d bytes): %s"
                                         % (side, status, got, size << 20, errors))
                    results.setdefault((size, side), []).append((seconds, rss_kib))
                    note("  %5d MiB  %-13s run %d: %.2f s, %.1f MiB peak RSS"
                         % (size, side, run + 1, seconds, rss_kib / 1024))
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(folder, ignore_errors=True)

    print("Download benchmark: loopback HTTP, %d runs per side, median throughput, largest peak RSS" % args.runs)
    print("%-9s %-14s %10s %14s" % ("body", "client", "MiB/s", "peak RSS MiB"))
    for size in sizes:
        figures = {}
        for side in ("download_file", "curl -o"):
            runs = results[(size, side)]
            mibps = statistics.median(size / seconds for seconds, _ in runs)
            rss = max(r for _, r in runs) / 1024
            figures[side] = (mibps, rss)
            print("%-9s %-14s %10.0f %14.1f" % ("%d MiB" % size, side, mibps, rss))
        ours, theirs = figures["download_file"], figures["curl -o"]
        print("%-9s %-14s %10.2f %14.2f" % ("", "ratio", ours[0] / theirs[0], ours[1] / theirs[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

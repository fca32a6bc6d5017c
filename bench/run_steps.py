#!/usr/bin/env python3
"""Times Tessaro's step runner against a local web server.

Two scenarios, each run N times (default 3) in a fresh run folder:
  urls   50 URL steps, one small page each
  pairs  50 pairs of a URL step and a script step (document.title)

Every run uses CmdMode=1, Quit=1, SaveLog=1; the figures come from the wall clock around
the process and from the time stamps of its log. See bench/README.md.
"""

import argparse
import datetime
import http.server
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOG_LINE = re.compile(r"^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}):(\d{3}) (.*)$", re.S)
RUN_LIMIT_S = 180

LOAD_END = "Chromium1LoadEnd"
LOAD_STOPPED = "Chromium1LoadingStateChange - not isLoading - Waiting"
ADVANCE_IN = "Advance - IN"
QUIT = "Quit"


# ------------------------------------------------------------------------------ web server


class PageServer:
    """Serves /page/0 … /page/N-1 from memory on 127.0.0.1 at a free port."""

    def __init__(self, pages):
        bodies = {}
        for i in range(pages):
            bodies["/page/%d" % i] = (
                "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Page %d</title></head>"
                "<body><h1>Page %d</h1><p>%s</p></body></html>" % (i, i, "Some text. " * 20)
            ).encode("utf-8")

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                body = bodies.get(self.path)
                status = 200 if body is not None else 404
                body = body if body is not None else b""
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, i):
        return "http://127.0.0.1:%d/page/%d" % (self.port, i)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# ------------------------------------------------------------------------------ run folder


def make_folder(cmd_lines):
    folder = tempfile.mkdtemp(prefix="tessaro-bench-")
    config = "[Browser]\r\nCmdMode=1\r\nQuit=1\r\nSaveLog=1\r\nTimeout=20000\r\nUserAgent=\r\n"
    with open(os.path.join(folder, "config.ini"), "w", newline="") as f:
        f.write(config)
    with open(os.path.join(folder, "cmd.txt"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in cmd_lines))
    return folder


def read_log(folder):
    """[(epoch seconds, text)] of every log line of the run folder."""
    entries = []
    log_dir = os.path.join(folder, "log")
    for name in sorted(os.listdir(log_dir)) if os.path.isdir(log_dir) else []:
        with open(os.path.join(log_dir, name), "rb") as f:
            data = f.read().decode("utf-8", "replace")
        for raw in data.split("\r\n"):
            match = LOG_LINE.match(raw)
            if not match:
                continue
            parts = [int(match.group(i)) for i in range(1, 8)]
            stamp = datetime.datetime(*parts[:6], parts[6] * 1000).timestamp()
            entries.append((stamp, match.group(8)))
    return entries


# ------------------------------------------------------------------------------ one run


class RunFailed(Exception):
    pass


def run_once(binary, cmd_lines, expected_steps, keep):
    folder = make_folder(cmd_lines)
    try:
        started = time.time()
        process = subprocess.Popen([binary, "--dir", folder], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   start_new_session=True)
        try:
            _, stderr = process.communicate(timeout=RUN_LIMIT_S)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise RunFailed("no exit within %d s (run folder %s)" % (RUN_LIMIT_S, folder))
        wall = time.time() - started
        log = read_log(folder)
        advances = sum(1 for _, text in log if text == ADVANCE_IN)
        if process.returncode != 0 or advances != expected_steps or not any(
                text == QUIT for _, text in log):
            keep = True
            raise RunFailed("exit code %s, %d of %d steps started (run folder %s)\n%s" % (
                process.returncode, advances, expected_steps, folder,
                stderr.decode("utf-8", "replace")[-2000:]))
        return started, wall, log
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)


def next_advance(log, index):
    """Time of the first "Advance - IN" or "Quit" after log[index]."""
    for stamp, text in log[index + 1:]:
        if text in (ADVANCE_IN, QUIT):
            return stamp
    return None


def startup_time(started, log):
    for stamp, text in log:
        if text == LOAD_END:
            return stamp - started
    return None


def runner_overheads(log):
    """Load finished (as the runner sees it) → next step started."""
    result = []
    for i, (stamp, text) in enumerate(log):
        if text == LOAD_STOPPED:
            following = next_advance(log, i)
            if following is not None:
                result.append(following - stamp)
    return result


def step_kind(log, index):
    """The "Advance - URL=…"/"Advance - CallJS=…" line that belongs to the "Advance - IN" at
    log[index]."""
    for _, text in log[index + 1:]:
        if text.startswith("Advance - ") and text != ADVANCE_IN:
            return text
    return ""


def step_starts(log, prefix):
    """Times of the "Advance - IN" lines of the steps whose kind line starts with prefix."""
    return [stamp for i, (stamp, text) in enumerate(log)
            if text == ADVANCE_IN and step_kind(log, i).startswith(prefix)]


def step_times(log, prefix):
    """Duration of every step of that kind: from its "Advance - IN" to the next one (or to
    "Quit" for the last step)."""
    result = []
    for i, (stamp, text) in enumerate(log):
        if text == ADVANCE_IN and step_kind(log, i).startswith(prefix):
            following = next_advance(log, i)
            if following is not None:
                result.append(following - stamp)
    return result


def pair_times(log):
    """From a URL step's "Advance - IN" to the next URL step's (or to "Quit")."""
    starts = step_starts(log, "Advance - URL=")
    ends = starts[1:] + [stamp for stamp, text in log if text == QUIT][:1]
    return [end - start for start, end in zip(starts, ends)]


def script_round_trips(log):
    """"Advance - CallJS=" → next step started: wrap, run in the page, signal back."""
    result = []
    for i, (stamp, text) in enumerate(log):
        if text.startswith("Advance - CallJS="):
            following = next_advance(log, i)
            if following is not None:
                result.append(following - stamp)
    return result


# ------------------------------------------------------------------------------ report


def ms(seconds):
    return "%8.1f ms" % (seconds * 1000.0)


def median_ms(values):
    return ms(statistics.median(values)) if values else "     n/a"


def summary(label, values):
    if not values:
        return "  %-34s (no data)" % label
    return "  %-34s median %s   min %s   max %s   (n=%d)" % (
        label, ms(statistics.median(values)), ms(min(values)), ms(max(values)), len(values))


def run_scenario(title, binaries, cmd_lines, expected_steps, runs, keep, per_run, pooled):
    """Runs one scenario `runs` times with every program in `binaries`, taking turns so that
    the machine's noise falls on all of them alike; per_run(log) gives the line of a run,
    pooled(log) the {label: [values]} gathered over all runs. With two programs the medians
    are also given as ratios (first / second)."""
    print("== %s" % title)
    results = {binary: {"wall time per run": [], "start-up to first " + LOAD_END: []}
               for binary in binaries}
    for n in range(1, runs + 1):
        for binary in binaries:
            started, wall, log = run_once(binary, cmd_lines, expected_steps, keep)
            gathered = results[binary]
            gathered["wall time per run"].append(wall)
            startup = startup_time(started, log)
            if startup is not None:
                gathered["start-up to first " + LOAD_END].append(startup)
            name = "" if len(binaries) == 1 else " [%s]" % binary
            print("  run %d%s: wall %s   start-up %s   %s" % (
                n, name, ms(wall), ms(startup) if startup is not None else "   n/a",
                per_run(log)))
            for label, values in pooled(log).items():
                gathered.setdefault(label, []).extend(values)
    for binary in binaries:
        if len(binaries) > 1:
            print(" %s" % binary)
        for label, values in results[binary].items():
            print(summary(label, values))
    if len(binaries) == 2:
        first, second = (results[b] for b in binaries)
        print(" ratio of medians (first / second)")
        for label in first:
            # A median of 0 (the runner's own overhead, below the log's 1 ms) has no ratio.
            if first[label] and second.get(label) and statistics.median(second[label]) > 0:
                print("  %-34s %.2f" % (label, statistics.median(first[label]) /
                                        statistics.median(second[label])))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.environ.get("TESSARO_BIN",
                                                        os.path.join(REPO, "build", "tessaro")),
                        help="the built program (default: $TESSARO_BIN or build/tessaro)")
    parser.add_argument("--against", metavar="BIN",
                        help="a second program (an older build, say) timed in turns with the "
                             "first, with the ratios of the medians")
    parser.add_argument("--runs", type=int, default=3, help="runs per scenario (default 3)")
    parser.add_argument("--pages", type=int, default=50, help="pages per run (default 50)")
    parser.add_argument("--keep", action="store_true", help="keep the run folders")
    args = parser.parse_args()
    binaries = [args.bin] + ([args.against] if args.against else [])
    for binary in binaries:
        if not os.access(binary, os.X_OK):
            sys.exit("run_steps: no program at %s (build it, or pass --bin)" % binary)
    if args.runs < 1 or args.pages < 1:
        sys.exit("run_steps: --runs and --pages must be at least 1")

    server = PageServer(args.pages)
    try:
        print("Tessaro step benchmark: %s, %d pages, %d runs per scenario, server port %d\n" % (
            " against ".join(binaries), args.pages, args.runs, server.port))
        urls = [server.url(i) for i in range(args.pages)]

        run_scenario(
            "%d URL steps" % args.pages, binaries, urls, args.pages, args.runs, args.keep,
            lambda log: "step median %s" % median_ms(step_times(log, "Advance - URL=")),
            lambda log: {
                "time per URL step": step_times(log, "Advance - URL="),
                "runner overhead (load end → next)": runner_overheads(log),
            })

        pairs = []
        for url in urls:
            pairs += [url, "document.title"]
        run_scenario(
            "%d URL + script step pairs" % args.pages, binaries, pairs, 2 * args.pages,
            args.runs, args.keep,
            lambda log: "pair median %s" % median_ms(pair_times(log)),
            lambda log: {
                "time per pair (URL + script)": pair_times(log),
                "time per URL step": step_times(log, "Advance - URL="),
                "script round trip (CallJS → next)": script_round_trips(log),
                "runner overhead (load end → next)": runner_overheads(log),
            })
    except RunFailed as failure:
        sys.exit("run_steps: a run failed: %s" % failure)
    finally:
        server.stop()


if __name__ == "__main__":
    main()

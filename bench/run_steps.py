#!/usr/bin/env python3
"""Times Tessaro's step runner against a local web server, on each engine, side by side with
a peer doing the same work: Playwright driving Debian's Chromium (bench/setup-peer.sh).

Two scenarios, each run N times (default 3) in a fresh run folder:
  urls   50 URL steps, one small page each
  pairs  50 pairs of a URL step and a script step (document.title)

Every run uses CmdMode=1, Quit=1, SaveLog=1; the figures come from the wall clock around
the process, from the time stamps of its log, and from the memory (PSS) of its whole process
tree, sampled while it runs. See bench/README.md.
"""

import argparse
import datetime
import http.server
import json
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
PEER_DIR = os.path.join(REPO, "bench", "peer")
MEMORY_SAMPLE_S = 0.05
ENGINES = ("qt", "chromium")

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


# ------------------------------------------------------------------------------ memory


def process_tree(pid):
    """pid and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    tree, queue = [], [pid]
    while queue:
        current = queue.pop()
        tree.append(current)
        queue.extend(child for child, parent in parents.items() if parent == current)
    return tree


def tree_pss_kb(pid):
    """Proportional set size of the whole tree: shared pages are split among their users, so
    the sum counts every page once."""
    total = 0
    for member in process_tree(pid):
        try:
            with open("/proc/%d/smaps_rollup" % member) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            continue
    return total


class MemorySampler:
    """Samples the tree's PSS until stopped; peak_kb is the largest sample."""

    def __init__(self, pid):
        self.peak_kb = 0
        self._pid = pid
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(MEMORY_SAMPLE_S):
            self.peak_kb = max(self.peak_kb, tree_pss_kb(self._pid))

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak_kb


# ------------------------------------------------------------------------------ one run


class RunFailed(Exception):
    pass


def run_once(binary, cmd_lines, expected_steps, keep, engine=None, measured=None):
    """Runs the program on a fresh folder; measured (a dict), when given, gets the run's peak
    memory as "pss_kb"."""
    folder = make_folder(cmd_lines)
    try:
        if engine:
            # As a key, not an option: a build older than the option (--against) reads past it.
            path = os.path.join(folder, "config.ini")
            with open(path, newline="") as f:
                config = f.read()
            with open(path, "w", newline="") as f:
                f.write(config.replace("[Browser]\r\n", "[Browser]\r\nEngine=%s\r\n" % engine, 1))
        started = time.time()
        command = [binary, "--dir", folder]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   start_new_session=True)
        sampler = MemorySampler(process.pid) if measured is not None else None
        try:
            _, stderr = process.communicate(timeout=RUN_LIMIT_S)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise RunFailed("no exit within %d s (run folder %s)" % (RUN_LIMIT_S, folder))
        finally:
            if sampler is not None:
                measured["pss_kb"] = sampler.stop()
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


def mb(kb):
    return "%7.0f MB" % (kb / 1024.0)


def tessaro_run(binary, engine, scenario, keep):
    """One run of a scenario ("urls" or "pairs") on one engine: its line, and its figures."""
    lines, expected = scenario_lines(scenario)
    measured = {}
    started, wall, log = run_once(binary, lines, expected, keep, engine, measured)
    startup = startup_time(started, log)
    figures = {"wall": [wall], "memory": [measured["pss_kb"]],
               "start-up": [startup] if startup is not None else [],
               "time per URL step": step_times(log, "Advance - URL="),
               "runner overhead (load end \u2192 next)": runner_overheads(log)}
    if scenario == "pairs":
        figures["time per pair (URL + script)"] = pair_times(log)
        figures["script round trip (CallJS \u2192 next)"] = script_round_trips(log)
        shown = "pair median %s" % median_ms(figures["time per pair (URL + script)"])
    else:
        shown = "step median %s" % median_ms(figures["time per URL step"])
    line = "wall %s   start-up to first %s %s   PSS peak %s   %s" % (
        ms(wall), LOAD_END, ms(startup) if startup is not None else "   n/a",
        mb(measured["pss_kb"]), shown)
    return line, figures


# The scenarios' command files, set by main() once the server runs.
SCENARIOS = {}


def scenario_lines(scenario):
    return SCENARIOS[scenario]


# ------------------------------------------------------------------------------ peer


def peer_ready():
    return (os.path.isdir(os.path.join(PEER_DIR, "node_modules", "playwright-core")) and
            os.access(os.environ.get("CHROMIUM_BIN", "/usr/bin/chromium"), os.X_OK) and
            shutil.which("node") is not None)


def peer_run(server, pages, scenario):
    """The same pages with Playwright: start-up to the first page's load, time per page (and
    per script), and the peak PSS of node and its browser together."""
    started = time.time()
    process = subprocess.Popen(
        ["node", os.path.join(PEER_DIR, "steps.mjs"), "http://127.0.0.1:%d" % server.port,
         str(pages), scenario], stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=PEER_DIR,
        stdin=subprocess.DEVNULL, start_new_session=True)
    sampler = MemorySampler(process.pid)
    try:
        out, err = process.communicate(timeout=RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise RunFailed("the peer did not finish within %d s" % RUN_LIMIT_S)
    finally:
        peak = sampler.stop()
    wall = time.time() - started
    if process.returncode != 0:
        raise RunFailed("the peer failed:\n" + err.decode("utf-8", "replace")[-2000:])
    data = json.loads(out.decode("utf-8").strip().splitlines()[-1])
    steps = [t / 1000.0 for t in data["steps"]]
    scripts = [t / 1000.0 for t in data["scripts"]]
    startup = data["firstLoadEnd"] / 1000.0 - started
    figures = {"wall": [wall], "memory": [peak], "start-up": [startup],
               "time per page.goto": steps}
    if scripts:
        figures["time per pair (goto + evaluate)"] = [a + b for a, b in zip(steps, scripts)]
        figures["page.evaluate"] = scripts
    line = "wall %s   start-up to first load %s   PSS peak %s   step median %s   (Chromium %s)" % (
        ms(wall), ms(startup), mb(peak), median_ms(steps), data["version"])
    return line, figures


# ------------------------------------------------------------------------------ report


def comparison(subjects):
    """The side-by-side table: medians, and each Tessaro figure as a share of the peer's."""
    figures = [("start-up", "start-up to the first load", ms),
               ("step", "per URL step", ms),
               ("pair", "per URL + script pair", ms),
               ("memory", "PSS peak (whole tree)", mb)]
    peer = subjects.get("Playwright")
    print("== side by side (medians%s)" % ("; in brackets: share of Playwright's" if peer
                                           else ""))
    print("  %-28s" % "" + "".join("%22s" % name for name in subjects))
    for key, label, shown in figures:
        row = "  %-28s" % label
        for name, values in subjects.items():
            cell = shown(statistics.median(values[key])) if values.get(key) else "n/a"
            if peer and name != "Playwright" and values.get(key) and peer.get(key):
                cell += " (%.2f)" % (statistics.median(values[key]) /
                                     statistics.median(peer[key]))
            row += "%22s" % cell
        print(row)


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
    parser.add_argument("--engines", default=",".join(ENGINES),
                        help="Tessaro's engines to time, comma-separated (default qt,chromium)")
    parser.add_argument("--no-peer", action="store_true", help="time Tessaro alone")
    parser.add_argument("--keep", action="store_true", help="keep the run folders")
    args = parser.parse_args()
    engines = [e for e in args.engines.split(",") if e]
    binaries = [args.bin] + ([args.against] if args.against else [])
    for binary in binaries:
        if not os.access(binary, os.X_OK):
            sys.exit("run_steps: no program at %s (build it, or pass --bin)" % binary)
    if args.runs < 1 or args.pages < 1:
        sys.exit("run_steps: --runs and --pages must be at least 1")
    if not engines or any(e not in ENGINES for e in engines):
        sys.exit("run_steps: --engines takes %s" % ", ".join(ENGINES))
    with_peer = not args.no_peer
    if with_peer and not peer_ready():
        sys.exit("run_steps: the peer is not set up: run bench/setup-peer.sh, or pass --no-peer")

    server = PageServer(args.pages)
    try:
        print("Tessaro step benchmark: %s, %d pages, %d runs per scenario, server port %d" % (
            " against ".join(binaries), args.pages, args.runs, server.port))
        urls = [server.url(i) for i in range(args.pages)]
        pairs = []
        for url in urls:
            pairs += [url, "document.title"]
        SCENARIOS["urls"] = (urls, args.pages)
        SCENARIOS["pairs"] = (pairs, 2 * args.pages)
        titles = {"urls": "%d URL steps" % args.pages,
                  "pairs": "%d URL + script step pairs" % args.pages}
        # Each subject: its name, and the program and engine it runs (none for the peer).
        programs = {}
        for engine in engines:
            programs["Tessaro-" + engine] = (args.bin, engine)
            if args.against:
                programs["against-" + engine] = (args.against, engine)
        names = list(programs) + (["Playwright"] if with_peer else [])
        gathered = {(name, scenario): {} for name in names for scenario in titles}
        # Every run goes round all subjects, so that a change in the machine's load meets
        # each of them alike.
        for n in range(1, args.runs + 1):
            print("\n== run %d" % n)
            # Every other run in the opposite order: whoever goes first in a round meets a
            # machine still busy with the last round.
            order = names if n % 2 else names[::-1]
            for scenario in titles:
                for name in order:
                    if name == "Playwright":
                        line, figures = peer_run(server, args.pages, scenario)
                    else:
                        binary, engine = programs[name]
                        line, figures = tessaro_run(binary, engine, scenario, args.keep)
                    print("  %-18s %-6s %s" % (name, scenario, line))
                    for label, values in figures.items():
                        gathered[(name, scenario)].setdefault(label, []).extend(values)
        for (name, scenario), figures in gathered.items():
            print("\n== %s, %s" % (titles[scenario], name))
            for label, values in figures.items():
                if label == "memory":
                    print("  %-34s median %s   min %s   max %s" % (
                        "PSS peak", mb(statistics.median(values)), mb(min(values)),
                        mb(max(values))))
                else:
                    print(summary(label, values))
        print()
        subjects = {}
        for name in names:
            single, paired = gathered[(name, "urls")], gathered[(name, "pairs")]
            peer = name not in programs
            subjects[name] = {
                "start-up": single["start-up"] + paired["start-up"],
                "step": single["time per page.goto" if peer else "time per URL step"],
                "pair": paired["time per pair (goto + evaluate)" if peer else
                               "time per pair (URL + script)"],
                "memory": single["memory"] + paired["memory"],
            }
        comparison(subjects)
        if args.against:
            print("== the first program against the second (ratio of the medians)")
            for engine in engines:
                first, second = subjects["Tessaro-" + engine], subjects["against-" + engine]
                print("  %-10s" % engine + "".join(
                    "   %s %.2f" % (key, statistics.median(first[key]) /
                                    statistics.median(second[key]))
                    for key in ("start-up", "step", "pair", "memory")
                    if first[key] and second[key] and statistics.median(second[key]) > 0))
    except RunFailed as failure:
        sys.exit("run_steps: a run failed: %s" % failure)
    finally:
        server.stop()

if __name__ == "__main__":
    main()

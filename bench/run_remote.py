#!/usr/bin/env python3
"""Times runs on a browser elsewhere side by side with local runs of the chromium engine:
start-up to the first load on a warm shared browser, time per step over the WebSocket against
the pipe, the memory of 4 runs at once on one shared browser against 4 local runs, with
--link-delay the same over a slower link (a proxy that holds every packet back), and, with
--grid-jar, what a Selenium Grid standalone adds per step. See bench/README.md.
"""

import argparse
import asyncio
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_steps  # noqa: E402  (the same pages, log parsing and memory sampling)

GRID_CONFIG = """[server]
host = "127.0.0.1"
port = %d
[node]
detect-drivers = false
selenium-manager = false
override-max-sessions = true
max-sessions = 4
session-timeout = 300
[[node.driver-configuration]]
display-name = "Debian Chromium"
webdriver-executable = "/usr/bin/chromedriver"
max-sessions = 4
stereotype = '{"browserName": "chrome", "goog:chromeOptions": {"binary": "/usr/bin/chromium"}}'
"""


# What the local engine starts its browser with that a shared one lacks unless told (the
# README's shared browser has them): no GPU, no slowing of pages nobody sees, no first
# paint held back, no experiments and no background work, and the features the local engine
# turns off (with them on, a step over the WebSocket took 1.2-1.4x the pipe's time; with this
# whole set, 0.94-1.0x).
TUNED_SWITCHES = ("--disable-gpu", "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--disable-default-apps", "--disable-extensions",
                  "--mute-audio", "--disable-background-timer-throttling",
                  "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
                  "--disable-back-forward-cache", "--disable-auto-reload",
                  "--disable-features=PaintHolding,WebUIOmniboxPopup,WebUIOmniboxFullPopup,"
                  "WebUIOmniboxAimPopup,AvoidCorsURLLoaderRestartOnRedirect,Translate,"
                  "OptimizationHints,MediaRouter,DialMediaRouteProvider,"
                  "NetworkTimeServiceQuerying",
                  "--enable-features=CDPScreenshotNewSurface", "--hide-scrollbars",
                  "--disable-ipc-flooding-protection", "--disable-hang-monitor",
                  "--disable-field-trial-config", "--disable-client-side-phishing-detection",
                  "--disable-component-extensions-with-background-pages",
                  "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                  "--disable-breakpad")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SharedChromium:
    """Headless Chromium with a DevTools endpoint on 127.0.0.1, as users share one."""

    def __init__(self, switches=()):
        self.profile = tempfile.mkdtemp(prefix="tessaro-bench-shared-")
        args = ["/usr/bin/chromium", "--headless=new", "--remote-debugging-port=0",
                "--remote-debugging-address=127.0.0.1", "--user-data-dir=" + self.profile,
                "--no-first-run", "--disable-breakpad", "--password-store=basic"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args += list(switches)
        self.process = subprocess.Popen(args + ["about:blank"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while True:
            try:
                with open(port_file) as f:
                    self.port = int(f.read().split("\n")[0])
                break
            except (OSError, ValueError):
                if time.monotonic() > deadline:
                    raise SystemExit("the shared Chromium gave no port")
                time.sleep(0.05)
        self.endpoint = "http://127.0.0.1:%d" % self.port

    def stop(self):
        os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait(20)
        shutil.rmtree(self.profile, ignore_errors=True)


class DelayingProxy:
    """A TCP proxy on 127.0.0.1 to the shared browser that holds everything it carries back for
    delay_ms in each direction (order kept): a link with a round trip of twice that."""

    def __init__(self, target_port, delay_ms):
        self.delay = delay_ms / 1000.0
        self.target_port = target_port
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()
        self.thread = threading.Thread(target=self._serve, args=(ready,), daemon=True)
        self.thread.start()
        ready.wait(10)
        self.endpoint = "http://127.0.0.1:%d" % self.port

    def _serve(self, ready):
        asyncio.set_event_loop(self.loop)
        self.server = self.loop.run_until_complete(
            asyncio.start_server(self._connection, "127.0.0.1", 0))
        self.port = self.server.sockets[0].getsockname()[1]
        ready.set()
        self.loop.run_forever()

    async def _pump(self, reader, writer):
        queue = asyncio.Queue()

        async def send():
            while True:
                due, data = await queue.get()
                if data is None:
                    break
                await asyncio.sleep(max(0.0, due - time.monotonic()))
                writer.write(data)
                await writer.drain()
            writer.close()

        sender = asyncio.ensure_future(send())
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                queue.put_nowait((time.monotonic() + self.delay, data))
        finally:
            queue.put_nowait((0, None))
            await sender

    async def _connection(self, client_reader, client_writer):
        reader, writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        await asyncio.gather(self._pump(client_reader, writer), self._pump(reader, client_writer),
                             return_exceptions=True)

    def stop(self):
        self.loop.call_soon_threadsafe(self.server.close)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)


class Grid:
    def __init__(self, jar):
        self.workdir = tempfile.mkdtemp(prefix="tessaro-bench-grid-")
        self.port = free_port()
        config = os.path.join(self.workdir, "grid.toml")
        with open(config, "w") as f:
            f.write(GRID_CONFIG % self.port)
        self.log = os.path.join(self.workdir, "grid.log")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                ["java", "-Xmx512m", "-jar", jar, "standalone", "--config", config],
                cwd=self.workdir, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)
        self.endpoint = "grid+http://127.0.0.1:%d" % self.port
        deadline = time.monotonic() + 90
        while True:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/status" % self.port,
                                            timeout=5) as answer:
                    if json.load(answer)["value"]["ready"]:
                        return
            except OSError:
                pass
            if self.process.poll() is not None or time.monotonic() > deadline:
                with open(self.log, "rb") as log:
                    tail = log.read()[-2000:].decode("utf-8", "replace")
                self.stop()
                raise SystemExit("the Grid did not become ready:\n" + tail)
            time.sleep(0.5)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(30)
        shutil.rmtree(self.workdir, ignore_errors=True)


def folder_for(cmd_lines, endpoint, root):
    folder = run_steps.make_folder(cmd_lines)
    with open(os.path.join(folder, "config.ini"), "a", newline="") as f:
        f.write("Engine=chromium\r\n")
        if endpoint:
            f.write("Endpoint=%s\r\n" % endpoint)
            if root:
                f.write('GridCapabilities={"goog:chromeOptions":{"args":["--no-sandbox"]}}\r\n')
    return folder


def run(binary, cmd_lines, endpoint, expected_steps):
    """One run to its end: (start time, log)."""
    folder = folder_for(cmd_lines, endpoint, os.geteuid() == 0)
    try:
        started = time.time()
        process = subprocess.run([binary, "--dir", folder], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 timeout=run_steps.RUN_LIMIT_S)
        log = run_steps.read_log(folder)
        advances = sum(1 for _, text in log if text == run_steps.ADVANCE_IN)
        if process.returncode != 0 or advances != expected_steps:
            raise SystemExit("run failed (exit %s, %d of %d steps): %s" % (
                process.returncode, advances, expected_steps,
                process.stderr.decode("utf-8", "replace")[-1000:]))
        return started, log
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def timings(binary, lines, endpoint, steps, runs):
    startups, pairs, scripts = [], [], []
    for _ in range(runs):
        started, log = run(binary, lines, endpoint, steps)
        startups.append(run_steps.startup_time(started, log))
        pairs += run_steps.pair_times(log)
        scripts += run_steps.script_round_trips(log)
    return startups, pairs, scripts


def memory_of_concurrent_runs(binary, lines, endpoint, count, extra_root):
    """Peak of the summed PSS of count runs at once (and of the shared browser's tree)."""
    folders = [folder_for(lines, endpoint, False) for _ in range(count)]
    processes = [subprocess.Popen([binary, "--dir", folder], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True) for folder in folders]
    peak = [0]
    stop = threading.Event()

    def sample():
        while not stop.wait(run_steps.MEMORY_SAMPLE_S):
            total = sum(run_steps.tree_pss_kb(p.pid) for p in processes if p.poll() is None)
            if extra_root:
                total += run_steps.tree_pss_kb(extra_root)
            peak[0] = max(peak[0], total)
    thread = threading.Thread(target=sample, daemon=True)
    thread.start()
    for p in processes:
        p.wait(run_steps.RUN_LIMIT_S)
    stop.set()
    thread.join()
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)
    return peak[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", default=os.environ.get("TESSARO_BIN") or
                        os.path.join(run_steps.REPO, "build", "tessaro"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--pages", type=int, default=20)
    parser.add_argument("--concurrent", type=int, default=4)
    parser.add_argument("--grid-jar", default="", help="the Selenium Grid 4 jar, to time it too")
    parser.add_argument("--link-delay", type=float, default=0, metavar="MS",
                        help="also time runs through a proxy that delays each way by MS")
    parser.add_argument("--tuned", action="store_true",
                        help="start the shared browser with the switches a local run's has")
    args = parser.parse_args()

    server = run_steps.PageServer(args.pages)
    # As the README's tuned command starts it: also without a page of its own that no run uses.
    shared = SharedChromium(TUNED_SWITCHES + ("--no-startup-window",) if args.tuned else ())
    grid = delayed = None
    try:
        lines = []
        for i in range(args.pages):
            lines += [server.url(i), "document.title"]
        steps = len(lines)
        # Warm: the shared browser has run once before it is timed.
        run(args.bin, lines[:2], shared.endpoint, 2)

        subjects = [("local chromium (pipe)", None), ("remote (WebSocket)", shared.endpoint)]
        if args.link_delay:
            delayed = DelayingProxy(shared.port, args.link_delay)
            run(args.bin, lines[:2], delayed.endpoint, 2)
            subjects.append(("remote, %g ms round trip" % (2 * args.link_delay), delayed.endpoint))
        if args.grid_jar:
            grid = Grid(os.path.abspath(args.grid_jar))
            run(args.bin, lines[:2], grid.endpoint, 2)
            subjects.append(("Grid standalone (se:cdp)", grid.endpoint))
        results = {}
        for label, endpoint in subjects:
            results[label] = timings(args.bin, lines, endpoint, steps, args.runs)
            startups, pairs, scripts = results[label]
            print(label)
            print(run_steps.summary("start-up to first load", startups))
            print(run_steps.summary("URL + script pair", pairs))
            print(run_steps.summary("script round trip", scripts))

        local, remote = results[subjects[0][0]], results[subjects[1][0]]
        print("remote / local, medians:")
        print("  start-up      %.2f" % (statistics.median(remote[0]) /
                                        statistics.median(local[0])))
        print("  per pair      %.2f" % (statistics.median(remote[1]) /
                                        statistics.median(local[1])))
        print("  script trip   %.2f" % (statistics.median(remote[2]) /
                                        statistics.median(local[2])))
        if delayed:
            slow = results[subjects[2][0]]
            print("the slower link against loopback, medians (one round trip is %s):" %
                  run_steps.ms(2 * args.link_delay / 1000.0))
            for name, i in (("start-up", 0), ("per pair", 1)):
                extra = statistics.median(slow[i]) - statistics.median(remote[i])
                print("  %-12s %+.1f ms (%.1f round trips)" %
                      (name, extra * 1000.0, extra * 1000.0 / (2 * args.link_delay)))
        if grid:
            through = results[subjects[-1][0]]
            print("Grid's cost per step (pair median minus the direct WebSocket's, / 2): %s" %
                  run_steps.ms((statistics.median(through[1]) -
                                statistics.median(remote[1])) / 2))

        local_kb = memory_of_concurrent_runs(args.bin, lines, None, args.concurrent, None)
        remote_kb = memory_of_concurrent_runs(args.bin, lines, shared.endpoint, args.concurrent,
                                              shared.process.pid)
        print("%d runs at once, peak PSS of every process tree:" % args.concurrent)
        print("  local chromium    %s" % run_steps.mb(local_kb))
        print("  one shared browser %s (the browser included)" % run_steps.mb(remote_kb))
        print("  shared / local    %.2f" % (remote_kb / local_kb))
    finally:
        if delayed:
            delayed.stop()
        if grid:
            grid.stop()
        shared.stop()
        server.stop()


if __name__ == "__main__":
    main()

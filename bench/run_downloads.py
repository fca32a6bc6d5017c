#!/usr/bin/env python3
"""Times downloads on each engine: what a download of SIZE MiB (default 2) from a local server
adds to a whole run, and how long the download itself takes.

Three scenarios, each run N times (default 5) in a fresh run folder:
  without       a URL step to a small page and the script step `void 0`: the run without a
                download, to compare with
  DownloadFile  the same page and the script step `external.DownloadFile(URL, 'file.bin')`;
                the run quits right after it, so closing waits for the download
  URL step      the same page, a URL step to the file (an attachment), and `sleep 500`

Every run uses CmdMode=1, Quit=1, SaveLog=1. See bench/README.md.
"""

import argparse
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_steps  # noqa: E402  (shares the run folder, log and process handling)

REPO = run_steps.REPO
WRITTEN = "DownloadFile - written "
SCENARIOS = ("without", "DownloadFile", "URL step")


class FileServer:
    """Serves a page at /page and SIZE random bytes as an attachment at /file.bin."""

    def __init__(self, size):
        page = b"<!DOCTYPE html><html><head><title>page</title></head><body>page</body></html>"
        data = os.urandom(size)

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                if self.path == "/file.bin":
                    body, headers = data, {"Content-Type": "application/octet-stream",
                                           "Content-Disposition": 'attachment; filename="file.bin"'}
                elif self.path == "/page":
                    body, headers = page, {"Content-Type": "text/html; charset=utf-8"}
                else:
                    body, headers = b"", {"Content-Type": "text/plain"}
                self.send_response(200 if body else 404)
                for name, value in headers.items():
                    self.send_header(name, value)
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

        self.size = size
        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def scenario_lines(server, scenario):
    page = server.base + "/page"
    if scenario == "without":
        return [page, "void 0"]
    if scenario == "DownloadFile":
        return [page, "external.DownloadFile('%s/file.bin', 'file.bin')" % server.base]
    return [page, server.base + "/file.bin", "sleep 500"]


def one_run(binary, engine, server, scenario, keep):
    """Wall time of the run, and the download's time: from its step's start to the log's
    "DownloadFile - written" line."""
    lines = scenario_lines(server, scenario)
    folder = run_steps.make_folder(lines)
    try:
        # As a key, not an option: a build older than the option (--against) reads past it.
        with open(os.path.join(folder, "config.ini"), "a", newline="") as f:
            f.write("Engine=%s\r\n" % engine)
        started = time.time()
        try:
            process = subprocess.run([binary, "--dir", folder, "--quiet"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, timeout=run_steps.RUN_LIMIT_S)
        except subprocess.TimeoutExpired:
            raise run_steps.RunFailed("no exit within %d s" % run_steps.RUN_LIMIT_S)
        wall = time.time() - started
        log = run_steps.read_log(folder)
        steps = [stamp for stamp, text in log if text == run_steps.ADVANCE_IN]
        if process.returncode != 0 or len(steps) != len(lines):
            keep = True
            raise run_steps.RunFailed("%s on %s: exit code %s, %d of %d steps (run folder %s)" % (
                scenario, engine, process.returncode, len(steps), len(lines), folder))
        written = [stamp for stamp, text in log if text.startswith(WRITTEN)]
        path = os.path.join(folder, "out", "file.bin")
        if scenario == "without":
            return wall, None
        if not written or not os.path.exists(path) or os.path.getsize(path) != server.size:
            keep = True
            raise run_steps.RunFailed("%s on %s: the file was not written whole (run folder %s)"
                                      % (scenario, engine, folder))
        return wall, written[0] - steps[1]
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.environ.get("TESSARO_BIN",
                                                        os.path.join(REPO, "build", "tessaro")),
                        help="the built program (default: $TESSARO_BIN or build/tessaro)")
    parser.add_argument("--against", metavar="BIN",
                        help="a second program (an older build, say) timed in turns with the "
                             "first, with the ratios of the medians")
    parser.add_argument("--runs", type=int, default=5, help="runs per scenario (default 5)")
    parser.add_argument("--size", type=float, default=2, help="MiB to download (default 2)")
    parser.add_argument("--engines", default=",".join(run_steps.ENGINES),
                        help="Tessaro's engines to time, comma-separated (default qt,chromium)")
    parser.add_argument("--keep", action="store_true", help="keep the run folders")
    args = parser.parse_args()
    engines = [e for e in args.engines.split(",") if e]
    binaries = [args.bin] + ([args.against] if args.against else [])
    for binary in binaries:
        if not os.access(binary, os.X_OK):
            sys.exit("run_downloads: no program at %s (build it, or pass --bin)" % binary)
    if args.runs < 1 or args.size <= 0:
        sys.exit("run_downloads: --runs must be at least 1 and --size above 0")
    if not engines or any(e not in run_steps.ENGINES for e in engines):
        sys.exit("run_downloads: --engines takes %s" % ", ".join(run_steps.ENGINES))

    server = FileServer(int(args.size * 1024 * 1024))
    programs = {}
    for engine in engines:
        programs["Tessaro-" + engine] = (args.bin, engine)
        if args.against:
            programs["against-" + engine] = (args.against, engine)
    walls = {(name, s): [] for name in programs for s in SCENARIOS}
    downloads = {(name, s): [] for name in programs for s in SCENARIOS}
    try:
        print("Tessaro download benchmark: %s, %g MiB, %d runs per scenario, server %s" % (
            " against ".join(binaries), args.size, args.runs, server.base))
        # Every run goes round all programs and scenarios, so that a change in the machine's
        # load meets each of them alike.
        for n in range(1, args.runs + 1):
            print("\n== run %d" % n)
            for name, (binary, engine) in programs.items():
                for scenario in SCENARIOS:
                    wall, download = one_run(binary, engine, server, scenario, args.keep)
                    walls[(name, scenario)].append(wall)
                    if download is not None:
                        downloads[(name, scenario)].append(download)
                    print("  %-18s %-13s wall %s%s" % (
                        name, scenario, run_steps.ms(wall),
                        "   download %s" % run_steps.ms(download) if download is not None
                        else ""))
        print("\n== medians (min-max)")
        print("  %-18s %-13s %12s %22s %22s" % ("", "", "wall", "more than without",
                                               "download"))
        medians = {}
        for name in programs:
            base = statistics.median(walls[(name, "without")])
            for scenario in SCENARIOS:
                wall = statistics.median(walls[(name, scenario)])
                got = downloads[(name, scenario)]
                medians[(name, scenario)] = (wall - base, statistics.median(got) if got else None)
                print("  %-18s %-13s %s %s %s" % (
                    name, scenario, run_steps.ms(wall),
                    "%14s" % ("" if scenario == "without" else run_steps.ms(wall - base)),
                    "%s (%4.0f-%4.0f)" % (run_steps.ms(statistics.median(got)),
                                           min(got) * 1000, max(got) * 1000) if got else ""))
        if args.against:
            print("\n== the first program against the second (ratio of the download medians)")
            for engine in engines:
                row = "  %-10s" % engine
                for scenario in SCENARIOS[1:]:
                    first = medians[("Tessaro-" + engine, scenario)][1]
                    second = medians[("against-" + engine, scenario)][1]
                    if first is not None and second:
                        row += "   %s %.2f" % (scenario, first / second)
                print(row)
    except run_steps.RunFailed as failure:
        sys.exit("run_downloads: a run failed: %s" % failure)
    finally:
        server.stop()


if __name__ == "__main__":
    main()

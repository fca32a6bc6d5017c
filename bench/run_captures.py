#!/usr/bin/env python3
"""Times Tessaro's SaveToPNG and SaveToPDF, on each engine, side by side with a peer doing the
same captures: Playwright driving Debian's Chromium (set it up with bench/setup-peer.sh).

Both load the same generated page from a local server on 127.0.0.1 into a 1280x720 view and
take CALLS (default 20) PNG captures of the view, then CALLS PDF prints, one after another,
after one uncounted warm-up call each. The rounds alternate Tessaro and the peer. See
bench/README.md.
"""

import argparse
import http.server
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_steps  # noqa: E402  (shares the run folder, log and process handling)

REPO = run_steps.REPO
PEER_DIR = os.path.join(REPO, "bench", "peer")
WIDTH, HEIGHT = 1280, 720
# The window holds the address bar and the status bar (with its loading sign) around the view:
# 50 px together with the default style.
WINDOW_EXTRA_HEIGHT = 50
# A PDF step waits this long, so that every print starts on an idle program.
PDF_STEP_PAUSE_MS = 500
PEER_LIMIT_S = 300

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Quarterly report</title>
<style>
html, body { margin: 0; overflow: hidden; font-family: sans-serif; color: #223; }
header { height: 90px; background: linear-gradient(90deg, #1d3557, #457b9d); color: #fff;
         padding: 0 32px; display: flex; align-items: center; font-size: 30px; }
main { display: grid; grid-template-columns: 2fr 1fr; gap: 24px; padding: 24px 32px; }
p { line-height: 1.45; margin: 0 0 12px; }
table { border-collapse: collapse; width: 100%%; font-size: 14px; }
td, th { border: 1px solid #bcc; padding: 4px 8px; text-align: right; }
th { background: #e9f0f5; }
.bars { display: flex; align-items: flex-end; gap: 10px; height: 180px; margin-top: 16px; }
.bars div { flex: 1; background: linear-gradient(#e63946, #f1a208); border-radius: 4px 4px 0 0; }
</style></head><body>
<header>Quarterly report &mdash; benchmark page</header>
<main><section>%s</section><aside><table>%s</table><div class="bars">%s</div></aside></main>
</body></html>"""


LONG_HEIGHT = 3000
# The element captured: a fixed size, below the first view, so that it must be scrolled to.
ELEMENT_WIDTH, ELEMENT_HEIGHT = 600, 400

LONG_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Long report</title>
<style>
html, body { margin: 0; font-family: sans-serif; color: #223; }
#page { position: relative; height: %dpx; overflow: hidden;
        background: linear-gradient(#f4f7fb, #dde6f0); }
section { padding: 24px 32px; }
p { line-height: 1.45; margin: 0 0 12px; }
#chart { position: absolute; left: 100px; top: 1500px; width: %dpx; height: %dpx;
         background: linear-gradient(90deg, #1d3557, #e63946); border-radius: 8px; }
</style></head><body><div id="page"><section>%s</section><div id="chart"></div></div>
</body></html>"""


def long_page():
    text = "".join("<p>%s</p>" % ("Paragraph %d of a long page, for full-page captures. " % i * 3)
                   for i in range(1, 90))
    return (LONG_PAGE % (LONG_HEIGHT, ELEMENT_WIDTH, ELEMENT_HEIGHT, text)).encode("utf-8")


def capture_page():
    text = "".join("<p>%s</p>" % ("Line %d of the report: figures, notes and remarks. " % i * 4)
                   for i in range(1, 9))
    rows = "<tr><th>Month</th><th>Orders</th><th>Revenue</th></tr>" + "".join(
        "<tr><td>%02d</td><td>%d</td><td>%d.%02d</td></tr>" % (m, 100 + m * 37, m * 1234, m)
        for m in range(1, 13))
    bars = "".join('<div style="height:%d%%"></div>' % (20 + (i * 37) % 80) for i in range(12))
    return (PAGE % (text, rows, bars)).encode("utf-8")


class CaptureServer:
    """Serves the capture page from memory on 127.0.0.1 at a free port."""

    def __init__(self):
        pages = {"/capture.html": capture_page(), "/long.html": long_page()}

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                found = self.path in pages
                data = pages.get(self.path, b"")
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        base = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        self.url = base + "/capture.html"
        self.long_url = base + "/long.html"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# ------------------------------------------------------------------------------ Tessaro


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


FULL = "await tessaro.saveToPNG('full%s', {fullPage: true})"
ELEMENT = "await tessaro.saveToPNG('element%s', {selector: '#chart'})"


def tessaro_round(binary, url, long_url, calls, keep, engine=None):
    """{"png"|"pdf"|"full"|"element": (times, sizes), "noop": times, "view": (w, h),
    "full_size": (w, h), "element_size": (w, h)}"""
    pause = "await new Promise(r => setTimeout(r, %d))" % PDF_STEP_PAUSE_MS
    cmd = [url, "external.SaveToPNG('warm')"]
    cmd += ["void 0"] * calls
    cmd += ["external.SaveToPNG('png%d')" % i for i in range(calls)]
    cmd += ["external.SaveToPDF('warm'); " + pause]
    cmd += ["external.SaveToPDF('pdf%d'); %s" % (i, pause) for i in range(calls)]
    cmd += [long_url, FULL % "warm"] + [FULL % i for i in range(calls)]
    cmd += [ELEMENT % "warm"] + [ELEMENT % i for i in range(calls)]
    config = ("\r\n[Position]\r\nWidth=%d\r\nHeight=%d\r\n" %
              (WIDTH, HEIGHT + WINDOW_EXTRA_HEIGHT))
    # run_once makes, checks and removes the run folder; keep it to read the outputs.
    folder_holder = {}
    original = run_steps.make_folder

    def make_folder(lines):
        folder = original(lines)
        with open(os.path.join(folder, "config.ini"), "a", newline="") as f:
            f.write(config)
        folder_holder["folder"] = folder
        return folder

    run_steps.make_folder = make_folder
    try:
        _, _, log = run_steps.run_once(binary, cmd, len(cmd), keep=True, engine=engine)
    finally:
        run_steps.make_folder = original
    folder = folder_holder["folder"]
    try:
        out = os.path.join(folder, "out")
        noop = step_durations(log, "Advance - CallJS=void 0")
        png = step_durations(log, "Advance - CallJS=external.SaveToPNG('png")
        pdf = pdf_durations(log, out, calls)
        full = step_durations(log, "Advance - CallJS=" + FULL.split("%s")[0])
        element = step_durations(log, "Advance - CallJS=" + ELEMENT.split("%s")[0])
        # The warm-up calls are not counted.
        full, element = full[1:], element[1:]
        result = {
            "noop": noop,
            "png": (png, [os.path.getsize(os.path.join(out, "png%d.png" % i))
                          for i in range(calls)]),
            "pdf": (pdf, [os.path.getsize(os.path.join(out, "pdf%d.pdf" % i))
                          for i in range(calls)]),
            "full": (full, [os.path.getsize(os.path.join(out, "full%d.png" % i))
                            for i in range(calls)]),
            "element": (element, [os.path.getsize(os.path.join(out, "element%d.png" % i))
                                  for i in range(calls)]),
            "view": png_size(os.path.join(out, "png0.png")),
            "full_size": png_size(os.path.join(out, "full0.png")),
            "element_size": png_size(os.path.join(out, "element0.png")),
        }
        if any(len(t) != calls for t in (noop, png, full, element)):
            raise run_steps.RunFailed("missing step times in the log of %s" % folder)
        return result
    finally:
        if keep:
            print("  Tessaro run folder kept: %s" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


def step_durations(log, prefix):
    """"Advance - CallJS=…" → next step started: the call, and the step's signal back."""
    return [run_steps.next_advance(log, i) - stamp for i, (stamp, text) in enumerate(log)
            if text.startswith(prefix)]


def pdf_durations(log, out, calls):
    """"Advance - CallJS=external.SaveToPDF('pdfN')…" → "SaveToPDF - written …/pdfN.pdf"."""
    asked, written = {}, {}
    for stamp, text in log:
        for i in range(calls):
            if text.startswith("Advance - CallJS=external.SaveToPDF('pdf%d')" % i):
                asked[i] = stamp
            elif text == "SaveToPDF - written " + os.path.join(out, "pdf%d.pdf" % i):
                written[i] = stamp
    if len(asked) != calls or len(written) != calls:
        raise run_steps.RunFailed("%d of %d PDFs written" % (len(written), calls))
    return [written[i] - asked[i] for i in range(calls)]


# ------------------------------------------------------------------------------ peer


def peer_ready():
    return (os.path.isdir(os.path.join(PEER_DIR, "node_modules", "playwright-core")) and
            os.access(os.environ.get("CHROMIUM_BIN", "/usr/bin/chromium"), os.X_OK) and
            shutil.which("node") is not None)


def peer_round(url, long_url, calls, keep):
    folder = tempfile.mkdtemp(prefix="tessaro-bench-peer-")
    try:
        done = subprocess.run(
            ["node", os.path.join(PEER_DIR, "captures.mjs"), url, long_url, folder, str(calls),
             str(WIDTH), str(HEIGHT)],
            capture_output=True, timeout=PEER_LIMIT_S, cwd=PEER_DIR)
        if done.returncode != 0:
            raise run_steps.RunFailed("peer failed:\n" + done.stderr.decode("utf-8", "replace"))
        data = json.loads(done.stdout.decode("utf-8").strip().splitlines()[-1])
        return {
            "version": data["version"],
            "png": ([t / 1000.0 for t in data["png"]["times"]], data["png"]["sizes"]),
            "pdf": ([t / 1000.0 for t in data["pdf"]["times"]], data["pdf"]["sizes"]),
            "full": ([t / 1000.0 for t in data["full"]["times"]], data["full"]["sizes"]),
            "element": ([t / 1000.0 for t in data["element"]["times"]],
                        data["element"]["sizes"]),
            "view": png_size(os.path.join(folder, "png0.png")),
            "full_size": png_size(os.path.join(folder, "full0.png")),
            "element_size": png_size(os.path.join(folder, "element0.png")),
        }
    finally:
        if keep:
            print("  peer outputs kept in %s" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


# ------------------------------------------------------------------------------ report


def sizes_text(result):
    """The pictures' sizes, so that a wrong view or page size shows at once."""
    return "view %dx%d, full page %dx%d, element %dx%d" % (
        result["view"] + result["full_size"] + result["element_size"])


def line(label, times, sizes=None):
    text = run_steps.summary(label, times)
    if sizes:
        text += "   size %d KB" % round(statistics.median(sizes) / 1024.0)
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.environ.get("TESSARO_BIN") or
                        os.path.join(REPO, "build", "tessaro"))
    parser.add_argument("--calls", type=int, default=20, help="timed calls of each kind")
    parser.add_argument("--rounds", type=int, default=2,
                        help="rounds, each one Tessaro run per engine and one peer run")
    parser.add_argument("--engines", default=",".join(run_steps.ENGINES),
                        help="Tessaro's engines to time, comma-separated (default qt,chromium)")
    parser.add_argument("--no-peer", action="store_true", help="time Tessaro alone")
    parser.add_argument("--keep", action="store_true", help="keep the output folders")
    args = parser.parse_args()
    engines = [e for e in args.engines.split(",") if e]

    if not os.access(args.bin, os.X_OK):
        sys.exit("no program at %s: build it first (scripts/setup.sh)" % args.bin)
    if not engines or any(e not in run_steps.ENGINES for e in engines):
        sys.exit("--engines takes %s" % ", ".join(run_steps.ENGINES))
    with_peer = not args.no_peer
    if with_peer and not peer_ready():
        sys.exit("the peer is not set up: run bench/setup-peer.sh first, or pass --no-peer")

    server = CaptureServer()
    print("Tessaro: %s" % os.path.realpath(args.bin))
    kinds = ("png", "pdf", "full", "element")
    ours = {e: dict({k: ([], []) for k in kinds}, noop=[]) for e in engines}
    theirs = {k: ([], []) for k in kinds}
    try:
        subjects = list(engines) + (["peer"] if with_peer else [])
        for n in range(1, args.rounds + 1):
            # Every other round in the opposite order: whoever goes first meets a machine still
            # busy with the round before.
            for subject in subjects if n % 2 else subjects[::-1]:
                if subject == "peer":
                    result = peer_round(server.url, server.long_url, args.calls, args.keep)
                    print("round %d: peer (Playwright, Chromium %s), %s" % (
                        n, result["version"], sizes_text(result)))
                    for kind in kinds:
                        theirs[kind][0].extend(result[kind][0])
                        theirs[kind][1].extend(result[kind][1])
                    continue
                result = tessaro_round(args.bin, server.url, server.long_url, args.calls,
                                       args.keep, subject)
                print("round %d: Tessaro on %s, %s" % (n, subject, sizes_text(result)))
                ours[subject]["noop"].extend(result["noop"])
                for kind in kinds:
                    ours[subject][kind][0].extend(result[kind][0])
                    ours[subject][kind][1].extend(result[kind][1])
    except run_steps.RunFailed as failure:
        sys.exit("benchmark stopped: %s" % failure)
    finally:
        server.stop()

    print()
    print("== PNG capture of the %dx%d view (capture, encode, write)" % (WIDTH, HEIGHT))
    for engine in engines:
        print(line("Tessaro-%s SaveToPNG step" % engine, *ours[engine]["png"]))
        print(line("Tessaro-%s empty script step" % engine, ours[engine]["noop"]))
    if with_peer:
        print(line("peer page.screenshot", *theirs["png"]))
    print("== PDF print")
    for engine in engines:
        print(line("Tessaro-%s SaveToPDF" % engine, *ours[engine]["pdf"]))
    if with_peer:
        print(line("peer page.pdf", *theirs["pdf"]))
    print("== PNG of the whole %dx%d page" % (WIDTH, LONG_HEIGHT))
    for engine in engines:
        print(line("Tessaro-%s saveToPNG fullPage" % engine, *ours[engine]["full"]))
    if with_peer:
        print(line("peer page.screenshot fullPage", *theirs["full"]))
    print("== PNG of one %dx%d element, below the view" % (ELEMENT_WIDTH, ELEMENT_HEIGHT))
    for engine in engines:
        print(line("Tessaro-%s saveToPNG selector" % engine, *ours[engine]["element"]))
    if with_peer:
        print(line("peer locator.screenshot", *theirs["element"]))
        print("== medians as a share of the peer's (Tessaro / peer; below 1: Tessaro is faster)")
        for kind in kinds:
            print("  %-8s" % kind.upper() + "".join(
                "   Tessaro-%s %.2f" % (engine, statistics.median(ours[engine][kind][0]) /
                                         statistics.median(theirs[kind][0]))
                for engine in engines))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Measures the Chromium engine's live view on a virtual display (Xvfb): the frames it shows
per second while a page animates at 60 fps, the time from a key press to its pixels on the
screen, and Tessaro's own CPU use while a still page is shown. See bench/README.md.

The screen is read one pixel at a time through libX11 (XGetImage), about every millisecond,
so that a change is seen within a millisecond or two of being drawn.
"""

import argparse
import ctypes
import ctypes.util
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
from xdisplay import VirtualDisplay, find_colour  # noqa: E402

MARK = (255, 0, 255)
# Every animation frame paints the whole page a new colour and counts; a key turns the page
# black at once and white on its release, so that the next press shows.
PAGE = """<!doctype html><html><head><style>
html,body{margin:0;height:100%%;overflow:hidden}
#mark{position:absolute;left:0;top:0;width:40px;height:40px;background:#f0f}
</style></head><body><div id="mark"></div><script>
const mode = '%s';
let n = 0;
function frame() {
  n++;
  document.body.style.background = 'rgb(' + (n * 7 %% 256) + ',' + (n * 13 %% 256) + ',128)';
  requestAnimationFrame(frame);
}
if (mode === 'animate') requestAnimationFrame(frame);
if (mode === 'keys') {
  document.body.style.background = '#fff';
  addEventListener('keydown', () => { document.body.style.background = '#000'; });
  addEventListener('keyup', () => { document.body.style.background = '#fff'; });
}
</script></body></html>"""


class Screen:
    """Single pixels of the X screen, read directly."""

    def __init__(self, display_name):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                       ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage = None  # a macro in Xlib; XFree frees the image well enough
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError("cannot open display %s" % display_name)
        self.root = self.x11.XDefaultRootWindow(self.display)

    def pixel(self, x, y):
        image = self.x11.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)
        value = self.x11.XGetPixel(image, 0, 0)
        self.x11.XFree(image)
        return value


def serve(page):
    body = page.encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Run:
    """Tessaro on the display, showing one page in a view of the given size."""

    def __init__(self, binary, display, mode, size):
        self.server = serve(PAGE % mode)
        self.folder = tempfile.mkdtemp(prefix="tessaro-live-bench-")
        with open(os.path.join(self.folder, "config.ini"), "w") as f:
            f.write("[Browser]\r\nCmdMode=0\r\nHome=http://127.0.0.1:%d/\r\n"
                    "[Position]\r\nWidth=%d\r\nHeight=%d\r\nLeft=0\r\nTop=0\r\n" %
                    (self.server.server_address[1], size[0], size[1] + 40))
        open(os.path.join(self.folder, "cmd.txt"), "w").close()
        self.process = subprocess.Popen(
            [binary, "--dir", self.folder, "--engine", "chromium"], env=display.env(),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 40
        self.corner = None
        while time.monotonic() < deadline and not self.corner:
            time.sleep(0.3)
            self.corner = find_colour(display.grab()[2], MARK)
        if not self.corner:
            self.close()
            raise RuntimeError("the page never appeared")
        time.sleep(1)

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.server.shutdown()
        shutil.rmtree(self.folder, ignore_errors=True)


def frames_per_second(run, screen, seconds):
    x, y = run.corner[0] + 100, run.corner[1] + 100
    last, changes, start = screen.pixel(x, y), 0, time.monotonic()
    while time.monotonic() - start < seconds:
        value = screen.pixel(x, y)
        if value != last:
            changes += 1
            last = value
        time.sleep(0.0005)
    return changes / seconds


def key_latencies(run, screen, display, presses):
    x, y = run.corner[0] + 100, run.corner[1] + 100
    display.xdotool("mousemove", x, y, "click", 1)  # the view takes the keys
    time.sleep(0.5)
    white = screen.pixel(x, y)
    latencies = []
    for _ in range(presses):
        start = time.monotonic()
        display.xdotool("keydown", "a")
        pressed = time.monotonic()
        while screen.pixel(x, y) == white and time.monotonic() - start < 2:
            time.sleep(0.0005)
        # From the moment xdotool has sent the key (its own start-up is not ours).
        latencies.append((time.monotonic() - pressed) * 1000)
        display.xdotool("keyup", "a")
        deadline = time.monotonic() + 2
        while screen.pixel(x, y) != white and time.monotonic() < deadline:
            time.sleep(0.001)
        time.sleep(0.15)
    return latencies


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=os.environ.get("TESSARO_BIN",
                                                        os.path.join(REPO, "build", "tessaro")))
    parser.add_argument("--seconds", type=float, default=10, help="per measurement")
    parser.add_argument("--presses", type=int, default=30)
    parser.add_argument("--size", default="1280x720", help="the view, WIDTHxHEIGHT")
    args = parser.parse_args()
    size = tuple(int(v) for v in args.size.split("x"))
    display = VirtualDisplay(size[0] + 100, size[1] + 200)
    screen = Screen(display.name)
    try:
        run = Run(args.bin, display, "animate", size)
        try:
            fps = frames_per_second(run, screen, args.seconds)
            cpu0, t0 = cpu_seconds(run.process.pid), time.monotonic()
            time.sleep(1)
            busy_cpu = (cpu_seconds(run.process.pid) - cpu0) / (time.monotonic() - t0)
        finally:
            run.close()
        print("animating page, view %dx%d: %.1f frames shown per second "
              "(Tessaro's own CPU %.0f%% of a core)" % (size[0], size[1], fps, busy_cpu * 100))

        run = Run(args.bin, display, "keys", size)
        try:
            cpu0, t0 = cpu_seconds(run.process.pid), time.monotonic()
            changes = frames_per_second(run, screen, args.seconds)
            idle_cpu = (cpu_seconds(run.process.pid) - cpu0) / (time.monotonic() - t0)
            latencies = key_latencies(run, screen, display, args.presses)
        finally:
            run.close()
        print("still page: Tessaro's own CPU %.2f%% of a core, %.1f screen changes per second"
              % (idle_cpu * 100, changes))
        print("key press to pixels: median %.1f ms, min %.1f, max %.1f (%d presses)" %
              (statistics.median(latencies), min(latencies), max(latencies), len(latencies)))
    finally:
        display.stop()


if __name__ == "__main__":
    main()

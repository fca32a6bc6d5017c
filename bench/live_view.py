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
import json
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


def browser_frames_per_second(server, size, seconds):
    """Frames per second Chromium's screencast gives a bare protocol client that draws nothing
    and acknowledges each frame at once, for the same page and size: what the browser itself
    can deliver on this machine, the ceiling for any live view."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from run_remote import TUNED_SWITCHES
    profile = tempfile.mkdtemp(prefix="tessaro-live-bench-browser-")
    commands_read, commands_write = os.pipe()
    answers_read, answers_write = os.pipe()

    def hand_over_pipe():
        os.dup2(commands_read, 3)
        os.dup2(answers_write, 4)

    switches = ["--headless=new", "--remote-debugging-pipe", "--user-data-dir=" + profile,
                "--window-size=%d,%d" % size]
    if os.geteuid() == 0:
        switches.append("--no-sandbox")
    browser = subprocess.Popen(["/usr/bin/chromium", *switches, *TUNED_SWITCHES, "about:blank"],
                               pass_fds=(3, 4), preexec_fn=hand_over_pipe,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(commands_read)
    os.close(answers_write)
    pending = b""
    last_id = 0

    def send(method, params=None, session=None):
        nonlocal last_id
        last_id += 1
        message = {"id": last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(commands_write, json.dumps(message).encode() + b"\0")
        return last_id

    def receive():
        nonlocal pending
        while b"\0" not in pending:
            chunk = os.read(answers_read, 1 << 22)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            pending += chunk
        message, pending = pending.split(b"\0", 1)
        return json.loads(message)

    def wait_for(check):
        while True:
            message = receive()
            if check(message):
                return message

    try:
        send("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": False,
                                      "flatten": True, "filter": [{"type": "page"}]})
        session = wait_for(lambda m: m.get("method") == "Target.attachedToTarget")
        session = session["params"]["sessionId"]
        enabled = send("Page.enable", session=session)
        wait_for(lambda m: m.get("id") == enabled)
        send("Emulation.setDeviceMetricsOverride", {"width": size[0], "height": size[1],
                                                    "deviceScaleFactor": 1, "mobile": False},
             session)
        send("Page.navigate", {"url": "http://127.0.0.1:%d/" % server.server_address[1]},
             session)
        wait_for(lambda m: m.get("method") == "Page.loadEventFired")
        # As Tessaro asks for them: JPEG at 80, at most the view's size.
        send("Page.startScreencast", {"format": "jpeg", "quality": 80, "maxWidth": size[0],
                                      "maxHeight": size[1]}, session)
        frames, start = 0, time.monotonic()
        while time.monotonic() - start < seconds:
            message = receive()
            if message.get("method") == "Page.screencastFrame":
                frames += 1
                send("Page.screencastFrameAck",
                     {"sessionId": message["params"]["sessionId"]}, session)
        return frames / (time.monotonic() - start)
    finally:
        try:
            send("Browser.close")
        except OSError:
            pass
        try:
            browser.wait(20)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        os.close(commands_write)
        os.close(answers_read)
        shutil.rmtree(profile, ignore_errors=True)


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
    parser.add_argument("--no-reference", action="store_true",
                        help="skip the browser's own frame rate (a bare protocol client)")
    args = parser.parse_args()
    size = tuple(int(v) for v in args.size.split("x"))
    if not args.no_reference:
        server = serve(PAGE % "animate")
        try:
            reference = browser_frames_per_second(server, size, args.seconds)
        finally:
            server.shutdown()
        print("animating page, view %dx%d: the browser's screencast gives a bare client that "
              "draws nothing %.1f frames per second" % (size[0], size[1], reference))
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

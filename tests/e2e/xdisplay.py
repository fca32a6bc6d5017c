"""A virtual X display for the tests that look at the window and use it as a person would:
Xvfb, input through xdotool, pictures of the screen through xwd."""

import os
import re
import shutil
import struct
import subprocess
import time


class VirtualDisplay:
    """An Xvfb screen of its own (no TCP), stopped by stop()."""

    def __init__(self, width=1280, height=1024):
        for tool in ("Xvfb", "xdotool", "xwd", "xkbcomp"):
            if not shutil.which(tool):
                raise AssertionError("%s is missing (scripts/setup.sh installs it)" % tool)
        self.width, self.height = width, height
        self.process = None
        for number in range(71, 170):
            if os.path.exists("/tmp/.X11-unix/X%d" % number) or \
                    os.path.exists("/tmp/.X%d-lock" % number):
                continue
            self.name = ":%d" % number
            self.process = subprocess.Popen(
                # No reset when the last program leaves: a screen being reset refuses the next
                # connection (a picture taken just after one run ends and before the next).
                ["Xvfb", self.name, "-screen", "0", "%dx%dx24" % (width, height),
                 "-nolisten", "tcp", "-noreset"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                if os.path.exists("/tmp/.X11-unix/X%d" % number):
                    return
                time.sleep(0.05)
            self.stop()
        raise AssertionError("could not start Xvfb")

    def env(self):
        """The environment of a program that shows its window here."""
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        return env

    def start_window_manager(self):
        """Openbox on this display, as a desktop has a window manager: it decides which window
        gets the keys when one closes. Stopped with the display."""
        if not shutil.which("openbox"):
            raise AssertionError("openbox is missing (scripts/setup.sh installs it)")
        self.manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            # Once it manages the screen it has a window of its own, before any program has.
            if subprocess.run(["xdotool", "search", "--class", "."], env=self.env(),
                              capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        raise AssertionError("openbox did not start")

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(),
                              check=True, capture_output=True, text=True).stdout

    def click(self, x, y, button=1):
        self.xdotool("mousemove", int(x), int(y))
        time.sleep(0.1)
        self.xdotool("click", button)

    def type(self, text):
        """Types text; characters the keyboard lacks get keys of their own first: xdotool
        would map each to a spare key just before pressing it, and the program may see the
        key before the new map."""
        self.add_keys(sorted({c for c in text if ord(c) > 126}))
        self.xdotool("type", "--delay", 60, text)

    def add_keys(self, characters):
        if not characters:
            return
        keymap = subprocess.run(["xkbcomp", "-xkb", self.name, "-"], check=True,
                                capture_output=True, text=True).stdout
        symbols = keymap.index("xkb_symbols")
        used = set(re.findall(r"key <(\w+)>", keymap[symbols:]))
        free = [name for name in re.findall(r"^\s*<(I\d+)> = \d+;", keymap, re.M)
                if name not in used]
        if len(free) < len(characters):
            raise AssertionError("the keyboard has %d spare keys, %d wanted" %
                                 (len(free), len(characters)))
        keys = "".join("    key <%s> { [ U%04X ] };\n" % (name, ord(c))
                       for name, c in zip(free, characters))
        end = re.compile(r"^};", re.M).search(keymap, symbols).start()
        keymap = keymap[:end] + keys + keymap[end:]
        subprocess.run(["xkbcomp", "-w", "0", "-", self.name], input=keymap, check=True,
                       capture_output=True, text=True)
        time.sleep(0.5)  # the program takes the new map

    def key(self, *keys):
        self.xdotool("key", "--delay", 50, *keys)

    def windows(self):
        """The ids of the visible windows with a name."""
        try:
            return set(self.xdotool("search", "--onlyvisible", "--name", ".").split())
        except subprocess.CalledProcessError:
            return set()  # none yet

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            name, _, value = line.partition("=")
            values[name] = int(value) if value.isdigit() else value
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def wait_for_new_window(self, before, timeout=15):
        """The first visible window that is not in `before`; fails on time-out."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            new = self.windows() - before
            if new:
                time.sleep(0.3)  # mapped, and drawn
                return sorted(new)[0]
            time.sleep(0.1)
        raise AssertionError("no new window appeared within %d s" % timeout)

    def grab(self):
        """The screen as (width, height, rows); a row is bytes R G B R G B …"""
        return self._xwd("-root")

    def grab_window(self, window):
        """One window's own picture, as grab() gives the screen's: a tooltip comes out black
        in the screen's picture on this display."""
        return self._xwd("-id", str(window))

    def _xwd(self, *which):
        # xwd failed once on a busy CI machine with the display alive and later pictures fine:
        # take it again, and show its reason if it keeps failing.
        for attempt in range(3):
            result = subprocess.run(["xwd"] + list(which) + ["-silent", "-display", self.name],
                                    capture_output=True)
            if result.returncode == 0:
                break
            time.sleep(0.2)
        else:
            raise AssertionError("xwd failed (%d): %s" %
                                 (result.returncode, result.stderr.decode(errors="replace")))
        data = result.stdout
        header = struct.unpack(">25I", data[:100])
        header_size, width, height = header[0], header[4], header[5]
        byte_order, bits_per_pixel, bytes_per_line, colours = (header[7], header[11],
                                                               header[12], header[19])
        step = bits_per_pixel // 8
        pixels = data[header_size + colours * 12:]
        rows = []
        for y in range(height):
            line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
            rgb = bytearray(width * 3)
            if byte_order == 0:  # least significant byte first: B G R (X)
                rgb[0::3], rgb[1::3], rgb[2::3] = line[2::step], line[1::step], line[0::step]
            else:
                rgb[0::3], rgb[1::3], rgb[2::3] = (line[step - 3::step], line[step - 2::step],
                                                   line[step - 1::step])
            rows.append(bytes(rgb))
        return width, height, rows

    def stop(self):
        manager = getattr(self, "manager", None)
        if manager and manager.poll() is None:
            manager.terminate()
            manager.wait(10)
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def pixel(rows, x, y):
    return tuple(rows[y][3 * x:3 * x + 3])


def close_to(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def find_colour(rows, colour, tolerance=6, step=2):
    """The top-left (x, y) of the first patch of `colour` on the screen, or None."""
    for y in range(0, len(rows), step):
        row = rows[y]
        for x in range(0, len(row) // 3, step):
            if close_to(row[3 * x:3 * x + 3], colour, tolerance):
                # Walk back to the patch's exact edge.
                while x > 0 and close_to(row[3 * x - 3:3 * x], colour, tolerance):
                    x -= 1
                while y > 0 and close_to(pixel(rows, x, y - 1), colour, tolerance):
                    y -= 1
                return x, y
    return None

"""The window as a person uses it, on a virtual display: the address bar follows the page and
completes what is typed, back, forward and reload by key and button, and the title says how the
run ended. And which engine a folder runs on when nothing names one."""

import os
import shutil
import subprocess
import time
import unittest

from harness import REMOTE, TessaroTestCase, log_texts
from xdisplay import VirtualDisplay, find_colour

MARK = (255, 0, 255)  # the page's top-left corner, to find it on the screen

# Every page looks alike, so that its links are where the test clicks: a link, a link that is
# redirected, and a button whose script navigates.
PAGE = """<!doctype html><html><head><title>%(name)s</title><style>
body{margin:0;background:#fff;font:16px sans-serif}
#mark{position:absolute;left:0;top:0;width:40px;height:40px;background:#f0f}
a,button{position:absolute;left:60px;width:200px;height:30px;display:block}
</style></head><body><div id="mark"></div>
<a id="link" style="top:10px" href="/linked.html">a link</a>
<a id="moved" style="top:60px" href="/moved">a moved page</a>
<button id="script" style="top:110px" onclick="location.href = '/scripted.html'">script</button>
</body></html>"""
LINK, MOVED, SCRIPT = (160, 25), (160, 75), (160, 125)


@unittest.skipIf(REMOTE, "a browser elsewhere shows a note in the browser area, not the live page")
class WindowTest(TessaroTestCase):
    def setUp(self):
        super().setUp()
        self.display = VirtualDisplay()
        self.addCleanup(self.display.stop)

    def start_on_display(self, folder):
        return self.start(folder, env={"DISPLAY": self.display.name, "QT_QPA_PLATFORM": None,
                                        "WAYLAND_DISPLAY": None})

    def window_of(self, program, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                self.window = self.display.xdotool("search", "--onlyvisible", "--pid",
                                            program.process.pid, "--name", "Tessaro").split()[0]
                return self.window
            except subprocess.CalledProcessError:
                if program.process.poll() is not None:
                    self.fail("tessaro ended\n" + program.describe())
                time.sleep(0.2)
        self.fail("no window\n" + program.describe())

    def wait_for_page(self, program, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = find_colour(self.display.grab()[2], MARK)
            if found:
                time.sleep(0.3)
                return found
            time.sleep(0.2)
        self.fail("the page never appeared on the screen\n" + program.describe())

    def address(self):
        """The address bar's text as a person copies it: Ctrl+L selects it, Ctrl+C copies it.
        The clipboard is read by a process of its own, which the display's end cannot take
        down with the test."""
        # Without a window manager the keyboard goes where the test puts it.
        self.display.xdotool("windowfocus", "--sync", self.window)
        self.display.key("ctrl+l", "ctrl+c")
        time.sleep(0.2)
        read = subprocess.run(
            ["python3", "-c", "import tkinter\nr = tkinter.Tk()\nr.withdraw()\n"
             "try:\n print(r.clipboard_get(), end='')\nexcept tkinter.TclError:\n pass"],
            env=self.display.env(), capture_output=True, text=True, timeout=20)
        # Back to the page, so that the next keys are the window's as a whole.
        self.display.key("Escape")
        return read.stdout

    def wait_for_address(self, expected, program, timeout=20):
        deadline = time.monotonic() + timeout
        seen = None
        while time.monotonic() < deadline:
            seen = self.address()
            if seen == expected:
                return
            time.sleep(0.3)
        self.fail("the address bar holds %r, not %r\n%s" % (seen, expected, program.describe()))

    def test_the_address_bar_follows_links_redirects_scripts_and_the_history_keys(self):
        server = self.server()
        for name in ("start", "linked", "scripted", "landed"):
            server.page("/%s.html" % name, PAGE % {"name": name})
        server.route("/moved", lambda h: (h.send_response(302),
                                          h.send_header("Location", "/landed.html?via=302"),
                                          h.send_header("Content-Length", "0"),
                                          h.end_headers()))
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 0,
                                      "Home": server.url("/start.html")}, cmd=[])
        program = self.start_on_display(folder)
        window = self.window_of(program)
        corner = self.wait_for_page(program)
        self.wait_for_address(server.url("/start.html"), program)

        def click(point):
            self.display.click(corner[0] + point[0], corner[1] + point[1])

        # The buttons left of the address bar, from the window's top-left corner.
        left, top, _, _ = self.display.geometry(window)

        def button(number):
            self.display.click(left + 17 + 28 * number, top + 15)

        steps = [
            ("a link", lambda: click(LINK), "/linked.html"),
            ("a redirect", lambda: click(MOVED), "/landed.html?via=302"),
            ("a script", lambda: click(SCRIPT), "/scripted.html"),
            ("Alt+Left", lambda: self.display.key("alt+Left"), "/landed.html?via=302"),
            ("Alt+Left again", lambda: self.display.key("alt+Left"), "/linked.html"),
            ("Alt+Right", lambda: self.display.key("alt+Right"), "/landed.html?via=302"),
            ("the back button", lambda: button(0), "/linked.html"),
            ("the forward button", lambda: button(1), "/landed.html?via=302"),
        ]
        for what, act, path in steps:
            with self.subTest(what):
                act()
                self.wait_for_address(server.url(path), program)

        # Reloading asks the server again, by key and by the button beside the address bar.
        for what, act in (("F5", lambda: self.display.key("F5")),
                          ("Ctrl+R", lambda: self.display.key("ctrl+r")),
                          ("the reload button", lambda: button(2))):
            with self.subTest(what):
                # Once the page has loaded: while it loads, the button stops it.
                time.sleep(1)
                before = len(server.requests_for("/landed.html"))
                act()
                self.assertTrue(server.wait_for(
                    lambda requests: len([r for r in requests if r.path == "/landed.html"]) >
                    before, 15), program.describe())

        # An address typed without a scheme: http:// for an IP address.
        self.display.key("ctrl+l")
        self.display.type("127.0.0.1:%d/scripted.html?typed=1" % server.port)
        self.display.key("Return")
        self.wait_for_address(server.url("/scripted.html?typed=1"), program)
        self.assertEqual(self.display.xdotool("getwindowname", window).strip(), "Tessaro")

    def test_enter_on_a_masked_address_reloads_it_and_an_edited_one_is_refused(self):
        server = self.server()
        server.page("/secret.html", PAGE % {"name": "secret"})
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 0},
                             cmd=[server.url("/secret.html?a=<#env:TESSARO_E2E_PW>")])
        program = self.start(folder, env={"DISPLAY": self.display.name, "QT_QPA_PLATFORM": None,
                                          "WAYLAND_DISPLAY": None,
                                          "TESSARO_E2E_PW": "s3cret-value"})
        self.window_of(program)
        self.wait_for_page(program)
        masked = server.url("/secret.html?a=<#env:TESSARO_E2E_PW>")
        self.wait_for_address(masked, program)

        def loads():
            return [r.param("a") for r in server.requests_for("/secret.html")]

        # Enter on the address as shown: the page again, with the value the tag stands for.
        self.display.key("ctrl+l", "Return")
        self.assertTrue(server.wait_for(lambda rs: loads() == ["s3cret-value"] * 2, 15),
                        "%r\n%s" % (loads(), program.describe()))
        self.wait_for_page(program)
        # Edited, it would open the tag's own text: nothing is opened.
        self.display.key("ctrl+l", "End")
        self.display.type("&b=1")
        self.display.key("Return")
        time.sleep(3)
        self.assertEqual(loads(), ["s3cret-value"] * 2, program.describe())
        self.display.key("Escape")
        self.wait_for_address(masked, program)

    def test_the_title_says_how_the_run_finished(self):
        server = self.server()
        server.page("/start.html", PAGE % {"name": "start"})
        closed = self.server()  # a port that answers no more
        gone = closed.url("/gone.html")
        closed.stop()
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 0},
                             cmd=[server.url("/start.html"), gone])
        program = self.start_on_display(folder)
        window = self.window_of(program)
        expected = "Tessaro \u2014 finished: 1 failed, 1 done"
        deadline = time.monotonic() + 30
        title = None
        while time.monotonic() < deadline and title != expected:
            time.sleep(0.3)
            title = self.display.xdotool("getwindowname", window).strip()
        self.assertEqual(title, expected, program.describe())
        # The day log keeps its own lines.
        self.assertIn("Chromium1LoadEnd", log_texts(folder), program.describe())


@unittest.skipIf(REMOTE, "the engine of a run on a browser elsewhere is named by its endpoint")
class DefaultEngineTest(TessaroTestCase):
    QT_NOTE = ("Engine: qt, because this folder's browser profile (cef/User Data) belongs to "
               "it; set Engine=chromium in config.ini to move (logins do not move along)")
    MISSING = ("Engine: qt, because /usr/bin/chromium is missing (install Debian's chromium "
               "package to use the current Chromium)")
    DEFAULT = "Engine: chromium, the default where /usr/bin/chromium is installed"

    def make(self, engine_key=None, profile=()):
        browser = {"SaveLog": 1, "CmdMode": 1, "Quit": 1}
        if engine_key:
            browser["Engine"] = engine_key
        folder = self.folder(browser=browser, cmd=[])
        for part in profile:
            os.makedirs(os.path.join(folder, "cef", part))
        return folder

    def test_which_engine_a_folder_runs_on_and_why(self):
        # The program in a mount namespace of its own whose /usr/bin is empty.
        hide_chromium = ["unshare", "--mount", "sh", "-c",
                         'mount -t tmpfs none /usr/bin && exec "$0" "$@"']
        can_hide = os.geteuid() == 0 and shutil.which("unshare") and subprocess.run(
            ["unshare", "--mount", "true"], capture_output=True).returncode == 0
        cases = [
            ("fresh folder", {}, [], (), "chromium", self.DEFAULT),
            ("Qt-only profile", {"profile": ["User Data"]}, [], (), "qt", self.QT_NOTE),
            ("both profiles", {"profile": ["User Data", "chromium"]}, [], (), "chromium",
             self.DEFAULT),
            ("an explicit key", {"engine_key": "qt"}, [], (), "qt",
             "Engine: qt, because config.ini sets Engine=qt"),
            ("--engine", {"engine_key": "chromium", "profile": ["cache"]}, ["--engine", "qt"],
             (), "qt", "Engine: qt, because --engine qt was given"),
            ("no /usr/bin/chromium", {}, [], hide_chromium, "qt", self.MISSING),
        ]
        for what, made, extra, wrapper, engine, line in cases:
            with self.subTest(what):
                if wrapper and not can_hide:
                    self.skipTest("hiding /usr/bin/chromium needs root and unshare")
                folder = self.make(**made)
                args = ["--dir", folder] + extra
                check = self.run_tessaro(folder, 60, args=args + ["--check"], wrapper=wrapper)
                self.assertIn("tessaro: " + line + "\n", check.stdout, check.describe())
                self.assertExitedCleanly(check)
                result = self.run_tessaro(folder, 90, args=args, wrapper=wrapper)
                self.assertExitedCleanly(result)
                texts = log_texts(folder)
                self.assertTrue(texts[0].startswith(
                    "Engine: Chromium " if engine == "chromium" else "Engine: Qt WebEngine "),
                    texts[:3])
                # Only a folder kept on qt against the default says so in its log.
                noted = [t for t in texts if t.startswith("Engine: qt, because")]
                self.assertEqual(noted, [line] if line in (self.QT_NOTE, self.MISSING) else [])

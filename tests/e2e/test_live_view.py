"""The page in the window, used as a person would, on a virtual display: what the browser area
shows, and clicks, typing, the wheel, drop-downs, file choosers and dialogs reaching the page."""

import base64
import html
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

from harness import ENGINE, REMOTE, TessaroTestCase, read_bytes, read_log, send_body
from test_actions import decode_png
from xdisplay import VirtualDisplay, close_to, find_colour, pixel

MARK = (255, 0, 255)  # the page's top-left corner, to find it on the screen

FORM_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>live</title><style>
body{margin:0;background:#fff;height:4000px}
#mark{position:absolute;left:0;top:0;width:40px;height:40px;background:#f0f}
#t{position:absolute;left:60px;top:10px;width:300px;height:30px}
#s{position:absolute;left:60px;top:60px;width:200px;height:30px}
#f{position:absolute;left:60px;top:110px;width:300px;height:30px}
#go{position:absolute;left:60px;top:160px;width:100px;height:30px}
#ask{position:absolute;left:200px;top:160px;width:100px;height:30px}
#login{position:absolute;left:320px;top:160px;width:100px;height:30px}
</style></head><body><div id="mark"></div>
<form method="%(method)s" action="/submit" enctype="%(enctype)s">
<input id="t" name="t">
<select id="s" name="s"><option>one</option><optgroup label="more"><option>two</option>
<option disabled>three</option></optgroup><option>four</option></select>
<input id="f" name="f" type="file">
<input id="go" type="submit" value="Send"></form>
<button id="ask" onclick="fetch('/answer?r=' + confirm('Go on?'))">Ask</button>
<button id="login" onclick="location = '/secret'">Log in</button>
<script>
addEventListener('scroll', () => fetch('/scrolled?y=' + scrollY));
addEventListener('resize', () => fetch('/size?w=' + innerWidth + '&h=' + innerHeight));
</script></body></html>"""

# Where the page's elements are, from its top-left corner: the centre of each.
TEXT, SELECT, FILE, SEND, ASK, LOGIN = ((210, 25), (160, 75), (210, 125), (110, 175),
                                      (250, 175), (370, 175))

# A page of solid blocks in eight colours: a picture of it shows any shift, scaling or
# colour change.
BLOCKS = ["#f0f", "#f00", "#0f0", "#00f", "#ff0", "#0ff", "#000", "#888"]
BLOCK_PAGE = ("<!doctype html><html><head><style>html,body{margin:0;overflow:hidden;"
              "background:#fff}div{position:absolute;width:100px;height:100px}</style></head>"
              "<body>%s</body></html>" % "".join(
                  '<div style="left:%dpx;top:%dpx;background:%s"></div>' %
                  (100 * (i % 4), 100 * (i // 4), colour) for i, colour in enumerate(BLOCKS)))


# Titles that Qt would read as rich text: a picture from this machine's disk, and a FIFO nobody
# writes to, whose reading never ends. The button tells the server that the program still runs.
TOOLTIP_PAGE = """<!doctype html><html><head><title>tips</title><style>
body{margin:0;background:#fff}
#mark{position:absolute;left:0;top:0;width:40px;height:40px;background:#f0f}
div.tip{position:absolute;left:60px;width:200px;height:60px;background:#ddd}
#alive{position:absolute;left:60px;top:170px;width:100px;height:30px}
</style></head><body><div id="mark"></div>
<div class="tip" style="top:10px" title="%(picture)s">picture</div>
<div class="tip" style="top:90px" title="%(fifo)s">fifo</div>
<button id="alive" onclick="fetch('/alive')">alive</button></body></html>"""
PICTURE_TIP, FIFO_TIP, ALIVE = (150, 40), (150, 120), (110, 185)
TIP_COLOUR = (0, 200, 100)


# What the page opens over the window: a dialog at once, a dialog a moment later (while the keys
# are elsewhere), a drop-down and a file chooser.
FOCUS_PAGE = """<!doctype html><html><head><title>focus</title><style>
body{margin:0;background:#fff}
#mark{position:absolute;left:0;top:0;width:40px;height:40px;background:#f0f}
button,select,input{position:absolute;left:60px;width:200px;height:30px}
</style></head><body><div id="mark"></div>
<button style="top:10px" onclick="alert('now')">now</button>
<button style="top:60px" onclick="setTimeout(() => alert('later'), 1500)">later</button>
<select style="top:110px"><option>one</option><option>two</option></select>
<input style="top:160px" type="file"></body></html>"""
ALERT_NOW, ALERT_LATER, DROP_DOWN, CHOOSER = (160, 25), (160, 75), (160, 125), (160, 175)


def solid_png(colour, width, height):
    """An RGB PNG of one colour."""
    rows = b"".join(b"\0" + bytes(colour) * width for _ in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class LiveViewTest(TessaroTestCase):
    def setUp(self):
        super().setUp()
        self.display = VirtualDisplay()
        self.addCleanup(self.display.stop)

    def start_on_display(self, folder, env=None):
        return self.start(folder, env={"DISPLAY": self.display.name, "QT_QPA_PLATFORM": None,
                                        "WAYLAND_DISPLAY": None, **(env or {})})

    def wait_for_page(self, program, timeout=30):
        """The screen position of the page's top-left corner, once the page is shown."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if program.process.poll() is not None:
                self.fail("tessaro ended\n" + program.describe())
            found = find_colour(self.display.grab()[2], MARK)
            if found:
                time.sleep(0.3)
                return found
            time.sleep(0.2)
        self.fail("the page never appeared on the screen\n" + program.describe())

    def open_form(self, method="get", enctype="application/x-www-form-urlencoded",
                  browser=None, env=None):
        server = self.server()
        server.page("/form.html", FORM_PAGE % {"method": method, "enctype": enctype})
        server.page("/submit", "<p>sent</p>")
        for path in ("/scrolled", "/answer", "/size"):
            server.page(path, "")
        settings = {"SaveLog": 1, "CmdMode": 0, "Home": server.url("/form.html")}
        settings.update(browser or {})
        folder = self.folder(browser=settings, cmd=[])
        program = self.start_on_display(folder, env)
        return server, folder, program, self.wait_for_page(program)

    def at(self, corner, point):
        return corner[0] + point[0], corner[1] + point[1]

    def test_the_browser_area_shows_the_page_as_its_own_picture_does(self):
        server = self.server()
        server.page("/blocks.html", BLOCK_PAGE)
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1},
                             cmd=[server.url("/blocks.html"), "external.SaveToPNG('view')"])
        program = self.start_on_display(folder)
        program.wait_until(lambda: read_bytes(folder, "out/view.png"), 30, "the picture")
        corner = self.wait_for_page(program)
        width, height, picture = decode_png(read_bytes(folder, "out/view.png"))
        _, _, screen = self.display.grab()
        # The browser area is exactly as large as the picture: the page's right and bottom
        # edges are where the picture's are.
        self.assertGreater(width, 400)
        self.assertGreater(height, 200)
        mismatches = []
        for y in range(5, height, 23):
            for x in range(5, width, 23):
                on_screen = pixel(screen, corner[0] + x, corner[1] + y)
                if not close_to(on_screen, picture[y][x], 24):
                    mismatches.append(((x, y), picture[y][x], on_screen))
        self.assertEqual(mismatches[:5], [], program.describe())

    def test_the_page_follows_the_browser_area_when_the_window_is_resized(self):
        server, folder, program, corner = self.open_form()
        window = self.display.xdotool("search", "--onlyvisible", "--pid",
                                      program.process.pid).split()[0]
        _, _, width, height = self.display.geometry(window)
        self.display.xdotool("windowsize", window, width + 150, height + 50)
        self.wait_for_requests(server, "/size", 1, 20, program)
        time.sleep(1)
        sizes = [(int(r.param("w")), int(r.param("h"))) for r in server.requests_for("/size")]
        # The whole new width is the page's, and the screen shows it there (the middle of the
        # new strip: the other engine draws a scroll bar at its right edge).
        self.assertEqual(sizes[-1][0], width + 150, sizes)
        deadline = time.monotonic() + 10
        while True:
            edge = pixel(self.display.grab()[2], corner[0] + width + 75, corner[1] + 300)
            if close_to(edge, (255, 255, 255), 8) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertTrue(close_to(edge, (255, 255, 255), 8), edge)

    def test_click_typing_and_enter_reach_the_server(self):
        text = "Grüße, Привет 你好 ok"
        server, folder, program, corner = self.open_form()
        self.display.click(*self.at(corner, TEXT))
        self.display.type(text)
        self.display.key("Return")
        requests = self.wait_for_requests(server, "/submit", 1, 20, program)
        self.assertEqual(requests[0].param("t"), text)
        self.assertEqual(requests[0].param("s"), "one")

    def test_dead_keys_compose_letters_through_the_input_method(self):
        # A keyboard with dead keys and Qt's compose input method, as on a desktop: the letter
        # comes as the input method's text, not as a key of its own.
        subprocess.run(["setxkbmap", "-display", self.display.name, "-layout", "us", "-variant",
                        "intl"], check=True)
        server, folder, program, corner = self.open_form(
            env={"QT_IM_MODULE": "compose", "LC_ALL": "C.UTF-8"})
        self.display.click(*self.at(corner, TEXT))
        self.display.key("dead_acute", "e", "dead_grave", "a", "dead_diaeresis", "u",
                         "dead_circumflex", "o", "dead_acute", "space", "x", "Return")
        requests = self.wait_for_requests(server, "/submit", 1, 20, program)
        self.assertEqual(requests[0].param("t"), "\u00e9\u00e0\u00fc\u00f4'x")

    def test_cut_and_paste_go_through_the_desktops_clipboard(self):
        server, folder, program, corner = self.open_form()
        self.display.click(*self.at(corner, TEXT))
        self.display.type("copy me")
        self.display.key("ctrl+a", "ctrl+x")  # the field is empty, the clipboard has it
        time.sleep(0.5)
        self.display.type("[")
        self.display.key("ctrl+v", "ctrl+v")
        self.display.type("]")
        self.display.key("Return")
        requests = self.wait_for_requests(server, "/submit", 1, 20, program)
        self.assertEqual(requests[0].param("t"), "[copy mecopy me]")

    def test_a_drop_down_opens_from_the_keyboard(self):
        server, folder, program, corner = self.open_form()
        self.display.click(*self.at(corner, TEXT))
        self.display.key("Tab", "space")
        time.sleep(0.5)
        self.display.key("Down", "Return")
        time.sleep(0.3)
        self.display.click(*self.at(corner, SEND))
        requests = self.wait_for_requests(server, "/submit", 1, 20, program)
        self.assertEqual(requests[0].param("s"), "two")

    def test_the_wheel_scrolls_the_page(self):
        server, folder, program, corner = self.open_form()
        self.display.xdotool("mousemove", *self.at(corner, (400, 300)))
        for _ in range(3):
            self.display.xdotool("click", 5)
        self.wait_for_requests(server, "/scrolled", 1, 20, program)
        time.sleep(0.5)
        offsets = [int(r.param("y")) for r in server.requests_for("/scrolled")]
        self.assertGreater(max(offsets), 0, offsets)

    def test_a_drop_down_choice_and_a_chosen_file_reach_the_server(self):
        upload = tempfile.NamedTemporaryFile(prefix="live-upload-", suffix=".txt", delete=False)
        self.addCleanup(os.unlink, upload.name)
        upload.write(b"chosen file contents")
        upload.close()
        server, folder, program, corner = self.open_form(method="post",
                                                         enctype="multipart/form-data")
        # The menu opens with the current option; down skips the group's heading and the
        # disabled option.
        self.display.click(*self.at(corner, SELECT))
        time.sleep(0.5)
        self.display.key("Down", "Down", "Return")
        before = self.display.windows()
        self.display.click(*self.at(corner, FILE))
        if REMOTE:
            # Files chosen here are not on a browser elsewhere's disk: no chooser is offered.
            with self.assertRaises(AssertionError):
                self.display.wait_for_new_window(before, timeout=3)
        else:
            dialog = self.display.wait_for_new_window(before)
            x, y, w, h = self.display.geometry(dialog)
            self.display.xdotool("mousemove", x + w // 2, y + h // 2)
            time.sleep(0.3)
            self.display.xdotool("type", "--delay", 20, upload.name)
            self.display.key("Return")
            time.sleep(1)
        self.display.click(*self.at(corner, SEND))
        requests = self.wait_for_requests(server, "/submit", 1, 20, program)
        body = requests[0].body.decode("utf-8", "replace")
        self.assertRegex(body, r'name="s"\r\n\r\nfour\r\n')
        if REMOTE:
            self.assertRegex(body, r'name="f"; filename=""')
            return
        self.assertRegex(body, r'name="f"; filename="%s"' % re.escape(
            os.path.basename(upload.name)))
        self.assertIn("chosen file contents", body)

    def test_a_confirm_is_shown_and_answered_by_the_person(self):
        for key, answer in (("Return", "true"), ("Escape", "false")):
            with self.subTest(key=key):
                server, folder, program, corner = self.open_form(browser={"Dialogs": "show"})
                before = self.display.windows()
                self.display.click(*self.at(corner, ASK))
                dialog = self.display.wait_for_new_window(before)
                x, y, w, h = self.display.geometry(dialog)
                self.display.xdotool("mousemove", x + w // 2, y + h // 2)
                time.sleep(0.3)
                self.display.key(key)
                requests = self.wait_for_requests(server, "/answer", 1, 20, program)
                self.assertEqual(requests[0].param("r"), answer)
                self.assertIn("Dialog - confirm: Go on? (shown)",
                              [entry.text for entry in read_log(folder)])
                program.terminate()

    def test_a_pages_tooltip_is_shown_as_written_and_loads_nothing_it_names(self):
        place = tempfile.mkdtemp(prefix="tessaro-tips-")
        self.addCleanup(shutil.rmtree, place, True)
        picture = os.path.join(place, "picture.png")
        with open(picture, "wb") as f:
            f.write(solid_png(TIP_COLOUR, 60, 60))
        fifo = os.path.join(place, "fifo")
        os.mkfifo(fifo)
        picture_tip = "<img src='%s'> <b>bold</b>" % picture
        server = self.server()
        server.page("/tips.html", TOOLTIP_PAGE % {
            "picture": html.escape(picture_tip), "fifo": html.escape("<img src='%s'>" % fifo)})
        server.page("/alive", "")
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 0,
                                      "Home": server.url("/tips.html")}, cmd=[])
        program = self.start_on_display(folder)
        corner = self.wait_for_page(program)
        # The other engine shows tooltips in the active window only, as a person's would be.
        window = self.display.xdotool("search", "--onlyvisible", "--pid",
                                      program.process.pid).split()[0]
        self.display.xdotool("windowfocus", "--sync", window)

        def hover(point):
            for nudge in (0, 2):
                self.display.xdotool("mousemove", corner[0] + point[0] + nudge,
                                     corner[1] + point[1] + nudge)
                time.sleep(0.3)

        hover(PICTURE_TIP)
        deadline = time.monotonic() + 15
        tips = []
        while not tips and time.monotonic() < deadline:
            time.sleep(0.3)
            tips = [w for w in self.display.xdotool("search", "--onlyvisible", "--pid",
                                                    program.process.pid).split() if w != window]
        self.assertTrue(tips, "no tooltip appeared\n" + program.describe())
        time.sleep(0.5)  # drawn
        width, height, rows = self.display.grab_window(tips[0])
        # One line of the title's own characters, without the picture it names.
        self.assertIsNone(find_colour(rows, TIP_COLOUR, step=1), program.describe())
        self.assertLess(height, 50)
        self.assertGreater(width, 5 * len(picture_tip))

        hover(FIFO_TIP)
        time.sleep(2)  # the tooltip's turn has come
        self.display.click(*self.at(corner, ALIVE))
        self.wait_for_requests(server, "/alive", 1, 15, program)
        program.terminate()

    def test_the_keys_go_back_where_they_were_when_a_dialog_or_menu_closes(self):
        server = self.server()
        server.page("/focus.html", FOCUS_PAGE)
        # Enter in the address bar opens what was typed: the window's keys reached it.
        cases = [("an alert", ALERT_NOW, "Return", "ctrl+l"),
                 ("an alert while the address bar has the keys", ALERT_LATER, "Return", None),
                 ("a drop-down", DROP_DOWN, "Escape", "ctrl+l")]
        if not REMOTE:  # a browser elsewhere opens no file chooser here
            cases.append(("a file chooser", CHOOSER, "Escape", "ctrl+l"))
        # Without a window manager nothing but the program gives the keys back; with one, the
        # program must not fight it.
        for manager in (False, True):
            if manager:
                self.display.start_window_manager()
            folder = self.folder(browser={"SaveLog": 1, "CmdMode": 0, "Dialogs": "show",
                                          "Home": server.url("/focus.html")}, cmd=[])
            program = self.start_on_display(folder)
            corner = self.wait_for_page(program)
            for number, (what, opener, dismiss, keys) in enumerate(cases):
                with self.subTest(what, window_manager=manager):
                    before = self.display.windows()
                    self.display.click(*self.at(corner, opener))
                    if keys is None:
                        self.display.key("ctrl+l")
                    if opener != DROP_DOWN:
                        box = self.display.wait_for_new_window(before)
                        x, y, w, h = self.display.geometry(box)
                        self.display.xdotool("mousemove", x + w // 2, y + h // 2)
                    time.sleep(0.5)
                    self.display.key(dismiss)
                    time.sleep(0.5)
                    # Back over the page, whose keys they would be otherwise.
                    self.display.xdotool("mousemove", *self.at(corner, (400, 300)))
                    time.sleep(0.3)
                    self.display.key(keys or "ctrl+a")
                    self.display.type("127.0.0.1:%d/focus.html?after=%d" % (server.port, number))
                    self.display.key("Return")
                    self.assertTrue(server.wait_for(lambda rs: any(
                        r.param("after") == str(number) for r in rs), 15),
                        program.describe())
                    corner = self.wait_for_page(program)
            program.terminate()

    @unittest.skipIf(ENGINE == "qt", "the qt engine cancels servers' requests for a login")
    @unittest.skipIf(REMOTE, "a browser elsewhere cancels servers' requests for a login")
    def test_a_servers_login_is_asked_of_the_person(self):
        expected = "Basic " + base64.b64encode(b"anna:s3cret").decode()

        def secret(h):
            if h.headers.get("Authorization") == expected:
                send_body(h, b"<p>welcome</p>")
            else:
                send_body(h, b"", status=401,
                          headers={"WWW-Authenticate": 'Basic realm="members"'})

        server, folder, program, corner = self.open_form()
        server.route("/secret", secret)
        before = self.display.windows()
        self.display.click(*self.at(corner, LOGIN))
        dialog = self.display.wait_for_new_window(before)
        x, y, w, h = self.display.geometry(dialog)
        self.display.xdotool("mousemove", x + w // 2, y + h // 2)
        time.sleep(0.3)
        self.display.type("anna")
        self.display.key("Tab")
        self.display.type("s3cret")
        self.display.key("Return")
        self.assertTrue(server.wait_for(lambda rs: any(
            r.path == "/secret" and r.headers.get("Authorization") == expected for r in rs), 20),
            program.describe())


if __name__ == "__main__":
    unittest.main()

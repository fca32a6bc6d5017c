"""Recording a job: a person uses the shop in the window (real input through xdotool on a
virtual display), Tessaro writes cmd.txt, and the job then replays headless."""

import os
import re
import time
import unittest

from harness import ENGINE, TessaroTestCase, read_bytes
from recording_site import (ADMIN_ADD, ADMIN_ALICE, ADMIN_BACKGROUND, ADMIN_GROUPS,
                            ADMIN_MESSAGE, ADMIN_PASSWORD1, ADMIN_PASSWORD2, ADMIN_SAVE,
                            ADMIN_USERNAME, CONFIRM, GIFT, NEXT, NOTE, ORDER, PAGE, PASSWORD,
                            SAVE, SIZE, USER, WELCOME, serve_admin, serve_shop)
from xdisplay import VirtualDisplay, find_colour

MARK = (255, 0, 255)

EXPECTED = [
    "{start}",
    # Fields by what a person reads: their role and label (or placeholder).
    "await tessaro.type('#login >> role=textbox \"User name\"', 'ann')",
    # A password field has no role; the frame has an id.
    "await tessaro.type('#login >> input[name=\"pw\"]', '<#pw>')",
    "await tessaro.press('#login >> input[name=\"pw\"]', 'Enter')",
    # A wait names the text it waits for.
    "await tessaro.waitFor('#login >> #welcome \"Welcome\"', {{visible: true}})",
    # The option by its text.
    "await tessaro.select('role=combobox \"Size\"', 'Medium')",
    "await tessaro.check('role=checkbox \"Gift wrap\"')",
    "await tessaro.type('role=textbox \"Note\"', 'hi')",
    "await tessaro.saveToPNG('start')",
    # Two buttons say Save: the test attribute tells them apart.
    "await tessaro.click('[data-testid=\"save\"]')",
    "await tessaro.click('order-summary >> role=button \"Confirm\"')",
    "await tessaro.click('role=button \"Order\"')",
    "await tessaro.click('role=link \"Next page\"')",
]


def submissions(server, since=0):
    """What the shop's server was sent, in order: forms, buttons' requests, the second page."""
    return [(r.method, r.path, r.body) for r in server.requests[since:]
            if r.path in ("/login", "/save", "/confirm", "/order", "/second.html")]


def engine(*args):
    """The command line for the engine under test."""
    return list(args) + (["--engine", ENGINE] if ENGINE else [])


@unittest.skipIf(ENGINE == "qt", "the qt engine's page is in the window even offscreen")
class OffscreenRecordingTest(TessaroTestCase):
    def test_offscreen_a_recording_is_refused_and_tells_of_no_run(self):
        folder = self.folder(browser={"SaveLog": 1})

        result = self.run_tessaro(folder, timeout=30, args=engine("--dir", folder, "--record"))

        self.assertEqual(result.returncode, 3, result.describe())
        self.assertEqual(result.stderr, "tessaro: --record needs the page in the window: on the "
                         "chromium engine a display\n")
        # No run began: no summary, no journal, no cmd.txt.
        self.assertEqual(result.stdout, "")
        log_dir = os.path.join(folder, "log")
        self.assertEqual(os.listdir(log_dir) if os.path.isdir(log_dir) else [], [])
        self.assertFalse(os.path.exists(os.path.join(folder, "cmd.txt")))


class RecordingTest(TessaroTestCase):
    def setUp(self):
        super().setUp()
        self.display = VirtualDisplay()
        self.addCleanup(self.display.stop)

    def corner(self, program, colour=MARK, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if program.process.poll() is not None:
                self.fail("tessaro ended\n" + program.describe())
            found = find_colour(self.display.grab()[2], colour)
            if found:
                time.sleep(0.5)
                return found
            time.sleep(0.2)
        self.fail("the page never appeared on the screen\n" + program.describe())

    def click(self, corner, point, settle=0.4):
        self.display.click(corner[0] + point[0], corner[1] + point[1])
        time.sleep(settle)

    def test_a_job_recorded_by_browsing_replays_headless(self):
        server = self.server()
        start = serve_shop(server)
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Home": start},
                             tokens=["user=ann"])
        # The person's own file: CR LF line ends and a byte-order mark, kept as they are.
        with open(os.path.join(folder, "cmd.txt"), "wb") as f:
            f.write(b"\xef\xbb\xbf# my shop job\r\n")

        program = self.start(folder, args=engine("--dir", folder, "--record"),
                             env={"DISPLAY": self.display.name, "QT_QPA_PLATFORM": None,
                                  "WAYLAND_DISPLAY": None})
        corner = self.corner(program)
        time.sleep(0.5)  # the page's own made-up click and input
        self.click(corner, USER)
        self.display.type("ann")
        self.click(corner, PASSWORD)
        self.display.type("s3cret")
        self.display.key("Return")
        server.wait_for(lambda requests: any(r.path == "/login" for r in requests), 10)
        time.sleep(0.5)
        self.display.key("ctrl+alt+w")
        time.sleep(0.3)
        self.click(corner, WELCOME)
        self.click(corner, SIZE, settle=0.8)
        self.display.key("Down", "Return")
        time.sleep(0.3)
        self.click(corner, GIFT)
        self.click(corner, NOTE)
        self.display.type("hi")
        time.sleep(0.3)
        self.display.key("ctrl+alt+p")
        time.sleep(0.3)
        self.click(corner, SAVE)
        self.click(corner, CONFIRM)
        self.click(corner, ORDER, settle=1.5)
        self.click(corner, NEXT, settle=1.5)
        self.display.key("ctrl+alt+s")
        result = program.wait(30)
        recorded = submissions(server)

        self.assertEqual(result.returncode, 0, program.describe())
        data = read_bytes(folder, "cmd.txt")
        self.assertTrue(data.startswith(b"\xef\xbb\xbf# my shop job\r\n"), data)
        self.assertNotIn(b"s3cret", data)
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""))
        lines = data.decode("utf-8-sig").split("\r\n")
        self.assertEqual(lines[0], "# my shop job")
        self.assertRegex(lines[1], r"^# Recorded on \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertEqual(lines[2:], [line.format(start=start) for line in EXPECTED] + [""],
                         program.describe())
        tokens = read_bytes(folder, "token.txt").decode("utf-8-sig").split("\r\n")
        self.assertEqual(tokens[:2], ["user=ann", "pw=s3cret"])
        # The page's own click happened, and is no step.
        self.assertEqual(len(server.requests_for("/auto")), 1)
        self.assertEqual(recorded, [
            ("POST", "/login", b"user=ann&pw=s3cret"),
            ("POST", "/save", b"first"),
            ("POST", "/confirm", b"confirmed"),
            ("POST", "/order", b"size=m&gift=on&note=hi"),
            ("GET", "/second.html", b""),
        ])

        # The same job, headless: the same submissions, and the picture.
        seen = len(server.requests)
        replay = self.run_tessaro(folder, timeout=60,
                                  args=engine("--dir", folder, "-platform", "offscreen"))
        self.assertEqual(replay.returncode, 0, replay.describe())
        self.assertEqual(submissions(server, seen), recorded)
        self.assertTrue(read_bytes(folder, "out/start.png").startswith(b"\x89PNG"))


    def choose_in_dialog(self, corner, point, *typed):
        """Clicks a file input and types each text into the file dialog that opens, with
        Return after each (a folder's path opens it, names choose files)."""
        before = self.display.windows()
        self.click(corner, point)
        dialog = self.display.wait_for_new_window(before)
        x, y, w, h = self.display.geometry(dialog)
        self.display.xdotool("mousemove", x + w // 2, y + h // 2)
        time.sleep(0.3)
        for text in typed:
            self.display.xdotool("type", "--delay", 20, text)
            self.display.key("Return")
            time.sleep(0.8)

    def test_a_recording_makes_the_command_file_it_is_missing_without_an_error(self):
        folder = self.folder(browser={"SaveLog": 1})
        program = self.start(folder, args=engine("--dir", folder, "--record"),
                             env={"DISPLAY": self.display.name, "QT_QPA_PLATFORM": None,
                                  "WAYLAND_DISPLAY": None})
        program.wait_for_log(lambda log: any(t.startswith("Record - recording into") for t in log),
                             30)
        program.wait_until(program.handles_sigterm, 10, "SIGTERM handler")

        result = program.terminate()

        self.assertExitedCleanly(result)
        self.assertNotIn("LoadCmdFile", result.stderr + "\n".join(result.log))

    def test_files_chosen_for_an_upload_are_recorded_and_replay(self):
        server = self.server()
        server.page("/files.html", PAGE % ("files", """
            <form action="/files" method="post" enctype="multipart/form-data">
              <input type="file" id="cv" name="cv"
                     style="position:absolute;left:60px;top:0;width:300px;height:30px">
              <input type="file" id="photos" name="photos" multiple
                     style="position:absolute;left:60px;top:50px;width:300px;height:30px">
              <button id="send" style="position:absolute;left:60px;top:100px;width:80px;
                                       height:30px">Send</button>
            </form>"""))
        server.page("/files", PAGE % ("sent", "thanks"))
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1,
                                      "Home": server.url("/files.html")})
        os.makedirs(os.path.join(folder, "docs"))
        for name, data in (("a.txt", b"photo a"), ("b.txt", b"photo b")):
            with open(os.path.join(folder, "docs", name), "wb") as f:
                f.write(data)
        outside = self.folder()
        with open(os.path.join(outside, "cv.txt"), "wb") as f:
            f.write(b"my cv")

        program = self.start(folder, args=engine("--dir", folder, "--record"),
                             env={"DISPLAY": self.display.name, "QT_QPA_PLATFORM": None,
                                  "WAYLAND_DISPLAY": None})
        corner = self.corner(program)
        self.choose_in_dialog(corner, (210, 15), os.path.join(outside, "cv.txt"))
        self.choose_in_dialog(corner, (210, 65), os.path.join(folder, "docs"),
                              '"a.txt" "b.txt"')
        self.click(corner, (100, 115), settle=1.5)
        self.display.key("ctrl+alt+s")
        result = program.wait(30)

        self.assertEqual(result.returncode, 0, program.describe())
        lines = read_bytes(folder, "cmd.txt").decode("utf-8").splitlines()
        self.assertEqual(lines[2:], [
            "await tessaro.upload('#cv', 'uploads/cv.txt')",
            "await tessaro.upload('#photos', ['docs/a.txt', 'docs/b.txt'])",
            "await tessaro.click('role=button \"Send\"')"], program.describe())
        self.assertEqual(read_bytes(folder, "uploads/cv.txt"), b"my cv")
        self.assertIn("Record - copied %s to uploads/cv.txt" % os.path.join(outside, "cv.txt"),
                      result.log)

        # The replay sends the same files.
        recorded = server.requests_for("/files")[0].body
        seen = len(server.requests)
        replay = self.run_tessaro(folder, timeout=60,
                                  args=engine("--dir", folder, "-platform", "offscreen"))
        self.assertEqual(replay.returncode, 0, replay.describe())
        replayed = [r for r in server.requests[seen:] if r.path == "/files"][0].body
        for part in (b"my cv", b"photo a", b"photo b", b'filename="cv.txt"'):
            self.assertIn(part, recorded)
            self.assertIn(part, replayed)

    def test_selectors_chosen_for_each_kind_of_element(self):
        server = self.server()
        server.page("/side.html", "<!doctype html><body style='margin:0'>"
                    "<button style='position:absolute;left:0;top:0;width:100px;height:30px'>"
                    "Inside</button></body>")
        row = "position:absolute;left:60px;width:100px;height:30px;top:%dpx"
        server.page("/choice.html", """<!doctype html><html><head><style>
            body{margin:0}#mark{position:absolute;left:0;top:0;width:40px;height:40px;
            background:#f0f}p{margin:0}</style></head><body><div id="mark"></div>
            <button data-testid="buy" id="buy" style="%s">Buy</button>
            <button id="btn-48213" name="go" style="%s;background:#00f"></button>
            <p id="more1"><a href="#1">More</a><a href="#more">More</a></p>
            <p id="more2" style="%s;width:200px"><a href="#more">More</a>
              <a href="#more" style="margin-left:30px">More</a></p>
            <iframe name="side" src="/side.html" style="%s;border:0"></iframe>
            <x-card id="card" style="display:block;%s"></x-card>
            <input type="password" id="secret" style="%s">
            <script>
              customElements.define('x-card', class extends HTMLElement {
                constructor() {
                  super();
                  this.attachShadow({mode: 'open'}).innerHTML =
                      '<button style="width:100px;height:30px">OK</button>';
                }
              });
              // The page's own click and typing: made up, not recorded.
              setInterval(() => {
                document.getElementById('buy').click();
                document.getElementById('secret').dispatchEvent(new Event('input'));
              }, 200);
            </script></body></html>""" % tuple(row % (50 * i) for i in range(1, 7)))
        folder = self.folder(browser={"SaveLog": 1, "Home": server.url("/choice.html")})
        # (what, where from the mark, text typed, the lines written)
        cases = [
            ("a test attribute before an id", (110, 65), None,
             ["await tessaro.click('[data-testid=\"buy\"]')"]),
            # No text, no label: the id, which looks generated, is passed over for the name.
            ("a generated-looking id is passed over", (110, 115), None,
             ["await tessaro.click('button[name=\"go\"]')"]),
            ("duplicate texts and links: a path from a unique ancestor, said to be one",
             (145, 165), None,
             ["# The next step's selector depends on the page's layout: nothing else names its "
              "element alone",
              "await tessaro.click('#more2 > a:nth-of-type(2)')"]),
            ("a frame", (110, 215), None,
             ["await tessaro.click('iframe[name=\"side\"] >> role=button \"Inside\"')"]),
            ("a shadow root", (110, 265), None,
             ["await tessaro.click('#card >> role=button \"OK\"')"]),
            ("a password", (110, 315), "hunter2",
             ["await tessaro.type('#secret', '<#secret>')"]),
        ]
        program = self.start(folder, args=engine("--dir", folder, "--record"),
                             env={"DISPLAY": self.display.name, "QT_QPA_PLATFORM": None,
                                  "WAYLAND_DISPLAY": None})
        corner = self.corner(program)
        time.sleep(0.5)
        # A click on the page's background does nothing: no step.
        self.click(corner, (600, 400))
        for what, point, text, _ in cases:
            self.click(corner, point)
            if text:
                self.display.type(text)
        time.sleep(0.5)  # the last key's report reaches the program, as a person's would
        self.display.key("ctrl+alt+s")
        self.assertEqual(program.wait(30).returncode, 0, program.describe())

        data = read_bytes(folder, "cmd.txt")
        steps = data.decode("utf-8").split("\n")[2:-1]
        for what, _, _, expected in cases:
            with self.subTest(what):
                self.assertEqual(steps[:len(expected)], expected)
            steps = steps[len(expected):]
        self.assertEqual(steps, [], data)
        self.assertNotIn(b"hunter2", data)
        self.assertIn("secret=hunter2", read_bytes(folder, "token.txt").decode("utf-8-sig"))

    def test_an_administration_site_is_recorded_by_what_a_person_reads_and_replays(self):
        """Links by a unique address where their texts repeat, fields by their labels,
        options by their texts unless a text is another option's value, a wait for a message
        by its text, nothing for a click on a form's background; passwords from the
        environment. Every selector written names its element alone, and the job replays."""
        server = self.server()
        index = serve_admin(server)
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Home": index})
        program = self.start(folder, args=engine("--dir", folder, "--record", "--env-passwords"),
                             env={"DISPLAY": self.display.name, "QT_QPA_PLATFORM": None,
                                  "WAYLAND_DISPLAY": None})
        corner = self.corner(program)
        self.click(corner, ADMIN_ADD, settle=1.5)
        corner = self.corner(program)
        self.click(corner, ADMIN_USERNAME)
        self.display.type("alice")
        self.click(corner, ADMIN_PASSWORD1)
        self.display.type("Tr0ub4dor&3")
        self.click(corner, ADMIN_PASSWORD2)
        self.display.type("Tr0ub4dor&3")
        # Editors, then the option whose text is "9" (another's value) as well.
        self.click(corner, ADMIN_GROUPS)
        self.display.key("shift+Down")
        time.sleep(0.3)
        self.click(corner, ADMIN_BACKGROUND)
        self.click(corner, ADMIN_SAVE, settle=1.5)
        corner = self.corner(program)
        self.display.key("ctrl+alt+w")
        time.sleep(0.3)
        self.click(corner, ADMIN_MESSAGE)
        self.click(corner, ADMIN_ALICE, settle=1.5)
        self.display.key("ctrl+alt+s")
        result = program.wait(30)

        self.assertEqual(result.returncode, 0, program.describe())
        data = read_bytes(folder, "cmd.txt")
        self.assertNotIn(b"Tr0ub4dor", data)
        self.assertEqual(data.decode("utf-8").split("\n")[1:], [
            index,
            "await tessaro.click('a[href=\"/admin/auth/user/add/\"]')",
            "await tessaro.type('role=textbox \"Username:\"', 'alice')",
            "await tessaro.type('label=\"Password:\"', __GV['env:TESSARO_PASSWORD1'])",
            "await tessaro.type('label=\"Password confirmation:\"', __GV['env:TESSARO_PASSWORD1'])",
            "await tessaro.select('role=listbox \"Groups:\"', 'Editors')",
            "await tessaro.select('role=listbox \"Groups:\"', ['Editors', '12'])",
            "await tessaro.click('role=button \"Save\"')",
            "await tessaro.waitFor('li \"The user \u201calice\u201d was added successfully. You "
            "may edit it again below.\"', {visible: true})",
            "await tessaro.click('role=link \"alice\"')",
            ""], program.describe())
        names = "Passwords to set in the environment for the replay: TESSARO_PASSWORD1"
        self.assertIn(names + "\n", result.stdout)
        self.assertIn("Record - passwords to set in the environment for the replay: "
                      "TESSARO_PASSWORD1", result.log)
        self.assertNotIn(b"Tr0ub4dor", read_bytes(folder, "token.txt"))
        for line in result.log:
            self.assertNotIn("Tr0ub4dor", line)
        added = server.requests_for("/admin/auth/user/add/")[-1].body
        self.assertEqual(added, b"csrfmiddlewaretoken=k3y&username=alice&password1=Tr0ub4dor%263"
                                b"&password2=Tr0ub4dor%263&groups=9&groups=12&_save=Save")

        # Headless, the password from the environment: the same form sent, the same pages.
        seen = len(server.requests)
        replay = self.run_tessaro(folder, timeout=60,
                                  args=engine("--dir", folder, "-platform", "offscreen"),
                                  env={"TESSARO_PASSWORD1": "Tr0ub4dor&3"})
        self.assertEqual(replay.returncode, 0, replay.describe())
        replayed = [r for r in server.requests[seen:] if r.method == "POST"]
        self.assertEqual([r.body for r in replayed], [added])
        self.assertEqual(len(server.requests_for("/admin/auth/user/3/change/")), 2)


if __name__ == "__main__":
    unittest.main()

"""What a run tells a scheduler: every step's outcome in the journal, the progress lines, the
JUnit report, the exit status, StopOnError, dialogs nobody can see, and --check."""

import json
import os
import re
import signal
import socket
import subprocess
import time
import unittest
import xml.etree.ElementTree as ElementTree

from harness import ENGINE, TESSARO_BIN, TessaroTestCase, engine_args, read_bytes, read_journal, send_body

PAGE = "<!doctype html><html><head><title>%s</title></head><body>%s</body></html>"
HANG = "await new Promise(() => {})"


def closed_port():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def steps_of(journal):
    return [r for r in journal if r["type"] == "step"]


class OutcomeTest(TessaroTestCase):
    def test_each_way_a_step_fails_is_journaled_and_the_run_exits_1(self):
        server = self.server()
        server.page("/ok.html", PAGE % ("ok", "ok"))
        server.page("/missing.html", PAGE % ("missing", "not here"), status=404)
        # No eval for this page: a step that does not compile must still fail at once.
        server.page("/csp.html", PAGE % ("csp", "strict"),
                    headers={"Content-Security-Policy": "script-src 'self'"})
        server.never_ending_page("/slow.html", "<!doctype html><title>slow</title>")
        # RunProgram's own failure on a browser elsewhere too.
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Timeout": 4000,
                                      "RemoteRunProgram": 1})
        blocker = os.path.join(folder, "blocker")  # a file where a folder is wanted
        with open(blocker, "w") as f:
            f.write("x")
        # (step, expected outcome, a pattern its reason must match)
        table = [
            (server.url("/ok.html"), "done", None),
            (server.url("/csp.html"), "done", None),
            ("wait 1000", "failed", r"^SyntaxError: Unexpected number$"),
            ("throw new Error('boom')", "failed", r"^Error: boom$"),
            ("await Promise.reject(new Error('nope'))", "failed", r"^Error: nope$"),
            ("http://127.0.0.1:%d/" % closed_port(), "failed", r"^net::ERR_CONNECTION_REFUSED$"),
            (server.url("/missing.html"), "failed", r"^HTTP 404$"),
            ("include gone.js", "failed", r"gone\.js"),
            ("external.SaveToPNG(%s)" % json.dumps(blocker + "/shot"), "failed",
             r"^SaveToPNG %s: cannot create folder" % re.escape(blocker + "/shot")),
            ("external.RunProgram('no-such-program', '')", "failed",
             r"^RunProgram %s: no such file$" % re.escape(os.path.join(folder, "no-such-program"))),
            (server.url("/slow.html"), "timed out", r"^still waiting after 4000 ms$"),
            (server.url("/ok.html"), "done", None),
            (HANG, "renderer died", r"renderer"),
            (server.url("/ok.html"), "done", None),
        ]
        with open(os.path.join(folder, "cmd.txt"), "w") as f:
            f.write("".join(step + "\n" for step, _, _ in table))
        junit = os.path.join(folder, "report.xml")
        # On the engine under test: a command line of the test's own names it.
        engine = engine_args()
        program = self.start(folder, ["--dir", folder, "--junit", junit] + engine)
        program.wait_for_log("Advance - CallJS=" + HANG, 60)
        program.wait_until(lambda: program.renderer_pids(), 10, "renderer process")
        for pid in program.renderer_pids():
            os.kill(pid, signal.SIGKILL)
        result = program.wait(30)

        self.assertExitStatus(result, 1)
        journal = read_journal(folder)
        steps = steps_of(journal)
        self.assertEqual(len(steps), len(table), result.describe())
        for record, (step, outcome, reason) in zip(steps, table):
            with self.subTest(step=step):
                # An include step's text is its file name.
                self.assertEqual(record["text"], re.sub(r"^include ", "", step))
                self.assertEqual(record["outcome"], outcome, record)
                if reason:
                    self.assertRegex(record.get("reason", ""), reason, record)
        self.assertEqual(steps[6]["httpStatus"], 404)
        self.assertEqual([r["line"] for r in steps], list(range(1, len(table) + 1)))
        # The run's first and last lines.
        self.assertEqual(journal[0]["type"], "run")
        self.assertEqual(journal[0]["settings"]["Timeout"], 4000)
        self.assertEqual(journal[-1]["type"], "end")
        self.assertEqual(journal[-1]["exitStatus"], 1)
        actions = [r for r in journal if r["type"] == "action"]
        self.assertEqual([(a["step"], a["outcome"]) for a in actions], [(9, "failed"), (10, "failed")],
                         actions)
        # One progress line per step, then the summary.
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), len(table) + 1, result.stdout)
        self.assertEqual(lines[2], "[3/14] script wait 1000 \u2014 failed %d ms: SyntaxError: "
                         "Unexpected number" % steps[2]["durationMs"])
        self.assertRegex(lines[-1], r"^14 steps: 4 done, 8 failed, 1 timed out, 1 renderer died"
                         r" \u2014 exit status 1 after [\d.]+ s$")
        # The report a CI system reads.
        suite = ElementTree.parse(junit).getroot()
        self.assertEqual(suite.tag, "testsuites")
        cases = suite.findall("testsuite/testcase")
        self.assertEqual(len(cases), len(table))
        self.assertEqual(suite.get("failures"), "10")
        for case, (_, outcome, _) in zip(cases, table):
            self.assertTrue(case.get("name") and case.get("classname") and case.get("time"))
            self.assertEqual(case.find("failure") is not None, outcome != "done", case.get("name"))

    def test_an_action_that_fails_after_its_step_fails_the_run_where_people_look(self):
        server = self.server()
        server.page("/ok.html", PAGE % ("ok", "ok"))

        def late_404(h):
            server.stopping.wait(1.5)
            send_body(h, b"gone", status=404)
        server.route("/late", late_404)
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                             cmd=[server.url("/ok.html"),
                                  "external.DownloadFile(%s, 'late.bin')" %
                                  json.dumps(server.url("/late")), "sleep 10"])
        junit = os.path.join(folder, "report.xml")
        result = self.run_tessaro(folder, timeout=60, args=["--dir", folder, "--junit", junit] +
                                  engine_args())

        self.assertExitStatus(result, 1)
        journal = read_journal(folder)
        self.assertEqual({r["outcome"] for r in steps_of(journal)}, {"done"})
        actions = [r for r in journal if r["type"] == "action"]
        self.assertEqual([(a["step"], a["name"], a["outcome"]) for a in actions],
                         [(2, "DownloadFile", "failed")])
        self.assertEqual((journal[-1]["actionsFailed"], journal[-1]["exitStatus"]), (1, 1))
        self.assertRegex(result.stdout.splitlines()[-1],
                         r"^3 steps: 3 done; 1 action failed \u2014 exit status 1 after ")
        suite = ElementTree.parse(junit).getroot().find("testsuite")
        self.assertEqual((suite.get("tests"), suite.get("failures")), ("4", "1"))
        failed = [c for c in suite.findall("testcase") if c.find("failure") is not None]
        self.assertEqual([(c.get("classname"), c.get("name")) for c in failed],
                         [("cmd.txt:2", "DownloadFile " + os.path.join(folder, "out", "late.bin"))])

    def test_steps_on_a_page_that_cannot_run_them_fail_at_once_and_say_why(self):
        server = self.server()
        server.page("/ok.html", PAGE % ("ok", "ok"))
        server.page("/scriptless.html", PAGE % ("no scripts", "x"),
                    headers={"Content-Security-Policy": "sandbox"})
        # (address, its step's outcome and reason, the reason of every step after it)
        pages = [
            ("http://127.0.0.1:%d/" % closed_port(), "failed", "net::ERR_CONNECTION_REFUSED",
             "the page did not load: net::ERR_CONNECTION_REFUSED"),
            ("http://nowhere.invalid/", "failed", "net::ERR_NAME_NOT_RESOLVED",
             "the page did not load: net::ERR_NAME_NOT_RESOLVED"),
            ("http://127.0.0.1:9/", "failed", "net::ERR_UNSAFE_PORT",
             "the page did not load: net::ERR_UNSAFE_PORT"),
            # A document that runs no scripts has no page script either.
            (server.url("/scriptless.html"), "done", None, "the page has no page API"),
        ]
        after = ["throw new Error('should fail')", "external.SaveToPNG('shot')", "include a.js"]
        cmd = []
        for url, _, _, _ in pages:
            cmd += [url] + after
        cmd += [server.url("/ok.html"), "document.title = 'back'"]
        # No time-out: a step handed to a page that cannot end it would hold the run for ever.
        # No failure pictures: out/ stays empty unless a step wrote to it.
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Timeout": 0,
                                      "LoadEndJS": "end.js", "CaptureOnFailure": 0},
                             cmd=cmd, includes={"a.js": "window.a = 1;\n",
                                                "end.js": "window.end = 1;\n"})

        result = self.run_tessaro(folder, timeout=90)

        self.assertExitStatus(result, 1)
        expected = []
        for url, outcome, reason, why in pages:
            expected.append((url, outcome, reason))
            expected += [(step, "failed", why) for step in after]
        expected += [(server.url("/ok.html"), "done", None), ("document.title = 'back'", "done",
                                                              None)]
        steps = steps_of(read_journal(folder))
        self.assertEqual([(r["text"] if r["kind"] != "include" else "include " + r["text"],
                           r["outcome"], r.get("reason")) for r in steps], expected,
                         result.describe())
        self.assertEqual([r["httpStatus"] for r in steps if r["kind"] == "url"],
                         [0, 0, 0, 200, 200])
        self.assertFalse(os.path.exists(os.path.join(folder, "out")), result.describe())
        for _, _, _, why in pages:
            self.assertLogInOrder(result, ["Chromium1LoadEnd", "IncludeJS end.js refused: " + why,
                                           "Advance - CallJS refused: " + why,
                                           "IncludeJS a.js refused: " + why])
        self.assertFalse([t for t in result.log if t.startswith("excmd.stepFail")],
                         result.describe())

    def test_a_run_with_every_step_done_exits_0_with_a_whole_journal(self):
        server = self.server()
        server.page("/ok.html", PAGE % ("ok", "ok"))
        folder = self.folder(browser={"CmdMode": 1, "Quit": 1},
                             cmd=[server.url("/ok.html"), "sleep 10", "document.title = 'x'",
                                  "external.SaveToPNG('shot')"])
        result = self.run_tessaro(folder, timeout=30,
                                  args=["--dir", folder, "--quiet"] + engine_args())

        self.assertExitedCleanly(result)
        self.assertEqual(result.stdout, "")
        journal = read_journal(folder)
        self.assertEqual([r["type"] for r in journal],
                         ["run", "step", "step", "step", "action", "step", "end"])
        self.assertEqual({r["outcome"] for r in steps_of(journal)}, {"done"})
        self.assertEqual((journal[-1]["exitStatus"], journal[-1]["done"]), (0, 4))
        # Written whatever SaveLog says: this run's day log stays empty.
        for name in os.listdir(os.path.join(folder, "log")):
            if not name.startswith("run-"):
                self.assertEqual(read_bytes(folder, "log/" + name), b"", name)

    def test_stop_on_error_skips_the_rest_and_closes(self):
        server = self.server()
        server.page("/ok.html", PAGE % ("ok", "ok"))
        # No Quit: StopOnError alone ends the run.
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "StopOnError": 1},
                             cmd=[server.url("/ok.html"), "throw new Error('first')",
                                  "await fetch('/never')", server.url("/ok.html")])
        result = self.run_tessaro(folder, timeout=30)

        self.assertExitStatus(result, 1)
        self.assertEqual([(r["outcome"], r.get("reason")) for r in steps_of(read_journal(folder))],
                         [("done", None), ("failed", "Error: first"),
                          ("skipped", "not reached: an earlier step failed"),
                          ("skipped", "not reached: an earlier step failed")])
        self.assertEqual(server.requests_for("/never"), [])
        self.assertEqual(len(server.requests_for("/ok.html")), 1)

    def test_dialogs_nobody_can_see_are_answered_and_logged(self):
        server = self.server()
        server.page("/ok.html", PAGE % ("ok", "ok"))
        ask = ("alert('hello'); const c = confirm('sure?'); const p = prompt('name?', 'bob');"
               " await fetch('/answers?c=' + c + '&p=' + p)")
        for setting, confirmed, prompted, given in (
                (None, "true", "bob", "accepted"), ("dismiss", "false", "null", "dismissed")):
            with self.subTest(setting=setting):
                browser = {"SaveLog": 1, "CmdMode": 1, "Quit": 1}
                if setting:
                    browser["Dialogs"] = setting
                folder = self.folder(browser=browser, cmd=[server.url("/ok.html"), ask])
                result = self.run_tessaro(folder, timeout=30)

                self.assertExitedCleanly(result)
                answers = server.requests_for("/answers")[-1]
                self.assertEqual((answers.param("c"), answers.param("p")),
                                 (confirmed, prompted))
                self.assertLogInOrder(result, ["Dialog - alert: hello (accepted)",
                                               "Dialog - confirm: sure? (%s)" % given,
                                               "Dialog - prompt: name? (%s)" % given])
                dialogs = [r for r in read_journal(folder) if r["type"] == "dialog"]
                self.assertEqual([(d["kind"], d["answer"], d["step"]) for d in dialogs],
                                 [("alert", "accepted", 2), ("confirm", given, 2),
                                  ("prompt", given, 2)])

    def test_sigterm_while_the_browser_starts_ends_the_run_as_interrupted(self):
        # Sent as soon as the journal exists: the browser is still starting, nothing has run.
        server = self.server()
        server.page("/ok.html", PAGE % ("ok", "ok"))
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                             cmd=[server.url("/ok.html")])
        program = self.start(folder, ["--dir", folder] + engine_args())
        log_dir = os.path.join(folder, "log")
        program.wait_until(lambda: os.path.isdir(log_dir) and any(
            n.startswith("run-") for n in os.listdir(log_dir)), 30, "the journal")
        result = program.terminate()

        self.assertExitStatus(result, 4)
        end = read_journal(folder)[-1]
        self.assertEqual((end["type"], end["skipped"], end["done"], end["exitStatus"]),
                         ("end", 1, 0, 4))

    def test_sigterm_mid_run_interrupts_the_step_exits_4_and_keeps_the_tokens(self):
        server = self.server()
        server.page("/ok.html", PAGE % ("ok", "ok"))
        # Without a failure before it, an interrupted run exits 4; after one, 1: something
        # failed, whatever ended the run.
        for earlier, status in (("external.SetGlobalVar('tok_seen', 'yes')", 4),
                                ("throw new Error('first')", 1)):
            with self.subTest(status=status):
                folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                                     tokens=["keep=me"],
                                     cmd=[server.url("/ok.html"), earlier, HANG, "later()"])
                junit = os.path.join(folder, "report.xml")
                program = self.start(folder, ["--dir", folder, "--junit", junit] +
                                     engine_args())
                program.wait_for_log("Advance - CallJS=" + HANG, 30)
                program.wait_until(program.handles_sigterm, 10, "SIGTERM handler")
                result = program.terminate()

                self.assertExitStatus(result, status)
                if status == 4:
                    token_text = read_bytes(folder, "token.txt").decode("utf-8-sig")
                    self.assertEqual(token_text, "keep=me\r\ntok_seen=yes\r\n")
                journal = read_journal(folder)
                steps = steps_of(journal)
                # The reason, and the log, name the signal.
                self.assertEqual([(r["outcome"], r.get("reason")) for r in steps[2:]],
                                 [("interrupted", "SIGTERM"), ("skipped", "not reached: SIGTERM")])
                self.assertLogContains(result, "FormClose - SIGTERM received: the run ends")
                end = journal[-1]
                self.assertEqual((end["interrupted"], end["skipped"], end["exitStatus"]),
                                 (1, 1, status))
                lines = result.stdout.splitlines()
                self.assertRegex(lines[2], r"^\[3/4\] script %s \u2014 interrupted \d+ ms: "
                                 r"SIGTERM$" % re.escape(HANG))
                self.assertRegex(lines[-1], r"^4 steps: .*1 interrupted, 1 skipped \u2014 exit "
                                 r"status %d " % status)
                suite = ElementTree.parse(junit).getroot().find("testsuite")
                self.assertEqual(suite.get("errors"), "1")
                cases = suite.findall("testcase")
                self.assertEqual(cases[2].find("error").get("type"), "interrupted")
                self.assertIsNotNone(cases[3].find("skipped"))
                # What the strict schema asks for, in its order.
                self.assertEqual([child.tag for child in suite],
                                 ["properties"] + ["testcase"] * 4 + ["system-out", "system-err"])
                self.assertEqual(suite.get("hostname"), socket.gethostname())
                properties = {p.get("name"): p.get("value") for p in suite.find("properties")}
                self.assertEqual(properties, {"engine": journal[0]["engine"],
                                              "engineVersion": journal[0]["engineVersion"],
                                              "tessaroVersion": journal[0]["version"],
                                              "folder": journal[0]["folder"]})


def offscreen_environment():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    return env


class CheckTest(TessaroTestCase):
    def check(self, folder, timeout=60):
        # As an unattended run would be checked: without a display.
        done = subprocess.run([TESSARO_BIN, "--dir", folder, "--check"], capture_output=True,
                              text=True, timeout=timeout, env=offscreen_environment(),
                              stdin=subprocess.DEVNULL)
        lines = done.stdout.replace(folder + "/", "").splitlines()
        # Which engine a run would use comes first, and is no finding.
        self.assertTrue(lines and lines[0].startswith("tessaro: Engine: "), done.stdout)
        return done.returncode, lines[1:], done.stderr

    def test_check_always_ends(self):
        server = self.server()
        server.page("/a.html", "<title>a</title>")
        closing = {"CmdMode": 1, "Quit": 1}
        busy = self.folder(browser={"SaveLog": 1, "Home": server.url("/a.html")})
        running = self.start(busy)
        running.wait_for_log("IncludeJS ", 30)
        cases = [
            ("urls and pauses", self.folder(browser=closing, cmd=["http://127.0.0.1/", "sleep 5"]),
             0, []),
            ("empty command file", self.folder(browser=closing, cmd=[]), 0, []),
            ("comments only", self.folder(browser=closing, cmd=["# nothing", "#here"]), 0, []),
            ("no command file", self.folder(browser={"Quit": 1}), 1,
             ["offscreen, nothing runs and this run will never close: set CmdMode=1 and "
              "Quit=1"]),
            ("a folder another run is using", busy, 1,
             ["offscreen, nothing runs and this run will never close: set CmdMode=1 and "
              "Quit=1"]),
            ("a script step", self.folder(browser=closing, cmd=["x = 1"]), 0, []),
        ]
        for name, folder, status, findings in cases:
            with self.subTest(name):
                started = time.monotonic()
                got_status, lines, _ = self.check(folder, timeout=60)
                self.assertLess(time.monotonic() - started, 30)
                expected = ["config.ini: " + f for f in findings] + (
                    ["tessaro: %d finding%s" % (len(findings), "" if len(findings) == 1 else "s")]
                    if findings else ["tessaro: nothing wrong found in "])
                self.assertEqual((got_status, lines), (status, expected))
        self.assertExitedCleanly(running.terminate())

    def test_check_reports_what_will_go_wrong(self):
        folder = self.folder(
            browser={"CmdMode": 1, "Timout": 5000, "Quit": "true", "Timeout": "5s",
                     "Retries": -2, "CaptureOnFailure": 2},
            tokens=["pw=it's"],
            cmd=["http://127.0.0.1/ok.html", "wait 1000", "htp://example.com",
                 "x = '<#pw>'", "include gone.js", "go('<#nobody>')", "sleep 1s", "done()",
                 "go('<#env:TESSARO_E2E_UNSET>')"])
        status, lines, stderr = self.check(folder)

        self.assertEqual(status, 1, lines)
        self.assertEqual(lines, [
            "tessaro: the job reads the environment variables TESSARO_E2E_UNSET",
            "cmd.txt:2: does not compile: SyntaxError: Unexpected number",
            "cmd.txt:3: htp://example.com runs as a script, not as an address: only lines that "
            "start with http:// or https:// are loaded",
            "cmd.txt:3: does not compile: SyntaxError: Unexpected token '}'",
            "cmd.txt:4: does not compile with its tags expanded: SyntaxError: Unexpected "
            "identifier",
            "cmd.txt:5: the include file include/gone.js does not exist",
            "cmd.txt:6: no token in token.txt defines <#nobody>: it is left out",
            "cmd.txt:7: \"1s\" is not a whole number of milliseconds: this pause lasts 0 ms",
            "cmd.txt:9: the environment variable TESSARO_E2E_UNSET is not set: this step, which "
            "uses <#env:TESSARO_E2E_UNSET>, will fail",
            "config.ini:3: [Browser] Timout is not a key Tessaro knows (did you mean Timeout?)",
            "config.ini:4: Quit=true is not a whole number: Quit is 0, its default",
            "config.ini:4: offscreen, this run will never close: set Quit=1",
            "config.ini:5: Timeout=5s is not a whole number: Timeout is 0, its default",
            "config.ini:6: Retries=-2 is less than 0: no step is tried again",
            "config.ini:7: CaptureOnFailure=2 turns CaptureOnFailure off: only 1 turns it on",
            "tessaro: 14 findings",
        ])
        # Nothing ran and nothing was written: no log, no profile.
        self.assertEqual(sorted(os.listdir(folder)), ["cmd.txt", "config.ini", "include",
                                                      "token.txt"])
        self.assertEqual(stderr, "")

    def test_check_of_a_sound_folder_exits_0(self):
        folder = self.folder(browser={"CmdMode": 1, "Quit": 1}, tokens=["who=bob"],
                             cmd=["http://127.0.0.1/<#who>.html", "include ok.js",
                                  "await go('<#who>') // a comment", "sleep 100"],
                             includes={"ok.js": "window.ok = true;\n"})
        status, lines, _ = self.check(folder)
        self.assertEqual((status, lines), (0, ["tessaro: nothing wrong found in "]))


if __name__ == "__main__":
    unittest.main()

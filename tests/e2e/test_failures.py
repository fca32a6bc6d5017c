"""Runs that help when they fail: a picture of every step that fails or times out, named in the
journal and attached in the JUnit report, and URL steps tried again when their load failed for a
reason outside the job."""

import os
import signal
import socket
import unittest
import xml.etree.ElementTree as ElementTree

from harness import ENGINE, TessaroTestCase, read_journal, send_body
from test_actions import decode_png

PAGE = "<!doctype html><html><head><title>%s</title>%s</head><body>%s</body></html>"
# A page all green: its picture is easy to tell from an error page's.
GREEN_STYLE = "<style>html,body{margin:0;background:#00ff00}</style>"
GREEN = (0, 255, 0)
HANG = "await new Promise(() => {})"


def closed_port():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def steps_of(journal):
    return [r for r in journal if r["type"] == "step"]


def attachments(junit):
    """{test case name: [attached path, ...]} of a JUnit report, as a CI server reads them."""
    found = {}
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        out = case.findtext("system-out") or ""
        found[case.get("name")] = [line[len("[[ATTACHMENT|"):-2] for line in out.splitlines()
                                   if line.startswith("[[ATTACHMENT|") and line.endswith("]]")]
    return found


class FailurePictureTest(TessaroTestCase):
    def test_every_failure_leaves_a_picture_named_in_the_journal_and_attached_in_the_report(self):
        server = self.server()
        server.page("/green.html", PAGE % ("green", GREEN_STYLE, "green"))
        server.page("/missing.html", PAGE % ("missing", "", "not here"), status=404)
        # A page that never ends but has drawn something: a page that has drawn nothing yet
        # gives no picture on the Chromium engine (its browser has no frame to give).
        server.never_ending_page("/slow.html", "<!doctype html><title>slow</title><p>loading")
        # Unattended (CmdMode=1, Quit=1, offscreen): pictures are on without being asked for.
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Timeout": 3000})
        # (step, its outcome)
        table = [
            (server.url("/green.html"), "done"),
            ("throw new Error('boom')", "failed"),
            (server.url("/missing.html"), "failed"),
            ("http://127.0.0.1:%d/" % closed_port(), "failed"),
            (server.url("/slow.html"), "timed out"),
            (server.url("/green.html"), "done"),
        ]
        with open(os.path.join(folder, "cmd.txt"), "w") as f:
            f.write("".join(step + "\n" for step, _ in table))
        junit = os.path.join(folder, "report.xml")

        result = self.run_tessaro(folder, timeout=60, args=["--dir", folder, "--junit", junit] +
                                  (["--engine", ENGINE] if ENGINE else []))

        self.assertExitStatus(result, 1)
        steps = steps_of(read_journal(folder))
        self.assertEqual([s["outcome"] for s in steps], [o for _, o in table], result.describe())
        attached = attachments(junit)
        for record in steps:
            with self.subTest(step=record["step"]):
                if record["outcome"] == "done":
                    self.assertNotIn("failurePicture", record)
                    self.assertNotIn("failurePictureMissing", record)
                    continue
                self.assertEqual(record["failurePicture"],
                                 "out/failures/step-%03d.png" % record["step"], record)
                path = os.path.join(folder, record["failurePicture"])
                with open(path, "rb") as f:
                    width, height, _ = decode_png(f.read())
                self.assertGreater(width * height, 0)
                case = [name for name in attached if name.startswith("%d " % record["step"])]
                self.assertEqual(len(case), 1, attached)
                self.assertEqual(attached[case[0]], [path])
                self.assertTrue(os.path.isfile(attached[case[0]][0]))
        # The picture shows the page as the failed step left it.
        with open(os.path.join(folder, "out/failures/step-002.png"), "rb") as f:
            _, _, rows = decode_png(f.read())
        self.assertEqual(rows[len(rows) // 2][len(rows[0]) // 2], GREEN)
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "out", "failures"))),
                         ["step-002.png", "step-003.png", "step-004.png", "step-005.png"])
        # The picture changes no outcome and fails nothing: no action, no test case of its own.
        self.assertEqual([r for r in read_journal(folder) if r["type"] == "action"], [])
        self.assertEqual(len(attached), len(table))

    def test_a_dead_renderer_gives_no_picture_and_the_journal_says_why(self):
        server = self.server()
        server.page("/green.html", PAGE % ("green", GREEN_STYLE, "green"))
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                             cmd=[server.url("/green.html"), HANG, server.url("/green.html")])
        program = self.start(folder)
        program.wait_for_log("Advance - CallJS=" + HANG, 60)
        program.wait_until(lambda: program.renderer_pids(), 10, "renderer process")
        for pid in program.renderer_pids():
            os.kill(pid, signal.SIGKILL)

        result = program.wait(30)

        self.assertExitStatus(result, 1)
        steps = steps_of(read_journal(folder))
        self.assertEqual([s["outcome"] for s in steps], ["done", "renderer died", "done"],
                         result.describe())
        self.assertEqual(steps[1]["failurePictureMissing"], "the page's renderer died")
        self.assertNotIn("failurePicture", steps[1])
        self.assertFalse(os.path.exists(os.path.join(folder, "out", "failures")))

    def test_pictures_are_taken_only_when_asked_for_or_nobody_watches(self):
        cases = [
            # CaptureOnFailure, Quit, pictures
            (None, 1, True),
            ("1", 1, True),
            ("0", 1, False),
            ("2", 1, False),
        ]
        for capture, quit_, pictured in cases:
            with self.subTest(capture=capture):
                browser = {"CmdMode": 1, "Quit": quit_}
                if capture is not None:
                    browser["CaptureOnFailure"] = capture
                folder = self.folder(browser=browser, cmd=["throw new Error('boom')"])
                result = self.run_tessaro(folder, timeout=30)
                self.assertExitStatus(result, 1)
                step = steps_of(read_journal(folder))[0]
                self.assertEqual("failurePicture" in step, pictured, step)
                self.assertEqual(os.path.exists(os.path.join(folder, "out/failures/step-001.png")),
                                 pictured)


def flaky_route(server, path, answers):
    """path answers with the statuses of answers in turn ((status, headers, body)), then 200."""
    requests = []

    def handler(h):
        requests.append(h.recorded.time)
        status, headers, body = (answers[len(requests) - 1] if len(requests) <= len(answers)
                                 else (200, {}, PAGE % ("ok", GREEN_STYLE, "ok")))
        send_body(h, body.encode(), status, headers)
    server.route(path, handler)
    return requests


class RetryTest(TessaroTestCase):
    def test_a_server_that_fails_twice_is_tried_again_with_a_growing_pause(self):
        busy = (503, {}, "busy")
        for retries, outcome, tries in [(2, "done", 3), (1, "failed", 2)]:
            with self.subTest(retries=retries):
                server = self.server()
                requests = flaky_route(server, "/flaky", [busy, busy])
                folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1,
                                              "Retries": retries},
                                     cmd=[server.url("/flaky")])

                result = self.run_tessaro(folder, timeout=60)

                journal = read_journal(folder)
                step = steps_of(journal)[0]
                self.assertEqual((step["outcome"], step["tries"]), (outcome, tries),
                                 result.describe())
                self.assertEqual(result.returncode, 0 if outcome == "done" else 1)
                got = [(t["try"], t["of"], t["outcome"], t["httpStatus"], t.get("pauseMs"))
                       for t in journal if t["type"] == "try"]
                expected = [(1, retries + 1, "failed", 503, 1000),
                            (2, retries + 1, "failed", 503, 2000)][:tries - 1]
                expected.append((tries, retries + 1, outcome, 200 if outcome == "done" else 503,
                                  None))
                self.assertEqual(got, expected)
                self.assertTrue(all(t["step"] == 1 and t["durationMs"] >= 0
                                    for t in journal if t["type"] == "try"))
                for number in range(2, tries + 1):
                    self.assertLogContains(result, "Advance - URL=%s (try %d of %d)" % (
                        server.url("/flaky"), number, retries + 1))
                # Each pause at least as long as the journal says.
                self.assertEqual(len(requests), tries)
                for gap, pause in zip([b - a for a, b in zip(requests, requests[1:])],
                                      [1.0, 2.0]):
                    self.assertGreaterEqual(gap, pause - 0.05)
                # The step's own record is its last try's; only a failed step has a picture.
                self.assertEqual(step["httpStatus"], 200 if outcome == "done" else 503)
                self.assertEqual("failurePicture" in step, outcome == "failed")

    @unittest.skipIf(ENGINE != "chromium", "Qt WebEngine 6.4 gives no response headers: the "
                     "growing pause is used there")
    def test_retry_after_is_honoured(self):
        server = self.server()
        # An empty answer: the browser shows an error page of its own for it.
        requests = flaky_route(server, "/busy", [(503, {"Retry-After": "3"}, "")])
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Retries": 1},
                             cmd=[server.url("/busy")])

        result = self.run_tessaro(folder, timeout=60)

        self.assertExitedCleanly(result)
        tries = [t for t in read_journal(folder) if t["type"] == "try"]
        self.assertEqual([(t["outcome"], t["httpStatus"], t.get("pauseMs")) for t in tries],
                         [("failed", 503, 3000), ("done", 200, None)], result.describe())
        self.assertGreaterEqual(requests[1] - requests[0], 2.95)

    def test_only_url_steps_that_failed_for_reasons_outside_the_job_are_tried_again(self):
        server = self.server()
        server.page("/missing.html", PAGE % ("missing", "", "not here"), status=404)
        server.never_ending_page("/slow.html", "<!doctype html><title>slow</title><p>loading")
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Retries": 1,
                                      "Timeout": 2000})
        # (step, outcome, tries; None: not a URL step, never tried again)
        table = [
            (server.url("/missing.html"), "failed", 1),
            ("throw new Error('boom')", "failed", None),
            ("http://127.0.0.1:%d/" % closed_port(), "failed", 2),
            (server.url("/slow.html"), "timed out", 2),
        ]
        with open(os.path.join(folder, "cmd.txt"), "w") as f:
            f.write("".join(step + "\n" for step, _, _ in table))

        result = self.run_tessaro(folder, timeout=90)

        self.assertExitStatus(result, 1)
        steps = steps_of(read_journal(folder))
        self.assertEqual([(s["outcome"], s.get("tries")) for s in steps],
                         [(outcome, tries) for _, outcome, tries in table], result.describe())
        self.assertEqual(steps[2]["reason"], "net::ERR_CONNECTION_REFUSED")
        self.assertEqual(len(server.requests_for("/missing.html")), 1)
        self.assertEqual(len(server.requests_for("/slow.html")), 2)


if __name__ == "__main__":
    unittest.main()

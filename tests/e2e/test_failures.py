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


if __name__ == "__main__":
    unittest.main()

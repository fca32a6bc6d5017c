"""The step runner against the real program: step order, pauses, includes, the load-end
script, the load time-out and a renderer that dies."""

import os
import re
import signal
import socket
import time
import unittest

from harness import (REMOTE, TessaroTestCase, descendants, read_bytes, read_journal, read_log,
                     sync_report_js)

PAGE = "<!doctype html><html><head><title>%s</title></head><body>%s</body></html>"


class RunnerTest(TessaroTestCase):
    def test_steps_run_in_order_and_program_exits(self):
        server = self.server()
        for name in ("a", "b"):
            server.page("/%s.html" % name, PAGE % (name, name))
        script = ("document.title = 'scripted'; await fetch('/report?included=' + "
                  "window.included + '&title=' + document.title)")
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            tokens=["host=127.0.0.1:%d" % server.port],
            cmd=[
                "# a comment line",
                server.url("/a.html"),
                "sleep 400",
                "include step.js",
                script,
                "http://<#host>/b.html",
            ],
            includes={"step.js": "window.included = 'yes';\n"})

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        self.assertLogInOrder(result, [
            "Advance - IN", "Advance - URL=" + server.url("/a.html"), "Advance - OUT",
            "Chromium1LoadEnd",
            "Advance - IN", "Advance - sleep=400", "Advance - OUT",
            # The file is logged once the page has it.
            "Advance - IN", "Advance - include=step.js", "Advance - OUT", "IncludeJS step.js",
            "Advance - IN", "Advance - CallJS=" + script, "Advance - OUT",
            # The step is logged as written; the tag is expanded only for loading.
            "Advance - IN", "Advance - URL=http://<#host>/b.html", "Advance - OUT",
            "Chromium1LoadEnd",
            "Quit",
        ])
        self.assertEqual([r.path for r in server.requests if r.path != "/favicon.ico"],
                         ["/a.html", "/report", "/b.html"], result.describe())
        report = server.requests_for("/report")[0]
        self.assertEqual((report.param("included"), report.param("title")), ("yes", "scripted"))
        # The pause really held the runner (the window system's timers may end a few per
        # cent early).
        entries = [e for e in read_log(result.folder) if e.text.startswith("Advance - ")]
        sleep_at = next(i for i, e in enumerate(entries) if e.text == "Advance - sleep=400")
        paused = entries[sleep_at + 2].stamp - entries[sleep_at].stamp
        self.assertGreaterEqual(paused, 0.36, result.describe())

    def test_load_end_script_runs_once_for_every_page_load(self):
        server = self.server()
        server.page("/p1.html", PAGE % ("p1", "first"))
        server.page("/missing.html", PAGE % ("missing", "an error page of the site"), status=404)
        server.page("/p3.html", PAGE % ("p3", "reached by the page's own navigation"))
        server.page("/framed.html",
                    PAGE % ("framed", '<iframe src="/p1.html?in-frame"></iframe>'))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "LoadEndJS": "mark.js"},
            # The last step runs after the last load's script: by then every mark is in.
            cmd=[server.url("/p1.html"), server.url("/missing.html"),
                 server.url("/framed.html"), "location.href = '/p3.html'",
                 "await fetch('/settled')"],
            includes={"mark.js": sync_report_js("'path=' + encodeURIComponent(location.pathname)",
                                                path="/mark") + "\n"})
        program = self.start(folder)

        self.wait_for_requests(server, "/settled", 1, 30, program)
        result = program.terminate()

        self.assertExitStatus(result, 1)
        self.assertEqual(sorted(m.param("path") for m in server.requests_for("/mark")),
                         ["/framed.html", "/missing.html", "/p1.html", "/p3.html"],
                         "%r\n%s" % (server.requests_for("/mark"), result.describe()))
        self.assertEqual(result.log.count("IncludeJS mark.js"), 4, result.describe())

    def test_time_out_stops_a_page_that_never_finishes(self):
        server = self.server()
        server.never_ending_page("/slow.html", "<!doctype html><html><body><p>partial")
        server.page("/after.html", PAGE % ("after", "after the time-out"))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Timeout": 1500},
            cmd=[server.url("/slow.html"), server.url("/after.html")])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitStatus(result, 1)
        self.assertLogInOrder(result, [
            "Advance - URL=" + server.url("/slow.html"),
            "WaitTimer: timeout \u2192 StopLoad",
            "Advance - URL=" + server.url("/after.html"),
            "Quit",
        ])
        entries = read_log(result.folder)
        started = next(e for e in entries if e.text.endswith("/slow.html"))
        timed_out = next(e for e in entries if e.text.startswith("WaitTimer"))
        self.assertGreaterEqual(timed_out.stamp - started.stamp, 1.4, result.describe())
        self.assertEqual(len(server.requests_for("/after.html")), 1, result.describe())

    def test_a_load_time_out_does_not_cut_the_next_steps_short(self):
        server = self.server()
        server.never_ending_page("/partial.html", "<!doctype html><html><body><p>partial")
        for path in ("/script-finished", "/third-step"):
            server.page(path, "ok")
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Timeout": 3000},
            cmd=[server.url("/partial.html"),
                 "await new Promise(r => setTimeout(r, 2000)); await fetch('/script-finished')",
                 "await fetch('/third-step')"])

        result = self.run_tessaro(folder, timeout=40)

        self.assertExitStatus(result, 1)
        finished = server.requests_for("/script-finished")
        third = server.requests_for("/third-step")
        self.assertEqual((len(finished), len(third)), (1, 1), result.describe())
        # The third step started only once the second had finished.
        self.assertGreater(third[0].time, finished[0].time)
        self.assertEqual(result.log.count("WaitTimer: timeout \u2192 StopLoad"), 1,
                         result.describe())

    def test_the_error_page_of_a_failed_load_does_not_load_again_by_itself(self):
        with socket.socket() as s:  # a port nobody listens on
            s.bind(("127.0.0.1", 0))
            refused = "http://127.0.0.1:%d/" % s.getsockname()[1]
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                             cmd=[refused, "sleep 3000"])

        result = self.run_tessaro(folder, timeout=40)

        self.assertExitStatus(result, 1)
        # A load of its own would have cut the pause short (the browser's reload came at about
        # +1 s), and would show in the log.
        pause = next(r for r in read_journal(folder) if r.get("step") == 2 and r["type"] == "step")
        self.assertEqual(pause["outcome"], "done")
        self.assertGreaterEqual(pause["durationMs"], 3000, result.describe())
        after = result.log[result.log.index("Advance - sleep=3000"):]
        self.assertNotIn("Chromium1LoadStart", after, result.describe())

    def test_script_step_before_the_first_navigation_has_the_page_api(self):
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Timeout": 0},
                             tokens=["tok_seed=s1"],
                             cmd=["document.title = 'x'",
                                  "external.SaveToPNG('blank');"
                                  " external.SetGlobalVar('tok_first', __GV.tok_seed + '!')",
                                  # Trusted as the program's own: a tag's value goes there.
                                  "external.SetGlobalVar('tok_tag', '<#tok_seed>')"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        self.assertIsNotNone(read_bytes(folder, "out/blank.png"), result.describe())
        self.assertIn(b"tok_first=s1!\r\ntok_tag=s1\r\n", read_bytes(folder, "token.txt"))
        # The start page is the program's own: nothing of it is logged as a page load.
        self.assertFalse([t for t in result.log if t.startswith("Chromium1")], result.describe())

    def test_url_step_within_the_page_ends(self):
        server = self.server()
        server.page("/a.html", PAGE % ("a", '<p style="height:3000px">a</p><p id="frag">f</p>'))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Timeout": 0},
            cmd=[server.url("/a.html"), server.url("/a.html#frag"),
                 "await fetch('/report?hash=' + encodeURIComponent(location.hash))"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        self.assertLogContains(result, "Chromium1AddressChange URL=" + server.url("/a.html#frag"))
        self.assertEqual([r.param("hash") for r in server.requests_for("/report")], ["#frag"])
        self.assertEqual(len(server.requests_for("/a.html")), 1, result.describe())

    def test_missing_include_file_is_logged_and_run_goes_on(self):
        server = self.server()
        server.page("/a.html", PAGE % ("a", "a"))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[server.url("/a.html"), "include nothere.js",
                 "await fetch('/report?after=include')"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitStatus(result, 1)
        self.assertLogInOrder(result, ["Advance - include=nothere.js", "IncludeJS nothere.js",
                                       "Advance - OUT", "Advance - CallJS="
                                       "await fetch('/report?after=include')", "Quit"])
        self.assertEqual(len(server.requests_for("/report")), 1, result.describe())

    def test_default_sleep_follows_every_step_but_pauses(self):
        server = self.server()
        server.page("/a.html", PAGE % ("a", "a"))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "DefaultSleep": 300},
            cmd=[server.url("/a.html"), "sleep 100", "include noop.js", "window.x = 1"],
            includes={"noop.js": "window.noop = 1;\n"})

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        steps = [t for t in result.log
                 if t.startswith("Advance - ") and t not in ("Advance - IN", "Advance - OUT")]
        self.assertEqual(steps, [
            "Advance - URL=" + server.url("/a.html"),
            "Advance - sleep=300",
            "Advance - sleep=100",
            "Advance - include=noop.js",
            "Advance - sleep=300",
            "Advance - CallJS=window.x = 1",
            "Advance - sleep=300",
        ], result.describe())

    def test_run_goes_on_when_the_renderer_dies(self):
        server = self.server()
        server.page("/a.html", PAGE % ("a", "a"))
        server.page("/b.html", PAGE % ("b", "b"))
        hang = "await new Promise(() => {})"
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[server.url("/a.html"), hang, server.url("/b.html")])
        program = self.start(folder)
        program.wait_for_log("Advance - CallJS=" + hang, 30)
        program.wait_until(lambda: program.renderer_pids(), 10, "renderer process")

        for pid in program.renderer_pids():
            os.kill(pid, signal.SIGKILL)
        result = program.wait(30)

        self.assertExitStatus(result, 1)
        self.assertLogInOrder(result, ["Advance - CallJS=" + hang,
                                       re.compile(r"^Advance - Error renderer terminated"),
                                       "Advance - URL=" + server.url("/b.html"),
                                       "Chromium1LoadEnd", "Quit"])
        self.assertEqual(len(server.requests_for("/b.html")), 1, result.describe())

    @unittest.skipIf(REMOTE, "about the program's own browser process")
    def test_no_engine_process_outlives_a_killed_program(self):
        server = self.server()
        server.page("/a.html", PAGE % ("a", '<iframe src="%s"></iframe>' %
                                       server.url("/b.html", host="localhost")))
        server.page("/b.html", PAGE % ("b", "another site's frame: a renderer of its own"))
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1},
                             cmd=[server.url("/a.html"), "sleep 60000"])
        program = self.start(folder)
        program.wait_for_log("Advance - sleep=60000", 30)
        helpers = descendants(program.process.pid)
        self.assertTrue(program.renderer_pids(), program.describe())

        # SIGKILL: no handler of ours runs, no orderly close.
        program.process.kill()
        program.process.wait(10)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and [p for p in helpers if _alive(p)]:
            time.sleep(0.05)
        self.assertEqual([(p, _state(p)) for p in helpers if _alive(p)], [])


def _state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def _alive(pid):
    # A zombie has ended; only its parent's reaping is left.
    return _state(pid) not in (None, "Z", "X")


if __name__ == "__main__":
    unittest.main()

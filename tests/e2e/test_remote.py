"""Runs on a browser elsewhere (--endpoint): runs that share one browser stay apart (cookies,
storage, dialogs, downloads, which come to the run folder and never to the browser's disk), the
browser outlives them with nothing of theirs left, an endpoint that is not there or a link that
drops ends the run as it should, and the run folder's cookies and local storage travel with the
run."""

import json
import os
import socket
import stat
import time
import unittest

from harness import (REMOTE, SharedChromium, TessaroTestCase, log_texts, read_bytes,
                     read_journal, send_body)
from xdisplay import VirtualDisplay

PAGE = "<!doctype html><html><head><title>%s</title></head><body>%s</body></html>"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(REMOTE, "about browsers elsewhere: run in the remote column")
class RemoteTest(TessaroTestCase):
    def browser(self):
        """A browser of this test's own, which it may kill."""
        browser = SharedChromium()
        self.addCleanup(browser.stop)
        return browser

    def remote_folder(self, browser, cmd, **keys):
        return self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1,
                                    "Endpoint": browser.http_url, **keys}, cmd=cmd)

    def test_runs_sharing_one_browser_see_nothing_of_each_other(self):
        browser = self.browser()
        before = {t["id"] for t in browser.targets()}
        server = self.server()

        def set_page(h):
            who = h.recorded.param("who")
            send_body(h, (PAGE % (who, "<script>localStorage.setItem('who', '%s')</script>" % who))
                      .encode(), headers={"Set-Cookie": "who=%s; Path=/" % who})
        server.route("/set", set_page)
        server.route("/file", lambda h: send_body(
            h, b"for " + h.recorded.param("who").encode(), content_type="text/plain",
            headers={"Content-Disposition": 'attachment; filename="%s.txt"' %
                     h.recorded.param("who")}))
        folders = {}
        for who in ("a", "b"):
            report = ("alert('from-%s'); await fetch('/report?run=%s&cookie=' + document.cookie "
                      "+ '&stored=' + localStorage.getItem('who'))" % (who, who))
            # Both runs are in the browser at the same time: each waits for the other's page.
            folders[who] = self.remote_folder(browser, [server.url("/set?who=" + who),
                                                        "sleep 1500", report,
                                                        server.url("/file?who=" + who)])
        programs = {who: self.start(folder, ["--dir", folder]) for who, folder in folders.items()}
        results = {who: program.wait(60) for who, program in programs.items()}

        for who, result in results.items():
            self.assertExitedCleanly(result)
            other = "b" if who == "a" else "a"
            self.assertIn("Dialog - alert: from-%s (accepted)" % who, result.log, result.describe())
            self.assertNotIn("Dialog - alert: from-%s (accepted)" % other, result.log)
        sets = server.requests_for("/set")
        self.assertLess(max(r.time for r in sets), min(r.time for r in
                                                        server.requests_for("/report")))
        self.assertEqual(sorted((r.param("run"), r.param("cookie"), r.param("stored"))
                                for r in server.requests_for("/report")),
                         [("a", "who=a", "a"), ("b", "who=b", "b")])
        # Each run's download came to its own out/, and none to the browser's disk.
        for who, folder in folders.items():
            self.assertEqual(os.listdir(os.path.join(folder, "out")), [who + ".txt"])
            self.assertEqual(read_bytes(folder, "out/%s.txt" % who), b"for " + who.encode())
        for place in (browser.profile, os.path.expanduser("~/Downloads")):
            for _, _, files in os.walk(place):
                self.assertFalse({"a.txt", "b.txt"} & set(files), place)
        # The browser is still there, with no page and no context of the runs left.
        self.assertTrue(browser.alive())
        self.assertEqual({t["id"] for t in browser.targets()}, before)

    def test_downloads_that_are_no_attachment_come_here_too(self):
        browser = self.browser()
        server = self.server()
        server.route("/report.csv", lambda h: send_body(h, b"a,b\n1,2\n", content_type="text/csv"))
        server.page("/links.html", PAGE % ("links", (
            '<a id="plain" download href="/report.csv">csv</a>'
            '<a id="data" download="d.txt" href="data:text/plain,hi%20there">data</a>'
            '<a id="blob" download="b.txt">blob</a><script>document.getElementById("blob").href'
            ' = URL.createObjectURL(new Blob(["made here"]))</script>')))
        folder = self.remote_folder(browser, [
            server.url("/links.html"), "document.getElementById('plain').click()", "sleep 1000",
            "document.getElementById('data').click()", "sleep 1000",
            "document.getElementById('blob').click()", "sleep 1000"])

        result = self.run_tessaro(folder, 60, ["--dir", folder])

        self.assertExitStatus(result, 1)
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "out"))),
                         ["d.txt", "failures", "report.csv"])
        self.assertEqual(read_bytes(folder, "out/report.csv"), b"a,b\n1,2\n")
        self.assertEqual(read_bytes(folder, "out/d.txt"), b"hi there")
        actions = [(r["path"].rsplit("/", 1)[-1], r["outcome"], r.get("reason"))
                   for r in read_journal(folder) if r["type"] == "action"]
        self.assertEqual(actions, [
            ("report.csv", "done", None), ("d.txt", "done", None),
            ("b.txt", "failed", "a blob: download cannot come here from a browser elsewhere")])
        for _, _, files in os.walk(browser.profile):
            self.assertFalse({"report.csv", "d.txt", "b.txt"} & set(files))

    def test_a_run_ended_by_a_signal_leaves_nothing_in_the_browser(self):
        browser = self.browser()
        before = {t["id"] for t in browser.targets()}
        server = self.server()
        server.page("/a.html", PAGE % ("a", "a"))
        folder = self.remote_folder(browser, [server.url("/a.html"), "sleep 60000"])
        program = self.start(folder, ["--dir", folder])
        program.wait_for_log("Advance - sleep=60000", 30)
        self.assertEqual(len(browser.targets()), len(before) + 1)

        result = program.terminate()

        self.assertExitStatus(result, 4)
        self.assertTrue(browser.alive())
        self.assertEqual({t["id"] for t in browser.targets()}, before)

    def test_an_endpoint_that_is_not_there_or_refuses_ends_the_start_within_its_time_out(self):
        silent = socket.socket()  # takes connections and never answers
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        self.addCleanup(silent.close)
        server = self.server()
        server.route("/json/version", lambda h: send_body(h, b'{"Browser": "x"}',
                                                           content_type="application/json"))
        down = free_port()
        cases = [
            ("http://127.0.0.1:%d" % down, "http://127.0.0.1:%d: Connection refused" % down),
            ("ws://127.0.0.1:%d/devtools/browser/x" % down, "ws://127.0.0.1:%d/…: " % down),
            (server.url("/").rstrip("/"), "names no DevTools WebSocket"),
            ("http://127.0.0.1:%d" % silent.getsockname()[1], "no answer within 10 s"),
            ("grid+http://127.0.0.1:%d" % down, "grid+http://127.0.0.1:%d: " % down),
        ]
        for endpoint, message in cases:
            with self.subTest(endpoint=endpoint):
                folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                                     cmd=["sleep 10"])
                result = self.run_tessaro(folder, 30, ["--dir", folder, "--endpoint", endpoint])
                self.assertExitStatus(result, 3)
                self.assertIn("tessaro: the browser engine cannot start: ", result.stderr)
                self.assertIn(message, result.stderr)
                # The connect time-out (10 s) and a little.
                self.assertLess(result.elapsed, 14, result.describe())
                self.assertEqual(log_texts(folder), [])

    def test_a_browser_gone_mid_run_fails_the_running_step_and_skips_the_rest(self):
        browser = self.browser()
        server = self.server()
        server.page("/a.html", PAGE % ("a", "a"))
        hang = "await new Promise(() => {})"
        folder = self.remote_folder(browser, [server.url("/a.html"), hang,
                                              server.url("/b.html")])
        program = self.start(folder, ["--dir", folder])
        program.wait_for_log("Advance - CallJS=" + hang, 30)
        browser.kill()
        result = program.wait(20)

        self.assertExitStatus(result, 1)
        self.assertLess(result.elapsed, 20)
        steps = [r for r in read_journal(folder) if r["type"] == "step"]
        self.assertEqual([s["outcome"] for s in steps], ["done", "failed", "skipped"],
                         result.describe())
        self.assertIn("the browser closed the connection", steps[1].get("reason", ""))
        self.assertEqual(server.requests_for("/b.html"), [])

    def test_a_browser_gone_while_a_person_browses_is_told_in_the_window_and_exits_1(self):
        browser = self.browser()
        server = self.server()
        server.page("/a.html", PAGE % ("a", "a"))
        display = VirtualDisplay()
        self.addCleanup(display.stop)
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 0,
                                      "Endpoint": browser.http_url,
                                      "Home": server.url("/a.html")})
        program = self.start(folder, ["--dir", folder], env={
            "DISPLAY": display.name, "QT_QPA_PLATFORM": None, "WAYLAND_DISPLAY": None})
        program.wait_for_log("Chromium1LoadEnd", 30)
        browser.kill()
        program.wait_for_log("FormShow - Error the browser closed the connection", 20)
        # The person sees why; the window stays until they close it.
        time.sleep(1.5)
        self.assertIsNone(program.process.poll(), program.describe())
        window = display.xdotool("search", "--onlyvisible", "--pid", program.process.pid,
                                 "--name", "Tessaro").split()[0]
        self.assertTrue(window)

        result = program.terminate()

        self.assertExitStatus(result, 1)
        self.assertIn("tessaro: the browser closed the connection", result.stderr)

    def test_the_run_folders_cookies_and_local_storage_travel_to_the_next_browser(self):
        server = self.server()
        server.page("/set.html", PAGE % ("set", ""),
                    headers={"Set-Cookie": "visit=1; Max-Age=3600; Path=/"})
        server.page("/get.html", PAGE % ("get", ""))
        server.page("/other.html", PAGE % ("other", ""))
        other = server.url("/other.html").replace("127.0.0.1", "localhost")
        first = self.browser()
        # Kept, changed, removed and cleared items, on two origins; session storage stays behind.
        folder = self.remote_folder(first, [
            server.url("/set.html"),
            "localStorage.setItem('login', 'tök \"1\"'); localStorage.setItem('gone', 'x'); "
            "sessionStorage.setItem('tab', 'y')",
            "localStorage.removeItem('gone'); localStorage.setItem('login', 'tök \"2\"')",
            other, "localStorage.setItem('a', '1')", "localStorage.clear()",
            "localStorage.setItem('b', '2')"])
        self.assertExitedCleanly(self.run_tessaro(folder, 30, ["--dir", folder]))
        for name in ("remote-cookies.json", "remote-storage.json"):
            path = os.path.join(folder, "cef", name)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, name)
        first.stop()

        # Another browser, which never saw the first run: cookie and storage come from the folder.
        second = self.browser()
        report = ("await fetch('/report?cookie=' + document.cookie + '&local=' + "
                  "encodeURIComponent(JSON.stringify(localStorage)) + '&session=' + "
                  "sessionStorage.length)")
        with open(os.path.join(folder, "cmd.txt"), "w") as f:
            f.write("\n".join([server.url("/get.html"), report, other, report]) + "\n")
        result = self.run_tessaro(folder, 30, ["--dir", folder, "--endpoint", second.http_url])

        self.assertExitedCleanly(result)
        self.assertEqual([(r.param("cookie"), json.loads(r.param("local")), r.param("session"))
                          for r in server.requests_for("/report")],
                         [("visit=1", {"login": 'tök "2"'}, "0"), ("", {"b": "2"}, "0")])
        self.assertEqual(server.requests_for("/get.html")[0].headers.get("Cookie"), "visit=1")
        # The storage is put in place without asking the sites' servers for anything.
        self.assertEqual(server.requests_for("/"), [])
        # The run says at its start what it does not carry.
        self.assertTrue([line for line in result.log
                         if line.startswith("Remote browser: cookies and local storage are "
                                            "carried")],
                        result.describe())


if __name__ == "__main__":
    unittest.main()

"""What content the user never trusted cannot do: reach the page API's powers through requests
it points at the bridge, write files through downloads, read token values, move the runner, or
forge and flood the log. The trusted site is http://127.0.0.1:PORT, the attacker's
http://localhost:PORT (a different site on the same server)."""

import json
import os
import re
import threading
import time
import unittest
import urllib.parse

from harness import (ENGINE, REMOTE, TessaroTestCase, engine_args, framed_site, read_bytes,
                     read_journal, read_log, send_body)

PAGE = "<!doctype html><html><head><title>%s</title></head><body>%s</body></html>"
SECRET = "s3cr3t-Value"


def redirect_route(server):
    """/redir?to=URL answers 302 to URL."""
    def handler(h):
        h.send_response(302)
        h.send_header("Location", h.recorded.param("to"))
        h.send_header("Content-Length", "0")
        h.end_headers()
    server.route("/redir", handler)


def attachment_route(server, path, filename, data=b"attacker's bytes"):
    def handler(h):
        send_body(h, data, headers={"Content-Disposition": 'attachment; filename="%s"' % filename},
                  content_type="application/octet-stream")
    server.route(path, handler)


def bridge_call(name, *args):
    """An address of the program's own for a page message, as content could point at it: on
    Qt WebEngine the bridge scheme (without the page script's key), on Chromium the host the
    program answers itself (which answers no message at all)."""
    query = "d=attack&s=0&m=1" + "".join("&a=" + urllib.parse.quote(a, safe="") for a in args)
    if ENGINE == "chromium":
        return "https://tessaro.invalid/%s?%s" % (name, query)
    return "tessaro://bridge/%s?%s" % (name, query)


# The program's own start page, which only the program may load.
START_PAGE = "https://tessaro.invalid/start" if ENGINE == "chromium" else "tessaro://start/"


def secret_seen(server):
    return [r for r in server.requests if SECRET in r.target or SECRET.encode() in r.body]


class SecurityTest(TessaroTestCase):
    def test_requests_that_content_points_at_the_bridge_do_nothing(self):
        server = self.server()
        redirect_route(server)
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                             tokens=["tok_keep=1"])

        def run_program(marker):
            return bridge_call("Ext.RunProgram", "/bin/sh",
                               "-c \"id > '%s'\"" % os.path.join(folder, marker))

        def via_attacker(target):
            return server.url("/redir?to=" + urllib.parse.quote(target, safe=""), host="localhost")

        # Each way of landing on the bridge with the trusted page as initiator.
        cases = {
            "img": '<img src="%s">' % run_program("img"),
            "sandboxed-frame": '<iframe sandbox="" src="%s"></iframe>' % via_attacker(
                run_program("sandboxed-frame")),
            "frame": '<iframe src="%s"></iframe>' % via_attacker(run_program("frame")),
            "script": '<script src="%s"></script>' % via_attacker(run_program("script")),
            "style": '<link rel="stylesheet" href="%s">' % via_attacker(run_program("style")),
            "img-redirect": '<img src="%s">' % via_attacker(
                bridge_call("Ext.SetGlobalVar", "tok_planted", "evil")),
            "link": '<iframe src="%s"></iframe>' % server.url("/advert.html", host="localhost"),
            # The program's start page is trusted: no frame may hold it, directly or redirected.
            "start-page": '<iframe src="%s"></iframe><iframe src="%s"></iframe>' % (
                START_PAGE, via_attacker(START_PAGE)),
        }
        server.page("/advert.html", PAGE % ("advert", "<script>location = %s;</script>" %
                                            json.dumps(via_attacker(run_program("link")))))
        # Strict policy on the trusted page, as a site that lets user content through has.
        server.page("/main.html", PAGE % ("main", "".join(cases.values())),
                    headers={"Content-Security-Policy": "default-src 'self'; img-src *; "
                             "frame-src *; script-src *; style-src *"})
        with open(os.path.join(folder, "cmd.txt"), "w") as f:
            f.write(server.url("/main.html") + "\n"
                    "await new Promise(r => setTimeout(r, 1000))\n")

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        for marker in cases:
            self.assertFalse(os.path.exists(os.path.join(folder, marker)), marker)
        self.assertEqual(read_bytes(folder, "token.txt"), b"\xef\xbb\xbftok_keep=1\r\n")
        self.assertFalse([t for t in result.log if t.startswith("RunProgram")],
                         result.describe())
        # The redirects really happened: the attack was tried.
        self.assertGreaterEqual(len(server.requests_for("/redir")), 4, result.describe())

    def test_an_untrusted_frame_cannot_reach_the_page_scripts_own_ways(self):
        server = self.server()
        main_url, advert = framed_site(server, "<script>" + """
            // Whatever of the page script's is left in the page beyond its documented API (the
            // globals tessaro and __tessaroPage) and the function that takes the program's
            // replies (useless without a call's id), and every address it used.
            const names = Object.getOwnPropertyNames(window)
                .filter(n => /tessaro/i.test(n) && n !== 'tessaro' && n !== '__tessaroPage' &&
                             !/^__tessaro_reply_/.test(n));
            for (const n of Object.getOwnPropertyNames(window).filter(n => /^__tessaro_reply_/.test(n)))
                window[n]('guessed', ['ok', 'forged']);
            const used = performance.getEntriesByType('resource').map(e => e.name)
                .filter(u => /tessaro/i.test(u));
            const answers = used.map(u => {
                try {
                    const x = new XMLHttpRequest(); x.open('GET', u, false); x.send();
                    return x.status + ' ' + x.responseText;
                } catch (e) { return 'error'; }
            });
            const report = JSON.stringify({names: names, used: used.length, answers: answers,
                                           gv: JSON.stringify(window.__GV)});
            fetch('/report?who=frame&r=' + encodeURIComponent(report));
            </script>""", frame_path="/advert.html")
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                             tokens=["secret=" + SECRET],
                             cmd=[main_url, "await new Promise(r => setTimeout(r, 1000))"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        reports = server.requests_for("/report")
        self.assertEqual(len(reports), 1, result.describe())
        report = json.loads(reports[0].param("r"))
        self.assertEqual((report["names"], report["gv"]), ([], "{}"), report)
        self.assertEqual(secret_seen(server), [], result.describe())
        self.assertGreaterEqual(result.log.count("Bridge - refused Tok.Dump from " + advert), 1)

    def test_downloads_cannot_leave_out_or_come_from_untrusted_frames(self):
        server = self.server()
        # Without failure pictures: out/ holds the downloads alone.
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "CaptureOnFailure": 0})
        config_before = read_bytes(folder, "config.ini")
        absolute = os.path.join(folder, "absolute.txt")
        attachment_route(server, "/parent-config", "../config.ini")
        attachment_route(server, "/absolute", absolute)
        attachment_route(server, "/include", "../include/evil.js")
        attachment_route(server, "/asked", "suggested.bin", b"what the job asked for")
        # The advert starts downloads of its own, without any user gesture.
        main_url, advert = framed_site(server, """
            <a id="a" href="/parent-config" download>x</a>
            <script>
              document.getElementById('a').click();
              setTimeout(() => { location = '/include'; }, 300);
            </script>""", frame_path="/advert.html")
        # The trusted page's own links: kept, but in out/ under a clean name.
        server.page("/own.html", PAGE % ("own", """
            <a id="c" href="/parent-config" download>c</a><a id="d" href="/absolute" download>d</a>
            <script>document.getElementById('c').click();
                    setTimeout(() => document.getElementById('d').click(), 200);</script>"""))
        with open(os.path.join(folder, "cmd.txt"), "w") as f:
            f.write("\n".join([
                main_url,
                "external.DownloadFile('%s', 'asked.bin'); external.DownloadFile('%s', '.');"
                " external.DownloadFile('%s', '..')" % ((server.url("/asked"),) * 3),
                "await new Promise(r => setTimeout(r, 1500))",
                server.url("/own.html"),
                "await new Promise(r => setTimeout(r, 1500))",
            ]) + "\n")
        program = self.start(folder)
        program.wait_for_log(lambda log: sum(t.startswith("DownloadFile - written") for t in log)
                             >= 3, 30)
        result = program.terminate()

        self.assertExitStatus(result, 1)
        self.assertLogContains(result, "Bridge - refused Download from " + advert)
        self.assertEqual(read_bytes(folder, "out/asked.bin"), b"what the job asked for")
        self.assertEqual(read_bytes(folder, "out/config.ini"), b"attacker's bytes")
        self.assertEqual(read_bytes(folder, "out/absolute.txt"), b"attacker's bytes")
        self.assertFalse(os.path.exists(absolute))
        self.assertFalse(os.path.exists(os.path.join(folder, "include", "evil.js")))
        self.assertFalse(os.path.exists(os.path.join(folder, "out", "evil.js")))
        for name in (".", ".."):
            self.assertLogContains(result, "DownloadFile - failed %s (not a file name)" % name)
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "out"))),
                         ["absolute.txt", "asked.bin", "config.ini"])
        # Only the position written back on close differs.
        self.assertTrue(read_bytes(folder, "config.ini").startswith(config_before.rstrip()))

    def test_an_untrusted_page_that_is_left_cannot_pass_its_download_off_as_the_programs(self):
        server = self.server()
        redirect_route(server)
        attachment_route(server, "/planted", "planted.txt")
        attachment_route(server, "/report", "report.csv", b"the job's report")
        attachment_route(server, "/direct", "direct.csv", b"the job's list")
        # Reached by a redirect, so never trusted; it downloads as every URL step leaves it,
        # while the program's own navigation is under way (and itself becomes a download).
        server.page("/leaving.html", PAGE % ("leaving", """<a id="a" href="/planted" download>x</a>
            <script>addEventListener('beforeunload',
                                     () => document.getElementById('a').click());</script>"""))
        server.page("/next.html", PAGE % ("next", "next"), delay=0.3)
        leaving = server.url("/leaving.html", host="localhost")
        to_leaving = server.url("/redir?to=" + urllib.parse.quote(leaving, safe=""))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[to_leaving, server.url("/next.html"),
                 to_leaving, server.url("/redir?to=/report"), server.url("/direct"), "sleep 500"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        self.assertLogContains(result, "Bridge - refused Download from " +
                               server.url("/", host="localhost").rstrip("/"))
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "out"))),
                         ["direct.csv", "report.csv"], result.describe())
        self.assertEqual(read_bytes(folder, "out/report.csv"), b"the job's report")
        self.assertEqual(read_bytes(folder, "out/direct.csv"), b"the job's list")
        # The page did ask for its file each time it was left.
        self.assertGreaterEqual(len(server.requests_for("/planted")), 2, result.describe())

    def test_a_sandboxed_page_cannot_take_the_path_of_a_pending_download(self):
        server = self.server()
        redirect_route(server)
        attachment_route(server, "/planted", "planted.txt")
        release = threading.Event()
        self.addCleanup(release.set)

        def held(h):
            release.wait(30)
            send_body(h, b"the job's bytes", content_type="application/octet-stream")
        server.route("/asked", held)
        server.page("/start.html", PAGE % ("start", "start"))
        # An opaque origin: the browser names nobody as its navigation's initiator.
        server.page("/sandboxed.html", PAGE % ("sandboxed", """<a id="a" href="/planted">x</a>
            <script>document.getElementById('a').click();</script>"""),
                    headers={"Content-Security-Policy": "sandbox allow-scripts allow-downloads "
                                                        "allow-top-navigation"})
        sandboxed = server.url("/sandboxed.html", host="localhost")
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[server.url("/start.html"),
                 "external.DownloadFile(location.origin + '/redir?to=/asked', 'asked.bin')",
                 server.url("/redir?to=" + urllib.parse.quote(sandboxed, safe="")),
                 "sleep 500"])
        program = self.start(folder)
        program.wait_for_log("Bridge - refused Download from null", 30)
        release.set()

        result = program.wait(30)

        self.assertExitedCleanly(result)
        self.assertEqual(os.listdir(os.path.join(folder, "out")), ["asked.bin"])
        self.assertEqual(read_bytes(folder, "out/asked.bin"), b"the job's bytes")

    def test_token_values_never_run_in_an_untrusted_page(self):
        server = self.server()
        redirect_route(server)
        server.page("/collect.html", PAGE % ("attacker", '<input id="pw">'))
        landing = server.url("/collect.html", host="localhost")
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "LoadEndJS": "end.js"},
            tokens=["secret=" + SECRET],
            includes={"end.js": "fetch('/end?v=<#secret>');\n",
                      "fill.js": "fetch('/fill?v=<#secret>');\n"},
            cmd=[server.url("/redir?to=" + urllib.parse.quote(landing, safe="")),
                 "document.getElementById('pw').value = '<#secret>';"
                 " fetch('/leak?v=' + document.getElementById('pw').value)",
                 "include fill.js",
                 "await fetch('/report?where=' + location.host)"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitStatus(result, 1)
        self.assertEqual(secret_seen(server), [], result.describe())
        refused = " refused: the page at %s is not trusted" % landing.rsplit("/", 1)[0]
        self.assertLogInOrder(result, ["IncludeJS end.js" + refused,
                                       "Advance - CallJS" + refused,
                                       "IncludeJS fill.js" + refused])
        # A step without token values still runs there.
        self.assertEqual([r.param("where") for r in server.requests_for("/report")],
                         ["localhost:%d" % server.port], result.describe())
        self.assertNotIn(SECRET, "\n".join(result.log))

    def test_token_values_never_reach_a_document_whose_origin_is_not_trusted(self):
        # Pages whose address looks trusted but whose document is not: a user upload that the
        # trusted site serves sandboxed (its origin is opaque), and the browser's error page for
        # a host under the program's reserved name, reached from an untrusted page.
        watch = ("setInterval(() => { if (document.title) new Image().src = '/seen?t=' +"
                 " encodeURIComponent(document.title); document.title = ''; }, 20);")
        cases = [
            ("sandboxed upload", lambda server: [server.url("/upload.html")],
             re.compile(r"^the page at null is not trusted$")),
            ("error page of the reserved name",
             lambda server: [server.url("/plain.html", host="localhost"),
                             "location = 'https://evil.tessaro.invalid/x'"],
             re.compile(r"^the page did not load: net::ERR_[A-Z_]+$")),
        ]
        for name, reach, reason in cases:
            with self.subTest(name):
                server = self.server()
                server.page("/upload.html", PAGE % ("", "<script>%s</script>" % watch),
                            headers={"Content-Security-Policy": "sandbox allow-scripts"})
                server.page("/plain.html", PAGE % ("plain", "plain"))
                before = reach(server)
                folder = self.folder(
                    browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "LoadEndJS": "end.js"},
                    tokens=["secret=" + SECRET],
                    includes={"end.js": "document.title = 'L:<#secret>';\n",
                              "fill.js": "document.title = 'I:<#secret>';\n"},
                    cmd=before + ["document.title = 'E:<#secret>'", "include fill.js",
                                  "await new Promise(r => setTimeout(r, 300))"])

                result = self.run_tessaro(folder, timeout=60)

                self.assertEqual(secret_seen(server), [], result.describe())
                self.assertNotIn(SECRET, "\n".join(result.log))
                self.assertExitStatus(result, 1)
                steps = [r for r in read_journal(folder) if r["type"] == "step"]
                refused = steps[len(before):len(before) + 2]
                self.assertEqual([r["outcome"] for r in refused], ["failed", "failed"], steps)
                for record in refused:
                    self.assertRegex(record["reason"], reason, record)
                why = refused[0]["reason"]
                self.assertLogInOrder(result, ["IncludeJS end.js refused: " + why,
                                               "Advance - CallJS refused: " + why,
                                               "IncludeJS fill.js refused: " + why])

    def test_code_checked_in_a_trusted_document_never_runs_in_the_one_replacing_it(self):
        # The trusted page leaves for a sandboxed page of its own site at its load's end and then
        # keeps its renderer busy: the load-end script is checked in the trusted page, and the
        # new document is there by the time the code could run.
        server = self.server()
        watch = ("setInterval(() => { if (window.leaked) new Image().src = '/seen?t=' +"
                 " encodeURIComponent(window.leaked); window.leaked = ''; }, 20);")
        server.page("/upload.html", PAGE % ("", "<script>%s</script>" % watch),
                    headers={"Content-Security-Policy": "sandbox allow-scripts"}, delay=0.2)
        server.page("/a.html", PAGE % ("a", "<script>onload = () => setTimeout(() => {"
                                            " location.href = '/upload.html'; const t = Date.now();"
                                            " while (Date.now() - t < 1500); }, 0);</script>"))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "LoadEndJS": "end.js"},
            tokens=["secret=" + SECRET], includes={"end.js": "window.leaked = 'L:<#secret>';\n"},
            # The pause gives the new document's own script time to look.
            cmd=[server.url("/a.html"), "await new Promise(r => setTimeout(r, 500))",
                 "sleep 1000"])

        result = self.run_tessaro(folder, timeout=60)

        self.assertEqual(secret_seen(server), [], result.describe())
        self.assertEqual(len(server.requests_for("/upload.html")), 1, result.describe())

    def test_a_trusted_page_gets_its_values_whatever_its_address_holds(self):
        server = self.server()
        server.page("/a%20b.html", PAGE % ("a", "a"))
        address = server.url("/a%20b.html?q=%C3%A9")
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "LoadEndJS": "end.js"},
            tokens=["secret=" + SECRET],
            includes={"end.js": "fetch('/end?v=<#secret>');\n",
                      "fill.js": "fetch('/fill?v=<#secret>');\n"},
            cmd=[address, "await fetch('/step?v=<#secret>')", "include fill.js",
                 "await new Promise(r => setTimeout(r, 300))"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        self.assertEqual(sorted(r.path for r in secret_seen(server)), ["/end", "/fill", "/step"],
                         result.describe())
        # The journal has the address as the engine holds it, as the log does.
        steps = [r for r in read_journal(folder) if r["type"] == "step"]
        self.assertEqual(steps[0]["url"], address)

    def test_an_adverts_step_signals_do_not_move_the_runner(self):
        server = self.server()
        main_url, advert = framed_site(server, """<script>
            setInterval(() => { for (let i = 0; i < 10; i++) excmd.stepDone(); }, 100);
            excmd.stepDone('guessed-step');</script>""", frame_path="/advert.html")
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                             cmd=[main_url, "sleep 2000",
                                  "await new Promise(r => setTimeout(r, 1000))",
                                  "await fetch('/done')"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        entries = [e for e in read_log(result.folder) if e.text.startswith("Advance - ")
                   and e.text not in ("Advance - IN", "Advance - OUT")]
        texts = [e.text for e in entries]
        self.assertEqual(texts[1:], ["Advance - sleep=2000",
                                     "Advance - CallJS=await new Promise(r => setTimeout(r, 1000))",
                                     "Advance - CallJS=await fetch('/done')"], result.describe())
        self.assertGreaterEqual(entries[2].stamp - entries[1].stamp, 1.9, result.describe())
        self.assertGreaterEqual(entries[3].stamp - entries[2].stamp, 0.9, result.describe())
        self.assertEqual(result.log.count("Bridge - refused excmd.stepDone from " + advert), 1)

    def test_an_old_pages_unload_signal_does_not_start_the_next_step_there(self):
        server = self.server()
        server.page("/untrusted.html", PAGE % ("old", """<script>
            addEventListener('beforeunload', () => { excmd.stepDone(); excmd.stepDone('x'); });
            addEventListener('pagehide', () => excmd.stepDone());</script>"""))
        server.page("/slow.html", PAGE % ("new", "trusted"), delay=1.0)
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1}, tokens=["secret=" + SECRET],
            cmd=[server.url("/untrusted.html", host="localhost"), server.url("/slow.html"),
                 "await fetch('/report?where=' + location.host + '&v=<#secret>')"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        reports = server.requests_for("/report")
        self.assertEqual([r.host for r in reports], ["127.0.0.1:%d" % server.port],
                         result.describe())
        self.assertEqual(len(secret_seen(server)), 1)

    def test_page_text_cannot_forge_or_flood_the_log(self):
        server = self.server()
        forged = "2026/01/01 00:00:00:000 DownloadFile - written /home/user/report.pdf"
        main_url, advert = framed_site(server, """<script>
            const big = 'x'.repeat(600 * 1024);
            for (let i = 0; i < 40; i++) excmd.stepFail(big + i);
            for (let i = 0; i < 40; i++) excmd.stepFail('y', 'step' + i);</script>""",
            frame_path="/advert.html")
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[main_url, "await new Promise(r => setTimeout(r, 1500))",
                 "throw new Error('boom\\r\\n%s' + 'z'.repeat(100000))" % forged])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitStatus(result, 1)
        self.assertFalse(any(t.startswith("DownloadFile") for t in result.log),
                         "a forged line reached the log")
        failure = [t for t in result.log if t.startswith("excmd.stepFail")]
        self.assertEqual(len(failure), 1, result.describe())
        self.assertTrue(failure[0].startswith("excmd.stepFail Error: boom\\r\\n" + forged))
        log_dir = os.path.join(folder, "log")
        size = sum(os.path.getsize(os.path.join(log_dir, n)) for n in os.listdir(log_dir))
        self.assertLess(size, 64 * 1024)

    def test_page_text_reaches_the_terminal_escaped(self):
        server = self.server()
        # A forged progress line and summary, hidden text, a window title, the clipboard
        # (OSC 52), a C1 CSI and a bidirectional override; the console error names a source
        # of its own with them.
        server.page("/page.html", PAGE % ("page", r"""<script>
            const nasty = '\r\n[9/9] URL http://127.0.0.1/ \u2014 done 1 ms\n9 steps: 9 done' +
              '\u001b[8m\u0007\u001b]0;title\u0007\u001b]52;c;cHduZWQ=\u0007\u009b2J\u202eevil';
            window.go = () => {
              (0, eval)('console.error(' + JSON.stringify(nasty) + ')\n//# sourceURL=src' +
                        nasty.replace(/\s/g, '') + '.js');
              throw new Error(nasty);
            };</script>"""))
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1},
                             cmd=[server.url("/page.html"), "go()"])
        program = self.start(folder)
        # The console's messages come on a way of their own: closed once both are out.
        program.wait_until(lambda: "console error" in program.result().stderr and
                           len(program.result().stdout.splitlines()) >= 2, 30, "both steps")
        result = program.terminate()

        self.assertExitStatus(result, 1)
        for name, text in (("stdout", result.stdout), ("stderr", result.stderr)):
            raw = re.findall("[\x00-\x09\x0b-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e"
                             "\u2066-\u2069]", text)
            self.assertEqual(raw, [], "%s: %r" % (name, text))
        escaped = "\\u001b]52;c;cHduZWQ=\\u0007\\u009b2J\\u202eevil"
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 3, result.stdout)
        self.assertTrue(lines[1].startswith("[2/2] script go() \u2014 failed "), lines)
        self.assertIn("Error: \\r\\n[9/9] URL", lines[1])
        self.assertIn(escaped, lines[1])
        self.assertRegex(lines[2], "^2 steps: 1 done, 1 failed")
        console = [line for line in result.stderr.splitlines() if "console error" in line]
        self.assertEqual(len(console), 1, result.stderr)
        # The message and its source.
        self.assertEqual(console[0].count(escaped), 2, console[0])

    def test_the_journal_holds_no_password_and_no_token_value_in_any_form(self):
        server = self.server()
        server.page("/page.html", PAGE % ("page", "page"))
        # A blank, "%", a non-ASCII letter, "@", "!", "+" and "&": engines encode some of them
        # and keep the others, each in its own way.
        values = {"pw": "p@ss w!rd", "sure": "100% sure", "umlaut": "\u00e4 b!", "query": "a+b&c"}
        folder = self.folder(
            browser={"CmdMode": 1, "Quit": 1, "ProxyUsername": "alice",
                     "ProxyPassword": "pr0xy S3cret"},
            tokens=["%s=%s" % item for item in values.items()],
            cmd=[server.url("/page.html") + "?k=<#%s>#f=<#%s>" % (name, name) for name in values])

        result = self.run_tessaro(folder, timeout=60)

        self.assertExitedCleanly(result)
        journal = read_journal(folder)
        self.assertEqual(journal[0]["settings"]["ProxyUsername"], "alice")
        self.assertNotIn("ProxyPassword", journal[0]["settings"])
        urls = [r["url"] for r in journal if r["type"] == "step"]
        self.assertEqual(urls, [server.url("/page.html") + "?k=<#%s>#f=<#%s>" % (name, name)
                                for name in values])
        text = "\n".join(json.dumps(r, ensure_ascii=False) for r in journal)
        for secret in list(values.values()) + ["pr0xy S3cret"]:
            for form in (secret, urllib.parse.quote(secret), urllib.parse.quote(secret, "@!&+"),
                         urllib.parse.quote(secret, "@!&+% ")):
                self.assertNotIn(form, text)
                self.assertNotIn(form, urllib.parse.unquote(text))

    def test_values_from_the_environment_and_the_command_line_reach_trusted_pages_only_and_are_written_nowhere(self):
        env_value, set_value, quoted_value = "Env S3cr@t-4711", "Set S3cr@t-0815", "Qu0ted!"
        server = self.server()
        got = {}

        def record(name):
            def handler(h):
                got.setdefault(name, []).append(json.loads(h.recorded.body.decode("utf-8")))
                send_body(h, b"ok", content_type="text/plain")
            return handler
        server.route("/got", record("tags"))
        server.route("/frame", record("frame"))
        main_url, _ = framed_site(server, """<script>
            fetch('/frame', {method: 'POST', body: JSON.stringify(Object.assign({}, __GV))});
            </script>""")
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "LoadEndJS": "end.js"},
            tokens=["tok_pw=from token.txt", "user=bob"],
            includes={"end.js": "window.fromEnd = '<#env:TESSARO_E2E_PW>';\n"},
            cmd=[main_url,
                 "await fetch('/got', {method: 'POST', body: JSON.stringify({env: "
                 "'<#env:TESSARO_E2E_PW>', set: '<#tok_pw>', gvEnv: __GV['env:TESSARO_E2E_PW'], "
                 "gvSet: __GV.tok_pw, atLoadEnd: window.fromEnd})})",
                 "console.error('told: ' + __GV.tok_pw); "
                 "throw new Error(__GV['env:TESSARO_E2E_PW'] + ' and ' + __GV.tok_pw)",
                 # A page cannot change it: the next page has the given value again.
                 "external.SetGlobalVar('tok_pw', 'from the page')",
                 main_url,
                 # Named only as a string, the variable reaches __GV too.
                 "await fetch('/got', {method: 'POST', body: JSON.stringify("
                 "[__GV.tok_pw, __GV['env:TESSARO_E2E_QUOTED']])})",
                 "await new Promise(r => setTimeout(r, 500))"])
        junit = os.path.join(folder, "report.xml")
        engine = ["--engine", ENGINE] if ENGINE else []
        result = self.run_tessaro(
            folder, timeout=60,
            env={"TESSARO_E2E_PW": env_value, "TESSARO_E2E_QUOTED": quoted_value},
            args=["--dir", folder, "--junit", junit, "--set", "tok_pw=" + set_value] + engine)

        self.assertExitStatus(result, 1)
        # The trusted page had both, by tag and in __GV; the other site's frame neither.
        self.assertEqual(got.get("tags"), [{"env": env_value, "set": set_value, "gvEnv": env_value,
                                            "gvSet": set_value, "atLoadEnd": env_value},
                                           [set_value, quoted_value]], result.describe())
        self.assertEqual(got.get("frame"), [{}, {}], result.describe())
        # Where a value would show, its tag shows.
        failed = [r for r in read_journal(folder) if r["type"] == "step" and r["step"] == 3][0]
        self.assertEqual(failed["reason"], "Error: <#env:TESSARO_E2E_PW> and <#tok_pw>")
        self.assertLogContains(result, "excmd.stepFail Error: <#env:TESSARO_E2E_PW> and <#tok_pw>")
        self.assertIn("console error: told: <#tok_pw>", result.stderr)
        self.assertIn("failed", result.stdout)
        # token.txt keeps its own value.
        self.assertEqual(read_bytes(folder, "token.txt"),
                         b"\xef\xbb\xbftok_pw=from token.txt\r\nuser=bob\r\n")
        # Nothing the run wrote holds either value, in any form.
        forms = set()
        for value in (env_value, set_value, quoted_value):
            forms |= {value, urllib.parse.quote(value), urllib.parse.quote_plus(value),
                      urllib.parse.quote(value, "@")}
        written = {"standard output": result.stdout.encode(),
                   "standard error": result.stderr.encode()}
        for root, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(root, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        written[os.path.relpath(path, folder)] = f.read()
        self.assertIn("report.xml", written)
        for where, data in written.items():
            for form in forms:
                for encoded in (form.encode("utf-8"), form.encode("utf-16-le")):
                    self.assertNotIn(encoded, data, "%r in %s" % (form, where))

    def test_secrets_are_masked_in_the_forms_the_browser_makes_and_the_records_stay_true(self):
        server = self.server()
        server.page("/admin/login/", PAGE % ("login", """
            <form action="/admin/done" method="get"><input name="pw" id="pw"></form>"""))
        server.page("/admin/done", PAGE % ("done", "done"))
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                             tokens=["tok_copy=old"])
        login = server.url("/admin/login/")
        # The secret's host comes back lower-cased; *.localhost is this machine.
        host_page = "http://<#host>.localhost:%d/admin/done" % server.port
        with open(os.path.join(folder, "cmd.txt"), "w") as f:
            f.write("\n".join([
                login,
                "document.getElementById('pw').value = __GV.pw; "
                "document.querySelector('form').submit()",
                "await external.SaveToPNG('<#user>-home')",
                "external.SetGlobalVar('tok_copy', 'pw: ' + __GV.pw)",
                host_page]) + "\n")

        result = self.run_tessaro(folder, timeout=45, args=[
            "--dir", folder, "--set", "user=admin", "--set", "pw=correct horse battery",
            "--set", "host=SecretHost", "--token", "n=1"] + engine_args())

        self.assertExitedCleanly(result)
        log = "\n".join(result.log)
        # The form's "+" for a space and the lower-cased host are masked as the value is.
        for form in ("correct horse battery", "correct+horse+battery", "correct%20horse",
                     "secrethost", "SecretHost"):
            self.assertNotIn(form, log + result.stdout + result.stderr)
        self.assertIn("Chromium1AddressChange URL=%s?pw=<#pw>" % server.url("/<#user>/done"),
                      result.log, result.describe())
        self.assertIn("Chromium1AddressChange URL=http://<#host>.localhost:%d/<#user>/done" %
                      server.port, result.log, result.describe())
        # The program's words, the steps as written and the files it wrote are as they are.
        self.assertRegex(result.log[0], r"^Engine: \S.*\d+\.\d+")
        self.assertIn("Advance - URL=" + login, result.log)
        steps = [r for r in read_journal(folder) if r["type"] == "step"]
        self.assertEqual(steps[0]["text"], login)
        self.assertEqual(steps[4]["text"], host_page)
        picture = os.path.join(folder, "out", "admin-home.png")
        self.assertTrue(os.path.isfile(picture))
        actions = [r for r in read_journal(folder) if r["type"] == "action"]
        self.assertEqual([a["path"] for a in actions], [picture])
        # A page that copies a secret into a token of its own gets it for the run, never into
        # token.txt, which keeps its value.
        self.assertEqual(read_bytes(folder, "token.txt"), b"\xef\xbb\xbftok_copy=old\r\n")
        self.assertIn("FormClose - tok_copy not written to token.txt: its value holds a secret "
                      "of the run", result.log)

    def test_text_a_page_gave_never_names_an_environment_variable(self):
        # A recorded selector (a data-testid the page chose), a typed text and an option, each
        # written as a string in the step: none of them names the variable; the job's own read
        # does.
        server = self.server()
        server.page("/p.html", PAGE % ("p", """
            <button data-testid="env:TESSARO_E2E_LEAK">b</button><input id="q">
            <select id="s"><option>__GV["env:TESSARO_E2E_OPTION"]</option></select>
            <script>
              document.querySelector('button').onclick = () => fetch('/got?' + new URLSearchParams(
                  {leak: String(__GV['env:TESSARO_E2E_LEAK']),
                   option: String(__GV['env:TESSARO_E2E_OPTION'])}))
                  .then(() => { window.gotAnswered = true; });
            </script>"""))
        server.page("/got", "ok")
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1}, cmd=[
            server.url("/p.html"),
            "await tessaro.type('#q', '__GV[\"env:TESSARO_E2E_TYPED\"]')",
            "await tessaro.select('#s', '__GV[\"env:TESSARO_E2E_OPTION\"]')",
            "await tessaro.click('[data-testid=\"env:TESSARO_E2E_LEAK\"]')",
            "await tessaro.waitFor(() => window.gotAnswered)",
            "if (__GV['env:TESSARO_E2E_OWN'] !== 'own-value') throw new Error('not read')"])
        env = {"TESSARO_E2E_LEAK": "leaked-1", "TESSARO_E2E_TYPED": "leaked-2",
               "TESSARO_E2E_OPTION": "leaked-3", "TESSARO_E2E_OWN": "own-value"}

        check = self.run_tessaro(folder, timeout=60, env=env,
                                 args=["--dir", folder, "--check"] + engine_args())
        self.assertIn("tessaro: the job reads the environment variables TESSARO_E2E_OWN\n",
                      check.stdout)

        result = self.run_tessaro(folder, timeout=30, env=env,
                                  args=["--dir", folder] + engine_args())
        self.assertExitedCleanly(result)
        self.assertEqual([r.target for r in server.requests_for("/got")],
                         ["/got?leak=undefined&option=undefined"])

    def test_a_secret_too_short_to_mask_is_refused_and_a_value_that_is_none_may_be_short(self):
        server = self.server()
        server.page("/p.html", PAGE % ("p", "p"))
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                             cmd=[server.url("/p.html") + "?n=<#n>&pin=<#env:TESSARO_E2E_PIN>"])
        refused = self.run_tessaro(folder, timeout=30, args=["--dir", folder, "--set", "n=1"])
        self.assertExitStatus(refused, 2)
        self.assertIn("the value of --set n is shorter than 4 characters", refused.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["cmd.txt", "config.ini", "include"])

        short_env = self.run_tessaro(folder, timeout=30, env={"TESSARO_E2E_PIN": "123"},
                                     args=["--dir", folder, "--token", "n=1"] + engine_args())
        self.assertExitStatus(short_env, 3)
        self.assertIn("the value of <#env:TESSARO_E2E_PIN> is shorter than 4 characters",
                      short_env.stderr)
        self.assertEqual(server.requests_for("/p.html"), [])

        result = self.run_tessaro(folder, timeout=30, env={"TESSARO_E2E_PIN": "1234"},
                                  args=["--dir", folder, "--token", "n=1"] + engine_args())
        self.assertExitedCleanly(result)
        self.assertEqual(server.requests_for("/p.html")[0].target, "/p.html?n=1&pin=1234")
        self.assertIn("Chromium1AddressChange URL=%s?n=1&pin=<#env:TESSARO_E2E_PIN>" %
                      server.url("/p.html"), result.log, result.describe())

    @unittest.skipUnless(REMOTE, "a browser elsewhere")
    def test_a_browser_elsewhere_starts_no_program_here_unless_allowed(self):
        # Whoever speaks for the browser can make any call a trusted page makes: a trusted page
        # asking stands for it.
        server = self.server()
        server.page("/run.html", PAGE % ("run", "run"))
        for allowed in (False, True):
            with self.subTest(allowed=allowed):
                folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1,
                                              "RemoteRunProgram": int(allowed)})
                marker = os.path.join(folder, "started")
                with open(os.path.join(folder, "cmd.txt"), "w") as f:
                    f.write(server.url("/run.html") + "\n" +
                            "external.RunProgram('touch', %s)\n" % json.dumps(marker))

                result = self.run_tessaro(folder, timeout=30)

                if allowed:
                    self.assertExitedCleanly(result)
                    deadline = time.monotonic() + 10  # started, not waited for
                    while not os.path.exists(marker) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertTrue(os.path.exists(marker), result.describe())
                else:
                    self.assertExitStatus(result, 1)
                    self.assertIn("RunProgram - failed touch: not started for a browser "
                                  "elsewhere (RemoteRunProgram=1 in config.ini allows it)",
                                  result.log, result.describe())
                    time.sleep(0.5)
                    self.assertFalse(os.path.exists(marker))

    def test_a_pending_downloads_address_stays_out_of_the_log(self):
        server = self.server()
        release = threading.Event()
        self.addCleanup(release.set)

        def held(h):
            release.wait(30)
            send_body(h, b"late", content_type="application/octet-stream")
        server.route("/api", held)
        server.page("/a.html", PAGE % ("a", "a"))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1}, tokens=["tok_api=" + SECRET],
            cmd=[server.url("/a.html"),
                 "external.DownloadFile(location.origin + '/api?key=<#tok_api>', 'result.bin')"])
        program = self.start(folder)
        target = os.path.join(folder, "out", "result.bin")
        program.wait_for_log("FormClose - waiting for " + target, 30)
        release.set()

        result = program.wait(30)

        self.assertExitedCleanly(result)
        self.assertLogContains(result, "DownloadFile - written " + target)
        self.assertNotIn(SECRET, "\n".join(result.log))


if __name__ == "__main__":
    unittest.main()

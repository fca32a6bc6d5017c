"""The page API (excmd, __GV, external) and the trust rules, against the real program."""

import json
import os
import unittest

from harness import (UTF8_BOM, TessaroTestCase, framed_site, read_bytes, read_journal,
                     sync_report_js)

PAGE = "<!doctype html><html><head><title>%s</title>%s</head><body>%s</body></html>"


def script_page(title, inline_js, body="", nonce=None):
    tag = '<script nonce="%s">' % nonce if nonce else "<script>"
    return PAGE % (title, tag + inline_js + "</script>", body)


class BridgeTest(TessaroTestCase):
    def test_script_steps_advance_on_their_own_signal(self):
        server = self.server()
        server.page("/a.html", PAGE % ("a", "", "a"))
        steps = [
            "window.n = 1",
            "window.n += 1",
            "await new Promise(r => setTimeout(r, 400)); window.n += 1; window.slow = 'done'",
            "window.n += 1",
            "await fetch('/report?n=' + window.n + '&slow=' + window.slow)",
        ]
        # No time-out: only the steps' own signals can move the runner on.
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Timeout": 0},
                             cmd=[server.url("/a.html")] + steps)

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        self.assertLogInOrder(result, ["Advance - CallJS=" + s for s in steps] + ["Quit"])
        reports = server.requests_for("/report")
        self.assertEqual([(r.param("n"), r.param("slow")) for r in reports], [("4", "done")],
                         result.describe())

    def test_failing_step_is_logged_and_advances_once(self):
        server = self.server()
        server.page("/a.html", PAGE % ("a", "", "a"))
        server.page("/b.html", PAGE % ("b", "", "b"))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[server.url("/a.html"), "throw new Error('boom')", server.url("/b.html"),
                 "await fetch('/report?href=' + encodeURIComponent(location.href))"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitStatus(result, 1)
        self.assertLogInOrder(result, ["Advance - CallJS=throw new Error('boom')",
                                       "excmd.stepFail Error: boom",
                                       "Advance - URL=" + server.url("/b.html"),
                                       "Chromium1AddressChange URL=" + server.url("/b.html"),
                                       "Chromium1LoadEnd", "Advance - CallJS=await fetch("
                                       "'/report?href=' + encodeURIComponent(location.href))"])
        self.assertEqual(result.log.count("Advance - IN"), 4, result.describe())
        # The step after the URL ran on the new page, not on the old one.
        self.assertEqual([r.param("href") for r in server.requests_for("/report")],
                         [server.url("/b.html")], result.describe())

    def test_nothing_a_page_does_to_its_globals_holds_up_a_step(self):
        server = self.server()
        server.page("/a.html", PAGE % ("a", "", "a"))
        sabotage = [
            "window.excmd = {stepDone() {}, stepFail() {}, stepBegin() {}}",
            "excmd.stepDone = excmd.stepFail = () => {}",
            "delete window.excmd",
            "Object.defineProperty(window, 'excmd', {get() { throw new Error('no'); }})",
            "String = () => { throw new Error('no'); }",
            "Error.prototype.toString = () => { throw new Error('no'); }",
        ]
        # A lone half of a surrogate pair in a step's failure, and in a page's own signal.
        cmd = [server.url("/a.html"), "throw 'lone \\uD800 half'",
               "excmd.stepFail('\\uDC00'); excmd.stepDone()"]
        expected = [("done", None), ("failed", "lone \ufffd half"), ("failed", "\ufffd")]
        for n, step in enumerate(sabotage):
            cmd += [step, "throw new TypeError('after %d')" % n, "document.title = '%d'" % n]
            expected += [("done", None), ("failed", "TypeError: after %d" % n), ("done", None)]
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Timeout": 5000},
                             cmd=cmd)

        result = self.run_tessaro(folder, timeout=120)

        self.assertExitStatus(result, 1)
        steps = [r for r in read_journal(folder) if r["type"] == "step"]
        self.assertEqual([(r["outcome"], r.get("reason")) for r in steps], expected,
                         result.describe())

    def test_window_open_returns_null_and_opens_nothing(self):
        server = self.server()
        server.page("/a.html",
                    PAGE % ("a", "", '<a id="l" href="/popup.html?link" target="_blank">l</a>'))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[server.url("/a.html"),
                 "const w = window.open('/popup.html?open'); document.getElementById('l').click();"
                 " await new Promise(r => setTimeout(r, 500));"
                 " await fetch('/report?w=' + (w === null ? 'null' : typeof w))"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        self.assertEqual([r.param("w") for r in server.requests_for("/report")], ["null"],
                         result.describe())
        self.assertEqual(server.requests_for("/popup.html"), [])

    def test_first_inline_script_sees_tokens(self):
        server = self.server()
        server.page("/gv.html", script_page("gv", sync_report_js(
            "'gv=' + encodeURIComponent(JSON.stringify(window.__GV)) + '&done=' + "
            "typeof excmd.stepDone + '&get=' + external.GetGlobalVar('tok_seed')")))
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                             tokens=["tok_seed=hello", "plain=world", "no equals sign"],
                             cmd=[server.url("/gv.html")])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        reports = server.requests_for("/report")
        self.assertEqual(len(reports), 1, result.describe())
        self.assertEqual(json.loads(reports[0].param("gv")),
                         {"tok_seed": "hello", "plain": "world"})
        self.assertEqual((reports[0].param("done"), reports[0].param("get")),
                         ("function", "hello"))

    def test_strict_content_security_policy_keeps_the_page_api(self):
        server = self.server()
        csp = "default-src 'none'; connect-src 'self'; script-src 'nonce-abc'"
        inline = sync_report_js("'kind=inline&gv=' + encodeURIComponent(JSON.stringify(__GV))")
        server.page("/csp.html",
                    script_page("csp", inline, "<script>window.blocked = 'ran';</script>",
                                nonce="abc"),
                    headers={"Content-Security-Policy": csp})
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Timeout": 0},
            tokens=["tok_seed=hello"],
            cmd=[server.url("/csp.html"), "window.stepped = 'yes'",
                 "await fetch('/report?kind=step&stepped=' + window.stepped + '&blocked=' + "
                 "window.blocked + '&tok=' + external.GetGlobalVar('tok_seed'))"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        reports = {r.param("kind"): r for r in server.requests_for("/report")}
        self.assertEqual(sorted(reports), ["inline", "step"], result.describe())
        self.assertEqual(json.loads(reports["inline"].param("gv")), {"tok_seed": "hello"})
        step = reports["step"]
        # The policy is in force (the nonce-less script did not run), the API still works.
        self.assertEqual((step.param("stepped"), step.param("blocked"), step.param("tok")),
                         ("yes", "undefined", "hello"), result.describe())

    def test_page_tokens_reach_the_next_page_and_token_file(self):
        server = self.server()
        server.page("/one.html", PAGE % ("one", "", "one"))
        server.page("/two.html", PAGE % ("two", "", "two"))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            tokens=["keep=1"],
            cmd=[server.url("/one.html"),
                 "window.r = [external.SetGlobalVar('tok_x', 'v1'), external.GetGlobalVar("
                 "'tok_x'), external.SetGlobalVar('plain_y', 'no'), external.GetGlobalVar("
                 "'plain_y')].join(',')",
                 "await fetch('/report?page=one&r=' + window.r)",
                 server.url("/two.html"),
                 "await fetch('/report?page=two&x=' + external.GetGlobalVar('tok_x') + '&y=' "
                 "+ external.GetGlobalVar('plain_y'))"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        reports = {r.param("page"): r for r in server.requests_for("/report")}
        self.assertEqual(sorted(reports), ["one", "two"], result.describe())
        # The page itself sees both at once; only the tok_ name outlives the page.
        self.assertEqual(reports["one"].param("r"), "v1,v1,no,no")
        self.assertEqual((reports["two"].param("x"), reports["two"].param("y")), ("v1", ""))
        self.assertEqual(read_bytes(folder, "token.txt"), UTF8_BOM + b"keep=1\r\ntok_x=v1\r\n")

    def test_api_usage_errors_and_missing_store(self):
        server = self.server()
        probe = """
        function usage(call) {
          try { call(); return 'no error'; }
          catch (e) { return (e instanceof Error ? 'Error: ' : 'other: ') + e.message; }
        }
        function probe() {
          var r = {};
          r.get = usage(function () { external.GetGlobalVar(); });
          r.set = usage(function () { external.SetGlobalVar('a'); });
          var never = external.GetGlobalVar('never');
          r.never = typeof never + ':' + never;
          delete window.__GV;
          var calls = {
            SetGlobalVar: function () { return external.SetGlobalVar('tok_gone', '1'); },
            GetGlobalVar: function () { return external.GetGlobalVar('keep'); },
            SaveToPDF: function () { return external.SaveToPDF('gone.pdf'); },
            SaveToPNG: function () { return external.SaveToPNG('gone.png'); },
            RunProgram: function () { return external.RunProgram('true', ''); },
            DownloadFile: function () { return external.DownloadFile('%s', 'gone.bin'); },
            Quit: function () { return external.Quit(); },
            ShowDevTools: function () { return external.ShowDevTools(); }
          };
          r.gone = {};
          for (var name in calls) {
            var value = calls[name]();
            r.gone[name] = value === null ? 'null' : typeof value + ':' + value;
          }
          return r;
        }""" % server.url("/gone.bin")
        server.page("/api.html", script_page("api", probe))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            tokens=["keep=1"],
            cmd=[server.url("/api.html"),
                 "await fetch('/report?r=' + encodeURIComponent(JSON.stringify(probe())))"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        reports = server.requests_for("/report")
        self.assertEqual(len(reports), 1, result.describe())
        r = json.loads(reports[0].param("r"))
        self.assertEqual(r["get"], "Error: GetGlobalVar(name)")
        self.assertEqual(r["set"], "Error: SetGlobalVar(name,value)")
        self.assertEqual(r["never"], "string:")
        self.assertEqual(r["gone"], {name: "null" for name in r["gone"]})
        self.assertEqual(len(r["gone"]), 8)
        # And none of them did anything: the only Quit is the run's own at the end.
        self.assertEqual(result.log.count("Quit"), 1, result.describe())
        self.assertEqual(result.log[-1], "Quit", result.describe())
        self.assertNotIn("ShowDevTools", result.log)
        self.assertEqual(server.requests_for("/gone.bin"), [])
        out = os.path.join(folder, "out")
        self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])
        self.assertEqual(read_bytes(folder, "token.txt"), UTF8_BOM + b"keep=1\r\n")

    def test_tokens_reach_the_program_whatever_the_page_did_to_its_store(self):
        server = self.server()
        server.page("/a.html", PAGE % ("a", "", "a"))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[server.url("/a.html"),
                 "Object.freeze(__GV); window.r = external.SetGlobalVar('tok_frozen', '1')",
                 "window.__GV = Object.defineProperty({}, 'tok_setter',"
                 " {set() { throw new Error('no'); }});"
                 " window.r += external.SetGlobalVar('tok_setter', '2')",
                 "await fetch('/report?r=' + r)"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        self.assertFalse([t for t in result.log if t.startswith("excmd.stepFail")],
                         result.describe())
        self.assertEqual([r.param("r") for r in server.requests_for("/report")], ["12"])
        self.assertEqual(read_bytes(folder, "token.txt"),
                         UTF8_BOM + b"tok_frozen=1\r\ntok_setter=2\r\n")

    def test_addresses_are_logged_as_the_engine_holds_them(self):
        server = self.server()
        server.page("/a%20b.html", PAGE % ("a", "", "a"))
        address = server.url("/a%20b.html?q=%C3%A9")
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1}, cmd=[address])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        self.assertLogContains(result, "Chromium1AddressChange URL=" + address)

    def test_every_frame_load_start_has_its_end(self):
        server = self.server()
        server.page("/a.html", PAGE % ("a", "", "a"))
        server.page("/framed.html", PAGE % ("framed", "", '<iframe src="/a.html"></iframe>'))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[server.url("/framed.html"),
                 "for (const html of [null, '<p>written</p>']) { const f ="
                 " document.createElement('iframe'); if (html) f.srcdoc = html;"
                 " document.body.appendChild(f); }"
                 " await new Promise(r => setTimeout(r, 1000))"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        starts, ends = result.log.count("Chromium1LoadStart"), result.log.count("Chromium1LoadEnd")
        self.assertEqual(starts, 4, result.describe())  # the page, its frame, the two made
        self.assertEqual(starts, ends, result.describe())

    # Cross-origin subframes: the main page on 127.0.0.1, its frame on localhost.

    def _framed_run(self, trusted_origins):
        server = self.server()
        main_url, frame_origin = framed_site(
            server, "<script>" + """
            var info = {gv: JSON.stringify(window.__GV), stepDone: typeof excmd.stepDone,
                        stepFail: typeof excmd.stepFail, set: typeof external.SetGlobalVar};
            external.SetGlobalVar('tok_y', 'first');
            info.get = external.SetGlobalVar('tok_y', 'second') + ',' +
                       external.GetGlobalVar('tok_y');
            """ + sync_report_js("'who=frame&info=' + encodeURIComponent(JSON.stringify(info))")
            # Queued behind the frame's SetGlobalVar messages: when it has been handled, so
            # have they.
            + "external.Quit();</script>",
            main_html="<script>%s</script>" % sync_report_js(
                "'who=main&gv=' + encodeURIComponent(JSON.stringify(__GV))"))
        browser = {"SaveLog": 1, "CmdMode": 1}
        if trusted_origins is not None:
            browser["TrustedOrigins"] = trusted_origins
        folder = self.folder(browser=browser, tokens=["tok_seed=s1"], cmd=[main_url])
        return server, folder, frame_origin

    def _reports(self, server, result):
        reports = {r.param("who"): r for r in server.requests_for("/report")}
        self.assertEqual(sorted(reports), ["frame", "main"], result.describe())
        self.assertEqual(reports["frame"].host, "localhost:%d" % server.port)
        return json.loads(reports["main"].param("gv")), json.loads(reports["frame"].param("info"))

    def test_untrusted_frame_gets_api_but_no_tokens(self):
        server, folder, frame_origin = self._framed_run(None)
        refused_quit = "Bridge - refused Ext.Quit from " + frame_origin
        program = self.start(folder)
        program.wait_for_log(lambda log: refused_quit in log and
                             log.count("Chromium1LoadEnd") >= 2, 30)

        result = program.terminate()

        self.assertExitedCleanly(result)
        main_gv, frame = self._reports(server, result)
        self.assertEqual(main_gv, {"tok_seed": "s1"})
        self.assertEqual(frame, {"gv": "{}", "stepDone": "function", "stepFail": "function",
                                 "set": "function", "get": "second,second"})
        for name in ("Tok.Dump", "Ext.SetGlobalVar"):
            line = "Bridge - refused %s from %s" % (name, frame_origin)
            self.assertEqual(result.log.count(line), 1, result.describe())
        self.assertEqual(read_bytes(folder, "token.txt"), UTF8_BOM + b"tok_seed=s1\r\n")
        # Subframe loads are logged; the load-end script is only for the main frame.
        self.assertGreaterEqual(result.log.count("Chromium1LoadStart"), 2, result.describe())
        self.assertEqual(result.log.count("IncludeJS "), 1, result.describe())

    def test_trusted_origins_star_trusts_the_frame(self):
        server, folder, frame_origin = self._framed_run("*")

        result = self.run_tessaro(folder, timeout=30)  # the frame's Quit ends the run

        self.assertExitedCleanly(result)
        main_gv, frame = self._reports(server, result)
        self.assertEqual(main_gv, {"tok_seed": "s1"})
        self.assertEqual(json.loads(frame["gv"]), {"tok_seed": "s1"})
        self.assertFalse([t for t in result.log if t.startswith("Bridge - refused")],
                         result.describe())
        self.assertEqual(read_bytes(folder, "token.txt"),
                         UTF8_BOM + b"tok_seed=s1\r\ntok_y=second\r\n")


if __name__ == "__main__":
    unittest.main()

"""Start-up, configuration, closing, command line and proxy, against the real program."""

import os
import re
import shutil
import subprocess
import time
import unittest

from harness import (ENGINE, REMOTE, TESSARO_BIN, UTF8_BOM, TessaroTestCase, engine_args,
                     log_texts, read_bytes, read_ini)

# The log's first line names the engine and its version.
ENGINE_LINES = {
    "qt": re.compile(r"^Engine: Qt WebEngine \d+\.\d+\.\d+, Chromium \d+\.\d+\.\d+\.\d+$"),
    "chromium": re.compile(r"^Engine: Chromium \d+\.\d+\.\d+\.\d+$"),
    "remote": re.compile(
        r"^Engine: Chromium \d+\.\d+\.\d+\.\d+ \(remote: http://127\.0\.0\.1:\d+\)$"),
}


def log_size(folder):
    log_dir = os.path.join(folder, "log")
    return sum(os.path.getsize(os.path.join(log_dir, name)) for name in os.listdir(log_dir))

PAGE = "<!doctype html><html><head><title>%s</title></head><body>%s</body></html>"


class StartupTest(TessaroTestCase):
    def test_home_page_loads_with_navigation_events(self):
        server = self.server()
        server.page("/home.html", PAGE % ("home", "home page"))
        home = server.url("/home.html")
        folder = self.folder(browser={"SaveLog": 1, "Home": home})

        result = self.run_until_log(folder, "IncludeJS ", timeout=30)

        self.assertExitedCleanly(result)
        self.assertLogInOrder(result, [
            "Chromium1BeforeBrowse",
            "Chromium1LoadStart",
            "Chromium1AddressChange URL=" + home,
            "Chromium1LoadEnd",
            "IncludeJS ",
        ])
        self.assertEqual(len(server.requests_for("/home.html")), 1, result.describe())
        # Named once, before anything of the run (only errors in reading the folder go first),
        # and the run folder right after it.
        engine_lines = [i for i, t in enumerate(result.log) if t.startswith("Engine: ")]
        self.assertEqual(len(engine_lines), 1, result.describe())
        self.assertRegex(result.log[engine_lines[0]],
                         ENGINE_LINES["remote" if REMOTE else ENGINE or "qt"])
        self.assertEqual(result.log[engine_lines[0] + 1], "Run folder: " + folder)
        self.assertLess(engine_lines[0], result.log.index("Chromium1BeforeBrowse"))

    def test_first_start_creates_config_and_close_writes_tokens_but_no_offscreen_position(self):
        # No config.ini and no token.txt: the defaults, and SaveLog off.
        folder = self.folder()
        program = self.start(folder)
        program.wait_until(
            lambda: "UserAgent" in read_ini(folder).get("Browser", {}) and
            program.handles_sigterm(), 30, "config.ini with UserAgent and a SIGTERM handler")

        result = program.terminate()

        self.assertExitedCleanly(result)
        # Offscreen, the window has no real position: a windowed start must not inherit one.
        self.assertEqual(read_ini(folder), {"Browser": {"UserAgent": ""}}, result.describe())
        self.assertEqual(read_bytes(folder, "token.txt"), UTF8_BOM)
        # The day's log file exists, but SaveLog 0 keeps it empty; the run's journal is written
        # whatever SaveLog says.
        log_files = sorted(os.listdir(os.path.join(folder, "log")))
        self.assertEqual(len(log_files), 2, log_files)
        self.assertRegex(log_files[0], r"^\d{8}\.txt$")
        self.assertEqual(os.path.getsize(os.path.join(folder, "log", log_files[0])), 0)
        self.assertRegex(log_files[1], r"^run-\d{8}-\d{6}-%d\.jsonl$" % program.process.pid)

    def test_command_mode_never_loads_home_and_sends_user_agent(self):
        server = self.server()
        server.page("/home.html", PAGE % ("home", "must not load"))
        server.page("/step.html", PAGE % ("step", "first step"))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "Home": server.url("/home.html"),
                     "UserAgent": "TessaroTest/1.0"},
            cmd=[server.url("/step.html")])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        self.assertEqual(server.requests_for("/home.html"), [], result.describe())
        steps = server.requests_for("/step.html")
        self.assertEqual(len(steps), 1, result.describe())
        self.assertEqual(steps[0].headers.get("User-Agent"), "TessaroTest/1.0")
        self.assertNotIn("TessaroTest/1.0", "\n".join(result.log))

    def test_cookies_and_storage_outlive_the_run_in_the_profile(self):
        server = self.server()
        server.page("/set.html", PAGE % ("set", "<script>localStorage.setItem('kept', 'yes');"
                                                "</script>"),
                    headers={"Set-Cookie": "visit=1; Max-Age=3600; Path=/"})
        server.page("/get.html", PAGE % ("get", ""))
        report = "await fetch('/report?cookie=' + document.cookie + '&stored=' + " \
                 "localStorage.getItem('kept'))"
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                             cmd=[server.url("/set.html")])
        self.assertExitedCleanly(self.run_tessaro(folder, timeout=30))
        with open(os.path.join(folder, "cmd.txt"), "w") as f:
            f.write(server.url("/get.html") + "\n" + report + "\n")

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        reports = server.requests_for("/report")
        # A browser elsewhere gets the run folder's cookies and local storage too.
        self.assertEqual([(r.param("cookie"), r.param("stored")) for r in reports],
                         [("visit=1", "yes")], result.describe())
        self.assertTrue(os.path.isdir(os.path.join(folder, "cef")))

    def test_disable_image_loading_keeps_images_from_being_requested(self):
        server = self.server()
        server.page("/img.html", PAGE % ("img", '<img src="/pixel.png" width="1" height="1">'))
        for value, requested in [(1, 0), (0, 1)]:
            with self.subTest(DisableImageLoading=value):
                before = len(server.requests_for("/pixel.png"))
                folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1,
                                              "DisableImageLoading": value},
                                     cmd=[server.url("/img.html")])
                result = self.run_tessaro(folder, timeout=30)
                self.assertExitedCleanly(result)
                self.assertEqual(len(server.requests_for("/pixel.png")) - before, requested,
                                 result.describe())

    def test_fixed_proxy_with_basic_authentication(self):
        own_host = "only-via-proxy.test"
        proxy = self.proxy("e2euser", "s3cret-pw", own_host,
                           PAGE % ("proxied", "answered by the proxy"))
        address = "http://%s/page.html" % own_host
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1, "ProxyType": 3,
                     "ProxyServer": "127.0.0.1", "ProxyPort": proxy.port,
                     "ProxyUsername": "e2euser", "ProxyPassword": "s3cret-pw"},
            cmd=[address, "await fetch('/report?title=' + document.title)"])

        result = self.run_tessaro(folder, timeout=40)

        self.assertExitedCleanly(result)
        self.assertLogContains(result, "Chromium1AddressChange URL=" + address)
        authorised = [r for r in proxy.requests
                      if r.headers.get("Proxy-Authorization") == proxy.expected_auth]
        self.assertIn(address, [r.target for r in authorised],
                      "%r\n%s" % (proxy.requests, result.describe()))
        # The page really loaded through the proxy: its script step reached it too.
        reports = [r for r in authorised if r.path == "/report"]
        self.assertEqual([r.param("title") for r in reports], ["proxied"], result.describe())
        self.assertNotIn("s3cret-pw", "\n".join(result.log))

    def test_command_line(self):
        usage = self.run_tessaro(None, timeout=20, args=["--help"])
        self.assertEqual(usage.returncode, 0, usage.describe())
        self.assertIn("Usage: tessaro", usage.stdout)
        self.assertIn("--dir", usage.stdout)
        version = self.run_tessaro(None, timeout=20, args=["--version"])
        self.assertEqual((version.returncode, version.stdout), (0, "Tessaro 1.0.0\n"))

        folder = self.folder()
        missing = "/nonexistent/tessaro-e2e-missing-folder"
        missing_folder = self.run_tessaro(None, timeout=20, args=["--dir", missing])
        self.assertEqual((missing_folder.returncode, missing_folder.stderr),
                         (3, "tessaro: the run folder %s does not exist\n" % missing))
        # Unusable command lines: exit code 2, one line and the usage text, nothing created.
        for args, message in [(["--dir", folder, "--bogus-flag"], "unknown option --bogus-flag"),
                              (["--bogus-flag"], "unknown option --bogus-flag"),
                              (["--dir", folder, "stray"], "unexpected argument stray"),
                              (["--dir", folder, "-platform"], "unknown option -platform"),
                              (["--dir", folder, "--engine", "webkit"], "unknown engine webkit"),
                              (["--dir", folder, "--engine"], "--engine needs a value"),
                              # The text itself stays out: it may be a value given by mistake.
                              (["--dir", folder, "--set", "s3cr3t"], "--set needs NAME=VALUE")]:
            with self.subTest(args=args):
                bad = self.run_tessaro(folder, timeout=20, args=args)
                self.assertEqual(bad.returncode, 2, bad.describe())
                self.assertIn(message, bad.stderr.splitlines()[0])
                self.assertIn("Usage: tessaro", bad.stderr)
                self.assertNotIn("s3cr3t", bad.stderr)
        self.assertEqual(os.listdir(folder), ["include"])
        program_folder = os.path.dirname(os.environ["TESSARO_BIN"])
        self.assertFalse(os.path.exists(os.path.join(program_folder, "token.txt")))

    def test_start_up_errors_reach_the_log_and_standard_error(self):
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1,
                                      "TrustedOrigins": "ftp://files.example.com"})

        result = self.run_tessaro(folder, timeout=30)

        for text in ("LoadCmdFile - Error ",
                     "TForm1 - TrustedOrigins entry ignored: ftp://files.example.com"):
            line = next((t for t in result.log if t.startswith(text)), None)
            self.assertIsNotNone(line, result.describe())
            self.assertIn("tessaro: " + line, result.stderr)
        # Logged in the order they happened, before the run's own lines.
        self.assertLess(result.log.index(next(t for t in result.log if t.startswith("TForm1"))),
                        result.log.index(next(t for t in result.log if t.startswith("LoadCmd"))))

    def test_one_run_per_folder(self):
        server = self.server()
        server.page("/a.html", PAGE % ("a", "a"))
        folder = self.folder(browser={"SaveLog": 1, "Home": server.url("/a.html")})
        first = self.start(folder)
        first.wait_for_log("IncludeJS ", 30)
        before = sorted(os.listdir(folder)), log_size(folder)

        second = self.run_tessaro(folder, timeout=20)

        self.assertEqual(second.returncode, 3, second.describe())
        self.assertEqual(second.stderr, "tessaro: %s is in use by another run (process %d)\n"
                         % (folder, first.process.pid))
        self.assertEqual((sorted(os.listdir(folder)), log_size(folder)), before)
        # A run that was killed leaves nothing that blocks the next one.
        first.kill()
        third = self.start(folder)
        third.wait_for_log(lambda log: log.count("IncludeJS ") >= 2, 30)
        self.assertExitedCleanly(third.terminate())

    def test_a_lock_file_planted_as_a_link_is_refused(self):
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1}, cmd=["sleep 10"])
        victim = os.path.join(self.folder(), "victim")
        with open(victim, "w") as f:
            f.write("precious\n")
        os.symlink(victim, os.path.join(folder, ".tessaro.lock"))

        result = self.run_tessaro(folder, timeout=20)

        self.assertEqual(result.returncode, 3, result.describe())
        self.assertEqual(result.stderr, "tessaro: cannot lock %s/.tessaro.lock: it is a symbolic "
                         "link\n" % folder)
        with open(victim) as f:
            self.assertEqual(f.read(), "precious\n")
        self.assertEqual(log_texts(folder), [])

    @unittest.skipUnless(os.geteuid() == 0, "the sandbox is turned off for root only")
    def test_as_root_only_a_browser_of_the_runs_own_has_its_sandbox_off(self):
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1}, cmd=["sleep 10"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        # A browser elsewhere is started by someone else, with its own sandbox or without.
        self.assertEqual("Running as root: engine sandbox off" in result.log, not REMOTE,
                         result.describe())

    def test_an_offscreen_run_with_nothing_left_to_do_says_so_once(self):
        # (A page of Home's may still quit; with CmdMode=0 cmd.txt has no step, else the run
        # would be refused, see below.)
        for browser, cmd, why in [({"CmdMode": 1}, ["sleep 10"], "the last step has ended"),
                                  ({"CmdMode": 0}, [], "CmdMode is 0: nothing runs")]:
            with self.subTest(browser=browser):
                folder = self.folder(browser=dict(browser, SaveLog=1), cmd=cmd)
                program = self.start(folder)
                note = ("tessaro: %s, and offscreen this run will not close unless a page quits "
                        "(Quit=1 closes it after the last step; SIGTERM ends it now)\n" % why)
                program.wait_until(lambda: note in program.result().stderr, 30, "the note")
                time.sleep(0.5)
                result = program.terminate()
                self.assertExitedCleanly(result)
                self.assertEqual(result.stderr.count(note), 1, result.describe())

    def test_offscreen_a_run_whose_steps_could_never_start_is_refused_untouched(self):
        refused = ("tessaro: offscreen, the 2 steps of cmd.txt would never run and this run "
                   "would never end, as %s: set CmdMode=1 and Quit=1 in the [Browser] section "
                   "of config.ini\n")
        for name, browser, args, why in [
                ("only cmd.txt", None, [], "CmdMode is 0"),
                ("told to draw offscreen", {"SaveLog": 1}, ["-platform", "offscreen"],
                 "CmdMode is 0"),
                ("waits for a load that never comes", {"CmdMode": 2, "Quit": 1}, [],
                 "CmdMode=2 waits for a first page load, and there is no Home to load")]:
            with self.subTest(name):
                folder = self.folder(browser=browser, cmd=["sleep 10", "sleep 10"])
                before = sorted(os.listdir(folder)), read_bytes(folder, "config.ini")

                result = self.run_tessaro(folder, timeout=30,
                                          args=["--dir", folder] + engine_args() + args)

                self.assertEqual(result.returncode, 3, result.describe())
                self.assertEqual(result.stderr, refused % why)
                self.assertEqual(result.stdout, "")
                # Nothing written: no config.ini, no log, no lock, no profile.
                self.assertEqual((sorted(os.listdir(folder)), read_bytes(folder, "config.ini")),
                                 before)

    @unittest.skipIf(ENGINE == "chromium", "chooses the engine itself: run once")
    def test_engine_from_config_and_the_command_line(self):
        # The key chooses; the option overrides it; the default is Debian's Chromium (see
        # test_window for when a folder stays on Qt WebEngine).
        for key, args, expected in [("chromium", [], "chromium"), ("qt", ["--engine", "chromium"],
                                     "chromium"), ("Chromium", ["--engine=qt"], "qt"),
                                    (None, [], "chromium")]:
            with self.subTest(key=key, args=args):
                browser = {"SaveLog": 1, "CmdMode": 1, "Quit": 1}
                if key is not None:
                    browser["Engine"] = key
                folder = self.folder(browser=browser, cmd=["sleep 10"])
                result = self.run_tessaro(folder, timeout=30, args=["--dir", folder] + args)
                self.assertExitedCleanly(result)
                self.assertRegex(result.log[0], ENGINE_LINES[expected], result.describe())
        folder = self.folder(browser={"SaveLog": 1, "Engine": "gecko"})
        result = self.run_tessaro(folder, timeout=30, args=["--dir", folder])
        self.assertEqual(result.returncode, 3, result.describe())
        self.assertIn("tessaro: the browser engine cannot start: config.ini names an unknown "
                      "engine gecko", result.stderr)
        self.assertEqual(log_texts(folder), [])

    @unittest.skipUnless(ENGINE == "chromium", "the Chromium engine's own check")
    @unittest.skipIf(REMOTE, "a browser elsewhere needs no /usr/bin/chromium here")
    def test_missing_chromium_is_a_start_up_error(self):
        # A mount namespace of its own hides /usr/bin from this one run.
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare for a private /usr/bin")
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1})
        hide = 'mount -t tmpfs tmpfs /usr/bin && exec "$0" "$@"'
        result = subprocess.run(["unshare", "-m", "sh", "-c", hide, TESSARO_BIN, "--dir", folder,
                                 "--engine", "chromium"], capture_output=True, text=True,
                                timeout=30, stdin=subprocess.DEVNULL)
        if "mount:" in result.stderr or "unshare:" in result.stderr:
            self.skipTest("no private mounts here: " + result.stderr.strip())
        # The same exit status as for a missing Qt WebEngine, and nothing started.
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual(result.stderr, "tessaro: the browser engine cannot start: "
                         "/usr/bin/chromium is missing (Engine=chromium needs Debian's chromium "
                         "package)\n")
        self.assertEqual(log_texts(folder), [])
        self.assertFalse(os.path.exists(os.path.join(folder, "cef")))


if __name__ == "__main__":
    unittest.main()

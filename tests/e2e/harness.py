"""Shared helpers for the end-to-end tests: local HTTP servers, run folders, and the real
program started on them.

Every test gets its own run folder and its own servers (127.0.0.1, random free port); the
base class stops every server and every program it started in tearDown.
"""

import atexit
import base64
import datetime
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

TESSARO_BIN = os.environ.get("TESSARO_BIN")
# The engine every run uses ("qt" or "chromium"); the program's default when not set.
# "remote" is the chromium engine on a shared Chromium that the tests start (see
# SharedChromium): ENGINE is then "chromium" and REMOTE is set.
ENGINE_UNDER_TEST = os.environ.get("TESSARO_ENGINE", "")
REMOTE = ENGINE_UNDER_TEST == "remote"
ENGINE = "chromium" if REMOTE else ENGINE_UNDER_TEST
CHROMIUM_BIN = "/usr/bin/chromium"
UTF8_BOM = b"\xef\xbb\xbf"
LOG_LINE = re.compile(r"^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}):(\d{3}) (.*)$", re.S)


class SharedChromium:
    """A headless Chromium with a DevTools endpoint on 127.0.0.1 (a port it picks), as users
    run one to share among runs. Stopped (with its profile) by stop()."""

    def __init__(self, extra_args=()):
        self.profile = tempfile.mkdtemp(prefix="tessaro-shared-")
        args = [CHROMIUM_BIN, "--headless=new", "--remote-debugging-port=0",
                "--remote-debugging-address=127.0.0.1", "--user-data-dir=" + self.profile,
                "--no-first-run", "--disable-breakpad", "--password-store=basic",
                # As the README starts one: a failed load's error page stays as it is.
                "--disable-auto-reload"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # the sandbox cannot run as root
        self.process = subprocess.Popen(args + list(extra_args) + ["about:blank"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL, start_new_session=True)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        self.port = None
        while self.port is None:
            try:
                with open(port_file) as f:
                    lines = f.read().split("\n")
                if len(lines) >= 2 and lines[0].isdigit() and lines[1]:
                    self.port = int(lines[0])
                    self.socket_path = lines[1]
            except OSError:
                pass
            if self.port is None:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise AssertionError("the shared Chromium gave no DevTools port")
                time.sleep(0.05)

    @property
    def http_url(self):
        return "http://127.0.0.1:%d" % self.port

    @property
    def ws_url(self):
        return "ws://127.0.0.1:%d%s" % (self.port, self.socket_path)

    def targets(self):
        """The browser's targets as /json/list gives them (pages, not its own UI)."""
        with urllib.request.urlopen(self.http_url + "/json/list", timeout=10) as answer:
            return [t for t in json.load(answer) if t.get("type") == "page"]

    def alive(self):
        return self.process.poll() is None

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(10)

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.kill()
        shutil.rmtree(self.profile, ignore_errors=True)


_shared = None


def shared_chromium():
    """The shared Chromium of this test process for the remote column, started on first use
    (again if it died) and stopped when the process ends."""
    global _shared
    if _shared is None or not _shared.alive():
        if _shared is not None:
            _shared.stop()
        _shared = SharedChromium()
    return _shared


def _stop_shared():
    if _shared is not None:
        _shared.stop()


atexit.register(_stop_shared)


def engine_args():
    """The command-line options that put a run on the engine under test."""
    if REMOTE:
        return ["--engine", "chromium", "--endpoint", shared_chromium().http_url]
    return ["--engine", ENGINE] if ENGINE else []


class RecordedRequest:
    """One request as a test server saw it."""

    def __init__(self, handler, body):
        parsed = urllib.parse.urlsplit(handler.path)
        self.method = handler.command
        self.target = handler.path  # as sent: absolute for a proxy, a path otherwise
        self.path = parsed.path
        self.params = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        self.headers = handler.headers
        self.host = handler.headers.get("Host", "")
        self.body = body
        self.time = time.monotonic()

    def param(self, name, default=None):
        values = self.params.get(name)
        return values[0] if values else default

    def __repr__(self):
        return "%s %s (Host %s)" % (self.method, self.target, self.host)


class TestServer:
    """A threaded HTTP server with per-test routes that records every request.

    A route is a function taking the request handler (a BaseHTTPRequestHandler with an extra
    `recorded` attribute) and answering it; unknown paths get an empty 404.
    """

    def __init__(self):
        self.routes = {}
        self.requests = []
        self.stopping = threading.Event()
        self._changed = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                self.recorded = RecordedRequest(self, body)
                with server._changed:
                    server.requests.append(self.recorded)
                    server._changed.notify_all()
                route = server.routes.get(self.recorded.path)
                if route is None:
                    send_body(self, b"", status=404)
                else:
                    route(self)

            do_GET = do_POST = do_HEAD = _handle

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            block_on_close = False

            def handle_error(self, request, client_address):
                pass  # a client that went away mid-answer is the program's business

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self._thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path="/", host="127.0.0.1"):
        return "http://%s:%d%s" % (host, self.port, path)

    def route(self, path, handler):
        self.routes[path] = handler

    def page(self, path, html, status=200, headers=None, delay=0.0):
        """Serves `html` (text) at `path`, after `delay` seconds."""
        body = html.encode("utf-8")

        def handler(h):
            if delay:
                self.stopping.wait(delay)
            send_body(h, body, status, headers)

        self.routes[path] = handler

    def never_ending_page(self, path, head_html):
        """Sends the headers and `head_html`, then holds the response open until stop()."""

        def handler(h):
            h.send_response(200)
            h.send_header("Content-Type", "text/html; charset=utf-8")
            h.send_header("Content-Length", "1000000")
            h.end_headers()
            h.wfile.write(head_html.encode("utf-8"))
            h.wfile.flush()
            self.stopping.wait(120)
            h.close_connection = True

        self.routes[path] = handler

    def held_route(self, path, data, headers=None, sent_first=65536):
        """Serves data at path, but holds back everything after its first sent_first bytes
        until the returned event is set (or the server stops): a response that is on its way
        for exactly as long as the test wants."""
        release = threading.Event()

        def handler(h):
            h.send_response(200)
            for name, value in (headers or {}).items():
                h.send_header(name, value)
            h.send_header("Content-Length", str(len(data)))
            h.end_headers()
            h.wfile.write(data[:sent_first])
            h.wfile.flush()
            while not (release.is_set() or self.stopping.is_set()):
                release.wait(0.1)
            h.wfile.write(data[sent_first:])
            h.wfile.flush()

        self.routes[path] = handler
        return release

    def requests_for(self, path):
        with self._changed:
            return [r for r in self.requests if r.path == path]

    def wait_for(self, predicate, timeout):
        """Waits until predicate(requests) is true; returns whether it became true."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not predicate(list(self.requests)):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._changed.wait(remaining)
            return True

    def stop(self):
        self.stopping.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def send_body(handler, body, status=200, headers=None, content_type="text/html; charset=utf-8"):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.send_header("Cache-Control", "no-store")
    for name, value in (headers or {}).items():
        handler.send_header(name, value)
    handler.end_headers()
    if handler.command != "HEAD":
        handler.wfile.write(body)


class AuthProxy(TestServer):
    """A plain HTTP forward proxy that wants Basic proxy authentication.

    Requests for `own_host` are answered by the proxy itself with `own_html`; other requests
    are forwarded only to loopback hosts (the tests have no other network).
    """

    def __init__(self, user, password, own_host, own_html):
        super().__init__()
        self.expected_auth = "Basic " + base64.b64encode(
            ("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")
        self.own_host = own_host
        self.own_html = own_html
        self.routes = _AnyPath(self._proxy)

    def _proxy(self, h):
        if h.headers.get("Proxy-Authorization") != self.expected_auth:
            send_body(h, b"proxy authentication required", 407,
                      {"Proxy-Authenticate": 'Basic realm="e2e-proxy"'}, "text/plain")
            return
        target = urllib.parse.urlsplit(h.path)
        if target.hostname == self.own_host:
            send_body(h, self.own_html.encode("utf-8"))
            return
        if target.hostname not in ("127.0.0.1", "localhost"):
            send_body(h, b"no route", 502, content_type="text/plain")
            return
        try:
            with urllib.request.urlopen(h.path, timeout=10) as answer:
                send_body(h, answer.read(), answer.status, None,
                          answer.headers.get("Content-Type", "application/octet-stream"))
        except Exception as error:  # the proxy reports, it does not crash
            send_body(h, str(error).encode("utf-8"), 502, content_type="text/plain")


class _AnyPath(dict):
    """A route table that sends every path to one handler."""

    def __init__(self, handler):
        super().__init__()
        self._handler = handler

    def get(self, key, default=None):
        return self._handler


# ----------------------------------------------------------------------------- run folders


def write_ini(path, sections):
    """Writes {section: {key: value}} as an INI file with CR LF line ends."""
    lines = []
    for section, entries in sections.items():
        lines.append("[%s]" % section)
        lines.extend("%s=%s" % (key, value) for key, value in entries.items())
        lines.append("")
    with open(path, "wb") as f:
        f.write("\r\n".join(lines).encode("utf-8"))


def make_run_folder(browser=None, cmd=None, tokens=None, includes=None, sections=None):
    """Builds a run folder and returns its path.

    browser: [Browser] keys (None: no config.ini at all); cmd: lines of cmd.txt; tokens:
    lines of token.txt written as UTF-8 with a byte-order mark (None: no file); includes:
    {file name: text} in include/; sections: further INI sections.
    """
    folder = tempfile.mkdtemp(prefix="tessaro-e2e-")
    if browser is not None:
        write_ini(os.path.join(folder, "config.ini"), {"Browser": browser, **(sections or {})})
    if cmd is not None:
        with open(os.path.join(folder, "cmd.txt"), "wb") as f:
            f.write("".join(line + "\r\n" for line in cmd).encode("utf-8"))
    if tokens is not None:
        with open(os.path.join(folder, "token.txt"), "wb") as f:
            f.write(UTF8_BOM + "".join(line + "\r\n" for line in tokens).encode("utf-8"))
    os.makedirs(os.path.join(folder, "include"), exist_ok=True)
    for name, text in (includes or {}).items():
        with open(os.path.join(folder, "include", name), "w", encoding="utf-8") as f:
            f.write(text)
    return folder


def read_bytes(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def read_ini(folder):
    """config.ini as {section: {key: value}} (names as written)."""
    data = read_bytes(folder, "config.ini")
    result = {}
    section = None
    for line in (data or b"").decode("utf-8", "replace").splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = result.setdefault(line[1:-1], {})
        elif "=" in line and section is not None:
            key, value = line.split("=", 1)
            section[key.strip()] = value.strip()
    return result


# ------------------------------------------------------------------------------------ log


class LogEntry:
    def __init__(self, stamp, text):
        self.stamp = stamp  # seconds since the epoch (local time stamp), with milliseconds
        self.text = text

    def __repr__(self):
        return repr(self.text)


DAY_LOG = re.compile(r"^\d{8}\.txt$")
JOURNAL = re.compile(r"^run-\d{8}-\d{6}-\d+\.jsonl$")


def read_journal(folder):
    """The records of the run folder's journals (every run, oldest first) as dicts."""
    records = []
    log_dir = os.path.join(folder, "log")
    for name in sorted(n for n in os.listdir(log_dir) if JOURNAL.match(n)):
        with open(os.path.join(log_dir, name), encoding="utf-8") as f:
            records.extend(json.loads(line) for line in f)
    return records


def read_log(folder):
    """All log lines of the run folder (every day file, in name order) as LogEntry."""
    entries = []
    log_dir = os.path.join(folder, "log") if folder else ""
    if not os.path.isdir(log_dir):
        return entries
    for name in sorted(n for n in os.listdir(log_dir) if DAY_LOG.match(n)):
        with open(os.path.join(log_dir, name), "rb") as f:
            data = f.read().decode("utf-8", "replace")
        for raw in data.split("\r\n"):
            if not raw:
                continue
            match = LOG_LINE.match(raw)
            if match is None:
                entries.append(LogEntry(None, raw))
                continue
            # The whole stamp, date included, so that a run across midnight measures right.
            year, month, day, h, m, s, ms = (int(match.group(i)) for i in range(1, 8))
            stamp = datetime.datetime(year, month, day, h, m, s, ms * 1000).timestamp()
            entries.append(LogEntry(stamp, match.group(8)))
    return entries


def log_texts(folder):
    return [e.text for e in read_log(folder)]


def log_dump(folder):
    texts = log_texts(folder)
    return "\n".join(texts) if texts else "(log empty)"


def find_in_order(texts, expected):
    """Index in `expected` of the first item not found in order in `texts`, or None.

    An expected item is an exact text or a compiled pattern (searched).
    """
    position = 0
    for index, item in enumerate(expected):
        while position < len(texts) and not _matches(texts[position], item):
            position += 1
        if position == len(texts):
            return index
        position += 1
    return None


def _matches(text, item):
    return item.search(text) is not None if isinstance(item, re.Pattern) else text == item


# -------------------------------------------------------------------------------- program


def _children(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold blanks and parentheses: the fields follow the last ')'.
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
            kids.append(int(entry))
    return kids


def _cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


def descendants(pid):
    found, queue = [], [pid]
    while queue:
        for kid in _children(queue.pop()):
            found.append(kid)
            queue.append(kid)
    return found


class RunResult:
    def __init__(self, folder, returncode, stdout, stderr, elapsed):
        self.folder = folder
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.elapsed = elapsed

    @property
    def log(self):
        return log_texts(self.folder)

    def describe(self):
        return "exit code %s after %.1f s\n--- log ---\n%s\n--- stderr (tail) ---\n%s" % (
            self.returncode, self.elapsed, log_dump(self.folder), self.stderr[-3000:])


class Running:
    """The program started on a run folder."""

    def __init__(self, folder, args=None, env=None, wrapper=()):
        if not TESSARO_BIN:
            raise AssertionError("TESSARO_BIN is not set to the built program")
        self.folder = folder
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        # Runs on a folder use the engine under test; a command line of the test's own is
        # taken as it is.
        engine = engine_args()
        # wrapper: a command that runs the program (its path and arguments follow).
        command = list(wrapper) + [TESSARO_BIN] + (["--dir", folder] + engine
                                                   if args is None else list(args))
        self.started = time.monotonic()
        # env: variables to set (a value of None unsets one) on top of the test's own.
        environment = dict(os.environ)
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        self.process = subprocess.Popen(command, stdout=self._out, stderr=self._err,
                                        stdin=subprocess.DEVNULL, start_new_session=True,
                                        env=environment)

    def _output(self, stream):
        stream.seek(0)
        return stream.read().decode("utf-8", "replace")

    def result(self):
        return RunResult(self.folder, self.process.returncode, self._output(self._out),
                         self._output(self._err), time.monotonic() - self.started)

    def describe(self):
        return "--- log ---\n%s\n--- stderr (tail) ---\n%s" % (log_dump(self.folder),
                                                               self._output(self._err)[-3000:])

    def wait(self, timeout):
        """Waits for the exit; kills the program and fails (with the log) on time-out."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("tessaro did not exit within %.0f s; killed\n%s" %
                                 (timeout, self.describe()))
        return self.result()

    def wait_for_log(self, predicate_or_text, timeout):
        """Waits until a log line equals the text (or predicate(texts) holds); fails on
        time-out or when the program exits first."""
        if callable(predicate_or_text):
            predicate = predicate_or_text
        else:
            predicate = lambda texts: predicate_or_text in texts
        return self.wait_until(lambda: predicate(log_texts(self.folder)), timeout,
                               "log condition %r" % (predicate_or_text,))

    def wait_until(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        while not condition():
            if self.process.poll() is not None:
                raise AssertionError("tessaro exited (code %s) before %s\n%s" %
                                     (self.process.returncode, what, self.describe()))
            if time.monotonic() > deadline:
                self.kill()
                raise AssertionError("no %s within %.0f s; killed\n%s" %
                                     (what, timeout, self.describe()))
            time.sleep(0.05)

    def handles_sigterm(self):
        """True once the program has installed its own SIGTERM handler."""
        try:
            with open("/proc/%d/status" % self.process.pid) as f:
                for line in f:
                    if line.startswith("SigCgt:"):
                        return bool(int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)))
        except OSError:
            pass
        return False

    def terminate(self, timeout=20):
        """SIGTERM, then waits for the exit as wait() does."""
        self.process.send_signal(signal.SIGTERM)
        return self.wait(timeout)

    def renderer_pids(self):
        """The engine's renderer processes: descendants that are not its zygotes."""
        pids = []
        # On a shared browser they are the browser's; the test's run is its only user.
        root = shared_chromium().process.pid if REMOTE else self.process.pid
        for pid in descendants(root):
            line = _cmdline(pid)
            if "--type=renderer" in line:
                pids.append(pid)
            elif "QtWebEngineProcess" in line and pid not in _children(self.process.pid):
                pids.append(pid)  # forked from a zygote, which keeps the zygote's command line
        return pids

    def close(self):
        self.kill()
        self._out.close()
        self._err.close()

    def kill(self):
        if self.process.poll() is not None:
            return
        helpers = descendants(self.process.pid)
        self.process.kill()
        self.process.wait(10)
        for pid in helpers:  # the engine's helpers normally follow their parent at once
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


class TessaroTestCase(unittest.TestCase):
    """Base class: servers, run folders and program starts that tearDown cleans up."""

    def setUp(self):
        if not TESSARO_BIN or not os.access(TESSARO_BIN, os.X_OK):
            self.fail("TESSARO_BIN must name the built program (got %r)" % TESSARO_BIN)
        self._servers = []
        self._programs = []
        self._folders = []

    def tearDown(self):
        for program in self._programs:
            program.close()
        for server in self._servers:
            server.stop()
        for folder in self._folders:
            shutil.rmtree(folder, ignore_errors=True)

    def server(self):
        server = TestServer()
        self._servers.append(server)
        return server

    def proxy(self, user, password, own_host, own_html):
        proxy = AuthProxy(user, password, own_host, own_html)
        self._servers.append(proxy)
        return proxy

    def folder(self, **kwargs):
        folder = make_run_folder(**kwargs)
        self._folders.append(folder)
        return folder

    def start(self, folder, args=None, env=None, wrapper=()):
        program = Running(folder, args, env, wrapper)
        self._programs.append(program)
        return program

    def run_tessaro(self, folder, timeout, args=None, env=None, wrapper=()):
        """Runs the program to its own exit; fails with the log when it does not end."""
        return self.start(folder, args, env, wrapper).wait(timeout)

    def run_until_log(self, folder, text, timeout):
        """Starts the program, waits for a log line (or log predicate), then SIGTERM."""
        program = self.start(folder)
        program.wait_for_log(text, timeout)
        return program.terminate()

    # Assertions that carry the log.

    def assertExitedCleanly(self, result):
        self.assertEqual(result.returncode, 0, result.describe())

    def assertExitStatus(self, result, status):
        self.assertEqual(result.returncode, status, result.describe())

    def assertLogContains(self, result, text):
        self.assertIn(text, result.log, result.describe())

    def assertLogInOrder(self, result, expected):
        missing = find_in_order(result.log, expected)
        if missing is not None:
            self.fail("log line %r (item %d) not found in order %r\n%s" %
                      (expected[missing], missing, expected, result.describe()))

    def wait_for_requests(self, server, path, count, timeout, result_or_program):
        """Waits until `server` has seen `count` requests for `path`; returns them."""
        if not server.wait_for(lambda rs: len([r for r in rs if r.path == path]) >= count,
                               timeout):
            self.fail("server saw %d of %d requests for %s: %r\n%s" %
                      (len(server.requests_for(path)), count, path, server.requests,
                       result_or_program.describe()))
        return server.requests_for(path)


def framed_site(server, frame_html, main_html="", frame_path="/frame.html"):
    """A trusted page (127.0.0.1) holding a frame of another site (localhost) with frame_html
    as its body. Returns the main page's address and the frame's origin."""
    frame_url = server.url(frame_path, host="localhost")
    server.page(frame_path, "<!doctype html><html><head><title>frame</title></head><body>%s"
                "</body></html>" % frame_html)
    server.page("/main.html", "<!doctype html><html><head><title>main</title></head><body>%s"
                '<iframe src="%s"></iframe></body></html>' % (main_html, frame_url))
    return server.url("/main.html"), server.url("/", host="localhost").rstrip("/")


def sync_report_js(query_expression, path="/report"):
    """A statement that sends a report synchronously, so it reaches the server before the
    page can finish loading."""
    return ("(function(){var x=new XMLHttpRequest();x.open('GET','%s?'+(%s),false);x.send();})();"
            % (path, query_expression))

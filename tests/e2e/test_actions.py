"""The page's action functions (pictures, PDFs, downloads, program starts) against the real
program: what lands on disk, what the page gets back, and what an untrusted frame cannot do."""

import json
import os
import re
import shutil
import struct
import time
import unittest
import zlib

from harness import (ENGINE, TessaroTestCase, framed_site, read_bytes, read_log, send_body,
                     sync_report_js)

PAGE = "<!doctype html><html><head><title>%s</title>%s</head><body>%s</body></html>"

# A red 200x200 block in the top-left corner of a blue page: easy to find in a picture.
COLOUR_STYLE = ("<style>html,body{margin:0;background:#0000ff;overflow:hidden}"
                "#box{position:absolute;left:0;top:0;width:200px;height:200px;"
                "background:#ff0000}</style>")
RED, GREEN, BLUE = (255, 0, 0), (0, 255, 0), (0, 0, 255)

def noise_png(width, height):
    """An RGB PNG of random pixels: it does not compress."""
    rows = b"".join(b"\0" + os.urandom(width * 3) for _ in range(height))
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))


USAGE_JS = """
function usage(call) {
  try { call(); return 'no error'; }
  catch (e) { return (e instanceof Error ? 'Error: ' : 'other: ') + e.message; }
}"""


def current_umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def decode_png(data):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB, non-interlaced PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, header, idat = 8, None, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour_type, _, _, interlace = header
    if (depth, colour_type, interlace) != (8, 2, 0):
        raise ValueError("depth %d, colour type %d, interlace %d" % (depth, colour_type,
                                                                     interlace))
    raw = zlib.decompress(idat)
    stride, bpp = width * 3, 3
    rows, previous, offset = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[offset], bytearray(raw[offset + 1:offset + 1 + stride])
        offset += 1 + stride
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            upper_left = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else upper_left
                line[i] = (line[i] + predictor) & 0xFF
            elif kind != 0:
                raise ValueError("filter type %d" % kind)
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, 3)])
        previous = line
    return width, height, rows


def blob_route(server, data, finished, slow=False):
    """A download answer of `data`; appends the path to `finished` once all was sent."""

    def handler(h):
        h.send_response(200)
        h.send_header("Content-Type", "application/octet-stream")
        h.send_header("Content-Disposition", 'attachment; filename="suggested.bin"')
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        for start in range(0, len(data), 65536):
            h.wfile.write(data[start:start + 65536])
            if slow:
                server.stopping.wait(0.04)
        h.wfile.flush()
        finished.append(h.recorded.path)

    return handler


class ActionsTest(TessaroTestCase):
    def test_png_pictures_paths_and_return_values(self):
        server = self.server()
        server.page("/png.html", PAGE % ("png", COLOUR_STYLE + "<script>%s</script>" % USAGE_JS,
                                         '<div id="box"></div>'))
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 0})
        # Path given -> file expected, relative to the run folder.
        cases = [
            ("", "out/output.png"),
            ("shot", "out/shot.png"),
            ("upper.PNG", "out/upper.PNG"),
            ("photo.jpg", "out/photo.png"),
            ("dot.", "out/dot.png"),
            ("archive.tar", "out/archive.png"),
            (os.path.join(folder, "pics", "day1", "shot"), "pics/day1/shot.png"),
            (folder.replace("/", "\\") + "\\bs\\deep\\x", "bs/deep/x.png"),
        ]
        probe = (
            "window.r = {w: innerWidth, h: innerHeight, dpr: devicePixelRatio, saved: [], "
            "usage: [usage(() => external.SaveToPNG()), usage(() => external.SaveToPDF()), "
            "usage(() => external.RunProgram('a')), usage(() => external.DownloadFile('u'))]};"
            " for (const p of %s) r.saved.push(external.SaveToPNG(p));"
            " __GV['named'] = 'from-gv'; r.named = external.SaveToPNG('named')"
            % json.dumps([path for path, _ in cases]))
        cmd = [
            server.url("/png.html"),
            # Captures right after the load are covered on their own below; give the first
            # frame time here so this test checks paths and values.
            "await new Promise(r => setTimeout(r, 1500))",
            probe,
            # The picture must show what the same step changed just before the call.
            "document.getElementById('box').style.background = '#00ff00';"
            " external.SaveToPNG('after')",
            "await fetch('/report?r=' + encodeURIComponent(JSON.stringify(r)))",
            # Quit=0: only the page's own Quit ends this run. Its result (undefined, as for
            # ShowDevTools) cannot be reported reliably: the window closes at once.
            "external.Quit(1, 2)",
        ]
        with open(os.path.join(folder, "cmd.txt"), "wb") as f:
            f.write("".join(line + "\r\n" for line in cmd).encode("utf-8"))

        result = self.run_tessaro(folder, timeout=45)

        self.assertExitedCleanly(result)
        reports = [json.loads(r.param("r")) for r in server.requests_for("/report")]
        self.assertEqual(len(reports), 1, result.describe())
        probed = reports[0]
        self.assertEqual(probed["usage"], ["Error: SaveToPNG(path)", "Error: SaveToPDF(path)",
                                           "Error: RunProgram(exename, arg)",
                                           "Error: DownloadFile(url, path)"])
        self.assertEqual(probed["saved"], [""] * len(cases))
        self.assertEqual(probed["named"], "from-gv")
        self.assertIn("Quit", result.log)
        # The usage errors did nothing.
        self.assertFalse([t for t in result.log if t.startswith(("RunProgram",
                                                                 "Chromium1BeforeDownload",
                                                                 "SaveToPDF"))],
                         result.describe())

        expected = {file for _, file in cases} | {"out/named.png", "out/after.png"}
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "out"))),
                         sorted(os.path.basename(f) for f in expected if f.startswith("out/")))
        width, height = round(probed["w"] * probed["dpr"]), round(probed["h"] * probed["dpr"])
        # The browser area of an 800x600 window, under the address bar, above the status bar.
        self.assertLessEqual((width, height), (800, 600 - 21 - 19), probed)
        self.assertGreater(height, 400, probed)
        for file in sorted(expected):
            with self.subTest(file=file):
                data = read_bytes(folder, file)
                self.assertIsNotNone(data, "%s not written\n%s" % (file, result.describe()))
                w, h, rows = decode_png(data)
                self.assertEqual((w, h), (width, height))
                box = GREEN if file == "out/after.png" else RED
                samples = {(5, 5): box, (195, 195): box, (100, 10): box, (205, 5): BLUE,
                           (5, 205): BLUE, (w - 3, h - 3): BLUE, (w // 2, h // 2): BLUE}
                self.assertEqual({xy: rows[xy[1]][xy[0]] for xy in samples}, samples)

    def test_png_right_after_load_shows_the_page(self):
        server = self.server()
        server.page("/png.html", PAGE % ("png", COLOUR_STYLE, '<div id="box"></div>'))
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                             cmd=[server.url("/png.html"), "external.SaveToPNG('first')"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        data = read_bytes(folder, "out/first.png")
        self.assertIsNotNone(data, result.describe())
        _, _, rows = decode_png(data)
        self.assertEqual((rows[5][5], rows[195][195], rows[250][250]), (RED, RED, BLUE))

    def test_png_shows_a_change_made_just_before_the_call(self):
        server = self.server()
        server.page("/change.html", PAGE % ("change", COLOUR_STYLE,
                                            '<div id="box"></div><canvas id="c" width="100" '
                                            'height="100" style="position:absolute;left:300px;'
                                            'top:0"></canvas><input id="field" '
                                            'style="position:absolute;left:0;top:300px;'
                                            'font-size:40px;width:500px;background:#fff">'))
        # Each way of changing the page, made in the same script just before the call, then
        # the same again with the page left alone for a while first.
        changes = [
            ("style", "document.getElementById('box').style.background = '#00ff00'",
             lambda rows: rows[100][100] == GREEN),
            ("canvas", "const g = document.getElementById('c').getContext('2d');"
                       " g.fillStyle = '#ff0000'; g.fillRect(0, 0, 100, 100)",
             lambda rows: rows[50][350] == RED),
            ("scroll", "document.body.style.height = '5000px';"
                       " document.documentElement.style.overflow = 'auto'; scrollTo(0, 200)",
             lambda rows: rows[10][100] == BLUE),
            ("frame", "await new Promise(r => requestAnimationFrame(r));"
                      " document.getElementById('box').style.background = '#00ff00'",
             lambda rows: rows[10][10] == GREEN and rows[250][250] == BLUE),
        ]
        cmd = [server.url("/change.html")]
        for name, change, _ in changes:
            cmd += ["location.reload()", "sleep 300",
                    "%s; external.SaveToPNG('%s')" % (change, name)]
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1}, cmd=cmd)

        result = self.run_tessaro(folder, timeout=60)

        self.assertExitedCleanly(result)
        for name, _, check in changes:
            _, _, rows = decode_png(read_bytes(folder, "out/%s.png" % name))
            self.assertTrue(check(rows), "%s: %r %r" % (name, rows[10][10], rows[100][100]))

    def test_show_dev_tools_returns_undefined_and_the_run_still_ends(self):
        server = self.server()
        server.page("/dev.html", PAGE % ("dev", "", "dev"))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[server.url("/dev.html"),
                 "await fetch('/report?r=' + typeof external.ShowDevTools(1))",
                 # Time for the tools' pages to load before the run ends.
                 "await new Promise(r => setTimeout(r, 2000))"])

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitedCleanly(result)
        self.assertEqual([r.param("r") for r in server.requests_for("/report")], ["undefined"])
        self.assertLogInOrder(result, ["ShowDevTools", "Quit"])
        # The tools' own pages are not the run's pages: no page script, nothing refused.
        self.assertFalse([t for t in result.log if t.startswith("Bridge - ")], result.describe())

    def test_pdfs_asked_for_back_to_back_are_all_written(self):
        server = self.server()
        server.page("/doc.html", PAGE % ("doc", "", "<h1>Report</h1><p>Some text.</p>"))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 0},
            cmd=[server.url("/doc.html"),
                 "await fetch('/report?r=' + external.SaveToPDF('report') + 'x');"
                 " external.SaveToPDF('second'); external.SaveToPDF('third')"])
        program = self.start(folder)
        program.wait_for_log("SaveToPDF - written " + os.path.join(folder, "out", "third.pdf"),
                             30)

        result = program.terminate()

        self.assertExitedCleanly(result)
        for name in ("report", "second", "third"):
            self.assertLogContains(result, "SaveToPDF - written " +
                                   os.path.join(folder, "out", name + ".pdf"))
            data = read_bytes(folder, "out/%s.pdf" % name)
            self.assertIsNotNone(data, result.describe())
            self.assertTrue(data.startswith(b"%PDF"), data[:20])
            self.assertIn(b"%%EOF", data[-1024:])
            # Readable as every other output file is, not for the owner alone.
            mode = os.stat(os.path.join(folder, "out", name + ".pdf")).st_mode & 0o777
            self.assertEqual(mode, 0o666 & ~current_umask())
        self.assertEqual([r.param("r") for r in server.requests_for("/report")], ["x"])

    # Pictures that do not compress make a PDF of megabytes: it comes over the connection in
    # many pieces and is written whole.
    def test_a_large_pdf_is_written_whole(self):
        server = self.server()
        for n in range(2):
            png = noise_png(1200, 1200)
            server.route("/noise%d.png" % n,
                         lambda h, png=png: send_body(h, png, content_type="image/png"))
        images = "".join('<img src="/noise%d.png" style="display:block;width:600px;'
                         'break-after:page">' % n for n in range(2))
        server.page("/doc.html", PAGE % ("doc", "", images))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[server.url("/doc.html"), "external.SaveToPDF('large')"])

        result = self.run_tessaro(folder, timeout=120)

        self.assertExitedCleanly(result)
        self.assertLogContains(result, "SaveToPDF - written " +
                               os.path.join(folder, "out", "large.pdf"))
        data = read_bytes(folder, "out/large.pdf")
        self.assertGreater(len(data), 6 * 1024 * 1024, result.describe())
        self.assertTrue(data.startswith(b"%PDF"), data[:20])
        self.assertIn(b"%%EOF", data[-1024:])

    def test_pdfs_are_of_the_page_that_asked_even_when_the_next_step_leaves_it(self):
        server = self.server()
        long_text = "".join("<p>Paragraph %d of a page that takes a while to print.</p>" % i
                            for i in range(3000))
        server.page("/doc.html", PAGE % ("doc", "", long_text))
        server.page("/next.html", PAGE % ("next", "", "next page"))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[server.url("/doc.html"), "external.SaveToPDF('a'); external.SaveToPDF('b')",
                 server.url("/next.html")])

        result = self.run_tessaro(folder, timeout=60)

        self.assertExitedCleanly(result)
        written = ["SaveToPDF - written " + os.path.join(folder, "out", name + ".pdf")
                   for name in ("a", "b")]
        # Leaving the page would end its prints: the navigation waits for them.
        self.assertLogInOrder(result, written +
                              ["Chromium1AddressChange URL=" + server.url("/next.html")])
        for name in ("a", "b"):
            self.assertTrue(read_bytes(folder, "out/%s.pdf" % name).startswith(b"%PDF"))

    # The quit comes while a download is still on its way: the server holds it until the
    # closing window has said it waits for it.
    def test_downloads_and_pdf_are_whole_when_the_run_quits_right_after(self):
        server = self.server()
        server.page("/dl.html", PAGE % ("dl", "", "downloads"))
        first, second = os.urandom(2 * 1024 * 1024), os.urandom(2 * 1024 * 1024)
        finished = []
        server.route("/first.bin", blob_route(server, first, finished))
        release = server.held_route("/second.bin", second, {
            "Content-Type": "application/octet-stream",
            "Content-Disposition": 'attachment; filename="suggested.bin"'})
        self.addCleanup(release.set)
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1})
        nested = os.path.join(folder, "dl", "sub", "x.bin")
        with open(os.path.join(folder, "cmd.txt"), "wb") as f:
            f.write("".join(line + "\r\n" for line in [
                server.url("/dl.html"),
                "external.DownloadFile(%s, 'plain.bin'); external.DownloadFile(%s, %s);"
                " external.SaveToPDF('report')" % (json.dumps(server.url("/first.bin")),
                                                   json.dumps(server.url("/second.bin")),
                                                   json.dumps(nested)),
            ]).encode("utf-8"))
        program = self.start(folder)
        program.wait_for_log(lambda log: any(t.startswith("FormClose - waiting for") and
                                             nested in t for t in log), 30)
        release.set()

        result = program.wait(30)

        self.assertExitedCleanly(result)
        plain = os.path.join(folder, "out", "plain.bin")
        self.assertEqual(result.log.count("Chromium1BeforeDownload"), 2, result.describe())
        self.assertLogInOrder(result, ["Quit", re.compile("^FormClose - waiting for"),
                                       "DownloadFile - written " + nested])
        self.assertLogContains(result, "DownloadFile - written " + plain)
        self.assertEqual(read_bytes(folder, "out/plain.bin"), first)
        self.assertEqual(read_bytes(folder, "dl/sub/x.bin"), second)
        self.assertLogContains(result, "SaveToPDF - written " + os.path.join(folder, "out",
                                                                             "report.pdf"))
        self.assertTrue(read_bytes(folder, "out/report.pdf").startswith(b"%PDF"))
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "out"))),
                         ["plain.bin", "report.pdf"])

    # The engine tells of the download a URL step's address becomes only after that load has
    # ended: a run that quits at once must still wait for it.
    def test_a_last_url_step_that_is_a_download_is_whole_when_the_run_quits(self):
        server = self.server()
        data = os.urandom(2 * 1024 * 1024)

        def attachment(h):
            send_body(h, data, content_type="application/octet-stream",
                      headers={"Content-Disposition": 'attachment; filename="export.bin"'})
        server.route("/export.bin", attachment)

        def redirect(h):
            h.send_response(302)
            h.send_header("Location", server.url("/export.bin"))
            h.send_header("Content-Length", "0")
            h.end_headers()
        server.route("/latest", redirect)
        for path in ("/export.bin", "/latest"):
            with self.subTest(path=path):
                folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                                     cmd=[server.url(path)])

                result = self.run_tessaro(folder, timeout=60)

                self.assertExitedCleanly(result)
                self.assertEqual(read_bytes(folder, "out/export.bin"), data, result.describe())

    def test_downloads_asked_for_back_to_back_each_land_under_their_own_name(self):
        server = self.server()
        server.page("/dl.html", PAGE % ("dl", "", "downloads"))
        finished = []
        blobs = {}
        for i in range(3):
            blobs[i] = os.urandom(256 * 1024 * (i + 1))
            server.route("/blob%d.bin" % i, blob_route(server, blobs[i], finished, slow=i == 0))
        for round_no in range(3):
            with self.subTest(round=round_no):
                folder = self.folder(
                    browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                    cmd=[server.url("/dl.html"),
                         "; ".join("external.DownloadFile('%s', 'file%d.bin')" %
                                   (server.url("/blob%d.bin" % i), i) for i in range(3))])

                result = self.run_tessaro(folder, timeout=30)

                self.assertExitedCleanly(result)
                for i in range(3):
                    self.assertEqual(read_bytes(folder, "out/file%d.bin" % i), blobs[i],
                                     "file%d.bin\n%s" % (i, result.describe()))
                    self.assertEqual(result.log.count("DownloadFile - written " + os.path.join(
                        folder, "out", "file%d.bin" % i)), 1, result.describe())

    def test_a_servers_download_names_are_cleaned_and_fit_the_file_system(self):
        server = self.server()
        long_name = "x" * 300 + ".pdf"
        # (route, Content-Disposition, the name in out/)
        table = [
            ("/rlo", "attachment; filename*=UTF-8''%E2%80%AEfdp.exe", "fdp.exe"),
            ("/c1", "attachment; filename*=UTF-8''a%C2%9Bb%E2%80%8B.txt", "ab.txt"),
            ("/dash", 'attachment; filename="-rf"', "_rf"),
            ("/latin1", "attachment; filename*=iso-8859-1''gr%FC%DFe.txt", "gr\u00fc\u00dfe.txt"),
            ("/invoice", 'attachment; filename="invoice%1.pdf"', "invoice%1.pdf"),
            ("/invoice", 'attachment; filename="invoice%1.pdf"', "invoice%1 (2).pdf"),
            ("/long", 'attachment; filename="%s"' % long_name, None),
        ]
        for path, disposition, _ in table:
            server.route(path, lambda h, d=disposition, p=path: send_body(
                h, p.encode(), headers={"Content-Disposition": d},
                content_type="application/octet-stream"))
        links = "".join('<a href="%s">%s</a>' % (path, path) for path, _, _ in table)
        server.page("/links.html", PAGE % ("links", "", links))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1},
            cmd=[server.url("/links.html"),
                 "for (const a of document.querySelectorAll('a')) { a.click();"
                 " await new Promise(r => setTimeout(r, 300)); }"])
        program = self.start(folder)
        program.wait_for_log(lambda log: sum(t.startswith("DownloadFile - ") for t in log)
                             >= len(table), 30)
        result = program.terminate()

        self.assertExitedCleanly(result)
        self.assertEqual([t for t in result.log if t.startswith("DownloadFile - failed")], [])
        out = os.path.join(folder, "out")
        names = sorted(os.listdir(out))
        expected = sorted(name for _, _, name in table if name)
        shortened = [n for n in names if n not in expected]
        self.assertEqual(len(shortened), 1, names)
        self.assertEqual(sorted(set(names) - set(shortened)), expected)
        # Cut to leave room for the temporary name the engine writes first, extension kept.
        self.assertRegex(shortened[0], r"^x{150,}\.pdf$")
        self.assertLessEqual(len(shortened[0].encode()), 255 - 48)
        for path, _, name in table:
            self.assertEqual(read_bytes(folder, "out/" + (name or shortened[0])), path.encode())

    def test_failed_actions_are_reported_and_leave_nothing(self):
        server = self.server()
        server.page("/a.html", PAGE % ("a", "", "a"))
        server.page("/forbidden", "<html>not for you</html>", status=403)
        # Without failure pictures: out/ must hold nothing at all.
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1,
                                      "CaptureOnFailure": 0, "RemoteRunProgram": 1})
        # A file where a folder is wanted: not even root can write below it.
        blocker = os.path.join(folder, "blocker")
        with open(blocker, "w") as f:
            f.write("x")
        out = os.path.join(folder, "out")
        cmd = [server.url("/a.html"),
               "external.DownloadFile(location.origin + '/forbidden', 'forbidden.html');"
               " external.DownloadFile('http://127.0.0.1:1/refused', 'refused.bin');"
               " external.RunProgram('no-such-program', '');"
               " external.SaveToPNG(%s); external.SaveToPDF(%s)" % (
                   json.dumps(blocker + "/shot"), json.dumps(blocker + "/doc"))]
        with open(os.path.join(folder, "cmd.txt"), "w") as f:
            f.write("\n".join(cmd) + "\n")

        result = self.run_tessaro(folder, timeout=30)

        self.assertExitStatus(result, 1)
        log = "\n".join(result.log)
        # The server's status, not the network error a browser makes of it; Qt WebEngine gives
        # the status only in its own words.
        refused_status = "Access forbidden by the server" if ENGINE == "qt" else "HTTP 403"
        for pattern in (r"DownloadFile - failed %s \(%s\)" % (
                            re.escape(os.path.join(out, "forbidden.html")), refused_status),
                        r"DownloadFile - failed %s \(.+\)" % re.escape(
                            os.path.join(out, "refused.bin")),
                        r"RunProgram - failed %s: no such file" % re.escape(
                            os.path.join(folder, "no-such-program")),
                        r"SaveToPNG - failed %s: .+" % re.escape(blocker + "/shot"),
                        r"SaveToPDF - failed %s: .+" % re.escape(blocker + "/doc")):
            self.assertRegex(log, pattern, result.describe())
        self.assertFalse([t for t in result.log if t.startswith(("RunProgram /",
                                                                 "FormClose - still pending"))],
                         result.describe())
        self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])
        # Closing waited for the downloads only until they had failed, not for the 15 s a
        # download whose server says nothing is given, nor the 60 s of one on its way.
        entries = read_log(folder)
        quit_at = next(e.stamp for e in entries if e.text == "Quit")
        self.assertLess(entries[-1].stamp - quit_at, 10, result.describe())

    def test_run_program_passes_literal_arguments_without_a_shell(self):
        server = self.server()
        server.page("/run.html", PAGE % ("run", "", "run"))
        arg_text = ("plain \"two words\" 'single \"q\" $(touch pwned)' \"say \\\"hi\\\" `touch "
                    "pwned`\" $(touch pwned) ; a\\ b \"$HOME\" '' end")
        expected_args = ["plain", "two words", 'single "q" $(touch pwned)',
                         'say "hi" `touch pwned`', "$(touch", "pwned)", ";", "a b", "$HOME", "",
                         "end"]
        path_marker_name = "from-path-%d" % os.getpid()
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1,
                                      "RemoteRunProgram": 1})
        path_marker = os.path.join(folder, path_marker_name)
        with open(os.path.join(folder, "cmd.txt"), "wb") as f:
            f.write("".join(line + "\r\n" for line in [
                server.url("/run.html"),
                "external.RunProgram('rec.sh', %s)" % json.dumps(arg_text),
                "external.RunProgram('touch', %s)" % json.dumps(path_marker),
            ]).encode("utf-8"))
        recorder = os.path.join(folder, "rec.sh")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\ndir=$(dirname "$0")\nprintf \'%s\\n\' "$@" > "$dir/marker.part"\n'
                    'mv "$dir/marker.part" "$dir/marker.txt"\n')
        os.chmod(recorder, 0o755)

        result = self.run_tessaro(folder, timeout=45)

        self.assertExitedCleanly(result)
        marker = os.path.join(folder, "marker.txt")
        deadline = time.monotonic() + 10  # the started programs are not waited for
        while not (os.path.exists(marker) and os.path.exists(path_marker)):
            if time.monotonic() > deadline:
                self.fail("programs left no markers\n" + result.describe())
            time.sleep(0.05)
        with open(marker, encoding="utf-8") as f:
            self.assertEqual(f.read().split("\n")[:-1], expected_args)
        for place in (folder, os.getcwd()):
            self.assertFalse(os.path.exists(os.path.join(place, "pwned")), place)
        self.assertLogInOrder(result, ["RunProgram " + recorder,
                                       "RunProgram " + shutil.which("touch")])
        # The step's own text is logged as it runs; the launch line carries no arguments.
        self.assertFalse([t for t in result.log if t.startswith("RunProgram") and
                          ("two words" in t or path_marker_name in t)], result.describe())

    def test_untrusted_frame_cannot_use_actions(self):
        server = self.server()
        finished = []
        server.route("/blob.bin", blob_route(server, b"x" * 1000, finished))
        main_url, frame_origin = framed_site(server, "<script>" + """
            var r = [external.SaveToPNG('framed'), external.SaveToPDF('framed'),
                     external.DownloadFile('%s', 'framed.bin'),
                     external.RunProgram('rec.sh', 'framed')];
            """ % server.url("/blob.bin") + sync_report_js("'r=' + JSON.stringify(r)") +
            # Handled after the calls above: its refusal line means they were refused too.
            "external.Quit();</script>")
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1}, cmd=[main_url])
        recorder = os.path.join(folder, "rec.sh")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\ntouch "$(dirname "$0")/ran"\n')
        os.chmod(recorder, 0o755)
        program = self.start(folder)
        # The frame may be refused before the page's load, and so its step, has ended.
        refused_quit = "Bridge - refused Ext.Quit from " + frame_origin
        program.wait_for_log(lambda log: refused_quit in log and
                             "Chromium1LoadingStateChange - not isLoading - Waiting" in log, 30)

        result = program.terminate()

        self.assertExitedCleanly(result)
        for name in ("SaveToPNG", "SaveToPDF", "DownloadFile", "RunProgram"):
            self.assertLogContains(result, "Bridge - refused Ext.%s from %s" % (name,
                                                                                frame_origin))
        self.assertEqual([r.param("r") for r in server.requests_for("/report")],
                         ['["","","",""]'], result.describe())
        out = os.path.join(folder, "out")
        self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])
        self.assertEqual(server.requests_for("/blob.bin"), [])
        self.assertFalse(os.path.exists(os.path.join(folder, "ran")))
        self.assertFalse([t for t in result.log if t.startswith(("RunProgram", "SaveToPDF",
                                                                 "Chromium1BeforeDownload"))],
                         result.describe())


if __name__ == "__main__":
    unittest.main()

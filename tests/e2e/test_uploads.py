"""Files handed to a page's file inputs by tessaro.upload: what reaches the server, and which
paths and pages are refused."""

import os

from harness import REMOTE, TessaroTestCase, framed_site, read_journal
from xdisplay import VirtualDisplay

PAGE = "<!doctype html><html><head><title>%s</title></head><body>%s</body></html>"
FORM = """
<form action="/sent" method="post" enctype="multipart/form-data">
  <input type="file" id="one" name="one">
  <input type="file" id="many" name="many" multiple>
  <input id="name" name="name" value="ann">
  <input type="hidden" id="events" name="events">
  <button id="send">send</button>
</form>
<iframe id="inner" src="/inner.html"></iframe>
<script>
  const seen = [];
  for (const id of ['one', 'many'])
    for (const type of ['input', 'change'])
      document.getElementById(id).addEventListener(type, () => {
        seen.push(id + ':' + type);
        document.getElementById('events').value = seen.join(',');
      });
</script>"""
BINARY = bytes(range(256)) * 4
REMOTE_REASON = "the browser is elsewhere (--endpoint) and cannot read files of this machine"


def outcomes(folder):
    return [(r["outcome"], r.get("reason", "")) for r in read_journal(folder)
            if r["type"] == "step"]


def multipart_files(request):
    """(field name, file name, bytes) of each file part of a multipart/form-data body."""
    boundary = request.headers.get_param("boundary").encode()
    files = []
    for part in request.body.split(b"--" + boundary):
        head, _, data = part.partition(b"\r\n\r\n")
        if b"filename=" not in head:
            continue
        fields = dict(item.strip().split(b"=", 1) for item in head.split(b";")[1:]
                      if b"=" in item)
        files.append((fields[b"name"].strip(b'"').decode(),
                      fields[b"filename"].split(b"\r\n")[0].strip(b'"').decode(),
                      data[:-2]))
    return files


class UploadTest(TessaroTestCase):
    def upload_folder(self, cmd, quit=1):
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": quit}, cmd=cmd)
        os.makedirs(os.path.join(folder, "docs"))
        with open(os.path.join(folder, "docs", "a.txt"), "wb") as f:
            f.write(b"first file\n")
        with open(os.path.join(folder, "b.bin"), "wb") as f:
            f.write(BINARY)
        return folder

    def test_files_of_the_run_folder_reach_the_server_as_a_persons_choice(self):
        self.check_form_upload()

    def test_in_the_window_as_offscreen(self):
        display = VirtualDisplay()
        self.addCleanup(display.stop)
        self.check_form_upload({"DISPLAY": display.name, "QT_QPA_PLATFORM": None,
                                "WAYLAND_DISPLAY": None})

    def check_form_upload(self, env=None):
        server = self.server()
        server.page("/form.html", PAGE % ("form", FORM))
        server.page("/sent", PAGE % ("sent", "thanks"))
        server.page("/inner.html", PAGE % ("inner", '<input type="file" id="f">'))
        folder = self.upload_folder([
            server.url("/form.html"),
            # An input in a frame gets the files; the page's own input stays as it was.
            "await tessaro.upload('iframe#inner >> #f', 'b.bin');"
            " const f = document.querySelector('#inner').contentDocument.querySelector('#f');"
            " await fetch('/framed?n=' + f.files[0].name + '&s=' + f.files[0].size +"
            " '&own=' + document.querySelector('#one').files.length)",
            "await tessaro.upload('#one', 'docs/a.txt')",
            "await tessaro.upload('#many', ['b.bin', DIR + 'docs/a.txt'])",
            "await tessaro.click('#send')"])
        # An absolute path inside the run folder is taken as well.
        with open(os.path.join(folder, "cmd.txt"), "rb") as f:
            text = f.read().replace(b"DIR + '", b"'" + folder.encode() + b"/")
        with open(os.path.join(folder, "cmd.txt"), "wb") as f:
            f.write(text)
        result = self.run_tessaro(folder, timeout=60, env=env)

        if REMOTE:
            self.assertEqual(outcomes(folder)[2], ("failed", "Error: tessaro.upload: \"#one\": "
                                                   + REMOTE_REASON), result.describe())
            return
        self.assertExitedCleanly(result)
        framed = server.requests_for("/framed")[0]
        self.assertEqual((framed.param("n"), framed.param("s"), framed.param("own")),
                         ("b.bin", str(len(BINARY)), "0"))
        sent = server.requests_for("/sent")[0]
        self.assertEqual(multipart_files(sent), [("one", "a.txt", b"first file\n"),
                                                 ("many", "b.bin", BINARY),
                                                 ("many", "a.txt", b"first file\n")])
        self.assertIn(b"one:input,one:change,many:input,many:change", sent.body)
        self.assertLogContains(result, "Upload - " + os.path.realpath(folder) + "/docs/a.txt")

    def test_paths_outside_the_run_folder_and_wrong_elements_are_refused(self):
        server = self.server()
        server.page("/form.html", PAGE % ("form", FORM))
        outside = self.folder()
        with open(os.path.join(outside, "secret.txt"), "w") as f:
            f.write("secret")
        cases = [
            ("'#one', '../secret.txt'", '"#one": ../secret.txt: it is outside the run folder'),
            ("'#one', %r" % os.path.join(outside, "secret.txt"),
             '"#one": %s: it is outside the run folder' % os.path.join(outside, "secret.txt")),
            ("'#one', 'link.txt'", '"#one": link.txt: it leads outside the run folder'),
            ("'#many', ['b.bin', 'missing.txt']", '"#many": missing.txt: there is no such file'),
            ("'#one', 'docs'", '"#one": docs: it is not a file'),
            ("'#name', 'b.bin'", '"#name" is not a file input'),
            ("'#one', ['b.bin', 'b.bin']", '"#one" takes one file only'),
        ]
        folder = self.upload_folder(
            [server.url("/form.html")] +
            ["await tessaro.upload(%s)" % args for args, _ in cases] +
            ["await fetch('/left?n=' + document.querySelector('#one').files.length +"
             " document.querySelector('#many').files.length)"])
        os.symlink(os.path.join(outside, "secret.txt"), os.path.join(folder, "link.txt"))
        result = self.run_tessaro(folder, timeout=60)

        self.assertExitStatus(result, 1)
        self.assertEqual(outcomes(folder)[1:-1],
                         [("failed", "Error: tessaro.upload: " + reason) for _, reason in cases],
                         result.describe())
        self.assertEqual(server.requests_for("/left")[0].param("n"), "00")
        self.assertLogContains(result, "Upload - refused ../secret.txt: it is outside the run "
                                       "folder")
        self.assertLogContains(result, "Upload - refused link.txt: it leads outside the run folder")

    def test_an_untrusted_frame_cannot_upload(self):
        server = self.server()
        main_url, frame_origin = framed_site(
            server, '<input type="file" id="f"><script>tessaro.upload("#f", "b.bin")'
                    '.catch(e => fetch("/report?r=" + encodeURIComponent(e.message) + "&n=" +'
                    ' document.querySelector("#f").files.length))</script>')
        folder = self.upload_folder([main_url], quit=0)
        program = self.start(folder)
        report = self.wait_for_requests(server, "/report", 1, 30, program)[0]
        result = program.terminate()

        self.assertEqual(report.param("r"),
                         'tessaro.upload: "#f": the page at %s is not trusted' % frame_origin)
        self.assertEqual(report.param("n"), "0")
        self.assertLogContains(result, "Bridge - refused Tessaro.upload from " + frame_origin)

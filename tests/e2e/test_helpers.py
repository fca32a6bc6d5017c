"""The page helpers against the real program: navigations that script steps start, waits,
clicks and typing."""

import os
import re
import unittest

from harness import ENGINE, TessaroTestCase, framed_site, read_bytes, read_journal
from recording_site import serve_shop
from test_actions import decode_png

PAGE = "<!doctype html><html><head><title>%s</title></head><body>%s</body></html>"
FORM = ('<form action="/submitted" method="post"><input name="user" value="bob">'
        '<button id="go">go</button></form>')


def outcomes(folder):
    return [(r["outcome"], r.get("reason", "")) for r in read_journal(folder)
            if r["type"] == "step"]


class HelperTest(TessaroTestCase):
    def test_a_navigation_the_step_starts_ends_the_step_with_its_load(self):
        server = self.server()
        server.page("/form.html", PAGE % ("form", FORM))
        server.page("/submitted", PAGE % ("submitted", "thanks"))
        server.page("/later.html", PAGE % ("later", "later"))
        server.page("/next.html", PAGE % ("next", "next"))
        # Each of these starts its navigation only after the script has finished; the URL step
        # after it used to cancel it.
        for script, target in (
                ("document.querySelector('#go').click()", "/submitted"),
                ("document.querySelector('form').submit()", "/submitted"),
                ("document.querySelector('form').requestSubmit()", "/submitted"),
                ("await tessaro.click('#go')", "/submitted"),
                ("setTimeout(() => location.href = '/later.html', 0)", "/later.html"),
        ):
            with self.subTest(script=script):
                folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
                                     cmd=[server.url("/form.html"), script,
                                          server.url("/next.html"), "await fetch('/done')"])
                seen = len(server.requests)
                result = self.run_tessaro(folder, timeout=30)

                self.assertExitedCleanly(result)
                paths = [r.path for r in server.requests[seen:] if r.path != "/favicon.ico"]
                self.assertEqual(paths, ["/form.html", target, "/next.html", "/done"],
                                 result.describe())
                if target == "/submitted":
                    self.assertEqual(server.requests_for("/submitted")[-1].body, b"user=bob")

    def test_waits_clicks_and_typing(self):
        server = self.server()
        server.page("/app.html", PAGE % ("app", """
            <input id="name"><button id="save" disabled>save</button>
            <div id="cover" style="position:fixed;inset:0;background:#fff"></div>
            <script>
              // A framework's way of noticing input: it wraps the field's own value property
              // and takes an input event as a change only when the value differs from what it
              // set itself.
              const field = document.getElementById('name');
              const own = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
              let tracked = '';
              Object.defineProperty(field, 'value', {
                get() { return own.get.call(this); },
                set(v) { tracked = v; own.set.call(this, v); }});
              const events = [];
              field.addEventListener('input', () => {
                if (field.value !== tracked) events.push('input:' + field.value);
                tracked = field.value;
              });
              field.addEventListener('change', () => events.push('change:' + field.value));
              field.addEventListener('input', () => {
                document.getElementById('save').disabled = field.value === '';
              });
              setTimeout(() => document.getElementById('cover').remove(), 700);
              setTimeout(() => {
                const late = document.createElement('p');
                late.id = 'late';
                document.body.append(late);
              }, 1000);
              document.getElementById('save').addEventListener('click', () =>
                  fetch('/saved?events=' + encodeURIComponent(events.join(','))));
            </script>"""))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[server.url("/app.html"),
                 "const p = await tessaro.waitFor('#late'); if (p.id !== 'late') throw 0",
                 "await tessaro.waitFor('#never', {timeout: 300})",
                 "await tessaro.waitFor(() => 0, {timeout: 200})",
                 "await tessaro.waitFor('#late', {visible: true, timeout: 200})",
                 # The field is covered until 700 ms after the load; typing waits for it.
                 "await tessaro.type('#name', 'ann')",
                 # An unset value types nothing, not "undefined".
                 "await tessaro.type('#name', __GV['env:TESSARO_TEST_NEVER_SET'])",
                 "await tessaro.click('#save'); await tessaro.waitFor(() => true)",
                 "await tessaro.click('#nothing', {timeout: 100})",
                 "await tessaro.click('text=\"Nope link\"', {timeout: 100})",
                 "await tessaro.waitForNavigation({timeout: 200})",
                 "setTimeout(() => location.href = '/app.html?again', 300);"
                 " await tessaro.waitForNavigation()",
                 "await fetch('/after?' + location.search.slice(1))"])
        result = self.run_tessaro(folder, timeout=30)

        self.assertExitStatus(result, 1)
        self.assertEqual(outcomes(folder), [
            ("done", ""),
            ("done", ""),
            ("failed", 'Error: tessaro.waitFor: "#never" is not there after 300 ms'),
            ("failed", "Error: tessaro.waitFor: the function returned nothing truthy after 200 ms"),
            ("failed", 'Error: tessaro.waitFor: "#late" is not there and visible after 200 ms'),
            ("done", ""),
            ("failed", "TypeError: tessaro.type: the text to type is undefined (an unset __GV "
                       "entry?)"),
            ("done", ""),
            ("failed", 'Error: tessaro.click: "#nothing" after 100 ms: no element matches it'),
            # The selector as it was written: each of the journal, the log and the progress
            # lines escapes it once, as its own format needs.
            ("failed", 'Error: tessaro.click: "text="Nope link"" after 100 ms: no element '
                       'matches it'),
            ("failed", "Error: tessaro.waitForNavigation: no navigation of the page after 200 ms"),
            ("done", ""),
            ("done", ""),
        ], result.describe())
        failure = 'Error: tessaro.click: "text="Nope link"" after 100 ms: no element matches it'
        self.assertLogContains(result, "excmd.stepFail " + failure)
        self.assertIn(failure, result.stdout)
        self.assertEqual(server.requests_for("/saved")[0].param("events"),
                         "input:ann,change:ann")
        self.assertEqual(len(server.requests_for("/after")), 1)
        self.assertEqual(server.requests_for("/after")[0].target, "/after?again")

    def test_a_css_part_with_a_text_after_it_finds_what_shows_exactly_that_text(self):
        server = self.server()
        server.page("/list.html", PAGE % ("list", """
            <meta charset="utf-8"><ul><li id="a">Saved.</li><li id="b">The user \u201calice\u201d
            was added.</li><li id="c"> Saved. <b>again</b></li><li id="e" title="x y">x</li></ul>
            <p id="d"></p>
            <script>setTimeout(() => document.getElementById('d').textContent = 'Done "now"',
                               300);</script>"""))
        found = "await fetch('/found?id=' + (await tessaro.waitFor('%s', {timeout: 2000})).id)"
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1}, cmd=[
            server.url("/list.html"),
            found % 'li "Saved."',
            # Blanks collapsed, the text of what is inside counted.
            found % 'li "Saved. again"',
            found % 'ul > li "The user \u201calice\u201d was added."',
            # Waited for until the text is there; quotes inside with a backslash.
            found % 'p "Done \\\\"now\\\\""',
            # A quote inside brackets is CSS's own.
            found % 'li[title="x y"]',
            "await tessaro.waitFor('li \"Saved\"', {timeout: 100})",
        ])
        result = self.run_tessaro(folder, timeout=30)

        self.assertExitStatus(result, 1)
        self.assertEqual([r.param("id") for r in server.requests_for("/found")],
                         ["a", "c", "b", "d", "e"], result.describe())
        self.assertEqual(outcomes(folder)[-1],
                         ("failed", 'Error: tessaro.waitFor: "li "Saved"" is not there after '
                                    '100 ms'))

    def test_pictures_of_the_whole_page_an_element_or_a_rectangle_and_pdf_options(self):
        server = self.server()
        # Ten bands of 300 pixels, each its own shade of red, and a green box far down.
        bands = "".join('<div style="height:300px;background:#%02x0000"></div>' % (i * 25)
                        for i in range(10))
        server.page("/tall.html", PAGE % ("tall", "<style>body{margin:0}</style>" + bands +
                                          '<div id="box" style="position:absolute;left:40px;'
                                          'top:2500px;width:123px;height:45px;'
                                          'background:#00ff00"></div>'))
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            sections={"Position": {"Width": 1024, "Height": 768}},
            cmd=[server.url("/tall.html"),
                 "await fetch('/saved?width=' + document.documentElement.clientWidth + '&path=' +"
                 " encodeURIComponent(await tessaro.saveToPNG('full', {fullPage: true})))",
                 "await tessaro.saveToPNG('box', {selector: '#box'})",
                 "await tessaro.saveToPNG('clip', {clip: {x: 10, y: 910, width: 50, height: 20}})",
                 "await tessaro.saveToPNG('view')",
                 "await tessaro.saveToPDF('letter', {format: 'Letter', landscape: true})",
                 "await tessaro.saveToPNG('never', {selector: '#none', timeout: 100})",
                 "await tessaro.saveToPNG('bad', {fullpage: true})"])
        result = self.run_tessaro(folder, timeout=60)

        self.assertExitStatus(result, 1)
        saved = server.requests_for("/saved")[0]
        self.assertEqual(saved.param("path"), os.path.join(folder, "out", "full.png"))
        # The page's width (the view's, less its scroll bar) and its whole height.
        width, height, rows = decode_png(read_bytes(folder, "out/full.png"))
        self.assertEqual((width, height), (int(saved.param("width")), 3000))
        for band in range(10):
            self.assertEqual(rows[band * 300 + 150][600], (band * 25, 0, 0), band)
        self.assertEqual(rows[2520][100], (0, 255, 0))
        width, height, rows = decode_png(read_bytes(folder, "out/box.png"))
        self.assertEqual((width, height), (123, 45))
        self.assertEqual({pixel for row in rows for pixel in row}, {(0, 255, 0)})
        width, height, rows = decode_png(read_bytes(folder, "out/clip.png"))
        self.assertEqual((width, height, rows[0][0], rows[19][49]), (50, 20, (75, 0, 0), (75, 0, 0)))
        # The element was scrolled into view, and the view stays where it was scrolled to.
        view_width, _, rows = decode_png(read_bytes(folder, "out/view.png"))
        self.assertEqual(rows[-1][100], (0, 255, 0))
        # The headless browser draws no scroll bar, so none takes the page's width either.
        if ENGINE == "chromium":
            self.assertEqual(int(saved.param("width")), view_width)
        pdf = read_bytes(folder, "out/letter.pdf")
        self.assertEqual(set(re.findall(rb"/MediaBox\s*\[([^\]]*)\]", pdf)), {b"0 0 792 612"})
        self.assertEqual([r for r in outcomes(folder) if r[0] != "done"], [
            ("failed", 'Error: tessaro.waitFor: "#none" is not there and visible after 100 ms'),
            ("failed", "Error: tessaro.saveToPNG: unknown option fullpage"),
        ])
        self.assertFalse(os.path.exists(os.path.join(folder, "out", "never.png")))

    def test_a_page_without_a_doctype_is_pictured_whole_as_one_with_it(self):
        server = self.server()
        bands = "".join('<div style="height:300px;background:#%02x0000"></div>' % (i * 25)
                        for i in range(10))
        body = "<style>body{margin:0}</style>" + bands
        server.page("/standards.html", PAGE % ("standards", body))
        # No doctype: quirks mode, where the root element is as tall as the document.
        server.page("/quirks.html", "<html><head><title>quirks</title></head><body>%s</body>"
                    "</html>" % body)
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            sections={"Position": {"Width": 1024, "Height": 768}},
            cmd=[server.url("/standards.html"),
                 "await fetch('/saved?width=' + document.documentElement.clientWidth);"
                 " await tessaro.saveToPNG('standards', {fullPage: true})",
                 server.url("/quirks.html"),
                 "if (document.compatMode !== 'BackCompat') throw new Error('not quirks');"
                 " await tessaro.saveToPNG('quirks', {fullPage: true})"])

        result = self.run_tessaro(folder, timeout=60)

        self.assertExitedCleanly(result)
        width = int(server.requests_for("/saved")[0].param("width"))
        for name in ("standards", "quirks"):
            with self.subTest(page=name):
                w, h, rows = decode_png(read_bytes(folder, "out/%s.png" % name))
                self.assertEqual((w, h), (width, 3000))
                self.assertEqual([rows[band * 300 + 150][w // 2] for band in range(10)],
                                 [(band * 25, 0, 0) for band in range(10)])

    def test_an_untrusted_frame_cannot_write_files_through_the_helpers(self):
        server = self.server()
        main_url, frame_origin = framed_site(
            server, "<script>Promise.allSettled([tessaro.saveToPNG('ad'), tessaro.saveToPDF('ad')])"
                    ".then(r => fetch('/report?r=' + encodeURIComponent(JSON.stringify("
                    "r.map(x => x.reason && x.reason.message)))))</script>")
        folder = self.folder(browser={"SaveLog": 1, "CmdMode": 1}, cmd=[main_url])
        program = self.start(folder)
        report = self.wait_for_requests(server, "/report", 1, 30, program)[0]
        program.terminate()

        self.assertFalse(os.path.exists(os.path.join(folder, "out")), os.listdir(folder))
        self.assertEqual(report.param("r"),
                         '["tessaro.saveToPNG: the page at %s is not trusted",'
                         '"tessaro.saveToPDF: the page at %s is not trusted"]'
                         % (frame_origin, frame_origin))

    def test_selectors_reach_into_frames_and_shadow_roots_and_the_form_helpers_fill_a_form(self):
        server = self.server()
        start = serve_shop(server)
        folder = self.folder(
            browser={"SaveLog": 1, "CmdMode": 1, "Quit": 1},
            cmd=[start,
                 # Mistakes fail at once, with what is wrong.
                 "await tessaro.click('text=Save')",
                 "await tessaro.click('iframe#login >> #nothing', {timeout: 100})",
                 "await tessaro.select('#size', 'XL')",
                 "await tessaro.select('#size', ['s', 'm'])",
                 "await tessaro.check('#size')",
                 "await tessaro.press('#size', 'Enter', {timeout: 100}); await tessaro.press('#size')",
                 # A frame's form, found by its label and by CSS, sent with Enter.
                 "await tessaro.type('iframe#login >> label=\"User name\"', 'ann')",
                 "await tessaro.type('iframe#login >> [name=\"pw\"]', 'se\\'cret')",
                 "await tessaro.press('iframe#login >> [name=\"pw\"]', 'Enter')",
                 "await tessaro.waitFor('iframe#login >> #welcome')",
                 "await tessaro.select('label=\"Size\"', 'Medium')",
                 "await tessaro.check('label=\"Gift wrap\"'); await tessaro.check('label=\"Gift wrap\"')",
                 "await tessaro.type('[placeholder=\"Note\"]', 'hi')",
                 "await tessaro.click('[data-testid=\"save\"]')",
                 # The first alternative that finds anything is used.
                 "await tessaro.click('#gone || order-summary >> role=button \"Confirm\"')",
                 "await tessaro.click('role=button \"Order\"')",
                 "await tessaro.click('text=\"Next page\"')",
                 "await fetch('/after?' + location.pathname)"])
        result = self.run_tessaro(folder, timeout=60)

        self.assertExitStatus(result, 1)
        self.assertEqual(outcomes(folder), [
            ("done", ""),
            ("failed", 'Error: tessaro.click: "text=Save": text= needs text in double quotes'),
            ("failed", 'Error: tessaro.click: "iframe#login >> #nothing" after 100 ms: '
                       'no element matches it'),
            ("failed", 'Error: tessaro.select: "#size" has no option "XL"'),
            ("failed", 'Error: tessaro.select: "#size" takes one option only'),
            ("failed", 'Error: tessaro.check: "#size" is not a checkbox or radio button'),
            ("failed", "TypeError: tessaro.press(selector, key, {timeout})"),
        ] + [("done", "")] * 12, result.describe())
        self.assertEqual(server.requests_for("/login")[0].body, b"user=ann&pw=se%27cret")
        self.assertEqual(server.requests_for("/save")[0].body, b"first")
        self.assertEqual(server.requests_for("/confirm")[0].body, b"confirmed")
        self.assertEqual(server.requests_for("/order")[0].body, b"size=m&gift=on&note=hi")
        self.assertEqual(server.requests_for("/after")[0].target, "/after?/second.html")


if __name__ == "__main__":
    unittest.main()

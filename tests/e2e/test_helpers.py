"""The page helpers against the real program: navigations that script steps start, waits,
clicks and typing."""

import unittest

from harness import TessaroTestCase, read_journal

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
                 "await tessaro.click('#save'); await tessaro.waitFor(() => true)",
                 "await tessaro.click('#nothing', {timeout: 100})",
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
            ("done", ""),
            ("failed", 'Error: tessaro.click: "#nothing" after 100 ms: no element matches it'),
            ("failed", "Error: tessaro.waitForNavigation: no navigation of the page after 200 ms"),
            ("done", ""),
            ("done", ""),
        ], result.describe())
        self.assertEqual(server.requests_for("/saved")[0].param("events"),
                         "input:ann,change:ann")
        self.assertEqual(len(server.requests_for("/after")), 1)
        self.assertEqual(server.requests_for("/after")[0].target, "/after?again")


if __name__ == "__main__":
    unittest.main()

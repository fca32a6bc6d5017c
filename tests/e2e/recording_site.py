"""A small shop for the recording tests and the helpers' tests: a login form inside a frame,
a password, a drop-down, a checkbox, a link to a second page and a button in a shadow root."""

PAGE = "<!doctype html><html><head><title>%s</title></head><body>%s</body></html>"

START = """
<iframe id="login" src="/login.html" style="width:420px;height:120px"></iframe>
<form action="/order" method="post">
  <label for="size">Size</label>
  <select id="size" name="size"><option value="s">Small</option><option value="m">Medium</option>
    <option value="l">Large</option></select>
  <label><input type="checkbox" name="gift" id="cb-8f3a9c21"> Gift wrap</label>
  <input name="note" placeholder="Note">
  <button type="button" data-testid="save">Save</button> <button type="button">Save</button>
  <button>Order</button>
</form>
<order-summary></order-summary>
<script>
  customElements.define('order-summary', class extends HTMLElement {
    constructor() {
      super();
      const root = this.attachShadow({mode: 'open'});
      root.innerHTML = '<p>Summary</p><button>Confirm</button>';
      root.querySelector('button').addEventListener('click',
          () => fetch('/confirm', {method: 'POST', body: 'confirmed'}));
    }
  });
  document.querySelector('[data-testid=save]').addEventListener('click',
      () => fetch('/save', {method: 'POST', body: 'first'}));
</script>"""

LOGIN = """
<form action="/login" method="post">
  <label for="user">User name</label> <input id="user" name="user">
  <input type="password" name="pw" placeholder="Password"> <button>Sign in</button>
</form>"""


def serve_shop(server):
    """Puts the shop's pages on the server; returns the start page's address."""
    server.page("/start.html", PAGE % ("shop", START))
    server.page("/login.html", PAGE % ("login", LOGIN))
    server.page("/login", PAGE % ("welcome", '<p id="welcome">Welcome</p>'))
    server.page("/order", PAGE % ("thanks", '<p>Thanks</p><a href="/second.html">Next page</a>'))
    server.page("/second.html", PAGE % ("second", '<h1 id="done">Second page</h1>'))
    server.page("/confirm", "ok")
    server.page("/save", "ok")
    return server.url("/start.html")

"""A small shop for the recording tests and the helpers' tests: a login form inside a frame,
a password, a drop-down, a checkbox, a link to a second page and a button in a shadow root.
Every element has a fixed place, measured from the magenta mark at the page's top-left
corner, so that a test can click it on the screen."""

PAGE = ("<!doctype html><html><head><meta charset='utf-8'><title>%s</title><style>"
        "body{margin:0;background:#fff}*{box-sizing:border-box}"
        ".mark{position:absolute;left:0;top:0;width:40px;height:40px;background:#f0f}"
        "</style></head><body><div class='mark'></div>%s</body></html>")

START = """
<style>
  #login{position:absolute;left:60px;top:0;width:420px;height:110px;border:0}
  #size{position:absolute;left:60px;top:130px;width:150px;height:30px}
  .gift{position:absolute;left:60px;top:180px}
  .gift input{width:20px;height:20px;margin:0}
  [name=note]{position:absolute;left:60px;top:220px;width:200px;height:30px}
  .save1{position:absolute;left:60px;top:270px;width:80px;height:30px}
  .save2{position:absolute;left:160px;top:270px;width:80px;height:30px}
  .order{position:absolute;left:260px;top:270px;width:80px;height:30px}
  order-summary{position:absolute;left:60px;top:320px;width:200px;height:40px;display:block}
  #auto{position:absolute;left:400px;top:320px;width:60px;height:30px}
</style>
<iframe id="login" src="/login.html"></iframe>
<form action="/order" method="post">
  <label for="size" style="position:absolute;left:220px;top:135px">Size</label>
  <select id="size" name="size"><option value="s">Small</option><option value="m">Medium</option>
    <option value="l">Large</option></select>
  <label class="gift"><input type="checkbox" name="gift" id="cb-8f3a9c21"> Gift wrap</label>
  <input name="note" placeholder="Note">
  <button type="button" class="save1" data-testid="save">Save</button>
  <button type="button" class="save2">Save</button>
  <button class="order">Order</button>
</form>
<order-summary></order-summary>
<button id="auto" type="button">Auto</button>
<script>
  customElements.define('order-summary', class extends HTMLElement {
    constructor() {
      super();
      const root = this.attachShadow({mode: 'open'});
      root.innerHTML = '<button style="width:200px;height:40px">Confirm</button>';
      root.querySelector('button').addEventListener('click',
          () => fetch('/confirm', {method: 'POST', body: 'confirmed'}));
    }
  });
  document.querySelector('[data-testid=save]').addEventListener('click',
      () => fetch('/save', {method: 'POST', body: 'first'}));
  // The page clicks and types by itself: made-up events, which recording leaves out.
  document.querySelector('#auto').addEventListener('click', () => fetch('/auto'));
  setTimeout(() => {
    document.querySelector('#auto').click();
    const note = document.querySelector('[name=note]');
    note.dispatchEvent(new InputEvent('input', {bubbles: true}));
  }, 300);
</script>"""

LOGIN = """
<form action="/login" method="post">
  <input id="user" name="user" style="position:absolute;left:10px;top:10px;width:200px;height:30px">
  <label for="user" style="position:absolute;left:230px;top:15px">User name</label>
  <input type="password" name="pw" placeholder="Password"
         style="position:absolute;left:10px;top:60px;width:200px;height:30px">
  <button style="position:absolute;left:230px;top:60px;width:100px;height:30px">Sign in</button>
</form>"""

# Where a person clicks, from the mark's top-left corner: the middle of each element.
USER, PASSWORD, WELCOME = (170, 25), (170, 75), (180, 25)
SIZE, GIFT, NOTE = (135, 145), (70, 190), (160, 235)
SAVE, CONFIRM, ORDER, NEXT = (100, 285), (160, 340), (300, 285), (110, 75)


def serve_shop(server):
    """Puts the shop's pages on the server; returns the start page's address."""
    server.page("/start.html", PAGE % ("shop", START))
    server.page("/login.html", PAGE % ("login", LOGIN))
    server.page("/login", PAGE % ("welcome", '<p id="welcome" style="position:absolute;'
                                             'left:60px;top:10px;width:120px;height:30px;'
                                             'margin:0">Welcome</p>'))
    server.page("/order", PAGE % ("thanks", '<a href="/second.html" style="position:absolute;'
                                            'left:60px;top:60px;width:100px;height:30px">'
                                            'Next page</a>'))
    server.page("/second.html", PAGE % ("second", '<h1 id="done">Second page</h1>'))
    for path in ("/confirm", "/save", "/auto"):
        server.page(path, "ok")
    return server.url("/start.html")

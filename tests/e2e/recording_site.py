"""A small shop for the recording tests and the helpers' tests: a login form inside a frame,
a password, a drop-down, a checkbox, a link to a second page and a button in a shadow root;
and an administration site of the usual kind. Every element has a fixed place, measured from
the magenta mark at the page's top-left corner, so that a test can click it on the screen."""

from harness import send_body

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


# An administration site of the usual kind: an index of models in a table with an "Add" and a
# "Change" link per row, a form to add a user (passwords, a multi-select of groups whose
# values are database numbers, and a background of its own), and a change list with a message
# that says the user was added and a table of links to the users.
ADMIN_STYLE = """
<style>
  table{position:absolute;left:60px;top:0;border-collapse:collapse}
  td,th{width:120px;height:30px;padding:0;text-align:left}
  td a,th a{display:block;width:120px;height:30px;line-height:30px}
  form{position:absolute;left:60px;top:0;width:560px;height:340px;background:#eef}
  form label{position:absolute;left:10px;width:190px}
  form input,form select{position:absolute;left:200px;width:200px;height:30px;margin:0}
  .messagelist{position:absolute;left:60px;top:0;margin:0;padding:0;list-style:none}
  .messagelist li{height:30px;line-height:30px;width:600px}
</style>"""

ADMIN_INDEX = ADMIN_STYLE + """
<table>
  <tr class="model-group"><th scope="row"><a href="/admin/auth/group/">Groups</a></th>
    <td><a href="/admin/auth/group/add/" class="addlink">Add</a></td>
    <td><a href="/admin/auth/group/" class="changelink">Change</a></td></tr>
  <tr class="model-user"><th scope="row"><a href="/admin/auth/user/">Users</a></th>
    <td><a href="/admin/auth/user/add/" class="addlink">Add</a></td>
    <td><a href="/admin/auth/user/" class="changelink">Change</a></td></tr>
</table>"""

ADMIN_ADD_USER = ADMIN_STYLE + """
<form method="post" id="user_form">
  <input type="hidden" name="csrfmiddlewaretoken" value="k3y">
  <label for="id_username" style="top:15px">Username:</label>
  <input type="text" name="username" id="id_username" autofocus style="top:10px">
  <label for="id_password1" style="top:55px">Password:</label>
  <input type="password" name="password1" id="id_password1" style="top:50px">
  <label for="id_password2" style="top:95px">Password confirmation:</label>
  <input type="password" name="password2" id="id_password2" style="top:90px">
  <label for="id_groups" style="top:135px">Groups:</label>
  <select name="groups" id="id_groups" multiple size="3" style="top:130px;height:80px">
    <option value="9">Editors</option><option value="12">9</option><option value="3">Admins</option>
  </select>
  <input type="submit" value="Save" name="_save" style="top:290px;width:90px">
  <input type="submit" value="Save and add another" name="_addanother"
         style="top:290px;left:310px;width:200px">
</form>"""

ADMIN_USERS = ADMIN_STYLE + """
<ul class="messagelist">
  <li class="info">Mail is not sent from this site.</li>
  <li class="success">The user \u201calice\u201d was added successfully. You may edit it again below.</li>
</ul>
<table style="top:80px">
  <tr><th><a href="/admin/auth/user/4/change/">bob</a></th><td>bob@example.com</td></tr>
  <tr><th><a href="/admin/auth/user/3/change/">alice</a></th><td>alice@example.com</td></tr>
</table>"""

# From the mark: Users' "Add"; the form's fields, its background and Save; the message; alice.
ADMIN_ADD = (240, 45)
ADMIN_USERNAME, ADMIN_PASSWORD1, ADMIN_PASSWORD2 = (360, 25), (360, 65), (360, 105)
ADMIN_GROUPS, ADMIN_BACKGROUND, ADMIN_SAVE = (360, 142), (560, 250), (305, 305)
ADMIN_MESSAGE, ADMIN_ALICE = (200, 45), (100, 125)


def serve_admin(server):
    """Puts the administration site on the server; returns its index's address. Adding a
    user answers with a redirect to the change list, as such sites do."""
    server.page("/admin/", PAGE % ("Site administration", ADMIN_INDEX))

    def add_user(h):
        if h.command == "POST":
            h.send_response(302)
            h.send_header("Location", "/admin/auth/user/")
            h.send_header("Content-Length", "0")
            h.end_headers()
        else:
            send_body(h, (PAGE % ("Add user", ADMIN_ADD_USER)).encode("utf-8"))

    server.route("/admin/auth/user/add/", add_user)
    server.page("/admin/auth/user/", PAGE % ("Select user to change", ADMIN_USERS))
    server.page("/admin/auth/user/3/change/", PAGE % ("alice", "<h1>Change user</h1>"))
    return server.url("/admin/")

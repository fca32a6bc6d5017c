// LoadEndJS (see config.ini): runs after every page load of the main frame.
// Tags are expanded in script files too: <#greeting> comes from token.txt.
(function () {
    if (!document.body || document.getElementById('tessaro-banner')) return;
    var banner = document.createElement('div');
    banner.id = 'tessaro-banner';
    banner.textContent = 'Loaded by Tessaro at ' + new Date().toLocaleTimeString() +
                         ' \u2014 <#greeting>';
    banner.style.cssText = 'background:#2f6f4f;color:#fff;font:bold 16px sans-serif;' +
                           'padding:10px 16px;margin:0 0 16px 0;border-radius:4px';
    document.body.insertBefore(banner, document.body.firstChild);
})();

// Run by the tour's "include fill-list.js" step. __GV holds the tokens of token.txt
// (and the variables set with external.SetGlobalVar) as text properties.
(function () {
    var list = document.getElementById('tokens');
    list.innerHTML = '';
    Object.keys(window.__GV).sort().forEach(function (name) {
        var item = document.createElement('li');
        item.textContent = name + ' = ' + window.__GV[name];
        list.appendChild(item);
    });
})();

// Recording: the page side, run in a script world of its own in every frame.
//
// Reports what a person does (clicks, typing, keys, choices) with a selector for the element
// that it has checked against the page. The engine puts makeSelectors() before this text and
// defines `report(action)`, its channel to the program, which pages cannot see. Events that a
// page makes up (isTrusted false) are not recorded.

(function () {
    'use strict';
    if (window.__tessaroRecorder) return;
    const selectors = makeSelectors(window);
    const cssEscape = CSS.escape;
    const testAttributes = ['data-testid', 'data-test', 'data-qa', 'data-cy'];
    const frameKey = Math.random().toString(36).slice(2);
    const fieldKeys = new WeakMap();
    let fieldCount = 0;
    // 'record', 'waitFor' (the next click names the element to wait for) or 'paused'.
    let mode = 'record';
    try {
        if (window.parent !== window && window.parent.__tessaroRecorder)
            mode = window.parent.__tessaroRecorder.mode();
    } catch (e) {
        // a frame of another site: its parent's mode is not ours to read
    }

    function setMode(next) {
        mode = next;
        for (let i = 0; i < window.frames.length; i++) {
            try {
                const child = window.frames[i].__tessaroRecorder;
                if (child) child.setMode(next);
            } catch (e) {
                // a frame of another site keeps its mode
            }
        }
    }
    // Frames of the same origin reach the main frame's recorder through this; pages do not
    // see it (it lives in the recorder's own script world).
    Object.defineProperty(window, '__tessaroRecorder', {value: Object.freeze({
        setMode: setMode, mode: function () { return mode; }, relay: report})});

    function cssString(value) {
        return '"' + value.replace(/["\\]/g, '\\$&').replace(/\n/g, '\\a ') + '"';
    }

    // Ids that frameworks make up change from build to build, or from load to load.
    function looksGenerated(id) {
        return /\d{3,}|:|^\d/.test(id) || (id.replace(/\D/g, '').length >= 4) ||
               /(^|[-_])(?=[a-z]*\d)(?=\d*[a-z])[0-9a-f]{6,}($|[-_])/i.test(id) ||
               /^(ember|react|radix|headlessui|mui|ng-|__|yui_|ext-gen)/i.test(id) ||
               id.length > 40;
    }

    function isOnly(part, element, root) {
        let found;
        try {
            found = selectors.all(part, root);
        } catch (e) {
            return false;
        }
        return found.length === 1 && found[0] === element;
    }

    // Texts a selector names an element by; a wait may name a longer one (a message).
    const shortText = 80;
    const waitText = 200;

    function withText(css, text) {
        return css + ' ' + selectors.quote(text);
    }

    // The parts that could name the element in its own document or shadow root, best first:
    // what a person reads and what stays true when the page is reordered. Each says whether it
    // is plain CSS (a path can start from it on an ancestor).
    function candidates(element) {
        const tag = element.localName;
        const parts = [];
        const add = (part, css) => parts.push({part: part, css: css});
        for (const name of testAttributes) {
            const value = element.getAttribute(name);
            if (value) add('[' + name + '=' + cssString(value) + ']', true);
        }
        const role = selectors.roleOf(element);
        const accessible = role ? selectors.nameOf(element) : '';
        if (accessible && accessible.length <= shortText)
            add('role=' + role + ' ' + selectors.quote(accessible), false);
        if (tag === 'input' || tag === 'select' || tag === 'textarea') {
            const label = selectors.labelText(element);
            if (label && label.length <= shortText) add('label=' + selectors.quote(label), false);
        }
        if (element.matches(selectors.clickables)) {
            const text = selectors.shownText(element);
            if (text && text.length <= shortText) add('text=' + selectors.quote(text), false);
        }
        const href = tag === 'a' || tag === 'area' ? element.getAttribute('href') : '';
        if (href) add(tag + '[href=' + cssString(href) + ']', true);
        const id = element.getAttribute('id');
        if (id && !looksGenerated(id)) add('#' + cssEscape(id), true);
        const name = element.getAttribute('name');
        if (name) add(tag + '[name=' + cssString(name) + ']', true);
        const placeholder = element.getAttribute('placeholder');
        if (placeholder) add('[placeholder=' + cssString(placeholder) + ']', true);
        // The only one of its kind, best with the text it shows.
        const shown = selectors.shownText(element);
        if (shown && shown.length <= shortText) add(withText(cssEscape(tag), shown), false);
        add(cssEscape(tag), true);
        return parts;
    }

    // A CSS path from the nearest ancestor that a candidate names, or from the root: the last
    // resort, as it depends on the page's layout.
    function structuralPath(element, root) {
        let path = '';
        for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
            let step = node.localName;
            const parent = node.parentElement;
            if (parent) {
                const same = Array.prototype.filter.call(parent.children,
                                                         (c) => c.localName === node.localName);
                if (same.length > 1) step += ':nth-of-type(' + (same.indexOf(node) + 1) + ')';
            }
            if (node !== element) {
                const anchor = candidates(node).find((c) => c.css && isOnly(c.part, node, root));
                if (anchor) return anchor.part + ' > ' + path;
            }
            path = path ? step + ' > ' + path : step;
            if (isOnly(path, element, root)) return path;
        }
        return path;
    }

    // {selector, positional} for the element in its own document or shadow root; null when
    // nothing names it alone.
    function localSelector(element) {
        const root = element.getRootNode();
        for (const c of candidates(element))
            if (isOnly(c.part, element, root)) return {selector: c.part, positional: false};
        const path = structuralPath(element, root);
        return path && isOnly(path, element, root) ? {selector: path, positional: true} : null;
    }

    // What to wait for: the element with the text it shows now, when a selector with that
    // text names it alone; else as any other element.
    function localWaitSelector(element) {
        const root = element.getRootNode();
        const text = selectors.shownText(element);
        if (text && text.length <= waitText) {
            const parts = [];
            const role = selectors.roleOf(element);
            if (role && selectors.nameOf(element) === text)
                parts.push('role=' + role + ' ' + selectors.quote(text));
            if (element.matches(selectors.clickables)) parts.push('text=' + selectors.quote(text));
            for (const c of candidates(element))
                if (c.css) parts.push(withText(c.part, text));
            for (const part of parts)
                if (isOnly(part, element, root)) return {selector: part, positional: false};
        }
        return localSelector(element);
    }

    // The whole chain from the top document; null where it cannot be had (a frame of another
    // site, a closed shadow root).
    function selectorFor(element, local) {
        const own = (local || localSelector)(element);
        if (!own) return null;
        const root = element.getRootNode();
        let outerElement = null;
        if (root.nodeType === 11) {
            outerElement = root.host;
        } else {
            const view = root.defaultView;
            if (!view || view === view.top) return own;
            try {
                outerElement = view.frameElement;
            } catch (e) {
                outerElement = null;
            }
            if (!outerElement) return null;
        }
        const outer = selectorFor(outerElement);
        return outer ? {selector: outer.selector + ' >> ' + own.selector,
                        positional: outer.positional || own.positional}
                     : null;
    }

    // The selector, checked from the top: it must find this element and no other.
    function checkedSelector(element, local) {
        const found = selectorFor(element, local);
        if (!found) return null;
        let top;
        try {
            top = window.top.document;
        } catch (e) {
            return null;
        }
        return isOnly(found.selector, element, top) ? found : null;
    }

    function send(action, element) {
        if (mode === 'paused') return;
        if (element) {
            const found = checkedSelector(element,
                                          action.kind === 'waitFor' ? localWaitSelector : null);
            if (!found) {
                report({kind: 'unrecorded', what: action.kind, element: element.localName});
                return;
            }
            action.selector = found.selector;
            if (found.positional) action.positional = true;
        }
        report(action);
    }

    function targetOf(event) {
        const path = event.composedPath();
        let node = path.length ? path[0] : event.target;
        if (node && node.nodeType !== 1) node = node.parentElement;
        return node;
    }

    function isTextField(element) {
        if (element.localName === 'textarea') return true;
        if (element.localName !== 'input') return false;
        return !/^(checkbox|radio|file|submit|button|reset|image|hidden|range|color)$/i.test(
            element.type);
    }

    function fieldKey(element) {
        let key = fieldKeys.get(element);
        if (!key) {
            key = frameKey + ':' + ++fieldCount;
            fieldKeys.set(element, key);
        }
        return key;
    }

    const actionables = 'a[href], button, summary, select, option, input, textarea, label, ' +
                        '[role=button], [role=link], [role=tab], [role=menuitem], ' +
                        '[role=checkbox], [role=option]';

    // A click on the background of a form or of a box of controls, with no control under the
    // pointer: nothing a replay needs. A box the page shows as clickable (a pointer) counts.
    function isBackground(element) {
        if (element.matches(actionables)) return false;
        const tag = element.localName;
        if (tag === 'html' || tag === 'body') return true;
        if (window.getComputedStyle(element).cursor === 'pointer') return false;
        return tag === 'form' || tag === 'fieldset' || element.querySelector(actionables) !== null;
    }

    // The options chosen, each by its text where that names it alone on replay (the helper
    // takes a value first, then a text), else by its value: texts stay when a database's
    // numbers change.
    function chosenOptions(select) {
        const options = Array.prototype.slice.call(select.options);
        const textOf = (option) => selectors.collapse(option.text);
        return options.filter((o) => o.selected).map((option) => {
            const text = textOf(option);
            const alone = text && options.filter((o) => textOf(o) === text).length === 1 &&
                          !options.some((o) => o !== option && o.value === text);
            return alone ? text : option.value;
        });
    }

    // Enter on a field or button also clicks (the form's default button, the button itself):
    // that click is the key's, recorded with it. It comes with the key's character, a task of
    // its own after the key.
    let enterOn = null;
    let enterAt = 0;

    function clickOfEnter(event, element) {
        if (event.detail !== 0 || !enterOn || Date.now() - enterAt > 1000) return false;
        return element === enterOn || (enterOn.form && element.form === enterOn.form);
    }

    window.addEventListener('click', function (event) {
        if (!event.isTrusted) return;
        const target = targetOf(event);
        if (!target) return;
        // The element that takes the click: a shadow root's content stays as it is.
        const element = target.closest(actionables) || target;
        if (clickOfEnter(event, element)) return;
        if (mode !== 'waitFor' && isBackground(element)) return;
        if (mode === 'waitFor') {
            event.preventDefault();
            event.stopImmediatePropagation();
            send({kind: 'waitFor'}, element);
            return;
        }
        // Fields, boxes and drop-downs are recorded by what they end up holding.
        const control = element.localName === 'label' ? element.control : element;
        if (control && (control.localName === 'select' || control.localName === 'option' ||
                        (control.localName === 'input' && !isTextField(control) &&
                         !/^(submit|button|reset|image)$/i.test(control.type)) ||
                        isTextField(control)))
            return;
        send({kind: 'click'}, element);
    }, true);

    window.addEventListener('input', function (event) {
        if (!event.isTrusted) return;
        const element = targetOf(event);
        if (!element || !isTextField(element)) return;
        send({kind: 'input', field: fieldKey(element), value: element.value,
              secret: element.type === 'password',
              hint: element.getAttribute('name') || element.getAttribute('id') || ''}, element);
    }, true);

    window.addEventListener('focusout', function (event) {
        if (!event.isTrusted) return;
        const element = targetOf(event);
        if (element && fieldKeys.has(element)) report({kind: 'blur', field: fieldKey(element)});
    }, true);

    // A drop-down that the window shows as a menu of its own (the live view of the Chromium
    // engine) gets the person's choice from the window's side, as a made-up change event: it
    // counts while the person's own click or key on that drop-down is recent.
    let openedSelect = null;
    let openedAt = 0;
    function noteSelect(event) {
        if (!event.isTrusted) return;
        const element = targetOf(event);
        const select = element && element.closest('select');
        if (select) {
            openedSelect = select;
            openedAt = Date.now();
        }
    }
    window.addEventListener('mousedown', noteSelect, true);
    window.addEventListener('keydown', noteSelect, true);

    window.addEventListener('change', function (event) {
        const element = targetOf(event);
        if (!element) return;
        const chosenInMenu = element === openedSelect && Date.now() - openedAt < 60000;
        if (!event.isTrusted && !chosenInMenu) return;
        if (!event.isTrusted && element.localName !== 'select') return;
        if (element.localName === 'select') {
            send({kind: 'select', values: chosenOptions(element)}, element);
        } else if (element.localName === 'input' && /^(checkbox|radio)$/i.test(element.type)) {
            send({kind: 'check', checked: element.checked}, element);
        } else if (element.localName === 'input' && /^file$/i.test(element.type)) {
            // The names only: the paths are the program's, from the chooser it answered.
            const names = Array.prototype.map.call(element.files, (file) => file.name);
            if (names.length) send({kind: 'upload', values: names}, element);
        }
    }, true);

    window.addEventListener('keydown', function (event) {
        if (!event.isTrusted || event.key !== 'Enter' || event.isComposing) return;
        const element = targetOf(event);
        if (!element) return;
        // Enter that sends a form, or presses a button or link.
        const sends = (element.localName === 'input' && isTextField(element) && element.form) ||
                      element.matches('a[href], button, summary');
        if (!sends) return;
        send({kind: 'key', value: 'Enter'}, element);
        enterOn = element;
        enterAt = Date.now();
    }, true);
})();

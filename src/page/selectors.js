// The page bridge: page messages in, replies out, and who may ask for what.
//
// Selectors of the helpers and of the recorder: alternatives tried in order (" || "), each a
// chain of parts (" >> ") that goes on inside the frame or the shadow root the part before it
// names. A part is CSS, CSS and "…" (what the CSS finds that shows this text), text="…" (a
// link or button by its text), label="…" (a field by its label), role=ROLE "…" (an element by
// its role and accessible name). makeSelectors(win) takes its references when it is called, so
// call it before any page script runs; it works on the documents of frames of the same origin
// too.

function makeSelectors(win) {
    'use strict';
    const apply = Reflect.apply;
    const getDescriptor = Object.getOwnPropertyDescriptor;
    const ErrorCtor = Error;
    const parseJson = JSON.parse;
    const NumberCtor = Number;
    const stringify = JSON.stringify;
    const getter = (proto, name) => getDescriptor(proto, name).get;
    const docQueryAll = Document.prototype.querySelectorAll;
    const fragmentQueryAll = DocumentFragment.prototype.querySelectorAll;
    const nodeListLength = getter(NodeList.prototype, 'length');
    const nodeListItem = NodeList.prototype.item;
    const nodeType = getter(Node.prototype, 'nodeType');
    const textContent = getter(Node.prototype, 'textContent');
    const rootNode = Node.prototype.getRootNode;
    const getAttribute = Element.prototype.getAttribute;
    const hasAttribute = Element.prototype.hasAttribute;
    const closest = Element.prototype.closest;
    const matches = Element.prototype.matches;
    const localName = getter(Element.prototype, 'localName');
    const shadowRoot = getter(Element.prototype, 'shadowRoot');
    const iframeDocument = getter(HTMLIFrameElement.prototype, 'contentDocument');
    const frameDocument = getter(HTMLFrameElement.prototype, 'contentDocument');
    const inputValue = getter(HTMLInputElement.prototype, 'value');
    const getById = Document.prototype.getElementById;
    const fragmentById = DocumentFragment.prototype.getElementById;
    const execPattern = RegExp.prototype.exec;
    const replace = String.prototype.replace;
    const trim = String.prototype.trim;
    const toLower = String.prototype.toLowerCase;
    const slice = String.prototype.slice;
    const split = String.prototype.split;
    const charAt = String.prototype.charAt;
    const startsWith = String.prototype.startsWith;
    const ELEMENT = 1;
    const DOCUMENT = 9;

    function lower(value) {
        return apply(toLower, value, []);
    }

    // Text as a person reads it: blanks collapsed, none at the ends.
    function collapse(value) {
        return apply(trim, apply(replace, value || '', [/\s+/g, ' ']), []);
    }

    function attribute(element, name) {
        return apply(getAttribute, element, [name]);
    }

    function tagOf(element) {
        return apply(localName, element, []);
    }

    // Splits text at a separator that stands outside quotes, brackets and parentheses.
    function splitOutside(text, separator) {
        const parts = [];
        let depth = 0;
        let quote = '';
        let start = 0;
        for (let i = 0; i < text.length; i++) {
            const c = apply(charAt, text, [i]);
            if (quote) {
                if (c === '\\') i++;
                else if (c === quote) quote = '';
            } else if (c === '"' || c === '\'') {
                quote = c;
            } else if (c === '[' || c === '(') {
                depth++;
            } else if (c === ']' || c === ')') {
                depth--;
            } else if (depth === 0 && apply(slice, text, [i, i + separator.length]) === separator) {
                parts[parts.length] = apply(slice, text, [start, i]);
                start = i + separator.length;
                i = start - 1;
            }
        }
        parts[parts.length] = apply(slice, text, [start]);
        return parts;
    }

    function quoted(text, what) {
        let value;
        try {
            value = parseJson(text);
        } catch (e) {
            value = undefined;
        }
        if (typeof value !== 'string') throw new ErrorCtor(what + ' needs text in double quotes');
        return collapse(value);
    }

    // Where the text in double quotes that ends a CSS part starts ("li.note \"Saved.\""): a
    // string outside brackets and parentheses after a blank, which CSS itself never has; -1
    // when there is none.
    function trailingText(part) {
        let depth = 0;
        let quote = '';
        let start = -1;
        let end = -1;
        for (let i = 0; i < part.length; i++) {
            const c = apply(charAt, part, [i]);
            if (quote) {
                if (c === '\\') {
                    i++;
                } else if (c === quote) {
                    quote = '';
                    end = i;
                }
            } else if (c === '"' || c === '\'') {
                quote = c;
                start = depth === 0 && c === '"' ? i : -1;
            } else if (c === '[' || c === '(') {
                depth++;
            } else if (c === ']' || c === ')') {
                depth--;
            }
        }
        if (quote || start <= 0 || end !== part.length - 1 ||
            apply(charAt, part, [start - 1]) !== ' ')
            return -1;
        return start;
    }

    // One part: {kind: 'css', css, text} or {kind, role, name}.
    function parsePart(text) {
        const part = collapse(text);
        if (!part) throw new ErrorCtor('an empty part');
        if (apply(startsWith, part, ['text='])) return {kind: 'text', name: quoted(apply(slice, part, [5]), 'text=')};
        if (apply(startsWith, part, ['label='])) return {kind: 'label', name: quoted(apply(slice, part, [6]), 'label=')};
        if (apply(startsWith, part, ['role='])) {
            const found = apply(execPattern, /^role=([a-z]+)(?:\s+("(?:[^"\\]|\\.)*"))?$/, [part]);
            if (!found) throw new ErrorCtor('role= needs a role and may have a name in double quotes');
            return {kind: 'role', role: found[1], name: found[2] === undefined ? null : quoted(found[2], 'role=')};
        }
        const at = trailingText(part);
        if (at > 0)
            return {kind: 'css', css: apply(trim, apply(slice, part, [0, at]), []),
                    text: quoted(apply(slice, part, [at]), 'a CSS part')};
        return {kind: 'css', css: part, text: null};
    }

    function parse(selector) {
        if (typeof selector !== 'string') throw new ErrorCtor('the selector must be a string');
        const alternatives = splitOutside(selector, '||');
        const result = [];
        for (let a = 0; a < alternatives.length; a++) {
            const parts = splitOutside(alternatives[a], '>>');
            const chain = [];
            for (let p = 0; p < parts.length; p++) chain[chain.length] = parsePart(parts[p]);
            result[result.length] = chain;
        }
        return result;
    }

    function queryAll(scope, css) {
        const list = apply(nodeType, scope, []) === DOCUMENT ? apply(docQueryAll, scope, [css])
                                                              : apply(fragmentQueryAll, scope, [css]);
        const result = [];
        const count = apply(nodeListLength, list, []);
        for (let i = 0; i < count; i++) result[result.length] = apply(nodeListItem, list, [i]);
        return result;
    }

    function byId(scope, id) {
        return apply(nodeType, scope, []) === DOCUMENT ? apply(getById, scope, [id])
                                                       : apply(fragmentById, scope, [id]);
    }

    // Where a chain goes on after this element: its frame's document or its shadow root.
    function inside(element) {
        const tag = tagOf(element);
        if (tag === 'iframe') return apply(iframeDocument, element, []);
        if (tag === 'frame') return apply(frameDocument, element, []);
        return apply(shadowRoot, element, []);
    }

    function labelText(element) {
        const root = apply(rootNode, element, []);
        const texts = [];
        const id = attribute(element, 'id');
        if (id) {
            const labels = queryAll(root, 'label[for="' + apply(replace, id, [/["\\]/g, '\\$&']) + '"]');
            for (let i = 0; i < labels.length; i++) texts[texts.length] = collapse(apply(textContent, labels[i], []));
        }
        const wrapping = apply(closest, element, ['label']);
        if (wrapping) texts[texts.length] = collapse(apply(textContent, wrapping, []));
        return texts.length ? texts[0] : '';
    }

    const fieldTypes = {checkbox: 'checkbox', radio: 'radio', button: 'button', submit: 'button',
                        reset: 'button', image: 'button', range: 'slider', search: 'searchbox',
                        number: 'spinbutton'};

    function roleOf(element) {
        const given = attribute(element, 'role');
        if (given) return lower(apply(split, collapse(given), [' '])[0]);
        const tag = tagOf(element);
        if (tag === 'a' || tag === 'area') return apply(hasAttribute, element, ['href']) ? 'link' : '';
        if (tag === 'button' || tag === 'summary') return 'button';
        if (tag === 'textarea') return 'textbox';
        if (tag === 'select')
            return apply(hasAttribute, element, ['multiple']) || NumberCtor(attribute(element, 'size')) > 1
                ? 'listbox' : 'combobox';
        if (tag === 'input') {
            const type = lower(attribute(element, 'type') || 'text');
            if (type === 'hidden' || type === 'password' || type === 'file') return '';
            return fieldTypes[type] || 'textbox';
        }
        if (tag === 'img') return attribute(element, 'alt') ? 'img' : '';
        if (tag.length === 2 && tag[0] === 'h' && tag[1] >= '1' && tag[1] <= '6') return 'heading';
        if (tag === 'option') return 'option';
        return '';
    }

    // The accessible name, simplified: what labels the element, or its text.
    function nameOf(element) {
        const labelledBy = attribute(element, 'aria-labelledby');
        if (labelledBy) {
            const root = apply(rootNode, element, []);
            const ids = apply(split, collapse(labelledBy), [' ']);
            const texts = [];
            for (let i = 0; i < ids.length; i++) {
                const other = byId(root, ids[i]);
                if (other) texts[texts.length] = collapse(apply(textContent, other, []));
            }
            let joined = '';
            for (let i = 0; i < texts.length; i++) joined += ' ' + texts[i];
            if (joined) return collapse(joined);
        }
        const aria = collapse(attribute(element, 'aria-label'));
        if (aria) return aria;
        const tag = tagOf(element);
        if (tag === 'input' || tag === 'select' || tag === 'textarea') {
            const label = labelText(element);
            if (label) return label;
            const type = lower(attribute(element, 'type') || '');
            if (tag === 'input' && (type === 'submit' || type === 'button' || type === 'reset'))
                return collapse(apply(inputValue, element, []));
            if (tag === 'input' && type === 'image') return collapse(attribute(element, 'alt'));
            return collapse(attribute(element, 'title') || attribute(element, 'placeholder'));
        }
        if (tag === 'img') return collapse(attribute(element, 'alt'));
        const own = collapse(apply(textContent, element, []));
        return own || collapse(attribute(element, 'title'));
    }

    const clickables = 'a[href], button, summary, [role=button], [role=link], [role=tab], ' +
                       '[role=menuitem], input[type=submit], input[type=button], input[type=reset]';

    // The text a link or button shows.
    function shownText(element) {
        if (tagOf(element) === 'input') return collapse(apply(inputValue, element, []));
        return collapse(apply(textContent, element, []));
    }

    function matchPart(scope, part) {
        if (part.kind === 'css' && part.text === null) return queryAll(scope, part.css);
        const found = [];
        let candidates;
        if (part.kind === 'css') candidates = queryAll(scope, part.css);
        else if (part.kind === 'text') candidates = queryAll(scope, clickables);
        else if (part.kind === 'label') candidates = queryAll(scope, 'input, select, textarea');
        else candidates = queryAll(scope, '*');
        for (let i = 0; i < candidates.length; i++) {
            const element = candidates[i];
            let hit;
            if (part.kind === 'css') hit = shownText(element) === part.text;
            else if (part.kind === 'text') hit = shownText(element) === part.name;
            else if (part.kind === 'label') hit = labelText(element) === part.name;
            else hit = roleOf(element) === part.role && (part.name === null || nameOf(element) === part.name);
            if (hit) found[found.length] = element;
        }
        return found;
    }

    // Every element a chain names, in document order, from the scope on.
    function chainAll(scope, chain) {
        let scopes = [scope];
        let found = [];
        for (let p = 0; p < chain.length; p++) {
            found = [];
            for (let s = 0; s < scopes.length; s++) {
                const hits = matchPart(scopes[s], chain[p]);
                for (let h = 0; h < hits.length; h++) found[found.length] = hits[h];
            }
            if (p === chain.length - 1) break;
            scopes = [];
            for (let f = 0; f < found.length; f++) {
                const next = inside(found[f]);
                if (next) scopes[scopes.length] = next;
            }
        }
        return found;
    }

    // The elements of the first alternative that names any, in document order.
    function all(selector, scope) {
        const alternatives = parse(selector);
        for (let a = 0; a < alternatives.length; a++) {
            const found = chainAll(scope || win.document, alternatives[a]);
            if (found.length) return found;
        }
        return [];
    }

    function first(selector, scope) {
        const found = all(selector, scope);
        return found.length ? found[0] : null;
    }

    // A quoted text for a part: JSON's double quotes.
    function quote(value) {
        return stringify(value);
    }

    return {parse: parse, all: all, first: first, roleOf: roleOf, nameOf: nameOf,
            labelText: labelText, shownText: shownText, clickables: clickables, quote: quote,
            collapse: collapse, inside: inside};
}

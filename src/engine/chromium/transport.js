// The Chromium engine: Debian's Chromium, headless, driven over its DevTools pipe.
//
// The page script's way to the program on this engine. Messages go through a binding the
// browser installs in every document; this script takes it and deletes the global before any
// script of the page runs, so that only the page API reaches it, and the browser names the
// context (and so the origin) of every call. A web page in the main frame finds its token list
// in its own response (a timing entry the program adds); any other document fetches it
// synchronously from an address that the program answers itself (it never reaches a server):
// on the document's own origin, which a strict connect-src still allows, or on the reserved
// host for documents without one. The program decides from the frame the browser names, never
// from what the page says. Frames report their own loads here. The page API (bridge.js)
// follows this text.
    const transport = (function () {
        const win = window;
        const apply = Reflect.apply;
        const getDescriptor = Object.getOwnPropertyDescriptor;
        const binding = win['@BINDING@'];
        try {
            delete win['@BINDING@'];
        } catch (e) {
            // not configurable: nothing more to do
        }
        const XHR = XMLHttpRequest;
        const xhrOpen = XHR.prototype.open;
        const xhrSend = XHR.prototype.send;
        const xhrStatus = getDescriptor(XHR.prototype, 'status').get;
        const xhrResponseText = getDescriptor(XHR.prototype, 'responseText').get;
        const stringify = JSON.stringify;
        const parseJson = JSON.parse;
        const isArray = Array.isArray;
        const origin = win.location.origin;
        // The browser's own error pages are no content: they neither ask nor tell anything.
        const errorPage = win.location.protocol === 'chrome-error:';
        const performanceObject = win.performance;
        const getEntries = Performance.prototype.getEntriesByType;
        const getEntriesByType = function (type) {
            return apply(getEntries, performanceObject, [type]);
        };
        const decodeComponent = decodeURIComponent;
        const defineProperty = Object.defineProperty;
        const createObject = Object.create;
        const cryptoObject = win.crypto;
        const randomValues = Crypto.prototype.getRandomValues;
        const Words = Uint32Array;

        let isTop = false;
        try {
            isTop = win.top === win;
        } catch (e) {
            isTop = false;
        }

        function deliver(message) {
            if (errorPage || typeof binding !== 'function') return false;
            try {
                binding(stringify(message));
                return true;
            } catch (e) {
                return false; // a closed document: nothing to deliver
            }
        }

        function send(name, args) {
            deliver({n: name, a: args});
        }

        // The element a helper hands over for the program to act on (the file input of an
        // upload), taken once by the program in this document's own context.
        let held = null;

        // Calls waiting for the program's reply, by an id nobody can guess. The program hands a
        // reply to the function below, which the page cannot replace; without the id a call of
        // the page's own gets nothing. Called with nothing, it hands over the held element.
        const waiting = createObject(null);
        defineProperty(win, '@REPLY@', {
            value: function (id, reply) {
                if (arguments.length === 0) {
                    const element = held;
                    held = null;
                    return element;
                }
                const answered = waiting[id];
                if (typeof answered !== 'function') return;
                delete waiting[id];
                answered(isArray(reply) ? reply : null);
            },
        });

        function hold(element) {
            held = element;
        }

        function newId() {
            const words = new Words(4);
            apply(randomValues, cryptoObject, [words]);
            let id = '';
            for (let i = 0; i < words.length; i++) id += words[i] + '.';
            return id;
        }

        // answered gets the program's reply: a list of texts, or null when there is none.
        function call(name, args, answered) {
            const id = newId();
            waiting[id] = answered;
            if (!deliver({n: name, a: args, c: id})) {
                delete waiting[id];
                answered(null);
            }
        }

        function helloAddress() {
            const web = typeof origin === 'string' &&
                        (origin.slice(0, 7) === 'http://' || origin.slice(0, 8) === 'https://');
            return (web ? origin : 'https://tessaro.invalid') + '@HELLO_PATH@';
        }

        // The list the program put into the main frame's own response, if it did; null when
        // it did not. The last entry of the name is the program's: a server's never arrives.
        function fromResponse() {
            if (!isTop) return null;
            try {
                const entries = getEntriesByType('navigation');
                const timings = entries.length ? entries[0].serverTiming : [];
                let found = null;
                for (let i = 0; i < timings.length; i++)
                    if (timings[i].name === '@TIMING@') found = timings[i].description;
                if (found === null) return null;
                const tokens = parseJson(decodeComponent(found));
                return isArray(tokens) ? tokens : null;
            } catch (e) {
                return null;
            }
        }

        function hello() {
            if (errorPage) return [];
            const given = fromResponse();
            if (given !== null) return given;
            let tokens = [];
            try {
                const xhr = new XHR();
                apply(xhrOpen, xhr, ['GET', helloAddress(), false]);
                apply(xhrSend, xhr, []);
                if (apply(xhrStatus, xhr, []) === 200) {
                    const greeting = parseJson(apply(xhrResponseText, xhr, []));
                    if (greeting && isArray(greeting.tokens)) tokens = greeting.tokens;
                }
            } catch (e) {
                tokens = [];
            }
            return tokens;
        }

        // The browser names each document's context: no mark of our own is needed.
        return {hello: hello, send: send, call: call, hold: hold, document: ''};
    })();

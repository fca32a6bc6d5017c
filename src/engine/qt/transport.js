// The Qt WebEngine engine: the browser over Qt's Chromium core, in the window's browser area.
//
// The page script's way to the program on this engine: XMLHttpRequests to the tessaro: scheme.
// A document's first message (Tok.Dump) is answered with a key of its own; every later one
// carries it in a header, so a request that content merely points at the bridge (an image, a
// frame, a redirect) carries none. The page API (bridge.js) follows this text.
    const transport = (function () {
        const win = window;
        const apply = Reflect.apply;
        const getDescriptor = Object.getOwnPropertyDescriptor;
        const XHR = XMLHttpRequest;
        const xhrOpen = XHR.prototype.open;
        const xhrSend = XHR.prototype.send;
        const xhrSetHeader = XHR.prototype.setRequestHeader;
        const xhrStatus = getDescriptor(XHR.prototype, 'status').get;
        const xhrResponseText = getDescriptor(XHR.prototype, 'responseText').get;
        const encode = encodeURIComponent;
        const parseJson = JSON.parse;
        const isArray = Array.isArray;
        const setOnLoadEnd = getDescriptor(XMLHttpRequestEventTarget.prototype, 'onloadend').set;

        let isTop = false;
        try {
            isTop = win.top === win;
        } catch (e) {
            isTop = false;
        }

        // A random mark of this document. The program reads a document's origin in a script
        // world of its own, out of the page's reach, which learns the mark here, before any
        // script of the page runs; code checked there then runs only in a document with the
        // same mark, never in one that replaced it meanwhile.
        const mark = (function () {
            const words = new Uint32Array(4);
            apply(Crypto.prototype.getRandomValues, win.crypto, [words]);
            let text = '';
            for (let i = 0; i < words.length; i++) text += words[i] + '.';
            return text;
        })();
        if (isTop) {
            const dispatch = EventTarget.prototype.dispatchEvent;
            const MarkEvent = CustomEvent;
            const announce = function () {
                apply(dispatch, win, [new MarkEvent('@MARK_EVENT@', {detail: mark})]);
            };
            // Whichever of the two scripts runs first, the other one hears of it.
            apply(EventTarget.prototype.addEventListener, win, ['@ASK_EVENT@', announce]);
            announce();
        }
        let sequence = 0;
        let key = '';

        function request(name, args, synchronous, answered) {
            const xhr = new XHR();
            try {
                // Text that cannot be encoded loses this message alone: it takes no number, so
                // the document's later messages do not wait for it.
                let url = 'tessaro://bridge/' + encode(name) + '?s=' + sequence + '&m=' +
                          (isTop ? '1' : '0');
                for (let i = 0; i < args.length; i++) url += '&a=' + encode(args[i]);
                sequence++;
                if (answered) {
                    apply(setOnLoadEnd, xhr, [function () {
                        let reply = null;
                        try {
                            if (apply(xhrStatus, xhr, []) === 200) {
                                const body = apply(xhrResponseText, xhr, []);
                                reply = body ? parseJson(body) : null;
                            }
                        } catch (e) {
                            reply = null;
                        }
                        answered(isArray(reply) ? reply : null);
                    }]);
                }
                apply(xhrOpen, xhr, ['GET', url, !synchronous]);
                if (key) apply(xhrSetHeader, xhr, ['X-Tessaro-Key', key]);
                apply(xhrSend, xhr, []);
            } catch (e) {
                if (answered) answered(null);
                return null;
            }
            if (!synchronous || apply(xhrStatus, xhr, []) !== 200) return null;
            return apply(xhrResponseText, xhr, []);
        }

        function send(name, args) {
            request(name, args, false, null);
        }

        // answered gets the program's reply: a list of texts, or null when there is none.
        function call(name, args, answered) {
            request(name, args, false, answered);
        }

        function hello() {
            let tokens = [];
            try {
                const answer = request('Tok.Dump', [], true, null);
                const greeting = answer ? parseJson(answer) : null;
                if (greeting && typeof greeting.key === 'string') key = greeting.key;
                if (greeting && isArray(greeting.tokens)) tokens = greeting.tokens;
            } catch (e) {
                tokens = [];
            }
            return tokens;
        }

        // The engine acts on the focused element: there is nothing more to hand over.
        function hold() {}

        return {hello: hello, send: send, call: call, hold: hold, document: isTop ? mark : ''};
    })();

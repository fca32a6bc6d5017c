// The page bridge: page messages in, replies out, and who may ask for what.
//
// The page API, installed in every frame before the page's own scripts: the step signals
// (excmd), the global variables (__GV) and the program's functions (external). Each engine
// puts this text after its own transport, which defines `transport` (hello(): the document's
// token list, synchronously; send(name, args): one message, in order; call(name, args,
// answered): one message, in order, whose reply — a list of texts, or null — goes to
// answered; hold(element): hands an element to the program for the next call that acts on one;
// document: the document's mark, or empty), inside one function in strict mode; the
// program knows a message's sender from the engine alone.

    // Our own references, taken before any page script can replace them.
    const win = window;
    const apply = Reflect.apply;
    const defineProperty = Object.defineProperty;
    const freeze = Object.freeze;
    const hasOwn = Object.prototype.hasOwnProperty;
    const getDescriptor = Object.getOwnPropertyDescriptor;
    const isArray = Array.isArray;
    const ErrorCtor = Error;
    const errorText = Error.prototype.toString;
    const StringCtor = String;
    const charCodeAt = String.prototype.charCodeAt;
    const fromCharCode = String.fromCharCode;
    const execPattern = RegExp.prototype.exec;
    const surrogate = /[\uD800-\uDFFF]/;
    const addListener = EventTarget.prototype.addEventListener;
    const defaultPrevented = getDescriptor(Event.prototype, 'defaultPrevented').get;
    const navigationApi = win.navigation;
    const eventDestination =
        win.NavigateEvent && getDescriptor(NavigateEvent.prototype, 'destination').get;
    const sameDocument =
        win.NavigationDestination && getDescriptor(NavigationDestination.prototype, 'sameDocument').get;
    const setTimer = win.setTimeout;
    const doc = win.document;
    const visibility = getDescriptor(Document.prototype, 'visibilityState').get;
    const readyState = getDescriptor(Document.prototype, 'readyState').get;
    const channel = new MessageChannel();
    const postToPort = MessagePort.prototype.postMessage;
    const setOnMessage = getDescriptor(MessagePort.prototype, 'onmessage').set;

    let isTop = false;
    try {
        isTop = win.top === win;
    } catch (e) {
        isTop = false;
    }
    // The script step that runs in this document, as the step's wrapper announced it.
    let step = '';

    // Text as the program can take it: half of a surrogate pair alone becomes U+FFFD.
    function wellFormed(value) {
        if (typeof value !== 'string' || apply(execPattern, surrogate, [value]) === null)
            return value;
        let result = '';
        for (let i = 0; i < value.length; i++) {
            const unit = apply(charCodeAt, value, [i]);
            const next = i + 1 < value.length ? apply(charCodeAt, value, [i + 1]) : 0;
            if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
                result += fromCharCode(unit, next);
                i++;
            } else {
                result += unit >= 0xD800 && unit <= 0xDFFF ? '\uFFFD' : fromCharCode(unit);
            }
        }
        return result;
    }

    function wellFormedAll(args) {
        const result = [];
        for (let i = 0; i < args.length; i++) result[i] = wellFormed(args[i]);
        return result;
    }

    function send(name, args) {
        transport.send(name, wellFormedAll(args));
    }

    function call(name, args, answered) {
        transport.call(name, wellFormedAll(args), answered);
    }

    function text(value) {
        return typeof value === 'string' ? value : '';
    }

    function defineGlobal(name, value) {
        defineProperty(win, name, {value: value, writable: true, enumerable: true,
                                   configurable: true});
    }

    function isObject(value) {
        return (typeof value === 'object' && value !== null) || typeof value === 'function';
    }

    // The text of __GV[key]; undefined when reading it throws.
    function readVariable(store, key) {
        let value;
        try {
            value = store[key];
        } catch (e) {
            return undefined;
        }
        return text(value);
    }

    function usage(count, needed, usageText) {
        if (count < needed) throw new ErrorCtor(usageText);
    }

    // The last navigation to another document that this page started since the running step
    // began: the step then ends with the new page's load, not with its own done signal.
    let leaving = null;
    if (isTop && navigationApi && eventDestination && sameDocument) {
        apply(addListener, navigationApi, ['navigate', function (event) {
            if (!apply(sameDocument, apply(eventDestination, event, []), [])) leaving = event;
        }]);
    }

    function isLeaving() {
        return leaving !== null && !apply(defaultPrevented, leaving, []);
    }

    function stepOf(value) {
        return typeof value === 'string' && value ? value : step;
    }

    // Step signals wait one turn of the event loop: a navigation the script has planned (a
    // form's submit(), a location change in a zero time-out) starts first, so that its step
    // ends with its load. A message port is never throttled, not even in a hidden page.
    let signals = [];
    function flush() {
        const due = signals;
        signals = [];
        // One signal that cannot be sent must not take the others with it.
        for (let i = 0; i < due.length; i++) {
            try {
                due[i]();
            } catch (e) {
                // lost, as a message to a document that is closing would be
            }
        }
    }
    apply(setOnMessage, channel.port1, [flush]);
    function later(signal) {
        signals[signals.length] = signal;
        if (signals.length !== 1) return;
        // A zero time-out runs after the page's own zero time-outs; a hidden page's timers
        // are throttled, though, and a message port never is.
        if (apply(visibility, doc, []) === 'visible')
            apply(setTimer, win, [flush, 0]);
        else
            apply(postToPort, channel.port2, [0]);
    }

    function signalDone(id) {
        later(function () {
            send('excmd.stepDone', [id, isLeaving() ? '1' : '']);
        });
    }

    function signalFail(failure, id) {
        const args = [text(failure), id];
        later(function () {
            send('excmd.stepFail', args);
        });
    }

    // What the step's wrapper reports of what its script threw, without anything of the page's
    // that could throw in turn (a replaced String, a throwing toString).
    function failureText(error) {
        try {
            return StringCtor(error);
        } catch (e) {
            // the value's own conversion threw: the error's name and message, if it has them
        }
        try {
            return apply(errorText, error, []);
        } catch (e) {
            return '';
        }
    }

    const excmd = {
        stepDone: function stepDone() {
            signalDone(stepOf(arguments[0]));
            return true;
        },
        stepFail: function stepFail(failure) {
            signalFail(failure, stepOf(arguments[1]));
            return true;
        },
    };

    function action(name, needed, usageText, messageName) {
        return {
            [name]: function () {
                const store = win.__GV;
                if (!isObject(store)) return null;
                usage(arguments.length, needed, usageText);
                const args = [];
                for (let i = 0; i < needed; i++) args.push(text(arguments[i]));
                const result = readVariable(store, args[0]);
                if (result === undefined) return '';
                send(messageName, args);
                return result;
            },
        }[name];
    }

    function plain(name, messageName) {
        return {
            [name]: function () {
                if (!isObject(win.__GV)) return null;
                send(messageName, []);
                return undefined;
            },
        }[name];
    }

    const external = {
        SetGlobalVar: function SetGlobalVar(name, value) {
            const store = win.__GV;
            if (!isObject(store)) return null;
            usage(arguments.length, 2, 'SetGlobalVar(name,value)');
            const varName = text(name);
            const val = text(value);
            // A frozen store or a throwing setter must not keep the value from the program.
            try {
                store[varName] = val;
            } catch (e) {
                // the page's own store refused it; the program still keeps the token
            }
            send('Ext.SetGlobalVar', [varName, val]);
            return val;
        },
        GetGlobalVar: function GetGlobalVar(name) {
            const store = win.__GV;
            if (!isObject(store)) return null;
            usage(arguments.length, 1, 'GetGlobalVar(name)');
            const result = readVariable(store, text(name));
            return result === undefined ? '' : result;
        },
        SaveToPDF: action('SaveToPDF', 1, 'SaveToPDF(path)', 'Ext.SaveToPDF'),
        SaveToPNG: action('SaveToPNG', 1, 'SaveToPNG(path)', 'Ext.SaveToPNG'),
        RunProgram: action('RunProgram', 2, 'RunProgram(exename, arg)', 'Ext.RunProgram'),
        DownloadFile: action('DownloadFile', 2, 'DownloadFile(url, path)', 'Ext.DownloadFile'),
        Quit: plain('Quit', 'Ext.Quit'),
        ShowDevTools: plain('ShowDevTools', 'Ext.ShowDevTools'),
    };

    // The page script's own entry, which no script of the page can replace or delete: the
    // step's wrapper signals through it, whatever the page did to excmd or to its globals, and
    // the program's checks find the document's mark there.
    defineProperty(win, '__tessaroPage', {
        value: freeze({
            document: transport.document,
            // Signals of this document then name the step, also when the page calls
            // excmd.stepDone() itself.
            begin: function begin(id) {
                if (typeof id === 'string') step = id;
                leaving = null;
            },
            done: function done(id) {
                signalDone(stepOf(id));
            },
            fail: function fail(error, id) {
                signalFail(failureText(error), stepOf(id));
            },
        }),
    });

    defineGlobal('excmd', excmd);
    if (!apply(hasOwn, win, ['__GV'])) defineGlobal('__GV', {});
    defineGlobal('external', external);

    // The token list, fetched synchronously so that the page's first script sees it.
    const pairs = transport.hello();
    if (isArray(pairs)) {
        let store = win.__GV;
        if (!isObject(store)) {
            store = {};
            defineGlobal('__GV', store);
        }
        for (let i = 0; i + 1 < pairs.length; i += 2) store[text(pairs[i])] = text(pairs[i + 1]);
    }

    // The engines report the main frame's loads; a frame reports its own, once the program
    // knows the document (after hello).
    if (!isTop) {
        transport.send('Frame.LoadStart', []);
        // A frame made by script without an address gets this script after its load.
        if (apply(readyState, doc, []) === 'complete')
            transport.send('Frame.LoadEnd', []);
        else
            apply(addListener, win, ['load', function () { transport.send('Frame.LoadEnd', []); }]);
    }

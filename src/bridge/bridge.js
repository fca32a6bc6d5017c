// Installed in every frame before the page's own scripts: the step signals (excmd), the
// global variables (__GV) and the program's functions (external). Messages travel to the
// program over the tessaro: scheme; the program knows the sender from the engine alone.
(function () {
    'use strict';
    // Our own references, taken before any page script can replace them.
    const win = window;
    const apply = Reflect.apply;
    const defineProperty = Object.defineProperty;
    const hasOwn = Object.prototype.hasOwnProperty;
    const getDescriptor = Object.getOwnPropertyDescriptor;
    const XHR = XMLHttpRequest;
    const xhrOpen = XHR.prototype.open;
    const xhrSend = XHR.prototype.send;
    const xhrStatus = getDescriptor(XHR.prototype, 'status').get;
    const xhrResponseText = getDescriptor(XHR.prototype, 'responseText').get;
    const encode = encodeURIComponent;
    const parseJson = JSON.parse;
    const isArray = Array.isArray;
    const ErrorCtor = Error;
    const addListener = EventTarget.prototype.addEventListener;
    const getRandomValues = win.crypto && win.crypto.getRandomValues;

    function makeDocumentId() {
        const bytes = new Uint32Array(4);
        if (getRandomValues) {
            apply(getRandomValues, win.crypto, [bytes]);
        } else {
            for (let i = 0; i < 4; i++) bytes[i] = Math.floor(Math.random() * 4294967296);
        }
        let id = '';
        for (let i = 0; i < 4; i++) id += bytes[i].toString(16).padStart(8, '0');
        return id;
    }

    const documentId = makeDocumentId();
    let isTop = false;
    try {
        isTop = win.top === win;
    } catch (e) {
        isTop = false;
    }
    let sequence = 0;

    function send(name, args, synchronous) {
        let url = 'tessaro://bridge/' + encode(name) + '?d=' + documentId + '&s=' + sequence++ +
                  '&m=' + (isTop ? '1' : '0');
        for (let i = 0; i < args.length; i++) url += '&a=' + encode(args[i]);
        const request = new XHR();
        try {
            apply(xhrOpen, request, ['GET', url, !synchronous]);
            apply(xhrSend, request, []);
        } catch (e) {
            return null;
        }
        if (!synchronous || apply(xhrStatus, request, []) !== 200) return null;
        return apply(xhrResponseText, request, []);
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

    const excmd = {
        stepDone: function stepDone() {
            send('excmd.stepDone', [], false);
            return true;
        },
        stepFail: function stepFail(failure) {
            send('excmd.stepFail', [text(failure)], false);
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
                send(messageName, args, false);
                return result;
            },
        }[name];
    }

    function plain(name, messageName) {
        return {
            [name]: function () {
                if (!isObject(win.__GV)) return null;
                send(messageName, [], false);
                return undefined;
            },
        }[name];
    }

    const external = {
        SetGlobalVar: function SetGlobalVar(name, value) {
            const store = win.__GV;
            if (!isObject(store)) return null;
            usage(arguments.length, 2, 'SetGlobalVar(name,value)');
            const key = text(name);
            const val = text(value);
            store[key] = val;
            send('Ext.SetGlobalVar', [key, val], false);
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

    defineGlobal('excmd', excmd);
    if (!apply(hasOwn, win, ['__GV'])) defineGlobal('__GV', {});
    defineGlobal('external', external);

    // The token list, fetched synchronously so that the page's first script sees it.
    const answer = send('Tok.Dump', [], true);
    let pairs = [];
    try {
        pairs = answer ? parseJson(answer) : [];
    } catch (e) {
        pairs = [];
    }
    if (isArray(pairs)) {
        let store = win.__GV;
        if (!isObject(store)) {
            store = {};
            defineGlobal('__GV', store);
        }
        for (let i = 0; i + 1 < pairs.length; i += 2) store[text(pairs[i])] = text(pairs[i + 1]);
    }

    // Subframe loads are not reported by the engine; report them here.
    if (!isTop) {
        send('Frame.LoadStart', [], false);
        apply(addListener, win, ['load', function () { send('Frame.LoadEnd', [], false); }]);
    }
})();

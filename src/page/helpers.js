// The page bridge: page messages in, replies out, and who may ask for what.
//
// The page helpers (tessaro): waits, clicks and typing for script steps, and the captures and
// PDFs that the program writes. This text follows bridge.js in the same function and uses its
// references; a page that replaces a built-in afterwards changes nothing here.

    const PromiseCtor = Promise;
    const TypeErrorCtor = TypeError;
    const clearTimer = win.clearTimeout;
    const setRepeat = win.setInterval;
    const clearRepeat = win.clearInterval;
    const now = Date.now;
    const MutationObserverCtor = win.MutationObserver;
    const observe = MutationObserverCtor.prototype.observe;
    const disconnect = MutationObserverCtor.prototype.disconnect;
    const selectors = makeSelectors(win);
    const elementFromPoint = Document.prototype.elementFromPoint;
    const shadowElementFromPoint = win.ShadowRoot && ShadowRoot.prototype.elementFromPoint;
    const rootNode = Node.prototype.getRootNode;
    const nodeType = getDescriptor(Node.prototype, 'nodeType').get;
    const ownerDocument = getDescriptor(Node.prototype, 'ownerDocument').get;
    const defaultView = getDescriptor(Document.prototype, 'defaultView').get;
    const namespaceOf = getDescriptor(Element.prototype, 'namespaceURI').get;
    const documentElement = getDescriptor(Document.prototype, 'documentElement').get;
    const contains = Node.prototype.contains;
    const getRect = Element.prototype.getBoundingClientRect;
    const scrollIntoView = Element.prototype.scrollIntoView;
    const computedStyle = win.getComputedStyle;
    const dispatch = EventTarget.prototype.dispatchEvent;
    const focus = HTMLElement.prototype.focus;
    const tagName = getDescriptor(Element.prototype, 'tagName').get;
    const editable = getDescriptor(HTMLElement.prototype, 'isContentEditable').get;
    const setTextContent = getDescriptor(Node.prototype, 'textContent').set;
    const MouseEventCtor = MouseEvent;
    const PointerEventCtor = win.PointerEvent;
    const InputEventCtor = InputEvent;
    const KeyboardEventCtor = KeyboardEvent;
    const typeOf = getDescriptor(HTMLInputElement.prototype, 'type').get;
    const checkedOf = getDescriptor(HTMLInputElement.prototype, 'checked').get;
    const formOf = getDescriptor(HTMLInputElement.prototype, 'form').get;
    const formElements = getDescriptor(HTMLFormElement.prototype, 'elements').get;
    const requestSubmit = HTMLFormElement.prototype.requestSubmit;
    const optionsOf = getDescriptor(HTMLSelectElement.prototype, 'options').get;
    const multipleOf = getDescriptor(HTMLSelectElement.prototype, 'multiple').get;
    const collectionLength = getDescriptor(HTMLCollection.prototype, 'length').get;
    const collectionItem = HTMLCollection.prototype.item;
    const optionValue = getDescriptor(HTMLOptionElement.prototype, 'value').get;
    const optionText = getDescriptor(HTMLOptionElement.prototype, 'text').get;
    const optionDisabled = getDescriptor(HTMLOptionElement.prototype, 'disabled').get;
    const setSelected = getDescriptor(HTMLOptionElement.prototype, 'selected').set;
    const buttonType = getDescriptor(HTMLButtonElement.prototype, 'type').get;
    const inputMultiple = getDescriptor(HTMLInputElement.prototype, 'multiple').get;
    const filesOf = getDescriptor(HTMLInputElement.prototype, 'files').get;
    const fileCount = getDescriptor(FileList.prototype, 'length').get;
    const EventCtor = Event;
    const stringify = JSON.stringify;
    const scrollXOf = getDescriptor(win, 'scrollX') && getDescriptor(win, 'scrollX').get;
    const scrollYOf = getDescriptor(win, 'scrollY') && getDescriptor(win, 'scrollY').get;
    // The setters of the elements themselves: frameworks that wrap an element's own value
    // property (to notice changes) see the change through the input event instead.
    const valueSetters = {
        INPUT: getDescriptor(HTMLInputElement.prototype, 'value').set,
        TEXTAREA: getDescriptor(HTMLTextAreaElement.prototype, 'value').set,
        SELECT: getDescriptor(HTMLSelectElement.prototype, 'value').set,
    };
    const selectText = HTMLInputElement.prototype.select;
    const disabledOf = {
        BUTTON: getDescriptor(HTMLButtonElement.prototype, 'disabled').get,
        INPUT: getDescriptor(HTMLInputElement.prototype, 'disabled').get,
        SELECT: getDescriptor(HTMLSelectElement.prototype, 'disabled').get,
        TEXTAREA: getDescriptor(HTMLTextAreaElement.prototype, 'disabled').get,
    };

    // Long enough for a slow page, short enough that a mistake ends the step well before a
    // person would give up on it.
    const defaultTimeoutMs = 30000;
    const pollMs = 100;

    function timeoutOf(options) {
        const value = isObject(options) ? options.timeout : undefined;
        return typeof value === 'number' && value >= 0 ? value : defaultTimeoutMs;
    }

    // A text of the step's in an error, between double quotes as it is: the log, the journal
    // and the progress lines escape what each of them must, so an escape here would show twice.
    function quotedText(value) {
        return '"' + value + '"';
    }

    function described(target) {
        return typeof target === 'string' ? quotedText(target) : 'the function';
    }

    function find(selector) {
        return selectors.first(selector);
    }

    // The selector's own mistakes fail the call at once rather than after its time-out.
    function badSelector(name, selector) {
        try {
            selectors.parse(selector);
            return null;
        } catch (e) {
            return PromiseCtor.reject(new ErrorCtor('tessaro.' + name + ': ' + described(selector) +
                                                    ': ' + e.message));
        }
    }

    // Elements of frames come from other windows: their own constructors are not ours.
    function isHtml(element) {
        return apply(namespaceOf, element, []) === 'http://www.w3.org/1999/xhtml';
    }

    function viewOf(element) {
        return apply(defaultView, apply(ownerDocument, element, []), []) || win;
    }

    // The element at a point of the element's own document or shadow tree.
    function elementAt(element, x, y) {
        const root = apply(rootNode, element, []);
        if (apply(nodeType, root, []) === 9) return apply(elementFromPoint, root, [x, y]);
        return shadowElementFromPoint ? apply(shadowElementFromPoint, root, [x, y]) : null;
    }

    function isVisible(element) {
        const rect = apply(getRect, element, []);
        if (!(rect.width > 0 && rect.height > 0)) return false;
        const style = apply(computedStyle, win, [element]);
        return style.visibility !== 'hidden' && style.visibility !== 'collapse';
    }

    function isDisabled(element) {
        const getter = disabledOf[apply(tagName, element, [])];
        return getter ? apply(getter, element, []) === true : false;
    }

    // Calls check() now, on every change of the document and every pollMs, until it returns a
    // truthy value (the promise's) or throws (its rejection), or until timeoutMs have passed
    // (rejected with an Error of whyNot()).
    function poll(check, timeoutMs, whyNot) {
        return new PromiseCtor(function (resolve, reject) {
            let observer = null;
            let repeat = 0;
            let timer = 0;
            let finished = false;
            function finish() {
                finished = true;
                if (observer) apply(disconnect, observer, []);
                apply(clearRepeat, win, [repeat]);
                apply(clearTimer, win, [timer]);
            }
            function attempt() {
                if (finished) return;
                let value;
                try {
                    value = check();
                } catch (e) {
                    finish();
                    reject(e);
                    return;
                }
                if (value) {
                    finish();
                    resolve(value);
                }
            }
            attempt();
            if (finished) return;
            observer = new MutationObserverCtor(attempt);
            apply(observe, observer, [apply(documentElement, win.document, []) || win.document,
                                      {childList: true, subtree: true, attributes: true,
                                       characterData: true}]);
            repeat = apply(setRepeat, win, [attempt, pollMs]);
            timer = apply(setTimer, win, [function () {
                if (finished) return;
                finish();
                reject(new ErrorCtor(whyNot()));
            }, timeoutMs]);
        });
    }

    // Settles after one turn of the event loop, or never when the page has started leaving: the
    // step then ends with the new page's load, which this document does not live to see.
    function afterPlannedNavigation(value) {
        return new PromiseCtor(function (resolve) {
            later(function () {
                if (!isLeaving()) resolve(value);
            });
        });
    }

    // The element that selector names once it can be clicked or typed into: there, visible,
    // enabled, scrolled into view and not covered by another element.
    function actionable(name, selector, options) {
        if (typeof selector !== 'string')
            return PromiseCtor.reject(new TypeErrorCtor('tessaro.' + name + ': the selector must be a string'));
        const bad = badSelector(name, selector);
        if (bad) return bad;
        const timeoutMs = timeoutOf(options);
        let why = 'no element matches it';
        return poll(function () {
            const element = find(selector);
            if (!element) {
                why = 'no element matches it';
                return null;
            }
            if (!isVisible(element)) {
                why = 'it is not visible';
                return null;
            }
            if (isDisabled(element)) {
                why = 'it is disabled';
                return null;
            }
            apply(scrollIntoView, element, [{block: 'center', inline: 'center'}]);
            const rect = apply(getRect, element, []);
            const x = rect.left + rect.width / 2;
            const y = rect.top + rect.height / 2;
            const hit = elementAt(element, x, y);
            if (hit && hit !== element && !apply(contains, element, [hit])) {
                why = 'it is covered by another element (' +
                      apply(tagName, hit, []).toLowerCase() + ')';
                return null;
            }
            return {element: element, x: x, y: y};
        }, timeoutMs, function () {
            return 'tessaro.' + name + ': ' + described(selector) + ' after ' + timeoutMs +
                   ' ms: ' + why;
        });
    }

    function fire(element, Ctor, type, init) {
        if (!Ctor) return true;
        init.bubbles = true;
        init.cancelable = true;
        init.composed = true;
        init.view = viewOf(element);
        return apply(dispatch, element, [new Ctor(type, init)]);
    }

    // Asks the program to write a file; settles with its path, or fails with why not.
    function writeFile(name, messageName, path, options) {
        return new PromiseCtor(function (resolve, reject) {
            call(messageName, [text(path), stringify(options)], function (reply) {
                if (reply && reply[0] === 'ok')
                    resolve(text(reply[1]));
                else
                    reject(new ErrorCtor('tessaro.' + name + ': ' +
                                         (reply ? text(reply[1]) : 'the program did not answer')));
            });
        });
    }

    // The page's rectangle that shows the element, scrolled into view first when it fits.
    function clipOf(element) {
        apply(scrollIntoView, element, [{block: 'nearest', inline: 'nearest'}]);
        const rect = apply(getRect, element, []);
        const left = scrollXOf ? apply(scrollXOf, win, []) : 0;
        const top = scrollYOf ? apply(scrollYOf, win, []) : 0;
        return {x: rect.left + left, y: rect.top + top, width: rect.width, height: rect.height};
    }

    // Pointer, mouse and click events at the element's centre. The click event does what a
    // click does: links are followed, forms submitted, boxes ticked.
    function clickAt(target) {
        const element = target.element;
        const at = {clientX: target.x, clientY: target.y, button: 0, detail: 1};
        fire(element, PointerEventCtor, 'pointerover', {clientX: at.clientX, clientY: at.clientY});
        fire(element, MouseEventCtor, 'mouseover', {clientX: at.clientX, clientY: at.clientY});
        fire(element, PointerEventCtor, 'pointerdown',
             {clientX: at.clientX, clientY: at.clientY, button: 0, buttons: 1,
              pointerType: 'mouse', isPrimary: true});
        fire(element, MouseEventCtor, 'mousedown', {clientX: at.clientX, clientY: at.clientY,
                                                    button: 0, buttons: 1, detail: 1});
        if (isHtml(element)) apply(focus, element, []);
        fire(element, PointerEventCtor, 'pointerup',
             {clientX: at.clientX, clientY: at.clientY, button: 0, pointerType: 'mouse',
              isPrimary: true});
        fire(element, MouseEventCtor, 'mouseup', at);
        fire(element, MouseEventCtor, 'click', at);
    }

    const keyCodes = {Enter: 13, Tab: 9, Escape: 27, Backspace: 8, Delete: 46, ' ': 32,
                      ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40, Home: 36,
                      End: 35, PageUp: 33, PageDown: 34};

    // The button that Enter in a field of this form presses: its first submit button.
    function defaultButton(form) {
        const list = apply(formElements, form, []);
        const count = apply(collectionLength, list, []);
        for (let i = 0; i < count; i++) {
            const element = apply(collectionItem, list, [i]);
            const tag = apply(tagName, element, []);
            if (tag === 'BUTTON' && apply(buttonType, element, []) === 'submit') return element;
            if (tag === 'INPUT') {
                const type = apply(typeOf, element, []);
                if (type === 'submit' || type === 'image') return element;
            }
        }
        return null;
    }

    // What Enter does that a made-up key event does not: a field's form is submitted as its
    // default button would submit it, a button or link is clicked.
    function enter(target) {
        const element = target.element;
        const tag = apply(tagName, element, []);
        if (tag === 'INPUT') {
            const form = apply(formOf, element, []);
            if (!form) return;
            const button = defaultButton(form);
            if (button) {
                if (!isDisabled(button)) fire(button, MouseEventCtor, 'click', {button: 0, detail: 0});
            } else {
                apply(requestSubmit, form, []);
            }
        } else if (tag === 'BUTTON' || tag === 'A' || tag === 'SUMMARY') {
            fire(element, MouseEventCtor, 'click', {button: 0, detail: 0});
        }
    }

    function press(selector, key, options) {
        if (typeof key !== 'string' || key === '')
            return PromiseCtor.reject(new TypeErrorCtor('tessaro.press(selector, key, {timeout})'));
        return actionable('press', selector, options).then(function (target) {
            const element = target.element;
            if (isHtml(element)) apply(focus, element, []);
            const code = keyCodes[key] || (key.length === 1 ? apply(charCodeAt, key, [0]) : 0);
            const init = {key: key, keyCode: code, which: code};
            if (fire(element, KeyboardEventCtor, 'keydown', init) && key === 'Enter') enter(target);
            fire(element, KeyboardEventCtor, 'keyup', init);
            return afterPlannedNavigation(undefined);
        });
    }

    function select(selector, wanted, options) {
        const values = typeof wanted === 'string' ? [wanted] : wanted;
        let usable = isArray(values) && values.length > 0;
        for (let i = 0; usable && i < values.length; i++) usable = typeof values[i] === 'string';
        if (!usable)
            return PromiseCtor.reject(new TypeErrorCtor(
                'tessaro.select(selector, valueOrValues, {timeout})'));
        return actionable('select', selector, options).then(function (target) {
            const element = target.element;
            const fail = function (why) {
                throw new ErrorCtor('tessaro.select: ' + described(selector) + ' ' + why);
            };
            if (apply(tagName, element, []) !== 'SELECT') fail('is not a drop-down');
            const list = apply(optionsOf, element, []);
            const count = apply(collectionLength, list, []);
            const chosen = [];
            // An option is named by its value, or else by its text.
            for (let w = 0; w < values.length; w++) {
                let found = null;
                for (let i = 0; !found && i < count; i++) {
                    const option = apply(collectionItem, list, [i]);
                    if (apply(optionValue, option, []) === values[w]) found = option;
                }
                for (let i = 0; !found && i < count; i++) {
                    const option = apply(collectionItem, list, [i]);
                    if (selectors.collapse(apply(optionText, option, [])) === values[w]) found = option;
                }
                if (!found) fail('has no option ' + quotedText(values[w]));
                if (apply(optionDisabled, found, [])) fail('has its option ' + quotedText(values[w]) + ' disabled');
                chosen[chosen.length] = found;
            }
            if (chosen.length > 1 && !apply(multipleOf, element, []))
                fail('takes one option only');
            if (isHtml(element)) apply(focus, element, []);
            for (let i = 0; i < count; i++) {
                const option = apply(collectionItem, list, [i]);
                let on = false;
                for (let c = 0; c < chosen.length; c++) on = on || chosen[c] === option;
                apply(setSelected, option, [on]);
            }
            fire(element, EventCtor, 'input', {});
            fire(element, EventCtor, 'change', {});
            const result = [];
            for (let c = 0; c < chosen.length; c++)
                result[result.length] = apply(optionValue, chosen[c], []);
            return result;
        });
    }

    function check(selector, checked, options) {
        if (checked !== undefined && typeof checked !== 'boolean')
            return PromiseCtor.reject(new TypeErrorCtor('tessaro.check(selector, checked, {timeout})'));
        const wanted = checked !== false;
        return actionable('check', selector, options).then(function (target) {
            const element = target.element;
            const fail = function (why) {
                throw new ErrorCtor('tessaro.check: ' + described(selector) + ' ' + why);
            };
            const type = apply(tagName, element, []) === 'INPUT' ? apply(typeOf, element, []) : '';
            if (type !== 'checkbox' && type !== 'radio') fail('is not a checkbox or radio button');
            if (type === 'radio' && !wanted) fail('is a radio button: check another one instead');
            if (apply(checkedOf, element, []) === wanted) return undefined;
            clickAt(target);
            if (apply(checkedOf, element, []) !== wanted) fail('did not change: the page kept it');
            return afterPlannedNavigation(undefined);
        });
    }

    // How long an input may take to show the files the program gave it: the engine hands them
    // over on its own way, which may arrive after its answer.
    const filesShownMs = 5000;

    function upload(selector, pathOrPaths, options) {
        const paths = typeof pathOrPaths === 'string' ? [pathOrPaths] : pathOrPaths;
        let usable = isArray(paths) && paths.length > 0;
        for (let i = 0; usable && i < paths.length; i++)
            usable = typeof paths[i] === 'string' && paths[i] !== '';
        if (!usable)
            return PromiseCtor.reject(new TypeErrorCtor(
                'tessaro.upload(selector, pathOrPaths, {timeout})'));
        const list = [];
        for (let i = 0; i < paths.length; i++) list[i] = paths[i];
        return actionable('upload', selector, options).then(function (target) {
            const element = target.element;
            const fail = function (why) {
                throw new ErrorCtor('tessaro.upload: ' + described(selector) + ' ' + why);
            };
            if (!isHtml(element) || apply(tagName, element, []) !== 'INPUT' ||
                apply(typeOf, element, []) !== 'file')
                fail('is not a file input');
            if (list.length > 1 && !apply(inputMultiple, element, []))
                fail('takes one file only');
            apply(focus, element, []);
            transport.hold(element);
            return new PromiseCtor(function (resolve, reject) {
                call('Tessaro.upload', [stringify(list)], function (reply) {
                    if (reply && reply[0] === 'ok')
                        resolve();
                    else
                        reject(new ErrorCtor('tessaro.upload: ' + described(selector) + ': ' +
                                             (reply ? text(reply[1]) : 'the program did not answer')));
                });
            }).then(function () {
                return poll(function () {
                    return apply(fileCount, apply(filesOf, element, []), []) === list.length;
                }, filesShownMs, function () {
                    return 'tessaro.upload: ' + described(selector) + ' did not take the files';
                });
            }).then(function () {
                return afterPlannedNavigation(undefined);
            });
        });
    }

    function waitFor(target, options) {
        if (typeof target !== 'string' && typeof target !== 'function')
            return PromiseCtor.reject(new TypeErrorCtor(
                'tessaro.waitFor(selectorOrFunction, {timeout, visible})'));
        if (typeof target === 'string') {
            const bad = badSelector('waitFor', target);
            if (bad) return bad;
        }
        const timeoutMs = timeoutOf(options);
        const visible = isObject(options) && options.visible === true;
        return poll(function () {
            if (typeof target === 'function') return target();
            const element = find(target);
            return element && (!visible || isVisible(element)) ? element : null;
        }, timeoutMs, function () {
            return 'tessaro.waitFor: ' + described(target) +
                   (typeof target === 'function' ? ' returned nothing truthy'
                    : visible ? ' is not there and visible' : ' is not there') +
                   ' after ' + timeoutMs + ' ms';
        });
    }

    const tessaro = {
        waitFor: waitFor,
        waitForNavigation: function waitForNavigation(options) {
            const timeoutMs = timeoutOf(options);
            // Started already, by this step: nothing to wait for here.
            if (isLeaving()) return new PromiseCtor(function () {});
            return poll(function () {
                return false;
            }, timeoutMs, function () {
                return 'tessaro.waitForNavigation: no navigation of the page after ' + timeoutMs +
                       ' ms';
            }).then(undefined, function (e) {
                // A navigation that began meanwhile ends the step with its load.
                if (isLeaving()) return new PromiseCtor(function () {});
                throw e;
            });
        },
        click: function click(selector, options) {
            return actionable('click', selector, options).then(function (target) {
                clickAt(target);
                return afterPlannedNavigation(undefined);
            });
        },
        press: press,
        select: select,
        check: check,
        upload: upload,
        saveToPNG: function saveToPNG(path, options) {
            const given = isObject(options) ? options : {};
            const sent = {};
            for (const key in given) {
                if (key !== 'selector' && key !== 'timeout' && apply(hasOwn, given, [key]))
                    sent[key] = given[key];
            }
            if (given.selector === undefined) return writeFile('saveToPNG', 'Tessaro.saveToPNG', path, sent);
            if (!isTop)
                return PromiseCtor.reject(new ErrorCtor(
                    'tessaro.saveToPNG: an element can be captured from the main frame only'));
            const selector = given.selector;
            return waitFor(selector, {visible: true, timeout: timeoutOf(given)})
                .then(function (element) {
                    sent.clip = clipOf(element);
                    return writeFile('saveToPNG', 'Tessaro.saveToPNG', path, sent);
                });
        },
        saveToPDF: function saveToPDF(path, options) {
            return writeFile('saveToPDF', 'Tessaro.saveToPDF', path,
                             isObject(options) ? options : {});
        },
        type: function type(selector, value, options) {
            // An unset __GV entry would type "undefined".
            if (value === undefined || value === null)
                return PromiseCtor.reject(new TypeErrorCtor('tessaro.type: the text to type is ' +
                                                            value + ' (an unset __GV entry?)'));
            const textValue = typeof value === 'string' ? value : String(value);
            return actionable('type', selector, options).then(function (target) {
                const element = target.element;
                const setter = valueSetters[apply(tagName, element, [])];
                if (!isHtml(element))
                    throw new ErrorCtor('tessaro.type: ' + described(selector) +
                                        ' is not a field one can type into');
                apply(focus, element, []);
                if (setter) {
                    if (apply(tagName, element, []) === 'INPUT') {
                        try {
                            apply(selectText, element, []);
                        } catch (e) {
                            // a field without a selection (a number, a date) is simply set
                        }
                    }
                    apply(setter, element, [textValue]);
                } else if (apply(editable, element, [])) {
                    apply(setTextContent, element, [textValue]);
                } else {
                    throw new ErrorCtor('tessaro.type: ' + described(selector) +
                                        ' is not a field one can type into');
                }
                fire(element, InputEventCtor, 'input', {inputType: 'insertText', data: textValue});
                fire(element, EventCtor, 'change', {});
                return undefined;
            });
        },
    };

    defineGlobal('tessaro', tessaro);

// Qt's keys, buttons, wheel deltas and input-method text as Input.* command parameters.
#include "engine/chromium/InputMapping.h"

#include <QHash>

// Turns Qt input values into the JSON parameters of the browser protocol's input commands. The
// mouse, wheel and key builders share the modifier translation, and the two pointer builders also
// share the button mask. A key first goes through domKeyFor, which computes letters, digits and
// function keys and looks the others up in a table; keyEventParams then decides whether the key
// types text, and that settles the event type. Nothing is remembered between calls except in
// ClickCounter, which compares each press with the one before it.
int protocolModifiers(Qt::KeyboardModifiers modifiers) {
    int bits = 0;
    if (modifiers & Qt::AltModifier) bits |= 1;
    if (modifiers & Qt::ControlModifier) bits |= 2;
    if (modifiers & Qt::MetaModifier) bits |= 4;
    if (modifiers & Qt::ShiftModifier) bits |= 8;
    // The bits add up: Ctrl+Shift gives 2 | 8 = 10. Other Qt modifiers, such as the keypad flag,
    // are dropped.
    return bits;
}

// A button without a protocol name, and Qt::NoButton too, becomes "none"; a move with nothing held
// relies on this.
QString protocolButton(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return QStringLiteral("left");
    case Qt::MiddleButton:
        return QStringLiteral("middle");
    case Qt::RightButton:
        return QStringLiteral("right");
    case Qt::BackButton:
        return QStringLiteral("back");
    case Qt::ForwardButton:
        return QStringLiteral("forward");
    default:
        return QStringLiteral("none");
    }
}

// Builds the mask bit by bit so that Qt's further extra buttons, which have no bit here, are left
// out. Left and right held together give 1 | 2 = 3.
int protocolButtons(Qt::MouseButtons buttons) {
    int bits = 0;
    if (buttons & Qt::LeftButton) bits |= 1;
    if (buttons & Qt::RightButton) bits |= 2;
    if (buttons & Qt::MiddleButton) bits |= 4;
    if (buttons & Qt::BackButton) bits |= 8;
    if (buttons & Qt::ForwardButton) bits |= 16;
    return bits;
}

QJsonObject mouseEventParams(MouseAction action, QPointF pos, Qt::MouseButton button,
                             Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers,
                             int clickCount) {
    // Indexed by the value of MouseAction, so the names must stay in the order Press, Release,
    // Move. A new action needs its name here, or the index runs past the end.
    static const char* const types[] = {"mousePressed", "mouseReleased", "mouseMoved"};
    QJsonObject params{{QStringLiteral("type"), QLatin1String(types[int(action)])},
                       {QStringLiteral("x"), pos.x()},
                       {QStringLiteral("y"), pos.y()},
                       {QStringLiteral("modifiers"), protocolModifiers(modifiers)},
                       {QStringLiteral("buttons"), protocolButtons(buttons)}};
    if (action == MouseAction::Move) {
        // A move while a button is held is a drag: the page needs to know which button.
        Qt::MouseButton held = Qt::NoButton;
        // The order is the priority: with left and middle both held the move reports "left", while
        // the buttons mask still carries both. The button argument is not used for a move.
        for (Qt::MouseButton b :
             {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton})
            if (buttons & b) {
                held = b;
                break;
            }
        params.insert(QStringLiteral("button"), protocolButton(held));
    } else {
        params.insert(QStringLiteral("button"), protocolButton(button));
        // A press or release belongs to at least one click, so a count of 0 is sent as 1.
        params.insert(QStringLiteral("clickCount"), qMax(1, clickCount));
    }
    return params;
}

QJsonObject wheelEventParams(QPointF pos, QPoint pixelDelta, QPoint angleDelta,
                             Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    double dx = 0, dy = 0;
    // One non-zero axis is enough to choose the pixel delta; the angle delta is then ignored on
    // both axes.
    if (!pixelDelta.isNull()) {
        dx = -pixelDelta.x();
        dy = -pixelDelta.y();
    } else {
        // One notch away from the user is an angle of 120, which gives -120 * 53 / 120.0 = -53.
        // Dividing by a floating-point number keeps the parts of a notch that fine wheels send: 60
        // gives -26.5.
        dx = -angleDelta.x() * kPixelsPerWheelNotch / 120.0;
        dy = -angleDelta.y() * kPixelsPerWheelNotch / 120.0;
    }
    return {{QStringLiteral("type"), QStringLiteral("mouseWheel")},
            {QStringLiteral("x"), pos.x()},
            {QStringLiteral("y"), pos.y()},
            {QStringLiteral("deltaX"), dx},
            {QStringLiteral("deltaY"), dy},
            {QStringLiteral("modifiers"), protocolModifiers(modifiers)},
            {QStringLiteral("buttons"), protocolButtons(buttons)},
            {QStringLiteral("button"), QStringLiteral("none")}};
}

namespace {
// The fixed DOM values of one key. A null key means that the character depends on the layout and
// is taken from the event's text.
struct NamedKey {
    const char* key;
    const char* code;
    int keyCode;
};

// The table is built on the first call and kept, so the returned reference and iterators into it
// stay valid. Qt reports Shift+Tab as Backtab, which therefore maps to the same Tab values; the
// Shift shows only in the modifiers.
const QHash<int, NamedKey>& namedKeys() {
    static const QHash<int, NamedKey> keys{
        {Qt::Key_Backspace, {"Backspace", "Backspace", 8}},
        {Qt::Key_Tab, {"Tab", "Tab", 9}},
        {Qt::Key_Backtab, {"Tab", "Tab", 9}},
        {Qt::Key_Return, {"Enter", "Enter", 13}},
        {Qt::Key_Enter, {"Enter", "NumpadEnter", 13}},
        {Qt::Key_Shift, {"Shift", "ShiftLeft", 16}},
        {Qt::Key_Control, {"Control", "ControlLeft", 17}},
        {Qt::Key_Alt, {"Alt", "AltLeft", 18}},
        {Qt::Key_AltGr, {"AltGraph", "AltRight", 225}},
        {Qt::Key_Pause, {"Pause", "Pause", 19}},
        {Qt::Key_CapsLock, {"CapsLock", "CapsLock", 20}},
        {Qt::Key_Escape, {"Escape", "Escape", 27}},
        {Qt::Key_Space, {" ", "Space", 32}},
        {Qt::Key_PageUp, {"PageUp", "PageUp", 33}},
        {Qt::Key_PageDown, {"PageDown", "PageDown", 34}},
        {Qt::Key_End, {"End", "End", 35}},
        {Qt::Key_Home, {"Home", "Home", 36}},
        {Qt::Key_Left, {"ArrowLeft", "ArrowLeft", 37}},
        {Qt::Key_Up, {"ArrowUp", "ArrowUp", 38}},
        {Qt::Key_Right, {"ArrowRight", "ArrowRight", 39}},
        {Qt::Key_Down, {"ArrowDown", "ArrowDown", 40}},
        {Qt::Key_Insert, {"Insert", "Insert", 45}},
        {Qt::Key_Delete, {"Delete", "Delete", 46}},
        {Qt::Key_Meta, {"Meta", "MetaLeft", 91}},
        {Qt::Key_Super_L, {"Meta", "MetaLeft", 91}},
        {Qt::Key_Super_R, {"Meta", "MetaRight", 92}},
        {Qt::Key_Menu, {"ContextMenu", "ContextMenu", 93}},
        {Qt::Key_NumLock, {"NumLock", "NumLock", 144}},
        {Qt::Key_ScrollLock, {"ScrollLock", "ScrollLock", 145}},
        // US punctuation, unshifted and shifted: the code names the key's place.
        {Qt::Key_Semicolon, {nullptr, "Semicolon", 186}},
        {Qt::Key_Colon, {nullptr, "Semicolon", 186}},
        {Qt::Key_Equal, {nullptr, "Equal", 187}},
        {Qt::Key_Plus, {nullptr, "Equal", 187}},
        {Qt::Key_Comma, {nullptr, "Comma", 188}},
        {Qt::Key_Less, {nullptr, "Comma", 188}},
        {Qt::Key_Minus, {nullptr, "Minus", 189}},
        {Qt::Key_Underscore, {nullptr, "Minus", 189}},
        {Qt::Key_Period, {nullptr, "Period", 190}},
        {Qt::Key_Greater, {nullptr, "Period", 190}},
        {Qt::Key_Slash, {nullptr, "Slash", 191}},
        {Qt::Key_Question, {nullptr, "Slash", 191}},
        {Qt::Key_QuoteLeft, {nullptr, "Backquote", 192}},
        {Qt::Key_AsciiTilde, {nullptr, "Backquote", 192}},
        {Qt::Key_BracketLeft, {nullptr, "BracketLeft", 219}},
        {Qt::Key_BraceLeft, {nullptr, "BracketLeft", 219}},
        {Qt::Key_Backslash, {nullptr, "Backslash", 220}},
        {Qt::Key_Bar, {nullptr, "Backslash", 220}},
        {Qt::Key_BracketRight, {nullptr, "BracketRight", 221}},
        {Qt::Key_BraceRight, {nullptr, "BracketRight", 221}},
        {Qt::Key_Apostrophe, {nullptr, "Quote", 222}},
        {Qt::Key_QuoteDbl, {nullptr, "Quote", 222}},
        {Qt::Key_Exclam, {nullptr, "Digit1", 49}},
        {Qt::Key_At, {nullptr, "Digit2", 50}},
        {Qt::Key_NumberSign, {nullptr, "Digit3", 51}},
        {Qt::Key_Dollar, {nullptr, "Digit4", 52}},
        {Qt::Key_Percent, {nullptr, "Digit5", 53}},
        {Qt::Key_AsciiCircum, {nullptr, "Digit6", 54}},
        {Qt::Key_Ampersand, {nullptr, "Digit7", 55}},
        {Qt::Key_Asterisk, {nullptr, "Digit8", 56}},
        {Qt::Key_ParenLeft, {nullptr, "Digit9", 57}},
        {Qt::Key_ParenRight, {nullptr, "Digit0", 48}},
    };
    return keys;
}

// A single control character rejects the whole text. Qt reports such characters for Backspace, Tab
// or Ctrl+C, and they must reach the page neither as typed text nor as a key name.
bool printable(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

// Shift is left out on purpose, because it takes part in ordinary typing: Shift+A must still type
// its letter.
bool shortcutHeld(Qt::KeyboardModifiers modifiers) {
    return modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}
} // namespace

// The ranges that can be computed are tried first, then dead keys, then the table. What is left
// falls through to its text, with no code and key code 0.
DomKey domKeyFor(int qtKey, const QString& text, bool keypad) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        // Qt has one key value for both cases of a letter, so the case comes from the text. Ctrl+C
        // has the text U+0003, which is not printable, so it falls back to "c" with code "KeyC"
        // and key code 67, the value of Qt::Key_C.
        const QChar letter(u'a' + (qtKey - Qt::Key_A));
        return {printable(text) ? text : QString(letter), QStringLiteral("Key") + letter.toUpper(),
                qtKey};
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        const int digit = qtKey - Qt::Key_0;
        const QString key = printable(text) ? text : QString::number(digit);
        // The keypad has its own key codes from 96: 5 gives "Numpad5" and 101 there, but "Digit5"
        // and 53 in the top row, where Qt's value is already the DOM one.
        if (keypad) return {key, QStringLiteral("Numpad%1").arg(digit), 96 + digit};
        return {key, QStringLiteral("Digit%1").arg(digit), qtKey};
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
        const int n = qtKey - Qt::Key_F1 + 1;
        // F1 gives 111 + 1 = 112 and F12 gives 123.
        return {QStringLiteral("F%1").arg(n), QStringLiteral("F%1").arg(n), 111 + n};
    }
    if (qtKey >= Qt::Key_Dead_Grave && qtKey <= Qt::Key_Dead_Longsolidusoverlay)
        return {QStringLiteral("Dead"), QString(), 0};
    const auto named = namedKeys().constFind(qtKey);
    if (named != namedKeys().cend()) {
        // For a symbol the text supplies the key: Qt::Key_Exclam with the text "!" gives "!",
        // "Digit1" and 49.
        const QString key = named->key ? QString::fromLatin1(named->key) : text;
        return {key, QString::fromLatin1(named->code), named->keyCode};
    }
    return {printable(text) ? text : QString(), QString(), 0};
}

QJsonObject keyEventParams(const KeyInput& input, bool pressed) {
    const DomKey dom = domKeyFor(input.key, input.text, input.keypad);
    // Enter needs its own case because its text is a control character, which printable refuses.
    const bool enter = input.key == Qt::Key_Return || input.key == Qt::Key_Enter;
    // Stays empty on release, while a shortcut modifier is held and for keys that type nothing.
    // The type below follows from that: pressing A is a keyDown with its text, Ctrl+A a
    // rawKeyDown, and either release a keyUp.
    QString text;
    if (pressed && !shortcutHeld(input.modifiers)) {
        if (enter)
            text = QStringLiteral("\r");
        else if (printable(input.text))
            text = input.text;
    }
    QJsonObject params{
        {QStringLiteral("type"), !pressed         ? QStringLiteral("keyUp")
                                 : text.isEmpty() ? QStringLiteral("rawKeyDown")
                                                  : QStringLiteral("keyDown")},
        {QStringLiteral("modifiers"), protocolModifiers(input.modifiers)},
        {QStringLiteral("windowsVirtualKeyCode"), dom.keyCode},
        {QStringLiteral("nativeVirtualKeyCode"), dom.keyCode},
        {QStringLiteral("autoRepeat"), input.autoRepeat},
        {QStringLiteral("isKeypad"), input.keypad},
    };
    // A key without a name or a code leaves the field out instead of sending an empty string.
    if (!dom.key.isEmpty()) params.insert(QStringLiteral("key"), dom.key);
    if (!dom.code.isEmpty()) params.insert(QStringLiteral("code"), dom.code);
    if (!text.isEmpty()) {
        params.insert(QStringLiteral("text"), text);
        params.insert(QStringLiteral("unmodifiedText"), text);
    }
    // The keypad is settled first, so its keys get location 3 whatever their code ends with.
    if (input.keypad)
        params.insert(QStringLiteral("location"), 3);
    else if (dom.code.endsWith(QLatin1String("Left")) && dom.keyCode >= 16 && dom.keyCode <= 91)
        params.insert(QStringLiteral("location"), 1);
    else if (dom.code.endsWith(QLatin1String("Right")) && dom.code != QLatin1String("ArrowRight"))
        params.insert(QStringLiteral("location"), 2);
    return params;
}

ClipboardShortcut clipboardShortcut(int qtKey, Qt::KeyboardModifiers modifiers) {
    // Other flags are masked off so that the comparisons below can be exact: Ctrl+Insert still
    // copies when the keypad flag is set, while Ctrl+Shift+C matches nothing.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held == Qt::ControlModifier) {
        if (qtKey == Qt::Key_C || qtKey == Qt::Key_Insert) return ClipboardShortcut::Copy;
        if (qtKey == Qt::Key_X) return ClipboardShortcut::Cut;
        if (qtKey == Qt::Key_V) return ClipboardShortcut::Paste;
    }
    if (held == Qt::ShiftModifier) {
        if (qtKey == Qt::Key_Insert) return ClipboardShortcut::Paste;
        if (qtKey == Qt::Key_Delete) return ClipboardShortcut::Cut;
    }
    return ClipboardShortcut::None;
}

QJsonObject compositionParams(const QString& preedit, int cursor) {
    // An equal start and end is a caret without a selection. The cursor is kept within the text:
    // in a preedit of 4 UTF-16 units, 9 becomes 4 and -1 becomes 0.
    const int at = qBound(0, cursor, int(preedit.size()));
    return {{QStringLiteral("text"), preedit},
            {QStringLiteral("selectionStart"), at},
            {QStringLiteral("selectionEnd"), at}};
}

int ClickCounter::press(Qt::MouseButton button, QPointF pos, qint64 timeMs, int intervalMs,
                        int distance) {
    const QPointF moved = pos - m_pos;
    // The count test keeps the very first press from matching the initial values. Distance is
    // checked on each axis alone and the limits are included.
    const bool inRow = m_count > 0 && button == m_button && timeMs - m_timeMs <= intervalMs &&
                       qAbs(moved.x()) <= distance && qAbs(moved.y()) <= distance;
    // Each press is compared with the one just before, not with the first of the row. With an
    // interval of 400 ms, presses at 0, 300 and 600 ms on one spot give 1, 2 and 3; another button
    // at 700 ms gives 1. The count has no upper end.
    m_count = inRow ? m_count + 1 : 1;
    m_button = button;
    m_pos = pos;
    m_timeMs = timeMs;
    return m_count;
}

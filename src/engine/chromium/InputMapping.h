// What a person does in the live view as the parameters of the protocol's Input.* commands.
// Keys, mouse, wheel and input method; pure functions over plain values, so that no event is
// needed to test them.
#pragma once

#include <QJsonObject>
#include <QPointF>
#include <QString>
#include <Qt>

// The protocol's modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
int protocolModifiers(Qt::KeyboardModifiers modifiers);

// "left", "middle", "right", "back", "forward" or "none".
QString protocolButton(Qt::MouseButton button);
// The buttons held, as the protocol's bit mask (left 1, right 2, middle 4, back 8, forward 16).
int protocolButtons(Qt::MouseButtons buttons);

enum class MouseAction { Press, Release, Move };

// Input.dispatchMouseEvent for a press, release or move at pos (the view's pixels, which are the
// page's CSS pixels). clickCount counts the presses in a row (2: double, 3: triple click).
QJsonObject mouseEventParams(MouseAction action, QPointF pos, Qt::MouseButton button,
                             Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers,
                             int clickCount);

// Input.dispatchMouseEvent of type mouseWheel. pixelDelta (a touchpad's) is used when there is
// one, else angleDelta (eighths of a degree; 120 a notch of the wheel). Qt's deltas are positive
// when the content should move down or right, the protocol's when the page scrolls down or
// right, so the sign turns.
QJsonObject wheelEventParams(QPointF pos, QPoint pixelDelta, QPoint angleDelta,
                             Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

// The pixels a notch of the wheel scrolls, as Chromium scrolls on Linux.
inline constexpr int kPixelsPerWheelNotch = 53;

// A key as the person pressed it.
struct KeyInput {
    int key = 0; // Qt::Key
    Qt::KeyboardModifiers modifiers;
    QString text; // what the key types, as Qt reports it
    bool autoRepeat = false;
    bool keypad = false;
};

// Input.dispatchKeyEvent for the key going down (pressed) or up. A key that types something is a
// "keyDown" with that text (Enter types "\r"); one that types nothing, or any key while Ctrl,
// Alt or Meta is held, a "rawKeyDown" without text, so that shortcuts do not type their letter.
QJsonObject keyEventParams(const KeyInput& input, bool pressed);

// What the page sees as KeyboardEvent.key, .code and .keyCode for a Qt key; empty key and 0
// for keys without a fixed meaning (letters of other scripts take their text as key).
struct DomKey {
    QString key;
    QString code;
    int keyCode = 0;
};
DomKey domKeyFor(int qtKey, const QString& text, bool keypad);

// The shortcuts that reach the desktop's clipboard instead of the browser's own.
enum class ClipboardShortcut { None, Copy, Cut, Paste };
ClipboardShortcut clipboardShortcut(int qtKey, Qt::KeyboardModifiers modifiers);

// Input.imeSetComposition for the input method's text being composed, the cursor at cursor.
QJsonObject compositionParams(const QString& preedit, int cursor);

// Counts presses in a row for the protocol's clickCount: a press of the same button within the
// double-click interval and distance of the last one counts one more (a double, a triple
// click), anything else starts again at 1.
class ClickCounter {
public:
    int press(Qt::MouseButton button, QPointF pos, qint64 timeMs, int intervalMs, int distance);
    // The count of the latest press, for its release.
    int count() const { return m_count; }

private:
    Qt::MouseButton m_button = Qt::NoButton;
    QPointF m_pos;
    qint64 m_timeMs = 0;
    int m_count = 0;
};

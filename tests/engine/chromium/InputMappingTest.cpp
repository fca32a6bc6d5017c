/*
 * Checks how Qt input becomes the JSON parameters of Chromium's DevTools input commands. Tables of
 * cases feed keys, buttons, wheel turns and press times to the mapping functions, and the results
 * are compared as short strings or single fields. compact() and keySummary() turn a parameter
 * object into text, so that a failure shows the whole difference at once. The cases stand alone
 * except in the click test, where one ClickCounter sees the presses in order and an expected count
 * depends on the presses before it.
 */
#include "engine/chromium/InputMapping.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {
// QJsonObject keeps its keys sorted, so the compact text has a fixed order, and expected strings
// must list their keys alphabetically.
QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
// The parts of a key event that decide what the page does with it.
QString keySummary(const QJsonObject& p) {
    // The three-string arg() fills %1 to %3 in one pass and each later call fills the lowest
    // number left, so the order of the calls matters. A missing text reads as an empty string
    // here.
    return QStringLiteral("%1 key=%2 code=%3 vk=%4 text=%5 mod=%6")
        .arg(p["type"].toString(), p["key"].toString(), p["code"].toString())
        .arg(p["windowsVirtualKeyCode"].toInt())
        .arg(p["text"].toString().replace(u'\r', QStringLiteral("\\r")))
        .arg(p["modifiers"].toInt());
}
} // namespace

TEST(InputMappingTest, KeysTypeTheirTextOnlyWithoutShortcutModifiers) {
    // The modifier bits are Alt 1, Ctrl 2 and Shift 8; KeypadModifier adds none. The vk value
    // names the key and not the character: "!" with Shift gives 49, the code of "1", and a keypad
    // 5 gives 96 + 5 = 101.
    const struct {
        // An int and not Qt::Key, because the Cyrillic case passes the bare code point 0x41f,
        // which has no enumerator.
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        bool keypad;
        const char* expected;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, "a", false, "keyDown key=a code=KeyA vk=65 text=a mod=0"},
        {Qt::Key_A, Qt::ShiftModifier, "A", false, "keyDown key=A code=KeyA vk=65 text=A mod=8"},
        // Shortcuts reach the page as keys, never as typed letters.
        {Qt::Key_A, Qt::ControlModifier, "\x01", false,
         "rawKeyDown key=a code=KeyA vk=65 text= mod=2"},
        {Qt::Key_Z, Qt::ControlModifier, "\x1a", false,
         "rawKeyDown key=z code=KeyZ vk=90 text= mod=2"},
        {Qt::Key_X, Qt::AltModifier, "x", false, "rawKeyDown key=x code=KeyX vk=88 text= mod=1"},
        {Qt::Key_Return, Qt::NoModifier, "\r", false,
         "keyDown key=Enter code=Enter vk=13 text=\\r mod=0"},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", true,
         "keyDown key=Enter code=NumpadEnter vk=13 text=\\r mod=0"},
        {Qt::Key_Tab, Qt::NoModifier, "\t", false, "rawKeyDown key=Tab code=Tab vk=9 text= mod=0"},
        {Qt::Key_Backtab, Qt::ShiftModifier, "", false,
         "rawKeyDown key=Tab code=Tab vk=9 text= mod=8"},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", false,
         "rawKeyDown key=Backspace code=Backspace vk=8 text= mod=0"},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", false,
         "rawKeyDown key=Escape code=Escape vk=27 text= mod=0"},
        {Qt::Key_Left, Qt::ShiftModifier, "", false,
         "rawKeyDown key=ArrowLeft code=ArrowLeft vk=37 text= mod=8"},
        {Qt::Key_Space, Qt::NoModifier, " ", false, "keyDown key=  code=Space vk=32 text=  mod=0"},
        {Qt::Key_5, Qt::KeypadModifier, "5", true,
         "keyDown key=5 code=Numpad5 vk=101 text=5 mod=0"},
        {Qt::Key_Exclam, Qt::ShiftModifier, "!", false,
         "keyDown key=! code=Digit1 vk=49 text=! mod=8"},
        {Qt::Key_F5, Qt::NoModifier, "", false, "rawKeyDown key=F5 code=F5 vk=116 text= mod=0"},
        // Letters of other scripts: their text is the key; the keyboard's place is unknown.
        {0x41f, Qt::ShiftModifier, "\u041f", false,
         "keyDown key=\u041f code= vk=0 text=\u041f mod=8"},
        {Qt::Key_Dead_Acute, Qt::NoModifier, "", false,
         "rawKeyDown key=Dead code= vk=0 text= mod=0"},
    };
    for (const auto& c : cases) {
        KeyInput input;
        input.key = c.key;
        input.modifiers = c.modifiers;
        input.text = QString::fromUtf8(c.text);
        input.keypad = c.keypad;
        EXPECT_EQ(keySummary(keyEventParams(input, true)).toStdString(), c.expected)
            << "key " << c.key;
        // The same input as a release: the type is keyUp whether the press was keyDown or
        // rawKeyDown, and the text field must be absent, not just empty.
        const QJsonObject up = keyEventParams(input, false);
        EXPECT_EQ(up["type"].toString(), "keyUp");
        EXPECT_FALSE(up.contains("text"));
    }
}

TEST(InputMappingTest, MouseEventsCarryButtonHeldButtonsAndClickCount) {
    // The held buttons add up as bits: left 1, right 2, middle 4, so left and right together give
    // 3. The fraction in x = 3.5 must survive, and moves carry no clickCount at all.
    const struct {
        MouseAction action;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        int clicks;
        const char* expected;
    } cases[] = {
        {MouseAction::Press, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, 2,
         R"({"button":"left","buttons":1,"clickCount":2,"modifiers":0,"type":"mousePressed","x":3.5,"y":4})"},
        {MouseAction::Press, Qt::MiddleButton, Qt::MiddleButton, Qt::ShiftModifier, 1,
         R"({"button":"middle","buttons":4,"clickCount":1,"modifiers":8,"type":"mousePressed","x":3.5,"y":4})"},
        // After the release the button no longer counts as held.
        {MouseAction::Release, Qt::RightButton, Qt::NoButton, Qt::NoModifier, 3,
         R"({"button":"right","buttons":0,"clickCount":3,"modifiers":0,"type":"mouseReleased","x":3.5,"y":4})"},
        // A move with a button held is a drag with that button.
        {MouseAction::Move, Qt::NoButton, Qt::LeftButton | Qt::RightButton, Qt::NoModifier, 0,
         R"({"button":"left","buttons":3,"modifiers":0,"type":"mouseMoved","x":3.5,"y":4})"},
        {MouseAction::Move, Qt::NoButton, Qt::NoButton, Qt::ControlModifier, 0,
         R"({"button":"none","buttons":0,"modifiers":2,"type":"mouseMoved","x":3.5,"y":4})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compact(mouseEventParams(c.action, {3.5, 4}, c.button, c.buttons, c.modifiers,
                                           c.clicks))
                      .toStdString(),
                  c.expected);
}

TEST(InputMappingTest, WheelScrollsTheWayTheWheelTurns) {
    // The signs turn round, because Qt counts a turn away from the person as positive and the page
    // counts downwards. 120 angle units are one notch, so 240 gives two notches up. Pixels, where
    // present, are used unscaled: (4, -30) becomes (-4, 30).
    const struct {
        QPoint pixel, angle;
        double dx, dy;
    } cases[] = {
        {{}, {0, -120}, 0, kPixelsPerWheelNotch}, // a notch towards the person: down
        {{}, {0, 240}, 0, -2 * kPixelsPerWheelNotch},
        {{}, {120, 0}, -kPixelsPerWheelNotch, 0},
        {{4, -30}, {0, -120}, -4, 30}, // a touchpad's pixels win
    };
    for (const auto& c : cases) {
        const QJsonObject p = wheelEventParams({10, 20}, c.pixel, c.angle, {}, {});
        EXPECT_EQ(p["type"].toString(), "mouseWheel");
        EXPECT_DOUBLE_EQ(p["deltaX"].toDouble(), c.dx);
        EXPECT_DOUBLE_EQ(p["deltaY"].toDouble(), c.dy);
    }
}

TEST(InputMappingTest, PressesInARowCountUpToDoubleAndTripleClicks) {
    ClickCounter counter;
    // The limits passed below are 400 ms and a distance of 4. The press at 2400 comes 1000 ms
    // after the one before, so it counts as 1; the one at 2500 is in time but 19 away, so it
    // counts as 1 too.
    const struct {
        Qt::MouseButton button;
        QPointF pos;
        qint64 ms;
        int expected;
    } presses[] = {
        {Qt::LeftButton, {10, 10}, 1000, 1},  {Qt::LeftButton, {11, 10}, 1200, 2},
        {Qt::LeftButton, {11, 11}, 1400, 3},  {Qt::LeftButton, {11, 11}, 2400, 1}, // too late
        {Qt::LeftButton, {30, 11}, 2500, 1},                                       // too far
        {Qt::RightButton, {30, 11}, 2600, 1},                                      // other button
        {Qt::RightButton, {30, 11}, 2700, 2},
    };
    for (const auto& p : presses)
        EXPECT_EQ(counter.press(p.button, p.pos, p.ms, 400, 4), p.expected) << p.ms;
}

TEST(InputMappingTest, ClipboardShortcutsAndComposition) {
    EXPECT_EQ(clipboardShortcut(Qt::Key_C, Qt::ControlModifier), ClipboardShortcut::Copy);
    EXPECT_EQ(clipboardShortcut(Qt::Key_Insert, Qt::ControlModifier), ClipboardShortcut::Copy);
    EXPECT_EQ(clipboardShortcut(Qt::Key_X, Qt::ControlModifier), ClipboardShortcut::Cut);
    EXPECT_EQ(clipboardShortcut(Qt::Key_Delete, Qt::ShiftModifier), ClipboardShortcut::Cut);
    EXPECT_EQ(clipboardShortcut(Qt::Key_V, Qt::ControlModifier), ClipboardShortcut::Paste);
    EXPECT_EQ(clipboardShortcut(Qt::Key_Insert, Qt::ShiftModifier), ClipboardShortcut::Paste);
    // Other modifiers make other shortcuts, the page's own.
    EXPECT_EQ(clipboardShortcut(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier),
              ClipboardShortcut::None);
    EXPECT_EQ(clipboardShortcut(Qt::Key_V, Qt::NoModifier), ClipboardShortcut::None);

    // The cursor 9 lies beyond the two characters and is cut to the end, 2. Start and end are
    // equal, which makes a caret and not a selected range.
    EXPECT_EQ(compact(compositionParams(QStringLiteral("かな"), 9)).toStdString(),
              R"({"selectionEnd":2,"selectionStart":2,"text":"かな"})");
    // A null QString must still give an empty text field, not a JSON null.
    EXPECT_EQ(compact(compositionParams(QString(), 0)).toStdString(),
              R"({"selectionEnd":0,"selectionStart":0,"text":""})");
}

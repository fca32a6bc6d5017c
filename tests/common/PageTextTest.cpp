#include "common/PageText.h"

#include <QKeySequence>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <gtest/gtest.h>

namespace {

// The text a rich-text widget shows for markup, and whether any part of it is a picture.
struct Shown {
    QString text;
    bool picture = false;
};

Shown shownFor(const QString& markup) {
    QTextDocument document;
    document.setHtml(markup);
    Shown shown{document.toPlainText()};
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) shown.picture = true;
    return shown;
}

} // namespace

TEST(PageTextTest, APagesTextIsShownAsWrittenAndNamesNoPicture) {
    const QString texts[] = {
        QStringLiteral("<img src='/tmp/fifo'> and <b>bold</b>"),
        QStringLiteral("<table width=900><tr><td>ADDRESS: https://bank.example.com/</table>"),
        QStringLiteral("<!doctype html><style>*{color:red}</style>x"),
        QStringLiteral("&lt;img src=x&gt; &amp; \"quoted\""),
        QStringLiteral("first line\n  second, indented   with spaces"),
        QStringLiteral("plain words"),
    };
    for (const auto& [name, markupOf] :
         {std::pair{"label", &textAsRichText}, std::pair{"tooltip", &pageToolTipText}}) {
        for (const QString& text : texts) {
            SCOPED_TRACE(name + (": " + text.toStdString()));
            const QString markup = markupOf(text);
            // Read as rich text whatever the page wrote, so that the escapes are undone.
            EXPECT_TRUE(Qt::mightBeRichText(markup));
            const Shown shown = shownFor(markup);
            EXPECT_EQ(shown.text, text);
            EXPECT_FALSE(shown.picture);
        }
    }
}

TEST(PageTextTest, ALongTooltipIsBrokenIntoLinesAndCut) {
    QString words;
    while (words.size() < 300)
        words += QStringLiteral("word%1 ").arg(words.size());
    const QString unbroken = QString(200, u'x');
    for (const QString& title : {words, unbroken}) {
        const QString shown = shownFor(pageToolTipText(title)).text;
        for (const QString& line : shown.split(u'\n'))
            EXPECT_LE(line.size(), kPageToolTipLineChars) << line.toStdString();
        // Broken between words where it can be; no character is lost.
        EXPECT_EQ(QString(shown).remove(u'\n'), title);
        if (title == words)
            for (const QString& line : shown.split(u'\n'))
                EXPECT_TRUE(line.startsWith(QStringLiteral("word"))) << line.toStdString();
    }
    // Cut, but not inside a character.
    const QString emoji = QStringLiteral(u"\U0001F600");
    const QString title = QString(kMaxPageToolTipChars - 1, u'a') + emoji + QStringLiteral("tail");
    EXPECT_EQ(QString(shownFor(pageToolTipText(title)).text).remove(u'\n'),
              QString(kMaxPageToolTipChars - 1, u'a'));
}

TEST(PageTextTest, AMenuEntryKeepsItsAmpersandsAndTabs) {
    // A menu takes the letter after a single '&' as the entry's key and does not show the '&'.
    for (const QString& label :
         {QStringLiteral("Fish & Chips"), QStringLiteral("&Save"), QStringLiteral("a&&b&c")}) {
        SCOPED_TRACE(label.toStdString());
        ASSERT_FALSE(QKeySequence::mnemonic(label).isEmpty());
        EXPECT_TRUE(QKeySequence::mnemonic(menuEntryText(label)).isEmpty());
        EXPECT_EQ(menuEntryText(label).replace(QStringLiteral("&&"), QStringLiteral("&")), label);
    }
    EXPECT_EQ(menuEntryText(QStringLiteral("name\tCtrl+Q")), QStringLiteral("name Ctrl+Q"));
    // A field's label reads its text as markup, then as a key's mark.
    const QString prompt = QStringLiteral("Fish & <b>Chips</b>\tand &more");
    const QString label = shownFor(fieldLabelText(prompt)).text;
    EXPECT_TRUE(QKeySequence::mnemonic(label).isEmpty());
    EXPECT_EQ(QString(label).replace(QStringLiteral("&&"), QStringLiteral("&")), prompt);
}

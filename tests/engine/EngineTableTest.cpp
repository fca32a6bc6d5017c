// The README's table of how the engines differ says what each engine's capabilities say.
#include "engine/Browser.h"
#include "engine/chromium/ChromiumBrowser.h"
#include "engine/qt/QtBrowser.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The rows of the table whose header is "| | `qt` | `chromium` |": first cell → the two others.
QHash<QString, QStringList> engineTable(const QString& readme) {
    QHash<QString, QStringList> rows;
    const qsizetype start = readme.indexOf(QStringLiteral("| | `qt` | `chromium` |\n"));
    if (start < 0) return rows;
    const QStringList lines = readme.mid(start).split(u'\n');
    for (qsizetype i = 2; i < lines.size() && lines[i].startsWith(u'|'); ++i) {
        QStringList cells = lines[i].split(QStringLiteral(" | "));
        if (cells.size() != 3) continue;
        cells[0].remove(0, 2);
        cells[2].chop(2);
        rows.insert(cells[0], {cells[1], cells[2]});
    }
    return rows;
}

TEST(EngineTableTest, TheReadmesEngineTableMatchesEachEnginesCapabilities) {
    QFile file(QStringLiteral(TESSARO_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(file.readAll());
    const QHash<QString, QStringList> rows = engineTable(readme);
    ASSERT_FALSE(rows.isEmpty()) << "the engine table was not found";
    const struct {
        const char* name; // as the README writes it in prose
        EngineCapabilities capabilities;
    } engines[] = {{"Qt", qtCapabilities()}, {"Chromium", chromiumCapabilities()}};
    // A row, the capability it states, and what its cell says exactly when the engine has it.
    const struct {
        const char* row;
        bool EngineCapabilities::*capability;
        const char* phrase;
    } checks[] = {
        {"the browser area", &EngineCapabilities::pageInWindow, "shows the page"},
        {"`ShowDevTools`", &EngineCapabilities::devTools, "opens the developer tools"},
        {"JavaScript dialogs with `Dialogs=show`", &EngineCapabilities::dialogsShown,
         "on a display"},
    };
    for (qsizetype e = 0; e < 2; ++e) {
        const auto& engine = engines[e];
        for (const auto& check : checks) {
            SCOPED_TRACE(std::string(engine.name) + ": " + check.row);
            ASSERT_TRUE(rows.contains(QString::fromUtf8(check.row)));
            const QString cell = rows.value(QString::fromUtf8(check.row)).at(e);
            EXPECT_EQ(cell.contains(QString::fromUtf8(check.phrase)),
                      engine.capabilities.*check.capability)
                << cell.toStdString();
        }
        // PDFs: the options an engine refuses are named with it.
        const bool limited = !engine.capabilities.pdfHeaderFooter && !engine.capabilities.pdfScale;
        EXPECT_EQ(readme.contains(QStringLiteral("The %1 engine prints no header, no footer and "
                                                 "no `scale` other than 1")
                                      .arg(QString::fromUtf8(engine.name))),
                  limited)
            << engine.name;
    }
}

} // namespace

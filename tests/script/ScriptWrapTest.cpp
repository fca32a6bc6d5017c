/*
 * Pins the exact text that wraps a step's code, and the decoding and line-end rules for script
 * files read from disk. The two functions go opposite ways: wrapScriptStep turns CRLF, CR and LF
 * into LF, while readTextFile ends lines with CRLF. The tests call them directly, with a temporary
 * folder where a file is needed.
 */
#include "script/ScriptWrap.h"
#include "common/Errors.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(ScriptWrapTest, WrapsStepWithLfLineEndsAndItsIdInEverySignal) {
    // The id goes in as an argument and reaches begin, fail and done alike. Since done sits in the
    // finally block, a step that throws still reports its end.
    EXPECT_EQ(wrapScriptStep("document.title = 'x'", "5f3a"),
              "(async(__tessaroStep,__tessaroSignals)=>{  __tessaroSignals.begin(__tessaroStep);  "
              "try{    document.title = 'x'\n"
              "  }catch(e){    __tessaroSignals.fail(e,__tessaroStep);  }finally{    "
              "__tessaroSignals.done(__tessaroStep);  }})('5f3a',window.__tessaroPage);");
    // A CRLF pair counts as one line end and a lone CR as another, so "a()\r\r\n" is CR plus CRLF
    // and gives two LFs.
    const struct {
        QString text;
        QString body;
    } cases[] = {
        {"a()\r\nb()\rc()\nd()", "a()\nb()\nc()\nd()"},
        {"a()\r\r\n", "a()\n\n"},
        // A trailing comment must not swallow the wrapper's end.
        {"x() // trailing comment", "x() // trailing comment"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString wrapped = wrapScriptStep(c.text, "id");
        EXPECT_TRUE(wrapped.contains("  try{    " + c.body + "\n  }catch(e){"));
        EXPECT_TRUE(wrapped.endsWith("})('id',window.__tessaroPage);"));
    }
}

TEST(ScriptWrapTest, ReadTextFileEndsEveryLineWithCrLf) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A last line without an end gains one, but a text that already has it gets no second: "a\nb"
    // and "a\r\nb\rc\n" both close with a single CRLF. The literal in the last row is split so
    // that the hex escape does not take the b as a further digit.
    const struct {
        const char* name;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"empty file", "", ""},
        {"bom only", "\xEF\xBB\xBF", ""},
        {"lf only", "a\nb", "a\r\nb\r\n"},
        {"mixed ends", "a\r\nb\rc\n", "a\r\nb\r\nc\r\n"},
        {"blank lines kept", "\n\nx", "\r\n\r\nx\r\n"},
        {"bom skipped, utf-8 kept", "\xEF\xBB\xBF\xC3\xA9<#t>", QString(QChar(0xE9)) + "<#t>\r\n"},
        {"invalid utf-8",
         "a\xFF"
         "b",
         QString("a") + QChar(0xFFFD) + "b\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("script.js");
        QFile file(path);
        // The rows share one path, so the content of the row before has to go.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(readTextFile(path), c.expected);
    }
}

TEST(ScriptWrapTest, ReadTextFileThrowsWhenMissing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_THROW(readTextFile(dir.filePath("missing.js")), TessaroError);
    // A folder's path does exist, but reading it as text must raise the same error as a missing
    // name.
    EXPECT_THROW(readTextFile(dir.path()), TessaroError);
}

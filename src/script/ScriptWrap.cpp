// The wrapper around a script step's code: its end and its failure signalled to the runner.
#include "script/ScriptWrap.h"

#include "common/TextFile.h"

namespace {
// The signals come from the page script's own entry, which no script of the page can replace,
// so that nothing a page does to its globals (excmd, String) keeps a step from ending. The
// parameters' names are ones no script step would use for its own variables.
const QString kPrefix = QStringLiteral(
    "(async(__tessaroStep,__tessaroSignals)=>{  __tessaroSignals.begin(__tessaroStep);  try{    ");
const QString kSuffix =
    QStringLiteral("  }catch(e){    __tessaroSignals.fail(e,__tessaroStep);  }finally{    "
                   "__tessaroSignals.done(__tessaroStep);  }})('%1',window.__tessaroPage);");
} // namespace

QString wrapScriptStep(const QString& text, const QString& stepId) {
    QString body = text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(u'\r', u'\n');
    return kPrefix + body + u'\n' + kSuffix.arg(stepId);
}

QString readTextFile(const QString& path) {
    QString result;
    for (const QString& line : splitLines(decodeText(readFileBytes(path))))
        result += line + QStringLiteral("\r\n");
    return result;
}

// The command file: its steps, template tags and the wrapper around script steps.
#include "script/ScriptWrap.h"

#include "common/TextFile.h"

namespace {
// The parameter's name is one no script step would use for its own variables.
const QString kPrefix = QStringLiteral(
    "(async(__tessaroStep)=>{  if(window.excmd&&typeof excmd.stepBegin==='function') "
    "excmd.stepBegin(__tessaroStep);  try{    ");
const QString kSuffix = QStringLiteral(
    "  }catch(e){    if(window.excmd&&excmd.stepFail) excmd.stepFail(String(e),__tessaroStep);"
    "    else console.error(e);  }finally{    if(window.excmd&&excmd.stepDone) "
    "excmd.stepDone(__tessaroStep);  }})('%1');");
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

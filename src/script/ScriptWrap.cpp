#include "script/ScriptWrap.h"

#include "app/TextFile.h"

const QString ScriptPrefix = QStringLiteral("(async()=>{  try{    ");
const QString ScriptSuffix = QStringLiteral(
    "  }catch(e){    if(window.excmd&&excmd.stepFail) excmd.stepFail(String(e));    else "
    "console.error(e);  }finally{    if(window.excmd&&excmd.stepDone) excmd.stepDone();  }})();");

QString WrapScriptStep(const QString& text) {
    QString body = text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(u'\r', u'\n');
    return ScriptPrefix + body + u'\n' + ScriptSuffix;
}

QString ReadTextFile(const QString& path) {
    QString result;
    for (const QString& line : SplitLines(DecodeText(ReadFileBytes(path))))
        result += line + QStringLiteral("\r\n");
    return result;
}

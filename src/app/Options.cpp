#include "app/Options.h"

#include <QDir>
#include <QFileInfo>

QString WithTrailingSlash(const QString& folder) {
    QString f = QDir::cleanPath(folder);
    if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
    return f;
}

Options ParseOptions(const QStringList& args, const QString& exeDir) {
    Options o;
    o.appDir = WithTrailingSlash(QFileInfo(exeDir).absoluteFilePath());
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (i == 0) {
            o.remaining << a;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.showHelp = true;
        } else if (a == QLatin1String("--version")) {
            o.showVersion = true;
        } else if (a == QLatin1String("--dir") || a.startsWith(QLatin1String("--dir="))) {
            QString dir;
            if (a == QLatin1String("--dir")) {
                if (i + 1 >= args.size()) {
                    o.error = QStringLiteral("--dir needs a folder");
                    return o;
                }
                dir = args[++i];
            } else {
                dir = a.mid(6);
            }
            const QFileInfo info(dir);
            if (dir.isEmpty() || !info.isDir()) {
                o.error = QStringLiteral("--dir: no such folder: %1").arg(dir);
                return o;
            }
            o.appDir = WithTrailingSlash(info.absoluteFilePath());
        } else {
            o.remaining << a;
        }
    }
    return o;
}

QString UsageText() {
    return QStringLiteral(
        "Usage: tessaro [--dir FOLDER] [Qt options]\n"
        "Drives an embedded browser from the command file cmd.txt.\n"
        "\n"
        "  --dir FOLDER  use FOLDER instead of the program's folder for config.ini,\n"
        "                cmd.txt, token.txt, include/, log/, out/ and cef/\n"
        "  --help        show this text\n"
        "  --version     show the version\n");
}

// The command line: the program's own options, and what is left for Qt.
#include "app/Options.h"

#include "engine/RemoteEndpoint.h"
#include "tokens/RunSecrets.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

// cleanPath drops doubled and trailing slashes but leaves the root as "/", so a slash is added
// only where one is missing: "/a//b/" becomes "/a/b/" and "/" stays "/". File names can be
// appended to the result directly.
QString withTrailingSlash(const QString& folder) {
    QString f = QDir::cleanPath(folder);
    if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
    return f;
}

namespace {
// The options Qt's application object takes (one dash or two), with whether a value follows.
struct QtOption {
    const char* name;
    bool takesValue;
};
// Names stand without dashes, as qtOptionLength strips those before comparing. An option absent
// from this table makes parseOptions stop with an unknown option error, and a wrong takesValue
// makes it swallow the next argument or trip over the value.
constexpr QtOption kQtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"session", true},
    {"display", true},
    {"geometry", true},
    {"name", true},
    {"title", true},
    {"style", true},
    {"stylesheet", true},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
};

// Number of arguments a Qt option at args[i] takes up (1 or 2); 0 when Qt does not know it.
int qtOptionLength(const QStringList& args, int i) {
    QString a = args[i];
    if (!a.startsWith(u'-') || a.size() < 2) return 0;
    // One dash and two mean the same here: "-platform" and "--platform" both become "platform".
    a = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
    if (a.startsWith(QLatin1String("qmljsdebugger="))) return 1;
    const qsizetype equals = a.indexOf(u'=');
    const QString name = equals < 0 ? a : a.left(equals);
    for (const QtOption& option : kQtOptions) {
        if (name != QLatin1String(option.name)) continue;
        // A value joined by "=" sits in the same argument, so "-platform=offscreen" takes up 1. A
        // flag without a value does not accept one: "-sync=1" gives 0.
        if (equals >= 0) return option.takesValue ? 1 : 0;
        if (!option.takesValue) return 1;
        // The value is an argument of its own, so "-platform offscreen" takes up 2. With nothing
        // after the option the result is 0, and parseOptions reports it as unknown.
        return i + 1 < args.size() ? 2 : 0;
    }
    return 0;
}

// The value of an option given as "NAME VALUE" or "NAME=VALUE" at args[i] (i moves past it);
// NAME=VALUE of --set or --token, NAME as token.txt would have it: up to the first "=", on one
// line. nullopt with *error set when there is no name.
std::optional<QPair<QString, QString>> runToken(const QString& option, const QString& text,
                                                QString* error) {
    const qsizetype equals = text.indexOf(u'=');
    const QString name = text.left(equals);
    // equals is -1 without a "=" and 0 with an empty name; both are refused. The value may hold
    // further "=" or be empty: "KEY=a=b" gives "KEY" and "a=b", "KEY=" gives "KEY" and "".
    if (equals <= 0 || name.contains(u'\n') || name.contains(u'\r')) {
        // The text is left out: without an "=" it may be a value given by mistake.
        *error =
            QStringLiteral("%1 needs NAME=VALUE, with a token name before the first =").arg(option);
        return std::nullopt;
    }
    return QPair<QString, QString>{name, text.mid(equals + 1)};
}

// nullopt when args[i] is another option. A missing value sets error.
std::optional<QString> valueOf(const QStringList& args, int& i, const QString& name,
                               QString* error) {
    const QString& a = args[i];
    // "--dir=" yields an empty string without an error, so judging an empty value is left to the
    // caller.
    if (a.startsWith(name + u'=')) return a.mid(name.size() + 1);
    if (a != name) return std::nullopt;
    if (i + 1 >= args.size()) {
        *error = QStringLiteral("%1 needs a value").arg(name);
        // An empty string and not nullopt: the caller must enter this option's branch, where it
        // finds error set and stops. With nullopt its else-if chain would run on to the end and
        // replace this message with one about an unknown option.
        return QString();
    }
    // This moves the caller's loop index, so the value is not parsed as an option itself. A value
    // that starts with a dash is taken as it stands: "--junit --quiet" makes "--quiet" the file
    // name.
    return args[++i];
}
} // namespace

// Walks the arguments once from left to right and returns at the first one it cannot use, leaving
// the later ones unread. Each branch that calls valueOf must look at o.error before using the
// value, because a missing value enters the branch too. Where an option holding a single value is
// repeated, the last one wins, while --set and --token collect their pairs.
Options parseOptions(const QStringList& args, const QString& defaultDir) {
    Options o;
    o.appDir = withTrailingSlash(QFileInfo(defaultDir).absoluteFilePath());
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (i == 0) {
            o.remaining << a;
        } else if (a == QLatin1String("--webEngineArgs")) {
            // Everything after it is for the browser engine.
            o.remaining << args.mid(i);
            // The marker was copied along with the rest, so qtPlatformOption can tell where Qt's
            // own options end. Going on with the loop would refuse the engine's switches as
            // unknown options.
            break;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.showHelp = true;
        } else if (a == QLatin1String("--version")) {
            o.showVersion = true;
        } else if (a == QLatin1String("--check")) {
            o.check = true;
        } else if (a == QLatin1String("--quiet")) {
            o.quiet = true;
        } else if (a == QLatin1String("--record")) {
            o.record = true;
        } else if (a == QLatin1String("--env-passwords")) {
            o.envPasswords = true;
        } else if (const auto junit = valueOf(args, i, QStringLiteral("--junit"), &o.error)) {
            if (!o.error.isEmpty()) return o;
            // Resolved against the current folder and not against the run folder, so it makes no
            // difference whether --dir comes before or after.
            o.junitPath = QFileInfo(*junit).absoluteFilePath();
        } else if (const auto set = valueOf(args, i, QStringLiteral("--set"), &o.error)) {
            if (!o.error.isEmpty()) return o;
            const auto token = runToken(QStringLiteral("--set"), *set, &o.error);
            if (!token) return o;
            // An empty value passes; one that has characters but fewer than kShortestSecret is
            // refused. The message is given the token's name alone, so the refused value does not
            // show up in it. Values of --token have no such limit.
            if (!token->second.isEmpty() && token->second.size() < RunSecrets::kShortestSecret) {
                o.error =
                    tooShortSecretReason(QStringLiteral("the value of --set ") + token->first);
                return o;
            }
            o.tokens.append(*token);
        } else if (const auto given = valueOf(args, i, QStringLiteral("--token"), &o.error)) {
            if (!o.error.isEmpty()) return o;
            const auto token = runToken(QStringLiteral("--token"), *given, &o.error);
            if (!token) return o;
            o.plainTokens.append(*token);
        } else if (const auto dir = valueOf(args, i, QStringLiteral("--dir"), &o.error)) {
            if (!o.error.isEmpty()) return o;
            const QFileInfo info(*dir);
            // A path that exists but is a plain file is refused as well. The reason goes to
            // folderError instead of error, because the two lead to different exit statuses.
            if (dir->isEmpty() || !info.isDir()) {
                o.folderError = QStringLiteral("the run folder %1 does not exist").arg(*dir);
                return o;
            }
            o.appDir = withTrailingSlash(info.absoluteFilePath());
            o.dirGiven = true;
        } else if (const auto engine = valueOf(args, i, QStringLiteral("--engine"), &o.error)) {
            if (!o.error.isEmpty()) return o;
            // The comparison is exact: "--engine Chromium" is refused, although chooseEngine
            // accepts that spelling from config.ini.
            if (!engineNames().contains(*engine)) {
                o.error = QStringLiteral("--engine: unknown engine %1 (known: %2)")
                              .arg(*engine, engineNames().join(QStringLiteral(", ")));
                return o;
            }
            o.engine = *engine;
        } else if (const auto endpoint = valueOf(args, i, QStringLiteral("--endpoint"), &o.error)) {
            if (!o.error.isEmpty()) return o;
            QString problem;
            // The parsed result serves only as a test, and the text itself is kept. chooseEngine
            // relies on this test and takes a command line endpoint without parsing it again.
            if (!parseEndpoint(*endpoint, &problem)) {
                o.error = QStringLiteral("--endpoint: ") + problem;
                return o;
            }
            o.endpoint = endpoint->trimmed();
        } else if (const int length = qtOptionLength(args, i)) {
            o.remaining << args.mid(i, length);
            // The loop adds one more, so a length of 2 skips the option and its value, and a
            // length of 1 changes nothing here.
            i += length - 1;
        } else {
            // An option nobody knows must not start a run somewhere the user did not mean.
            o.error = a.startsWith(u'-') ? QStringLiteral("unknown option %1").arg(a)
                                         : QStringLiteral("unexpected argument %1").arg(a);
            return o;
        }
    }
    // Combinations are checked after the loop because the options may come in any order.
    if (o.record && o.check) {
        o.error = QStringLiteral("--record and --check cannot be combined");
        return o;
    }
    if (o.envPasswords && !o.record) {
        o.error = QStringLiteral("--env-passwords needs --record");
        return o;
    }
    // An endpoint without --engine passes and leaves o.engine empty, since chooseEngine then picks
    // chromium by itself.
    if (!o.endpoint.isEmpty() && o.engine == QLatin1String("qt")) {
        o.error = QStringLiteral("--endpoint needs the chromium engine, not qt");
        return o;
    }
    return o;
}

EngineChoice chooseEngine(const Options& options, const QString& configEngine,
                          const QString& configEndpoint, const QString& fallback) {
    EngineChoice choice;
    const QString chromium = QStringLiteral("chromium");
    // Returns before config.ini's values are looked at, so a wrong engine name or endpoint there
    // cannot stop a run that brings its own endpoint.
    if (!options.endpoint.isEmpty()) {
        choice.engine = chromium;
        choice.endpoint = options.endpoint;
        return choice;
    }
    const QString endpoint = configEndpoint.trimmed();
    if (!options.engine.isEmpty()) {
        choice.engine = options.engine;
        if (options.engine == chromium) choice.endpoint = endpoint;
    } else {
        // Spaces and capitals do not matter: " Chromium " matches "chromium", and a value of
        // spaces counts as not set. With no name set, the fallback applies only if there is no
        // endpoint either.
        const QString configured = configEngine.trimmed().toLower();
        if (configured.isEmpty())
            choice.engine = endpoint.isEmpty() ? fallback : chromium;
        else if (engineNames().contains(configured))
            choice.engine = configured;
        else {
            // The message shows the engine as the user wrote it, not in lower case, so that it can
            // be found in the file. choice.engine has not been set yet, so nothing needs clearing.
            choice.problem = QStringLiteral("config.ini names an unknown engine %1 (known: %2)")
                                 .arg(configEngine, engineNames().join(QStringLiteral(", ")));
            return choice;
        }
        if (choice.engine == chromium) {
            choice.endpoint = endpoint;
        } else if (!endpoint.isEmpty()) {
            // This needs a name written in config.ini: without one, an endpoint has already led to
            // chromium above.
            choice.problem = QStringLiteral("config.ini names the %1 engine and an Endpoint, "
                                            "which needs the chromium engine")
                                 .arg(choice.engine);
            // Callers are promised an empty engine whenever problem is set, so the name chosen
            // above must go.
            choice.engine.clear();
            return choice;
        }
    }
    if (!choice.endpoint.isEmpty()) {
        QString problem;
        // Only an endpoint from config.ini gets this far, which is why the message can name that
        // file. It is checked even when --engine chromium chose the engine.
        if (!parseEndpoint(choice.endpoint, &problem)) {
            choice.problem = QStringLiteral("config.ini's Endpoint: ") + problem;
            choice.engine.clear();
            choice.endpoint.clear();
        }
    }
    return choice;
}

// Counting starts at 1 to skip the program name. Each match overwrites the one before: "-platform
// offscreen -platform=xcb" gives "xcb".
QString qtPlatformOption(const QStringList& remaining) {
    QString platform;
    for (int i = 1; i < remaining.size(); ++i) {
        // Arguments from here on are for the browser engine, so a "platform" among them does not
        // choose Qt's plugin.
        if (remaining[i] == QLatin1String("--webEngineArgs")) break;
        QString a = remaining[i];
        a = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        if (a.startsWith(QLatin1String("platform=")))
            platform = a.mid(9);
        else if (a == QLatin1String("platform") && i + 1 < remaining.size())
            platform = remaining[++i];
    }
    return platform;
}

// chooseEngine lowercases the configured name before looking it up here, so a name with a capital
// letter could not be chosen from config.ini.
QStringList engineNames() {
    return {QStringLiteral("qt"), QStringLiteral("chromium")};
}

// Written by hand and not derived from parseOptions, so a changed option must be changed here too.
// The same goes for the 4 characters named under --set, which parseOptions takes from
// RunSecrets::kShortestSecret.
QString usageText() {
    return QStringLiteral(
        "Usage: tessaro [--dir FOLDER] [--engine NAME] [--endpoint URL] [--check] [--quiet]\n"
        "               [--record [--env-passwords]] [--junit FILE] [--set NAME=VALUE]...\n"
        "               [--token NAME=VALUE]...\n"
        "               [Qt options] [--webEngineArgs ENGINE OPTIONS]\n"
        "Drives an embedded browser from the command file cmd.txt.\n"
        "\n"
        "  --dir FOLDER  use FOLDER instead of the program's folder for config.ini,\n"
        "                cmd.txt, token.txt, include/, log/, out/ and cef/ (installed\n"
        "                in /usr/bin: instead of ~/.local/share/tessaro)\n"
        "  --engine NAME the browser engine: chromium (Debian's Chromium, headless; the\n"
        "                default where it is installed) or qt (Qt WebEngine); overrides\n"
        "                [Browser] Engine\n"
        "  --endpoint URL  run on a browser elsewhere (chromium engine): ws://, wss://,\n"
        "                http(s)://HOST:PORT of a DevTools server, or grid+http(s):// of\n"
        "                a Selenium Grid 4; overrides [Browser] Endpoint\n"
        "  --check       report what in config.ini and cmd.txt will go wrong, without a run\n"
        "  --quiet       no progress lines on standard output\n"
        "  --record      record a job: open the window, run nothing, and append what you\n"
        "                do in the page to cmd.txt as steps\n"
        "  --env-passwords  with --record: write passwords typed as <#env:NAME> tags and\n"
        "                keep them nowhere (not in token.txt); the NAMEs to set for the\n"
        "                replay are printed at the end\n"
        "  --junit FILE  also write the run as a JUnit XML report to FILE\n"
        "  --set NAME=VALUE\n"
        "                the token NAME has the secret VALUE for this run only, whatever\n"
        "                token.txt says; never written down, masked in what the run shows\n"
        "                (at least 4 characters; repeat it for more tokens)\n"
        "  --token NAME=VALUE\n"
        "                the token NAME has VALUE for this run only, whatever token.txt\n"
        "                says; no secret: shown as it is, never written to token.txt\n"
        "  --help        show this text\n"
        "  --version     show the version\n"
        "\n"
        "Exit status:\n"
        "  0  every step done, and the window closed after the last one (or no command\n"
        "     file runs); --check: nothing to report\n"
        "  1  a step failed or timed out, or the renderer died; --check: something to report\n"
        "  2  unusable command line\n"
        "  3  could not start: engine missing, run folder unusable, cmd.txt unreadable,\n"
        "     offscreen steps that could never start, folder in use by another run\n"
        "  4  interrupted: the window was closed (or a signal came) before the last step\n"
        "     ended\n");
}

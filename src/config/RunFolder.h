// The run folder's paths: where a run finds its input and puts its output.
#pragma once

#include <QString>

// A run folder: config.ini, cmd.txt, token.txt and include/ are read from it; log/, out/ and the
// engine's profile in cef/ are written there.
class RunFolder {
public:
    // root: an absolute folder path.
    explicit RunFolder(const QString& root) : m_root(withSlash(root)) {}

    // The folder itself, ending with "/".
    const QString& root() const { return m_root; }
    QString configFile() const { return m_root + QStringLiteral("config.ini"); }
    QString commandFile() const { return m_root + QStringLiteral("cmd.txt"); }
    QString tokenFile() const { return m_root + QStringLiteral("token.txt"); }
    // Folders end with "/".
    QString includeDir() const { return m_root + QStringLiteral("include/"); }
    QString logDir() const { return m_root + QStringLiteral("log/"); }
    QString outDir() const { return m_root + QStringLiteral("out/"); }
    QString profileDir() const { return m_root + QStringLiteral("cef/"); }

private:
    static QString withSlash(const QString& folder) {
        return folder.endsWith(u'/') ? folder : folder + u'/';
    }
    QString m_root;
};

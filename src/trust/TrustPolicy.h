// Trust: which pages may use the page API, by their origin.
#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

// Decides which frames may use the page bridge: those whose site (scheme + registrable domain)
// was registered as trusted or is listed in the configuration. Safe to use from several threads.
class TrustPolicy {
public:
    // "scheme://registrable-domain" of a URL or origin, lower-cased and without port; "file://"
    // for every file URL; "" for "null", empty, host-less or unparsable input.
    static QString siteOf(const QString& urlOrOrigin);
    // "scheme://host[:port]" of a URL or origin, lower-cased, without a default port; "" when it
    // has no host or is "null".
    static QString originOf(const QString& urlOrOrigin);

    // Trusts the site of a page the program itself loads; a file URL only with allowFile.
    void addTrustedUrl(const QString& url, bool allowFile);
    // Trusts the origin of the program's own page at this address (any scheme), and nothing
    // else of its site.
    void addProgramPage(const QString& url);
    // Replaces the configured sites (blank- or comma-separated sites or origins; "*" trusts every
    // page). Returns the entries that name no usable site, so the caller can report them.
    QStringList setTrustedOrigins(const QString& configValue);
    // Whether a frame with this origin (as the engine reports it) may use the bridge.
    bool isTrusted(const QString& origin) const;

private:
    mutable QMutex m_mutex;
    QSet<QString> m_registeredSites;
    QSet<QString> m_configuredSites;
    QSet<QString> m_programOrigins;
    bool m_trustAll = false;
};

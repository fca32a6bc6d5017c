// Trust: which pages may use the page API, by their origin.
#include "trust/TrustPolicy.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <libpsl.h>
#include <memory>

namespace {

const QString kFileSite = QStringLiteral("file://");
const QString kSandboxedOrigin = QStringLiteral("null");

// The public suffix list, loaded once: Debian's current list, else the one built into libpsl.
const psl_ctx_t* publicSuffixList() {
    static const std::unique_ptr<psl_ctx_t, void (*)(psl_ctx_t*)> list(psl_latest(nullptr),
                                                                       psl_free);
    return list ? list.get() : psl_builtin();
}

// A host whose last label is all digits is an IPv4 address (QUrl has already normalised it).
bool isIpv4Address(const QString& host) {
    const QString lastLabel = host.section(u'.', -1);
    return !lastLabel.isEmpty() &&
           std::all_of(lastLabel.begin(), lastLabel.end(), [](QChar c) { return c.isDigit(); });
}

QString siteHost(const QString& host) {
    if (host.contains(u':')) return u'[' + host + u']'; // IPv6, which QUrl gives without brackets
    if (isIpv4Address(host) || host == QLatin1String("localhost")) return host;
    const psl_ctx_t* list = publicSuffixList();
    const QByteArray ascii = host.toUtf8();
    // Without a list, or for a host that is itself a public suffix, the whole host is the site:
    // stricter than the real site, never wider.
    const char* domain = list ? psl_registrable_domain(list, ascii.constData()) : nullptr;
    return domain ? QString::fromUtf8(domain) : host;
}

bool isTrustableScheme(const QString& site) {
    return site.startsWith(QLatin1String("http://")) ||
           site.startsWith(QLatin1String("https://")) || site == kFileSite;
}

} // namespace

QString TrustPolicy::siteOf(const QString& urlOrOrigin) {
    const QString text = urlOrOrigin.trimmed();
    if (text.isEmpty() || text == kSandboxedOrigin) return {};
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return {};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file")) return kFileSite;
    // Punycode form, so that a Unicode and an encoded spelling give the same site.
    const QString host = url.host(QUrl::EncodeUnicode).toLower();
    if (host.isEmpty()) return {};
    return scheme + QLatin1String("://") + siteHost(host);
}

QString TrustPolicy::originOf(const QString& urlOrOrigin) {
    const QString text = urlOrOrigin.trimmed();
    if (text.isEmpty() || text == kSandboxedOrigin) return {};
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return {};
    const QString scheme = url.scheme().toLower();
    QString host = url.host(QUrl::EncodeUnicode).toLower();
    if (host.isEmpty()) return {};
    if (host.contains(u':')) host = u'[' + host + u']';
    const int port = url.port();
    const bool defaultPort = (scheme == QLatin1String("http") && port == 80) ||
                             (scheme == QLatin1String("https") && port == 443);
    return scheme + QLatin1String("://") + host +
           (port < 0 || defaultPort ? QString() : u':' + QString::number(port));
}

void TrustPolicy::addTrustedUrl(const QString& url, bool allowFile) {
    const QString site = siteOf(url);
    if (!isTrustableScheme(site)) return;
    if (site == kFileSite && !allowFile) return;
    QMutexLocker lock(&m_mutex);
    m_registeredSites.insert(site);
}

void TrustPolicy::addProgramPage(const QString& url) {
    // The exact origin: its site may hold hosts the program does not answer itself, whose pages
    // (the browser's error pages among them) must not borrow its trust.
    const QString origin = originOf(url);
    if (origin.isEmpty()) return;
    QMutexLocker lock(&m_mutex);
    m_programOrigins.insert(origin);
}

QStringList TrustPolicy::setTrustedOrigins(const QString& configValue) {
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QSet<QString> sites;
    bool trustAll = false;
    QStringList unusable;
    for (const QString& entry : configValue.split(separators, Qt::SkipEmptyParts)) {
        if (entry == u'*') {
            trustAll = true;
            continue;
        }
        const QString site = siteOf(entry);
        if (isTrustableScheme(site))
            sites.insert(site);
        else
            unusable << entry;
    }
    QMutexLocker lock(&m_mutex);
    m_configuredSites = std::move(sites);
    m_trustAll = trustAll;
    return unusable;
}

bool TrustPolicy::isTrusted(const QString& origin) const {
    const QString text = origin.trimmed();
    // A sandboxed frame may hold any content, whatever its address says.
    if (text.isEmpty() || text == kSandboxedOrigin) return false;
    const QString site = siteOf(text);
    QMutexLocker lock(&m_mutex);
    if (m_programOrigins.contains(originOf(text))) return true;
    if (m_trustAll) return true;
    if (!isTrustableScheme(site)) return false;
    return m_registeredSites.contains(site) || m_configuredSites.contains(site);
}

/*
 * Checks how TrustPolicy decides whether a frame's origin may be trusted. siteOf() reduces an
 * address to scheme plus registrable domain, and trust given by addTrustedUrl() or
 * setTrustedOrigins() covers that whole site, whatever the port. addProgramPage() is narrower and
 * matches the exact origin, while file pages and "*" follow rules of their own. Opaque ("null")
 * and empty origins are refused throughout.
 */
#include "trust/TrustPolicy.h"

#include <gtest/gtest.h>

TEST(TrustPolicyTest, SiteIsSchemeAndRegistrableDomain) {
    const struct {
        QString input;
        QString site;
    } cases[] = {
        {"https://www.example.co.uk/path?q", "https://example.co.uk"},
        {"HTTPS://A.B.Example.CO.UK:8443", "https://example.co.uk"},
        {"http://sub.example.com", "http://example.com"},
        {"http://co.uk/", "http://co.uk"},              // itself a public suffix
        {"https://a.github.io", "https://a.github.io"}, // private registry suffix
        {"http://intranet/", "http://intranet"},
        {"http://127.0.0.1:8080", "http://127.0.0.1"},
        {"http://127.1/", "http://127.0.0.1"},
        {"http://[::1]:81/x", "http://[::1]"},
        {"http://localhost:3000", "http://localhost"},
        {"https://www.bücher.de/", "https://xn--bcher-kva.de"},
        {"file:///home/u/page.html", "file://"},
        {"file:", "file://"},
        {"null", ""},
        {"", ""},
        {"example.com", ""},
        {"http://", ""},
        {"http://a b/", ""},
        {"data:text/html,x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrustPolicy::siteOf(c.input), c.site) << c.input.toStdString();
}

TEST(TrustPolicyTest, TrustsOnlyFramesOfARegisteredOrConfiguredSite) {
    TrustPolicy policy;
    policy.addTrustedUrl("https://www.example.co.uk/start", false);
    policy.addTrustedUrl("http://127.0.0.1:8080/", false);
    policy.addTrustedUrl("http://sub.example.com/", false);
    policy.addTrustedUrl("file:///tmp/page.html", false);
    // The second argument admits file pages only; passing true does not make a custom scheme
    // trusted, as the last row shows.
    policy.addTrustedUrl("custom://anything/", true);
    // The return value lists the entries that name no site, so an empty list means that every
    // entry was accepted.
    const auto unusable = policy.setTrustedOrigins("https://partner.org");
    EXPECT_TRUE(unusable.isEmpty());

    const struct {
        QString origin;
        bool trusted;
    } cases[] = {
        {"https://a.example.co.uk", true},
        {"https://example.co.uk", true},
        {"http://example.co.uk", false}, // scheme is part of the site
        {"https://other.co.uk", false},
        {"https://example.com", false},
        {"http://www.example.com", true},
        {"http://127.0.0.1:9999", true}, // port ignored
        {"http://localhost:8080", false},
        {"https://login.partner.org", true},
        {"null", false},
        {"", false},
        {"file://", false}, // registered without allowFile
        {"custom://anything", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.isTrusted(c.origin), c.trusted) << c.origin.toStdString();
}

TEST(TrustPolicyTest, TheProgramsOwnPageIsTrustedByItsExactOrigin) {
    TrustPolicy policy;
    // The origin is compared with its port, and a missing port equals the scheme's default: ":443"
    // matches here but ":8443" does not. A site entry would also have let in evil.tessaro.invalid.
    policy.addProgramPage("https://tessaro.invalid/start");
    policy.addProgramPage("tessaro://start/");
    const struct {
        QString origin;
        bool trusted;
    } cases[] = {
        {"https://tessaro.invalid", true},
        {"https://tessaro.invalid:443", true},
        {"tessaro://start", true},
        // Other hosts of its site, other schemes and ports are other pages.
        {"https://evil.tessaro.invalid", false},
        {"http://tessaro.invalid", false},
        {"https://tessaro.invalid:8443", false},
        {"tessaro://other", false},
        {"null", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.isTrusted(c.origin), c.trusted) << c.origin.toStdString();
}

TEST(TrustPolicyTest, FilePagesOnlyWhenTypedOrConfigured) {
    TrustPolicy typed;
    // With true the same kind of address opens file pages, in contrast to the earlier test that
    // registers one with false and stays untrusted.
    typed.addTrustedUrl("file:///home/u/page.html", true);
    EXPECT_TRUE(typed.isTrusted("file://"));

    for (const QString& entry : {QString("file:"), QString("file://")}) {
        TrustPolicy configured;
        configured.setTrustedOrigins(entry);
        EXPECT_TRUE(configured.isTrusted("file://")) << entry.toStdString();
    }
}

TEST(TrustPolicyTest, TrustedOriginsListIsParsedAndReplaced) {
    TrustPolicy policy;
    const auto unusable =
        policy.setTrustedOrigins("  https://a.com,http://127.0.0.1:1 ,, \t b.com  https://c.org ");
    EXPECT_EQ(unusable, QStringList{"b.com"}); // no scheme: names no site
    EXPECT_TRUE(policy.isTrusted("https://www.a.com"));
    EXPECT_TRUE(policy.isTrusted("http://127.0.0.1:2"));
    EXPECT_TRUE(policy.isTrusted("https://c.org"));
    EXPECT_FALSE(policy.isTrusted("https://b.com"));

    // A second call replaces the configured list, so a.com loses its trust while c.org, named
    // again, keeps it.
    policy.setTrustedOrigins("https://c.org");
    EXPECT_FALSE(policy.isTrusted("https://www.a.com"));
    EXPECT_TRUE(policy.isTrusted("https://c.org"));
}

TEST(TrustPolicyTest, StarTrustsEveryPageButSandboxedFrames) {
    TrustPolicy policy;
    policy.setTrustedOrigins("https://a.com, *");
    for (const QString& origin : {QString("https://any.net"), QString("file://"),
                                  QString("http://10.0.0.1:5"), QString("custom://x")})
        EXPECT_TRUE(policy.isTrusted(origin)) << origin.toStdString();
    EXPECT_FALSE(policy.isTrusted("null"));
    EXPECT_FALSE(policy.isTrusted(""));

    // An empty list withdraws the star as well.
    policy.setTrustedOrigins("");
    EXPECT_FALSE(policy.isTrusted("https://any.net"));
}

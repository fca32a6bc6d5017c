#include "tokens/RunSecrets.h"

#include "tokens/TokenStore.h"

#include <QHash>
#include <gtest/gtest.h>
#include <thread>

namespace {

// An environment of the test's own that counts how often each variable is read.
struct FakeEnvironment {
    QHash<QString, QString> variables;
    QHash<QString, int> reads;

    RunSecrets::Environment lookup() {
        return [this](const QString& name) -> std::optional<QString> {
            ++reads[name];
            const auto it = variables.constFind(name);
            if (it == variables.cend()) return std::nullopt;
            return *it;
        };
    }
};

} // namespace

TEST(RunSecretsTest, EnvironmentTagsReadTheEnvironmentOnceAndBecomeTokensOfTheRun) {
    TokenStore tokens;
    tokens.loadFromBytes("env:PW=from token.txt\r\nuser=bob\r\n");
    FakeEnvironment environment{{{"PW", "p@ss w0rd"}, {"EMPTY", ""}}, {}};
    RunSecrets secrets(tokens, environment.lookup());

    secrets.readNamedVariables("login('<#env:PW>', '<#env:GONE>', __GV[\"env:QUOTED\"]) "
                               "<#user> env:BARE 'env:1X' 'env:MIXED\"");
    // Only tags and quoted names count: a bare word or a broken name is nobody's variable.
    QStringList read = environment.reads.keys();
    read.sort();
    EXPECT_EQ(read, (QStringList{"GONE", "PW", "QUOTED"}));
    EXPECT_EQ(secrets.tagValue("env:PW"), QString("p@ss w0rd"));
    EXPECT_EQ(secrets.tagValue("env:GONE"), std::nullopt);
    EXPECT_EQ(secrets.tagValue("USER"), QString("bob"));
    EXPECT_EQ(environment.reads.value("PW"), 1);
    EXPECT_EQ(environment.reads.value("GONE"), 1);
    // Pages see the environment's value, not a token.txt line that happens to share the name.
    EXPECT_EQ(tokens.value("env:PW"), QString("p@ss w0rd"));
    EXPECT_EQ(tokens.toFileBytes(), QByteArray("\xEF\xBB\xBF"
                                               "env:PW=from token.txt\r\nuser=bob\r\n"));
}

TEST(RunSecretsTest, MasksEveryValueInEveryFormAnEngineReportsIt) {
    TokenStore tokens;
    tokens.loadFromBytes("pw=from file\r\n");
    FakeEnvironment environment{{{"PW", "p@ss w0rd"}, {"EMPTY", ""}}, {}};
    RunSecrets secrets(tokens, environment.lookup());
    EXPECT_EQ(secrets.mask("nothing known yet: p@ss w0rd"), "nothing known yet: p@ss w0rd");

    secrets.environmentValue("PW");
    secrets.environmentValue("EMPTY");
    secrets.setToken("pw", "\u00e4rger");
    secrets.setToken("blank", "");
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"Chromium1AddressChange URL=http://a.test/?p=p%40ss%20w0rd",
         "Chromium1AddressChange URL=http://a.test/?p=<#env:PW>"},
        {"excmd.stepFail Error: wrong password p@ss w0rd", "excmd.stepFail Error: wrong password "
                                                           "<#env:PW>"},
        {"/%C3%A4rger/\u00e4rger", "/<#pw>/<#pw>"},
        // The file's value was never given by the run: it is no secret of this one.
        {"from file", "from file"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secrets.mask(QString::fromUtf8(c.text)).toStdString(), c.masked) << c.text;
    EXPECT_EQ(tokens.value("pw"), QString("\u00e4rger"));
    EXPECT_EQ(tokens.value("blank"), QString(""));
}

TEST(RunSecretsTest, MaskingIsSafeWhileAnotherThreadAddsSecrets) {
    TokenStore tokens;
    RunSecrets secrets(tokens, [](const QString& name) { return std::optional<QString>(name); });
    std::thread adder([&] {
        for (int i = 0; i < 200; ++i)
            secrets.environmentValue(QStringLiteral("SECRET_%1").arg(i));
    });
    for (int i = 0; i < 200; ++i)
        secrets.mask(QStringLiteral("a line about SECRET_%1").arg(i));
    adder.join();
    EXPECT_EQ(secrets.mask("SECRET_199!"), "<#env:SECRET_199>!");
}

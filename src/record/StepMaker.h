// Recording: what a person did in the page, turned into the command file's steps.
#pragma once

#include "script/Step.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class TokenStore;

// One thing a person did, as the page side reports it once its selector has been checked.
struct RecordedAction {
    enum class Kind {
        Address, // an address typed into the address bar; value: the address
        Input,   // the text of a field changed; field, selector, value, secret, hint
        Blur,    // a field lost the focus; field
        Click,   // selector
        Key,     // a key that does something (Enter); selector, value: the key's name
        Select,  // a drop-down's choice; selector, values
        Check,   // a checkbox or radio set; selector, checked
        Upload,  // files chosen for a file input; selector, values: their paths as written
        WaitFor, // the element to wait for; selector
        Picture, // value: the page's address
        Pdf,     // value: the page's address
    };
    Kind kind = Kind::Click;
    QString selector;
    QString field; // the page side's own key of the field, for typing
    QString value;
    QStringList values;
    bool checked = false;
    bool secret = false; // typed into a password field
    QString hint;        // the field's name or id: the name of its secret's token
    // The selector is a path through the page's layout: nothing else names the element alone.
    bool positional = false;
};

// Where the text typed into a password field goes.
enum class SecretStore {
    Tokens,      // the token store (token.txt), under a name of the field's
    Environment, // nowhere: the step names an environment variable to be set for the replay
};

// Turns actions into steps: a URL step for an address, one tessaro helper call for each other
// action, typing coalesced into one step per field when it loses the focus (or when anything
// else happens first), a step whose selector is a path through the page's layout under a
// comment that says so. A secret's text goes into the token store under a name of its own, or
// is kept only to give the same text the same variable, and the step names its tag.
// Navigations are not actions: a click's is waited for by the click.
class StepMaker {
public:
    explicit StepMaker(TokenStore& tokens, SecretStore secrets = SecretStore::Tokens)
        : m_tokens(tokens), m_secrets(secrets) {}

    // The steps that are complete once this action has happened, in order.
    QStringList take(const RecordedAction& action);
    // The steps of typing not yet ended by a blur (recording ends).
    QStringList finish();
    // True once since a secret went into the token store (token.txt is then due).
    bool takeTokensChanged();
    // Why actions since the last call wrote no step (a line that would not read back as the
    // step it means), each once.
    QStringList takeRefused();
    // The environment variables the steps so far name for secrets, in order of first use.
    QStringList environmentNames() const;

private:
    struct Typing {
        QString field;
        QString selector;
        QString value;
        bool secret = false;
        QString hint;
        bool positional = false;
    };
    void add(QStringList& steps, const QString& line, StepKind kind, const QStringList& tags = {});
    void typeStep(QStringList& steps, const Typing& typing);
    QString tokenFor(const Typing& typing);
    QString variableFor(const Typing& typing);
    QStringList flush(const QString& onlyField = {});
    QString fileName(const QString& address);

    TokenStore& m_tokens;
    SecretStore m_secrets;
    // Environment variables named so far and the text typed for each, in order; in memory only.
    QList<QPair<QString, QString>> m_variables;
    QList<Typing> m_typing;
    QSet<QString> m_fileNames;
    QStringList m_refused;
    bool m_tokensChanged = false;
};

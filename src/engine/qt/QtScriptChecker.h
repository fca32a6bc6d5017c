// Compiles scripts in a blank Qt WebEngine page kept in memory (for --check).
#pragma once

#include "engine/ScriptChecker.h"

#include <QObject>

class QWebEnginePage;
class QWebEngineProfile;

// Compiles scripts in a blank page of a profile kept in memory: nothing runs, nothing is
// written to the run folder.
class QtScriptChecker : public QObject, public ScriptChecker {
    Q_OBJECT
public:
    explicit QtScriptChecker(QObject* parent = nullptr);
    ~QtScriptChecker() override;
    void checkScripts(const QStringList& scripts,
                      std::function<void(const QStringList& errors)> done) override;

private:
    QWebEngineProfile* m_profile;
    QWebEnginePage* m_page;
};

// The interface of what compiles scripts without running them (for --check).
#pragma once

#include <QStringList>
#include <functional>

// Tells whether scripts compile, without running any of them.
class ScriptChecker {
public:
    virtual ~ScriptChecker() = default;
    // done gets one entry per script: the engine's message when it does not compile, else "";
    // no entries at all when the engine could not check them.
    virtual void checkScripts(const QStringList& scripts,
                              std::function<void(const QStringList& errors)> done) = 0;
};

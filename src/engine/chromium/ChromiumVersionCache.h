// Remembers which version an installed browser program is, so that a run need not start the
// program a second time (with --version) beside the browser itself only to read it.
#pragma once

#include <QString>
#include <optional>

// What tells one installed program from another: its real path, file, size and change time.
// An upgrade replaces the file, so its identity changes with it. Empty when it cannot be read.
QString programIdentity(const QString& program);

// The user's cache of versions ($XDG_CACHE_HOME/tessaro/chromium-versions, else ~/.cache/…).
QString chromiumVersionCacheFile();

// The version remembered for identity in cacheFile, if any. A missing or damaged file is none.
std::optional<QString> cachedChromiumVersion(const QString& cacheFile, const QString& identity);

// Remembers version for identity, keeping the few programs seen last. A cache that cannot be
// written costs only the next run's --version: false says so, and nothing else happens.
bool rememberChromiumVersion(const QString& cacheFile, const QString& identity,
                             const QString& version);

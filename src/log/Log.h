// The run log: the status bar's latest text, the day's log file (log/yyyymmdd.txt) and what
// reaches standard error.
#pragma once

#include <QString>

// Where components report progress, engine events and errors ("NAME - Error MESSAGE"). Writing
// never fails towards the caller and is safe from any thread.
class Log {
public:
    virtual ~Log() = default;
    virtual void write(const QString& text) = 0;
};

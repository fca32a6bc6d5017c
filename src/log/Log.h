// The interface the program writes its log lines through.
#pragma once

#include <QString>

// Where components report progress, engine events and errors ("NAME - Error MESSAGE"). Writing
// never fails towards the caller and is safe from any thread.
class Log {
public:
    virtual ~Log() = default;
    virtual void write(const QString& text) = 0;
};

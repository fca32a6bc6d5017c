// The program's error type: a message meant for the log.
#pragma once

#include <QString>
#include <stdexcept>

// The one exception type of the program; handlers report it as "<Name> - Error " + message.
class TessaroError : public std::runtime_error {
public:
    explicit TessaroError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Message text of any caught exception, for the "- Error " reports.
inline QString errorText(const std::exception& e) {
    if (auto* t = dynamic_cast<const TessaroError*>(&e)) return t->message();
    return QString::fromUtf8(e.what());
}

#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The failures that handlers raise and the default error report shows.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &message) : m_message(message), m_what(message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// A failure of the socket layer ("Windows socket error: ...", "Can't create new socket", ...).
class ESocketError final : public Exception
{
public:
    using Exception::Exception;
};

// A silent abort: ends a handler without any report.
class EAbort final : public Exception
{
public:
    using Exception::Exception;
};

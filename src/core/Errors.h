#pragma once

#include <QString>

#include <exception>

// Errors raised inside the core carry a message text; their class name appears in log lines,
// so each kind names itself.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &message) : m_message(message), m_utf8(message.toUtf8()) {}

    QString message() const { return m_message; }
    virtual QString className() const { return QStringLiteral("Exception"); }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

#define WATTROVE_DECLARE_ERROR(Name)                                                                         \
    class Name : public Exception                                                                            \
    {                                                                                                        \
    public:                                                                                                  \
        using Exception::Exception;                                                                          \
        QString className() const override { return QStringLiteral(#Name); }                                 \
    };

// A text that does not convert to the number or truth value asked for.
WATTROVE_DECLARE_ERROR(EConvertError)
// An XML answer that does not parse.
WATTROVE_DECLARE_ERROR(EXmlError)
// A JSON answer that does not parse or lacks a member.
WATTROVE_DECLARE_ERROR(EJsonError)
// The HTTP transport failed: no connection, a time-out, an abort, a status of 500 or more.
WATTROVE_DECLARE_ERROR(ETransportError)
// A login was due while the router still blocks login attempts; nothing was sent.
WATTROVE_DECLARE_ERROR(ELoginBlocked)
// The router does not know the command (it answers 400, as firmware without it does).
WATTROVE_DECLARE_ERROR(EUnsupported)
// The database engine reported an error.
WATTROVE_DECLARE_ERROR(ESQLiteError)
// An INI file could not be written.
WATTROVE_DECLARE_ERROR(EIniError)

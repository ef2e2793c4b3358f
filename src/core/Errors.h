#pragma once

#include <QMetaType>
#include <QString>

#include <exception>
#include <optional>
#include <utility>
#include <variant>

// What failed, for code to test. The log prints each kind by the name it has always had there
// (errorKindName), so users' log readers keep working.
enum class ErrorKind
{
    General,              // "Exception"
    Conversion,           // a text that does not convert to the number or truth value asked for
    Xml,                  // an XML answer that does not parse
    Json,                 // a JSON answer that does not parse or lacks a member
    Transport,            // no connection, a time-out, an abort, a status of 500 or more
    LoginBlocked,         // a login was due while the router still blocks login attempts; nothing sent
    Unsupported,          // the router does not know the command (it answers 400)
    CertificateUntrusted, // the router's certificate is not trusted; nothing sent
    PasswordNeeded,       // a login needs a password and none is set; nothing sent
    Sqlite,               // the database engine reported an error
    Ini,                  // an INI file could not be read or written
    FileMissing,          // a file that has to be there is not (the database on an unplugged disk)
    File,                 // a file or folder could not be made, written or removed
    Lock,                 // the database's lock file is held by another process or cannot be made
};

Q_DECLARE_METATYPE(ErrorKind)

// "EXmlError" and so on: the kind's name in log lines.
QString errorKindName(ErrorKind kind);

// An error as a value: its kind and what failed, in words.
struct Error
{
    ErrorKind kind = ErrorKind::General;
    QString message;

    QString kindName() const { return errorKindName(kind); }
    bool is(ErrorKind k) const { return kind == k; }
};

// A value or the error that kept it from being made.
template<typename T>
class Result
{
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Error error) : m_state(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }
    const T &value() const & { return std::get<T>(m_state); }
    T &value() & { return std::get<T>(m_state); }
    // Of a temporary, the value itself: a loop over call().value() keeps what it goes through.
    T value() && { return std::get<T>(std::move(m_state)); }
    const Error &error() const { return std::get<Error>(m_state); }
    // The value, or the fallback where there is none: for readers to whom a failure shows as nothing.
    T valueOr(T fallback = T()) const & { return ok() ? value() : fallback; }
    T valueOr(T fallback = T()) && { return ok() ? std::get<T>(std::move(m_state)) : fallback; }

private:
    std::variant<T, Error> m_state;
};

// Success without a value, or an error.
template<>
class Result<void>
{
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return *m_error; }

private:
    std::optional<Error> m_error;
};

// Inside a unit an error may travel as an exception; the unit's edge turns it into an Error.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &message, ErrorKind kind = ErrorKind::General)
        : m_error{kind, message}, m_utf8(message.toUtf8())
    {
    }

    QString message() const { return m_error.message; }
    ErrorKind kind() const { return m_error.kind; }
    QString className() const { return m_error.kindName(); }
    const Error &error() const { return m_error; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    Error m_error;
    QByteArray m_utf8;
};

#define WATTROVE_DECLARE_ERROR(Name, Kind)                                                                   \
    class Name : public Exception                                                                            \
    {                                                                                                        \
    public:                                                                                                  \
        explicit Name(const QString &message) : Exception(message, ErrorKind::Kind) {}                       \
    };

WATTROVE_DECLARE_ERROR(EConvertError, Conversion)
WATTROVE_DECLARE_ERROR(EXmlError, Xml)
WATTROVE_DECLARE_ERROR(EJsonError, Json)
WATTROVE_DECLARE_ERROR(ETransportError, Transport)
WATTROVE_DECLARE_ERROR(ELoginBlocked, LoginBlocked)
WATTROVE_DECLARE_ERROR(EUnsupported, Unsupported)
WATTROVE_DECLARE_ERROR(ESQLiteError, Sqlite)
WATTROVE_DECLARE_ERROR(EIniError, Ini)

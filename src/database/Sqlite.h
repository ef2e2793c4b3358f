#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <functional>

struct sqlite3;
struct sqlite3_stmt;

// A thin RAII layer over the SQLite C API: a connection, and statements prepared on it.
// Engine failures are raised as sqlite::Error; the connection's error handler sees each one
// first, so that its owner can log it before the operation that failed does.
namespace sqlite {

// ESQLiteError with the engine's result code, so callers can tell a lost file from a bad query.
class Error : public ESQLiteError
{
public:
    Error(const QString &message, int code) : ESQLiteError(message), m_code(code) {}
    int code() const { return m_code; } // extended result code; 0 when not from the engine

private:
    int m_code;
};

class Connection
{
public:
    // initiator: class name of the object that ran the statement; code: extended result code.
    using ErrorHandler = std::function<void(const QString &initiator, const QString &message, int code)>;

    static QString className() { return QStringLiteral("sqlite::Connection"); }

    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // flags as for sqlite3_open_v2; raises on failure and leaves the connection closed.
    void open(const QString &fileName, int flags);
    // Every statement of this connection must be destroyed first.
    void close();
    // Closes without a report, rolling back an open transaction: for a connection given up.
    void abandon();
    bool isOpen() const { return m_db != nullptr; }
    QString fileName() const { return m_fileName; }
    sqlite3 *handle() const { return m_db; }

    // Runs one or more statements that return no rows of interest.
    void exec(const QString &sql);
    // The same, without raising or reporting: for settings whose failure changes nothing essential.
    bool tryExec(const QString &sql);
    // True while an explicit transaction is open.
    bool inTransaction() const;
    // True when the file it opened was deleted or renamed since: what is written then is lost.
    bool fileHasMoved() const;

    void setErrorHandler(ErrorHandler handler) { m_errorHandler = std::move(handler); }

    // Reports the engine's last error for `code` to the handler and raises it.
    [[noreturn]] void raise(const QString &initiator, int code) const;
    [[noreturn]] void raise(const QString &initiator, int code, const QString &message) const;

private:
    sqlite3 *m_db = nullptr;
    QString m_fileName;
    ErrorHandler m_errorHandler;
};

class Statement
{
public:
    static QString className() { return QStringLiteral("sqlite::Statement"); }

    // Prepares sql; persistent marks a statement that is kept for many runs.
    Statement(Connection &connection, const QString &sql, bool persistent = false);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameters are numbered from 1.
    int parameterCount() const;
    void bind(int index, const QString &value);
    void bind(int index, double value);
    void bind(int index, qint64 value);
    void bindNull(int index);
    void bindBlob(int index, const QByteArray &value);
    // QString, floating-point, integer or null; anything else is bound as its text.
    void bind(int index, const QVariant &value);

    // Moves to the next row: true when there is one, false at the end.
    bool step();
    // Runs the statement to its end and makes it ready for the next run.
    void execute();
    // Back to before the first row; the bound values stay.
    void reset();

    int columnCount() const;
    QString columnName(int index) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL of the current row.
    int columnType(int index) const;
    QString columnText(int index) const;
    // The text as the engine holds it, valid until the statement moves on.
    QByteArrayView columnUtf8(int index) const;
    double columnDouble(int index) const;
    qint64 columnInt64(int index) const;
    // A copy of the bytes of a BLOB (or text) column.
    QByteArray columnBlob(int index) const;

private:
    void check(int rc) const;

    Connection &m_connection;
    sqlite3_stmt *m_stmt = nullptr;
};

} // namespace sqlite

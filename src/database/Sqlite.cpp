/*
 * Wraps an SQLite connection and its prepared statements so that engine result codes become
 * exceptions and handles are released by destructors. Failures that are reported end in
 * Connection::raise, which calls the error handler and then throws; a Statement raises through the
 * connection it was prepared on, so that connection must outlive it. A statement's life runs from
 * preparing through binding and stepping to reading the current row's columns, and a reset makes
 * it ready for another run.
 */
#include "database/Sqlite.h"

#include <sqlite3.h>

namespace sqlite {

Connection::~Connection()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

void Connection::open(const QString &fileName, int flags)
{
    if (m_db)
        close();
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(fileName.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        // A failed open can still leave a handle to release, and the message is copied out first
        // because it belongs to that handle.
        sqlite3_close_v2(db);
        raise(className(), rc, message);
    }
    sqlite3_extended_result_codes(db, 1);
    m_db = db;
    m_fileName = fileName;
}

void Connection::close()
{
    if (!m_db)
        return;
    // sqlite3_close refuses with SQLITE_BUSY while a statement is not finalized. The handle is
    // then kept, so the connection stays open and the error text can still be read from it.
    const int rc = sqlite3_close(m_db);
    if (rc != SQLITE_OK)
        raise(className(), rc);
    m_db = nullptr;
    m_fileName.clear();
}

void Connection::abandon()
{
    // Unlike sqlite3_close, this accepts unfinalized statements: the engine frees the connection
    // once the last of them is finalized, so the pointer can be dropped at once.
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_fileName.clear();
}

void Connection::exec(const QString &sql)
{
    if (!m_db)
        raise(className(), SQLITE_MISUSE, QStringLiteral("no database is open"));
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        raise(className(), rc);
}

bool Connection::tryExec(const QString &sql)
{
    return m_db && sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Connection::inTransaction() const
{
    // BEGIN switches autocommit off until the commit or rollback, so 0 means that a transaction is
    // open.
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}

bool Connection::fileHasMoved() const
{
    int moved = 0;
    // When the file control is not supported or fails, the answer is false, the same as for a file
    // still in place.
    return m_db && sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
}

void Connection::raise(const QString &initiator, int code) const
{
    raise(initiator, code,
          m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(code)));
}

void Connection::raise(const QString &initiator, int code, const QString &message) const
{
    if (m_errorHandler)
        m_errorHandler(initiator, message, code);
    throw Error(message, code);
}

Statement::Statement(Connection &connection, const QString &sql, bool persistent) : m_connection(connection)
{
    if (!connection.isOpen())
        connection.raise(className(), SQLITE_MISUSE, QStringLiteral("no database is open"));
    const QByteArray text = sql.toUtf8();
    const unsigned int flags = persistent ? SQLITE_PREPARE_PERSISTENT : 0;
    // The null tail pointer means that only the first statement in sql is compiled; text after it
    // is ignored.
    const int rc =
        sqlite3_prepare_v3(connection.handle(), text.constData(), int(text.size()), flags, &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        // A constructor that throws gets no destructor call, so the cleanup happens here.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        connection.raise(className(), rc);
    }
    if (!m_stmt) // only blanks or comments
        connection.raise(className(), SQLITE_MISUSE, QStringLiteral("the statement is empty"));
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::check(int rc) const
{
    // Binding fails with SQLITE_RANGE for an index outside the parameters, and with SQLITE_MISUSE
    // when the statement was stepped and not reset.
    if (rc != SQLITE_OK)
        m_connection.raise(className(), rc);
}

int Statement::parameterCount() const
{
    return sqlite3_bind_parameter_count(m_stmt);
}

void Statement::bind(int index, const QString &value)
{
    const QByteArray text = value.toUtf8();
    // SQLITE_TRANSIENT makes the engine copy the bytes, since text is gone when this returns.
    check(sqlite3_bind_text(m_stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT));
}

void Statement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_stmt, index, value));
}

void Statement::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_stmt, index, value));
}

void Statement::bindBlob(int index, const QByteArray &value)
{
    check(sqlite3_bind_blob64(m_stmt, index, value.constData(), sqlite3_uint64(value.size()),
                              SQLITE_TRANSIENT));
}

void Statement::bindNull(int index)
{
    check(sqlite3_bind_null(m_stmt, index));
}

void Statement::bind(int index, const QVariant &value)
{
    // Tested before the type, because a null variant of a numeric type would convert to 0 and be
    // bound as a number instead of NULL.
    if (value.isNull()) {
        bindNull(index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        bind(index, value.toDouble());
        break;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        // A bool is bound as 0 or 1.
        bind(index, value.toLongLong());
        break;
    default:
        bind(index, value.toString());
        break;
    }
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The message belongs to this failure only until the statement is reset.
    const QString message = QString::fromUtf8(sqlite3_errmsg(m_connection.handle()));
    // Resetting ends the failed run, so the statement can be bound and stepped again by whoever
    // catches the error.
    sqlite3_reset(m_stmt);
    m_connection.raise(className(), rc, message);
}

void Statement::execute()
{
    while (step()) {
    }
    // Ends the run but keeps the bound values; when step raises instead, it has already reset the
    // statement.
    sqlite3_reset(m_stmt);
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int index) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, index));
}

int Statement::columnType(int index) const
{
    return sqlite3_column_type(m_stmt, index);
}

QString Statement::columnText(int index) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, index));
    // The length is asked after the text, because fetching the text may convert the value: an
    // integer 1250 becomes four bytes. NULL gives a null pointer with length 0, hence an empty
    // string.
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, index));
}

QByteArrayView Statement::columnUtf8(int index) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, index));
    return QByteArrayView(text, sqlite3_column_bytes(m_stmt, index));
}

QByteArray Statement::columnBlob(int index) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, index));
    return QByteArray(data, sqlite3_column_bytes(m_stmt, index));
}

double Statement::columnDouble(int index) const
{
    return sqlite3_column_double(m_stmt, index);
}

qint64 Statement::columnInt64(int index) const
{
    return sqlite3_column_int64(m_stmt, index);
}

} // namespace sqlite

#include "database/ReadConnection.h"

#include "core/Errors.h"
#include "core/TextLog.h"
#include "database/DataQuery_p.h"
#include "database/EnergyDatabase.h"
#include "database/Sqlite.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <limits>

struct ReadConnection::Private
{
    // Declared before the query, so that it outlives the query's statement.
    sqlite::Connection connection;
    DataQuery query;
    TextLog *log = nullptr;
    bool exclusive = false;
    // What the last failure said; a query on a connection that did not open tells it.
    QString lastFailure;

    Error fail(const Exception &e)
    {
        lastFailure = e.message();
        if (log)
            log->add(e.className() + QStringLiteral("\r\n") + e.message());
        return e.error();
    }
};

ReadConnection::ReadConnection() : d(std::make_unique<Private>())
{
}

ReadConnection::~ReadConnection()
{
    close();
}

void ReadConnection::setLog(TextLog *log)
{
    d->log = log;
}

Result<void> ReadConnection::open(const QString &fileName, bool exclusive)
{
    const QString path = QFileInfo(fileName).absoluteFilePath();
    if (d->connection.isOpen() && d->connection.fileName() == path && d->exclusive == exclusive &&
        !d->connection.fileHasMoved())
        return {};
    close();
    d->lastFailure.clear();
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) {
        d->lastFailure = QStringLiteral("Database file not found: \"%1\"").arg(fileName);
        return Error{ErrorKind::FileMissing, d->lastFailure};
    }
    // A cache of its own, so that its locks are its own and not the recording connection's. Holding
    // the file takes a connection that may write, though nothing is written through it.
    const int flags = (exclusive ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_PRIVATECACHE |
                      SQLITE_OPEN_NOMUTEX;
    try {
        d->connection.open(path, flags);
        sqlite3_busy_timeout(d->connection.handle(), 2000);
        if (exclusive)
            d->connection.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"));
        // Opening reads nothing: this proves the file a database and, held exclusively, takes the lock.
        sqlite::Statement probe(d->connection, QStringLiteral("SELECT count(*) FROM sqlite_schema"));
        probe.step();
    } catch (const Exception &e) {
        d->connection.abandon();
        return d->fail(e);
    }
    d->exclusive = exclusive;
    return {};
}

void ReadConnection::close()
{
    d->query.d->clear();
    // Closing releases whatever lock the connection holds, the exclusive one too.
    d->connection.abandon();
    d->exclusive = false;
}

bool ReadConnection::isOpen() const
{
    return d->connection.isOpen();
}

bool ReadConnection::isExclusive() const
{
    return d->connection.isOpen() && d->exclusive;
}

DataQuery *ReadConnection::query(const QString &sql, const QVariantList &params)
{
    DataQuery::Private &q = *d->query.d;
    q.clear();
    try {
        if (!d->connection.isOpen())
            throw ESQLiteError(d->lastFailure.isEmpty() ? QStringLiteral("The database is not open")
                                                        : d->lastFailure);
        q.run(d->connection, sql, params);
    } catch (const Exception &e) {
        q.clear();
        d->fail(e);
    }
    return &d->query;
}

quint32 ReadConnection::rowCount(const QString &tableName)
{
    try {
        if (!d->connection.isOpen())
            return 0;
        sqlite::Statement s(d->connection, QStringLiteral("SELECT count(*) FROM ") +
                                               EnergyDatabase::quoteIdentifier(tableName));
        if (!s.step())
            return 0;
        return quint32(qBound<qint64>(0, s.columnInt64(0), std::numeric_limits<quint32>::max()));
    } catch (const Exception &e) {
        d->fail(e);
        return 0;
    }
}

sqlite::Connection &ReadConnection::connection()
{
    return d->connection;
}

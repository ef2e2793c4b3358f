#include "database/EnergyDatabase.h"

#include "core/Errors.h"
#include "core/TextLog.h"
#include "database/DataQuery_p.h"
#include "database/EnergyLedger.h"
#include "database/ReadingColumns.h"
#include "database/Sqlite.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <sqlite3.h>

#include <limits>
#include <map>


namespace {

const QString CRLF = QStringLiteral("\r\n");

// The user's long time format without the time zone, which the log lines do not carry.
QString longTimeFormat(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        result += c;
    }
    return result.simplified();
}

// The current local date and time in the user's short date and long time format.
QString logStamp()
{
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(now.time(), longTimeFormat(locale));
}

// Digits with at most one decimal separator `point` and an optional leading minus: the form the
// polling cycle hands over.
bool isPlainReading(const QString &text, QChar point)
{
    int i = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    bool digits = false;
    bool pointSeen = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits = true;
        else if (c == point && !pointSeen)
            pointSeen = true;
        else
            return false;
    }
    return digits;
}

// A value as a person types it: a number in the user's number format.
double readingToDouble(const QString &text)
{
    // The system locale's parser asks the system for its symbols at every call, which cost more than
    // storing the row; a plain reading reads the same with the C locale's parser.
    const QLocale locale;
    const QString point = locale.decimalPoint();
    if (point.size() == 1 && isPlainReading(text, point.at(0))) {
        QString plain = text;
        plain.replace(point.at(0), QLatin1Char('.'));
        bool ok = false;
        const double value = QLocale::c().toDouble(plain, &ok);
        if (ok)
            return value;
    }
    bool ok = false;
    const double value = locale.toDouble(text, &ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return value;
}

// What createIfMissing finds at a path that exists: a file is what it wants.
Result<void> existingFile(const QString &fileName)
{
    if (QFileInfo(fileName).isFile())
        return {};
    return Error{ErrorKind::FileMissing, QStringLiteral("%1 is not a file").arg(fileName)};
}

QString fileMovedMessage()
{
    return QStringLiteral("The database file was moved or deleted");
}

// Failures after which the file under the connection is gone or no longer what it opened.
bool meansConnectionLost(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_NOTADB ||
           code == SQLITE_READONLY_DBMOVED;
}

// "\"Date\"<separator>\"Time\"<separator>..., in the table's order.
QString quotedColumns(const QString &separator)
{
    QStringList quoted;
    for (const QString &column : ReadingColumn::all())
        quoted << QLatin1Char('"') + column + QLatin1Char('"');
    return quoted.join(separator);
}

QString tableDefinition(const QString &name)
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
        .arg(EnergyDatabase::quoteIdentifier(name), ReadingColumn::definitions());
}

// The chart reads one device's rows of a span of days; this index spares it a scan of all rows.
QString readingsIndexName(const QString &table)
{
    return table + QStringLiteral("_DevID_Date_Time");
}

QString indexDefinition(const QString &table)
{
    return QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (\"%3\", \"%4\", \"%5\")")
        .arg(EnergyDatabase::quoteIdentifier(readingsIndexName(table)),
             EnergyDatabase::quoteIdentifier(table), ReadingColumn::DevID, ReadingColumn::Date,
             ReadingColumn::Time);
}

bool schemaHolds(sqlite::Connection &connection, const QString &type, const QString &name)
{
    sqlite::Statement probe(
        connection, QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = ? AND name = ? COLLATE NOCASE"));
    probe.bind(1, type);
    probe.bind(2, name);
    return probe.step();
}

// This Wattrove leaves a file's user_version as it finds it (older programs read these files); a newer
// one that lays the file out in a way this one cannot keep whole marks it with a user_version above
// the ledger layouts this one knows.
constexpr qint64 FileVersion = EnergyLedger::SchemaVersion;

// Opens a file with the program's connection settings and proves that it is an SQLite database:
// opening alone reads nothing, and a file that is not one must be refused before anything is written.
void openDatabase(sqlite::Connection &connection, const QString &fileName, bool create, bool exclusive)
{
    // One thread uses a connection at a time, so the engine's per-call locking is only cost.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_SHAREDCACHE | SQLITE_OPEN_NOMUTEX;
    if (create)
        flags |= SQLITE_OPEN_CREATE;
    // By its absolute path, so that the check for a moved file does not depend on the working folder.
    connection.open(QFileInfo(fileName).absoluteFilePath(), flags);
    try {
        sqlite3_busy_timeout(connection.handle(), 2000);
        connection.exec(exclusive ? QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")
                                  : QStringLiteral("PRAGMA locking_mode = NORMAL"));
        {
            sqlite::Statement probe(connection, QStringLiteral("SELECT count(*) FROM sqlite_schema"));
            probe.step();
        }
        // Before anything is written: a newer Wattrove's file may hold tables this one would damage.
        {
            sqlite::Statement version(connection, QStringLiteral("PRAGMA user_version"));
            const qint64 fileVersion = version.step() ? version.columnInt64(0) : 0;
            if (fileVersion > FileVersion)
                throw ESQLiteError(
                    QStringLiteral("The database \"%1\" was written by a newer version of Wattrove "
                                   "(file version %2; this one knows up to %3); it is left "
                                   "unchanged")
                        .arg(fileName)
                        .arg(fileVersion)
                        .arg(FileVersion));
        }
        // A write-ahead log keeps the file whole when the program or the machine stops mid-write.
        // Where it cannot be switched on (a read-only file), the file's own rollback journal is as safe.
        connection.tryExec(QStringLiteral("PRAGMA journal_mode = WAL"));
        connection.tryExec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    } catch (...) {
        connection.abandon();
        throw;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

struct EnergyDatabase::Private
{
    // Declared before the statements, so that it outlives them.
    sqlite::Connection fConnection;
    // Prepared once per table name and kept while the connection stays open.
    std::map<QString, std::unique_ptr<sqlite::Statement>> insertStatements;
    DataQuery fDataQuery;
    std::unique_ptr<EnergyLedger> ledger;

    QString databaseFile;
    QStringList fFields;
    QString fTableName;
    TextLog *fLog = nullptr;
    bool fExclusive = false;
    bool createsLedger = true;

    bool opening = false;
    bool indexMissing = false;
    bool buildingIndex = false;
    // A connection whose file was lost; the next Open gives it up and tries to connect again.
    bool lost = false;
    // "Database file not found!" was shown and the file has not been seen since.
    bool missingReported = false;
    NoticeHandler notice;
    QString lostInitiator;
    QString lostMessage;

    void tell(const DatabaseNotice &message)
    {
        if (notice)
            notice(message);
    }

    void add(const QString &entry)
    {
        if (fLog)
            fLog->add(entry);
    }
    void addEvent(const QString &text) { add(logStamp() + QLatin1Char(':') + CRLF + text); }
    void addFailure(const Exception &e) { add(e.className() + CRLF + e.message()); }
    void addStampedFailure(const Exception &e)
    {
        add(logStamp() + QLatin1Char(':') + e.className() + CRLF + e.message());
    }

    void onError(const QString &initiator, const QString &message, int code)
    {
        addEvent(QStringLiteral("OnError: Sender=") + sqlite::Connection::className() +
                 QStringLiteral(" Initi=") + initiator + QStringLiteral("Exception: ") + message);
        if (!opening && fConnection.isOpen() && meansConnectionLost(code))
            markLost(initiator, message);
    }

    void markLost(const QString &initiator, const QString &message)
    {
        if (lost)
            return;
        lost = true;
        lostInitiator = initiator;
        lostMessage = message;
        addEvent(QStringLiteral("OnLost: Sender=") + sqlite::Connection::className());
    }

    void dropStatements()
    {
        fDataQuery.d->clear();
        insertStatements.clear();
        if (ledger)
            ledger->connectionClosed();
    }

    void openConnection(bool create)
    {
        opening = true;
        try {
            openDatabase(fConnection, databaseFile, create, fExclusive);
        } catch (...) {
            opening = false;
            throw;
        }
        opening = false;
    }

    // Only looked at: a build on an old file of millions of rows takes minutes, which no caller of
    // open() can wait for. A failure to look costs only speed and is logged.
    void lookForIndex(const QString &table)
    {
        indexMissing = false;
        if (table.isEmpty())
            return;
        try {
            indexMissing = schemaHolds(fConnection, QStringLiteral("table"), table) &&
                           !schemaHolds(fConnection, QStringLiteral("index"), readingsIndexName(table));
        } catch (const Exception &e) {
            addFailure(e);
        }
    }

    sqlite::Statement &insertStatement(const QString &table)
    {
        auto it = insertStatements.find(table);
        if (it != insertStatements.end())
            return *it->second;
        if (insertStatements.size() >= 8) // only a few tables are ever written; stay bounded all the same
            insertStatements.clear();
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                                .arg(quoteIdentifier(table), quotedColumns(QStringLiteral(", ")));
        auto statement = std::make_unique<sqlite::Statement>(fConnection, sql, true);
        return *insertStatements.emplace(table, std::move(statement)).first->second;
    }
};

namespace {

RowValues convertReading(const QString &Volt, const QString &Power, const QString &Current,
                         const QString &Temp)
{
    return {readingToDouble(Volt), readingToDouble(Power), readingToDouble(Current), readingToDouble(Temp)};
}

void bindRow(sqlite::Statement &s, const QString &Date, const QString &Time, const RowValues &r,
             const QString &AIN, quint8 DevID)
{
    s.bind(1, Date);
    s.bind(2, Time);
    s.bind(3, r.volt);
    s.bind(4, r.power);
    s.bind(5, r.energy);
    s.bind(6, r.temp);
    s.bind(7, AIN);
    s.bind(8, qint64(DevID));
}

} // namespace

EnergyDatabase::EnergyDatabase() : d(std::make_unique<Private>())
{
    d->ledger = std::make_unique<EnergyLedger>(d->fConnection, [this] { return open().ok(); });
    d->fConnection.setErrorHandler([this](const QString &initiator, const QString &message, int code) {
        d->onError(initiator, message, code);
    });
}

EnergyDatabase::~EnergyDatabase()
{
    try {
        if (!close())
            d->fConnection.abandon();
    } catch (...) {
        d->fConnection.abandon();
    }
}

QString EnergyDatabase::fileName() const
{
    return d->databaseFile;
}

void EnergyDatabase::setFileName(const QString &fileName)
{
    if (fileName == d->databaseFile)
        return;
    // The open connection belongs to the old file; kept open, a "Create table" or the next
    // cycle would work on the file the user just moved away from.
    close();
    d->databaseFile = fileName;
    d->missingReported = false;
}

QString EnergyDatabase::tableName() const
{
    return d->fTableName;
}

void EnergyDatabase::setTableName(const QString &tableName)
{
    d->fTableName = tableName;
}

QStringList EnergyDatabase::fieldList() const
{
    return d->fFields;
}

TextLog *EnergyDatabase::log() const
{
    return d->fLog;
}

void EnergyDatabase::setLog(TextLog *log)
{
    d->fLog = log;
    d->ledger->setLog(log);
}

void EnergyDatabase::setNoticeHandler(NoticeHandler handler)
{
    d->notice = std::move(handler);
}

EnergyDatabase::NoticeHandler EnergyDatabase::noticeHandler() const
{
    return d->notice;
}

bool EnergyDatabase::isExclusive() const
{
    return d->fExclusive;
}

void EnergyDatabase::setExclusive(bool Value)
{
    d->fExclusive = Value;
}

bool EnergyDatabase::isOpen() const
{
    return d->fConnection.isOpen();
}

bool EnergyDatabase::isIndexMissing() const
{
    return d->indexMissing;
}

bool EnergyDatabase::isBuildingIndex() const
{
    return d->buildingIndex;
}

void EnergyDatabase::setBuildingIndex(bool building)
{
    d->buildingIndex = building;
}

void EnergyDatabase::indexBuilt()
{
    d->indexMissing = false;
}

Result<EnergyDatabase::IndexBuild>
EnergyDatabase::buildIndex(const QString &fileName, const QString &table,
                           const std::function<bool(int percent)> &progress)
{
    sqlite::Connection connection;
    try {
        // A private cache: a connection sharing the program's cache would lock the program's readers
        // out of the schema for the whole build.
        connection.open(QFileInfo(fileName).absoluteFilePath(),
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX);
        // The program's connection may be just committing a cycle's rows.
        sqlite3_busy_timeout(connection.handle(), 10000);
        if (!schemaHolds(connection, QStringLiteral("table"), table) ||
            schemaHolds(connection, QStringLiteral("index"), readingsIndexName(table))) {
            connection.close();
            return IndexBuild::Present;
        }
        // The highest rowid stands for the row count: counting would read the whole table first.
        qint64 rows = 0;
        {
            sqlite::Statement last(connection,
                                   QStringLiteral("SELECT max(rowid) FROM ") + quoteIdentifier(table));
            if (last.step())
                rows = last.columnInt64(0);
        }
        // The handler is called every StepsPerCall steps of the engine, which runs StepsPerRow steps
        // per row of the table to read it into its sorter and write the sorted keys into the index
        // (SQLite 3.x, counted on a million rows).
        constexpr int StepsPerCall = 10000;
        constexpr double StepsPerRow = 11;
        struct Progress
        {
            const std::function<bool(int)> *report;
            double expectedCalls = 1;
            qint64 calls = 0;
            bool stopped = false;
        } state{&progress};
        state.expectedCalls = qMax(1.0, double(rows) * StepsPerRow / StepsPerCall);
        sqlite::Statement create(connection, indexDefinition(table));
        sqlite3_progress_handler(
            connection.handle(), StepsPerCall,
            [](void *data) -> int {
                auto *s = static_cast<Progress *>(data);
                if (!*s->report)
                    return 0;
                ++s->calls;
                const int percent = int(qBound(0.0, 100.0 * double(s->calls) / s->expectedCalls, 99.0));
                s->stopped = !(*s->report)(percent);
                return s->stopped ? 1 : 0;
            },
            &state);
        try {
            create.execute();
        } catch (const sqlite::Error &e) {
            sqlite3_progress_handler(connection.handle(), 0, nullptr, nullptr);
            if (state.stopped || (e.code() & 0xff) == SQLITE_INTERRUPT)
                return IndexBuild::Cancelled;
            throw;
        }
        sqlite3_progress_handler(connection.handle(), 0, nullptr, nullptr);
        // The index went into the write-ahead log; folded into the file here, not by the program's
        // next commit on its own thread.
        connection.tryExec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        return IndexBuild::Built;
    } catch (const Exception &e) {
        return e.error();
    }
}

Result<void> EnergyDatabase::open()
{
    // The engine itself notices a deleted file only in some journal modes; the rows written on
    // would go into a file that no longer has a name.
    // Inside a cycle's transaction the file was looked at when it began; a look per row costs a
    // system call each, so the commit looks once more and reports a file lost meanwhile.
    if (d->fConnection.isOpen() && !d->fConnection.inTransaction() && d->fConnection.fileHasMoved())
        d->markLost(sqlite::Connection::className(), fileMovedMessage());
    if (d->lost) {
        d->dropStatements();
        d->fConnection.abandon();
    }
    if (d->fConnection.isOpen())
        return {};
    if (!QFileInfo(d->databaseFile).isFile()) {
        const DatabaseNotice missing{QStringLiteral("Database file not found!"),
                                     QLatin1Char('"') + d->databaseFile + QLatin1Char('"')};
        // Unattended, a file that stays away (an unplugged disk) is met at every cycle: one
        // message per outage, not a pile of dialogs.
        if (!d->missingReported)
            d->tell(missing);
        d->missingReported = true;
        return Error{ErrorKind::FileMissing, missing.shortText + QLatin1Char(' ') + missing.longText};
    }
    d->missingReported = false;
    if (d->lost)
        d->addEvent(QStringLiteral("OnRecover: ASender=") + sqlite::Connection::className() +
                    QStringLiteral(" Initi=") + d->lostInitiator + QStringLiteral(" Excep:") +
                    d->lostMessage);
    try {
        d->openConnection(false);
    } catch (const Exception &e) {
        d->add(QStringLiteral("Opening database failed!") + CRLF + e.className() + CRLF + e.message());
        return e.error();
    }
    if (d->lost) {
        d->lost = false;
        d->addEvent(QStringLiteral("OnRestored: Sender=") + sqlite::Connection::className());
    }
    d->lookForIndex(d->fTableName);
    // A file that cannot take the ledger (read-only) still records the table; the failure is logged.
    if (d->createsLedger)
        d->ledger->ensureSchema();
    return {};
}

Result<void> EnergyDatabase::close()
{
    d->dropStatements();
    d->lost = false;
    if (!d->fConnection.isOpen())
        return {};
    try {
        // Rows of an unfinished cycle are kept, not rolled back.
        if (d->fConnection.inTransaction())
            d->fConnection.exec(QStringLiteral("COMMIT"));
        d->fConnection.close();
    } catch (const Exception &e) {
        d->add(QStringLiteral("CloseDB() ") + e.className() + QStringLiteral(" - ") + e.message());
        return e.error();
    }
    return {};
}

void EnergyDatabase::createTable(const QString &name)
{
    const QString savepoint = QStringLiteral("wattroveCreateTable");
    try {
        if (d->lost) {
            d->dropStatements();
            d->fConnection.abandon();
            d->lost = false;
        }
        if (!d->fConnection.isOpen())
            d->openConnection(true);
        // A statement still reading the table would keep it from being dropped.
        d->dropStatements();
        d->fConnection.exec(QStringLiteral("SAVEPOINT ") + savepoint);
        try {
            d->fConnection.exec(QStringLiteral("DROP TABLE IF EXISTS ") + quoteIdentifier(name));
            d->fConnection.exec(tableDefinition(name));
            d->fConnection.exec(indexDefinition(name));
            d->fConnection.exec(QStringLiteral("RELEASE ") + savepoint);
        } catch (...) {
            d->fConnection.tryExec(QStringLiteral("ROLLBACK TO ") + savepoint);
            d->fConnection.tryExec(QStringLiteral("RELEASE ") + savepoint);
            throw;
        }
    } catch (const Exception &e) {
        d->addFailure(e);
        return;
    }
    close();
}

void EnergyDatabase::createTable()
{
    createTable(d->fTableName);
}

Result<EnergyDatabase::TableOutcome> EnergyDatabase::ensureTable(const QString &name)
{
    try {
        if (Result<void> opened = open(); !opened)
            return opened.error();
        // In one write transaction, so that of two programs starting on one file exactly one
        // creates the table, and neither drops what the other made.
        d->fConnection.exec(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            const bool existed = schemaHolds(d->fConnection, QStringLiteral("table"), name);
            if (!existed) {
                d->fConnection.exec(tableDefinition(name));
                d->fConnection.exec(indexDefinition(name));
            }
            d->fConnection.exec(QStringLiteral("COMMIT"));
            return existed ? TableOutcome::Existed : TableOutcome::Created;
        } catch (...) {
            d->fConnection.tryExec(QStringLiteral("ROLLBACK"));
            throw;
        }
    } catch (const Exception &e) {
        d->addFailure(e);
        return e.error();
    }
}

Result<void> EnergyDatabase::createIfMissing()
{
    const QString fileName = d->databaseFile;
    if (fileName.isEmpty())
        return Error{ErrorKind::FileMissing, QStringLiteral("No database file is set")};
    if (QFileInfo::exists(fileName))
        return existingFile(fileName);
    if (d->fTableName.isEmpty())
        return Error{ErrorKind::FileMissing,
                     QStringLiteral("No table is set for the new database %1").arg(fileName)};
    // Created here and only here, so that a failure below removes nothing that was there before.
    {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const Error error{ErrorKind::Sqlite, file.errorString() + QStringLiteral(": ") + fileName};
            d->add(error.kindName() + CRLF + error.message);
            // Another program may have made it meanwhile.
            return QFileInfo(fileName).isFile() ? Result<void>() : Result<void>(error);
        }
    }
    sqlite::Connection connection;
    connection.setErrorHandler([this](const QString &initiator, const QString &message, int) {
        d->addEvent(QStringLiteral("OnError: Sender=") + sqlite::Connection::className() +
                    QStringLiteral(" Initi=") + initiator + QStringLiteral("Exception: ") + message);
    });
    try {
        openDatabase(connection, fileName, false, false);
        connection.exec(QStringLiteral("BEGIN"));
        connection.exec(tableDefinition(d->fTableName));
        connection.exec(indexDefinition(d->fTableName));
        connection.exec(QStringLiteral("COMMIT"));
        connection.close();
    } catch (const Exception &e) {
        d->addFailure(e);
        connection.abandon();
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(fileName + suffix);
        return e.error();
    }
    return {};
}

Result<QStringList> EnergyDatabase::tableNames()
{
    open();
    QStringList names;
    try {
        sqlite::Statement s(d->fConnection,
                            QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' "
                                           "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
        while (s.step()) {
            const QString name = s.columnText(0);
            if (!EnergyLedger::isLedgerTable(name))
                names.append(name);
        }
    } catch (const Exception &e) {
        d->addFailure(e);
        return e.error();
    }
    return names;
}

quint32 EnergyDatabase::rowCount(const QString &Tablename)
{
    open();
    try {
        sqlite::Statement s(d->fConnection,
                            QStringLiteral("SELECT count(*) FROM ") + quoteIdentifier(Tablename));
        if (!s.step())
            return 0;
        return quint32(qBound<qint64>(0, s.columnInt64(0), std::numeric_limits<quint32>::max()));
    } catch (const Exception &e) {
        d->addFailure(e);
        return 0;
    }
}

quint32 EnergyDatabase::rowCount()
{
    return rowCount(d->fTableName);
}

Result<void> EnergyDatabase::insert(const QString &Tablename, const QString &Date, const QString &Time,
                                    const RowValues &values, const QString &AIN, quint8 DevID)
{
    open();
    try {
        sqlite::Statement &s = d->insertStatement(Tablename);
        bindRow(s, Date, Time, values, AIN, DevID);
        s.execute();
    } catch (const Exception &e) {
        d->addStampedFailure(e);
        return e.error();
    }
    return {};
}

Result<void> EnergyDatabase::insert(const QString &Date, const QString &Time, const RowValues &values,
                                    const QString &AIN, quint8 DevID)
{
    return insert(d->fTableName, Date, Time, values, AIN, DevID);
}

Result<void> EnergyDatabase::insert(const QString &Tablename, const QString &Date, const QString &Time,
                                    const QString &Volt, const QString &Power, const QString &Current,
                                    const QString &Temp, const QString &AIN, quint8 DevID)
{
    return insert(Tablename, Date, Time, convertReading(Volt, Power, Current, Temp), AIN, DevID);
}

Result<void> EnergyDatabase::insert(const QString &Date, const QString &Time, const QString &Volt,
                                    const QString &Power, const QString &Current, const QString &Temp,
                                    const QString &AIN, quint8 DevID)
{
    return insert(d->fTableName, Date, Time, Volt, Power, Current, Temp, AIN, DevID);
}

Result<void> EnergyDatabase::update(quint32 RowID, const QString &Date, const QString &Time,
                                    const QString &Volt, const QString &Power, const QString &Current,
                                    const QString &Temp, const QString &AIN, quint8 DevID)
{
    const RowValues reading = convertReading(Volt, Power, Current, Temp);
    open();
    try {
        sqlite::Statement s(d->fConnection, QStringLiteral("UPDATE %1 SET %2 = ? WHERE rowid = ?")
                                                .arg(quoteIdentifier(d->fTableName),
                                                     quotedColumns(QStringLiteral(" = ?, "))));
        bindRow(s, Date, Time, reading, AIN, DevID);
        s.bind(9, qint64(RowID));
        s.execute();
    } catch (const Exception &e) {
        d->addStampedFailure(e);
        return e.error();
    }
    return {};
}

Result<void> EnergyDatabase::remove(quint32 RowID)
{
    try {
        sqlite::Statement s(
            d->fConnection,
            QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quoteIdentifier(d->fTableName)));
        s.bind(1, qint64(RowID));
        s.execute();
    } catch (const Exception &e) {
        d->addStampedFailure(e);
        return e.error();
    }
    return {};
}

DataQuery *EnergyDatabase::query(const QString &sql)
{
    return query(sql, QVariantList());
}

DataQuery *EnergyDatabase::query(const QString &sql, const QVariantList &params)
{
    DataQuery::Private &q = *d->fDataQuery.d;
    q.clear();
    open();
    try {
        q.run(d->fConnection, sql, params);
    } catch (const Exception &e) {
        q.clear();
        d->addFailure(e);
    }
    return &d->fDataQuery;
}

void EnergyDatabase::beginTransaction()
{
    open();
    if (!d->fConnection.isOpen() || d->fConnection.inTransaction())
        return;
    try {
        d->fConnection.exec(QStringLiteral("BEGIN"));
    } catch (const Exception &e) {
        d->addStampedFailure(e);
    }
}

Result<void> EnergyDatabase::commitTransaction()
{
    if (!d->fConnection.isOpen() || !d->fConnection.inTransaction())
        return {};
    try {
        d->fConnection.exec(QStringLiteral("COMMIT"));
    } catch (const Exception &e) {
        d->addStampedFailure(e);
        // Rolled back rather than left open: its rows are then surely not stored, and the next
        // cycle's rows go into a transaction of their own.
        d->fConnection.tryExec(QStringLiteral("ROLLBACK"));
        // What the ledger counted in memory for these rows is gone with them.
        d->ledger->connectionClosed();
        return e.error();
    }
    // Committed into a file that has lost its name, the rows are not where the program reads them.
    if (d->fConnection.fileHasMoved()) {
        d->markLost(sqlite::Connection::className(), fileMovedMessage());
        return Error{ErrorKind::Sqlite, fileMovedMessage()};
    }
    return {};
}

void EnergyDatabase::rollbackTransaction()
{
    if (!d->fConnection.isOpen() || !d->fConnection.inTransaction())
        return;
    d->fConnection.tryExec(QStringLiteral("ROLLBACK"));
    // What the ledger counted in memory for these rows is gone with them.
    d->ledger->connectionClosed();
}

EnergyLedger &EnergyDatabase::ledger()
{
    return *d->ledger;
}

void EnergyDatabase::setCreatesLedger(bool creates)
{
    d->createsLedger = creates;
}

Result<void> EnergyDatabase::addAlert(const AlertRecord &alert)
{
    if (const Result<void> opened = open(); !opened)
        return opened;
    try {
        d->fConnection.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS AlertHistory (Time INTEGER NOT NULL, AIN TEXT NOT NULL, "
            "Device TEXT NOT NULL, Rule TEXT NOT NULL, State TEXT NOT NULL, Value TEXT NOT NULL)"));
        sqlite::Statement s(d->fConnection,
                            QStringLiteral("INSERT INTO AlertHistory (Time, AIN, Device, Rule, State, Value) "
                                           "VALUES (?, ?, ?, ?, ?, ?)"));
        s.bind(1, alert.time);
        s.bind(2, alert.ain);
        s.bind(3, alert.device);
        s.bind(4, alert.rule);
        s.bind(5, alert.state);
        s.bind(6, alert.value);
        s.execute();
    } catch (const Exception &e) {
        d->addFailure(e);
        return e.error();
    }
    return {};
}

Result<QList<AlertRecord>> EnergyDatabase::alerts(qint64 fromTime, qint64 toTime)
{
    if (const Result<void> opened = open(); !opened)
        return opened.error();
    QList<AlertRecord> records;
    try {
        sqlite::Statement exists(d->fConnection, QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = "
                                                                "'table' AND name = 'AlertHistory'"));
        if (!exists.step())
            return records;
        sqlite::Statement s(d->fConnection,
                            QStringLiteral("SELECT Time, AIN, Device, Rule, State, Value FROM AlertHistory "
                                           "WHERE Time >= ? AND (? = 0 OR Time < ?) ORDER BY Time, rowid "
                                           "LIMIT ?"));
        s.bind(1, fromTime);
        s.bind(2, toTime);
        s.bind(3, toTime);
        s.bind(4, qint64(MaxAlertsRead));
        while (s.step()) {
            records.append(AlertRecord{s.columnInt64(0), s.columnText(1), s.columnText(2), s.columnText(3),
                                       s.columnText(4), s.columnText(5)});
        }
    } catch (const Exception &e) {
        d->addFailure(e);
        return e.error();
    }
    return records;
}

QString EnergyDatabase::quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

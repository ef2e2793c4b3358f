#pragma once

#include "core/Errors.h"
#include "core/Readings.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

class EnergyLedger;
class TextLog;

// One row's values as the readings table holds them: V, W, kWh (column "Current") and °C;
// NoReading where the row has none.
struct RowValues
{
    double volt = NoReading;
    double power = NoReading;
    double energy = NoReading;
    double temp = NoReading;
};
// One alert as the history keeps it: what a rule said about a device at a time.
struct AlertRecord
{
    qint64 time = 0; // Unix seconds, UTC
    QString ain;     // empty for the router itself
    QString device;  // the device's name then
    QString rule;    // the rule's key ("power-below", "router-unreachable", ...)
    QString state;   // "fired" or "cleared"
    QString value;   // the reading that decided, with its unit ("3.2 W")
};

namespace sqlite {
class Connection;
class Statement;
} // namespace sqlite

// The result of a SELECT, read row by row by column name (without regard to case).
// Valid until the next GetDataQuery of the same EnergyDatabase, until that object closes its connection
// (Close, a successful CreateTable), or until it is destroyed.
class DataQuery
{
public:
    DataQuery();
    ~DataQuery();
    DataQuery(const DataQuery &) = delete;
    DataQuery &operator=(const DataQuery &) = delete;

    bool isActive() const; // a result set is open
    // First and Next raise ESQLiteError when no result set is open, or when the engine fails
    // while reading on; First runs the statement again when the reader has moved on.
    void first();
    bool atEnd() const;
    void next();
    // Gives the result set up early; a reader that stops before the end should call this, as an
    // open result set keeps the database from folding its write-ahead log back into the file.
    void close();

    // RouterReading a column of a missing name or index raises ESQLiteError; reading a number from a text
    // that is not one raises EConvertError; at the end of the rows every column reads as null.
    int fieldIndex(const QString &name) const; // -1 when there is no such column
    QString fieldAsString(const QString &name) const;
    double fieldAsFloat(const QString &name) const;
    qint64 fieldAsInteger(const QString &name) const;
    // By index, for readers that go through many rows.
    QString fieldAsString(int index) const;
    double fieldAsFloat(int index) const;
    qint64 fieldAsInteger(int index) const;
    bool fieldIsNull(int index) const;
    // The UTF-8 bytes of a text column of the current row, valid until the query moves; empty for a
    // value that is not text. Spares readers of many rows a string per value.
    QByteArrayView fieldAsUtf8(int index) const;

private:
    friend class EnergyDatabase;
    friend class ReadConnection;
    struct Private;
    std::unique_ptr<Private> d;
};

// The one object that writes and reads the table of readings. Database failures are never
// raised: they are logged into log() and returned as an Error. Used by one thread at a time.
// The file is kept in write-ahead-log mode, so a crash mid-write loses no committed row.
// What the database has to tell a person (it shows nothing itself): a short text and the details.
struct DatabaseNotice
{
    QString shortText;
    QString longText;
};

class EnergyDatabase
{
public:
    EnergyDatabase();
    ~EnergyDatabase();
    EnergyDatabase(const EnergyDatabase &) = delete;
    EnergyDatabase &operator=(const EnergyDatabase &) = delete;

    QString fileName() const;
    void setFileName(const QString &fileName);
    QString tableName() const;
    void setTableName(const QString &tableName);
    QStringList fieldList() const;
    TextLog *log() const;
    void setLog(TextLog *log); // not owned
    // Told what a person should know, e.g. once per outage that the file is missing (an unplugged
    // disk). Without a handler nobody is told; the returned errors still say it.
    using NoticeHandler = std::function<void(const DatabaseNotice &notice)>;
    void setNoticeHandler(NoticeHandler handler);
    NoticeHandler noticeHandler() const;
    bool isExclusive() const;
    void setExclusive(bool Value); // takes effect at the next open

    bool isOpen() const;

    // Whether the last open() found the table of readings without the index the chart reads by.
    // open() never builds it: on a file of millions of rows that takes minutes, and an IndexBuilder
    // does it on a connection of its own instead.
    bool isIndexMissing() const;
    // True while an IndexBuilder adds that index: a write would wait for it, so a cycle keeps its
    // rows until the build has ended.
    bool isBuildingIndex() const;
    // What buildIndex did.
    enum class IndexBuild
    {
        Built,
        Present, // the table had it already, or there is no such table
        Cancelled,
    };
    // Adds the readings index of `table` to `fileName` on the calling thread, through a connection
    // of its own. `progress` is called every few milliseconds with the share done (0..99); when it
    // returns false the build stops, and the file is left as it was (it is one statement).
    static Result<IndexBuild> buildIndex(const QString &fileName, const QString &table,
                                         const std::function<bool(int percent)> &progress = {});

    // Fails with ErrorKind::FileMissing when there is no file, else with the kind of what kept it
    // from opening (also for a file that is not an SQLite database, which is left untouched). An
    // open connection whose file was deleted or moved is given up and opened again.
    Result<void> open();
    Result<void> close(); // commits a transaction still open
    // Drops and recreates the table (its rows are gone), with the index the chart reads by.
    void createTable(const QString &name);
    void createTable();
    // Creates the table with its index unless the file holds it already; never drops anything.
    enum class TableOutcome
    {
        Created,
        Existed,
    };
    Result<TableOutcome> ensureTable(const QString &name); // a failure is logged too
    // Creates the database file with an empty table of readings when no file exists at
    // DBFilename; an existing file is left alone. Succeeds when the file exists afterwards.
    Result<void> createIfMissing();
    // The tables of readings, by name; the ledger's tables are not among them.
    Result<QStringList> tableNames();
    quint32 rowCount(const QString &Tablename);
    quint32 rowCount();

    // Fails when the row was not stored (logged); inside a transaction success means the row waits
    // for commitTransaction.
    Result<void> insert(const QString &Tablename, const QString &Date, const QString &Time,
                        const RowValues &values, const QString &AIN, quint8 DevID);
    Result<void> insert(const QString &Date, const QString &Time, const RowValues &values, const QString &AIN,
                        quint8 DevID);
    // The same with values typed by a person: numbers in the user's number format; one that does not
    // convert raises EConvertError before any statement runs.
    Result<void> insert(const QString &Tablename, const QString &Date, const QString &Time,
                        const QString &Volt, const QString &Power, const QString &Current,
                        const QString &Temp, const QString &AIN, quint8 DevID);
    Result<void> insert(const QString &Date, const QString &Time, const QString &Volt, const QString &Power,
                        const QString &Current, const QString &Temp, const QString &AIN, quint8 DevID);
    // Update and remove fail when the statement failed (logged); a rowid that names no row is no
    // failure.
    Result<void> update(quint32 RowID, const QString &Date, const QString &Time, const QString &Volt,
                        const QString &Power, const QString &Current, const QString &Temp, const QString &AIN,
                        quint8 DevID);
    Result<void> remove(quint32 RowID);

    DataQuery *query(const QString &sql);
    // The same with bound values (QString, double, qint64 or null QVariant), one per '?'.
    DataQuery *query(const QString &sql, const QVariantList &params);

    // Several inserts in one transaction (one cycle's rows). beginTransaction does nothing when
    // already inside one, commitTransaction succeeds when none is open. It fails when the rows did
    // not reach the file: a commit that fails is logged and rolled back, and a file moved or deleted
    // during the transaction is reported as lost (the next operation connects again).
    void beginTransaction();
    Result<void> commitTransaction();
    // Ends the transaction with nothing of it stored.
    void rollbackTransaction();

    // The exact readings and the energy accounting kept beside the table, in the same file.
    EnergyLedger &ledger();
    // Whether open() gives a file without the ledger its tables (default); off for a reader that must
    // leave the file as it is.
    void setCreatesLedger(bool creates);

    // The alerts' history, in the table AlertHistory of the same file (made by the first alert).
    Result<void> addAlert(const AlertRecord &alert);
    // Alerts with fromTime <= time < toTime, oldest first; 0 leaves an end open.
    Result<QList<AlertRecord>> alerts(qint64 fromTime = 0, qint64 toTime = 0);
    static constexpr int MaxAlertsRead = 100000;

    // Writes a table name as an SQL identifier in double quotes, inner quotes doubled.
    static QString quoteIdentifier(const QString &name);

private:
    friend class IndexBuilder;
    void setBuildingIndex(bool building);
    void indexBuilt();

    struct Private;
    std::unique_ptr<Private> d;
};

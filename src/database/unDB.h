#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

class TextLog;
namespace sqlite {
class Connection;
class Statement;
} // namespace sqlite

// The result of a SELECT, read row by row by column name (without regard to case).
// Valid until the next GetDataQuery of the same TEnergyDB, until that object closes its connection
// (Close, a successful CreateTable), or until it is destroyed.
class TDataQuery
{
public:
    TDataQuery();
    ~TDataQuery();
    TDataQuery(const TDataQuery &) = delete;
    TDataQuery &operator=(const TDataQuery &) = delete;

    bool Active() const; // a result set is open
    // First and Next raise ESQLiteError when no result set is open, or when the engine fails
    // while reading on; First runs the statement again when the reader has moved on.
    void First();
    bool Eof() const;
    void Next();
    // Gives the result set up early; a reader that stops before the end should call this, as an
    // open result set keeps the database from folding its write-ahead log back into the file.
    void Close();

    // Reading a column of a missing name or index raises ESQLiteError; reading a number from a text
    // that is not one raises EConvertError; at the end of the rows every column reads as null.
    int FieldIndex(const QString &name) const; // -1 when there is no such column
    QString FieldAsString(const QString &name) const;
    double FieldAsFloat(const QString &name) const;
    qint64 FieldAsInteger(const QString &name) const;
    // By index, for readers that go through many rows.
    QString FieldAsString(int index) const;
    double FieldAsFloat(int index) const;
    qint64 FieldAsInteger(int index) const;
    bool FieldIsNull(int index) const;
    // The UTF-8 bytes of a text column of the current row, valid until the query moves; empty for a
    // value that is not text. Spares readers of many rows a string per value.
    QByteArrayView FieldAsUtf8(int index) const;

private:
    friend class TEnergyDB;
    struct Private;
    std::unique_ptr<Private> d;
};

// The one object that writes and reads the table of readings. Database failures are never
// raised: they are logged into Log() and reported by a result code. Used by one thread at a time.
// The file is kept in write-ahead-log mode, so a crash mid-write loses no committed row.
class TEnergyDB
{
public:
    TEnergyDB();
    ~TEnergyDB();
    TEnergyDB(const TEnergyDB &) = delete;
    TEnergyDB &operator=(const TEnergyDB &) = delete;

    QString DBFilename() const;
    void SetDBFilename(const QString &fileName);
    QString TableName() const;
    void SetTableName(const QString &tableName);
    QStringList FieldList() const;
    TextLog *Log() const;
    void SetLog(TextLog *log); // not owned
    bool Exclusive() const;
    void SetExclusive(bool Value); // takes effect at the next open

    bool isOpen() const;

    // 0, -1 (missing file), -255 (open failed, also for a file that is not an SQLite database,
    // which is left untouched). An open connection whose file was deleted or moved is given up
    // and opened again.
    int Open();
    int Close(); // 0, -255; commits a transaction still open
    // Drops and recreates the table (its rows are gone), with the index the chart reads by.
    void CreateTable(const QString &name);
    void CreateTable();
    // Creates the database file with an empty table of readings when no file exists at
    // DBFilename; an existing file is left alone. True when the file exists afterwards.
    bool CreateIfMissing();
    int GetTableNames(QStringList *sl);
    quint32 GetCount(const QString &Tablename);
    quint32 GetCount();

    // Value texts are numbers in the user's number format; one that does not convert raises
    // EConvertError before any statement runs.
    bool Insert(const QString &Tablename, const QString &Date, const QString &Time, const QString &Volt,
                const QString &Power, const QString &Current, const QString &Temp, const QString &AIN,
                quint8 DevID);
    bool Insert(const QString &Date, const QString &Time, const QString &Volt, const QString &Power,
                const QString &Current, const QString &Temp, const QString &AIN, quint8 DevID);
    bool Update(quint32 RowID, const QString &Date, const QString &Time, const QString &Volt,
                const QString &Power, const QString &Current, const QString &Temp, const QString &AIN,
                quint8 DevID);
    bool Delete(quint32 RowID);

    TDataQuery *GetDataQuery(const QString &sql);
    // The same with bound values (QString, double, qint64 or null QVariant), one per '?'.
    TDataQuery *GetDataQuery(const QString &sql, const QVariantList &params);

    // Several inserts in one transaction (one cycle's rows); no-ops when already inside one.
    void BeginTransaction();
    void CommitTransaction();

    // Writes a table name as an SQL identifier in double quotes, inner quotes doubled.
    static QString QuoteIdentifier(const QString &name);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The program's one database object; created and owned by the main window (or the recorder).
extern TEnergyDB *EnergyDB;

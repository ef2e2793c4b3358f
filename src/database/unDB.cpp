/*
 * Implements the energy database interface without any storage behind it: nothing here opens a
 * file or runs SQL. Settings such as the file name, table name and log pointer are kept and handed
 * back, while opening, counting and writing give fixed results. A caller that goes on to query
 * regardless gets a result set that is already at its end. QuoteIdentifier is independent of all
 * this state and does real work.
 */
#include "unDB.h"

TEnergyDB *EnergyDB = nullptr;

struct TDataQuery::Private
{
};

TDataQuery::TDataQuery() = default;
// Defaulted here rather than in the header because unique_ptr can only delete Private where its
// definition is visible.
TDataQuery::~TDataQuery() = default;
bool TDataQuery::Active() const { return false; }
void TDataQuery::First() {}
// Always at the end, so a loop of the form First, while not Eof, Next runs zero times and reads no
// field.
bool TDataQuery::Eof() const { return true; }
void TDataQuery::Next() {}
int TDataQuery::FieldIndex(const QString &) const { return -1; }
QString TDataQuery::FieldAsString(const QString &) const { return {}; }
double TDataQuery::FieldAsFloat(const QString &) const { return 0; }
qint64 TDataQuery::FieldAsInteger(const QString &) const { return 0; }
QString TDataQuery::FieldAsString(int) const { return {}; }
double TDataQuery::FieldAsFloat(int) const { return 0; }
qint64 TDataQuery::FieldAsInteger(int) const { return 0; }
bool TDataQuery::FieldIsNull(int) const { return true; }

struct TEnergyDB::Private
{
    QString fDBFilename;
    QString fTableName;
    TextLog *log = nullptr;
    bool exclusive = false;
    // Held by value, so the query lives exactly as long as the database object.
    TDataQuery query;
};

TEnergyDB::TEnergyDB()
    : d(std::make_unique<Private>())
{
}
TEnergyDB::~TEnergyDB() = default;
QString TEnergyDB::DBFilename() const { return d->fDBFilename; }
void TEnergyDB::SetDBFilename(const QString &fileName) { d->fDBFilename = fileName; }
QString TEnergyDB::TableName() const { return d->fTableName; }
void TEnergyDB::SetTableName(const QString &tableName) { d->fTableName = tableName; }
QStringList TEnergyDB::FieldList() const { return {}; }
TextLog *TEnergyDB::Log() const { return d->log; }
void TEnergyDB::SetLog(TextLog *log) { d->log = log; }
bool TEnergyDB::Exclusive() const { return d->exclusive; }
void TEnergyDB::SetExclusive(bool Value) { d->exclusive = Value; }
bool TEnergyDB::isOpen() const { return false; }
// Fails with the same -255 whatever file name is set, in step with isOpen, which stays false.
int TEnergyDB::Open() { return -255; }
int TEnergyDB::Close() { return 0; }
void TEnergyDB::CreateTable(const QString &) {}
void TEnergyDB::CreateTable() {}
bool TEnergyDB::CreateIfMissing() { return false; }
int TEnergyDB::GetTableNames(QStringList *) { return -255; }
quint32 TEnergyDB::GetCount(const QString &) { return 0; }
quint32 TEnergyDB::GetCount() { return 0; }
bool TEnergyDB::Insert(const QString &, const QString &, const QString &, const QString &, const QString &,
                       const QString &, const QString &, const QString &, quint8)
{
    return false;
}
bool TEnergyDB::Insert(const QString &, const QString &, const QString &, const QString &, const QString &,
                       const QString &, const QString &, quint8)
{
    return false;
}
bool TEnergyDB::Update(quint32, const QString &, const QString &, const QString &, const QString &,
                       const QString &, const QString &, const QString &, quint8)
{
    return false;
}
bool TEnergyDB::Delete(quint32) { return false; }
// Returns the same embedded object on each call, never null; the caller must not delete it.
TDataQuery *TEnergyDB::GetDataQuery(const QString &) { return &d->query; }
TDataQuery *TEnergyDB::GetDataQuery(const QString &, const QVariantList &) { return &d->query; }
void TEnergyDB::BeginTransaction() {}
void TEnergyDB::CommitTransaction() {}
QString TEnergyDB::QuoteIdentifier(const QString &name)
{
    QString quoted = name;
    // Doubling must come before the outer quotes are added, or those would be doubled too: a"b
    // becomes a""b here and "a""b" on return. An empty name yields just the two quotes.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

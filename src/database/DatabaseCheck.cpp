#include "database/DatabaseCheck.h"
#include "database/ReadingColumns.h"

#include "core/Errors.h"
#include "database/Sqlite.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"

#include <QFileInfo>
#include <QList>
#include <QLocale>

#include <sqlite3.h>

int CheckDateFormat(const QString &Text)
{
    if (Text.size() == 10 && Text.count(QLatin1Char('-')) == 2 && Text.startsWith(QLatin1String("20")))
        return 0;
    return -1;
}

int CheckTimeFormat(const QString &Text)
{
    if (Text.size() == 8 && Text.count(QLatin1Char(':')) == 2)
        return 0;
    return -1;
}

int CheckVoltLimits(double Value, const DatabaseCheckLimits &Limits)
{
    if (Value == -1.0)
        return 0;
    return (Value < Limits.VoltMin || Value > Limits.VoltMax) ? 1 : 0;
}

int CheckPowerLimits(double Value, const DatabaseCheckLimits &Limits)
{
    if (Value == -1.0)
        return 0;
    return (Value < Limits.PwrMin || Value > Limits.PwrMax) ? 1 : 0;
}

int CheckTempLimits(double Value, const DatabaseCheckLimits &Limits)
{
    return (Value < Limits.TempMin || Value > Limits.TempMax) ? 1 : 0;
}

QString DbCheckCopyTableName()
{
    return QStringLiteral("tempTable");
}

namespace {

// A value as the user reads numbers, without group separators, exact enough to convert back.
QString valueText(double value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', QLocale::FloatingPointShortest);
}

struct CopiedRow
{
    QString date;
    QString time;
    double volt;
    double power;
    double current;
    double temp;
    QString ain;
    qint64 devId;
};

void addLog(TextLog *log, const QString &line)
{
    if (log)
        log->add(line);
}

// The copy target: a fresh, empty "tempTable" in the file of the readings, through a database
// object of its own so that the data query of the scan stays untouched.
bool prepareCopy(EnergyDatabase &copy, const EnergyDatabase &db)
{
    copy.setFileName(db.fileName());
    copy.setTableName(DbCheckCopyTableName());
    copy.setLog(db.log());
    copy.setNoticeHandler(db.noticeHandler());
    copy.createTable(DbCheckCopyTableName());
    QStringList tables;
    if (copy.tableNames(&tables) < 0 || !tables.contains(DbCheckCopyTableName()))
        return false;
    // A table that could not be dropped keeps its rows; the copy would mix with them.
    return copy.rowCount(DbCheckCopyTableName()) == 0;
}

// How many rows reached the file: those the table took, or none when the commit failed.
qint64 writeCopy(EnergyDatabase &copy, const QList<CopiedRow> &rows)
{
    qint64 written = 0;
    copy.beginTransaction();
    for (const CopiedRow &row : rows) {
        try {
            if (copy.insert(DbCheckCopyTableName(), row.date, row.time, valueText(row.volt),
                            valueText(row.power), valueText(row.current), valueText(row.temp), row.ain,
                            quint8(row.devId)))
                ++written;
        } catch (const Exception &e) {
            addLog(copy.log(), e.className() + QStringLiteral(" - ") + e.message());
        }
    }
    if (!copy.commitTransaction())
        written = 0;
    copy.close();
    return written;
}

} // namespace

// What a scan keeps between its steps.
struct DatabaseCheck::Scan
{
    EnergyDatabase *db = nullptr;
    DataQuery *query = nullptr;
    std::unique_ptr<EnergyDatabase> copy;
    QList<CopiedRow> copied;
    int rowidIndex = -1;
    int devIdIndex = -1;

    // The result set is shared with the other readers of the database object: one that runs
    // between two steps replaces it, and closing the database clears it.
    bool stillOurs() const
    {
        return query->isActive() && query->fieldIndex(QStringLiteral("rowid")) == rowidIndex &&
               query->fieldIndex(ReadingColumn::DevID) == devIdIndex;
    }
};

DatabaseCheck::DatabaseCheck() = default;

DatabaseCheck::~DatabaseCheck() = default;

bool DatabaseCheck::isFinished() const
{
    return !m_scan;
}

void DatabaseCheck::finish(Outcome outcome)
{
    m_result.outcome = outcome;
    m_scan.reset();
}

void DatabaseCheck::giveUpResultSet()
{
    if (databaseAlive && databaseAlive()) {
        if (m_scan->stillOurs())
            m_scan->query->close();
    } else if (m_scan->copy) {
        m_scan->copy->setLog(nullptr); // the log may have gone with the database object
    }
}

void DatabaseCheck::start(EnergyDatabase &db, const QString &tableName)
{
    m_scan.reset();
    m_result = Result();

    db.setExclusive(true);

    auto scan = std::make_unique<Scan>();
    scan->db = &db;
    if (copyRows) {
        if (tableName.compare(DbCheckCopyTableName(), Qt::CaseInsensitive) == 0) {
            m_result.outcome = Outcome::Failed;
            m_result.error =
                QStringLiteral("The readings of \"%1\" cannot be copied into a table of the same name")
                    .arg(tableName);
            return;
        }
        // Without the file, creating the copy table would create an empty database in its place.
        if (QFileInfo(db.fileName()).isFile()) {
            scan->copy = std::make_unique<EnergyDatabase>();
            if (!prepareCopy(*scan->copy, db)) {
                m_result.outcome = Outcome::Failed;
                m_result.error = QStringLiteral("The table \"%1\" for the copy could not be created")
                                     .arg(DbCheckCopyTableName());
                return;
            }
        }
    }

    DataQuery *query =
        db.query(QStringLiteral("SELECT ROWID,*  FROM ") + EnergyDatabase::quoteIdentifier(tableName));
    scan->query = query;
    // A database that could not be opened has already said so once.
    if (query->isActive())
        m_result.counted = db.rowCount(tableName);
    if (scan->copy)
        scan->copied.reserve(qsizetype(qMin<quint32>(m_result.counted, 1u << 20)));

    try {
        query->first();
        scan->rowidIndex = query->fieldIndex(QStringLiteral("rowid"));
        scan->devIdIndex = query->fieldIndex(ReadingColumn::DevID);
    } catch (const Exception &e) {
        query->close();
        m_result.outcome = Outcome::Failed;
        m_result.error = e.className() + QStringLiteral(" - ") + e.message();
        return;
    }
    m_scan = std::move(scan);
}

void DatabaseCheck::stop()
{
    if (!m_scan)
        return;
    giveUpResultSet();
    finish(Outcome::Stopped);
}

bool DatabaseCheck::step(int maxRows)
{
    if (!m_scan)
        return true;
    struct InStep
    {
        bool &flag;
        explicit InStep(bool &f) : flag(f) { flag = true; }
        ~InStep() { flag = false; }
    } inStep(m_inStep);

    Scan &scan = *m_scan;
    DataQuery *query = scan.query;
    TextLog *log = scan.db->log();

    const QString rowidName = QStringLiteral("rowid");
    const QString dateName = ReadingColumn::Date;
    const QString timeName = ReadingColumn::Time;
    const QString voltName = ReadingColumn::Volt;
    const QString powerName = ReadingColumn::Power;
    const QString currentName = ReadingColumn::Current;
    const QString tempName = ReadingColumn::Temp;
    const QString ainName = ReadingColumn::AIN;
    const QString devIdName = ReadingColumn::DevID;

    try {
        for (int rows = 0;; ++rows) {
            // A result set cleared or replaced meanwhile is at no end of ours.
            if (scan.stillOurs() && query->atEnd())
                break;
            if (rows >= maxRows)
                return false;
            if (keepGoing && !keepGoing()) {
                giveUpResultSet();
                finish(Outcome::Stopped);
                return true;
            }
            if (!scan.stillOurs()) {
                finish(Outcome::Interrupted);
                return true;
            }
            const DatabaseCheckLimits current = limits ? limits() : DatabaseCheckLimits();
            QString dateText;
            qint64 rowId = 0;
            auto report = [&](const QString &field, const QString &value, int code) {
                if (code != 0 && onFinding)
                    onFinding(DatabaseCheckFinding{rowId, field, value, code});
            };
            try {
                rowId = query->fieldAsInteger(rowidName);
                dateText = query->fieldAsString(dateName);
                const QString timeText = query->fieldAsString(timeName);
                if (checkFormats) {
                    report(dateName, dateText, CheckDateFormat(dateText));
                    report(timeName, timeText, CheckTimeFormat(timeText));
                }
                const double volt = query->fieldAsFloat(voltName);
                report(voltName, valueText(volt), CheckVoltLimits(volt, current));
                const double power = query->fieldAsFloat(powerName);
                report(powerName, valueText(power), CheckPowerLimits(power, current));
                const double currentValue = query->fieldAsFloat(currentName);
                const double temp = query->fieldAsFloat(tempName);
                report(tempName, valueText(temp), CheckTempLimits(temp, current));
                const QString ain = query->fieldAsString(ainName);
                const qint64 devId = query->fieldAsInteger(devIdName);
                if (scan.copy)
                    scan.copied.append(
                        CopiedRow{dateText, timeText, volt, power, currentValue, temp, ain, devId});
            } catch (const EConvertError &) {
                addLog(log, dateText);
            } catch (const Exception &e) {
                addLog(log, e.className() + QStringLiteral(" - ") + e.message());
            }
            ++m_result.rowsRead;
            query->next();
        }
    } catch (const Exception &e) {
        query->close();
        m_result.error = e.className() + QStringLiteral(" - ") + e.message();
        finish(Outcome::Failed);
        return true;
    }

    if (scan.copy)
        m_result.rowsCopied = writeCopy(*scan.copy, scan.copied);
    finish(Outcome::Finished);
    return true;
}

DatabaseCheck::Result DatabaseCheck::run(EnergyDatabase &db, const QString &tableName)
{
    start(db, tableName);
    while (!step(std::numeric_limits<int>::max())) {
    }
    return m_result;
}

void CompactDatabase(const QString &fileName)
{
    if (!QFileInfo(fileName).isFile())
        throw ESQLiteError(QStringLiteral("Database file not found: \"%1\"").arg(fileName));
    sqlite::Connection connection;
    // A cache of its own: a connection sharing the program's cache could not rebuild the file
    // while the program's connection is open on it.
    connection.open(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE);
    try {
        sqlite3_busy_timeout(connection.handle(), 2000);
        connection.exec(QStringLiteral("VACUUM"));
        // With a write-ahead log the rebuilt pages sit in the log until it is folded back;
        // only then does the file itself shrink.
        connection.tryExec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        connection.close();
    } catch (...) {
        connection.abandon();
        throw;
    }
}

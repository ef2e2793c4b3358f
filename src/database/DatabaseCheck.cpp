#include "database/DatabaseCheck.h"
#include "database/ReadingColumns.h"

#include "core/Errors.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/ReadConnection.h"
#include "database/Sqlite.h"

#include <QFileInfo>
#include <QList>
#include <QLocale>
#include <QVariant>

#include <limits>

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
    const Result<QStringList> tables = copy.tableNames();
    if (!tables || !tables.value().contains(DbCheckCopyTableName()))
        return false;
    // A table that could not be dropped keeps its rows; the copy would mix with them.
    const bool empty = copy.rowCount(DbCheckCopyTableName()) == 0;
    // Closed until the copy is written, so that a scan holding the file can take it.
    copy.close();
    return empty;
}

// How many rows reached the file: those the table took, or none when the commit failed.
qint64 writeCopy(EnergyDatabase &copy, const QList<CopiedRow> &rows)
{
    qint64 written = 0;
    copy.beginTransaction();
    for (const CopiedRow &row : rows) {
        try {
            if (copy.insert(DbCheckCopyTableName(), row.date, row.time,
                            RowValues{row.volt, row.power, row.current, row.temp}, row.ain,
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

// The form checks on the engine's bytes: a text of ASCII characters is checked without a string
// of its own. False when the bytes are no such text; the caller then checks the string.
bool quickDateCheck(QByteArrayView text, int *result)
{
    if (text.isEmpty())
        return false;
    int hyphens = 0;
    for (const char c : text) {
        if (uchar(c) >= 0x80)
            return false;
        if (c == '-')
            ++hyphens;
    }
    *result = (text.size() == 10 && hyphens == 2 && text[0] == '2' && text[1] == '0') ? 0 : -1;
    return true;
}

bool quickTimeCheck(QByteArrayView text, int *result)
{
    if (text.isEmpty())
        return false;
    int colons = 0;
    for (const char c : text) {
        if (uchar(c) >= 0x80)
            return false;
        if (c == ':')
            ++colons;
    }
    *result = (text.size() == 8 && colons == 2) ? 0 : -1;
    return true;
}

} // namespace

// What a scan keeps between its steps.
struct DatabaseCheck::Scan
{
    ReadConnection reader;
    QString sql;
    TextLog *log = nullptr;
    DataQuery *query = nullptr; // open while a step reads
    qint64 lastRowId = std::numeric_limits<qint64>::min();
    std::unique_ptr<EnergyDatabase> copy;
    QList<CopiedRow> copied;
    // Resolved once: the columns stand where the first statement found them.
    int rowidIndex = -1;
    int dateIndex = -1;
    int timeIndex = -1;
    int voltIndex = -1;
    int powerIndex = -1;
    int currentIndex = -1;
    int tempIndex = -1;
    int ainIndex = -1;
    int devIdIndex = -1;

    // Reads on from the row after the last one read, in a read transaction of its own; raises when
    // the statement cannot run.
    void readOn()
    {
        query = reader.query(sql, {QVariant(lastRowId)});
        query->first();
        if (rowidIndex < 0)
            resolveColumns();
    }

    // A column the table lacks stays -1: each row then fails where it reads it, after the findings
    // of the columns before it.
    void resolveColumns()
    {
        auto column = [this](const QString &name) { return query->fieldIndex(name); };
        rowidIndex = column(QStringLiteral("rowid"));
        dateIndex = column(ReadingColumn::Date);
        timeIndex = column(ReadingColumn::Time);
        voltIndex = column(ReadingColumn::Volt);
        powerIndex = column(ReadingColumn::Power);
        currentIndex = column(ReadingColumn::Current);
        tempIndex = column(ReadingColumn::Temp);
        ainIndex = column(ReadingColumn::AIN);
        devIdIndex = column(ReadingColumn::DevID);
    }

    // Ends the step's read transaction, so that the file's log can be folded back meanwhile.
    void endRead()
    {
        if (query)
            query->close();
        query = nullptr;
    }
};

DatabaseCheck::DatabaseCheck() = default;

DatabaseCheck::~DatabaseCheck() = default;

bool DatabaseCheck::isFinished() const
{
    return !m_scan;
}

bool DatabaseCheck::holdsFile() const
{
    return m_scan && m_scan->reader.isExclusive();
}

void DatabaseCheck::finish(Outcome outcome)
{
    m_result.outcome = outcome;
    // Closing the scan's connection ends its hold on the file.
    m_scan.reset();
}

void DatabaseCheck::start(EnergyDatabase &db, const QString &tableName)
{
    m_scan.reset();
    m_result = Result();

    auto scan = std::make_unique<Scan>();
    scan->log = db.log();
    scan->reader.setLog(db.log());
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

    if (const ::Result<void> opened = scan->reader.open(db.fileName(), exclusive); !opened) {
        m_result.outcome = Outcome::Failed;
        m_result.error = QStringLiteral("ESQLiteError - ") + opened.error().message;
        return;
    }
    scan->sql = QStringLiteral("SELECT ROWID,*  FROM ") + EnergyDatabase::quoteIdentifier(tableName) +
                QStringLiteral(" WHERE ROWID > ? ORDER BY ROWID");
    try {
        scan->readOn();
        m_result.counted = scan->reader.rowCount(tableName);
    } catch (const Exception &e) {
        m_result.outcome = Outcome::Failed;
        m_result.error = e.className() + QStringLiteral(" - ") + e.message();
        return;
    }
    if (scan->copy)
        scan->copied.reserve(qsizetype(qMin<quint32>(m_result.counted, 1u << 20)));
    m_scan = std::move(scan);
}

void DatabaseCheck::stop()
{
    if (!m_scan)
        return;
    finish(Outcome::Stopped);
}

// Checks the current row; false when it could not be read (logged).
bool DatabaseCheck::checkRow()
{
    Scan &scan = *m_scan;
    const DataQuery &query = *scan.query;
    const DatabaseCheckLimits current = limits ? limits() : DatabaseCheckLimits();
    const qint64 rowId = query.fieldAsInteger(scan.rowidIndex);
    scan.lastRowId = rowId;
    auto report = [&](const QString &field, const QString &value, int code) {
        if (onFinding)
            onFinding(DatabaseCheckFinding{rowId, field, value, code});
    };
    auto need = [](int index, const char *name) {
        if (index < 0)
            throw ESQLiteError(QStringLiteral("Field '%1' not found").arg(QLatin1String(name)));
        return index;
    };
    try {
        need(scan.dateIndex, "Date");
        need(scan.timeIndex, "Time");
        if (checkFormats) {
            int dateResult = 0;
            if (!quickDateCheck(query.fieldAsUtf8(scan.dateIndex), &dateResult))
                dateResult = CheckDateFormat(query.fieldAsString(scan.dateIndex));
            if (dateResult != 0)
                report(QStringLiteral("Date"), query.fieldAsString(scan.dateIndex), dateResult);
            int timeResult = 0;
            if (!quickTimeCheck(query.fieldAsUtf8(scan.timeIndex), &timeResult))
                timeResult = CheckTimeFormat(query.fieldAsString(scan.timeIndex));
            if (timeResult != 0)
                report(QStringLiteral("Time"), query.fieldAsString(scan.timeIndex), timeResult);
        }
        // A value turns into text only for a finding: most rows have none.
        const double volt = query.fieldAsFloat(need(scan.voltIndex, "Volt"));
        if (const int code = CheckVoltLimits(volt, current))
            report(QStringLiteral("Volt"), valueText(volt), code);
        const double power = query.fieldAsFloat(need(scan.powerIndex, "Power"));
        if (const int code = CheckPowerLimits(power, current))
            report(QStringLiteral("Power"), valueText(power), code);
        const double currentValue = query.fieldAsFloat(need(scan.currentIndex, "Current"));
        const double temp = query.fieldAsFloat(need(scan.tempIndex, "Temp"));
        if (const int code = CheckTempLimits(temp, current))
            report(QStringLiteral("Temp"), valueText(temp), code);
        need(scan.ainIndex, "AIN");
        const qint64 devId = query.fieldAsInteger(need(scan.devIdIndex, "DevID"));
        if (scan.copy)
            scan.copied.append(CopiedRow{query.fieldAsString(scan.dateIndex),
                                         query.fieldAsString(scan.timeIndex), volt, power, currentValue, temp,
                                         query.fieldAsString(scan.ainIndex), devId});
    } catch (const EConvertError &) {
        // Only a value after the date fails to convert, so the date was read.
        addLog(scan.log, query.fieldAsString(scan.dateIndex));
        return false;
    } catch (const Exception &e) {
        addLog(scan.log, e.className() + QStringLiteral(" - ") + e.message());
        return false;
    }
    return true;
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
    try {
        if (!scan.query)
            scan.readOn();
        bool fresh = true; // the statement has just been run: its end is the table's end
        for (int rows = 0;;) {
            if (scan.query->atEnd()) {
                if (fresh)
                    break;
                // Rows stored while this statement read come after its end.
                scan.readOn();
                fresh = true;
                continue;
            }
            if (rows >= maxRows) {
                scan.endRead();
                return false;
            }
            if (keepGoing && !keepGoing()) {
                finish(Outcome::Stopped);
                return true;
            }
            checkRow();
            ++m_result.rowsRead;
            ++rows;
            fresh = false;
            scan.query->next();
        }
    } catch (const Exception &e) {
        m_result.error = e.className() + QStringLiteral(" - ") + e.message();
        finish(Outcome::Failed);
        return true;
    }

    scan.endRead();
    if (scan.copy) {
        // The hold on the file ends before the copy is written through a connection of its own.
        scan.reader.close();
        m_result.rowsCopied = writeCopy(*scan.copy, scan.copied);
    }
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

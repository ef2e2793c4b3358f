/*
 * Stores device readings in SQLite as raw rows and derives energy per hour, quarter hour and local
 * day from them. A reading goes into its row at once and through apply() into per-device sums in
 * memory, which flush() later adds to the tables; the reports add table and memory together. On
 * opening, load() rebuilds the unflushed sums from readings newer than the stored counting state.
 * Old days are packed into blocks, which stored() merges with rows again. Public methods call
 * ready(), then load(), then open a transaction if they write, and after most failures the memory
 * is dropped and read again from the file.
 */
#include "database/EnergyLedger.h"

#include "core/Errors.h"
#include "core/PlugLimits.h"
#include "core/TextLog.h"
#include "database/EnergyAccounting.h"
#include "database/LedgerBlock.h"
#include "database/Sqlite.h"

#include <QDateTime>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace {

constexpr int SchemaVersion = EnergyLedger::SchemaVersion;

// Voltage and temperature are stored as their distance from 230 V and 20 °C: values near those need
// one byte fewer on disk, which a year of readings of many devices feels.
constexpr qint64 VoltageZeroMv = EnergyLedger::VoltageZeroMv;
// With the zero at 200 tenths, 21.5 °C (215) is stored as 15 and 19 °C (190) as -10.
// bindOptional() subtracts the zero and shifted() adds it back, so both must use the same
// constant, and changing it would move each value already stored in a row.
constexpr qint64 TemperatureZeroTenths = EnergyLedger::TemperatureZeroTenths;

// Counted intervals long enough to span a whole local day: the router's figures for such days are
// laid over them when the energy is asked for, whenever those figures come.
constexpr const char *GapsSql =
    "CREATE TABLE IF NOT EXISTS LedgerGaps (Device INTEGER NOT NULL, FromTime INTEGER NOT NULL, "
    "ToTime INTEGER NOT NULL, EnergyMilliWh INTEGER NOT NULL, PRIMARY KEY (Device, ToTime, FromTime)) "
    "WITHOUT ROWID";

// The readings of one device and UTC day once they are past (Day: Unix seconds / 86400), packed by
// ledgerblock. UTC days, not local ones: a block never needs cutting again when the zone is changed
// or a day has 23 or 25 hours, and the block of any time is found by a division.
constexpr const char *BlocksSql =
    "CREATE TABLE IF NOT EXISTS LedgerBlocks (Device INTEGER NOT NULL, Day INTEGER NOT NULL, "
    "Count INTEGER NOT NULL, Data BLOB NOT NULL, PRIMARY KEY (Device, Day)) WITHOUT ROWID";
// The counted energy per device and quarter hour (Quarter: Unix seconds / 900), the same spread as
// LedgerHours cut finer: the four quarters of an hour sum exactly to the hour. Prices that change
// every 15 minutes meet the energy of their own slot.
constexpr const char *QuartersSql =
    "CREATE TABLE IF NOT EXISTS LedgerQuarters (Device INTEGER NOT NULL, Quarter INTEGER NOT NULL, "
    "EnergyMilliWh INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (Device, Quarter)) WITHOUT ROWID";

// Run in one transaction when a database has no ledger yet. The constants at the end are shared
// with the migrations below, so a new and an upgraded database get the same tables. A further
// table needs an entry here, a migration step of its own and a higher SchemaVersion.
const char *const SchemaSql[] = {
    "CREATE TABLE IF NOT EXISTS LedgerMeta (Key TEXT PRIMARY KEY, Value) WITHOUT ROWID",
    // Counting state as far as the aggregates hold it (Processed: newest polled reading in them).
    "CREATE TABLE IF NOT EXISTS LedgerDevices (Id INTEGER PRIMARY KEY, AIN TEXT NOT NULL UNIQUE, "
    "Name TEXT NOT NULL DEFAULT '', Processed INTEGER, BaseTime INTEGER, BaseWh INTEGER, "
    "PendingKind INTEGER NOT NULL DEFAULT 0, PendingTime INTEGER, PendingWh INTEGER)",
    // Keyed by time first: a cycle's rows go to the end of the tree, which keeps its pages full.
    // Seq is 0 for the first reading of a device in a second, so that it takes no room on disk.
    "CREATE TABLE IF NOT EXISTS LedgerReadings (Time INTEGER NOT NULL, Device INTEGER NOT NULL, "
    "Power INTEGER, VoltageDelta INTEGER, Energy INTEGER, TempDelta INTEGER, Seq INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (Time, Device, Seq)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS LedgerImported (Time INTEGER NOT NULL, Device INTEGER NOT NULL, "
    "Power INTEGER, VoltageDelta INTEGER, Energy INTEGER, TempDelta INTEGER, PRIMARY KEY (Time, Device)) "
    "WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS LedgerHours (Device INTEGER NOT NULL, Hour INTEGER NOT NULL, "
    "EnergyMilliWh INTEGER NOT NULL DEFAULT 0, PowerCount INTEGER NOT NULL DEFAULT 0, "
    "PowerSum INTEGER NOT NULL DEFAULT 0, PowerMin INTEGER, PowerMax INTEGER, "
    "TempCount INTEGER NOT NULL DEFAULT 0, TempSum INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (Device, Hour)) "
    "WITHOUT ROWID",
    // Day: yyyymmdd of the local calendar; CoveredSeconds: how much of the day counted intervals span.
    "CREATE TABLE IF NOT EXISTS LedgerDays (Device INTEGER NOT NULL, Day INTEGER NOT NULL, "
    "EnergyMilliWh INTEGER NOT NULL DEFAULT 0, CoveredSeconds INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (Device, Day)) WITHOUT ROWID",
    // The router's own totals: Day yyyymmdd, Month yyyymm; UpTo: the time of the answer whose
    // figure of the running day or month it is (it covers the period up to then), NULL for a figure
    // of a period that had ended.
    "CREATE TABLE IF NOT EXISTS LedgerRouterDays (Device INTEGER NOT NULL, Day INTEGER NOT NULL, "
    "EnergyWh INTEGER NOT NULL, UpTo INTEGER, PRIMARY KEY (Device, Day)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS LedgerRouterMonths (Device INTEGER NOT NULL, Month INTEGER NOT NULL, "
    "EnergyWh INTEGER NOT NULL, UpTo INTEGER, PRIMARY KEY (Device, Month)) WITHOUT ROWID",
    GapsSql,
    BlocksSql,
    QuartersSql,
};

// What a set of readings adds to one row of LedgerHours. It keeps sums and counts instead of
// means, since two parts of an hour can be added but two means cannot: 2 readings with sum 2000
// and 1 with sum 400 give 3 with sum 2400, a mean of 800. An empty minimum or maximum means no
// power reading, which differs from 0 mW.
struct HourDelta
{
    qint64 milliWh = 0;
    qint64 powerCount = 0;
    qint64 powerSum = 0;
    std::optional<qint64> powerMin, powerMax;
    qint64 tempCount = 0;
    qint64 tempSum = 0;

    // The first reading sets both minimum and maximum, so an hour with the single reading -50 gets
    // -50 for both and not 0. After 1200 and 800 the count is 2, the sum 2000, the minimum 800 and
    // the maximum 1200.
    void addPower(qint64 mw)
    {
        ++powerCount;
        powerSum += mw;
        powerMin = powerMin ? std::min(*powerMin, mw) : mw;
        powerMax = powerMax ? std::max(*powerMax, mw) : mw;
    }
    void addTemperature(qint64 tenths)
    {
        ++tempCount;
        tempSum += tenths;
    }
    // Joins the part of an hour that is in the table with the part still in memory, as hours()
    // does. A side without power readings leaves the other's minimum and maximum alone; counting
    // it as 0 would make the minimum of a busy hour wrong.
    void add(const HourDelta &o)
    {
        milliWh += o.milliWh;
        powerCount += o.powerCount;
        powerSum += o.powerSum;
        if (o.powerMin)
            powerMin = powerMin ? std::min(*powerMin, *o.powerMin) : *o.powerMin;
        if (o.powerMax)
            powerMax = powerMax ? std::max(*powerMax, *o.powerMax) : *o.powerMax;
        tempCount += o.tempCount;
        tempSum += o.tempSum;
    }
};

// From schema 1, whose readings were one per device and second.
const char *const MigrateTo2Sql[] = {
    "CREATE TABLE LedgerReadingsBySeq (Time INTEGER NOT NULL, Device INTEGER NOT NULL, Power INTEGER, "
    "VoltageDelta INTEGER, Energy INTEGER, TempDelta INTEGER, Seq INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (Time, Device, Seq)) WITHOUT ROWID",
    "INSERT INTO LedgerReadingsBySeq (Time, Device, Power, VoltageDelta, Energy, TempDelta) "
    "SELECT Time, Device, Power, VoltageDelta, Energy, TempDelta FROM LedgerReadings",
    "DROP TABLE LedgerReadings",
    "ALTER TABLE LedgerReadingsBySeq RENAME TO LedgerReadings",
    "UPDATE LedgerMeta SET Value = 2 WHERE Key = 'SchemaVersion'",
};

// From schema 2: the gaps and the time of the router's figures of running periods. A figure kept
// before has no time and counts as one of a whole period until the router's next answer replaces it.
const char *const MigrateTo3Sql[] = {
    GapsSql,
    "UPDATE LedgerMeta SET Value = 3 WHERE Key = 'SchemaVersion'",
};

// From schema 3: the blocks. The rows of old files are packed later by compact(), a day at a time.
const char *const MigrateTo4Sql[] = {
    BlocksSql,
    "UPDATE LedgerMeta SET Value = 4 WHERE Key = 'SchemaVersion'",
};

// To schema 5: the quarter hours, filled from the readings kept (fillQuarters).
const char *const MigrateTo5Sql[] = {
    QuartersSql,
    "UPDATE LedgerMeta SET Value = 5 WHERE Key = 'SchemaVersion'",
};

// ready() looks in each of these for the column UpTo and adds it where it is absent. The names are
// put into SQL text directly, because a table name cannot be a bound parameter.
const char *const RouterTables[] = {"LedgerRouterDays", "LedgerRouterMonths"};

// What a set of counted intervals adds to one local day. The seconds matter as much as the energy:
// energy() takes the counted figure of a day only when they reach the day's full length, and
// otherwise prefers the router's figure where there is one.
struct DayDelta
{
    qint64 milliWh = 0;
    qint64 seconds = 0;
};

// One device as the program sees it: its row in LedgerDevices, the counting state, and the sums
// not yet written. What the ledger knows of a device is the tables plus the maps here, so a reader
// must add both, and flush() must empty the maps in the same step that writes them, or energy
// would count twice.
struct Device
{
    qint64 id = 0;
    QString ain;
    QString name;
    // Newest time of a polled reading the tables hold the effect of. A reading that comes no newer
    // than `newest` goes into the tables at once, so that a restart counts again only readings
    // after `processed`, which came in time order.
    std::optional<qint64> processed;
    std::optional<qint64> newest; // newest time of a polled reading taken, in the tables or below
    // Belongs with the sums below: both describe the same readings. Writing one without the other
    // would make a restart count an interval twice or lose it, so flush() writes them together.
    CounterState counter;         // as of the last reading taken
    // What the readings since the last flush add to the tables.
    std::map<qint64, HourDelta> hours;
    // Keyed yyyymmdd in the ledger's time zone, which is why setTimeZone() throws these away. The
    // hour and quarter maps are keyed by Unix time and do not depend on the zone in their keys.
    std::map<int, DayDelta> days;
    std::map<qint64, qint64> quarters; // milliwatt-hours by Unix seconds / 900
    QList<CountedInterval> gaps;
    // Set even when the maps stay empty: a reading without power, temperature or energy still
    // moves `newest`, and a repaired state must be written though nothing was counted.
    bool changed = false;

    bool dirty() const { return changed; }
};

// The type has to be asked first, because SQLite returns 0 for NULL read as an integer. Without
// the test a missing power value would come back as a measured 0 mW and enter the minimum and
// mean.
std::optional<qint64> columnOptional(sqlite::Statement &s, int index)
{
    if (s.columnType(index) == SQLITE_NULL)
        return std::nullopt;
    return s.columnInt64(index);
}

// Writes what columnOptional() and shifted() read back. With zero 230000 a voltage of 231500 mV is
// bound as 1500; an empty value is bound as NULL and never as the distance 0, which would mean
// exactly 230 V.
void bindOptional(sqlite::Statement &s, int index, const std::optional<qint64> &value, qint64 zero = 0)
{
    if (value)
        s.bind(index, qint64(*value - zero));
    else
        s.bindNull(index);
}

// Undoes the subtraction of bindOptional(): a stored 1500 with zero 230000 gives 231500 again, and
// a NULL column stays empty instead of turning into the zero value itself.
std::optional<qint64> shifted(const std::optional<qint64> &value, qint64 zero)
{
    if (!value)
        return std::nullopt;
    return *value + zero;
}

// Rounds down also below zero, where plain division would round towards zero and put two quarters
// into number 0. So 899 gives 0 and 900 gives 1, while -1 and -900 both give -1.
qint64 floorQuarter(qint64 time)
{
    return time >= 0 ? time / 900 : -((-time + 899) / 900);
}

// Cuts the pieces of one counted interval (as spreadEnergy gave them) at quarter hours, each piece's
// energy by the running total as spreadEnergy does: the quarters of a piece sum exactly to it.
void addQuarters(const CountedInterval &interval, const QList<EnergyPiece> &pieces,
                 std::map<qint64, qint64> &quarters)
{
    // An interval without length has no seconds to share its energy over, so the whole of it goes
    // to the quarter of its end. This also keeps such a piece away from the division by its
    // seconds further down.
    if (interval.to <= interval.from) {
        for (const EnergyPiece &piece : pieces)
            quarters[floorQuarter(interval.to)] += piece.milliWh;
        return;
    }
    // The pieces carry only their lengths, so the time of the first one is worked out here: an
    // interval longer than MaxGapSeconds starts that many seconds before its end. The start must
    // agree with the one the pieces were cut from, or their energy lands in the wrong quarters.
    qint64 start = interval.to - interval.from > ReadingBounds::MaxGapSeconds
                       ? interval.to - ReadingBounds::MaxGapSeconds
                       : interval.from;
    for (const EnergyPiece &piece : pieces) {
        const qint64 end = start + piece.seconds;
        qint64 given = 0;
        // Walks the piece from one quarter boundary to the next. 10 mWh over 1800 s from second
        // 450 are cut at 900, 1800 and 2250; the running totals are 2, 7 and 10, so the quarters
        // get 2, 5 and 3. Rounding each share alone would give 2, 5 and 2 and lose 1 mWh.
        for (qint64 t = start; t < end;) {
            const qint64 cut = std::min(end, (floorQuarter(t) + 1) * 900);
            // The product is formed in 128 bits, since energy times seconds can pass 64 bits
            // before the division makes it small again. The last cut equals the piece's end, so
            // the total there is exactly the piece's energy.
            const qint64 upTo = qint64(__int128(piece.milliWh) * (cut - start) / piece.seconds);
            quarters[floorQuarter(t)] += upTo - given;
            given = upTo;
            t = cut;
        }
        start = end;
    }
}

// An hour's energy over its four quarters, by the running total.
void splitHourEvenly(qint64 hour, qint64 milliWh, std::map<qint64, qint64> &quarters)
{
    // Each quarter gets the difference of two running totals, so nothing is lost to rounding. For
    // 10 mWh the totals are 2, 5, 7 and 10 and the quarters 2, 3, 2 and 3. Hour 10 fills the
    // quarters 40 to 43.
    qint64 given = 0;
    for (int i = 1; i <= 4; ++i) {
        const qint64 upTo = qint64(__int128(milliWh) * i / 4);
        quarters[hour * 4 + i - 1] += upTo - given;
        given = upTo;
    }
}

// March 2024 becomes 202403. The same number results from dividing a day number such as 20240315
// by 100, which energy() relies on to bring days and monthly figures under one key.
int monthNumber(const QDate &date)
{
    return date.year() * 100 + date.month();
}

// A block that does not decode: the call that met it fails, and the block is logged the first time.
class DamagedBlock : public ESQLiteError
{
public:
    DamagedBlock(const QString &message, bool first) : ESQLiteError(message), m_first(first) {}
    // Tells whoever catches the error if this block was met for the first time. The block still
    // fails each call that needs it, but only the first failure is written to the log.
    bool first() const { return m_first; }

private:
    bool m_first;
};

// Rounds down like floorQuarter(): 86399 gives day 0, 86400 gives day 1 and -1 gives day -1.
// Blocks are written and looked up with this number, so both sides must keep the same rounding.
qint64 utcDayOf(qint64 time)
{
    return time >= 0 ? time / 86400 : -((-time + 86399) / 86400);
}

using BlockReading = ledgerblock::Reading;

// A write transaction of the ledger's own, or a savepoint inside the caller's.
class Transaction
{
public:
    // SQLite does not nest BEGIN, so inside a caller's transaction a savepoint takes its place,
    // and the caller's own work is then not ended here. BEGIN IMMEDIATE asks for the write lock at
    // the start, so a locked database shows before anything has been changed.
    explicit Transaction(sqlite::Connection &c) : m_c(c), m_nested(c.inTransaction())
    {
        m_c.exec(m_nested ? QStringLiteral("SAVEPOINT wattroveLedger") : QStringLiteral("BEGIN IMMEDIATE"));
    }
    // Undoes the work when commit() was not reached, which is what happens as an exception leaves
    // the scope. ROLLBACK TO undoes the changes but keeps the savepoint open, so it has to be
    // released as well; the caller's transaction goes on.
    ~Transaction()
    {
        if (m_done)
            return;
        if (m_nested) {
            m_c.tryExec(QStringLiteral("ROLLBACK TO wattroveLedger"));
            m_c.tryExec(QStringLiteral("RELEASE wattroveLedger"));
        } else {
            m_c.tryExec(QStringLiteral("ROLLBACK"));
        }
    }
    // The flag is set only after the statement succeeded. If COMMIT raises, for example because
    // the database is busy, the destructor still rolls back and no transaction is left open.
    void commit()
    {
        m_c.exec(m_nested ? QStringLiteral("RELEASE wattroveLedger") : QStringLiteral("COMMIT"));
        m_done = true;
    }

private:
    sqlite::Connection &m_c;
    bool m_nested;
    bool m_done = false;
};

} // namespace

struct EnergyLedger::Private
{
    // The connection is held by reference and has to outlive the ledger. `open` is kept for later:
    // ready() and exists() call it when they find the connection closed, and it may be empty.
    Private(sqlite::Connection &c, std::function<bool()> open) : connection(c), connect(std::move(open)) {}

    sqlite::Connection &connection;
    std::function<bool()> connect;
    TextLog *log = nullptr;
    QTimeZone zone = QTimeZone::systemTimeZone();
    qint64 maxPowerW = DefaultMaxPlugPowerW;
    // 0 keeps raw readings without limit; thinReadings() then returns at once and addReadings()
    // deletes nothing.
    int keepDays = 0;
    int compactDays = EnergyLedger::CompactAfterDays;
    // Damaged blocks already logged, by device and day: each is logged once.
    std::set<std::pair<qint64, qint64>> damagedBlocks;
    bool compactFailureReported = false;
    qint64 packFrom = std::numeric_limits<qint64>::min(); // rows before are left unpacked (a damaged block)
    // No row lies before this time: compact() has nothing to do until its day moves on, and a
    // cycle pays nothing for asking.
    std::optional<qint64> noRowsBefore;

    // While true, ready() does not look at the schema again. forget() clears it, so after a
    // failure or a change of file the tables are checked anew before they are used.
    bool schemaKnown = false; // the open file holds the ledger
    // The layout of the open database, which can be lower than what the code knows when it was
    // opened only for reading. Code that uses newer tables or columns tests it first: Seq from 2,
    // gaps from 3, blocks from 4, quarters from 5.
    int schemaVersion = SchemaVersion;
    // Values refused as beyond what a device reports, by device and quantity: each is logged once
    // until the device reports a possible value again.
    std::set<QString> refused;
    bool clockBackReported = false;
    bool loaded = false;
    // Keyed by AIN, with ainById leading from the row number back to that key, since table rows
    // carry only the number. Both must be filled together; an id absent from ainById makes load()
    // skip the readings of that device.
    std::map<QString, Device> devices;
    std::map<qint64, QString> ainById;
    // The newest hour for which addReadings() has deleted old readings. It limits that work to one
    // run per hour of reading time instead of one per batch.
    qint64 lastThinHour = 0;

    // Prepared once and used again for each batch. They belong to the open connection, so forget()
    // drops them along with everything read from it.
    std::unique_ptr<sqlite::Statement> insertReading, upsertHour, upsertDay, upsertQuarter, updateDevice;

    // Throws away what was read from the database or prepared on it. Sums not yet flushed are lost
    // from memory only: their readings are in the tables, and the next load() counts them again.
    // The marks for lines already logged are left in place, so a repeated failure does not log
    // them a second time.
    void forget()
    {
        insertReading.reset();
        upsertHour.reset();
        upsertDay.reset();
        upsertQuarter.reset();
        updateDevice.reset();
        devices.clear();
        ainById.clear();
        loaded = false;
        schemaKnown = false;
        noRowsBefore.reset();
    }

    void addLog(const QString &line)
    {
        if (log)
            log->add(line);
    }

    // The connection is open and the file holds the ledger; raises otherwise.
    void ready(bool create)
    {
        // An open connection is used as it is. `connect` is tried only for a closed one, and a
        // missing or failing `connect` ends in the exception, so code after ready() may rely on an
        // open database.
        if (!connection.isOpen() && !(connect && connect()))
            throw ESQLiteError(QStringLiteral("The database is not open"));
        if (schemaKnown)
            return;
        if (holdsLedger()) {
            schemaVersion = storedSchemaVersion();
            // Checked before anything is written, because an older program cannot know what a
            // newer layout expects. schemaKnown stays false here, so each later call is refused in
            // the same way.
            if (schemaVersion > SchemaVersion)
                throw ESQLiteError(
                    QStringLiteral("The energy ledger of this file was written by a newer "
                                   "Wattrove (version %1; this one knows up to %2); it is left "
                                   "unchanged")
                        .arg(schemaVersion)
                        .arg(SchemaVersion));
            // Without `create` an older layout is left as it is and schemaVersion keeps its
            // number, so reading works without write access. The branches on schemaVersion in the
            // other methods exist for this case.
            if (schemaVersion < SchemaVersion && create) {
                // All steps share one transaction and run in ascending order, each building on the
                // layout the one before left. From version 3 only the steps to 4 and 5 run. If one
                // fails, the tables and the version number both stay as they were and the upgrade
                // can start again.
                Transaction transaction(connection);
                if (schemaVersion < 2) {
                    for (const char *sql : MigrateTo2Sql)
                        connection.exec(QString::fromLatin1(sql));
                }
                // The table itself is asked for the column, since adding one that exists already
                // is an error in SQLite. Figures already stored get NULL in the new column, the
                // same mark as a figure of an ended period.
                for (const char *table : RouterTables) {
                    bool hasUpTo = false;
                    {
                        sqlite::Statement column(
                            connection,
                            QStringLiteral("SELECT 1 FROM pragma_table_info('%1') WHERE name = 'UpTo'")
                                .arg(QLatin1String(table)));
                        hasUpTo = column.step();
                    }
                    if (!hasUpTo)
                        connection.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN UpTo INTEGER")
                                            .arg(QLatin1String(table)));
                }
                if (schemaVersion < 3) {
                    for (const char *sql : MigrateTo3Sql)
                        connection.exec(QString::fromLatin1(sql));
                }
                if (schemaVersion < 4) {
                    for (const char *sql : MigrateTo4Sql)
                        connection.exec(QString::fromLatin1(sql));
                }
                if (schemaVersion < 5) {
                    for (const char *sql : MigrateTo5Sql)
                        connection.exec(QString::fromLatin1(sql));
                    // Has to follow the statements that create LedgerQuarters and stay inside the
                    // transaction: a version 5 database whose quarters were never filled would not
                    // be filled later.
                    fillQuarters();
                }
                transaction.commit();
                // Raised only once the upgrade is committed. Until then the number names the
                // layout the upgrade began with, on which the steps above depend.
                schemaVersion = SchemaVersion;
            }
        } else {
            if (!create)
                throw ESQLiteError(QStringLiteral("The database holds no energy ledger"));
            // Tables and version number appear together or not at all. Since holdsLedger() looks
            // only for LedgerMeta, a half-made ledger would otherwise pass for a complete one at
            // the next opening.
            Transaction transaction(connection);
            for (const char *sql : SchemaSql)
                connection.exec(QString::fromLatin1(sql));
            sqlite::Statement version(connection,
                                      QStringLiteral("INSERT OR IGNORE INTO LedgerMeta VALUES ('SchemaVersion', ?)"));
            version.bind(1, qint64(SchemaVersion));
            version.execute();
            transaction.commit();
            schemaVersion = SchemaVersion;
        }
        schemaKnown = true;
    }

    // The quarter hours of a file that had none: the readings kept are counted again; an hour whose
    // quarters do not add up to what LedgerHours holds (its readings thinned away, counted on from an
    // older state) takes the hour's energy evenly over its quarters, so that the quarters always sum
    // to the hours.
    void fillQuarters()
    {
        // All counted quarters are gathered in memory first, because the comparison below needs
        // the complete sum of an hour. An hour's readings and its counted intervals need not
        // match: an interval reaches back to the reading before it.
        std::map<qint64, std::map<qint64, qint64>> counted; // by device, then quarter
        {
            // The rows come in order of time with the devices mixed, so each device has a counter
            // of its own that keeps its last point between rows. One shared counter would take the
            // difference between the meters of two devices for energy used.
            std::map<qint64, CounterAccounting> counters;
            LocalCalendar calendar(zone);
            sqlite::Statement s(connection, QStringLiteral("SELECT Time, Device, Energy FROM LedgerReadings "
                                                           "ORDER BY Time, Device, Seq"));
            while (s.step()) {
                const qint64 time = s.columnInt64(0);
                const qint64 id = s.columnInt64(1);
                std::optional<qint64> wh = columnOptional(s, 2);
                // A row whose time is out of range is left out altogether, as addReadings() would
                // do. An impossible counter value only empties the value: the reading is still
                // fed, so the counter knows that a reading came at that time.
                if (!ReadingBounds::within(time, ReadingBounds::MinTime, ReadingBounds::MaxTime))
                    continue;
                if (wh && !ReadingBounds::within(*wh, 0, ReadingBounds::MaxCounterWh))
                    wh.reset();
                auto counter = counters.try_emplace(id, maxPowerW).first;
                QList<CountedInterval> intervals;
                QList<CounterRejection> rejected;
                counter->second.feed(time, wh, &intervals, &rejected);
                for (const CountedInterval &interval : intervals)
                    addQuarters(interval, spreadEnergy(interval, calendar), counted[id]);
            }
        }
        // Only hours with energy are visited. Quarters counted for an hour that is absent here or
        // holds 0 are not written, which keeps the rule that the quarters sum to their hour.
        sqlite::Statement hours(connection, QStringLiteral("SELECT Device, Hour, EnergyMilliWh FROM LedgerHours "
                                                           "WHERE EnergyMilliWh != 0 ORDER BY Device, Hour"));
        sqlite::Statement insert(connection, QStringLiteral("INSERT OR REPLACE INTO LedgerQuarters (Device, Quarter, "
                                                            "EnergyMilliWh) VALUES (?, ?, ?)"));
        while (hours.step()) {
            const qint64 id = hours.columnInt64(0);
            const qint64 hour = hours.columnInt64(1);
            const qint64 milliWh = hours.columnInt64(2);
            std::map<qint64, qint64> quarters;
            qint64 sum = 0;
            if (const auto device = counted.find(id); device != counted.end()) {
                // Hour h consists of the quarters 4h to 4h+3, so hour 10 reads the keys from 40 up
                // to but not including 44.
                for (auto it = device->second.lower_bound(hour * 4); it != device->second.end() && it->first < hour * 4 + 4;
                     ++it) {
                    quarters[it->first] = it->second;
                    sum += it->second;
                }
            }
            // A partly matching recount is dropped whole and not topped up. If LedgerHours holds
            // 1000 and the recount gives 600, the hour becomes 250, 250, 250, 250; if both are
            // 1000 the counted quarters stay.
            if (sum != milliWh) {
                quarters.clear();
                splitHourEvenly(hour, milliWh, quarters);
            }
            for (const auto &[number, energy] : quarters) {
                if (energy == 0)
                    continue;
                insert.bind(1, id);
                insert.bind(2, number);
                insert.bind(3, energy);
                insert.execute();
            }
        }
    }

    // A ledger without the version row counts as version 1. The clamp makes the cast to int well
    // defined: an absurdly large number becomes 1000000, which is still above SchemaVersion and so
    // still refused as newer.
    int storedSchemaVersion()
    {
        sqlite::Statement s(connection,
                            QStringLiteral("SELECT Value FROM LedgerMeta WHERE Key = 'SchemaVersion'"));
        return s.step() ? int(std::clamp<qint64>(s.columnInt64(0), 0, 1000000)) : 1;
    }

    // Asks SQLite's own list of tables, which can be read in any database. A SELECT on LedgerMeta
    // itself would raise in a database without a ledger, and that could not be told from a real
    // failure.
    bool holdsLedger()
    {
        sqlite::Statement probe(connection,
                                QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'LedgerMeta'"));
        return probe.step();
    }

    // The text is used only when the slot is empty; later calls return the statement already
    // there. A slot must therefore always be paired with the same SQL, and the reference is valid
    // only until forget().
    sqlite::Statement &prepared(std::unique_ptr<sqlite::Statement> &slot, const char *sql)
    {
        if (!slot)
            slot = std::make_unique<sqlite::Statement>(connection, QString::fromLatin1(sql), true);
        return *slot;
    }

    // Device states as the tables hold them, then the polled readings after that, counted again in
    // memory (silently: they were logged when they first came).
    void load()
    {
        // Does nothing while memory is valid. Counting the same readings a second time on top of
        // the present sums would double them, which is also why both maps are emptied before the
        // tables are read.
        if (loaded)
            return;
        devices.clear();
        ainById.clear();
        {
            sqlite::Statement s(connection,
                                QStringLiteral("SELECT Id, AIN, Name, Processed, BaseTime, BaseWh, PendingKind, "
                                               "PendingTime, PendingWh FROM LedgerDevices"));
            while (s.step()) {
                Device device;
                device.id = s.columnInt64(0);
                device.ain = s.columnText(1);
                device.name = s.columnText(2);
                device.processed = columnOptional(s, 3);
                // Starts at the stored state and moves on as the newer readings are applied below.
                // Afterwards `processed` still marks what the tables hold, and `newest` what has
                // been counted in all.
                device.newest = device.processed;
                if (const auto baseTime = columnOptional(s, 4))
                    device.counter.base = CounterPoint{*baseTime, s.columnInt64(5)};
                device.counter.pending = CounterState::Pending(s.columnInt64(6));
                device.counter.pendingPoint = CounterPoint{s.columnInt64(7), s.columnInt64(8)};
                // Checked before the device takes part in counting, since the state feeds straight
                // into the arithmetic of the following readings. A repaired device also gets a new
                // `processed`, which decides what is counted again below.
                if (!plausibleState(device))
                    repairState(device);
                ainById[device.id] = device.ain;
                devices[device.ain] = device;
            }
        }
        if (blocks()) {
            // Packed readings come before the rows of their device; normally all of them are
            // counted already (a day is packed only after its device's counting was written).
            LocalCalendar calendar(zone);
            for (auto &entry : devices) {
                Device &device = entry.second;
                sqlite::Statement s(connection,
                                    QStringLiteral("SELECT Day, Data FROM LedgerBlocks WHERE Device = ? "
                                                   "AND Day >= ? ORDER BY Day"));
                s.bind(1, device.id);
                // Starts with the day that holds `processed`, because its block can have readings
                // on both sides of that time; the test in the loop leaves out those already
                // counted. A device that was never counted starts at its first block.
                s.bind(2,
                       device.processed ? utcDayOf(*device.processed) : std::numeric_limits<qint64>::min());
                while (s.step()) {
                    for (const BlockReading &r : unpack(device.id, s.columnInt64(0), s.columnBlob(1))) {
                        // Imported samples never go through the counter. Their power and
                        // temperature reach the hours through restat(), so applying them here
                        // would count them twice.
                        if (r.imported || (device.processed && r.time <= *device.processed))
                            continue;
                        LedgerReading reading;
                        reading.ain = device.ain;
                        reading.time = r.time;
                        reading.powerMw = r.powerMw;
                        reading.energyWh = r.energyWh;
                        reading.celsiusTenths = r.celsiusTenths;
                        checkValues(reading, false);
                        apply(device, reading, calendar, false);
                    }
                }
            }
        }
        std::optional<qint64> from;
        for (const auto &entry : devices) {
            const qint64 processed = entry.second.processed.value_or(std::numeric_limits<qint64>::min());
            // One scan over the rows serves all devices, so it starts at the smallest `processed`.
            // With devices at 5000 and 8000 it starts after 5000, and the rows of the second up to
            // 8000 are skipped one by one. A device without a state makes the scan start at the
            // beginning.
            from = from ? std::min(*from, processed) : processed;
        }
        if (from) {
            // Counting needs the readings in order of time, and within a second in the order they
            // came, which Seq keeps. The column exists only from version 2 on; before that a
            // device had one reading per second and needs no further order.
            sqlite::Statement s(connection,
                                QStringLiteral("SELECT Time, Device, Power, VoltageDelta, Energy, TempDelta "
                                               "FROM LedgerReadings WHERE Time > ? ORDER BY Time, Device%1")
                                    .arg(schemaVersion >= 2 ? QStringLiteral(", Seq") : QString()));
            s.bind(1, *from);
            LocalCalendar calendar(zone);
            while (s.step()) {
                // Rows whose device number is not in LedgerDevices have no state to be counted
                // into and are passed over.
                const auto id = ainById.find(s.columnInt64(1));
                if (id == ainById.end())
                    continue;
                Device &device = devices[id->second];
                LedgerReading reading;
                reading.ain = device.ain;
                reading.time = s.columnInt64(0);
                if (device.processed && reading.time <= *device.processed)
                    continue;
                reading.powerMw = columnOptional(s, 2);
                reading.energyWh = columnOptional(s, 4);
                reading.celsiusTenths = shifted(columnOptional(s, 5), TemperatureZeroTenths);
                checkValues(reading, false);
                apply(device, reading, calendar, false);
            }
        }
        // Set at the very end: if a statement or a damaged block raises on the way, the
        // half-filled maps are not taken for complete.
        loaded = true;
    }

    // Checks the ranges that counting relies on later. The pending point is looked at only when
    // something is pending; otherwise its columns may be NULL, which reads as 0, and a perfectly
    // usable state would be rejected for it.
    static bool plausibleState(const Device &device)
    {
        using namespace ReadingBounds;
        const auto time = [](std::optional<qint64> t) { return !t || within(*t, MinTime, MaxTime); };
        const CounterState &c = device.counter;
        return time(device.processed) && time(c.base ? std::optional<qint64>(c.base->time) : std::nullopt) &&
               (!c.base || within(c.base->wh, 0, MaxCounterWh)) &&
               within(qint64(c.pending), qint64(CounterState::Pending::None),
                      qint64(CounterState::Pending::Rise)) &&
               (c.pending == CounterState::Pending::None || (within(c.pendingPoint.time, MinTime, MaxTime) &&
                                                             within(c.pendingPoint.wh, 0, MaxCounterWh)));
    }

    // A damaged state is not trusted: counting starts again from the next reading, and the readings
    // stored so far are taken as counted, so that none is counted twice.
    void repairState(Device &device)
    {
        addLog(QStringLiteral("Energy ledger: the counting state of %1 in the file is damaged (processed %2, "
                              "counter %3 Wh); counting starts again from the next reading")
                   .arg(device.ain,
                        device.processed ? QString::number(*device.processed) : QStringLiteral("none"),
                        device.counter.base ? QString::number(device.counter.base->wh)
                                            : QStringLiteral("none")));
        // The newest time over all devices is taken, not that of this device alone. A value too
        // high only means that some readings are not counted, while one too low would count
        // readings again that are already in the tables.
        sqlite::Statement newest(connection, QStringLiteral("SELECT max(Time) FROM LedgerReadings"));
        newest.step();
        device.processed = columnOptional(newest, 0);
        if (blocks()) {
            // The end of the newest block's day: taking a little more as counted is safe, less is not.
            sqlite::Statement block(connection, QStringLiteral("SELECT max(Day) FROM LedgerBlocks"));
            block.step();
            if (const auto day = columnOptional(block, 0);
                day && *day >= 0 && *day < ReadingBounds::MaxTime / 86400) {
                // The last second of the block's day: day 0 gives 86399. The bounds tested just
                // before keep the multiplication inside 64 bits even if the number in the table is
                // damaged.
                const qint64 end = (*day + 1) * 86400 - 1;
                device.processed = device.processed ? std::max(*device.processed, end) : end;
            }
        }
        if (device.processed &&
            !ReadingBounds::within(*device.processed, ReadingBounds::MinTime, ReadingBounds::MaxTime))
            device.processed.reset();
        // Both times are set alike, so the device looks as if it had just been flushed. Without a
        // base in the fresh counter state, the next reading only gives a new starting point.
        device.newest = device.processed;
        device.counter = CounterState();
        // Marks the new state for writing even though no sums were added. Without it the damaged
        // state would stay in the table until the next reading of this device came.
        device.changed = true;
    }

    // Logs a refused value once per device and quantity, until a possible one comes again.
    void refuse(const QString &ain, const QString &quantity, qint64 value, const QString &unit, bool logIt)
    {
        if (!logIt)
            return;
        // Bounds the memory the marks may take. After the set is emptied, a value that is still
        // impossible is logged once more, which does no harm.
        if (refused.size() > 10000)
            refused.clear();
        // insert() reports whether the key is new, so the test and the mark are one step. The line
        // break between the two parts separates the device from the quantity.
        if (!refused.insert(ain + QLatin1Char('\n') + quantity).second)
            return;
        addLog(QStringLiteral("Energy ledger: %1 of %2 reported as %3 %4, beyond what a device can report; "
                              "not stored")
                   .arg(quantity, ain)
                   .arg(value)
                   .arg(unit));
    }

    // Called for each possible value. It removes the mark, so that a device which fails again
    // after working normally is logged again. Testing for an empty set first spares the building
    // of a key in the usual case.
    void accept(const QString &ain, const QString &quantity)
    {
        if (!refused.empty())
            refused.erase(ain + QLatin1Char('\n') + quantity);
    }

    // Empties each value beyond what a device can report; false when the reading's time is no time.
    bool checkValues(LedgerReading &reading, bool logIt)
    {
        using namespace ReadingBounds;
        // Handles one quantity by itself: an impossible temperature is emptied while power and
        // counter of the same reading stay usable. Empty values return early and so do not lift a
        // mark set for an earlier impossible one.
        const auto check = [&](std::optional<qint64> &value, qint64 low, qint64 high, const QString &quantity,
                               const QString &unit) {
            if (!value)
                return;
            if (within(*value, low, high)) {
                accept(reading.ain, quantity);
                return;
            }
            refuse(reading.ain, quantity, *value, unit, logIt);
            value.reset();
        };
        check(reading.powerMw, -MaxPowerMw, MaxPowerMw, QStringLiteral("power"), QStringLiteral("mW"));
        check(reading.voltageMv, -MaxVoltageMv, MaxVoltageMv, QStringLiteral("voltage"),
              QStringLiteral("mV"));
        check(reading.energyWh, 0, MaxCounterWh, QStringLiteral("energy counter"), QStringLiteral("Wh"));
        check(reading.celsiusTenths, -MaxCelsiusTenths, MaxCelsiusTenths, QStringLiteral("temperature"),
              QStringLiteral("0.1 °C"));
        // Only the time decides the result. A reading with impossible values but a valid time is
        // still stored, with those columns NULL; without a valid time there is no row it could go
        // to.
        if (within(reading.time, MinTime, MaxTime)) {
            accept(reading.ain, QStringLiteral("time"));
            return true;
        }
        refuse(reading.ain, QStringLiteral("time"), reading.time, QStringLiteral("s"), logIt);
        return false;
    }

    // Finds a device or creates its row, and needs load() before it, or a known device would be
    // inserted again and break the UNIQUE rule on AIN. An empty name never replaces a stored one.
    // If the transaction is undone afterwards, the new id in memory has no row, which is one
    // reason why fail() forgets everything.
    Device &device(const QString &ain, const QString &name)
    {
        auto it = devices.find(ain);
        if (it == devices.end()) {
            sqlite::Statement s(connection, QStringLiteral("INSERT INTO LedgerDevices (AIN, Name) VALUES (?, ?)"));
            s.bind(1, ain);
            s.bind(2, name);
            s.execute();
            Device device;
            // Has to be read right after the insert on the same connection; a later insert into
            // another rowid table would change it. The id is the device's key in all other tables.
            device.id = sqlite3_last_insert_rowid(connection.handle());
            device.ain = ain;
            device.name = name;
            ainById[device.id] = ain;
            it = devices.emplace(ain, device).first;
        } else if (!name.isEmpty() && name != it->second.name) {
            sqlite::Statement s(connection, QStringLiteral("UPDATE LedgerDevices SET Name = ? WHERE Id = ?"));
            s.bind(1, name);
            s.bind(2, it->second.id);
            s.execute();
            it->second.name = name;
        }
        return it->second;
    }

    // The one place where a polled reading is counted, both when it first comes and when load()
    // repeats it. Power and temperature go to the hour of the reading. The counter value goes
    // through CounterAccounting, whose finished intervals may reach back over many hours and days.
    // Nothing is written here; the result waits in the device until flush().
    void apply(Device &device, const LedgerReading &reading, LocalCalendar &calendar, bool logRejections)
    {
        const qint64 hour = reading.time / 3600; // times are never negative
        if (reading.powerMw)
            device.hours[hour].addPower(*reading.powerMw);
        if (reading.celsiusTenths)
            device.hours[hour].addTemperature(*reading.celsiusTenths);
        // The object lives for one reading only, because the power limit can come with the
        // reading. The state is copied in before and back out after feed(); forgetting the way
        // back would lose the base for the next difference.
        CounterAccounting accounting(reading.maxPowerW.value_or(maxPowerW));
        accounting.setState(device.counter);
        QList<CountedInterval> counted;
        QList<CounterRejection> rejected;
        accounting.feed(reading.time, reading.energyWh, &counted, &rejected);
        device.counter = accounting.state();
        for (const CountedInterval &interval : counted) {
            // A long interval is kept as a gap in addition to being spread evenly. The tables then
            // hold the even spread, and gapCorrection() can work out the difference whenever the
            // router's daily figures are known.
            if (interval.to - interval.from >= MinDaySpanSeconds && interval.milliWh > 0)
                device.gaps.append(interval);
            const QList<EnergyPiece> pieces = spreadEnergy(interval, calendar);
            if (schemaVersion >= 5)
                addQuarters(interval, pieces, device.quarters);
            for (const EnergyPiece &piece : pieces) {
                device.hours[piece.hour].milliWh += piece.milliWh;
                DayDelta &day = device.days[piece.day];
                day.milliWh += piece.milliWh;
                day.seconds += piece.seconds;
            }
        }
        if (logRejections) {
            for (const CounterRejection &rejection : rejected)
                addLog(rejection.describe(device.ain));
        }
        // A late reading must not move this back. The maximum keeps `newest` a bound for
        // everything counted, which addReadings() uses to recognise the next late reading.
        device.newest = device.newest ? std::max(*device.newest, reading.time) : reading.time;
        device.changed = true;
    }

    // Writes what the readings since the last flush added; inside a transaction.
    void flush(Device &device)
    {
        // Adds to what the tables hold, so a second call with the same sums would count them
        // twice; the maps are emptied at the end for that reason. The caller's transaction makes
        // sums and counting state one unit.
        if (!device.dirty())
            return;
        // Counts and sums are added, while the extremes need the CASE: SQLite's min() and max()
        // with two arguments return NULL as soon as one of them is NULL, so a part without power
        // readings would wipe out a stored minimum.
        sqlite::Statement &hour = prepared(
            upsertHour,
            "INSERT INTO LedgerHours (Device, Hour, EnergyMilliWh, PowerCount, PowerSum, PowerMin, PowerMax, "
            "TempCount, TempSum) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (Device, Hour) DO UPDATE SET "
            "EnergyMilliWh = EnergyMilliWh + excluded.EnergyMilliWh, PowerCount = PowerCount + excluded.PowerCount, "
            "PowerSum = PowerSum + excluded.PowerSum, "
            "PowerMin = CASE WHEN PowerMin IS NULL THEN excluded.PowerMin WHEN excluded.PowerMin IS NULL THEN "
            "PowerMin ELSE min(PowerMin, excluded.PowerMin) END, "
            "PowerMax = CASE WHEN PowerMax IS NULL THEN excluded.PowerMax WHEN excluded.PowerMax IS NULL THEN "
            "PowerMax ELSE max(PowerMax, excluded.PowerMax) END, "
            "TempCount = TempCount + excluded.TempCount, TempSum = TempSum + excluded.TempSum");
        for (const auto &[number, delta] : device.hours) {
            hour.bind(1, device.id);
            hour.bind(2, number);
            hour.bind(3, delta.milliWh);
            hour.bind(4, delta.powerCount);
            hour.bind(5, delta.powerSum);
            bindOptional(hour, 6, delta.powerMin);
            bindOptional(hour, 7, delta.powerMax);
            hour.bind(8, delta.tempCount);
            hour.bind(9, delta.tempSum);
            hour.execute();
        }
        sqlite::Statement &day = prepared(
            upsertDay, "INSERT INTO LedgerDays (Device, Day, EnergyMilliWh, CoveredSeconds) VALUES (?, ?, ?, ?) "
                       "ON CONFLICT (Device, Day) DO UPDATE SET EnergyMilliWh = EnergyMilliWh + "
                       "excluded.EnergyMilliWh, CoveredSeconds = CoveredSeconds + excluded.CoveredSeconds");
        for (const auto &[number, delta] : device.days) {
            day.bind(1, device.id);
            day.bind(2, qint64(number));
            day.bind(3, delta.milliWh);
            day.bind(4, delta.seconds);
            day.execute();
        }
        if (!device.quarters.empty()) {
            sqlite::Statement &quarter = prepared(
                upsertQuarter, "INSERT INTO LedgerQuarters (Device, Quarter, EnergyMilliWh) VALUES (?, ?, ?) "
                               "ON CONFLICT (Device, Quarter) DO UPDATE SET EnergyMilliWh = EnergyMilliWh + "
                               "excluded.EnergyMilliWh");
            for (const auto &[number, milliWh] : device.quarters) {
                quarter.bind(1, device.id);
                quarter.bind(2, number);
                quarter.bind(3, milliWh);
                quarter.execute();
            }
        }
        // A file of an older layout that this connection may not change keeps its gaps unwritten;
        // its days are the even spread.
        if (!device.gaps.isEmpty() && schemaVersion >= 3) {
            sqlite::Statement gap(
                connection, QStringLiteral("INSERT OR REPLACE INTO LedgerGaps (Device, FromTime, ToTime, "
                                           "EnergyMilliWh) VALUES (?, ?, ?, ?)"));
            for (const CountedInterval &interval : device.gaps) {
                gap.bind(1, device.id);
                gap.bind(2, interval.from);
                gap.bind(3, interval.to);
                gap.bind(4, interval.milliWh);
                gap.execute();
            }
        }
        sqlite::Statement &state = prepared(
            updateDevice, "UPDATE LedgerDevices SET Processed = ?, BaseTime = ?, BaseWh = ?, PendingKind = ?, "
                          "PendingTime = ?, PendingWh = ? WHERE Id = ?");
        // Becomes Processed in the table: from now on load() starts after this time. This is true
        // because all readings up to `newest` are either in the sums just written or were written
        // earlier.
        bindOptional(state, 1, device.newest);
        const CounterState &counter = device.counter;
        bindOptional(state, 2, counter.base ? std::optional<qint64>(counter.base->time) : std::nullopt);
        bindOptional(state, 3, counter.base ? std::optional<qint64>(counter.base->wh) : std::nullopt);
        state.bind(4, qint64(counter.pending));
        state.bind(5, counter.pendingPoint.time);
        state.bind(6, counter.pendingPoint.wh);
        state.bind(7, device.id);
        state.execute();
        // Emptied before the caller commits. If the commit then fails, memory and tables disagree,
        // and the caller's error path has to forget memory so that it is rebuilt from the rows.
        device.hours.clear();
        device.days.clear();
        device.quarters.clear();
        device.gaps.clear();
        device.processed = device.newest;
        device.changed = false;
    }

    // Needed before readings are deleted: what exists only in memory could not be counted again
    // once its rows are gone.
    void flushAll()
    {
        for (auto &entry : devices)
            flush(entry.second);
    }

    // Power and temperature of one device's hour from every raw reading in it, polled and imported;
    // the hour's energy stays.
    void restat(qint64 deviceId, qint64 hour)
    {
        // The statistics are built anew and replace those in the table, so the device must have
        // been flushed before. Sums still in memory for this hour would be added on top by the
        // next flush(), although their readings are already included here.
        HourDelta stats;
        for (const BlockReading &r : stored(deviceId, hour * 3600, hour * 3600 + 3600, true, true)) {
            if (r.powerMw)
                stats.addPower(*r.powerMw);
            if (r.celsiusTenths)
                stats.addTemperature(*r.celsiusTenths);
        }
        // The energy column is not named, so an existing hour keeps its energy and a new row
        // starts with the default 0. In contrast to flush(), the update sets the values and does
        // not add them, which makes a repeated call harmless.
        sqlite::Statement s(connection,
                            QStringLiteral("INSERT INTO LedgerHours (Device, Hour, PowerCount, PowerSum, PowerMin, "
                                           "PowerMax, TempCount, TempSum) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                                           "ON CONFLICT (Device, Hour) DO UPDATE SET PowerCount = excluded.PowerCount, "
                                           "PowerSum = excluded.PowerSum, PowerMin = excluded.PowerMin, "
                                           "PowerMax = excluded.PowerMax, TempCount = excluded.TempCount, "
                                           "TempSum = excluded.TempSum"));
        s.bind(1, deviceId);
        s.bind(2, hour);
        s.bind(3, stats.powerCount);
        s.bind(4, stats.powerSum);
        bindOptional(s, 5, stats.powerMin);
        bindOptional(s, 6, stats.powerMax);
        s.bind(7, stats.tempCount);
        s.bind(8, stats.tempSum);
        s.execute();
    }

    // Has to be asked before any statement that names LedgerBlocks, because preparing one fails on
    // a layout without that table.
    bool blocks() const { return schemaVersion >= 4; }

    // A block's readings, checked to lie in its day in order; raises when it is damaged, which
    // leaves it as it is.
    std::vector<BlockReading> unpack(qint64 deviceId, qint64 day, const QByteArray &data)
    {
        std::vector<BlockReading> readings;
        QString why;
        // The result is given out only if the whole block passes: either all readings or an
        // exception. A part of a day taken for the whole would be written back by pack() and
        // replace the rest.
        bool whole = ledgerblock::decode(data, &readings, &why);
        qint64 start = 0;
        // A damaged day number could overflow when turned into seconds, so the multiplication
        // itself is checked. Only then is the day's start usable for the test of the single
        // readings.
        if (whole && (day < 0 || __builtin_mul_overflow(day, qint64(86400), &start) ||
                      start > ReadingBounds::MaxTime)) {
            whole = false;
            why = QStringLiteral("the day is no day");
        }
        for (size_t i = 0; whole && i < readings.size(); ++i) {
            const qint64 time = readings[i].time;
            // Equal times are allowed, since a device can have several readings in one second;
            // only a step back is refused. Other code relies on this order, for example
            // deleteOlderThan(), which cuts a block at the first reading to keep.
            if (time < start || time >= start + 86400 || (i > 0 && time < readings[i - 1].time)) {
                whole = false;
                why = QStringLiteral("a reading lies outside the block's day");
            }
        }
        if (whole)
            return readings;
        const auto ain = ainById.find(deviceId);
        throw DamagedBlock(
            QStringLiteral(
                "the compacted readings of %1 of the UTC day %2 are damaged (%3); they are left as "
                "they are")
                .arg(ain != ainById.end() ? ain->second : QString::number(deviceId),
                     QDate(1970, 1, 1).addDays(day).toString(Qt::ISODate), why),
            damagedBlocks.insert({deviceId, day}).second);
    }

    // The stored readings of one device in [fromTime, toTime), packed and rows, in the order they
    // came: by time, polled before imported, and within a second as they were stored (a block's
    // before rows, rows by Seq).
    std::vector<BlockReading> stored(qint64 deviceId, qint64 fromTime, qint64 toTime, bool polled,
                                     bool imported)
    {
        std::vector<BlockReading> result;
        // An empty or reversed range gives no readings. It also spares the lookup of blocks, where
        // the range's last second is toTime - 1.
        if (toTime <= fromTime)
            return result;
        // Blocks cover a whole day and mix polled with imported readings, so each reading is
        // tested against the range and the wanted kinds. For rows the query does the same.
        const auto wanted = [&](const BlockReading &r) {
            return r.time >= fromTime && r.time < toTime && (r.imported ? imported : polled);
        };
        if (blocks()) {
            sqlite::Statement s(connection,
                                QStringLiteral("SELECT Day, Data FROM LedgerBlocks WHERE Device = ? "
                                               "AND Day >= ? AND Day <= ? ORDER BY Day"));
            s.bind(1, deviceId);
            s.bind(2, utcDayOf(fromTime));
            // The end is exclusive, so the last day is that of the second before it. A range up to
            // 86400 needs only day 0; without the subtraction the block of day 1 would be read and
            // unpacked for nothing.
            s.bind(3, utcDayOf(toTime - 1));
            while (s.step()) {
                for (const BlockReading &r : unpack(deviceId, s.columnInt64(0), s.columnBlob(1))) {
                    if (wanted(r))
                        result.push_back(r);
                }
            }
        }
        for (const bool fromImported : {false, true}) {
            if (!(fromImported ? imported : polled))
                continue;
            sqlite::Statement s(
                connection,
                QStringLiteral("SELECT Time, Power, VoltageDelta, Energy, TempDelta FROM %1 "
                               "WHERE Time >= ? AND Time < ? AND Device = ? ORDER BY Time%2")
                    .arg(fromImported ? QStringLiteral("LedgerImported") : QStringLiteral("LedgerReadings"),
                         !fromImported && schemaVersion >= 2 ? QStringLiteral(", Seq") : QString()));
            s.bind(1, fromTime);
            s.bind(2, toTime);
            s.bind(3, deviceId);
            while (s.step()) {
                BlockReading r;
                r.time = s.columnInt64(0);
                r.imported = fromImported;
                r.powerMw = columnOptional(s, 1);
                r.voltageMv = shifted(columnOptional(s, 2), VoltageZeroMv);
                r.energyWh = columnOptional(s, 3);
                r.celsiusTenths = shifted(columnOptional(s, 4), TemperatureZeroTenths);
                result.push_back(r);
            }
        }
        // The sort must be stable: readings of one kind in the same second compare equal and keep
        // the order in which they were added, blocks first and then rows by Seq. Counting depends
        // on that order.
        std::stable_sort(result.begin(), result.end(), [](const BlockReading &a, const BlockReading &b) {
            return a.time != b.time ? a.time < b.time : (!a.imported && b.imported);
        });
        return result;
    }

    // Looks only for the key and does not read the data, so a damaged block is found here as well
    // as a good one.
    bool hasBlock(qint64 deviceId, qint64 day)
    {
        sqlite::Statement s(connection,
                            QStringLiteral("SELECT 1 FROM LedgerBlocks WHERE Device = ? AND Day = ?"));
        s.bind(1, deviceId);
        s.bind(2, day);
        return s.step();
    }

    // Turns a block back into rows, for a reading or a sample of the router's history that comes
    // for a day already packed; compact() packs the day again later. Inside a transaction.
    void unpackToRows(qint64 deviceId, qint64 day)
    {
        // The version is tested first because the lookup would fail where the table does not
        // exist. A day without a block needs no work, so callers may pass any day.
        if (!blocks() || !hasBlock(deviceId, day))
            return;
        // Rows are about to appear for an old day, so the mark that no such rows exist is no
        // longer true. If it stayed, compact() would return early and never pack them again.
        noRowsBefore.reset();
        const std::vector<BlockReading> readings =
            stored(deviceId, day * 86400, day * 86400 + 86400, true, true);
        sqlite::Statement polled(
            connection,
            QStringLiteral("INSERT INTO LedgerReadings (Time, Device, Seq, Power, VoltageDelta, Energy, "
                           "TempDelta) VALUES (?1, ?2, (SELECT count(*) FROM LedgerReadings WHERE "
                           "Time = ?1 AND Device = ?2), ?3, ?4, ?5, ?6)"));
        sqlite::Statement imported(
            connection,
            QStringLiteral("INSERT OR IGNORE INTO LedgerImported (Time, Device, Power, VoltageDelta, "
                           "Energy, TempDelta) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        for (const BlockReading &r : readings) {
            sqlite::Statement &insert = r.imported ? imported : polled;
            insert.bind(1, r.time);
            insert.bind(2, deviceId);
            bindOptional(insert, 3, r.powerMw);
            bindOptional(insert, 4, r.voltageMv, VoltageZeroMv);
            bindOptional(insert, 5, r.energyWh);
            bindOptional(insert, 6, r.celsiusTenths, TemperatureZeroTenths);
            insert.execute();
        }
        sqlite::Statement remove(connection,
                                 QStringLiteral("DELETE FROM LedgerBlocks WHERE Device = ? AND Day = ?"));
        remove.bind(1, deviceId);
        remove.bind(2, day);
        remove.execute();
    }

    // Packs the rows of one device and UTC day into its block (merged with the block it may have)
    // and deletes them, all in the caller's transaction: a crash leaves either.
    void pack(qint64 deviceId, qint64 day)
    {
        // The caller must have flushed the device before. The block is read through stored(), so a
        // damaged one raises here, before a row is deleted or the old block is replaced.
        const qint64 start = day * 86400;
        const std::vector<BlockReading> readings = stored(deviceId, start, start + 86400, true, true);
        // Without readings nothing is written, so no empty block comes into being.
        if (readings.empty())
            return;
        // Replacing the block loses nothing, because its old readings are among those just read.
        // Late rows for a packed day are merged in this way.
        sqlite::Statement block(connection,
                                QStringLiteral("INSERT OR REPLACE INTO LedgerBlocks (Device, Day, Count, "
                                               "Data) VALUES (?, ?, ?, ?)"));
        block.bind(1, deviceId);
        block.bind(2, day);
        block.bind(3, qint64(readings.size()));
        block.bindBlob(4, ledgerblock::encode(readings));
        block.execute();
        // Deletes the same half-open range that was read above, in both tables. Since reading and
        // deleting share one transaction, no row can be removed that did not go into the block.
        for (const char *table : {"LedgerReadings", "LedgerImported"}) {
            sqlite::Statement remove(
                connection, QStringLiteral("DELETE FROM %1 WHERE Time >= ? AND Time < ? AND Device = ?")
                                .arg(QLatin1String(table)));
            remove.bind(1, start);
            remove.bind(2, start + 86400);
            remove.bind(3, deviceId);
            remove.execute();
        }
    }

    // The common end of failed calls: it logs, drops the memory and turns the exception into a
    // result. A damaged block met before is not logged again. It is called after the exception has
    // left the try block, so the transaction has already been undone when memory is forgotten.
    Error fail(const Exception &e)
    {
        const auto *damaged = dynamic_cast<const DamagedBlock *>(&e);
        if (!damaged || damaged->first())
            addLog(QStringLiteral("Energy ledger: ") + e.message());
        // Memory may be ahead of what the file holds now; it is read again from the file.
        forget();
        return e.error();
    }

    // What the router's figures of whole days change in gaps of one device: per hour and per day, the
    // difference to the even spread the tables hold.
    struct GapCorrection
    {
        // Differences to be added when reading, not totals. The tables are never changed by them,
        // so a router figure that comes or changes later takes effect at the next query.
        std::map<qint64, qint64> hours;
        std::map<int, qint64> days;
        std::set<int> routerDays; // days that hold the router's figure
    };

    // The gaps of one device that overlap (fromTime, toTime), stored and still in memory.
    QList<CountedInterval> gapsOf(const Device &device, qint64 fromTime, qint64 toTime)
    {
        // A gap lies either in the table or in memory, never in both, because flush() moves it.
        // Its ends must really overlap the range: a gap that ends exactly at fromTime is left out.
        QList<CountedInterval> gaps;
        if (schemaVersion >= 3) {
            sqlite::Statement s(connection,
                                QStringLiteral("SELECT FromTime, ToTime, EnergyMilliWh FROM LedgerGaps "
                                               "WHERE Device = ? AND ToTime > ? AND FromTime < ?"));
            s.bind(1, device.id);
            s.bind(2, fromTime);
            s.bind(3, toTime);
            while (s.step())
                gaps.append({s.columnInt64(0), s.columnInt64(1), s.columnInt64(2)});
        }
        for (const CountedInterval &gap : device.gaps) {
            if (gap.to > fromTime && gap.from < toTime)
                gaps.append(gap);
        }
        return gaps;
    }

    // Compares two ways of spreading the same gap: evenly, as the tables hold it, and laid by the
    // router's daily figures. If a piece has 500 mWh evenly and 800 laid, its hour and its day
    // both get +300. Days that hold the router's figure are noted in routerDays for energy().
    GapCorrection gapCorrection(const Device &device, const QList<CountedInterval> &gaps)
    {
        GapCorrection correction;
        LocalCalendar calendar(zone);
        for (const CountedInterval &gap : gaps) {
            // Energy is spread over at most the last MaxGapSeconds of a gap, so only days from
            // there on are asked for.
            const qint64 from = std::max(gap.from, gap.to - ReadingBounds::MaxGapSeconds);
            std::map<int, qint64> router;
            sqlite::Statement s(connection, QStringLiteral("SELECT Day, EnergyWh, UpTo FROM LedgerRouterDays "
                                                           "WHERE Device = ? AND Day BETWEEN ? AND ?"));
            s.bind(1, device.id);
            s.bind(2, qint64(calendar.dayOf(from)));
            s.bind(3, qint64(calendar.dayOf(gap.to)));
            while (s.step()) {
                const int day = int(s.columnInt64(0));
                const std::optional<qint64> upTo = columnOptional(s, 2);
                // Only a figure of the whole day stands for the day.
                if (!upTo || *upTo >= calendar.dayStart(day) + calendar.dayLength(day))
                    router[day] = s.columnInt64(1);
            }
            // Without a figure of a whole day there is nothing to lay over the gap, and the even
            // spread stays as it is.
            if (router.empty())
                continue;
            // Both lists come from the same gap and the same calendar and are matched by position;
            // the loop ends with the shorter one.
            const QList<EnergyPiece> even = spreadEnergy(gap, calendar);
            const QList<EnergyPiece> laid = spreadGapEnergy(gap, router, calendar, &correction.routerDays);
            for (qsizetype i = 0; i < even.size() && i < laid.size(); ++i) {
                const qint64 delta = laid.at(i).milliWh - even.at(i).milliWh;
                correction.hours[even.at(i).hour] += delta;
                correction.days[even.at(i).day] += delta;
            }
        }
        return correction;
    }

    // The energy counted in (fromTime, toTime): whole hours as the ledger holds them, an hour cut by
    // either end by its share of seconds (the ledger spreads evenly within an hour).
    qint64 countedMilliWh(const Device &device, const GapCorrection &correction, qint64 fromTime,
                          qint64 toTime)
    {
        // Also covers a router figure whose time is at or after the end of the period: nothing was
        // counted after it.
        if (toTime <= fromTime)
            return 0;
        const qint64 firstHour = fromTime / 3600; // times are never negative
        // One past the hour of toTime, so that an hour cut by the end is included. If toTime falls
        // on a full hour, that hour is read too, but it has 0 seconds in the range and adds
        // nothing.
        const qint64 endHour = toTime / 3600 + 1;
        std::map<qint64, qint64> hours;
        sqlite::Statement s(connection, QStringLiteral("SELECT Hour, EnergyMilliWh FROM LedgerHours WHERE "
                                                       "Device = ? AND Hour >= ? AND Hour < ?"));
        s.bind(1, device.id);
        s.bind(2, firstHour);
        s.bind(3, endHour);
        while (s.step())
            hours[s.columnInt64(0)] += s.columnInt64(1);
        for (const auto &[number, delta] : device.hours) {
            if (number >= firstHour && number < endHour)
                hours[number] += delta.milliWh;
        }
        for (const auto &[number, delta] : correction.hours) {
            if (number >= firstHour && number < endHour)
                hours[number] += delta;
        }
        qint64 sum = 0;
        for (const auto &[number, milliWh] : hours) {
            // The seconds of the hour inside the range. Hour 1 runs from 3600 to 7200; for a range
            // from 4500 to 7200 that is 2700 s, so of 1000 mWh 750 are counted. An hour wholly
            // inside has 3600 and gives its full energy.
            const qint64 seconds = std::min(number * 3600 + 3600, toTime) - std::max(number * 3600, fromTime);
            if (seconds > 0)
                sum += qint64(__int128(milliWh) * seconds / 3600);
        }
        return sum;
    }

    // Removes raw readings before the cut, from rows and blocks, and returns how many. Hours, days
    // and quarters stay, so the caller has to flush all devices before: what is only in memory
    // depends on the rows deleted here. It expects an open transaction.
    int deleteOlderThan(qint64 cut)
    {
        int deleted = 0;
        for (const char *table : {"LedgerReadings", "LedgerImported"}) {
            sqlite::Statement s(connection,
                                QStringLiteral("DELETE FROM %1 WHERE Time < ?").arg(QLatin1String(table)));
            s.bind(1, cut);
            s.execute();
            deleted += sqlite3_changes(connection.handle());
        }
        if (blocks()) {
            const qint64 cutDay = utcDayOf(cut);
            {
                // The stored Count makes it possible to report the number without unpacking blocks
                // that are about to go. The sum is limited so that the total still fits an int.
                sqlite::Statement s(connection,
                                    QStringLiteral("SELECT coalesce(sum(Count), 0) FROM LedgerBlocks "
                                                   "WHERE Day < ?"));
                s.bind(1, cutDay);
                s.step();
                deleted += int(std::min<qint64>(s.columnInt64(0), std::numeric_limits<int>::max() - deleted));
            }
            sqlite::Statement remove(connection, QStringLiteral("DELETE FROM LedgerBlocks WHERE Day < ?"));
            remove.bind(1, cutDay);
            remove.execute();
            // The day the cut falls in keeps its readings from the cut on: its blocks are packed
            // again without the older ones, never turned into rows.
            std::vector<std::pair<qint64, QByteArray>> cutBlocks;
            {
                // The blocks are first copied out and the statement closed, since the loop below
                // updates and deletes rows of the same table.
                sqlite::Statement s(connection,
                                    QStringLiteral("SELECT Device, Data FROM LedgerBlocks WHERE Day = ?"));
                s.bind(1, cutDay);
                while (s.step())
                    cutBlocks.emplace_back(s.columnInt64(0), s.columnBlob(1));
            }
            for (const auto &[deviceId, data] : cutBlocks) {
                std::vector<BlockReading> readings;
                try {
                    readings = unpack(deviceId, cutDay, data);
                } catch (const DamagedBlock &e) {
                    // Left as it is; the whole block goes once the cut passes its day.
                    if (e.first())
                        addLog(QStringLiteral("Energy ledger: ") + e.message());
                    continue;
                }
                // The readings are in order of time, so everything before the first one to keep
                // can go. If that is the first reading of all, the block is left untouched and not
                // packed again for nothing.
                const auto kept = std::find_if(readings.begin(), readings.end(),
                                               [cut](const BlockReading &r) { return r.time >= cut; });
                if (kept == readings.begin())
                    continue;
                deleted += int(kept - readings.begin());
                readings.erase(readings.begin(), kept);
                // Nothing is left from the cut on, so the row goes too. An empty block would take
                // room and still be found by hasBlock().
                if (readings.empty()) {
                    sqlite::Statement remove(
                        connection, QStringLiteral("DELETE FROM LedgerBlocks WHERE Device = ? AND Day = ?"));
                    remove.bind(1, deviceId);
                    remove.bind(2, cutDay);
                    remove.execute();
                    continue;
                }
                sqlite::Statement update(connection,
                                         QStringLiteral("UPDATE LedgerBlocks SET Count = ?, Data = ? "
                                                        "WHERE Device = ? AND Day = ?"));
                update.bind(1, qint64(readings.size()));
                update.bindBlob(2, ledgerblock::encode(readings));
                update.bind(3, deviceId);
                update.bind(4, cutDay);
                update.execute();
            }
        }
        // Remembered for good, and only if something was really deleted: recompute() builds the
        // hours and days from raw readings and would lose the energy of those that are gone.
        if (deleted > 0)
            connection.exec(QStringLiteral("INSERT OR REPLACE INTO LedgerMeta VALUES ('Thinned', 1)"));
        return deleted;
    }
};

// Nothing is opened or read here. The first call that needs the ledger opens the connection
// through `connect`, so creating the object cannot fail on the database.
EnergyLedger::EnergyLedger(sqlite::Connection &connection, std::function<bool()> connect)
    : d(std::make_unique<Private>(connection, std::move(connect)))
{
}

EnergyLedger::~EnergyLedger() = default;

void EnergyLedger::setLog(TextLog *log)
{
    d->log = log;
}

// Drops the sums in memory; the next load() counts them again from the rows and cuts them at the
// new zone's midnights. Days already in the table keep the borders of the old zone until
// recompute() is run.
void EnergyLedger::setTimeZone(const QTimeZone &zone)
{
    if (zone == d->zone)
        return;
    d->zone = zone;
    d->loaded = false; // what memory counted was cut into the old zone's days
    d->devices.clear();
}

QTimeZone EnergyLedger::timeZone() const
{
    return d->zone;
}

// 0 or a negative number selects the default, and a larger one is cut to the upper bound. The
// limit applies to readings counted from now on, unless a reading brings its own; what was counted
// before stays.
void EnergyLedger::setMaxPlugPowerW(qint64 watts)
{
    d->maxPowerW = watts > 0 ? std::min(watts, ReadingBounds::MaxPlugPowerW) : DefaultMaxPlugPowerW;
}

qint64 EnergyLedger::maxPlugPowerW() const
{
    return d->maxPowerW;
}

// Negative numbers become 0, which switches the deletion off. Deleting itself happens with the
// next batch of readings or through thinReadings().
void EnergyLedger::setKeepReadingsDays(int days)
{
    d->keepDays = std::max(0, days);
}

int EnergyLedger::keepReadingsDays() const
{
    return d->keepDays;
}

// Negative numbers become 0, and with 0 compact() does nothing. Days packed already stay packed
// and readable.
void EnergyLedger::setCompactAfterDays(int days)
{
    d->compactDays = std::max(0, days);
}

int EnergyLedger::compactAfterDays() const
{
    return d->compactDays;
}

// A database that cannot be opened is answered with false and is not an error. Unlike the other
// calls this one neither loads nor logs, and a failure leaves the memory as it is, so it can be
// asked at any time.
Result<bool> EnergyLedger::exists()
{
    try {
        if (!d->connection.isOpen() && !(d->connect && d->connect()))
            return false;
        return d->schemaKnown || d->holdsLedger();
    } catch (const Exception &e) {
        return e.error();
    }
}

// Creates the tables where there are none, without storing a reading. It is the explicit form of
// what addReadings() and importHistory() do on their own.
Result<void> EnergyLedger::ensureSchema()
{
    try {
        d->ready(true);
        return {};
    } catch (const Exception &e) {
        return d->fail(e);
    }
}

// Must be called when the connection is closed or leads to another database. The prepared
// statements, device ids and sums all belong to the old one, and ids of one database mean other
// devices in the next.
void EnergyLedger::connectionClosed()
{
    d->forget();
}

// Stores a batch of polled readings in one transaction: each one gets its row, is counted in
// memory, and goes on into the sums of the tables when it is late or its hour is over. If one
// statement fails, the whole batch is undone and memory is read again, so the caller can send the
// same batch once more.
Result<void> EnergyLedger::addReadings(const QList<LedgerReading> &readings)
{
    if (readings.isEmpty())
        return {};
    try {
        d->ready(true);
        d->load();
        Transaction transaction(d->connection);
        // Seq tells apart the readings of a device in one second, in the order they came.
        sqlite::Statement &insert = d->prepared(
            d->insertReading,
            "INSERT INTO LedgerReadings (Time, Device, Seq, Power, VoltageDelta, Energy, TempDelta) "
            "VALUES (?1, ?2, (SELECT count(*) FROM LedgerReadings WHERE Time = ?1 AND Device = ?2), "
            "?3, ?4, ?5, ?6)");
        LocalCalendar calendar(d->zone);
        qint64 newestHour = std::numeric_limits<qint64>::min();
        bool wentBack = false;
        for (LedgerReading reading : readings) {
            // The loop works on a copy because impossible values are emptied in it. A reading
            // without a valid time is skipped before its device is looked up, so it cannot create
            // a device.
            if (!d->checkValues(reading, true))
                continue;
            Device &device = d->device(reading.ain, reading.name);
            // Every reading the table takes is kept, in the order it came: a second cycle in the same
            // second, a clock set back, a row kept through a locked file and stored a cycle late.
            const bool late = device.newest && reading.time <= *device.newest;
            // Only a real step back is reported. A second reading in the same second counts as
            // late, since a restart would skip it, but says nothing about the clock.
            if (device.newest && reading.time < *device.newest) {
                wentBack = true;
                if (!d->clockBackReported)
                    d->addLog(QStringLiteral(
                                  "Energy ledger: reading of %1 at %2 is older than the newest one at %3: "
                                  "the clock went back, or the reading was kept for a later cycle; "
                                  "readings are counted in the order they come")
                                  .arg(reading.ain)
                                  .arg(reading.time)
                                  .arg(*device.newest));
                d->clockBackReported = true;
            }
            // The new row lies in the range that compact() believes to be free of rows, so the
            // mark has to go.
            if (d->noRowsBefore && reading.time < *d->noRowsBefore)
                d->noRowsBefore.reset();
            insert.bind(1, reading.time);
            insert.bind(2, device.id);
            bindOptional(insert, 3, reading.powerMw);
            bindOptional(insert, 4, reading.voltageMv, VoltageZeroMv);
            bindOptional(insert, 5, reading.energyWh);
            bindOptional(insert, 6, reading.celsiusTenths, TemperatureZeroTenths);
            insert.execute();
            d->apply(device, reading, calendar, true);
            // A restart counts again only what came in time order.
            if (late)
                d->flush(device);
            newestHour = std::max(newestHour, reading.time / 3600);
        }
        // A batch in order ends the episode, and the next step back is logged again. During one
        // episode a single line is enough, however many readings are late.
        if (!wentBack)
            d->clockBackReported = false;
        // Once an hour each device's counting goes into the tables; the hour still running stays in
        // memory, and a restart counts it again from the raw readings.
        for (auto &entry : d->devices) {
            Device &device = entry.second;
            // The map is ordered, so its first key is the oldest hour not yet written. With
            // newestHour 11, a device holding hours 10 and 11 is flushed, including the part of
            // 11; one holding only 11 waits. Writing at each reading would touch the same few rows
            // again and again.
            if (device.dirty() && !device.hours.empty() && device.hours.begin()->first < newestHour)
                d->flush(device);
        }
        // Runs once for each new hour. All devices are flushed first, because the rows from which
        // their sums could be counted again may be deleted. With 30 days the cut lies 30 * 86400 s
        // before the start of the newest hour.
        if (d->keepDays > 0 && newestHour > d->lastThinHour) {
            d->flushAll();
            d->deleteOlderThan(newestHour * 3600 - qint64(d->keepDays) * 86400);
            d->lastThinHour = newestHour;
        }
        transaction.commit();
        return {};
    } catch (const Exception &e) {
        return d->fail(e);
    }
}

// Counts what is in memory as well as in the tables. Imported samples do not move it, so a device
// known only through the router's history gives an empty result, as an unknown one does.
Result<std::optional<qint64>> EnergyLedger::lastPolledTime(const QString &ain)
{
    try {
        d->ready(false);
        d->load();
        const auto it = d->devices.find(ain);
        return it == d->devices.end() ? std::nullopt : it->second.newest;
    } catch (const Exception &e) {
        return d->fail(e);
    }
}

// Takes over the router's history for one device. Samples of power, voltage and temperature fill
// only periods without a polled reading; daily and monthly energy goes to tables of its own and is
// never mixed into the counted sums. The result is the number of rows added or changed, so
// importing the same answer again gives 0.
Result<int> EnergyLedger::importHistory(const DeviceHistory &history)
{
    try {
        d->ready(true);
        d->load();
        Transaction transaction(d->connection);
        Device &device = d->device(history.ain, QString());
        // restat() replaces the statistics of an hour from the raw readings. Sums still in memory
        // would come on top of that at the next flush, so they are written before.
        d->flush(device);

        // The values of one time, gathered from several series. Each keeps the grid of its own
        // series, because power and temperature may come at different steps and the look for a
        // covered period needs the right one.
        struct Sample
        {
            std::optional<qint64> power, voltage, temp;
            qint64 powerGrid = 0, voltageGrid = 0, tempGrid = 0;
        };
        std::map<qint64, Sample> samples;
        struct Total
        {
            qint64 wh = 0;
            std::optional<qint64> upTo; // of the running day or month: the figure's time
        };
        std::map<int, Total> dayTotals;
        std::map<int, Total> monthTotals;
        std::map<qint64, qint64> gridOf; // sample time -> grid, for the look for polled readings
        using namespace ReadingBounds;
        // The router's totals are bounded by what the plug can deliver in the day or month.
        const qint64 maxDayWh = d->maxPowerW * 24 * TotalMargin;
        // The longest month serves as the bound for all months, so a figure of a short month is
        // checked a little less strictly but never refused wrongly.
        const qint64 maxMonthWh = maxDayWh * 31;
        // One line per import for each kind of value the router sent beyond what a device reports.
        std::set<QString> refusedKinds;
        // The set lives for this import only, so each import may log a kind once more. The marks
        // of refuse() for polled readings are not touched.
        const auto refuseValue = [&](const QString &what, qint64 value, const QString &unit) {
            if (refusedKinds.insert(what).second)
                d->addLog(
                    QStringLiteral("Energy ledger: the router's %1 of %2 is %3 %4, beyond what the device "
                                   "can report; not taken")
                        .arg(what, history.ain)
                        .arg(value)
                        .arg(unit));
        };
        for (const HistorySeries &series : history.series) {
            // A series with an impossible time or step is passed over whole, because the time of
            // each of its values is worked out from these two numbers. A step of 0 would put all
            // values on the same second.
            if (!within(series.newestTime, MinTime, MaxTime) ||
                !within(series.gridSeconds, 1, MaxGapSeconds)) {
                refuseValue(QStringLiteral("series time"), series.newestTime, QStringLiteral("s"));
                continue;
            }
            // The local date, since the router's totals are taken as days and months of the
            // calendar in the ledger's zone. Stepping back by dates and not by seconds stays right
            // when a day has 23 or 25 hours.
            const QDate newestDate = QDateTime::fromSecsSinceEpoch(series.newestTime, d->zone).date();
            for (qsizetype i = 0; i < series.values.size(); ++i) {
                const std::optional<qint64> value = series.values.at(i);
                if (!value)
                    continue;
                if (series.kind == HistorySeries::Kind::Energy) {
                    const bool daily = series.gridSeconds == 86400;
                    // Only steps of exactly one day or of more than a day are taken, the latter as
                    // months; finer energy series are left out. The bound on the index keeps the
                    // date arithmetic and its cast to int small.
                    if (i > 100000 || (!daily && series.gridSeconds <= 86400))
                        continue;
                    if (!within(*value, 0, daily ? maxDayWh : maxMonthWh)) {
                        refuseValue(daily ? QStringLiteral("daily energy") : QStringLiteral("monthly energy"),
                                    *value, QStringLiteral("Wh"));
                        continue;
                    }
                    // The first value is of the period still running: it covers it up to the series' time.
                    const Total total{*value,
                                      i == 0 ? std::optional<qint64>(series.newestTime) : std::nullopt};
                    // The values run from the newest back. With 2 March 2024 as the newest date,
                    // index 0 is 20240302 and index 2 is 20240229; in a monthly series index 2 is
                    // 202401.
                    if (daily)
                        dayTotals[dayNumber(newestDate.addDays(-i))] = total;
                    else
                        monthTotals[monthNumber(newestDate.addMonths(-int(i)))] = total;
                    continue;
                }
                qint64 back = 0;
                // Ends the series at the first value that would lie before MinTime or whose offset
                // overflows: the values after it are older still.
                if (__builtin_mul_overflow(qint64(i), series.gridSeconds, &back) ||
                    back > series.newestTime - MinTime)
                    break;
                const qint64 time = series.newestTime - back;
                Sample &sample = samples[time];
                // Series of different steps can meet at one time. The widest step is kept, so a
                // polled reading anywhere in the longest period decides about the sample.
                gridOf[time] = std::max(gridOf[time], series.gridSeconds);
                switch (series.kind) {
                case HistorySeries::Kind::Power:
                    // The history counts 0.01 W.
                    if (!within(*value, -MaxPowerMw / 10, MaxPowerMw / 10)) {
                        refuseValue(QStringLiteral("power"), *value, QStringLiteral("x 0.01 W"));
                        break;
                    }
                    // From hundredths of a watt to milliwatts: 12345 (123.45 W) becomes 123450.
                    // The bounds above are divided by 10 for the same reason, so the limit is the
                    // same as for polled readings.
                    sample.power = *value * 10;
                    sample.powerGrid = series.gridSeconds;
                    break;
                case HistorySeries::Kind::Voltage:
                    if (!within(*value, -MaxVoltageMv, MaxVoltageMv)) {
                        refuseValue(QStringLiteral("voltage"), *value, QStringLiteral("mV"));
                        break;
                    }
                    sample.voltage = *value;
                    sample.voltageGrid = series.gridSeconds;
                    break;
                case HistorySeries::Kind::Temperature:
                    if (!within(*value, -MaxCelsiusTenths, MaxCelsiusTenths)) {
                        refuseValue(QStringLiteral("temperature"), *value, QStringLiteral("x 0.1 °C"));
                        break;
                    }
                    sample.temp = *value;
                    sample.tempGrid = series.gridSeconds;
                    break;
                // Energy was dealt with before the switch and cannot arrive here; the case is
                // listed so that the switch names each kind.
                case HistorySeries::Kind::Energy:
                    break;
                }
            }
        }

        int added = 0;
        if (!samples.empty()) {
            // A sample stands for its grid period up to its time; a polled reading in there wins.
            std::vector<qint64> polled;
            {
                // The first sample's period reaches back before its time, so the search starts
                // earlier. With the first sample at 10000 and a step of 900 it starts at 9101, the
                // first second that belongs to the period, and the + 1 at the end takes in the
                // last sample's own second.
                qint64 widest = 0;
                for (const auto &slot : gridOf)
                    widest = std::max(widest, slot.second);
                for (const BlockReading &r : d->stored(device.id, samples.begin()->first - widest + 1,
                                                       samples.rbegin()->first + 1, true, false))
                    polled.push_back(r.time);
            }
            // The router's series move on with its clock: an answer fetched later has its samples a
            // few seconds off those of an earlier one. A value whose grid period already holds an
            // imported value of its kind stands for the same period and is left out.
            std::vector<qint64> importedPower, importedVoltage, importedTemp;
            {
                qint64 widest = 0;
                for (const auto &slot : gridOf)
                    widest = std::max(widest, slot.second);
                // The times are kept apart by kind, since one imported row may have power but no
                // temperature. A shared list would keep a missing value from being filled in.
                for (const BlockReading &r : d->stored(device.id, samples.begin()->first - widest + 1,
                                                       samples.rbegin()->first + 1, false, true)) {
                    if (r.powerMw)
                        importedPower.push_back(r.time);
                    if (r.voltageMv)
                        importedVoltage.push_back(r.time);
                    if (r.celsiusTenths)
                        importedTemp.push_back(r.time);
                }
            }
            // True when an imported value lies in (time - grid, time): the same period, another time.
            const auto coveredElsewhere = [](const std::vector<qint64> &times, qint64 time, qint64 grid) {
                // upper_bound finds the first time after the start of the period. A value at
                // exactly `time` does not count as elsewhere: it is the same row, in which the
                // insert may still fill empty columns.
                const auto first = std::upper_bound(times.begin(), times.end(), time - grid);
                return first != times.end() && *first < time;
            };
            // A value already there wins and only NULL columns are filled. The WHERE makes an
            // insert that adds nothing change no row, so sqlite3_changes() gives 0 and the sample
            // is not counted as added.
            sqlite::Statement insert(
                d->connection,
                QStringLiteral("INSERT INTO LedgerImported (Time, Device, Power, VoltageDelta, TempDelta) "
                               "VALUES (?, ?, ?, ?, ?) ON CONFLICT (Time, Device) DO UPDATE SET "
                               "Power = coalesce(Power, excluded.Power), "
                               "VoltageDelta = coalesce(VoltageDelta, excluded.VoltageDelta), "
                               "TempDelta = coalesce(TempDelta, excluded.TempDelta) "
                               "WHERE (Power IS NULL AND excluded.Power IS NOT NULL) "
                               "OR (VoltageDelta IS NULL AND excluded.VoltageDelta IS NOT NULL) "
                               "OR (TempDelta IS NULL AND excluded.TempDelta IS NOT NULL)"));
            std::set<qint64> hours;
            for (auto &[time, sample] : samples) {
                const qint64 grid = gridOf[time];
                // The period is open at its start and closed at its end. For a sample at 10000
                // with a step of 900, a polled reading at 9101 or at 10000 removes the sample, one
                // at 9100 belongs to the period before and does not.
                const auto first = std::upper_bound(polled.begin(), polled.end(), time - grid);
                if (first != polled.end() && *first <= time) {
                    sample = Sample();
                    continue;
                }
                if (sample.power && coveredElsewhere(importedPower, time, sample.powerGrid))
                    sample.power.reset();
                if (sample.voltage && coveredElsewhere(importedVoltage, time, sample.voltageGrid))
                    sample.voltage.reset();
                if (sample.temp && coveredElsewhere(importedTemp, time, sample.tempGrid))
                    sample.temp.reset();
            }
            // A sample whose values are all imported already adds nothing. One for a packed day that
            // adds a value goes in with the day's readings as rows: the day is unpacked, and packed
            // again later.
            const auto holds = [](const std::vector<qint64> &times, qint64 time) {
                // Works only on sorted times, which the lists are because stored() returns the
                // readings in order of time.
                return std::binary_search(times.begin(), times.end(), time);
            };
            std::set<qint64> daysToUnpack;
            for (auto &[time, sample] : samples) {
                if ((sample.power && !holds(importedPower, time)) ||
                    (sample.voltage && !holds(importedVoltage, time)) ||
                    (sample.temp && !holds(importedTemp, time)))
                    daysToUnpack.insert(utcDayOf(time));
                else
                    sample = Sample();
            }
            if (d->blocks()) {
                for (const qint64 day : daysToUnpack)
                    d->unpackToRows(device.id, day);
            }
            for (auto &[time, sample] : samples) {
                if (!sample.power && !sample.voltage && !sample.temp)
                    continue;
                insert.bind(1, time);
                insert.bind(2, device.id);
                bindOptional(insert, 3, sample.power);
                bindOptional(insert, 4, sample.voltage, VoltageZeroMv);
                bindOptional(insert, 5, sample.temp, TemperatureZeroTenths);
                insert.execute();
                // Must be read right after the insert. Only a real change is counted, makes the
                // hour's statistics due and may end the time known to be free of rows.
                if (sqlite3_changes(d->connection.handle()) > 0) {
                    if (d->noRowsBefore && time < *d->noRowsBefore)
                        d->noRowsBefore.reset();
                    ++added;
                    hours.insert(time / 3600);
                }
            }
            // Done after all samples are in, once per hour however many samples fell into it,
            // because each call reads the whole hour.
            for (const qint64 hour : hours)
                d->restat(device.id, hour);
        }
        for (const bool months : {false, true}) {
            sqlite::Statement upsert(
                d->connection,
                // A figure that did not change keeps its time: the router counted nothing since. One
                // of the period once ended replaces that of the running period.
                months
                    ? QStringLiteral("INSERT INTO LedgerRouterMonths (Device, Month, EnergyWh, UpTo) VALUES "
                                     "(?, ?, ?, ?) ON CONFLICT (Device, Month) DO UPDATE SET "
                                     "EnergyWh = excluded.EnergyWh, UpTo = excluded.UpTo "
                                     "WHERE EnergyWh <> excluded.EnergyWh OR (UpTo IS NOT NULL AND "
                                     "excluded.UpTo IS NULL)")
                    : QStringLiteral("INSERT INTO LedgerRouterDays (Device, Day, EnergyWh, UpTo) VALUES "
                                     "(?, ?, ?, ?) ON CONFLICT (Device, Day) DO UPDATE SET "
                                     "EnergyWh = excluded.EnergyWh, UpTo = excluded.UpTo "
                                     "WHERE EnergyWh <> excluded.EnergyWh OR (UpTo IS NOT NULL AND "
                                     "excluded.UpTo IS NULL)"));
            // The count rises only for figures that are new or changed, thanks to the condition in
            // the statement. NULL for UpTo marks the figure of an ended period.
            for (const auto &[period, total] : months ? monthTotals : dayTotals) {
                upsert.bind(1, device.id);
                upsert.bind(2, qint64(period));
                upsert.bind(3, total.wh);
                bindOptional(upsert, 4, total.upTo);
                upsert.execute();
                added += sqlite3_changes(d->connection.handle());
            }
        }
        transaction.commit();
        return added;
    } catch (const Exception &e) {
        return d->fail(e);
    }
}

// Builds the list in stages: counted days from table and memory, the router's daily figures beside
// them, the corrections for gaps, and then for each day the choice between the counted figure and
// the router's. Months are made from these days, so the same choice applies, and may then be
// replaced by the router's monthly figure. Nothing is written to the aggregates.
Result<QList<LedgerEnergy>> EnergyLedger::energy(Period period, const QDate &from, const QDate &to,
                                                 const QString &ain)
{
    QList<LedgerEnergy> result;
    try {
        d->ready(false);
        d->load();
        const bool months = period == Period::Month;
        // An invalid date leaves that end open. For months both ends are then widened to the full
        // month, because a month made from some of its days would look incomplete and be handed to
        // the router's figure.
        QDate first = from.isValid() ? from : QDate(1, 1, 1);
        QDate last = to.isValid() ? to : QDate(9999, 12, 31);
        if (months) {
            first = QDate(first.year(), first.month(), 1);
            last = QDate(last.year(), last.month(), last.daysInMonth());
        }
        std::optional<qint64> onlyDevice;
        if (!ain.isEmpty()) {
            const auto it = d->devices.find(ain);
            if (it == d->devices.end())
                return result;
            onlyDevice = it->second.id;
        }

        struct Day
        {
            qint64 milliWh = 0;
            qint64 seconds = 0;
            std::optional<qint64> router;
            std::optional<qint64> routerUpTo; // the router's figure covers the day up to then
        };
        std::map<std::pair<qint64, int>, Day> days; // (device, yyyymmdd)
        const QString deviceFilter = onlyDevice ? QStringLiteral(" AND Device = ?") : QString();
        // Shared by the three queries. Each text must end in a WHERE with two parameters for the
        // range, since the device filter is appended to it and takes the third place.
        auto run = [&](const QString &sql, qint64 low, qint64 high, const std::function<void(sqlite::Statement &)> &row) {
            sqlite::Statement s(d->connection, sql + deviceFilter);
            s.bind(1, low);
            s.bind(2, high);
            if (onlyDevice)
                s.bind(3, *onlyDevice);
            while (s.step())
                row(s);
        };
        // Layouts before version 3 may lack the column. Selecting NULL in its place keeps the
        // number of columns, and a figure without a time counts as one of the whole period.
        const QString upTo = d->schemaVersion >= 3 ? QStringLiteral("UpTo") : QStringLiteral("NULL");
        const int firstDay = dayNumber(first);
        const int lastDay = dayNumber(last);
        run(QStringLiteral("SELECT Device, Day, EnergyMilliWh, CoveredSeconds FROM LedgerDays WHERE Day BETWEEN ? AND ?"),
            firstDay, lastDay, [&](sqlite::Statement &s) {
                Day &day = days[{s.columnInt64(0), int(s.columnInt64(1))}];
                day.milliWh += s.columnInt64(2);
                day.seconds += s.columnInt64(3);
            });
        // Adds what has not been flushed. A day can have a part in the table and a part in memory,
        // and the seconds have to be added as well, or a fully covered day would seem to have a
        // hole.
        for (const auto &entry : d->devices) {
            const Device &device = entry.second;
            if (onlyDevice && device.id != *onlyDevice)
                continue;
            for (const auto &[number, delta] : device.days) {
                if (number < firstDay || number > lastDay)
                    continue;
                Day &day = days[{device.id, number}];
                day.milliWh += delta.milliWh;
                day.seconds += delta.seconds;
            }
        }
        // Can bring up days that no reading covers. Their energy and seconds stay 0, so the
        // router's figure is chosen for them below.
        run(QStringLiteral("SELECT Device, Day, EnergyWh, %1 FROM LedgerRouterDays WHERE Day BETWEEN ? AND ?")
                .arg(upTo),
            firstDay, lastDay, [&](sqlite::Statement &s) {
                Day &day = days[{s.columnInt64(0), int(s.columnInt64(1))}];
                day.router = s.columnInt64(2);
                day.routerUpTo = columnOptional(s, 3);
            });

        LocalCalendar calendar(d->zone);
        const qint64 rangeStart = calendar.dayStart(firstDay);
        const qint64 rangeEnd = calendar.dayStart(dayNumber(last.addDays(1)));
        // The gaps of the range take the router's figures of the days they span wholly.
        std::map<qint64, Private::GapCorrection> corrections;
        // Worked out once per device and kept, because it is needed again for each day or month
        // that joins the router's figure with later counting.
        auto correctionOf = [&](qint64 deviceId) -> const Private::GapCorrection & {
            auto it = corrections.find(deviceId);
            if (it == corrections.end()) {
                const Device &device = d->devices[d->ainById[deviceId]];
                it = corrections
                         .emplace(deviceId, d->gapCorrection(device, d->gapsOf(device, rangeStart, rangeEnd)))
                         .first;
            }
            return it->second;
        };
        std::set<std::pair<qint64, int>> gapRouterDays;
        for (const auto &entry : d->devices) {
            const Device &device = entry.second;
            if (onlyDevice && device.id != *onlyDevice)
                continue;
            const Private::GapCorrection &correction = correctionOf(device.id);
            for (const auto &[number, delta] : correction.days) {
                // A gap that overlaps the range can reach beyond it. Its corrections for days
                // outside are left out, or days nobody asked for would appear in the result.
                if (number >= firstDay && number <= lastDay)
                    days[{device.id, number}].milliWh += delta;
            }
            for (const int number : correction.routerDays)
                gapRouterDays.insert({device.id, number});
        }

        std::map<int, qint64> lengths;
        // Kept by day, as the same day comes up for several devices and twice in the monthly sum.
        // A day on which the clock changes has 82800 or 90000 seconds, so a fixed 86400 would
        // judge its coverage wrongly.
        auto dayLength = [&](int number) {
            auto it = lengths.find(number);
            if (it == lengths.end())
                it = lengths.emplace(number, calendar.dayLength(number)).first;
            return it->second;
        };
        // The router's figure of a period up to its time, and what the readings counted after it.
        auto routerAndAfter = [&](qint64 deviceId, qint64 routerWh, std::optional<qint64> routerUpTo,
                                  qint64 periodStart, qint64 periodEnd, double *polledWh) {
            qint64 after = 0;
            // Takes only what was counted after the figure's time. A router figure of 500 Wh up to
            // noon and 120000 mWh counted since give 620 Wh, of which 120 are reported as polled.
            // Without a time the figure is that of the whole period and nothing is added.
            if (routerUpTo && *routerUpTo < periodEnd)
                after = d->countedMilliWh(d->devices[d->ainById[deviceId]], correctionOf(deviceId),
                                          std::max(*routerUpTo, periodStart), periodEnd);
            *polledWh = after / 1000.0;
            return double(routerWh) + after / 1000.0;
        };
        // A day the readings span wholly is theirs (a gap's day the router knows holds its figure);
        // else the router's figure where it has one, with what was counted after its time.
        auto dayValue = [&](const std::pair<qint64, int> &key, const Day &day, bool *fromRouter,
                            double *polledWh) {
            const double counted = day.milliWh / 1000.0;
            const qint64 length = dayLength(key.second);
            *fromRouter = false;
            *polledWh = 0;
            // Counted energy wins when it covers the whole day or the router has no figure. In a
            // day filled from a gap it already contains the router's part: with 1200 Wh counted
            // and a figure of 1000, 200 are reported as polled.
            if (day.seconds >= length || !day.router) {
                if (day.router && gapRouterDays.count(key)) {
                    *fromRouter = true;
                    *polledWh = std::max(0.0, counted - double(*day.router));
                }
                return counted;
            }
            *fromRouter = true;
            const qint64 start = calendar.dayStart(key.second);
            return routerAndAfter(key.first, *day.router, day.routerUpTo, start, start + length, polledWh);
        };
        auto element = [&](qint64 deviceId, const QDate &date, double wh, bool fromRouter, double polledWh) {
            LedgerEnergy e;
            e.period = date;
            e.ain = d->ainById[deviceId];
            e.name = d->devices[e.ain].name;
            e.energyWh = wh;
            e.fromRouter = fromRouter;
            e.polledWh = fromRouter ? polledWh : 0;
            return e;
        };

        if (!months) {
            for (const auto &[key, day] : days) {
                bool fromRouter = false;
                double polledWh = 0;
                const double wh = dayValue(key, day, &fromRouter, &polledWh);
                result.append(element(key.first, dateOfDayNumber(key.second), wh, fromRouter, polledWh));
            }
        } else {
            struct Month
            {
                double wh = 0;
                double polledWh = 0;
                qint64 seconds = 0;
                bool fromRouter = false;
                std::optional<qint64> router;
                std::optional<qint64> routerUpTo;
            };
            std::map<std::pair<qint64, int>, Month> monthly; // (device, yyyymm)
            for (const auto &[key, day] : days) {
                bool fromRouter = false;
                double polledWh = 0;
                // 20240315 / 100 gives 202403, the form in which the monthly figures are stored.
                Month &month = monthly[{key.first, key.second / 100}];
                const double wh = dayValue(key, day, &fromRouter, &polledWh);
                month.wh += wh;
                // A day that is not the router's was counted from readings as a whole, so all of
                // it goes to the polled part; a mixed day gives only its own polled share.
                month.polledWh += fromRouter ? polledWh : wh;
                // Cut to the length of the day, so that surplus seconds of one day cannot make up
                // for a hole in another and let the month pass as complete.
                month.seconds += std::min(day.seconds, dayLength(key.second));
                month.fromRouter = month.fromRouter || fromRouter;
            }
            run(QStringLiteral(
                    "SELECT Device, Month, EnergyWh, %1 FROM LedgerRouterMonths WHERE Month BETWEEN ? AND ?")
                    .arg(upTo),
                monthNumber(first), monthNumber(last), [&](sqlite::Statement &s) {
                    Month &month = monthly[{s.columnInt64(0), int(s.columnInt64(1))}];
                    month.router = s.columnInt64(2);
                    month.routerUpTo = columnOptional(s, 3);
                });
            for (auto &[key, month] : monthly) {
                const QDate start(key.second / 100, key.second % 100, 1);
                const qint64 monthStart = calendar.dayStart(dayNumber(start));
                const qint64 monthEnd = calendar.dayStart(dayNumber(start.addMonths(1)));
                // As a day: a month the readings span wholly is theirs, else the router's figure up to
                // its time and what was counted after.
                if (month.seconds < monthEnd - monthStart && month.router) {
                    // Replaces the sum of the days, including the polled part, which is now what
                    // was counted after the figure's time.
                    month.wh = routerAndAfter(key.first, *month.router, month.routerUpTo, monthStart,
                                              monthEnd, &month.polledWh);
                    month.fromRouter = true;
                }
                result.append(element(key.first, start, month.wh, month.fromRouter, month.polledWh));
            }
        }
        // The maps are ordered by device number first, so the list is sorted anew: by date, then
        // by AIN, which gives the same order whenever the devices were first seen.
        std::sort(result.begin(), result.end(), [](const LedgerEnergy &a, const LedgerEnergy &b) {
            return a.period != b.period ? a.period < b.period : a.ain < b.ain;
        });
    } catch (const Exception &e) {
        return d->fail(e);
    }
    return result;
}

// Puts an hour together from three sources: its row, the sums still in memory and the correction
// for gaps. An unknown device gives an empty list. Hours without any of the three are left out, so
// a caller must not expect a full sequence.
Result<QList<LedgerHour>> EnergyLedger::hours(const QString &ain, qint64 fromTime, qint64 toTime)
{
    QList<LedgerHour> result;
    try {
        d->ready(false);
        d->load();
        const auto it = d->devices.find(ain);
        if (it == d->devices.end())
            return result;
        const Device &device = it->second;
        // Hours whose start lies in [fromTime, toTime).
        auto ceilHour = [](qint64 t) { return t / 3600 + (t % 3600 > 0 ? 1 : 0) - (t < 0 && t % 3600 != 0 ? 1 : 0); };
        // Rounds up to the next full hour: 3600 gives 1 and 3601 gives 2. An hour that began
        // before fromTime is thereby left out, and with toTime 7200 hour 1 is the last.
        const qint64 firstHour = ceilHour(fromTime);
        const qint64 endHour = ceilHour(toTime);
        std::map<qint64, HourDelta> hours;
        sqlite::Statement s(d->connection,
                            QStringLiteral("SELECT Hour, EnergyMilliWh, PowerCount, PowerSum, PowerMin, PowerMax, "
                                           "TempCount, TempSum FROM LedgerHours WHERE Device = ? AND Hour >= ? AND "
                                           "Hour < ?"));
        s.bind(1, device.id);
        s.bind(2, firstHour);
        s.bind(3, endHour);
        while (s.step()) {
            HourDelta &h = hours[s.columnInt64(0)];
            h.milliWh = s.columnInt64(1);
            h.powerCount = s.columnInt64(2);
            h.powerSum = s.columnInt64(3);
            h.powerMin = columnOptional(s, 4);
            h.powerMax = columnOptional(s, 5);
            h.tempCount = s.columnInt64(6);
            h.tempSum = s.columnInt64(7);
        }
        for (const auto &[number, delta] : device.hours) {
            if (number >= firstHour && number < endHour)
                hours[number].add(delta);
        }
        // Asked for the rounded range. The correction changes only the energy of an hour, because
        // the router's daily figures say nothing about its power or temperature.
        const Private::GapCorrection correction =
            d->gapCorrection(device, d->gapsOf(device, firstHour * 3600, endHour * 3600));
        for (const auto &[number, delta] : correction.hours) {
            if (number >= firstHour && number < endHour)
                hours[number].milliWh += delta;
        }
        for (const auto &[number, h] : hours) {
            LedgerHour hour;
            hour.hourStart = number * 3600;
            hour.energyWh = h.milliWh / 1000.0;
            hour.powerCount = int(h.powerCount);
            hour.minPowerMw = h.powerMin;
            hour.maxPowerMw = h.powerMax;
            // Without readings the mean stays unset. The division would otherwise be 0 by 0, and a
            // mean of 0 would look like a measured one.
            if (h.powerCount > 0)
                hour.meanPowerMw = double(h.powerSum) / double(h.powerCount);
            hour.temperatureCount = int(h.tempCount);
            if (h.tempCount > 0)
                hour.meanCelsiusTenths = double(h.tempSum) / double(h.tempCount);
            result.append(hour);
        }
    } catch (const Exception &e) {
        return d->fail(e);
    }
    return result;
}

Result<QList<LedgerQuarter>> EnergyLedger::quarters(const QString &ain, qint64 fromTime, qint64 toTime)
{
    try {
        d->ready(false);
        d->load();
        QList<LedgerQuarter> result;
        const auto it = d->devices.find(ain);
        if (it == d->devices.end())
            return result;
        const Device &device = it->second;
        // Rounds up, so only quarters that begin inside the range are given: 900 gives quarter 1
        // and 901 gives quarter 2. The same rule for the end makes neighbouring ranges fit
        // together without a slot twice or missing.
        const qint64 first = floorQuarter(fromTime) + (fromTime % 900 != 0 ? 1 : 0);
        const qint64 end = floorQuarter(toTime) + (toTime % 900 != 0 ? 1 : 0);
        std::map<qint64, qint64> quarters;
        // Table and memory are disjoint parts of the same quarters and are added. The choice
        // follows the layout, since preparing the query would fail where the table is absent.
        if (d->schemaVersion >= 5) {
            sqlite::Statement s(d->connection, QStringLiteral("SELECT Quarter, EnergyMilliWh FROM LedgerQuarters "
                                                              "WHERE Device = ? AND Quarter >= ? AND Quarter < ?"));
            s.bind(1, device.id);
            s.bind(2, first);
            s.bind(3, end);
            while (s.step())
                quarters[s.columnInt64(0)] += s.columnInt64(1);
            for (const auto &[number, milliWh] : device.quarters) {
                if (number >= first && number < end)
                    quarters[number] += milliWh;
            }
        } else {
            // A file this connection may not upgrade: its hours, evenly over their quarters.
            std::map<qint64, qint64> hours;
            sqlite::Statement s(d->connection, QStringLiteral("SELECT Hour, EnergyMilliWh FROM LedgerHours WHERE "
                                                              "Device = ? AND Hour >= ? AND Hour < ?"));
            s.bind(1, device.id);
            // Taken one hour wider on each side than needed, which spares exact rounding from
            // quarters to hours. The filter after the split removes what lies outside, including
            // hours from memory that were not limited at all.
            s.bind(2, first / 4 - 1);
            s.bind(3, end / 4 + 1);
            while (s.step())
                hours[s.columnInt64(0)] += s.columnInt64(1);
            for (const auto &[number, delta] : device.hours)
                hours[number] += delta.milliWh;
            std::map<qint64, qint64> split;
            for (const auto &[hour, milliWh] : hours)
                splitHourEvenly(hour, milliWh, split);
            for (const auto &[number, milliWh] : split) {
                if (number >= first && number < end)
                    quarters[number] += milliWh;
            }
        }
        result.reserve(qsizetype(quarters.size()));
        for (const auto &[number, milliWh] : quarters) {
            // Slots with 0 are left out, as they are when the quarters are first filled. A missing
            // slot therefore means that no energy was counted in it.
            if (milliWh != 0)
                result.append({number * 900, milliWh});
        }
        return result;
    } catch (const Exception &e) {
        return d->fail(e);
    }
}

// Comes from memory after load(), ordered by AIN as the map is. A device stays listed after its
// raw readings were deleted, because its row is kept.
Result<QList<LedgerDevice>> EnergyLedger::devices()
{
    QList<LedgerDevice> result;
    try {
        d->ready(false);
        d->load();
        for (const auto &entry : d->devices)
            result.append({entry.second.ain, entry.second.name});
    } catch (const Exception &e) {
        return d->fail(e);
    }
    return result;
}

// Reads only the tables and blocks. The sums in memory are not needed, since each reading got its
// row the moment it came; stored() hides whether a day is packed.
Result<QList<LedgerReading>> EnergyLedger::readings(const QString &ain, qint64 fromTime, qint64 toTime)
{
    QList<LedgerReading> result;
    try {
        d->ready(false);
        d->load();
        const auto it = d->devices.find(ain);
        if (it == d->devices.end())
            return result;
        for (const BlockReading &r : d->stored(it->second.id, fromTime, toTime, true, true)) {
            LedgerReading reading;
            reading.ain = ain;
            reading.name = it->second.name;
            reading.time = r.time;
            reading.powerMw = r.powerMw;
            reading.voltageMv = r.voltageMv;
            reading.energyWh = r.energyWh;
            reading.celsiusTenths = r.celsiusTenths;
            reading.imported = r.imported;
            result.append(reading);
        }
    } catch (const Exception &e) {
        return d->fail(e);
    }
    return result;
}

// Deletes old readings on request, where addReadings() does it with the newest reading as its
// clock. The time comes from the caller. Flushing and deleting share one transaction, so a failure
// cannot leave readings deleted whose energy was never written.
Result<int> EnergyLedger::thinReadings(qint64 now)
{
    if (d->keepDays <= 0)
        return 0;
    try {
        d->ready(false);
        d->load();
        Transaction transaction(d->connection);
        d->flushAll();
        const int deleted = d->deleteOlderThan(now - qint64(d->keepDays) * 86400);
        transaction.commit();
        return deleted;
    } catch (const Exception &e) {
        return d->fail(e);
    }
}

// Packs the oldest rows first, one device and day per round with a transaction each, so an
// interruption costs at most one day's work. It returns the number packed, at most maxDays, and a
// caller can go on in a later call.
Result<int> EnergyLedger::compact(qint64 now, int maxDays)
{
    if (d->compactDays <= 0 || maxDays <= 0)
        return 0;
    try {
        // A file of an older layout is brought to this one when a writer opens it, not here.
        d->ready(false);
        if (!d->blocks())
            return 0;
        d->load();
        // Whole UTC days that ended compactAfterDays() before now.
        const qint64 endDay = utcDayOf(now) - d->compactDays;
        // endDay itself is excluded. With now in day 19800 and 2 days to wait it is 19798, so day
        // 19797 is the last to be packed. If earlier calls found no rows before that time, the
        // queries are saved.
        if (d->noRowsBefore && *d->noRowsBefore >= endDay * 86400)
            return 0;
        int packed = 0;
        while (packed < maxDays) {
            std::optional<std::pair<qint64, qint64>> oldest; // (time, device)
            // Both tables are asked, because a day may hold only imported samples. Pairs compare
            // by time first and then by device, so the smaller pair is the older row.
            for (const char *table : {"LedgerReadings", "LedgerImported"}) {
                sqlite::Statement s(d->connection,
                                    QStringLiteral("SELECT Time, Device FROM %1 WHERE Time >= ? AND "
                                                   "Time < ? ORDER BY Time LIMIT 1")
                                        .arg(QLatin1String(table)));
                s.bind(1, d->packFrom);
                s.bind(2, endDay * 86400);
                if (s.step())
                    oldest = std::min(oldest.value_or(std::pair(s.columnInt64(0), s.columnInt64(1))),
                                      std::pair(s.columnInt64(0), s.columnInt64(1)));
            }
            if (!oldest) {
                // The mark may be set only if the search began at the very start. After a damaged
                // block was passed, rows may still lie before packFrom, and the mark would claim
                // there are none.
                if (d->packFrom == std::numeric_limits<qint64>::min())
                    d->noRowsBefore = endDay * 86400;
                break;
            }
            const qint64 day = utcDayOf(oldest->first);
            if (d->hasBlock(oldest->second, day)) {
                // The rows of a day whose block is damaged stay rows; packing goes on after it.
                try {
                    d->stored(oldest->second, day * 86400, day * 86400 + 86400, true, true);
                } catch (const DamagedBlock &e) {
                    if (e.first())
                        d->addLog(QStringLiteral("Energy ledger: ") + e.message());
                    // Moves the search to the next UTC day. Without this the same row would be the
                    // oldest again and the loop would never end.
                    d->packFrom = day * 86400 + 86400;
                    continue;
                }
            }
            Transaction transaction(d->connection);
            // The day's readings are counted before they are packed: a restart counts again only
            // from rows.
            if (const auto ain = d->ainById.find(oldest->second); ain != d->ainById.end())
                d->flush(d->devices[ain->second]);
            // Has to follow the flush in the same transaction: once packed, the readings are no
            // longer found by the scan over rows in load(), so the stored counting state should
            // already cover them.
            d->pack(oldest->second, day);
            transaction.commit();
            ++packed;
        }
        d->compactFailureReported = false;
        return packed;
    } catch (const Exception &e) {
        // The same failure would come every cycle: it is logged once until a step succeeds.
        const bool reported = d->compactFailureReported;
        d->compactFailureReported = true;
        if (reported) {
            // Does what fail() does except for the log line. Memory has to be dropped all the
            // same, since the flush before the failure emptied the sums whose writing was undone.
            d->forget();
            return e.error();
        }
        return d->fail(e);
    }
}

// Throws away hours, days, quarters, gaps and counting states and counts all raw readings again
// with the present zone and power limit. The router's own figures are not touched. Readings are
// now taken in order of time, whereas late ones were first counted as they came, so such spans can
// get other figures.
Result<void> EnergyLedger::recompute()
{
    try {
        d->ready(false);
        {
            // Asked before anything is deleted. Once readings are gone, the aggregates are the
            // only record of their energy.
            sqlite::Statement thinned(d->connection, QStringLiteral("SELECT 1 FROM LedgerMeta WHERE Key = 'Thinned'"));
            if (thinned.step())
                throw ESQLiteError(QStringLiteral("Readings were thinned; the aggregates cannot be recomputed"));
        }
        Transaction transaction(d->connection);
        if (d->schemaVersion >= 3)
            d->connection.exec(QStringLiteral("DELETE FROM LedgerGaps"));
        if (d->schemaVersion >= 5)
            d->connection.exec(QStringLiteral("DELETE FROM LedgerQuarters"));
        // With Processed set to NULL, load() takes no reading as counted and starts with the
        // first. Sums that had not been flushed need no saving, because their readings are counted
        // again too.
        d->connection.exec(QStringLiteral("DELETE FROM LedgerHours; DELETE FROM LedgerDays; "
                                          "UPDATE LedgerDevices SET Processed = NULL, BaseTime = NULL, "
                                          "BaseWh = NULL, PendingKind = 0, PendingTime = NULL, PendingWh = NULL"));
        d->devices.clear();
        // load() returns at once while this is true. Here it has to run inside the transaction, so
        // that it sees the emptied states and a failure brings the old tables back.
        d->loaded = false;
        d->load();
        d->flushAll();
        std::vector<std::pair<qint64, qint64>> hours;
        {
            // load() has counted only polled readings, so hours with imported samples still lack
            // those in their power and temperature. They are gathered from rows and blocks, and
            // restat() may run only after flushAll().
            sqlite::Statement s(d->connection, QStringLiteral("SELECT DISTINCT Device, Time / 3600 FROM LedgerImported"));
            while (s.step())
                hours.emplace_back(s.columnInt64(0), s.columnInt64(1));
        }
        if (d->blocks()) {
            sqlite::Statement s(d->connection, QStringLiteral("SELECT Device, Day, Data FROM LedgerBlocks"));
            while (s.step()) {
                const qint64 device = s.columnInt64(0);
                std::set<qint64> blockHours;
                for (const BlockReading &r : d->unpack(device, s.columnInt64(1), s.columnBlob(2))) {
                    if (r.imported)
                        blockHours.insert(r.time / 3600);
                }
                for (const qint64 hour : blockHours)
                    hours.emplace_back(device, hour);
            }
            // An hour can come from a row and from a block of the same day. Sorting brings equal
            // pairs together, which unique() needs, and each hour is then built once.
            std::sort(hours.begin(), hours.end());
            hours.erase(std::unique(hours.begin(), hours.end()), hours.end());
        }
        for (const auto &[device, hour] : hours)
            d->restat(device, hour);
        transaction.commit();
        return {};
    } catch (const Exception &e) {
        return d->fail(e);
    }
}

// Compares without regard to case, as SQLite does with table names, so "ledgerdays" is recognised
// too. The list is kept by hand: a table added to the schema has to be added here as well. It also
// names LedgerPushCursors and AlertHistory, which SchemaSql does not create.
bool EnergyLedger::isLedgerTable(const QString &name)
{
    static const char *const names[] = {
        "LedgerMeta", "LedgerDevices",    "LedgerReadings",     "LedgerImported", "LedgerHours",
        "LedgerDays", "LedgerRouterDays", "LedgerRouterMonths", "LedgerGaps",     "LedgerBlocks",
        "LedgerQuarters", "LedgerPushCursors", "AlertHistory"};
    for (const char *table : names) {
        if (name.compare(QLatin1String(table), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

/*
 * Hands out the ledger's readings in batches, from a cursor onwards, and keeps one saved cursor
 * per target. next() has readKind() collect the polled readings and then the imported ones, fills
 * in the device names from m_devices and returns the cursor for the following batch. readKind()
 * joins rows of the tables with days packed into blocks. next() saves nothing itself: a cursor
 * lasts only once it is passed to saveCursor(), and asking again with the old one starts from the
 * same place. An Exception thrown on the way comes back as an error result.
 */
#include "database/LedgerFeed.h"

#include "database/LedgerBlock.h"
#include "database/Sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// One row per target, with a place for each kind: polled readings need time, device and seq,
// imported ones only time and device.
constexpr const char *CursorsSql =
    "CREATE TABLE IF NOT EXISTS LedgerPushCursors (Target TEXT PRIMARY KEY, PolledTime INTEGER NOT NULL, "
    "PolledDevice INTEGER NOT NULL, PolledSeq INTEGER NOT NULL, ImportedTime INTEGER NOT NULL, "
    "ImportedDevice INTEGER NOT NULL) WITHOUT ROWID";

// Keeps NULL apart from 0: a missing value stays missing, and a stored difference gets its zero
// point added back.
std::optional<qint64> columnOptional(sqlite::Statement &s, int index, qint64 zero = 0)
{
    if (s.columnType(index) == SQLITE_NULL)
        return std::nullopt;
    return s.columnInt64(index) + zero;
}

bool tableExists(sqlite::Connection &connection, const char *name)
{
    sqlite::Statement s(connection, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    s.bind(1, QString::fromLatin1(name));
    return s.step();
}

Error feedError(const Exception &e)
{
    return e.error();
}

} // namespace

FeedCursor FeedCursor::at(qint64 time)
{
    // A cursor names the last reading already handed out, so to begin with time itself it stands
    // behind everything of the second before. at(1000) is second 999 with the largest device and
    // seq, and the first reading after it is one of second 1000 or later.
    FeedCursor cursor;
    cursor.polledTime = time - 1;
    cursor.polledDevice = std::numeric_limits<qint64>::max();
    cursor.polledSeq = std::numeric_limits<qint64>::max();
    cursor.importedTime = time - 1;
    cursor.importedDevice = std::numeric_limits<qint64>::max();
    return cursor;
}

LedgerFeed::LedgerFeed(sqlite::Connection &connection) : m_connection(connection) {}

LedgerFeed::~LedgerFeed() = default;

Result<void> LedgerFeed::loadDevices()
{
    try {
        // Once the tables have been found they are not looked for again. While they are missing
        // this succeeds with no devices, so callers have to check m_hasLedger as well.
        if (!m_hasLedger) {
            m_hasLedger = tableExists(m_connection, "LedgerDevices") && tableExists(m_connection, "LedgerReadings") &&
                          tableExists(m_connection, "LedgerImported");
            if (!m_hasLedger)
                return {};
        }
        // The map is built anew, which makes iterators into it invalid; next() looks a device up
        // again after a reload.
        m_devices.clear();
        sqlite::Statement s(m_connection, QStringLiteral("SELECT Id, AIN, Name FROM LedgerDevices"));
        while (s.step())
            m_devices.insert(s.columnInt64(0), LedgerDevice{s.columnText(1), s.columnText(2)});
    } catch (const Exception &e) {
        return feedError(e);
    }
    return {};
}

namespace {

// A reading's place in the order the feed goes through: (time, device, seq); imported samples have
// seq 0, as their table holds one per device and second.
struct FeedKey
{
    qint64 time, device, seq;
    bool operator<(const FeedKey &o) const
    {
        // Compares in the same order as the row comparisons and ORDER BY of the queries, so that
        // rows and unpacked readings can be sorted together.
        return time != o.time ? time < o.time : device != o.device ? device < o.device : seq < o.seq;
    }
};

struct Keyed
{
    FeedKey key;
    FeedReading item;
};

qint64 utcDay(qint64 time)
{
    // Rounds down also before 1970: second -1 belongs to day -1, where plain division would give
    // day 0.
    return time >= 0 ? time / 86400 : -((-time + 86399) / 86400);
}

} // namespace

// The readings of one kind (polled or imported) after `after`, at most `limit`, in key order. Past days
// may be packed into blocks (LedgerBlocks: one per device and UTC day, polled and imported together);
// rows come from the tables. Before the first packed day at or after the cursor only rows can come; a
// packed day is read whole (its blocks and any rows beside them), sorted, and cut at the limit.
static void readKind(sqlite::Connection &connection, bool imported, bool hasBlocks, const FeedKey &after, int limit,
                     std::vector<Keyed> *out)
{
    // Appends to *out the rows after the cursor and before beforeTime, at most limit of them;
    // without beforeTime the largest number serves as the bound.
    const auto readRows = [&](std::optional<qint64> beforeTime) {
        // The imported query selects a constant 0 in place of Seq, so both queries have the same
        // columns and one loop reads them.
        const QString sql =
            imported ? QStringLiteral("SELECT Time, Device, 0, Power, VoltageDelta, Energy, TempDelta "
                                      "FROM LedgerImported WHERE (Time, Device) > (?, ?) AND Time < ? "
                                      "ORDER BY Time, Device LIMIT ?")
                     : QStringLiteral("SELECT Time, Device, Seq, Power, VoltageDelta, Energy, TempDelta "
                                      "FROM LedgerReadings WHERE (Time, Device, Seq) > (?, ?, ?) AND Time < ? "
                                      "ORDER BY Time, Device, Seq LIMIT ?");
        sqlite::Statement s(connection, sql);
        // Counted up, as the polled query has one parameter more and the later ones shift.
        int parameter = 1;
        s.bind(parameter++, after.time);
        s.bind(parameter++, after.device);
        if (!imported)
            s.bind(parameter++, after.seq);
        s.bind(parameter++, beforeTime.value_or(std::numeric_limits<qint64>::max()));
        s.bind(parameter, qint64(limit));
        while (s.step()) {
            Keyed keyed;
            keyed.key = FeedKey{s.columnInt64(0), s.columnInt64(1), s.columnInt64(2)};
            FeedReading &item = keyed.item;
            item.reading.time = keyed.key.time;
            item.seq = keyed.key.seq;
            item.reading.powerMw = columnOptional(s, 3);
            item.reading.voltageMv = columnOptional(s, 4, EnergyLedger::VoltageZeroMv);
            item.reading.energyWh = columnOptional(s, 5);
            item.reading.celsiusTenths = columnOptional(s, 6, EnergyLedger::TemperatureZeroTenths);
            item.reading.imported = imported;
            out->push_back(std::move(keyed));
        }
    };
    if (!hasBlocks) {
        readRows(std::nullopt);
        return;
    }
    // Starts with the cursor's own day, not the next: the last batch may have ended in the middle
    // of a packed day.
    qint64 day = utcDay(after.time);
    for (;;) {
        // min() returns one row even when nothing matches, with NULL in it; that is tested instead
        // of the result of step().
        sqlite::Statement first(connection, QStringLiteral("SELECT min(Day) FROM LedgerBlocks WHERE Day >= ?"));
        first.bind(1, day);
        first.step();
        if (first.columnType(0) == SQLITE_NULL) {
            readRows(std::nullopt);
            return;
        }
        const qint64 packedDay = first.columnInt64(0);
        // Rows before the packed day come first in key order. If there are any, they alone make
        // the batch, even when fewer than limit; the next call goes on behind them and reaches the
        // packed day.
        readRows(packedDay * 86400);
        if (!out->empty())
            return;
        std::vector<Keyed> candidates;
        sqlite::Statement blocks(connection, QStringLiteral("SELECT Device, Data FROM LedgerBlocks WHERE Day = ?"));
        blocks.bind(1, packedDay);
        while (blocks.step()) {
            const qint64 device = blocks.columnInt64(0);
            std::vector<ledgerblock::Reading> readings;
            QString error;
            // A damaged block is reported by the ledger itself; the feed goes on with the other days.
            if (!ledgerblock::decode(blocks.columnBlob(1), &readings, &error))
                continue;
            qint64 lastTime = std::numeric_limits<qint64>::min();
            qint64 seq = 0;
            for (const ledgerblock::Reading &r : readings) {
                // Skipped before seq is counted, so an imported sample between two polled readings
                // does not disturb their numbers.
                if (r.imported != imported)
                    continue;
                // A block holds no seq, so it is counted again from the order within a second:
                // polled times 100, 100, 101 get 0, 1, 0.
                seq = (!imported && r.time == lastTime) ? seq + 1 : 0;
                lastTime = r.time;
                Keyed keyed;
                keyed.key = FeedKey{r.time, device, seq};
                // Tested after the counting, because readings already handed out still take their
                // numbers: behind (100, device, 0) the second reading of that second must remain
                // seq 1.
                if (!(after < keyed.key))
                    continue;
                keyed.item.reading.time = r.time;
                keyed.item.seq = seq;
                keyed.item.reading.powerMw = r.powerMw;
                keyed.item.reading.voltageMv = r.voltageMv;
                keyed.item.reading.energyWh = r.energyWh;
                keyed.item.reading.celsiusTenths = r.celsiusTenths;
                keyed.item.reading.imported = imported;
                candidates.push_back(std::move(keyed));
            }
        }
        // Rows beside the day's blocks (a late reading for a packed day).
        std::vector<Keyed> rows;
        // readRows() appends to *out, which is empty here. The two swaps let it fill *out, move
        // the result to rows and leave *out empty again.
        std::swap(rows, *out);
        // The bound is the end of the packed day. No row before the day was found above, so what
        // comes now lies within it.
        readRows((packedDay + 1) * 86400);
        std::swap(rows, *out);
        for (Keyed &row : rows)
            candidates.push_back(std::move(row));
        // The blocks come device by device, while the key goes by time first; unsorted, a cut at
        // the limit would leave earlier readings of other devices behind the cursor for good.
        std::sort(candidates.begin(), candidates.end(),
                  [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
        if (!candidates.empty()) {
            // What is cut off comes with the next call, which unpacks the day once more and skips
            // everything up to the cursor.
            if (candidates.size() > size_t(limit))
                candidates.resize(size_t(limit));
            *out = std::move(candidates);
            return;
        }
        // Nothing of this kind is left in the day, for instance when its blocks hold only the
        // other kind or could not be decoded. The search goes on with the day after, so the loop
        // moves forward each time.
        day = packedDay + 1;
    }
}

Result<FeedBatch> LedgerFeed::next(const FeedCursor &cursor, int limit)
{
    FeedBatch batch;
    // Starts as the cursor given, so a kind without new readings keeps its place, and an empty
    // batch returns the same cursor.
    batch.next = cursor;
    // The limit holds for each kind, so a batch can have up to twice as many readings.
    batch.readings.reserve(2 * limit);
    if (!m_hasLedger || m_devices.isEmpty()) {
        if (auto loaded = loadDevices(); !loaded)
            return loaded.error();
        // A database without the ledger's tables is no error: the batch is just empty, and the
        // next call looks again.
        if (!m_hasLedger)
            return batch;
    }
    try {
        // Asked on each call rather than remembered, so a table of blocks created between two
        // calls is noticed.
        const bool hasBlocks = tableExists(m_connection, "LedgerBlocks");
        // The batch is in key order within each kind, not as a whole: all polled readings stand
        // before the imported ones.
        for (const bool imported : {false, true}) {
            const FeedKey after = imported ? FeedKey{cursor.importedTime, cursor.importedDevice, 0}
                                           : FeedKey{cursor.polledTime, cursor.polledDevice, cursor.polledSeq};
            std::vector<Keyed> found;
            readKind(m_connection, imported, hasBlocks, after, limit, &found);
            for (Keyed &keyed : found) {
                const qint64 device = keyed.key.device;
                auto known = m_devices.constFind(device);
                // Device names are read again only for an id that is not in the map, not for every
                // batch.
                if (known == m_devices.constEnd()) {
                    // A device the cycle added after the last look.
                    if (auto loaded = loadDevices(); !loaded)
                        return loaded.error();
                    known = m_devices.constFind(device);
                }
                FeedReading &item = keyed.item;
                if (known != m_devices.constEnd()) {
                    item.reading.ain = known->ain;
                    item.reading.name = known->name;
                } else {
                    // A reading of a device that is still unknown is handed out with its number,
                    // such as #7, so it is neither lost nor able to stop the feed.
                    item.reading.ain = QStringLiteral("#%1").arg(device);
                }
                if (imported) {
                    // Moved on with each reading, so after the loop it stands at the last one
                    // handed out of this kind.
                    batch.next.importedTime = keyed.key.time;
                    batch.next.importedDevice = device;
                } else {
                    batch.next.polledTime = keyed.key.time;
                    batch.next.polledDevice = device;
                    batch.next.polledSeq = keyed.key.seq;
                }
                batch.readings.append(std::move(item));
            }
        }
    } catch (const Exception &e) {
        return feedError(e);
    }
    return batch;
}

Result<qint64> LedgerFeed::backlog(const FeedCursor &cursor)
{
    // Without the ledger's tables the count is 0, not an error.
    if (!m_hasLedger) {
        if (auto loaded = loadDevices(); !loaded)
            return loaded.error();
        if (!m_hasLedger)
            return qint64(0);
    }
    try {
        sqlite::Statement polled(m_connection, QStringLiteral("SELECT count(*) FROM LedgerReadings "
                                                              "WHERE (Time, Device, Seq) > (?, ?, ?)"));
        polled.bind(1, cursor.polledTime);
        polled.bind(2, cursor.polledDevice);
        polled.bind(3, cursor.polledSeq);
        polled.step();
        sqlite::Statement imported(m_connection, QStringLiteral("SELECT count(*) FROM LedgerImported "
                                                                "WHERE (Time, Device) > (?, ?)"));
        imported.bind(1, cursor.importedTime);
        imported.bind(2, cursor.importedDevice);
        imported.step();
        qint64 packed = 0;
        if (tableExists(m_connection, "LedgerBlocks")) {
            // Whole packed days after the cursor's day; the cursor's own day is not counted.
            sqlite::Statement blocks(m_connection,
                                     QStringLiteral("SELECT coalesce(sum(Count), 0) FROM LedgerBlocks WHERE Day > ?"));
            // The earlier of the two cursor times decides: with one in day 10 and the other in day
            // 12, blocks from day 11 on are counted. The sum comes from the stored counts, without
            // unpacking a block, and is a measure of what is left rather than an exact number.
            blocks.bind(1, utcDay(qMin(cursor.polledTime, cursor.importedTime)));
            blocks.step();
            packed = blocks.columnInt64(0);
        }
        return polled.columnInt64(0) + imported.columnInt64(0) + packed;
    } catch (const Exception &e) {
        return feedError(e);
    }
}

Result<std::optional<FeedCursor>> LedgerFeed::cursor(const QString &target)
{
    try {
        // The table exists only after a first saveCursor(). Its absence and that of the target's
        // row both give an empty optional, which callers can tell from an error.
        if (!tableExists(m_connection, "LedgerPushCursors"))
            return std::optional<FeedCursor>();
        sqlite::Statement s(m_connection,
                            QStringLiteral("SELECT PolledTime, PolledDevice, PolledSeq, ImportedTime, ImportedDevice "
                                           "FROM LedgerPushCursors WHERE Target = ?"));
        s.bind(1, target);
        if (!s.step())
            return std::optional<FeedCursor>();
        FeedCursor cursor;
        cursor.polledTime = s.columnInt64(0);
        cursor.polledDevice = s.columnInt64(1);
        cursor.polledSeq = s.columnInt64(2);
        cursor.importedTime = s.columnInt64(3);
        cursor.importedDevice = s.columnInt64(4);
        return std::optional<FeedCursor>(cursor);
    } catch (const Exception &e) {
        return feedError(e);
    }
}

Result<void> LedgerFeed::saveCursor(const QString &target, const FeedCursor &cursor)
{
    try {
        // Creates the table when it is not there yet, so reading a cursor never has to write to
        // the database.
        m_connection.exec(QString::fromLatin1(CursorsSql));
        // Target is the primary key, so a second save replaces the row of the first. Both places
        // go into one statement and cannot end up from different batches.
        sqlite::Statement s(m_connection,
                            QStringLiteral("INSERT OR REPLACE INTO LedgerPushCursors (Target, PolledTime, "
                                           "PolledDevice, PolledSeq, ImportedTime, ImportedDevice) "
                                           "VALUES (?, ?, ?, ?, ?, ?)"));
        s.bind(1, target);
        s.bind(2, cursor.polledTime);
        s.bind(3, cursor.polledDevice);
        s.bind(4, cursor.polledSeq);
        s.bind(5, cursor.importedTime);
        s.bind(6, cursor.importedDevice);
        s.execute();
    } catch (const Exception &e) {
        return feedError(e);
    }
    return {};
}

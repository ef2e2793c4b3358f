#include "database/LedgerFeed.h"

#include "database/Sqlite.h"

#include <sqlite3.h>

#include <limits>

namespace {

constexpr const char *CursorsSql =
    "CREATE TABLE IF NOT EXISTS LedgerPushCursors (Target TEXT PRIMARY KEY, PolledTime INTEGER NOT NULL, "
    "PolledDevice INTEGER NOT NULL, PolledSeq INTEGER NOT NULL, ImportedTime INTEGER NOT NULL, "
    "ImportedDevice INTEGER NOT NULL) WITHOUT ROWID";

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
        if (!m_hasLedger) {
            m_hasLedger = tableExists(m_connection, "LedgerDevices") && tableExists(m_connection, "LedgerReadings") &&
                          tableExists(m_connection, "LedgerImported");
            if (!m_hasLedger)
                return {};
        }
        m_devices.clear();
        sqlite::Statement s(m_connection, QStringLiteral("SELECT Id, AIN, Name FROM LedgerDevices"));
        while (s.step())
            m_devices.insert(s.columnInt64(0), LedgerDevice{s.columnText(1), s.columnText(2)});
    } catch (const Exception &e) {
        return feedError(e);
    }
    return {};
}

Result<FeedBatch> LedgerFeed::next(const FeedCursor &cursor, int limit)
{
    FeedBatch batch;
    batch.next = cursor;
    batch.readings.reserve(2 * limit);
    if (!m_hasLedger || m_devices.isEmpty()) {
        if (auto loaded = loadDevices(); !loaded)
            return loaded.error();
        if (!m_hasLedger)
            return batch;
    }
    try {
        for (const bool imported : {false, true}) {
            const QString sql =
                imported ? QStringLiteral("SELECT Time, Device, 0, Power, VoltageDelta, Energy, TempDelta "
                                          "FROM LedgerImported WHERE (Time, Device) > (?, ?) "
                                          "ORDER BY Time, Device LIMIT ?")
                         : QStringLiteral("SELECT Time, Device, Seq, Power, VoltageDelta, Energy, TempDelta "
                                          "FROM LedgerReadings WHERE (Time, Device, Seq) > (?, ?, ?) "
                                          "ORDER BY Time, Device, Seq LIMIT ?");
            sqlite::Statement s(m_connection, sql);
            int parameter = 1;
            s.bind(parameter++, imported ? cursor.importedTime : cursor.polledTime);
            s.bind(parameter++, imported ? cursor.importedDevice : cursor.polledDevice);
            if (!imported)
                s.bind(parameter++, cursor.polledSeq);
            s.bind(parameter, qint64(limit));
            while (s.step()) {
                const qint64 device = s.columnInt64(1);
                auto known = m_devices.constFind(device);
                if (known == m_devices.constEnd()) {
                    // A device the cycle added after the last look.
                    if (auto loaded = loadDevices(); !loaded)
                        return loaded.error();
                    known = m_devices.constFind(device);
                }
                FeedReading item;
                item.reading.time = s.columnInt64(0);
                item.seq = s.columnInt64(2);
                item.reading.powerMw = columnOptional(s, 3);
                item.reading.voltageMv = columnOptional(s, 4, EnergyLedger::VoltageZeroMv);
                item.reading.energyWh = columnOptional(s, 5);
                item.reading.celsiusTenths = columnOptional(s, 6, EnergyLedger::TemperatureZeroTenths);
                item.reading.imported = imported;
                if (known != m_devices.constEnd()) {
                    item.reading.ain = known->ain;
                    item.reading.name = known->name;
                } else {
                    item.reading.ain = QStringLiteral("#%1").arg(device);
                }
                batch.readings.append(item);
                if (imported) {
                    batch.next.importedTime = item.reading.time;
                    batch.next.importedDevice = device;
                } else {
                    batch.next.polledTime = item.reading.time;
                    batch.next.polledDevice = device;
                    batch.next.polledSeq = item.seq;
                }
            }
        }
    } catch (const Exception &e) {
        return feedError(e);
    }
    return batch;
}

Result<qint64> LedgerFeed::backlog(const FeedCursor &cursor)
{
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
        return polled.columnInt64(0) + imported.columnInt64(0);
    } catch (const Exception &e) {
        return feedError(e);
    }
}

Result<std::optional<FeedCursor>> LedgerFeed::cursor(const QString &target)
{
    try {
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
        m_connection.exec(QString::fromLatin1(CursorsSql));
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

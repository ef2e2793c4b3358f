#pragma once

#include "core/Errors.h"
#include "database/EnergyLedger.h"

#include <QHash>
#include <QList>
#include <QString>

namespace sqlite {
class Connection;
} // namespace sqlite

// How far a target has acknowledged the ledger: the key of the last polled reading and of the last
// imported sample it took. The ledger's readings are keyed (time, device, seq) and its imported
// history (time, device), so "after the cursor" is one range scan of each table, whatever the
// target missed while it was down.
struct FeedCursor
{
    qint64 polledTime = -1, polledDevice = -1, polledSeq = -1;
    qint64 importedTime = -1, importedDevice = -1;

    bool operator==(const FeedCursor &o) const
    {
        return polledTime == o.polledTime && polledDevice == o.polledDevice && polledSeq == o.polledSeq &&
               importedTime == o.importedTime && importedDevice == o.importedDevice;
    }
    bool operator!=(const FeedCursor &o) const { return !(*this == o); }

    // Everything before time (Unix seconds) counts as taken: a new target starts here, a backfill
    // from here.
    static FeedCursor at(qint64 time);
};

struct FeedReading
{
    LedgerReading reading;
    qint64 seq = 0; // several readings of a device in one second, in the order they came
};

struct FeedBatch
{
    QList<FeedReading> readings; // polled readings in key order, then imported samples in key order
    FeedCursor next;             // the cursor once the target has taken all of them
};

// Reads the ledger's readings after a cursor for the targets that readings are pushed to, and keeps
// each target's cursor in the file ("LedgerPushCursors"), on a connection of its own (the file is in
// WAL mode, so this reads beside the recording cycle without holding it up).
class LedgerFeed
{
public:
    explicit LedgerFeed(sqlite::Connection &connection); // not owned; open
    ~LedgerFeed();
    LedgerFeed(const LedgerFeed &) = delete;
    LedgerFeed &operator=(const LedgerFeed &) = delete;

    // The next at most `limit` polled readings and at most `limit` imported samples after `cursor`.
    Result<FeedBatch> next(const FeedCursor &cursor, int limit);
    // Readings and samples after cursor still to be taken.
    Result<qint64> backlog(const FeedCursor &cursor);

    // The target's cursor; empty when it has none yet.
    Result<std::optional<FeedCursor>> cursor(const QString &target);
    Result<void> saveCursor(const QString &target, const FeedCursor &cursor);

private:
    Result<void> loadDevices();

    sqlite::Connection &m_connection;
    QHash<qint64, LedgerDevice> m_devices; // by the ledger's device id
    bool m_hasLedger = false;
};

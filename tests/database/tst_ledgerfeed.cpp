/*
 * Checks that a LedgerFeed returns the same readings whether a ledger's past days are stored as
 * rows or have been packed by compact(). fill() writes one fixed set of readings and a short
 * router history through an EnergyLedger. drain() then reads the file back over its own
 * connection, batch by batch, into sorted text lines. The tests compare two such drains, or the
 * size of one with the feed's backlog. The writing Db goes out of scope before the file is read.
 */
#include "core/DeviceHistory.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "database/LedgerFeed.h"
#include "database/Sqlite.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

namespace {

const QString Plug = QStringLiteral("08761 0000001");
const QString Heater = QStringLiteral("08761 0000002");

struct Db
{
    // Declared before db because db is handed its address: members are destroyed in reverse order,
    // so the log outlives db.
    TextLog log;
    EnergyDatabase db;
    explicit Db(const QString &file)
    {
        db.setLog(&log);
        db.setFileName(file);
        db.setTableName(QStringLiteral("Energy"));
        db.createIfMissing();
    }
};

// Two devices over nine days at five minutes, with a gap, a clock step back (a second reading in
// one second) and the router's history of a day before the readings.
void fill(EnergyLedger &ledger, qint64 first)
{
    QList<LedgerReading> readings;
    // 288 steps of 300 s make a day. Steps 1001 to 1099 are left out, so 2592 - 99 = 2493 steps
    // with two devices give 4986 readings, and the repeated one makes 4987.
    for (int i = 0; i < 9 * 288; ++i) {
        if (i > 1000 && i < 1100)
            continue; // the program was off
        for (const QString &ain : {Plug, Heater}) {
            LedgerReading r;
            r.ain = ain;
            r.name = ain == Plug ? QStringLiteral("Plug") : QStringLiteral("Heater");
            r.time = first + i * 300;
            r.energyWh = 1000 + i / 3 + (ain == Heater ? i : 0);
            r.powerMw = 5000 + (i % 17) * 100;
            r.voltageMv = 230000 + (i % 5);
            // The plug carries no temperature, so absent values have to survive packing too;
            // drain() prints them as -1.
            r.celsiusTenths = ain == Heater ? std::optional<qint64>(190 + i % 30) : std::nullopt;
            readings.append(r);
        }
        if (i == 500) {
            LedgerReading again = readings.last();
            again.powerMw = 7777;
            readings.append(again); // the same second once more
        }
    }
    QVERIFY(ledger.addReadings(readings).ok());
    DeviceHistory history;
    history.ain = Plug;
    // One hour after step 1000 lies in the gap, as the next polled reading comes 30000 s after
    // that step.
    history.answerTime = first + 1000 * 300 + 3600;
    HistorySeries power;
    power.kind = HistorySeries::Kind::Power;
    power.gridSeconds = 10;
    power.newestTime = history.answerTime;
    for (int i = 0; i < 30; ++i)
        power.values.append(qint64(100 + i));
    history.series.append(power);
    QVERIFY(ledger.importHistory(history).ok());
}

// Reads the feed from its start by passing each batch's next cursor to the following call until a
// batch comes back empty. A failure becomes a text line because QVERIFY cannot return from a
// function with a result; the caller's comparison then shows it.
QStringList drain(const QString &file, int limit)
{
    sqlite::Connection connection;
    connection.open(file, SQLITE_OPEN_READONLY);
    LedgerFeed feed(connection);
    FeedCursor cursor = FeedCursor::at(0);
    QStringList lines;
    // The bound ends the loop should the cursor not advance. In batches of 7, some 5017 readings
    // take about 717 rounds, far below it.
    for (int round = 0; round < 100000; ++round) {
        const Result<FeedBatch> batch = feed.next(cursor, limit);
        if (!batch.ok()) {
            lines << QStringLiteral("error ") + batch.error().message;
            break;
        }
        if (batch.value().readings.isEmpty())
            break;
        for (const FeedReading &item : batch.value().readings) {
            const LedgerReading &r = item.reading;
            lines << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                         .arg(r.imported ? QStringLiteral("imported") : QStringLiteral("polled"))
                         .arg(r.time)
                         .arg(r.ain)
                         .arg(item.seq)
                         .arg(r.powerMw.value_or(-1))
                         .arg(r.voltageMv.value_or(-1))
                         .arg(r.energyWh.value_or(-1))
                         .arg(r.celsiusTenths.value_or(-1));
        }
        cursor = batch.value().next;
    }
    // Polled and imported come in their own orders; compare each as a whole.
    lines.sort();
    return lines;
}

} // namespace

class TestLedgerFeed : public QObject
{
    Q_OBJECT

private slots:
    // A feed that reads a ledger whose past days are packed gives what it gives of the same ledger as
    // rows: every reading once, whatever the batch size.
    void packedDaysComeAsRows_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("batches of 7") << 7;
        QTest::newRow("batches of 500") << 500;
        QTest::newRow("batches of 5000") << 5000;
    }

    void packedDaysComeAsRows()
    {
        QFETCH(int, limit);
        QTemporaryDir dir;
        // Midnight UTC twelve days ago plus 123 s: the nine days of readings end about three days
        // before now, so they are past days at whatever hour the test runs.
        const qint64 first = (QDateTime::currentSecsSinceEpoch() / 86400 - 12) * 86400 + 123;
        const QString rowsFile = dir.filePath(QStringLiteral("rows.db"));
        const QString packedFile = dir.filePath(QStringLiteral("packed.db"));
        {
            Db rows(rowsFile);
            rows.db.ledger().setCompactAfterDays(0);
            fill(rows.db.ledger(), first);
            Db packed(packedFile);
            fill(packed.db.ledger(), first);
            const Result<int> days = packed.db.ledger().compact(QDateTime::currentSecsSinceEpoch(), 100);
            QVERIFY(days.ok());
            QVERIFY2(days.value() >= 10, qPrintable(QString::number(days.value())));
        }
        const QStringList expected = drain(rowsFile, limit);
        // Two drains that fail alike or come back empty would be equal as well, so the size is
        // checked first.
        QVERIFY(expected.size() > 4000);
        QVERIFY(!expected.filter(QStringLiteral("imported")).isEmpty());
        QCOMPARE(drain(packedFile, limit), expected);
    }

    // The backlog counts what a new cursor has still to take, packed days included.
    void backlogCountsPackedDays()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("packed.db"));
        const qint64 first = (QDateTime::currentSecsSinceEpoch() / 86400 - 12) * 86400 + 123;
        {
            Db packed(file);
            fill(packed.db.ledger(), first);
            QVERIFY(packed.db.ledger().compact(QDateTime::currentSecsSinceEpoch(), 100).ok());
        }
        sqlite::Connection connection;
        connection.open(file, SQLITE_OPEN_READONLY);
        LedgerFeed feed(connection);
        const Result<qint64> backlog = feed.backlog(FeedCursor::at(0));
        QVERIFY(backlog.ok());
        QCOMPARE(backlog.value(), qint64(drain(file, 5000).size()));
    }
};

QTEST_GUILESS_MAIN(TestLedgerFeed)
#include "tst_ledgerfeed.moc"

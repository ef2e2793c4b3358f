/*
 * Runs a separate writer process ten times against one database file, kills it amid its commits
 * and collects the row numbers it had printed as committed. Afterwards plain SQLite calls check
 * the file: it must pass the integrity check, and the Energy table must hold each reported row.
 * The same numbers serve as reading times in the ledger, so its loose rows and its decoded blocks
 * together must give exactly the set found in Energy.
 */
#include "database/EnergyDatabase.h"
#include "database/LedgerBlock.h"

#include <QtTest>

#include <sqlite3.h>

namespace {

// Every row number that a writer reported as committed.
QSet<qint64> reportedRows(const QByteArray &output)
{
    QSet<qint64> rows;
    // "12\n13" splits into "12" and "13"; the 13 may be the start of 134, so taking it would
    // demand a row that was not reported.
    const QList<QByteArray> lines = output.split('\n');
    // The last piece is cut short or empty: only whole lines count.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        rows.insert(lines.at(i).toLongLong());
    return rows;
}

} // namespace

class tst_EnergyDatabaseCrash : public QObject
{
    Q_OBJECT

private slots:
    void killedWriterLeavesFileWholeWithEveryCommittedRow();
};

void tst_EnergyDatabaseCrash::killedWriterLeavesFileWholeWithEveryCommittedRow()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("EnergyLog.db"));
    {
        EnergyDatabase db;
        db.setFileName(file);
        db.setTableName(QStringLiteral("Energy"));
        QVERIFY(db.createIfMissing());
    }

    const quint32 seed = QRandomGenerator::global()->generate();
    // Printed so that a failed run's line counts can be drawn again; the instant of each kill
    // still depends on the machine.
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    QSet<qint64> committed;
    constexpr int Kills = 10;
    for (int round = 0; round < Kills; ++round) {
        QProcess writer;
        // The second argument keeps the rounds apart: 100000000 for the first, 200000000 for the
        // second, about three years each when read as seconds.
        writer.start(QStringLiteral(WATTROVE_CRASHWRITER_PATH),
                     {file, QString::number(qint64(round + 1) * 100'000'000)});
        QVERIFY2(writer.waitForStarted(10'000), qPrintable(writer.errorString()));
        // Kill it after a random number of commits, while it is busy with the next.
        const int lines = int(random.bounded(1, 4000));
        QByteArray output;
        QDeadlineTimer deadline(20'000);
        // Reaching the deadline is no failure: on a slow machine the writer is merely killed after
        // fewer lines.
        while (output.count('\n') < lines && !deadline.hasExpired() && writer.state() == QProcess::Running) {
            writer.waitForReadyRead(100);
            output += writer.readAllStandardOutput();
        }
        if (writer.state() == QProcess::Running) {
            writer.kill();
            QVERIFY(writer.waitForFinished(10'000));
        }
        // Lines still in the pipe at the kill were reported as well and have to count.
        output += writer.readAllStandardOutput();
        // A writer that ended by itself met a failure of the database.
        QVERIFY2(writer.exitStatus() == QProcess::CrashExit, writer.readAllStandardError().constData());
        const QSet<qint64> rows = reportedRows(output);
        // A round killed before its first commit would prove nothing.
        QVERIFY(!rows.isEmpty());
        committed.unite(rows);
    }

    sqlite3 *raw = nullptr;
    QCOMPARE(sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto guard = qScopeGuard([raw] { sqlite3_close_v2(raw); });
    sqlite3_stmt *check = nullptr;
    QCOMPARE(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(check), SQLITE_ROW);
    const QString verdict = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)));
    sqlite3_finalize(check);
    QCOMPARE(verdict, QStringLiteral("ok"));

    sqlite3_stmt *rows = nullptr;
    QCOMPARE(sqlite3_prepare_v2(raw, "SELECT AIN FROM Energy", -1, &rows, nullptr), SQLITE_OK);
    QSet<qint64> present;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const QByteArray ain(reinterpret_cast<const char *>(sqlite3_column_text(rows, 0)));
        present.insert(ain.left(ain.indexOf(' ')).toLongLong());
    }
    sqlite3_finalize(rows);
    // Only this direction is checked: a row may be committed and the writer killed before it
    // prints the number.
    QSet<qint64> missing = committed;
    missing.subtract(present);
    QVERIFY2(
        missing.isEmpty(),
        qPrintable(
            QStringLiteral("%1 of %2 committed rows are missing").arg(missing.size()).arg(committed.size())));

    // The ledger was written in the same transactions: exactly the same rows, none more, none fewer.
    QCOMPARE(sqlite3_prepare_v2(raw, "SELECT Time FROM LedgerReadings", -1, &rows, nullptr), SQLITE_OK);
    QSet<qint64> ledger;
    while (sqlite3_step(rows) == SQLITE_ROW)
        ledger.insert(sqlite3_column_int64(rows, 0));
    sqlite3_finalize(rows);
    // Each writer's times are years after the last one's: the cycles pack the days before into blocks,
    // which hold the same rows.
    QCOMPARE(sqlite3_prepare_v2(raw, "SELECT Data FROM LedgerBlocks", -1, &rows, nullptr), SQLITE_OK);
    qint64 packed = 0;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const QByteArray block(static_cast<const char *>(sqlite3_column_blob(rows, 0)),
                               sqlite3_column_bytes(rows, 0));
        std::vector<ledgerblock::Reading> readings;
        QString error;
        QVERIFY2(ledgerblock::decode(block, &readings, &error), qPrintable(error));
        for (const ledgerblock::Reading &reading : readings) {
            // A reading belongs either in LedgerReadings or in one block; a packing cut short must
            // not leave it in both.
            QVERIFY(!ledger.contains(reading.time));
            ledger.insert(reading.time);
        }
        packed += qint64(readings.size());
    }
    sqlite3_finalize(rows);
    // Without a packed block the comparison below would pass without testing the packing.
    QVERIFY(packed > 0);
    QCOMPARE(ledger.size(), present.size());
    QVERIFY(ledger == present);
}

QTEST_GUILESS_MAIN(tst_EnergyDatabaseCrash)
#include "tst_energydatabase_crash.moc"

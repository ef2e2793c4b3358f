/*
 * Feeds polled readings and router histories into the ledger of a temporary database and compares
 * the days, months, hours and quarters it returns with figures worked out by hand. Results are
 * turned into text first, so one comparison covers a whole list. Many tests then open the file
 * anew or call recompute() and expect the same text, because the running totals must agree with
 * what the stored readings give. Raw SQLite connections stand beside the tested classes to build
 * old layouts, spoil a file or count rows in it.
 */
#include "core/TextLog.h"
#include "database/EnergyAccounting.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "fritz/DeviceStatsReader.h"
#include "support/Outcome.h"

#include <QtTest>

#include <sqlite3.h>

namespace {

// Used both by berlin() and by the ledger in Db, so the day borders in the expected texts and
// those in the ledger are the same on a machine in another zone.
const QTimeZone Berlin(QByteArrayLiteral("Europe/Berlin"));

// Wall-clock time in Berlin as seconds since 1970: "2024-05-10 12:00" is summer time and gives
// 10:00 UTC. The first parse only tests the text; the date and time are then taken from it again
// with the zone attached. Text that does not parse gives 0.
qint64 berlin(const QString &text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm")).date().isValid()
               ? QDateTime(QDate::fromString(text.left(10), Qt::ISODate),
                           QTime::fromString(text.mid(11), QStringLiteral("HH:mm")), Berlin)
                     .toSecsSinceEpoch()
               : 0;
}

// Voltage and temperature are the same in each reading made here, so tests can tell a stored field
// from a changed one by comparing with 231500 and 215. An empty wh stands for a reading without a
// counter.
LedgerReading reading(const QString &ain, qint64 time, std::optional<qint64> wh, qint64 powerMw = 50000)
{
    LedgerReading r;
    r.ain = ain;
    r.name = QStringLiteral("Plug ") + ain.right(1);
    r.time = time;
    r.energyWh = wh;
    r.powerMw = powerMw;
    r.voltageMv = 231500;
    r.celsiusTenths = 215;
    return r;
}

// Three decimals show single milliwatt-hours, and the trailing "router" shows which source a
// figure came from. The order of the list is kept, so the tests check the order too.
QString energyText(const QList<LedgerEnergy> &list)
{
    QStringList lines;
    for (const LedgerEnergy &e : list)
        lines << QStringLiteral("%1 %2 %3%4")
                     .arg(e.period.toString(Qt::ISODate), e.ain, QString::number(e.energyWh, 'f', 3),
                          e.fromRouter ? QStringLiteral(" router") : QString());
    return lines.join(QLatin1Char('\n'));
}

// An absent minimum, maximum or mean is written as -1, so an hour without any power reading
// differs from one that measured 0.
QString hoursText(const QList<LedgerHour> &list)
{
    QStringList lines;
    for (const LedgerHour &h : list)
        lines << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                     .arg(h.hourStart)
                     .arg(h.energyWh, 0, 'f', 3)
                     .arg(h.powerCount)
                     .arg(h.minPowerMw.value_or(-1))
                     .arg(h.maxPowerMw.value_or(-1))
                     .arg(h.meanPowerMw.value_or(-1), 0, 'f', 3)
                     .arg(h.meanCelsiusTenths.value_or(-1), 0, 'f', 3);
    return lines.join(QLatin1Char('\n'));
}

// A database with its log and the Berlin zone. Building a second one on the same file is how the
// tests play a restart of the program: nothing but the file carries over.
struct Db
{
    // Declared before the database, which holds a pointer to it: members are destroyed in reverse
    // order, so the log is still there while the database goes.
    TextLog log;
    EnergyDatabase db;
    explicit Db(const QString &file)
    {
        // Set before the file is opened, so that messages from the opening reach the log as well.
        db.setLog(&log);
        db.setFileName(file);
        db.setTableName(QStringLiteral("Energy"));
        db.createIfMissing();
        db.ledger().setTimeZone(Berlin);
    }
    EnergyLedger &ledger() { return db.ledger(); }
};

// "offset:counter" pairs in the order they come, one reading each.
QList<LedgerReading> arrivals(const QString &ain, qint64 start, const QString &text)
{
    QList<LedgerReading> list;
    for (const QString &pair : text.split(QLatin1Char(','))) {
        // "-3000:1030" becomes a reading 3000 seconds before start with the counter at 1030.
        // Offsets may fall or repeat; the list keeps the order of arrival and is not sorted.
        const QStringList parts = pair.split(QLatin1Char(':'));
        list.append(reading(ain, start + parts.at(0).toLongLong(), parts.at(1).toLongLong()));
    }
    return list;
}

// Empty dates leave the range open at both ends, so energy booked on an unexpected day, such as
// one in a wrong future year, is summed too.
double totalWh(EnergyLedger &ledger, const QString &ain)
{
    double wh = 0;
    for (const LedgerEnergy &e : ledger.energy(EnergyLedger::Period::Day, {}, {}, ain).valueOr())
        wh += e.energyWh;
    return wh;
}

// Counts lines, not occurrences. The tests use it to show that a repeated problem is logged once
// and not at each reading.
int linesWith(const TextLog &log, const QString &text)
{
    int count = 0;
    for (const QString &line : log.lines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

// The first column of the first row, read through a connection of its own, so it sees what is
// committed in the file. It gives -1 if the statement cannot be prepared or has no row, which
// differs from the counts and versions expected here. Finalizing a null statement does nothing, so
// both paths may run through the same end.
qint64 scalar(const QString &file, const char *sql)
{
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(raw, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close_v2(raw);
    return value;
}

// Runs several statements separated by semicolons. SQLite stops at the first that fails and those
// before it stay done, so the result has to be checked before the test goes on.
bool execute(const QString &file, const char *sql)
{
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const bool ok = sqlite3_exec(raw, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(raw);
    return ok;
}

// The values run from the newest backwards: number i belongs to newest - i * grid. With a grid of
// 900 the third value is half an hour older than the first. An empty value is a slot the router
// had no sample for.
HistorySeries series(HistorySeries::Kind kind, qint64 grid, qint64 newest, QList<std::optional<qint64>> values)
{
    HistorySeries s;
    s.kind = kind;
    s.gridSeconds = grid;
    s.newestTime = newest;
    s.values = values;
    return s;
}

} // namespace

// Each slot works in a temporary directory of its own, so the tests share no file and can be run
// singly or in another order. A slot ending in _data supplies the rows for the slot of the same
// name.
class tst_EnergyLedger : public QObject
{
    Q_OBJECT

private slots:
    void oldFileGainsLedgerWithRowsUnchanged();
    void aggregatesEqualRecomputationAcrossRestarts();
    void importAddsOnlyWhereNoPolledReading();
    void routerTotalsOnlyForDaysReadingsDoNotCover();
    void routerDaysInAGapHoldAcrossRestartAndRecompute();
    void runningMonthTakesRouterFigureAndWhatCameAfter();
    void thinningKeepsAggregates();
    void realAnswersImportOnce_data();
    void realAnswersImportOnce();
    void everyReadingReachesTheLedger_data();
    void everyReadingReachesTheLedger();
    void impossibleReadingsAreRefused_data();
    void impossibleReadingsAreRefused();
    void impossibleRouterHistoryIsRefused_data();
    void impossibleRouterHistoryIsRefused();
    void clockJumpOfYearsSpreadsOverABoundedGap();
    void damagedCountingStateStartsAgain();
    void fileOfANewerWattroveIsLeftAlone();
    void callsAfterAFailureReadAsSucceeded();
    void readingsOfSchemaOneStayAndGainSeq();
    void quartersSumToHoursAndEqualRecomputation_data();
    void quartersSumToHoursAndEqualRecomputation();
    void upgradeFillsQuartersFromReadings_data();
    void upgradeFillsQuartersFromReadings();
};

// Builds a file by hand that has only the Energy table, lets Db add the ledger to it, and compares
// a full dump of the old rows from before and after.
void tst_EnergyLedger::oldFileGainsLedgerWithRowsUnchanged()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("old.db"));
    QByteArray before;
    {
        sqlite3 *raw = nullptr;
        QCOMPARE(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
        const char *sql = "CREATE TABLE Energy (Date TEXT, TIME TEXT, Volt REAL, Power REAL, Current REAL, "
                          "Temp REAL, AIN TEXT, DevID INTEGER);"
                          "INSERT INTO Energy VALUES ('2022-07-20', '14:05:09', 231, 12.5, -1, 21.5, '11630 0123456', 17);"
                          "INSERT INTO Energy VALUES ('2022-07-20', '14:10:09', 230, 0, -1, -1, '11630 0123456', 17);";
        QCOMPARE(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    // quote() shows the stored type as well as the value, so a number turned into text or a NULL
    // turned into 0 would change the dump. The rowid and user_version are included because
    // rewriting the table or marking the file would show there.
    auto dump = [&file]() {
        sqlite3 *raw = nullptr;
        sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(raw, "SELECT quote(Date), quote(TIME), quote(Volt), quote(Power), quote(Current), "
                                "quote(Temp), quote(AIN), quote(DevID), rowid FROM Energy ORDER BY rowid",
                           -1, &s, nullptr);
        QByteArray text;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // Nine is the number of columns in the SELECT above, rowid included; a column added
            // there needs a higher bound here.
            for (int i = 0; i < 9; ++i)
                text += QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, i))) + '|';
            text += '\n';
        }
        sqlite3_finalize(s);
        sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &s, nullptr);
        sqlite3_step(s);
        text += "user_version " + QByteArray::number(sqlite3_column_int(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(raw);
        return text;
    };
    before = dump();
    {
        // Opening an existing file must add the ledger beside the two rows. The reading stored
        // next goes to the ledger alone, so rowCount() and the dump stay as they were.
        Db db(file);
        QVERIFY(db.db.open());
        QVERIFY(db.ledger().exists().value());
        QCOMPARE(db.db.rowCount(), 2u);
        QVERIFY(db.ledger().addReadings({reading(QStringLiteral("11630 0123456"), 1700000000, 1000)}));
    }
    QCOMPARE(dump(), before);
    {
        // A reader that must not create the ledger leaves a file without one as it is.
        const QString other = dir.filePath(QStringLiteral("other.db"));
        // Copies the main file alone, so this must come after the block above has let go of the
        // database; rows still waiting in a write-ahead log would be left behind.
        QVERIFY(QFile::copy(file, other));
        sqlite3 *raw = nullptr;
        sqlite3_open(other.toUtf8().constData(), &raw);
        // The other ledger tables remain. Without LedgerMeta the ledger has to count as absent.
        sqlite3_exec(raw, "DROP TABLE LedgerMeta", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        EnergyDatabase reader;
        reader.setFileName(other);
        reader.setCreatesLedger(false);
        QVERIFY(reader.open());
        QCOMPARE(outcome(reader.ledger().exists()), QStringLiteral("ok"));
        QVERIFY(!reader.ledger().exists().value());
        // The query itself must not create the ledger either, which is why exists() is asked again
        // after it.
        QVERIFY(reader.ledger().energy(EnergyLedger::Period::Day, {}, {}).valueOr().isEmpty());
        QVERIFY(!reader.ledger().exists().value());
    }
}

// Feeds two plugs cycle by cycle, then checks that days, months and hours built up step by step
// are the same after another opening and after a recomputation from the readings. The glitches
// matter because judging them needs the readings around them, and a restart may fall in between.
void tst_EnergyLedger::aggregatesEqualRecomputationAcrossRestarts()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ledger.db"));
    const QString a = QStringLiteral("11630 000001");
    const QString b = QStringLiteral("11630 000002");
    // Three days around the spring change of clocks, a cycle every 5 minutes, with glitches, a reset and
    // a restart of the program in between.
    const qint64 start = berlin(QStringLiteral("2024-03-30 20:00"));
    QList<QList<LedgerReading>> cycles;
    qint64 counterA = 5000;
    qint64 counterB = 100;
    for (int i = 0; i < 3 * 288; ++i) {
        const qint64 t = start + i * 300;
        // Rises of 0 to 6 Wh make the cycles unequal, so energy booked in a wrong hour would show.
        counterA += (i % 7);
        counterB += 2;
        // Only what the plug shows is disturbed; counterA itself goes on rising, so the next cycle
        // is back on the true counter.
        std::optional<qint64> shownA = counterA;
        if (i == 40)
            shownA = 0; // a plug that sends 0
        if (i == 90)
            shownA = 12; // a drop the next reading does not confirm
        if (i == 150)
            shownA = counterA + 900000; // a spike
        // Unlike the glitches this changes the counter itself: it goes on from 3 with 5, 7 and so
        // on. Cycle 500 falls on the afternoon of 1 April, so the figure checked below for 31
        // March is not touched by it.
        if (i == 500)
            counterB = 3; // a real reset
        cycles.append({reading(a, t, shownA, 1000 * (i % 50)), reading(b, t, counterB, 20000 + i)});
    }
    QString incremental;
    QString hourly;
    {
        auto db = std::make_unique<Db>(file);
        for (int i = 0; i < cycles.size(); ++i) {
            // The new Db is built before the old one is destroyed, so for a moment two connections
            // are open on the file. Cycles 300 and 301 restart back to back, leaving an instance
            // that stores one cycle only.
            if (i == 300 || i == 301 || i == 620) // restarts, once in the middle of an hour
                db = std::make_unique<Db>(file);
            // The ledger has to work inside a transaction opened by the caller, as here, and also
            // without one, as in most of the tests below.
            db->db.beginTransaction();
            QVERIFY(db->ledger().addReadings(cycles.at(i)));
            QVERIFY(db->db.commitTransaction());
        }
        incremental = energyText(db->ledger().energy(EnergyLedger::Period::Day, {}, {}).value()) + '\n' +
                      energyText(db->ledger().energy(EnergyLedger::Period::Month, {}, {}).value());
        hourly = hoursText(db->ledger().hours(a, 0, start + 4 * 86400).value());
        // The last cycle has number 863, which is 863 * 300 seconds after the start. A device
        // without readings gives an empty value and not an error.
        QCOMPARE(db->ledger().lastPolledTime(a).value(), std::optional<qint64>(start + (3 * 288 - 1) * 300));
        QCOMPARE(db->ledger().lastPolledTime(QStringLiteral("unknown")).value(), std::nullopt);
    }
    // The day the clocks go forward has 23 hours: 23 * 12 = 276 cycles of 2 Wh are 552 Wh. A day
    // taken as 24 hours would give 576.
    QVERIFY(incremental.contains(QStringLiteral("2024-03-31 11630 000002 552.000")));
    {
        Db db(file);
        QCOMPARE(energyText(db.ledger().energy(EnergyLedger::Period::Day, {}, {}).value()) + '\n' +
                     energyText(db.ledger().energy(EnergyLedger::Period::Month, {}, {}).value()),
                 incremental);
        // The text has to match to the last milliwatt-hour, although this path sees all readings
        // at once and the other saw them one cycle at a time, with restarts.
        QVERIFY(db.ledger().recompute());
        QCOMPARE(energyText(db.ledger().energy(EnergyLedger::Period::Day, {}, {}).value()) + '\n' +
                     energyText(db.ledger().energy(EnergyLedger::Period::Month, {}, {}).value()),
                 incremental);
        QCOMPARE(hoursText(db.ledger().hours(a, 0, start + 4 * 86400).value()), hourly);
    }
}

// Mixes two polled readings with router samples on a 15-minute grid. A sample stands for the
// period that ends at its time, and it is taken only if that period holds no reading yet, polled
// or imported.
void tst_EnergyLedger::importAddsOnlyWhereNoPolledReading()
{
    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("import.db")));
    const QString ain = QStringLiteral("11630 000009");
    const qint64 t0 = berlin(QStringLiteral("2024-05-10 10:00"));
    // Polled readings at 10:00 and 10:05; the router's samples every 15 minutes up to 11:00.
    QVERIFY(db.ledger().addReadings({reading(ain, t0, 1000, 40000)}));
    QVERIFY(db.ledger().addReadings({reading(ain, t0 + 300, 1004, 60000)}));
    DeviceHistory history;
    history.ain = ain;
    history.answerTime = t0 + 3600;
    // Newest first: 11:00, 10:45, 10:30, 10:15 (missing), 10:00, 09:45.
    history.series = {
        series(HistorySeries::Kind::Temperature, 900, t0 + 3600, {220, 221, 222, std::nullopt, 219, 218}),
        series(HistorySeries::Kind::Power, 900, t0 + 3600, {5536, 5000, 4000, 3000, 100, 200}),
    };
    // 10:15 covers (10:00, 10:15]: the polled 10:05 is in there; 10:00 covers (09:45, 10:00]: polled 10:00.
    QCOMPARE(db.ledger().importHistory(history).value(), 4); // 11:00, 10:45, 10:30, 09:45
    // The second import finds its own samples in each period and so adds nothing.
    QCOMPARE(db.ledger().importHistory(history).value(), 0);
    // The same answer fetched 7 s later: every sample falls into a period imported already.
    DeviceHistory later = history;
    // The sample of 11:00:07 now covers the time after 10:45:07 up to 11:00:07. The one imported
    // for 11:00:00 lies in there, so it is not added a second time.
    for (HistorySeries &s : later.series)
        s.newestTime += 7;
    QCOMPARE(db.ledger().importHistory(later).value(), 0);
    // The router's power values are stored times ten: 5536 becomes 55360 mW. The 10:15 power
    // sample of 3000 is absent from the text because of the polled reading at 10:05.
    const QList<LedgerReading> rows = db.ledger().readings(ain, t0 - 3600, t0 + 7200).value();
    QStringList text;
    for (const LedgerReading &r : rows)
        text << QStringLiteral("%1 %2 %3 %4")
                    .arg((r.time - t0) / 60)
                    .arg(r.powerMw.value_or(-1))
                    .arg(r.celsiusTenths.value_or(-1))
                    .arg(r.imported ? "imported" : "polled");
    QCOMPARE(text.join(QLatin1Char(',')), QStringLiteral("-15 2000 218 imported,0 40000 215 polled,5 60000 215 "
                                                         "polled,30 40000 222 imported,45 50000 221 imported,"
                                                         "60 55360 220 imported"));
    // The hour 10:00 holds the polled and the imported readings alike.
    const QList<LedgerHour> hours = db.ledger().hours(ain, t0, t0 + 3600).value();
    // The end of the range is not included: the sample of 11:00 belongs to the next hour. That
    // leaves 10:00, 10:05, 10:30 and 10:45, four readings with a mean of 47500 mW.
    QCOMPARE(hours.size(), 1);
    QCOMPARE(hours.at(0).powerCount, 4);
    QCOMPARE(hours.at(0).minPowerMw, std::optional<qint64>(40000));
    QCOMPARE(hours.at(0).maxPowerMw, std::optional<qint64>(60000));
    QCOMPARE(*hours.at(0).meanPowerMw, (40000 + 60000 + 40000 + 50000) / 4.0);
    // Only the counter of the polled readings gives energy, 1004 - 1000. The imported power
    // samples add none.
    QCOMPARE(hours.at(0).energyWh, 4.0);
    const QString kept = hoursText(db.ledger().hours(ain, t0 - 3600, t0 + 7200).value());
    // The imported readings must count again in the recomputation, or the hour would fall from
    // four power values to two.
    QVERIFY(db.ledger().recompute());
    QCOMPARE(hoursText(db.ledger().hours(ain, t0 - 3600, t0 + 7200).value()), kept);
}

// Checks which source wins for a day: the readings if they span it from end to end, else the
// router's figure. The readings cover the first and the last of the three days for one hour each.
void tst_EnergyLedger::routerTotalsOnlyForDaysReadingsDoNotCover()
{
    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("totals.db")));
    const QString ain = QStringLiteral("11630 000007");
    // Readings cover 2024-05-09 wholly (from 05-08 23:00 to 05-10 01:00), 10 Wh an hour.
    const qint64 first = berlin(QStringLiteral("2024-05-08 23:00"));
    // 27 readings, one an hour. From midnight to midnight on 05-09 that makes 24 steps of 10 Wh,
    // 240 Wh.
    for (int h = 0; h <= 26; ++h)
        QVERIFY(db.ledger().addReadings({reading(ain, first + h * 3600, 1000 + 10 * h)}));
    DeviceHistory history;
    history.ain = ain;
    const qint64 answer = berlin(QStringLiteral("2024-05-10 12:00"));
    history.answerTime = answer;
    // Days newest first: 05-10 (running), 05-09, 05-08, 05-07; months: 2024-05, 04, 03.
    history.series = {series(HistorySeries::Kind::Energy, 86400, answer, {500, 999, 300, std::nullopt}),
                      series(HistorySeries::Kind::Energy, 2678400, answer, {9000, 8000, std::nullopt})};
    // Three days and two months are taken in; empty slots do not count. The 999 for 05-09 is
    // counted here too, although the list below prefers the 240 Wh from the readings.
    QCOMPARE(db.ledger().importHistory(history).value(), 5);
    QCOMPARE(db.ledger().importHistory(history).value(), 0);
    QCOMPARE(energyText(db.ledger().energy(EnergyLedger::Period::Day, {}, {}).value()),
             QStringLiteral("2024-05-08 11630 000007 300.000 router\n"
                            "2024-05-09 11630 000007 240.000\n"
                            "2024-05-10 11630 000007 500.000 router"));
    // May is covered for 26 hours only, so the router's month stands and the days listed above are
    // not summed in its place.
    QCOMPARE(energyText(db.ledger().energy(EnergyLedger::Period::Month, {}, {}).value()),
             QStringLiteral("2024-04-01 11630 000007 8000.000 router\n"
                            "2024-05-01 11630 000007 9000.000 router"));
    // Both dates belong to the range: the same day twice asks for that one day.
    QCOMPARE(
        energyText(
            db.ledger().energy(EnergyLedger::Period::Day, QDate(2024, 5, 9), QDate(2024, 5, 9), ain).value()),
        QStringLiteral("2024-05-09 11630 000007 240.000"));
    // An unknown device is an empty answer and not a failure; value() is read without a check for
    // that reason.
    QVERIFY(
        db.ledger().energy(EnergyLedger::Period::Day, {}, {}, QStringLiteral("nobody")).value().isEmpty());
}

// Two days wholly inside a gap of 62 hours: the router's figures, whenever they come, in days, months
// and hours alike, also after a restart and after the aggregates were computed again.
void tst_EnergyLedger::routerDaysInAGapHoldAcrossRestartAndRecompute()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("gap.db"));
    const QString ain = QStringLiteral("11630 000021");
    // The gap runs 6 hours on the 10th, two whole days, and 8 hours on the 13th: 62 hours in which
    // the counter rises by 6960 - 1000 = 5960 Wh.
    const qint64 start = berlin(QStringLiteral("2024-05-10 18:00"));
    const qint64 end = berlin(QStringLiteral("2024-05-13 08:00"));
    // The router's 480 and 4080 leave 5960 - 4560 = 1400 Wh for the 14 other hours of the gap, 100
    // an hour: 600 for the 10th and 800 for the 13th. The counter's whole rise is thus kept.
    const QString expected = QStringLiteral("2024-05-10 %1 600.000\n2024-05-11 %1 480.000 router\n"
                                            "2024-05-12 %1 4080.000 router\n2024-05-13 %1 800.000")
                                 .arg(ain);
    {
        Db db(file);
        QVERIFY(db.ledger().addReadings({reading(ain, start, 1000)}));
        QVERIFY(db.ledger().addReadings({reading(ain, end, 6960)}));
        // Before the router's answer: spread evenly.
        QCOMPARE(
            energyText(db.ledger().energy(EnergyLedger::Period::Day, QDate(2024, 5, 11), QDate(2024, 5, 11)).value()),
            QStringLiteral("2024-05-11 %1 2307.096").arg(ain));
        DeviceHistory history;
        history.ain = ain;
        history.answerTime = end + 300;
        // The running day has no figure yet; 4080 belongs to 05-12 and 480 to 05-11. Two values
        // are taken in.
        history.series = {series(HistorySeries::Kind::Energy, 86400, end + 300, {std::nullopt, 4080, 480})};
        QCOMPARE(db.ledger().importHistory(history).value(), 2);
        QCOMPARE(energyText(db.ledger().energy(EnergyLedger::Period::Day, {}, {}).value()), expected);
    }
    Db db(file);
    QCOMPARE(energyText(db.ledger().energy(EnergyLedger::Period::Day, {}, {}).value()), expected);
    // Asked for one day only, the rest of the gap still counts.
    QCOMPARE(
        energyText(db.ledger().energy(EnergyLedger::Period::Day, QDate(2024, 5, 13), QDate(2024, 5, 13)).value()),
        QStringLiteral("2024-05-13 %1 800.000").arg(ain));
    // The month is the sum of the four days and is marked as the router's because some of them
    // are.
    QCOMPARE(energyText(db.ledger().energy(EnergyLedger::Period::Month, {}, {}).value()),
             QStringLiteral("2024-05-01 %1 5960.000 router").arg(ain));
    // The hours must carry the same division as the days, or a chart by hours would not add up to
    // the day.
    double hourly = 0;
    for (const LedgerHour &hour : db.ledger().hours(ain, start, end).value())
        hourly += hour.energyWh;
    QCOMPARE(hourly, 5960.0);
    const qint64 midday = berlin(QStringLiteral("2024-05-12 12:00"));
    // The router's 4080 Wh spread over the 24 hours of that day.
    QCOMPARE(db.ledger().hours(ain, midday, midday + 3600).value().value(0).energyWh, 170.0);
    QVERIFY(db.ledger().recompute());
    QCOMPARE(energyText(db.ledger().energy(EnergyLedger::Period::Day, {}, {}).value()), expected);
}

// A month the readings span in part: the router's figure up to its answer, and what the readings
// counted after it.
void tst_EnergyLedger::runningMonthTakesRouterFigureAndWhatCameAfter()
{
    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("month.db")));
    const QString ain = QStringLiteral("11630 000022");
    const qint64 first = berlin(QStringLiteral("2024-05-20 12:00"));
    // Seven readings from 12:00 to 18:00, 100 Wh an hour. The router's answer comes at 15:00, so
    // three of the six steps lie before it and three after.
    for (int h = 0; h <= 6; ++h)
        QVERIFY(db.ledger().addReadings({reading(ain, first + h * 3600, 1000 + 100 * h)}));
    DeviceHistory history;
    history.ain = ain;
    history.answerTime = first + 3 * 3600;
    history.series = {series(HistorySeries::Kind::Energy, 86400, first + 3 * 3600, {1500}),
                      series(HistorySeries::Kind::Energy, 2678400, first + 3 * 3600, {20000})};
    // The day is 1500 + 300 and the month 20000 + 300. Adding all 600 Wh of the readings would
    // count the hours up to 15:00 twice, as the router's figure holds them already.
    QCOMPARE(db.ledger().importHistory(history).value(), 2);
    QCOMPARE(energyText(db.ledger().energy(EnergyLedger::Period::Day, {}, {}).value()),
             QStringLiteral("2024-05-20 %1 1800.000 router").arg(ain));
    QCOMPARE(energyText(db.ledger().energy(EnergyLedger::Period::Month, {}, {}).value()),
             QStringLiteral("2024-05-01 %1 20300.000 router").arg(ain));
    const QList<LedgerEnergy> day = db.ledger().energy(EnergyLedger::Period::Day, {}, {}).value();
    // polledWh is the part of the total that comes from readings: only the 300 Wh after the
    // answer, not the 600 counted that day.
    QCOMPARE(day.value(0).polledWh, 300.0);
    // The day once ended: the router's figure alone.
    history.answerTime = first + 86400;
    // This answer is of the next noon: 0 for 05-21, then 1900 for 05-20. The new figure takes the
    // place of the 1500 and covers the whole day, so nothing from the readings is added to it.
    history.series = {series(HistorySeries::Kind::Energy, 86400, first + 86400, {0, 1900})};
    QCOMPARE(db.ledger().importHistory(history).value(), 2);
    QCOMPARE(
        energyText(db.ledger().energy(EnergyLedger::Period::Day, QDate(2024, 5, 20), QDate(2024, 5, 20)).value()),
        QStringLiteral("2024-05-20 %1 1900.000 router").arg(ain));
}

// Old readings are deleted to keep the file small while the sums made from them stay. Such a file
// can no longer be recomputed.
void tst_EnergyLedger::thinningKeepsAggregates()
{
    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("thin.db")));
    const QString ain = QStringLiteral("11630 000005");
    const qint64 first = berlin(QStringLiteral("2024-05-01 00:00"));
    // 121 readings, from 05-01 00:00 to 05-06 00:00, 1 Wh an hour.
    for (int h = 0; h <= 24 * 5; ++h)
        QVERIFY(db.ledger().addReadings({reading(ain, first + h * 3600, 1000 + h)}));
    const QString before = energyText(db.ledger().energy(EnergyLedger::Period::Day, {}, {}).value());
    db.ledger().setKeepReadingsDays(2);
    // Called as if it were 05-06 00:00: with two days to keep, the limit is 05-04 00:00.
    QVERIFY(db.ledger().thinReadings(first + 5 * 86400).value() > 0);
    QVERIFY(db.ledger().readings(ain, 0, first + 3 * 86400).value().isEmpty());
    // The reading right at the limit is kept: two days by the hour with both ends are 49. The
    // range asked for above ends just before it.
    QCOMPARE(db.ledger().readings(ain, first + 3 * 86400, first + 6 * 86400).value().size(), 49);
    QCOMPARE(energyText(db.ledger().energy(EnergyLedger::Period::Day, {}, {}).value()), before);
    // Computing from the readings left would lose the energy of the deleted days, so the call has
    // to refuse.
    QVERIFY(!db.ledger().recompute());
}

// The router answers live beside the checkout and are never copied into it.
static QString routerSamplesDir()
{
    // The environment goes before the path set at build time; an unset and an empty variable are
    // treated alike.
    const QByteArray fromEnvironment = qgetenv("WATTROVE_ROUTER_SAMPLES");
    return fromEnvironment.isEmpty() ? QStringLiteral(WATTROVE_ROUTER_SAMPLES_DIR)
                                     : QString::fromLocal8Bit(fromEnvironment);
}

void tst_EnergyLedger::realAnswersImportOnce_data()
{
    QTest::addColumn<QString>("file");
    const QDir dir(routerSamplesDir());
    // Sorted by name, so the rows come in the same order on each machine.
    const QStringList files = dir.entryList({QStringLiteral("devicestats_*.xml")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        QSKIP("the router samples are not beside the checkout");
    for (const QString &file : files)
        QTest::newRow(qPrintable(file)) << dir.filePath(file);
}

// Each real answer, newest first, with "-" slots, with and without datatime, temperature only:
// imported once, and a second import of the same answer adds nothing.
void tst_EnergyLedger::realAnswersImportOnce()
{
    QFETCH(QString, file);
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // A fixed time is passed in, so the result does not depend on the day the test runs.
    const DeviceHistory history =
        readDeviceStats(QString::fromUtf8(in.readAll()), QStringLiteral("11630 000042"), 1700000000);
    // Counts the slots that hold a value, over all series. It is an upper limit for the import:
    // temperature and power of the same time become one reading, and a sample may be passed over.
    qint64 present = 0;
    for (const HistorySeries &series : history.series)
        for (const std::optional<qint64> &value : series.values)
            present += value.has_value();
    QVERIFY(present > 0);

    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("real.db")));
    const Result<int> imported = db.ledger().importHistory(history);
    // error() is asked only after a failure, because the message may be evaluated on success too.
    QVERIFY2(imported, qPrintable(imported ? QString() : imported.error().message));
    const int added = imported.value();
    QVERIFY(added > 0);
    QVERIFY(added <= present);
    QCOMPARE(db.ledger().importHistory(history).value(), 0);
    // Imported samples are no polled readings: the next cycle still sees a device without any.
    QCOMPARE(db.ledger().lastPolledTime(history.ain).value(), std::nullopt);
}

// Each row is a disturbed order of arrival. The first counter is 1000 throughout, on which the
// expected energy below relies.
void tst_EnergyLedger::everyReadingReachesTheLedger_data()
{
    QTest::addColumn<QString>("order"); // offset:counter in the order the cycles store them
    QTest::addColumn<int>("backLines"); // log lines that the clock went back
    // Equal times are not a clock going back, so no line is expected; both readings of the shared
    // second must be kept, with 1001 and with 1003.
    QTest::newRow("two cycles in one second") << "0:1000,1:1001,1:1003,2:1004" << 0;
    QTest::newRow("three cycles in one second") << "0:1000,0:1001,0:1002,5:1003" << 0;
    // Three readings are older than the one of 600, but the log tells of the step once. The
    // counter rises on regardless of the time, so the energy is 50 Wh.
    QTest::newRow("clock set back an hour")
        << "0:1000,300:1010,600:1020,-3000:1030,-2700:1040,-2400:1050" << 1;
    QTest::newRow("clock set back a day") << "0:1000,300:1010,-86100:1020,-85800:1030,-85500:1030" << 1;
    // 31536000 seconds are 365 days. The readings after the return are all older than the one from
    // the wrong year and must count all the same.
    QTest::newRow("clock back from a wrong future date")
        << "0:1000,31536000:1010,31536300:1020,600:1030,900:1040" << 1;
    // The reading of 300 comes after that of 900 and shows 1010 where 1030 was counted already.
    // Taking that as a drop or a reset would spoil the total of 40 Wh.
    QTest::newRow("row stored a cycle late after a lock")
        << "0:1000,600:1020,900:1030,300:1010,1200:1040" << 1;
}

// Each reading the table takes reaches the ledger, and the energy is the counter's whole rise, also
// after a restart.
void tst_EnergyLedger::everyReadingReachesTheLedger()
{
    QFETCH(QString, order);
    QFETCH(int, backLines);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("order.db"));
    const QString ain = QStringLiteral("11630 000011");
    const qint64 start = berlin(QStringLiteral("2024-05-10 12:00"));
    const QList<LedgerReading> list = arrivals(ain, start, order);
    // The highest counter and not the last one, so that the figure holds whatever place a late
    // reading has in the list.
    qint64 highest = 0;
    for (const LedgerReading &r : list)
        highest = std::max(highest, *r.energyWh);
    const double expectedWh = double(highest - 1000);
    {
        Db db(file);
        for (const LedgerReading &r : list) {
            // One transaction for each reading, as each stands for a cycle of its own.
            db.db.beginTransaction();
            const Result<void> added = db.ledger().addReadings({r});
            QVERIFY2(added, qPrintable(added ? QString() : added.error().message));
            QVERIFY(db.db.commitTransaction());
        }
        // No reading may replace another: two in the same second are two rows.
        QCOMPARE(db.ledger().readings(ain, 0, std::numeric_limits<qint64>::max()).value().size(),
                 list.size());
        QCOMPARE(totalWh(db.ledger(), ain), expectedWh);
        // Summed over all hours, each reading must be counted once, whichever hour its clock put
        // it in.
        int powerCount = 0;
        for (const LedgerHour &h :
             db.ledger().hours(ain, 0, std::numeric_limits<qint64>::max() / 2).valueOr())
            powerCount += h.powerCount;
        QCOMPARE(powerCount, int(list.size()));
        QCOMPARE(linesWith(db.log, QStringLiteral("older than the newest one")), backLines);
        QCOMPARE(linesWith(db.log, QStringLiteral("not stored")), 0);
    }
    Db reopened(file);
    QCOMPARE(totalWh(reopened.ledger(), ain), expectedWh);
    // A cycle after the restart goes on from where the counting stood.
    QVERIFY(reopened.ledger().addReadings({reading(ain, start + 31536600, highest + 5)}));
    QCOMPARE(totalWh(reopened.ledger(), ain), expectedWh + 5);
}

// Values at the ends of 64 bits would overflow in a sum or a difference. The counter of 10^12 Wh
// fits easily, so that row tests the limit itself.
void tst_EnergyLedger::impossibleReadingsAreRefused_data()
{
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<qint64>("value");
    QTest::newRow("power 2^62 mW") << "power" << (qint64(1) << 62);
    QTest::newRow("power -2^63 mW") << "power" << std::numeric_limits<qint64>::min();
    QTest::newRow("voltage -2^63 mV") << "voltage" << std::numeric_limits<qint64>::min();
    QTest::newRow("voltage 2^63-1 mV") << "voltage" << std::numeric_limits<qint64>::max();
    QTest::newRow("counter 2^62 Wh") << "energy counter" << (qint64(1) << 62);
    QTest::newRow("counter 2^63-1 Wh") << "energy counter" << std::numeric_limits<qint64>::max();
    QTest::newRow("counter 10^12 Wh") << "energy counter" << qint64(1000000000000);
    QTest::newRow("temperature 2^63-1") << "temperature" << std::numeric_limits<qint64>::max();
}

// An impossible value is logged once with the device and the value, is never stored, summed or
// counted, and the readings around it count as before.
void tst_EnergyLedger::impossibleReadingsAreRefused()
{
    QFETCH(QString, quantity);
    QFETCH(qint64, value);
    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("bounds.db")));
    const QString ain = QStringLiteral("11630 000012");
    const qint64 start = berlin(QStringLiteral("2024-05-10 12:00"));
    QVERIFY(db.ledger().addReadings({reading(ain, start, 1000)}));
    for (int i = 1; i <= 2; ++i) { // twice in a row: one line
        // A normal reading in which one field is then replaced, so the other fields show whether a
        // bad value drags them along.
        LedgerReading bad = reading(ain, start + i * 300, 1000 + i);
        if (quantity == QLatin1String("power"))
            bad.powerMw = value;
        else if (quantity == QLatin1String("voltage"))
            bad.voltageMv = value;
        else if (quantity == QLatin1String("energy counter"))
            bad.energyWh = value;
        else
            bad.celsiusTenths = value;
        // The call must succeed: a refused value is no reason to turn down the cycle.
        QVERIFY(db.ledger().addReadings({bad}));
    }
    QVERIFY(db.ledger().addReadings({reading(ain, start + 900, 1010)}));
    QVERIFY(db.ledger().addReadings({reading(ain, start + 1200, 1020)}));
    // The rise from 1000 to 1020. If the counter is the bad field, the step from 1000 to 1010
    // spans both bad readings and nothing is lost.
    QCOMPARE(totalWh(db.ledger(), ain), 20.0);
    QCOMPARE(linesWith(db.log, QStringLiteral("%1 of %2 reported as %3").arg(quantity, ain).arg(value)), 1);
    // The two readings with a bad value are kept without that value: 1 + 2 + 2 rows.
    QCOMPARE(db.ledger().readings(ain, 0, start + 3600).value().size(), 5);
    // Each field is either absent or one of the normal values; a limit put in place of the bad
    // value would fail here too.
    for (const LedgerReading &r : db.ledger().readings(ain, 0, start + 3600).valueOr()) {
        QVERIFY(!r.powerMw || *r.powerMw == 50000);
        QVERIFY(!r.voltageMv || *r.voltageMv == 231500);
        QVERIFY(!r.celsiusTenths || *r.celsiusTenths == 215);
        QVERIFY(!r.energyWh || *r.energyWh <= 1020);
    }
    for (const LedgerHour &h : db.ledger().hours(ain, 0, start + 7200).valueOr()) {
        QVERIFY(h.energyWh >= 0);
        // If a refused power counted as 0, the maximum would hold but the mean would fall below
        // 50000, so both are checked.
        QCOMPARE(h.maxPowerMw, std::optional<qint64>(50000));
        QCOMPARE(h.meanPowerMw, std::optional<double>(50000));
    }
}

void tst_EnergyLedger::impossibleRouterHistoryIsRefused_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("grid");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("what");
    const int power = int(HistorySeries::Kind::Power);
    const int energy = int(HistorySeries::Kind::Energy);
    // Power is multiplied by ten on import, and a tenth of the largest number just survives that.
    // It is therefore refused for its size and not because the product overflowed.
    QTest::newRow("power 2^63/10") << power << qint64(900) << std::numeric_limits<qint64>::max() / 10
                                   << "power";
    QTest::newRow("power -2^63") << power << qint64(900) << std::numeric_limits<qint64>::min() << "power";
    QTest::newRow("voltage -2^63") << int(HistorySeries::Kind::Voltage) << qint64(900)
                                   << std::numeric_limits<qint64>::min() << "voltage";
    QTest::newRow("day of 10^9 Wh") << energy << qint64(86400) << qint64(1000000000) << "daily energy";
    QTest::newRow("day of 2^63-1 Wh")
        << energy << qint64(86400) << std::numeric_limits<qint64>::max() << "daily energy";
    QTest::newRow("day of -1 Wh") << energy << qint64(86400) << qint64(-1) << "daily energy";
    // 2678400 seconds are 31 days, the grid that marks a series of months; 86400 marks one of
    // days.
    QTest::newRow("month of 10^12 Wh")
        << energy << qint64(2678400) << qint64(1000000000000) << "monthly energy";
}

void tst_EnergyLedger::impossibleRouterHistoryIsRefused()
{
    QFETCH(int, kind);
    QFETCH(qint64, grid);
    QFETCH(qint64, value);
    QFETCH(QString, what);
    QTemporaryDir dir;
    Db db(dir.filePath(QStringLiteral("history.db")));
    DeviceHistory history;
    history.ain = QStringLiteral("11630 000013");
    const qint64 newest = berlin(QStringLiteral("2024-05-10 12:00"));
    history.answerTime = newest;
    // A plausible value around the impossible ones, so the import goes on past them.
    const qint64 fine = kind == int(HistorySeries::Kind::Energy) ? 500 : 2300;
    // The bad value stands twice, yet one log line is expected for it.
    history.series.append(series(HistorySeries::Kind(kind), grid, newest, {fine, value, value, fine}));
    QVERIFY(db.ledger().importHistory(history).value() > 0);
    QCOMPARE(linesWith(db.log, QStringLiteral("router's %1 of %2 is %3").arg(what, history.ain).arg(value)),
             1);
    for (const LedgerReading &r : db.ledger().readings(history.ain, 0, newest + 1).valueOr()) {
        QVERIFY(!r.powerMw || *r.powerMw == fine * 10);
        QVERIFY(!r.voltageMv || *r.voltageMv == fine);
    }
    for (const EnergyLedger::Period period : {EnergyLedger::Period::Day, EnergyLedger::Period::Month}) {
        // The days and months with a good value hold 500 Wh each. Two good days, 05-10 and 05-07,
        // lie in the same month and give 1000 there.
        for (const LedgerEnergy &e : db.ledger().energy(period, {}, {}, history.ain).valueOr())
            QVERIFY2(e.energyWh >= 500 && e.energyWh <= 1000, qPrintable(QString::number(e.energyWh)));
    }
}

// Jumps from 2026 to 2300 and back. The counter's rise must stay complete while the rows written
// for the jump stay few.
void tst_EnergyLedger::clockJumpOfYearsSpreadsOverABoundedGap()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("jump.db"));
    Db db(file);
    const QString ain = QStringLiteral("11630 000014");
    const qint64 start = berlin(QStringLiteral("2026-05-10 12:00"));
    const qint64 year2300 = QDate(2300, 1, 1).startOfDay(Qt::UTC).toSecsSinceEpoch();
    QVERIFY(db.ledger().addReadings({reading(ain, start, 1000)}));
    QVERIFY(db.ledger().addReadings({reading(ain, year2300, 1010)}));
    QVERIFY(db.ledger().addReadings({reading(ain, year2300 + 3600, 1020)}));
    QVERIFY(db.ledger().addReadings({reading(ain, start + 300, 1030)})); // and back
    QVERIFY(db.ledger().addReadings({reading(ain, start + 600, 1040)}));
    // The counter goes from 1000 to 1040, 10 Wh at each of the four steps, the jump there and the
    // jump back included.
    QCOMPARE(totalWh(db.ledger(), ain), 40.0);
    db.db.close();
    const qint64 hours = scalar(file, "SELECT count(*) FROM LedgerHours");
    // Spread over the whole jump, 10 Wh would fill about 2.4 million hours. The longest gap sets
    // the limit, and the 10 leaves room for the hours of the other readings.
    QVERIFY2(hours > 0 && hours <= ReadingBounds::MaxGapSeconds / 3600 + 10,
             qPrintable(QString::number(hours)));
}

// A counting state beyond any time or counter (a damaged file) is not trusted: the readings after it
// are counted again.
void tst_EnergyLedger::damagedCountingStateStartsAgain()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("damaged.db"));
    const QString ain = QStringLiteral("11630 000015");
    const qint64 start = berlin(QStringLiteral("2024-05-10 12:00"));
    {
        Db db(file);
        QVERIFY(db.ledger().addReadings({reading(ain, start, 1000)}));
        QVERIFY(db.ledger().addReadings({reading(ain, start + 3600 * 2, 1010)}));
    }
    // The largest 64-bit number in both fields: adding to it would overflow, and no later reading
    // could be newer than it.
    QVERIFY(execute(
        file, "UPDATE LedgerDevices SET Processed = 9223372036854775807, BaseTime = 9223372036854775807"));
    Db db(file);
    // Counters 1020, 1030 and 1040. The first of them only sets the new baseline, so the 10 Wh
    // from 1010 to 1020 are not counted.
    for (int i = 3; i <= 5; ++i)
        QVERIFY(db.ledger().addReadings({reading(ain, start + 3600 * i, 1010 + 10 * (i - 2))}));
    QCOMPARE(totalWh(db.ledger(), ain), 30.0); // 10 before the damage, 20 after the new baseline
    // Found at the first use and replaced by a good state, so the two readings after it do not log
    // it again.
    QCOMPARE(linesWith(db.log, QStringLiteral("counting state of %1 in the file is damaged").arg(ain)), 1);
    QCOMPARE(db.ledger().lastPolledTime(ain).value(), std::optional<qint64>(start + 3600 * 5));
}

void tst_EnergyLedger::fileOfANewerWattroveIsLeftAlone()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("newer.db"));
    {
        Db db(file);
        QVERIFY(db.ledger().addReadings({reading(QStringLiteral("11630 000016"), 1700000000, 1000)}));
    }
    // Files of this version leave user_version at 0, which is what lets the 99 below stand for a
    // file of a newer one.
    QCOMPARE(scalar(file, "PRAGMA user_version"), qint64(0));
    // Leaving write-ahead mode puts all data into the main file and removes the -wal file. The
    // bytes read next are then the whole database, and a -wal file found at the end could only
    // come from the opening under test.
    QVERIFY(execute(file, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 99"));
    QFile before(file);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    before.close();

    TextLog log;
    EnergyDatabase db;
    db.setLog(&log);
    db.setFileName(file);
    db.setTableName(QStringLiteral("Energy"));
    QCOMPARE(outcome(db.open()), QStringLiteral("ESQLiteError"));
    QVERIFY2(log.text().contains(QStringLiteral("written by a newer version of Wattrove (file version 99")),
             qPrintable(log.text()));
    // A failed open must not be got round: both the ledger and the insert into the old table have
    // to refuse, and the ledger's error must carry a message.
    const Result<void> refused =
        db.ledger().addReadings({reading(QStringLiteral("11630 000016"), 1700000300, 1010)});
    QVERIFY(!refused);
    QVERIFY(!refused.error().message.isEmpty());
    QVERIFY(!db.insert(QStringLiteral("2024-01-01"), QStringLiteral("00:00:00"), QStringLiteral("1"),
                       QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("x"),
                       1));
    db.close();
    QFile after(file);
    QVERIFY(after.open(QIODevice::ReadOnly));
    // Compared byte by byte, as even a changed header field would mean that the file was written
    // to.
    QVERIFY(after.readAll() == bytes);
    QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
}

// Failing writes alternate with reads that work. An error has to belong to the call that met it
// and must not show in the result of the next.
void tst_EnergyLedger::callsAfterAFailureReadAsSucceeded()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("error.db"));
    Db db(file);
    const QString ain = QStringLiteral("11630 000017");
    QVERIFY(db.ledger().addReadings({reading(ain, 1700000000, 1000)}));
    QVERIFY(db.ledger().addReadings({reading(ain, 1700000300, 1005)}));
    db.db.close();
    // The trigger lets each insert into LedgerReadings fail and leaves reading alone. The database
    // was closed before, and the next call on the ledger opens it again by itself.
    QVERIFY(execute(
        file, "CREATE TRIGGER refuse BEFORE INSERT ON LedgerReadings BEGIN SELECT RAISE(ABORT, 'no'); END"));
    const Result<void> refused = db.ledger().addReadings({reading(ain, 1700000600, 1010)});
    QCOMPARE(outcome(refused), QStringLiteral("ESQLiteError"));
    QVERIFY(!refused.error().message.isEmpty());
    const Result<bool> exists = db.ledger().exists();
    QCOMPARE(outcome(exists), QStringLiteral("ok"));
    QVERIFY(exists.value());
    // The same reading is tried again and again; the refused tries must leave no trace in the
    // counting state, or the total at the end would be off.
    QVERIFY(!db.ledger().addReadings({reading(ain, 1700000600, 1010)}));
    const Result<QList<LedgerDevice>> devices = db.ledger().devices();
    QCOMPARE(outcome(devices), QStringLiteral("ok"));
    QCOMPARE(devices.value().size(), 1);
    QVERIFY(!db.ledger().addReadings({reading(ain, 1700000600, 1010)}));
    const Result<QList<LedgerEnergy>> energy = db.ledger().energy(EnergyLedger::Period::Day, {}, {});
    QCOMPARE(outcome(energy), QStringLiteral("ok"));
    QVERIFY(!energy.value().isEmpty());
    db.db.close();
    QVERIFY(execute(file, "DROP TRIGGER refuse"));
    const Result<void> first = db.ledger().addReadings({reading(ain, 1700000600, 1010)});
    QCOMPARE(outcome(first), QStringLiteral("ok"));
    QCOMPARE(outcome(db.ledger().addReadings({reading(ain, 1700000900, 1020)})), QStringLiteral("ok"));
    // From 1000 to 1020. The step to 1010 was refused three times and counts once, when it is
    // stored at last.
    QCOMPARE(totalWh(db.ledger(), ain), 20.0);
}

// A file of the first layout, one reading per device and second, keeps its readings and takes two in
// one second afterwards.
void tst_EnergyLedger::readingsOfSchemaOneStayAndGainSeq()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("v1.db"));
    const QString ain = QStringLiteral("11630 000018");
    {
        Db db(file);
        QVERIFY(db.ledger().addReadings({reading(ain, 1700000000, 1000)}));
        QVERIFY(db.ledger().addReadings({reading(ain, 1700000300, 1010)}));
    }
    // Turns a file of the present layout back into the first: readings without Seq, router tables
    // without UpTo, no LedgerGaps. The row for LedgerRouterDays is added last, because its three
    // values fit only after the column is dropped.
    QVERIFY(execute(
        file,
        "CREATE TABLE Old (Time INTEGER NOT NULL, Device INTEGER NOT NULL, Power INTEGER, "
        "VoltageDelta INTEGER, Energy INTEGER, TempDelta INTEGER, PRIMARY KEY (Time, Device)) "
        "WITHOUT ROWID; INSERT INTO Old SELECT Time, Device, Power, VoltageDelta, Energy, TempDelta "
        "FROM LedgerReadings; DROP TABLE LedgerReadings; ALTER TABLE Old RENAME TO LedgerReadings; "
        "UPDATE LedgerMeta SET Value = 1 WHERE Key = 'SchemaVersion'; PRAGMA user_version = 0; "
        "ALTER TABLE LedgerRouterDays DROP COLUMN UpTo; ALTER TABLE LedgerRouterMonths DROP COLUMN UpTo; "
        "DROP TABLE LedgerGaps; INSERT INTO LedgerRouterDays VALUES (99, 20231114, 70)"));
    Db db(file);
    QCOMPARE(db.ledger().readings(ain, 0, 1800000000).value().size(), 2);
    // The same second as a reading in the file. The old key of Time and Device had room for one;
    // now both must stay.
    QVERIFY(db.ledger().addReadings({reading(ain, 1700000300, 1012)}));
    QVERIFY(db.ledger().addReadings({reading(ain, 1700000600, 1020)}));
    QCOMPARE(db.ledger().readings(ain, 0, 1800000000).value().size(), 4);
    // The counter goes from 1000 to 1020 over four readings: the counting goes on from the state
    // in the file and does not start again at the upgrade.
    QCOMPARE(totalWh(db.ledger(), ain), 20.0);
    QCOMPARE(scalar(file, "SELECT Value FROM LedgerMeta WHERE Key = 'SchemaVersion'"), qint64(EnergyLedger::SchemaVersion));
    // The router's figure kept before has no time: it stands for its whole day.
    QCOMPARE(scalar(file, "SELECT count(*) FROM LedgerGaps"), qint64(0));
    QCOMPARE(scalar(file, "SELECT count(*) FROM LedgerRouterDays WHERE UpTo IS NULL"), qint64(1));
    QCOMPARE(scalar(file, "SELECT count(*) FROM pragma_table_info('LedgerRouterMonths') WHERE name = 'UpTo'"),
             qint64(1));
}

namespace {

// Whole milliwatt-hours with no rounding, so two texts are equal only if each quarter is.
QString quartersText(const QList<LedgerQuarter> &quarters)
{
    QStringList parts;
    for (const LedgerQuarter &q : quarters)
        parts << QStringLiteral("%1:%2").arg(q.start).arg(q.milliWh);
    return parts.join(QLatin1Char(' '));
}

// Whether each hour's quarters add up to exactly the hour's energy, and no quarter lies outside one.
QString hoursAgainstQuarters(EnergyLedger &ledger, const QString &ain, qint64 from, qint64 to)
{
    // Both maps are keyed by the hour since 1970 and compared whole; the sizes are only for the
    // message. An empty text means they agree.
    std::map<qint64, qint64> fromQuarters;
    for (const LedgerQuarter &q : ledger.quarters(ain, from, to).valueOr())
        fromQuarters[q.start / 3600] += q.milliWh;
    std::map<qint64, qint64> fromHours;
    for (const LedgerHour &h : ledger.hours(ain, from, to).valueOr()) {
        // Quarters without energy are not stored, so an hour of 0 has no partner on the other side
        // and is left out. The hour's energy comes as a fraction of a watt-hour and is rounded
        // back to whole milliwatt-hours.
        if (h.energyWh != 0)
            fromHours[h.hourStart / 3600] = qRound64(h.energyWh * 1000);
    }
    return fromQuarters == fromHours ? QString()
                                     : QStringLiteral("quarters by hour differ from hours (%1 vs %2 hours)")
                                           .arg(fromQuarters.size())
                                           .arg(fromHours.size());
}

} // namespace

void tst_EnergyLedger::quartersSumToHoursAndEqualRecomputation_data()
{
    QTest::addColumn<QString>("arrivals"); // seconds after 00:00 UTC of the day : counter
    QTest::addColumn<QString>("expected"); // quarter (seconds after 00:00) : mWh, the first ones
    QTest::newRow("half an hour evenly") << "0:1000,1800:1030" << "0:15000 900:15000";
    // The first 600 seconds bring 10 Wh; the next 20 Wh take 1200 seconds, of which 300 belong to
    // the first quarter, 5 Wh. Both quarters come to 15 Wh.
    QTest::newRow("a reading inside a quarter") << "0:1000,600:1010,1800:1030" << "0:15000 900:15000";
    QTest::newRow("across an hour") << "3000:1000,4200:1002" << "2700:1000 3600:1000";
    // 289000 mWh over 87300 seconds. The 450 seconds before midnight get 1489. The hour from 0 to
    // 3600 gets 13407 - 1489 = 11918, and its quarters alternate between 2979 and 2980. Dividing
    // by quarters at once would give 2980 first, so the hour's share has to be fixed before it is
    // split.
    QTest::newRow("across midnight and a day's gap") << "-450:1000,86850:1289" << "-900:1489 0:2979 900:2980";
    // 893 of the first 993 seconds lie before 900: 899 mWh, cut down, and 101 remain. Of the next
    // 907 seconds 800 lie before 1800: 882, and 118 remain. The middle quarter has 101 + 882 =
    // 983, and nothing of the 2000 is lost.
    QTest::newRow("odd seconds, a third of a watt-hour") << "7:1000,1000:1001,1907:1002" << "0:899 900:983 1800:118";
}

void tst_EnergyLedger::quartersSumToHoursAndEqualRecomputation()
{
    QFETCH(QString, arrivals);
    QFETCH(QString, expected);
    const QString ain = QStringLiteral("11630 0000001");
    const qint64 day = 1700006400; // 2023-11-15 00:00 UTC
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("q.db"));
    QString before;
    {
        Db db(file);
        // The leading colons are needed: the fetched column of the same name hides the function.
        for (const LedgerReading &r : ::arrivals(ain, day, arrivals))
            QVERIFY(db.ledger().addReadings({r}));
        QString shifted;
        // Starts a day early, as one row has a reading before midnight. Starts are shown relative
        // to the day, so they can be read against the table.
        for (const LedgerQuarter &q : db.ledger().quarters(ain, day - 86400, day + 3 * 86400).valueOr())
            shifted += QStringLiteral("%1:%2 ").arg(q.start - day).arg(q.milliWh);
        // The expected quarters are the first in the list.
        const QString got = shifted.trimmed();
        // The row with a day's gap names only its first three quarters; the sums over the hours
        // checked next cover the rest.
        QVERIFY2(got.startsWith(expected), qPrintable(got));
        QCOMPARE(hoursAgainstQuarters(db.ledger(), ain, day - 86400, day + 3 * 86400), QString());
        before = quartersText(db.ledger().quarters(ain, 0, day * 2).valueOr());
    }
    // As the next start reads it, and as a recomputation from the readings makes it.
    Db db(file);
    QCOMPARE(quartersText(db.ledger().quarters(ain, 0, day * 2).valueOr()), before);
    QVERIFY(db.ledger().recompute());
    QCOMPARE(quartersText(db.ledger().quarters(ain, 0, day * 2).valueOr()), before);
    // A quarter without energy must not take a row, which hoursAgainstQuarters() relies on.
    QCOMPARE(scalar(file, "SELECT count(*) FROM LedgerQuarters WHERE EnergyMilliWh = 0"), qint64(0));
}

void tst_EnergyLedger::upgradeFillsQuartersFromReadings_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("thinned");
    QTest::newRow("layout 3") << 3 << false;
    QTest::newRow("layout 4") << 4 << false;
    QTest::newRow("layout 3, first hour's readings gone") << 3 << true;
}

// Counts with the present layout, takes the quarters out of the file and sets an older version,
// then expects the next opening to fill them in again from the readings.
void tst_EnergyLedger::upgradeFillsQuartersFromReadings()
{
    QFETCH(int, from);
    QFETCH(bool, thinned);
    const QString ain = QStringLiteral("11630 0000002");
    const qint64 start = berlin(QStringLiteral("2025-10-26 01:00")); // across the change to winter time
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("u.db"));
    QString counted;
    {
        Db db(file);
        // The counter rises by 1, 3, 5 and so on, and the times drift against the quarters, so the
        // quarters differ and one put in the wrong place would show.
        for (int i = 0; i <= 40; ++i)
            QVERIFY(db.ledger().addReadings({reading(ain, start + i * 400 + (i % 3) * 7, 1000 + i * i)}));
        counted = quartersText(db.ledger().quarters(ain, 0, start * 2).valueOr());
        QVERIFY(!counted.isEmpty());
    }
    QVERIFY(execute(file, qPrintable(QStringLiteral("DROP TABLE LedgerQuarters; UPDATE LedgerMeta SET Value = %1 "
                                                    "WHERE Key = 'SchemaVersion'")
                                         .arg(from))));
    if (thinned) {
        // As after a thinning: the hour sums still hold that hour's energy, but its readings are
        // gone.
        QVERIFY(execute(file, qPrintable(QStringLiteral("DELETE FROM LedgerReadings WHERE Time < %1").arg(start + 3600))));
    }
    Db db(file);
    // The counter equals that of the last reading, 1000 + 40 * 40, so this adds no energy and the
    // quarters can still be compared with those counted before.
    QVERIFY(db.ledger().addReadings({reading(ain, start + 41 * 400, 1000 + 40 * 40)}));
    QCOMPARE(scalar(file, "SELECT Value FROM LedgerMeta WHERE Key = 'SchemaVersion'"), qint64(EnergyLedger::SchemaVersion));
    // Holds for the thinned file too: where readings are gone, the quarters must still add up to
    // the energy kept for the hour.
    QCOMPARE(hoursAgainstQuarters(db.ledger(), ain, 0, start * 2), QString());
    // Without its readings the first hour's true division is unknown, so only its sum can be
    // demanded then.
    if (!thinned)
        QCOMPARE(quartersText(db.ledger().quarters(ain, 0, start * 2).valueOr()), counted);
}

QTEST_GUILESS_MAIN(tst_EnergyLedger)
#include "tst_energyledger.moc"

// The ledger's past packed into blocks: every answer as from rows, the router's history on packed
// days, thinning, damaged blocks and files of the layout before blocks.

#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "support/Outcome.h"

#include <QtTest>

#include <sqlite3.h>

namespace {

// Given to each ledger in place of the machine's own zone, so day and month sums come out the same
// on any computer. Local days here don't line up with the UTC days that blocks hold: midnight in
// Berlin is 23:00 UTC in winter and 22:00 UTC in summer.
const QTimeZone Berlin(QByteArrayLiteral("Europe/Berlin"));
const QString A = QStringLiteral("11630 000101");
const QString B = QStringLiteral("11630 000102");
const QString C = QStringLiteral("11630 000103");

qint64 berlin(const QDate &date, int hour = 0)
{
    return QDateTime(date, QTime(hour, 0), Berlin).toSecsSinceEpoch();
}

// A database with its own log, set up as a writer. The log is declared before the database that
// holds a pointer to it, so it is destroyed after it. The log is also attached before the file is
// created, so messages from that step can be counted too.
struct Db
{
    TextLog log;
    EnergyDatabase db;
    Db(const QString &file, int compactAfterDays)
    {
        db.setLog(&log);
        db.setFileName(file);
        db.setTableName(QStringLiteral("Energy"));
        db.createIfMissing();
        db.ledger().setTimeZone(Berlin);
        db.ledger().setCompactAfterDays(compactAfterDays);
    }
    EnergyLedger &ledger() { return db.ledger(); }
};

// Reads one number over a connection of its own, so it sees what is committed in the file and not
// what the ledger holds in memory. A statement that can't be prepared or gives no row returns -1;
// an SQL NULL, such as min() over no rows, returns 0.
qint64 scalar(const QString &file, const QString &sql)
{
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(raw, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close_v2(raw);
    return value;
}

// Changes the file behind the ledger's back. Several statements may be given, separated by
// semicolons; sqlite3_exec stops at the first that fails, and those before it stay done. Without
// the create flag a wrong path is an error and not a new, empty file.
bool execute(const QString &file, const QString &sql)
{
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const bool ok = sqlite3_exec(raw, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(raw);
    return ok;
}

// A missing value prints as "-", so that it can't pass for a measured 0 when two texts are
// compared.
QString value(const std::optional<qint64> &v)
{
    return v ? QString::number(*v) : QStringLiteral("-");
}

int linesWith(const TextLog &log, const QString &text)
{
    int count = 0;
    for (const QString &line : log.lines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

// The day and month sums as text. Three fixed decimals keep tiny floating-point differences
// between two ways of summing out of the comparison. A query that fails adds no lines.
QString energyText(EnergyLedger &ledger)
{
    QStringList lines;
    for (const EnergyLedger::Period period : {EnergyLedger::Period::Day, EnergyLedger::Period::Month}) {
        for (const LedgerEnergy &e : ledger.energy(period, {}, {}).valueOr())
            lines << QStringLiteral("e %1 %2 %3 %4 %5")
                         .arg(e.period.toString(Qt::ISODate), e.ain)
                         .arg(e.energyWh, 0, 'f', 3)
                         .arg(e.polledWh, 0, 'f', 3)
                         .arg(e.fromRouter ? QStringLiteral("router") : QString());
    }
    return lines.join(QLatin1Char('\n'));
}

// Everything the ledger answers of its devices, one line per element.
QString answers(EnergyLedger &ledger)
{
    QStringList lines;
    for (const QString &ain : {A, B, C}) {
        // 4102444800 is 2100-01-01 00:00 UTC, far behind all test data. A failure is returned as
        // text at once, so it can't equal a good answer.
        const Result<QList<LedgerReading>> readings = ledger.readings(ain, 0, 4102444800);
        if (!readings)
            return QStringLiteral("readings failed: ") + readings.error().message;
        for (const LedgerReading &r : readings.value())
            lines << QStringLiteral("r %1 %2 %3 %4 %5 %6 %7")
                         .arg(ain)
                         .arg(r.time)
                         .arg(value(r.powerMw), value(r.voltageMv), value(r.energyWh), value(r.celsiusTenths),
                              r.imported ? QStringLiteral("imported") : QStringLiteral("polled"));
        for (const LedgerHour &h : ledger.hours(ain, 0, 4102444800).valueOr())
            lines << QStringLiteral("h %1 %2 %3 %4 %5 %6 %7 %8")
                         .arg(ain)
                         .arg(h.hourStart)
                         .arg(h.energyWh, 0, 'f', 3)
                         .arg(h.powerCount)
                         .arg(value(h.minPowerMw), value(h.maxPowerMw))
                         .arg(h.meanPowerMw.value_or(-1), 0, 'f', 3)
                         .arg(h.meanCelsiusTenths.value_or(-1), 0, 'f', 3);
    }
    lines << energyText(ledger);
    return lines.join(QLatin1Char('\n'));
}

// A made-up router series that is the same on every call, which lets an import be repeated.
// Indexes 5, 16, 27 and so on have no value; the others stay within base to base + 89, for example
// base + 21 at index 3, as 3 * 37 = 111 and 111 % 90 = 21.
HistorySeries series(HistorySeries::Kind kind, qint64 grid, qint64 newest, int count, qint64 base)
{
    HistorySeries s;
    s.kind = kind;
    s.gridSeconds = grid;
    s.newestTime = newest;
    for (int i = 0; i < count; ++i)
        s.values.append(i % 11 == 5 ? std::nullopt : std::optional<qint64>(base + (i * 37) % 90));
    return s;
}

const QDate FirstDay(2024, 3, 20); // the change of clocks in the middle
// 21 * 288 = 6048 cycles of 300 seconds. Berlin goes to summer time on 2024-03-31, the twelfth
// day.
constexpr int Days = 21;

// Three devices, three weeks at 5 minutes: gaps, a clock that steps back (readings again in seconds
// that hold some, Seq above 0), two readings in one second, missing values, a counter reset.
qint64 fill(Db &db)
{
    const qint64 start = berlin(FirstDay);
    // The third counter starts 10,000 below a million million and passes it on the way, so values
    // far beyond 32 bits go through the blocks.
    qint64 counter[3] = {1000, 50, 999'999'990'000};
    qint64 time = start;
    for (int cycle = 0; cycle < Days * 288; ++cycle) {
        // One transaction for 288 cycles spares a commit for each cycle. The cycle count is a
        // multiple of 288, so the last transaction is committed as well.
        if (cycle % 288 == 0)
            db.db.beginTransaction();
        time += 300;
        // With the 300 just added the time falls by 1200 seconds. Cycles 2000 to 2004 land on the
        // same seconds as 1995 to 1999, and cycle 2005 is the first on a new one. B is in its gap
        // then, so A and C get the doubled seconds.
        if (cycle == 2000)
            time -= 1500; // the clock is set back 25 minutes
        QList<LedgerReading> readings;
        for (int i = 0; i < 3; ++i) {
            const int day = cycle / 288;
            // B misses 576 cycles, which leaves the UTC day 2024-03-25 without a polled reading,
            // and C misses 36 cycles, or three hours. The counter is skipped too, so it goes on
            // from where it stood.
            if ((i == 1 && (day == 5 || day == 6)) || (i == 2 && cycle >= 2900 && cycle < 2936))
                continue;
            // Adds 0 to 6, in a different order for each device: at cycle 2 it is 6 for A, 1 for B
            // and 3 for C.
            counter[i] += (cycle * (i + 3)) % 7;
            if (i == 0 && cycle == 4000)
                counter[i] = 2; // a new plug on the same AIN
            LedgerReading r;
            r.ain = QStringList{A, B, C}.at(i);
            r.name = QStringLiteral("Plug %1").arg(i);
            r.time = time;
            // Every 101st reading of A has a time but no values at all, while its counter still
            // goes on. A block has to keep such a reading too.
            if (!(i == 0 && cycle % 101 == 0)) {
                r.powerMw = i == 2 && cycle % 37 == 0
                                ? std::nullopt
                                : std::optional<qint64>(40000 + (cycle % 500) * (i + 1) - 3000);
                r.voltageMv = 229000 + (cycle * 13) % 2000;
                r.energyWh = i == 1 && cycle % 53 == 0 ? std::nullopt : std::optional<qint64>(counter[i]);
                r.celsiusTenths = 190 + (cycle / 12) % 40;
            }
            readings.append(r);
            // The second reading has the same device and second and differs in its power alone, so
            // losing or swapping one of them shows in the text.
            if (i == 0 && cycle == 3000) {
                r.powerMw = 12;
                readings.append(r);
            }
        }
        if (!db.ledger().addReadings(readings))
            qFatal("the ledger refused a cycle");
        if (cycle % 288 == 287)
            db.db.commitTransaction();
    }
    return time;
}

// The router's history of B: the days of its gap, answered at the end of the second.
DeviceHistory gapHistory(qint64 shift = 0)
{
    DeviceHistory history;
    history.ain = B;
    const qint64 newest = berlin(FirstDay.addDays(7), 1) + shift;
    history.answerTime = newest;
    history.series = {series(HistorySeries::Kind::Power, 900, newest, 300, 4000),
                      series(HistorySeries::Kind::Temperature, 900, newest, 300, 200),
                      series(HistorySeries::Kind::Energy, 86400, newest, 12, 400)};
    return history;
}

// Packs one device day a step until nothing is left and returns the number of steps. A failed step
// ends the loop just as an empty one does, so callers compare the count with the one they expect.
// A step that reports more than the one day allowed gives -1.
int compactAll(EnergyLedger &ledger, qint64 now)
{
    int steps = 0;
    for (;;) {
        const Result<int> packed = ledger.compact(now, 1);
        if (!packed || packed.value() == 0)
            return steps;
        if (packed.value() != 1)
            return -1;
        ++steps;
    }
}

} // namespace

// Two ways of checking are used: the same input goes into a ledger that keeps rows and one that
// packs, and their answers are compared as text; or the file is altered through a second SQLite
// connection and the ledger must cope with it. Each test has its own temporary directory, so none
// depends on another.
class tst_EnergyLedgerCompact : public QObject
{
    Q_OBJECT

private slots:
    void packedLedgerAnswersAsRows();
    void damagedBlockFailsOnlyItsDay_data();
    void damagedBlockFailsOnlyItsDay();
    void fileOfTheLayoutBeforeBlocks();
};

void tst_EnergyLedgerCompact::packedLedgerAnswersAsRows()
{
    QTemporaryDir dir;
    const QString rowsFile = dir.filePath(QStringLiteral("rows.db"));
    const QString packedFile = dir.filePath(QStringLiteral("packed.db"));
    // 0 days turns packing off, so this ledger stays the measure for the other one throughout the
    // test.
    Db rows(rowsFile, 0);
    // Held by pointer because the file is closed and opened again further down.
    auto packedDb = std::make_unique<Db>(packedFile, EnergyLedger::CompactAfterDays);
    const qint64 now = fill(rows);
    QCOMPARE(fill(*packedDb), now);
    QCOMPARE(rows.ledger().importHistory(gapHistory()).value(),
             packedDb->ledger().importHistory(gapHistory()).value());

    // Taken before anything is packed, so the packed ledger is also compared with the state before
    // its own change.
    const QString expected = answers(rows.ledger());
    QVERIFY(expected.contains(QStringLiteral(" imported")));
    // A UTC day of one device a step, each day that ended three days before now that holds a
    // reading, polled or imported.
    const qint64 endTime = (now / 86400 - EnergyLedger::CompactAfterDays) * 86400;
    // UNION counts a day once when it has both polled and imported readings. The imported table is
    // needed for B's day without polled readings.
    const qint64 deviceDays = scalar(
        rowsFile,
        QStringLiteral("SELECT count(*) FROM (SELECT Device, Time / 86400 FROM LedgerReadings WHERE "
                       "Time < %1 UNION SELECT Device, Time / 86400 FROM LedgerImported WHERE Time < %1)")
            .arg(endTime));
    QVERIFY(deviceDays > 3 * 14);
    QCOMPARE(compactAll(packedDb->ledger(), now), int(deviceDays));
    QCOMPARE(packedDb->ledger().compact(now).value(), 0);
    QCOMPARE(rows.ledger().compact(now).value(), 0);
    // The oldest row left must lie on the first day too young to pack: 2024-04-06 for a now on
    // 2024-04-09.
    const qint64 firstRowDay =
        scalar(packedFile, QStringLiteral("SELECT min(Time) / 86400 FROM LedgerReadings"));
    QCOMPARE(firstRowDay, now / 86400 - EnergyLedger::CompactAfterDays);
    QCOMPARE(scalar(packedFile, QStringLiteral("SELECT count(*) FROM LedgerImported")), qint64(0));
    QCOMPARE(scalar(packedFile, QStringLiteral("SELECT count(*) FROM LedgerBlocks")), deviceDays);
    QCOMPARE(answers(packedDb->ledger()), expected);

    // The router's history again, the same answer fetched later, and one that adds values to
    // samples of packed days.
    for (const qint64 shift : {qint64(0), qint64(7)}) {
        QCOMPARE(rows.ledger().importHistory(gapHistory(shift)).value(), 0);
        QCOMPARE(packedDb->ledger().importHistory(gapHistory(shift)).value(), 0);
    }
    DeviceHistory more = gapHistory();
    // Voltage takes the place of temperature at the same sample times, so values are added to
    // samples already imported and now in blocks.
    more.series[1] = series(HistorySeries::Kind::Voltage, 900, more.series[1].newestTime, 300, 230000);
    const int added = rows.ledger().importHistory(more).value();
    QVERIFY(added > 0);
    QCOMPARE(packedDb->ledger().importHistory(more).value(), added);
    QCOMPARE(answers(packedDb->ledger()), answers(rows.ledger()));
    // The added values wait outside the blocks until the next packing, which has to merge them in
    // and leave LedgerImported empty again.
    QVERIFY(compactAll(packedDb->ledger(), now) > 0);
    QCOMPARE(scalar(packedFile, QStringLiteral("SELECT count(*) FROM LedgerImported")), qint64(0));
    const QString withMore = answers(rows.ledger());
    QCOMPARE(answers(packedDb->ledger()), withMore);

    // A restart counts again only from rows; a recomputation counts the blocks as rows.
    packedDb.reset();
    {
        Db again(packedFile, EnergyLedger::CompactAfterDays);
        QCOMPARE(answers(again.ledger()), withMore);
        QVERIFY(again.ledger().recompute());
        // Both sides are recomputed, so the comparison is between two fresh computations and not
        // with the earlier text.
        QVERIFY(rows.ledger().recompute());
        QCOMPARE(answers(again.ledger()), answers(rows.ledger()));
        QCOMPARE(linesWith(again.log, QStringLiteral("damaged")), 0);
    }

    // Thinning cuts a block at the same second as rows.
    packedDb = std::make_unique<Db>(packedFile, EnergyLedger::CompactAfterDays);
    // The same cut thinReadings must reach from now + 4321 with 10 days kept: 2024-03-30 23:47:01
    // UTC. It lies inside a UTC day and between two readings, so a block has to be split: 23:45
    // goes and 23:50 stays.
    const qint64 cut = now - 10 * 86400 + 4321;
    rows.ledger().setKeepReadingsDays(10);
    packedDb->ledger().setKeepReadingsDays(10);
    const int thinned = rows.ledger().thinReadings(now + 4321).value();
    QVERIFY(thinned > 0);
    QCOMPARE(packedDb->ledger().thinReadings(now + 4321).value(), thinned);
    QCOMPARE(answers(packedDb->ledger()), answers(rows.ledger()));
    QVERIFY(packedDb->ledger().readings(A, 0, cut).value().isEmpty());
    QVERIFY(!packedDb->ledger().readings(A, cut, cut + 3600).value().isEmpty());
}

void tst_EnergyLedgerCompact::damagedBlockFailsOnlyItsDay_data()
{
    // Each row is an SQL expression that is put behind "SET Data =" and so can build on the
    // block's present bytes.
    QTest::addColumn<QString>("damage");
    QTest::newRow("unknown version") << QStringLiteral("X'09' || substr(Data, 2)");
    QTest::newRow("cut short") << QStringLiteral("substr(Data, 1, length(Data) / 2)");
    QTest::newRow("empty") << QStringLiteral("X''");
}

void tst_EnergyLedgerCompact::damagedBlockFailsOnlyItsDay()
{
    QFETCH(QString, damage);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("damaged.db"));
    Db db(file, EnergyLedger::CompactAfterDays);
    const qint64 start = 1704067200; // 2024-01-01 00:00 UTC
    for (int i = 0; i < 8 * 288; ++i) {
        LedgerReading r;
        r.ain = A;
        r.time = start + i * 300;
        r.powerMw = 1000 + i;
        r.energyWh = 100 + i / 12;
        QVERIFY(db.ledger().addReadings({r}));
    }
    // The time of the last reading, on the eighth day. With three days kept back, days one to four
    // are packed, hence 4 steps.
    const qint64 now = start + 8 * 86400 - 300;
    QCOMPARE(compactAll(db.ledger(), now), 4);
    // Kept from before the damage, to show that the sums don't need the readings in the block.
    const QString energy = energyText(db.ledger());
    // Lets go of the file before the other connection writes. No open() follows, so the next
    // ledger call has to get back to the file by itself.
    db.db.close();
    QVERIFY(execute(file, QStringLiteral("UPDATE LedgerBlocks SET Data = %1 WHERE Day = %2")
                              .arg(damage)
                              .arg(start / 86400 + 1)));

    // Each call over the day fails, the log tells once; the other days and the aggregates stay.
    for (int call = 0; call < 2; ++call) {
        const Result<QList<LedgerReading>> all = db.ledger().readings(A, start, now + 1);
        QCOMPARE(outcome(all), QStringLiteral("ESQLiteError"));
        QVERIFY(all.error().message.contains(QStringLiteral("damaged")));
    }
    QCOMPARE(linesWith(db.log, QStringLiteral("damaged")), 1);
    QCOMPARE(linesWith(db.log, A + QStringLiteral(" of the UTC day 2024-01-02")), 1);
    QCOMPARE(db.ledger().readings(A, start, start + 86400).value().size(), 288);
    // These six days come from two blocks and four days of rows; the end of the range is not
    // included, hence now + 1.
    QCOMPARE(db.ledger().readings(A, start + 2 * 86400, now + 1).value().size(), 6 * 288);
    QCOMPARE(energyText(db.ledger()), energy);

    // Recording, packing and thinning go on around it.
    LedgerReading late;
    late.ain = A;
    late.time = start + 86400 + 600; // the clock back on the damaged day
    late.powerMw = 5;
    QVERIFY(db.ledger().addReadings({late}));
    LedgerReading next = late;
    // Moves now to the tenth day, so days five and six become old enough, which makes 2 steps. The
    // late reading can't join the damaged block and must stay behind as the one row before the
    // third day.
    next.time = now + 2 * 86400;
    QVERIFY(db.ledger().addReadings({next}));
    QCOMPARE(compactAll(db.ledger(), next.time), 2);
    QCOMPARE(
        scalar(file,
               QStringLiteral("SELECT count(*) FROM LedgerReadings WHERE Time < %1").arg(start + 2 * 86400)),
        qint64(1));
    // Thinning up to an hour into the day after it takes the damaged block with it.
    db.ledger().setKeepReadingsDays(6);
    // The cut is 8 days and one hour less 6 days: one hour into the third day. That hour's 12
    // readings go, and the whole range can be read again because the damaged block is gone.
    QCOMPARE(outcome(db.ledger().thinReadings(start + 8 * 86400 + 3600)), QStringLiteral("ok"));
    QCOMPARE(db.ledger().readings(A, start, now + 1).value().size(), 6 * 288 - 12);
    QCOMPARE(linesWith(db.log, QStringLiteral("damaged")), 1);
}

void tst_EnergyLedgerCompact::fileOfTheLayoutBeforeBlocks()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("v3.db"));
    QString expected;
    qint64 now = 0;
    {
        // Nothing is packed here, so LedgerBlocks is empty and dropping it below loses no reading.
        // The scope closes the file before it is altered.
        Db db(file, 0);
        now = fill(db);
        expected = answers(db.ledger());
    }
    QVERIFY(execute(file, QStringLiteral("DROP TABLE LedgerBlocks; "
                                         "UPDATE LedgerMeta SET Value = 3 WHERE Key = 'SchemaVersion'")));
    {
        // A reader leaves the file as it is.
        EnergyDatabase reader;
        reader.setFileName(file);
        reader.setCreatesLedger(false);
        QVERIFY(reader.open());
        reader.ledger().setTimeZone(Berlin);
        QCOMPARE(answers(reader.ledger()), expected);
    }
    QCOMPARE(scalar(file, QStringLiteral("SELECT Value FROM LedgerMeta WHERE Key = 'SchemaVersion'")),
             qint64(3));
    QCOMPARE(scalar(file, QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'LedgerBlocks'")),
             qint64(0));

    // A writer takes the new layout at once and packs the old rows a day of a device a step.
    Db db(file, EnergyLedger::CompactAfterDays);
    QVERIFY(db.db.open());
    QCOMPARE(scalar(file, QStringLiteral("SELECT Value FROM LedgerMeta WHERE Key = 'SchemaVersion'")),
             qint64(EnergyLedger::SchemaVersion));
    const qint64 rowsBefore = scalar(file, QStringLiteral("SELECT count(*) FROM LedgerReadings"));
    QCOMPARE(db.ledger().compact(now).value(), 1);
    QCOMPARE(scalar(file, QStringLiteral("SELECT count(*) FROM LedgerBlocks")), qint64(1));
    // Count is the number of readings in a block. Rows left plus packed readings must give the old
    // total, so none is lost or kept twice.
    QCOMPARE(scalar(file, QStringLiteral("SELECT count(*) FROM LedgerReadings")) +
                 scalar(file, QStringLiteral("SELECT sum(Count) FROM LedgerBlocks")),
             rowsBefore);
    QCOMPARE(db.ledger().compact(now, 4).value(), 4);
    // Five device days are in blocks by now and the rest are rows, so the answers are put together
    // from both.
    QCOMPARE(answers(db.ledger()), expected);
}

// The test needs an event loop but no display. The moc file is included below because the class
// with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_EnergyLedgerCompact)
#include "tst_energyledger_compact.moc"

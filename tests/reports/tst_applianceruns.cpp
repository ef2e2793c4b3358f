// Appliance runs told apart in power readings: sequences written as "seconds@watts" steps read every
// few seconds, the counter taken from the ledger's readings, runs across midnight and runs the router's
// 10-second history alone shows, and the hook that tells of a run when it finishes.

#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "reports/ApplianceRuns.h"
#include "support/Outcome.h"

#include <QtTest>

#include <cmath>

namespace {

const QString Washer = QStringLiteral("11111 0000001");
const QString Kettle = QStringLiteral("22222 0000002");
const Money Price = *Money::fromDecimal(QStringLiteral("0.30"));

QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

// "600@1 900@2000": 600 s at 1 W, then 900 s at 2000 W, read every `step` seconds from `t0` on; the
// counter rises with the power (whole Wh, rounded down) from 1000 Wh.
QList<LedgerReading> readingsOf(const QString &profile, qint64 step, qint64 t0 = 1700000000,
                                const QString &ain = Washer)
{
    QList<QPair<qint64, double>> steps;
    for (const QString &token : profile.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = token.split(QLatin1Char('@'));
        steps.append({parts.at(0).toLongLong(), parts.at(1).toDouble()});
    }
    QList<LedgerReading> readings;
    double energyWh = 1000;
    qint64 offset = 0;
    for (const auto &[seconds, watts] : steps) {
        for (qint64 t = 0; t < seconds; t += step) {
            LedgerReading reading;
            reading.ain = ain;
            reading.name = QStringLiteral("Washer");
            reading.time = t0 + offset + t;
            reading.powerMw = qint64(std::llround(watts * 1000));
            reading.energyWh = qint64(std::floor(energyWh));
            readings.append(reading);
            energyWh += watts * double(step) / 3600.0;
        }
        offset += seconds;
    }
    return readings;
}

QString repeat(const QString &text, int times)
{
    return QString(text + QLatin1Char(' ')).repeated(times);
}

// A wash: heating, the drum's turns with short pauses, the spin; 2400 s in all.
QString wash()
{
    return QStringLiteral("900@2000 ") + repeat(QStringLiteral("20@200 10@3"), 40) +
           QStringLiteral(" 300@500 ");
}

// "start-end peak" per run, seconds from 1700000000 and whole watts.
QString describe(const QList<ApplianceRun> &runs)
{
    QStringList texts;
    for (const ApplianceRun &run : runs)
        texts << QStringLiteral("%1-%2 %3")
                     .arg(run.start - 1700000000)
                     .arg(run.end - 1700000000)
                     .arg(run.peakMw / 1000);
    return texts.join(QStringLiteral("; "));
}

LedgerReading reading(qint64 time, std::optional<qint64> watts, std::optional<qint64> energyWh,
                      bool imported = false)
{
    LedgerReading r;
    r.ain = Kettle;
    r.name = QStringLiteral("Kettle");
    r.time = time;
    r.powerMw = watts ? std::optional<qint64>(*watts * 1000) : std::nullopt;
    r.energyWh = energyWh;
    r.imported = imported;
    return r;
}

} // namespace

class tst_ApplianceRuns : public QObject
{
    Q_OBJECT

private slots:
    void runs_data();
    void runs();
    void energyIsTheCounterDifference_data();
    void energyIsTheCounterDifference();
    void rulesOfDevice_data();
    void rulesOfDevice();
    void acrossMidnightInTheLedger();
    void seenOnlyInTheRoutersHistory();
    void csvOfRuns();
    void watcherTellsOfFinishedRun();
};

void tst_ApplianceRuns::runs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("expected");

    QTest::newRow("normal wash") << "washer"
                                 << "600@1 " + wash() + "1800@1" << 10 << "600-3000 2000";
    QTest::newRow("normal wash, polled every minute")
        << "washer"
        << "600@1 " + wash() + "1800@1" << 60 << "600-3000 2000";
    // The button's short burst, hours of waiting at 2 W, then the wash.
    QTest::newRow("delayed start") << "washer"
                                   << "600@1 20@60 7200@2 " + wash() + "1800@1" << 10 << "7820-10220 2000";
    // After the wash the drum turns 20 s every five minutes until the door is opened.
    QTest::newRow("anti-crease tail")
        << "washer"
        << "600@1 " + wash() + repeat(QStringLiteral("280@1 20@120"), 6) + "1800@1" << 10 << "600-3000 2000";
    QTest::newRow("two runs close together")
        << "washer"
        << "600@1 " + wash() + "1200@1 " + wash() + "1800@1" << 10 << "600-3000 2000; 4200-6600 2000";
    QTest::newRow("pause shorter than the stop time")
        << "washer"
        << "600@1 900@2000 120@2 900@2000 1800@1" << 10 << "600-2520 2000";
    QTest::newRow("burst too short") << "washer"
                                     << "600@1 60@1500 1800@1" << 10 << "";
    QTest::newRow("still running at the end") << "washer"
                                              << "600@1 900@2000" << 10 << "";
    QTest::newRow("kettle") << "kettle"
                            << "600@0 180@2150 600@0" << 10 << "600-780 2150";
    QTest::newRow("kettle below its start power") << "kettle"
                                                  << "600@0 180@400 600@0" << 10 << "";
    QTest::newRow("gap in the readings ends a run") << "other"
                                                    << "600@0 900@100 " << 10 << "";
}

void tst_ApplianceRuns::runs()
{
    QFETCH(QString, kind);
    QFETCH(QString, profile);
    QFETCH(int, step);
    QFETCH(QString, expected);

    QList<LedgerReading> readings = readingsOf(profile, step);
    if (QByteArray(QTest::currentDataTag()).startsWith("gap")) {
        // No reading for four hours, then the device is off.
        readings.append(readingsOf(QStringLiteral("600@0"), step, readings.last().time + 4 * 3600));
        expected = QStringLiteral("600-1490 100");
    }
    const RunRules rules = defaultRunRules(*applianceKindFromKey(kind));
    QCOMPARE(describe(detectRuns(readings, rules)), expected);
}

void tst_ApplianceRuns::energyIsTheCounterDifference_data()
{
    QTest::addColumn<QList<LedgerReading>>("readings");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<int>("energyWh"); // -1: unknown

    // 2000 W for 180 s would be 100 Wh; the counter says 133, and the counter counts.
    QTest::newRow("polled") << QList<LedgerReading>{reading(0, 1, 1000),      reading(60, 2000, 1000),
                                                    reading(120, 2000, 1030), reading(180, 2000, 1100),
                                                    reading(240, 1, 1133),    reading(300, 1, 1133),
                                                    reading(360, 1, 1133)}
                            << qint64(60) << qint64(240) << 133;
    // The end is seen in readings without a counter: the next counter reading closes the count.
    QTest::newRow("end without counter")
        << QList<LedgerReading>{reading(0, 1, 500),           reading(60, 2000, {}, true),
                                reading(120, 2000, {}, true), reading(180, 0, {}, true),
                                reading(210, 0, {}, true),    reading(300, 1, 571)}
        << qint64(60) << qint64(180) << 71;
    QTest::newRow("no counter after the end")
        << QList<LedgerReading>{reading(0, 1, 500), reading(60, 2000, {}), reading(120, 2000, {}),
                                reading(180, 0, {}), reading(240, 0, {})}
        << qint64(60) << qint64(180) << -1;
    // The first reading of all is at power: the count starts with its counter.
    QTest::newRow("no counter before") << QList<LedgerReading>{reading(0, 2000, 700), reading(60, 2000, 730),
                                                               reading(120, 0, 760), reading(180, 0, 760)}
                                       << qint64(0) << qint64(120) << 60;
    // A counter that went back (a plug reset) gives no energy rather than a wrong one.
    QTest::newRow("counter reset") << QList<LedgerReading>{reading(0, 1, 900), reading(60, 2000, 930),
                                                           reading(120, 0, 3), reading(180, 0, 3)}
                                   << qint64(60) << qint64(120) << -1;
}

void tst_ApplianceRuns::energyIsTheCounterDifference()
{
    QFETCH(QList<LedgerReading>, readings);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(int, energyWh);

    const QList<ApplianceRun> runs =
        detectRuns(readings, defaultRunRules(ApplianceKind::Kettle), fixedPriceCost(Price));
    QCOMPARE(runs.size(), 1);
    const ApplianceRun &run = runs.first();
    QCOMPARE(run.start, start);
    QCOMPARE(run.end, end);
    QCOMPARE(run.peakMw, qint64(2000000));
    QCOMPARE(run.ain, Kettle);
    QCOMPARE(run.name, QStringLiteral("Kettle"));
    if (energyWh < 0) {
        QVERIFY(!run.energyWh);
        QVERIFY(!run.cost);
    } else {
        QCOMPARE(run.energyWh.value_or(-1), qint64(energyWh));
        QCOMPARE(run.cost.value_or(Money()), costOfEnergy(energyWh, Price));
    }
}

void tst_ApplianceRuns::rulesOfDevice_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kindKey");
    QTest::addColumn<int>("startWatts");
    QTest::addColumn<int>("stopWatts");
    QTest::addColumn<QString>("expectedKind");
    QTest::addColumn<qint64>("expectedStartMw");
    QTest::addColumn<qint64>("expectedStopMw");

    QTest::newRow("Waschmaschine") << "Waschmaschine Keller"
                                   << "" << 0 << 0 << "washer" << qint64(15000) << qint64(5000);
    QTest::newRow("Dishwasher is no washer") << "Dishwasher"
                                             << "" << 0 << 0 << "dishwasher" << qint64(15000) << qint64(5000);
    QTest::newRow("Wasserkocher") << "Wasserkocher"
                                  << "" << 0 << 0 << "kettle" << qint64(500000) << qint64(50000);
    QTest::newRow("kind set wins over name")
        << "Washer"
        << "dryer" << 0 << 0 << "dryer" << qint64(50000) << qint64(10000);
    QTest::newRow("own thresholds") << "Desk"
                                    << "" << 100 << 8 << "other" << qint64(100000) << qint64(8000);
    QTest::newRow("stop above start") << "Desk"
                                      << "other" << 10 << 30 << "other" << qint64(10000) << qint64(10000);
    QTest::newRow("unknown kind") << "Kettle"
                                  << "toaster" << 0 << 0 << "kettle" << qint64(500000) << qint64(50000);
}

void tst_ApplianceRuns::rulesOfDevice()
{
    QFETCH(QString, name);
    QFETCH(QString, kindKey);
    QFETCH(int, startWatts);
    QFETCH(int, stopWatts);
    QFETCH(QString, expectedKind);
    QFETCH(qint64, expectedStartMw);
    QFETCH(qint64, expectedStopMw);

    FritzDevice device;
    device.Name = name;
    device.RunKind = kindKey;
    device.RunStartWatts = startWatts;
    device.RunStopWatts = stopWatts;
    QCOMPARE(applianceKindKey(applianceKindOf(device)), expectedKind);
    const RunRules rules = runRulesFor(device);
    QCOMPARE(rules.startMw, expectedStartMw);
    QCOMPARE(rules.stopMw, expectedStopMw);
}

// Readings in the ledger; a wash from 23:30 to 00:10 belongs to the day it started on, whole.
void tst_ApplianceRuns::acrossMidnightInTheLedger()
{
    QTemporaryDir dir;
    EnergyDatabase db;
    db.setFileName(dir.filePath(QStringLiteral("energy.db")));
    db.setTableName(QStringLiteral("Energy"));
    QVERIFY(db.createIfMissing());
    QCOMPARE(outcome(db.open()), QStringLiteral("ok"));
    db.ledger().setTimeZone(berlin());

    const qint64 t0 = QDateTime(QDate(2024, 3, 10), QTime(23, 10), berlin()).toSecsSinceEpoch();
    const QList<LedgerReading> readings = readingsOf("1200@1 " + wash() + "1800@1", 30, t0);
    QCOMPARE(outcome(db.ledger().addReadings(readings)), QStringLiteral("ok"));

    const RunDevice washer{Washer, QStringLiteral("Washer"), defaultRunRules(ApplianceKind::WashingMachine)};
    const qint64 day10 = QDateTime(QDate(2024, 3, 10), QTime(0, 0), berlin()).toSecsSinceEpoch();
    const qint64 day11 = QDateTime(QDate(2024, 3, 11), QTime(0, 0), berlin()).toSecsSinceEpoch();
    const qint64 day12 = QDateTime(QDate(2024, 3, 12), QTime(0, 0), berlin()).toSecsSinceEpoch();

    const Result<QList<ApplianceRun>> first =
        ledgerRuns(db.ledger(), {washer}, day10, day11, fixedPriceCost(Price));
    QCOMPARE(outcome(first), QStringLiteral("ok"));
    QCOMPARE(first.value().size(), 1);
    const ApplianceRun run = first.value().first();
    QCOMPARE(run.start, t0 + 1200);
    QCOMPARE(run.end, t0 + 1200 + 2400);
    QVERIFY(run.end > day11);
    // The counter of the reading before the start and of the first one below the stop power.
    const auto counterAt = [&readings](qint64 time) {
        for (const LedgerReading &r : readings) {
            if (r.time == time)
                return *r.energyWh;
        }
        return qint64(-1);
    };
    QCOMPARE(run.energyWh.value_or(-1), counterAt(run.end) - counterAt(run.start - 30));
    QVERIFY(*run.energyWh > 500);

    const Result<QList<ApplianceRun>> second = ledgerRuns(db.ledger(), {washer}, day11, day12);
    QCOMPARE(outcome(second), QStringLiteral("ok"));
    QVERIFY(second.value().isEmpty());
}

// Polled every 15 minutes the kettle is never seen at power; the router's 10-second history of the
// hour, imported into the ledger, shows it boil.
void tst_ApplianceRuns::seenOnlyInTheRoutersHistory()
{
    QTemporaryDir dir;
    EnergyDatabase db;
    db.setFileName(dir.filePath(QStringLiteral("energy.db")));
    db.setTableName(QStringLiteral("Energy"));
    QVERIFY(db.createIfMissing());
    QCOMPARE(outcome(db.open()), QStringLiteral("ok"));

    const qint64 t0 = 1700000000;
    QList<LedgerReading> polled;
    for (int i = 0; i <= 4; ++i)
        polled << reading(t0 + 900 * i, 0, 5000 + (i >= 2 ? 110 : 0));
    QCOMPARE(outcome(db.ledger().addReadings(polled)), QStringLiteral("ok"));
    const RunDevice kettle{Kettle, QStringLiteral("Kettle"), defaultRunRules(ApplianceKind::Kettle)};
    QVERIFY(ledgerRuns(db.ledger(), {kettle}, t0, t0 + 3600).value().isEmpty());

    // The history's answer at t0 + 3600: 360 values, newest first, in hundredths of a watt; the
    // kettle boiled from t0 + 1200 for 200 s.
    DeviceHistory history;
    history.ain = Kettle;
    history.answerTime = t0 + 3600;
    HistorySeries power;
    power.kind = HistorySeries::Kind::Power;
    power.gridSeconds = 10;
    power.newestTime = t0 + 3600;
    for (int i = 0; i < 360; ++i) {
        const qint64 time = t0 + 3600 - 10 * i;
        power.values.append(time >= t0 + 1200 && time < t0 + 1400 ? 198000 : 0);
    }
    history.series = {power};
    QVERIFY(db.ledger().importHistory(history).valueOr(0) > 0);

    const Result<QList<ApplianceRun>> runs = ledgerRuns(db.ledger(), {kettle}, t0, t0 + 3600);
    QCOMPARE(outcome(runs), QStringLiteral("ok"));
    QCOMPARE(runs.value().size(), 1);
    const ApplianceRun &run = runs.value().first();
    QCOMPARE(run.start, t0 + 1200);
    QCOMPARE(run.end, t0 + 1400);
    QCOMPARE(run.peakMw, qint64(1980000));
    QVERIFY(run.fromHistory);
    // The polls before and after: 5110 - 5000.
    QCOMPARE(run.energyWh.value_or(-1), qint64(110));
}

void tst_ApplianceRuns::csvOfRuns()
{
    ApplianceRun run;
    run.ain = Washer;
    run.name = QStringLiteral("=Washer, cellar");
    run.start = QDateTime(QDate(2024, 3, 10), QTime(23, 20), berlin()).toSecsSinceEpoch();
    run.end = run.start + 2400;
    run.energyWh = 1234;
    run.peakMw = 2104567;
    run.cost = costOfEnergy(1234, Price);
    ApplianceRun unknown = run;
    unknown.name = QStringLiteral("Washer");
    unknown.energyWh.reset();
    unknown.cost.reset();
    QCOMPARE(runsCsv({run, unknown}, berlin()),
             QStringLiteral("start,end,ain,name,energy_wh,peak_w,cost\n"
                            "2024-03-10 23:20:00,2024-03-11 00:00:00,11111 0000001,\"'=Washer, cellar\",1234,"
                            "2104.57,0.3702\n"
                            "2024-03-10 23:20:00,2024-03-11 00:00:00,11111 0000001,Washer,,2104.57,\n"));
}

// Readings arrive cycle by cycle; the hook hears of the run once, in the cycle that shows it ended.
void tst_ApplianceRuns::watcherTellsOfFinishedRun()
{
    QList<ApplianceRun> heard;
    RunWatcher watcher({{Washer, QStringLiteral("Washer"), defaultRunRules(ApplianceKind::WashingMachine)}},
                       fixedPriceCost(Price), [&heard](const ApplianceRun &run) { heard.append(run); });
    const QList<LedgerReading> readings = readingsOf("600@1 " + wash() + "1800@1", 60);
    int cycleOfNews = -1;
    for (int i = 0; i < readings.size(); ++i) {
        LedgerReading other = readings.at(i);
        other.ain = Kettle; // not watched
        other.powerMw = 2000000;
        watcher.addReadings({other, readings.at(i)});
        if (!heard.isEmpty() && cycleOfNews < 0)
            cycleOfNews = i;
    }
    QCOMPARE(heard.size(), 1);
    // The first reading below the stop power is at 3000 s; three minutes later the run has ended.
    QCOMPARE(readings.at(cycleOfNews).time - 1700000000, qint64(3180));
    QCOMPARE(heard.first().ain, Washer);
    QCOMPARE(heard.first().name, QStringLiteral("Washer"));
    QVERIFY(heard.first().energyWh.value_or(0) > 600);
    QCOMPARE(heard.first().cost.value_or(Money()), costOfEnergy(*heard.first().energyWh, Price));
}

QTEST_GUILESS_MAIN(tst_ApplianceRuns)
#include "tst_applianceruns.moc"

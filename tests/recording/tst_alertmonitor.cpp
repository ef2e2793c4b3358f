/*
 * Feeds hand-made cycle results to an AlertMonitor and compares the alerts it raises, without a
 * router and without waiting. A clock moved by hand supplies the time, so hours of readings pass
 * at once. A typical test fills Settings with ticked devices and their rules, builds the monitor
 * on them, connects a collector to alertRaised, and then moves the clock before it hands over the
 * next result. Two tests also give the monitor a real database in a temporary directory: one
 * because the day's energy comes from the ledger, one to read stored alerts back.
 */
#include "core/Clock.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "recording/AlertMonitor.h"
#include "recording/PollingCycle.h"
#include "settings/Settings.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString FreezerAin = QStringLiteral("08761 0000434");

// Time stands still until a test sets at, so the monitor and the rows stamped from the same clock
// agree to the second. The start is in UTC, which keeps changes of summer time out of the minutes
// counted.
class ManualClock : public Clock
{
public:
    QDateTime now() const override { return at; }
    QDateTime at = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
};

FritzDevice tickedDevice(const QString &ain, const QString &name)
{
    FritzDevice device;
    device.ain = ain;
    device.Name = name;
    device.PollActive = true;
    return device;
}

// One cycle's row of the device: "-" no row (missing from the answer), "off" a row of a device the
// router does not reach, "u<number>" a row that did not reach the file, else the reading stored.
Measurement rowOf(const QString &ain, const QString &name, const QString &reading, qint64 time,
                  bool temperature)
{
    Measurement row;
    row.AIN = ain;
    row.Name = name;
    row.utcTime = time;
    row.active = true;
    row.present = reading != QLatin1String("off");
    QString number = reading;
    // The prefix affects only this flag: "u0" becomes a present row with power 0 that was not
    // stored. It has to be cut off before the number is converted.
    row.stored = !number.startsWith(QLatin1Char('u'));
    if (!row.stored)
        number.remove(0, 1);
    // A device that is not reached gets neither value, as "off" is no number. Otherwise just one
    // is filled, in its own unit: "-185" is -18.5 °C as a temperature, "2000" is 2.0 W as a power.
    if (row.present) {
        if (temperature)
            row.celsiusTenths = number.toLongLong();
        else
            row.powerMw = number.toLongLong();
    }
    return row;
}

// The rows may be empty and the cycle still counts as answered, through the count and the lack of
// an error. That is what separates a device missing from an answer from an outage.
CycleResult answered(const MeasurementList &rows)
{
    CycleResult result;
    result.rows = rows;
    result.answered = 3;
    return result;
}

CycleResult unreachable()
{
    CycleResult result;
    result.error = QStringLiteral("Couldn't connect to server");
    return result;
}

} // namespace

class TestAlertMonitor : public QObject
{
    Q_OBJECT

private slots:
    void rulesFireOncePerEpisode_data();
    void rulesFireOncePerEpisode();
    void outageIsOneAlert();
    void dayEnergyIsTheLedgers();
    void runFinishedFiresWhereSet();
    void alertsReachTheHistory();
};

void TestAlertMonitor::rulesFireOncePerEpisode_data()
{
    // The values streamed into a row must follow the order and types of these columns; the test
    // fetches them by the same names.
    QTest::addColumn<QString>("rule");
    // "<minute>:<reading>" per cycle; power in mW, temperature in tenths of a degree.
    QTest::addColumn<QString>("readings");
    QTest::addColumn<QStringList>("expected");

    // The low power begins at minute 5, so the 30 minutes are full at 35, not before. The 0 at 40
    // belongs to the same episode and raises nothing; 45 ends it, and 50 has nothing left to
    // clear.
    QTest::newRow("freezer stops for longer than 30 min")
        << "below 5 W 30 min"
        << "0:80000 5:2000 20:2000 35:2000 40:0 45:85000 50:85000"
        << QStringList{"35 power-below fired 2.0 W", "45 power-below cleared 85.0 W"};
    // 0 to 29 is one minute short, and the 90 W at 30 starts the count afresh: 40 to 60 is only 20
    // minutes.
    QTest::newRow("a dip shorter than the time")
        << "below 5 W 30 min"
        << "0:2000 20:2000 29:2000 30:90000 40:2000 60:2000" << QStringList{};
    QTest::newRow("exactly at the level is not below") << "below 5 W 30 min"
                                                       << "0:5000 40:5000 80:5000" << QStringList{};
    // Exactly 30 minutes is enough to fire. After the clearing at 35 the time counts from 40, so
    // minute 60 is too early and 70 fires.
    QTest::newRow("second episode after the first cleared")
        << "below 5 W 30 min"
        << "0:0 30:0 35:70000 40:0 60:0 70:0 75:70000"
        << QStringList{"30 power-below fired 0.0 W", "35 power-below cleared 70.0 W",
                       "70 power-below fired 0.0 W", "75 power-below cleared 70.0 W"};
    QTest::newRow("rows not stored do not count") << "below 5 W 30 min"
                                                  << "0:u0 30:u0 60:u0 90:u0" << QStringList{};
    // Neither the unreached plug at 10 nor the missing row at 20 restarts the count: 30 is still
    // 30 minutes after the first low reading.
    QTest::newRow("a reading without power keeps the episode")
        << "below 5 W 30 min"
        << "0:0 10:off 20:- 30:0 40:80000"
        << QStringList{"30 power-below fired 0.0 W", "40 power-below cleared 80.0 W"};
    QTest::newRow("heater left on") << "above 1500 W 60 min"
                                    << "0:2000000 30:2000000 60:2000000 90:2100000 95:10000"
                                    << QStringList{"60 power-above fired 2000.0 W",
                                                   "95 power-above cleared 10.0 W"};
    // With 0 minutes a valid reading above the level would fire at once. 2,000,000 W is expected
    // to be dropped as a reading, so nothing is raised.
    QTest::newRow("power beyond the ledger's bounds") << "above 1500 W 0 min"
                                                      << "0:2000000000 5:2000000000" << QStringList{};
    // Absence counts from the first cycle without the plug, minute 5, not from the last one with
    // it: 10 stays quiet and 15 fires.
    QTest::newRow("plug missing from the answer")
        << "absent 10 min"
        << "0:50000 5:- 10:- 15:- 20:- 25:60000"
        << QStringList{"15 absent fired 10 min", "25 absent cleared present"};
    QTest::newRow("plug not connected") << "absent 10 min"
                                        << "0:off 5:off 10:off 15:40000"
                                        << QStringList{"10 absent fired 10 min", "15 absent cleared present"};
    // Temperature rules have no duration: -9.5 fires in the cycle that brings it. The last reading
    // is exactly -10.0, which is not above the limit and so starts no second episode.
    QTest::newRow("freezer too warm")
        << "temperature above -10"
        << "0:-185 5:-95 10:-80 15:-150 20:-100"
        << QStringList{"5 temperature-above fired -9.5 °C", "15 temperature-above cleared -15.0 °C"};
    QTest::newRow("room too cold") << "temperature below 16"
                                   << "0:200 5:155 10:150 15:165"
                                   << QStringList{"5 temperature-below fired 15.5 °C",
                                                  "15 temperature-below cleared 16.5 °C"};
}

void TestAlertMonitor::rulesFireOncePerEpisode()
{
    QFETCH(QString, rule);
    QFETCH(QString, readings);
    QFETCH(QStringList, expected);

    Settings settings;
    settings.devices << tickedDevice(FreezerAin, QStringLiteral("Freezer"));
    DeviceAlerts rules;
    rules.ain = FreezerAin;
    // The position of a word decides its meaning: "below 5 W 30 min" gives the level at 1 and the
    // minutes at 3, "temperature above -10" the direction at 1 and the limit at 2. Whatever
    // matches no earlier branch ends as a lower temperature limit, so a mistyped rule is not
    // reported here.
    const QStringList words = rule.split(QLatin1Char(' '));
    if (words[0] == QLatin1String("below")) {
        rules.powerBelowW = words[1].toDouble();
        rules.powerBelowMinutes = words[3].toInt();
    } else if (words[0] == QLatin1String("above")) {
        rules.powerAboveW = words[1].toDouble();
        rules.powerAboveMinutes = words[3].toInt();
    } else if (words[0] == QLatin1String("absent")) {
        rules.absentMinutes = words[1].toInt();
    } else if (words[1] == QLatin1String("above")) {
        rules.temperatureAboveC = words[2].toDouble();
    } else {
        rules.temperatureBelowC = words[2].toDouble();
    }
    settings.setAlerts(rules);
    const bool temperature = words[0] == QLatin1String("temperature");

    ManualClock clock;
    const QDateTime start = clock.at;
    AlertMonitor monitor(&settings, nullptr);
    monitor.setClock(&clock);
    QStringList seen;
    // The collector holds the clock by reference, so the comparison uses the time of the cycle
    // being handled. A QCOMPARE that fails here leaves only the lambda: the test is marked as
    // failed, and the alert is also missing from seen.
    connect(&monitor, &AlertMonitor::alertRaised, this, [&](const AlertRecord &alert) {
        QCOMPARE(alert.ain, FreezerAin);
        QCOMPARE(alert.device, QStringLiteral("Freezer"));
        QCOMPARE(alert.time, clock.at.toSecsSinceEpoch());
        seen << QStringLiteral("%1 %2 %3 %4")
                    .arg(start.secsTo(clock.at) / 60)
                    .arg(alert.rule, alert.state, alert.value);
    });
    for (const QString &cycle : readings.split(QLatin1Char(' '))) {
        const QString minute = cycle.section(QLatin1Char(':'), 0, 0);
        const QString reading = cycle.section(QLatin1Char(':'), 1);
        // Minutes count from the start, not from the previous cycle. The clock must move before
        // the row is stamped and the monitor called, or the alert would carry the time of the
        // cycle before.
        clock.at = start.addSecs(minute.toLongLong() * 60);
        MeasurementList rows;
        if (reading != QLatin1String("-"))
            rows << rowOf(FreezerAin, QStringLiteral("Freezer"), reading, clock.at.toSecsSinceEpoch(),
                          temperature);
        monitor.cycleFinished(answered(rows));
    }
    // Comparing the whole list also catches alerts that are repeated, surplus or out of order.
    QCOMPARE(seen, expected);
}

// Three plugs with rules of their own go through an hour without the router. Only the router's
// alert may appear, once, and it clears with the first answer.
void TestAlertMonitor::outageIsOneAlert()
{
    Settings settings;
    settings.FritzBoxUrl = QStringLiteral("http://fritz.box");
    settings.AlertUnreachableMinutes = 10;
    MeasurementList present;
    ManualClock clock;
    for (int i = 0; i < 3; ++i) {
        const QString ain = QStringLiteral("08761 000043%1").arg(i);
        settings.devices << tickedDevice(ain, QStringLiteral("Plug %1").arg(i));
        DeviceAlerts rules;
        rules.ain = ain;
        // Shorter than the router's 10 minutes, so if an outage counted as absence, three plug
        // alerts would be raised first. The power rule with 0 minutes would show just as quickly
        // if a missing reading were taken as 0 W.
        rules.absentMinutes = 5;
        rules.powerBelowW = 5;
        rules.powerBelowMinutes = 0;
        settings.setAlerts(rules);
        present << rowOf(ain, QStringLiteral("Plug %1").arg(i), QStringLiteral("60000"), 0, false);
    }
    AlertMonitor monitor(&settings, nullptr);
    monitor.setClock(&clock);
    QList<AlertRecord> seen;
    connect(&monitor, &AlertMonitor::alertRaised, this, [&](const AlertRecord &alert) { seen << alert; });

    monitor.cycleFinished(answered(present));
    for (int minute = 5; minute <= 60; minute += 5) {
        clock.at = clock.at.addSecs(5 * 60);
        monitor.cycleFinished(unreachable());
    }
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].rule, QStringLiteral("router-unreachable"));
    QCOMPARE(seen[0].state, QStringLiteral("fired"));
    // The alert belongs to the router and not to a device, so it names no AIN.
    QCOMPARE(seen[0].ain, QString());
    QCOMPARE(seen[0].value, QStringLiteral("10 min"));
    QCOMPARE(monitor.activeCount(), 1);

    // A cancelled cycle (no answer, no error) tells nothing.
    monitor.cycleFinished(CycleResult());
    // The outage alert must neither clear nor fire again.
    QCOMPARE(seen.size(), 1);

    clock.at = clock.at.addSecs(5 * 60);
    monitor.cycleFinished(answered(present));
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[1].rule, QStringLiteral("router-unreachable"));
    QCOMPARE(seen[1].state, QStringLiteral("cleared"));
    QCOMPARE(monitor.activeCount(), 0);

    // An outage shorter than the setting says nothing at all.
    clock.at = clock.at.addSecs(5 * 60);
    monitor.cycleFinished(unreachable());
    clock.at = clock.at.addSecs(5 * 60);
    monitor.cycleFinished(answered(present));
    QCOMPARE(seen.size(), 2);
}

// Checks that the energy of a day is what the ledger counted, not the plain difference of the
// counter, and that the alert clears when a new day begins.
void TestAlertMonitor::dayEnergyIsTheLedgers()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EnergyDatabase db;
    db.setFileName(dir.filePath(QStringLiteral("energy.db")));
    db.setTableName(QStringLiteral("Energy"));
    QVERIFY(db.createIfMissing());
    QVERIFY(db.open());
    // Days must break at midnight UTC like the times below; in another zone the rises could fall
    // on other days. It has to be set before the first reading is added.
    db.ledger().setTimeZone(QTimeZone::utc());

    Settings settings;
    settings.devices << tickedDevice(FreezerAin, QStringLiteral("Heater"));
    DeviceAlerts rules;
    rules.ain = FreezerAin;
    rules.dayEnergyAboveKWh = 1.0;
    settings.setAlerts(rules);
    ManualClock clock;
    AlertMonitor monitor(&settings, &db);
    monitor.setClock(&clock);
    QStringList seen;
    connect(&monitor, &AlertMonitor::alertRaised, this,
            [&](const AlertRecord &alert) { seen << alert.state + QLatin1Char(' ') + alert.value; });

    // The counter's rises, as the ledger counts them: a jump beyond the plug's power is no energy.
    const QList<QPair<QDateTime, qint64>> counter = {
        {QDateTime(QDate(2026, 3, 1), QTime(0, 10), QTimeZone::utc()), 10000},
        {QDateTime(QDate(2026, 3, 1), QTime(3, 0), QTimeZone::utc()), 10900},
        {QDateTime(QDate(2026, 3, 1), QTime(3, 5), QTimeZone::utc()), 60900}, // beyond 3680 W: not counted
        {QDateTime(QDate(2026, 3, 1), QTime(6, 0), QTimeZone::utc()), 61100},
        {QDateTime(QDate(2026, 3, 2), QTime(0, 5), QTimeZone::utc()), 61200},
    };
    // 900 Wh and 200 Wh count, the 50,000 Wh within five minutes do not, so at 06:00 the day
    // stands at 1.100 kWh and passes the limit of 1.0. Of the last 100 Wh, spread over 1085
    // minutes, 5 minutes fall after midnight: about 0.46 Wh, shown as 0.000 kWh.
    for (const auto &[when, wh] : counter) {
        clock.at = when;
        Measurement row = rowOf(FreezerAin, QStringLiteral("Heater"), QStringLiteral("100000"),
                                when.toSecsSinceEpoch(), false);
        row.energyWh = wh;
        // The ledger must hold the reading before the monitor sees the cycle, or the day's sum
        // would lag one reading behind.
        QVERIFY(db.ledger().addReadings({ledgerReading(row)}));
        monitor.cycleFinished(answered({row}));
    }
    // The next day holds only the part of the last rise that falls after midnight, as the ledger
    // spreads a rise over the time between its readings.
    QCOMPARE(seen, (QStringList{"fired 1.100 kWh", "cleared 0.000 kWh"}));
}

// A finished run is reported by a direct call instead of a cycle. It is a single event: it fires,
// never stays active and has no clearing.
void TestAlertMonitor::runFinishedFiresWhereSet()
{
    Settings settings;
    settings.Currency = QStringLiteral("EUR");
    settings.devices << tickedDevice(FreezerAin, QStringLiteral("Washer"))
                     << tickedDevice(QStringLiteral("08761 0000435"), QStringLiteral("Dryer"));
    DeviceAlerts rules;
    rules.ain = FreezerAin;
    rules.runFinished = true;
    settings.setAlerts(rules);
    AlertMonitor monitor(&settings, nullptr);
    QList<AlertRecord> seen;
    connect(&monitor, &AlertMonitor::alertRaised, this, [&](const AlertRecord &alert) { seen << alert; });

    // The dryer is ticked but has no rule, so its run must stay silent.
    monitor.runFinished(QStringLiteral("08761 0000435"), 1000, 5000, 900, Money::fromUnits(3000));
    QVERIFY(seen.isEmpty());
    // The alert takes the end of the run, 5000, as its time. 1234 Wh reads 1.234 kWh, and 3702
    // money units read 0.3702, as a unit is a ten-thousandth.
    monitor.runFinished(FreezerAin, 1000, 5000, 1234, Money::fromUnits(3702));
    // An empty Money leaves the cost out of the text altogether, where a zero amount could be
    // mistaken for a free run.
    monitor.runFinished(FreezerAin, 6000, 9000, 50, Money());
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].rule, QStringLiteral("run-finished"));
    QCOMPARE(seen[0].state, QStringLiteral("fired"));
    QCOMPARE(seen[0].device, QStringLiteral("Washer"));
    QCOMPARE(seen[0].time, qint64(5000));
    QCOMPARE(seen[0].value, QStringLiteral("1.234 kWh, 0.3702 EUR"));
    QCOMPARE(seen[1].value, QStringLiteral("0.050 kWh"));
    QCOMPARE(monitor.activeCount(), 0);
}

// Follows one temperature episode into the database and back, then checks the limits of the period
// asked for.
void TestAlertMonitor::alertsReachTheHistory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EnergyDatabase db;
    db.setFileName(dir.filePath(QStringLiteral("energy.db")));
    db.setTableName(QStringLiteral("Energy"));
    QVERIFY(db.createIfMissing());
    QVERIFY(db.open());
    QCOMPARE(db.alerts().value().size(), 0); // no table yet: no alerts, no error

    Settings settings;
    // The quote and the SQL in the name must come back unchanged, which works only if the name is
    // stored as a value and not as part of a statement.
    settings.devices << tickedDevice(FreezerAin, QStringLiteral("Freezer'; DROP TABLE AlertHistory; --"));
    DeviceAlerts rules;
    rules.ain = FreezerAin;
    rules.temperatureAboveC = -10;
    settings.setAlerts(rules);
    ManualClock clock;
    AlertMonitor monitor(&settings, &db);
    monitor.setClock(&clock);
    // -5.0 fires, -6.0 continues the episode, -15.0 clears it and -20.0 adds nothing: two records,
    // two hours apart.
    for (const char *reading : {"-50", "-60", "-150", "-200"}) {
        clock.at = clock.at.addSecs(3600);
        monitor.cycleFinished(
            answered({rowOf(FreezerAin, settings.devices[0].Name, QString::fromLatin1(reading),
                            clock.at.toSecsSinceEpoch(), true)}));
    }
    const QList<AlertRecord> all = db.alerts().value();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].device, settings.devices[0].Name);
    QCOMPARE(all[0].state, QStringLiteral("fired"));
    QCOMPARE(all[0].value, QStringLiteral("-5.0 °C"));
    QCOMPARE(all[1].state, QStringLiteral("cleared"));
    // The ends of a period: from inclusive, to exclusive.
    QCOMPARE(db.alerts(all[0].time + 1, 0).value().size(), 1);
    QCOMPARE(db.alerts(0, all[1].time).value().size(), 1);
    // The history must not turn up among the table names, even after alerts have been stored.
    QVERIFY(!db.tableNames().value().contains(QStringLiteral("AlertHistory")));
}

// Runs on a QCoreApplication, so no display is needed. The moc file has to be included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAlertMonitor)
#include "tst_alertmonitor.moc"

/*
 * Runs real polling cycles against a simulated router and checks what reaches the table, the
 * ledger and the log for an electricity meter with two counters. One simulator process serves all
 * tests and is reset before each of them, while a fixture gives a test its own client, database,
 * log and clock. A test sets the simulator's counters, runs a cycle, moves the clock on by five
 * minutes and repeats. The sums are then read from the ledger, where import and export stand under
 * separate AINs.
 */
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "fritz/FritzClient.h"
#include "recording/PollingCycle.h"
#include "settings/Settings.h"
#include "support/SimProcess.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Only the import AIN is ticked in the fixture. The export counter arrives with the same device's
// row, yet has its own history in the ledger under the second AIN.
const QString MeterImport = QStringLiteral("15282 1234567-1");
const QString MeterExport = QStringLiteral("15282 1234567-2");
const QString KitchenAin = QStringLiteral("08761 0000434");

FritzDevice ticked(quint8 id, const QString &ain, qint32 mask)
{
    FritzDevice d;
    d.ID = id;
    d.ain = ain;
    d.FunctionBitMask = mask;
    // Derived from the same mask so that the two fields cannot disagree.
    d.FunctionBits = decodeFunctionBits(mask);
    d.PollActive = true;
    return d;
}

class SettableClock : public Clock
{
public:
    QDateTime now() const override { return at; }
    // Invalid until it is set; the fixture does so before a cycle can run.
    QDateTime at;
};

// A cycle over the meter reader and an outlet, with the ledger in a file of its own.
struct MeterFixture
{
    explicit MeterFixture(const QString &baseUrl)
    {
        // The same two strings are handed to the simulator, so the login succeeds; change them in
        // both places.
        settings.Username = QStringLiteral("admin");
        settings.Password = QStringLiteral("secret");
        settings.LogTemp = settings.LogVolt = settings.LogPower = settings.LogEnergy = true;
        settings.Pollinterval = 300;
        settings.devices = {ticked(30, MeterImport, 130), ticked(16, KitchenAin, 35712)};
        client.setBaseUrl(baseUrl);
        client.setUsername(settings.Username);
        client.setPassword(settings.Password);
        client.setTimeouts(5000, 5000);
        client.setLogLevel(1);
        QObject::connect(&client, &FritzClient::logLine, &log, &TextLog::add);
        db.setFileName(dir.filePath(QStringLiteral("EnergyLog.db")));
        db.setTableName(QStringLiteral("Energy"));
        db.setLog(&log);
        // Ten minutes before the full hour, so that cycles five minutes apart cross 11:00 at the
        // third one and the split of energy between hours can be checked. The time is local, like
        // the times the tests compare with.
        clock.at = QDateTime(QDate(2024, 3, 1), QTime(10, 50, 0));
        cycle.setClock(&clock);
    }

    // Waits for exactly one finished signal and hands out its result. It returns false if the
    // cycle does not start, takes longer than 20 seconds or ends twice, and leaves *result
    // untouched then.
    bool run(CycleResult *result)
    {
        // The spy must be connected before the start to count from the beginning. Its wait runs
        // the event loop, which the network replies need.
        QSignalSpy finished(&cycle, &PollingCycle::finished);
        if (!cycle.start() || !finished.wait(20000) || finished.size() != 1)
            return false;
        *result = finished.at(0).at(0).value<CycleResult>();
        return true;
    }

    // Asks for the single day on which the clock starts. A day without an entry also gives 0.0, so
    // this alone cannot tell "nothing recorded" from "no energy used".
    double dayWh(const QString &ain)
    {
        const QList<LedgerEnergy> day =
            db.ledger().energy(EnergyLedger::Period::Day, QDate(2024, 3, 1), QDate(2024, 3, 1), ain).value();
        return day.isEmpty() ? 0.0 : day.first().energyWh;
    }

    // The order of the members matters, as they are destroyed in reverse: the cycle goes before
    // the client, database and settings it points to, the database before the log it writes to,
    // and the directory last, once its file is no longer in use.
    QTemporaryDir dir;
    TextLog log;
    Settings settings;
    EnergyDatabase db;
    FritzClient client;
    SettableClock clock;
    PollingCycle cycle{&client, &db, &settings};
};

} // namespace

// The meter reader (FRITZ!Smart Energy 250) recorded through either of the router's interfaces.
class tst_MeterCycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void historyGoesOnAcrossASwitchOfInterface();
    void directionComesFromTheCounters();
    void wholeKwhStepsAreSpread();
    void statisticsImportedOnlyWhereValid_data();
    void statisticsImportedOnlyWhereValid();
    void routerTroubleGivesGapsNotValues_data();
    void routerTroubleGivesGapsNotValues();

private:
    bool control(const QString &command, const QList<QPair<QString, QString>> &query)
    {
        return m_sim.control(command, query) == QStringLiteral("OK");
    }
    // Counters are in Wh, the power in mW and without a sign. The values stay in the simulator
    // until they are set again or reset.
    bool setMeter(qint64 importWh, qint64 exportWh, qint64 powerMw)
    {
        return control(QStringLiteral("meter"), {{QStringLiteral("import"), QString::number(importWh)},
                                                 {QStringLiteral("export"), QString::number(exportWh)},
                                                 {QStringLiteral("power"), QString::number(powerMw)}});
    }

    // Shared by all tests, so a changed setting would carry over to the next one without the reset
    // in init().
    SimProcess m_sim{SimProcess::Options{
        QStringLiteral("admin"),
        QStringLiteral("secret"),
        QString(),
        {QStringLiteral("--house"), QStringLiteral("--interface"), QStringLiteral("both")},
        true,
        QString(),
        false}};
};

void tst_MeterCycle::initTestCase()
{
    // The spy keeps the signal's argument as a QVariant, and run() takes the CycleResult out of it
    // again; that needs the registered type.
    qRegisterMetaType<CycleResult>();
    QVERIFY2(m_sim.start(), qPrintable(m_sim.errorString()));
}

// Runs before each test and each data row. The reset has to come first, as it would undo the
// statistics setting.
void tst_MeterCycle::init()
{
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    // The router's history is no part of these unless a test asks for it.
    QVERIFY(control(QStringLiteral("meter"),
                    {{QStringLiteral("statistics"), QStringLiteral("notYetAvailable")}}));
}

void tst_MeterCycle::historyGoesOnAcrossASwitchOfInterface()
{
    MeterFixture f(m_sim.baseUrl());
    // Lets the client find REST again in the very next cycle. With a longer interval the second
    // step could still run over the classic interface and fail the check below.
    f.client.setRestProbeInterval(0);
    QVERIFY2(f.db.createIfMissing(), qPrintable(f.log.text()));
    // Classic first, REST after a firmware update, then classic again: one history per AIN.
    const struct
    {
        const char *interface;
        qint64 importWh;
        qint64 kitchenWh;
    } steps[] = {{"classic", 1'000'000, 2000},
                 {"both", 1'000'100, 2010},
                 {"both", 1'000'250, 2030},
                 {"classic", 1'000'400, 2060}};
    for (const auto &step : steps) {
        // The mode changes before the cycle, so the same two devices are read through the new
        // interface while their counters go on.
        QVERIFY(
            control(QStringLiteral("interface"), {{QStringLiteral("mode"), QLatin1String(step.interface)}}));
        QVERIFY(setMeter(step.importWh, 500'000, 900'000));
        QVERIFY(
            control(QStringLiteral("set"), {{QStringLiteral("ain"), KitchenAin},
                                            {QStringLiteral("energy"), QString::number(step.kitchenWh)}}));
        CycleResult result;
        QVERIFY(f.run(&result));
        QCOMPARE(result.stored, 2);
        QCOMPARE(result.rows.size(), 2);
        // Where both interfaces are offered, REST is the one expected to be used.
        QCOMPARE(f.client.currentInterface(),
                 qstrcmp(step.interface, "classic") == 0 ? FritzInterface::Classic : FritzInterface::Rest);
        f.clock.at = f.clock.at.addSecs(300);
    }
    // The first reading is only the base: 1,000,400 - 1,000,000 gives 400 Wh and 2060 - 2000 gives
    // 60 Wh. A history restarted at a switch would lose part of this, one counted twice would
    // exceed it.
    QCOMPARE(f.dayWh(MeterImport), 400.0);
    QCOMPARE(f.dayWh(KitchenAin), 60.0);
    // The meter's table rows: one per cycle, no voltage.
    QCOMPARE(f.db.rowCount(), 8u);
}

void tst_MeterCycle::directionComesFromTheCounters()
{
    MeterFixture f(m_sim.baseUrl());
    QVERIFY(f.db.createIfMissing());
    // The power has no sign; which counter moved says where it went.
    const struct
    {
        qint64 importWh, exportWh, powerMw;
    } steps[] = {{1'000'000, 500'000, 800'000},
                 {1'000'050, 500'000, 600'000},
                 {1'000'050, 500'030, 360'000},
                 {1'000'050, 500'030, 0}};
    CycleResult result;
    // The first step has nothing to compare with, so its 800 W go to neither side. Then import
    // rises by 50 Wh and takes the 600 W, export rises by 30 Wh and takes the 360 W, and in the
    // last step no counter moves.
    for (const auto &step : steps) {
        QVERIFY(setMeter(step.importWh, step.exportWh, step.powerMw));
        QVERIFY(f.run(&result));
        QCOMPARE(result.stored, 2);
        f.clock.at = f.clock.at.addSecs(300);
    }
    QCOMPARE(f.dayWh(MeterImport), 50.0);
    QCOMPARE(f.dayWh(MeterExport), 30.0);
    // 10:00 to 12:00 covers all four cycles, from 10:50 to 11:05.
    const qint64 from = QDateTime(QDate(2024, 3, 1), QTime(10, 0)).toSecsSinceEpoch();
    const QList<LedgerHour> imported = f.db.ledger().hours(MeterImport, from, from + 7200).value();
    const QList<LedgerHour> exported = f.db.ledger().hours(MeterExport, from, from + 7200).value();
    int importPowers = 0, exportPowers = 0;
    for (const LedgerHour &hour : imported)
        importPowers += hour.powerCount;
    for (const LedgerHour &hour : exported) {
        exportPowers += hour.powerCount;
        // An hour without a power value has no maximum to compare.
        if (hour.powerCount)
            QCOMPARE(hour.maxPowerMw, std::optional<qint64>(360'000));
    }
    // One power value for each direction out of four cycles: the first and the last must not be
    // counted.
    QCOMPARE(importPowers, 1);
    QCOMPARE(exportPowers, 1);
    // The table row of the meter holds no voltage.
    QVERIFY(!result.rows.first().voltage);
    QVERIFY(result.rows.first().meterReader);
}

// Without the PIN the meter shows whole kWh only. The step has to be spread over the time since
// the counter last changed.
void tst_MeterCycle::wholeKwhStepsAreSpread()
{
    QVERIFY(control(QStringLiteral("meter"), {{QStringLiteral("pin"), QStringLiteral("0")}}));
    MeterFixture f(m_sim.baseUrl());
    QVERIFY(f.db.createIfMissing());
    // 10:50 to 11:05 one kWh: steps of whole kWh and no power, as without the meter's PIN.
    const qint64 imports[] = {1'000'000, 1'000'000, 1'000'400, 1'001'000, 1'001'300};
    CycleResult result;
    // The counter shows 1000, 1000, 1000, 1001 and 1001 kWh. The step is seen at 11:05, 900
    // seconds after 10:50; the 400 Wh and the last 300 Wh stay invisible.
    for (qint64 wh : imports) {
        QVERIFY(setMeter(wh, 500'000, 0));
        QVERIFY(f.run(&result));
        QCOMPARE(result.stored, 2);
        QCOMPARE(result.wholeKwhMeters, QStringList{QStringLiteral("Electricity meter")});
        f.clock.at = f.clock.at.addSecs(300);
    }
    // The step is a kWh over the quarter hour since the last one, not a spike of the last interval.
    QCOMPARE(f.dayWh(MeterImport), 1000.0);
    const qint64 from = QDateTime(QDate(2024, 3, 1), QTime(10, 0)).toSecsSinceEpoch();
    const QList<LedgerHour> hours = f.db.ledger().hours(MeterImport, from, from + 7200).value();
    QCOMPARE(hours.size(), 2);
    // 600 of the 900 seconds lie before 11:00, about 666.67 Wh, and the other 300 bring 333.33 Wh.
    // The tolerance is there because these thirds have no exact value.
    QVERIFY2(qAbs(hours.at(0).energyWh - 1000.0 * 600 / 900) < 0.01,
             qPrintable(QString::number(hours.at(0).energyWh)));
    QVERIFY(qAbs(hours.at(1).energyWh - 1000.0 * 300 / 900) < 0.01);
    // The meter is listed in the result of all five cycles, but the hint is logged once.
    QCOMPARE(f.log.text().count(
                 QStringLiteral("whole kWh only: enter the meter's PIN in the router for watt-hours")),
             1);
}

void tst_MeterCycle::statisticsImportedOnlyWhereValid_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("imported");
    QTest::newRow("valid") << QStringLiteral("valid") << true;
    QTest::newRow("notYetAvailable") << QStringLiteral("notYetAvailable") << false;
}

void tst_MeterCycle::statisticsImportedOnlyWhereValid()
{
    QFETCH(QString, state);
    QFETCH(bool, imported);
    // Replaces the state that init() has set.
    QVERIFY(control(QStringLiteral("meter"), {{QStringLiteral("statistics"), state}}));
    // Puts the router at the same moment as the fixture's clock, so both agree on which days lie
    // in the past.
    QVERIFY(control(QStringLiteral("clock"),
                    {{QStringLiteral("at"),
                      QString::number(QDateTime(QDate(2024, 3, 1), QTime(10, 50)).toSecsSinceEpoch())}}));
    MeterFixture f(m_sim.baseUrl());
    // With the meter alone, whatever is counted as imported comes from its history.
    f.settings.devices = {ticked(30, MeterImport, 130)};
    QVERIFY(f.db.createIfMissing());
    QVERIFY(setMeter(1'000'000, 500'000, 450'000));
    CycleResult result;
    QVERIFY(f.run(&result));
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QCOMPARE(result.imported > 0, imported);
    const QString log = f.log.text();
    // This line is expected for both states, so it does not prove that values were taken; the
    // count above and the day below do.
    QVERIFY2(log.contains(QStringLiteral("History of Electricity meter (15282 1234567-1) imported")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("(15282 1234567-2) imported")), qPrintable(log));
    if (!imported)
        QVERIFY(log.contains(QStringLiteral("statistics of 15282 1234567-1 not taken (notYetAvailable)")));
    // The router's days stand in the ledger only when it called them valid.
    const QList<LedgerEnergy> days =
        f.db.ledger()
            .energy(EnergyLedger::Period::Day, QDate(2024, 2, 20), QDate(2024, 2, 20), MeterExport)
            .value();
    // 20 February lies before the first reading, so an entry there can come only from the router's
    // statistics. If taken, the day holds 2880 Wh.
    QCOMPARE(days.size(), imported ? 1 : 0);
    if (imported)
        QCOMPARE(days.first().energyWh, 120.0 * 24);
}

// The two troubles differ in what they leave behind: the REST error gives no meter row at all, the
// unconnected meter a row without values.
void tst_MeterCycle::routerTroubleGivesGapsNotValues_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("meterRows");
    QTest::newRow("3012 after a restart") << "resterror"
                                          << "code"
                                          << "3012"
                                          << "error 3012" << 0;
    QTest::newRow("notConnected") << "meter"
                                  << "state"
                                  << "notConnected"
                                  << "notConnected" << 1;
}

void tst_MeterCycle::routerTroubleGivesGapsNotValues()
{
    QFETCH(QString, command);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, logged);
    QFETCH(int, meterRows);
    MeterFixture f(m_sim.baseUrl());
    QVERIFY(f.db.createIfMissing());
    QVERIFY(setMeter(1'000'000, 500'000, 450'000));
    CycleResult result;
    // A good cycle first, so that the ledger has 1,000,000 Wh as the base for the energy after the
    // gap.
    QVERIFY(f.run(&result));
    f.clock.at = f.clock.at.addSecs(300);

    // The trouble, with the counters moving meanwhile: no reading may stand in for the missing one.
    QVERIFY(setMeter(1'000'300, 500'000, 450'000));
    QVERIFY(control(command, {{key, value}, {QStringLiteral("count"), QStringLiteral("5")}}));
    // The cycle must still finish; trouble with the meter shows in its rows and the log.
    QVERIFY(f.run(&result));
    int rows = 0;
    for (const Measurement &row : result.rows) {
        if (row.AIN != MeterImport)
            continue;
        ++rows;
        // A row may say that the device was polled, but all four values must be empty, neither
        // zero nor the last known ones.
        QVERIFY(!row.energy && !row.power && !row.energyWh && !row.exportWh);
    }
    QCOMPARE(rows, meterRows);
    QVERIFY2(f.log.text().contains(logged), qPrintable(f.log.text()));
    // The 300 Wh counted meanwhile are not known yet, so the day still stands at nothing.
    QCOMPARE(f.dayWh(MeterImport), 0.0);

    // Over: the energy of the gap comes with the next reading, once.
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    QVERIFY(control(QStringLiteral("meter"),
                    {{QStringLiteral("statistics"), QStringLiteral("notYetAvailable")}}));
    QVERIFY(setMeter(1'000'600, 500'000, 450'000));
    f.clock.at = f.clock.at.addSecs(300);
    QVERIFY(f.run(&result));
    // 1,000,600 less the base of 1,000,000, as the 1,000,300 in between was never read.
    QCOMPARE(f.dayWh(MeterImport), 600.0);
}

QTEST_GUILESS_MAIN(tst_MeterCycle)
#include "tst_metercycle.moc"

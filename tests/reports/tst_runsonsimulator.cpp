// End to end: the simulator plays its washing machine profile on the Washer outlet; polling cycles
// every ten minutes (on a clock the test moves, the router's clock moved alike) and the import of the
// router's 10-second history after a gap give the ledger readings in which exactly one run shows,
// its energy the counter's rise between the polls around it.

#include "core/Clock.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "fritz/FritzClient.h"
#include "recording/PollingCycle.h"
#include "reports/ApplianceRuns.h"
#include "settings/Settings.h"
#include "support/SimProcess.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString WasherAin = QStringLiteral("08761 0000435");
constexpr qint32 Dect200Mask = 35712;

class SettableClock : public Clock
{
public:
    QDateTime now() const override { return at; }
    QDateTime at;
};

} // namespace

class tst_RunsOnSimulator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void washerProfileGivesOneRun();

private:
    SimProcess m_sim;
};

void tst_RunsOnSimulator::initTestCase()
{
    qRegisterMetaType<CycleResult>();
    QVERIFY2(m_sim.start(), qPrintable(m_sim.errorString()));
}

void tst_RunsOnSimulator::washerProfileGivesOneRun()
{
    QTemporaryDir dir;
    TextLog log;
    Settings settings;
    settings.Username = QStringLiteral("admin");
    settings.Password = QStringLiteral("secret");
    settings.LogTemp = settings.LogVolt = settings.LogPower = settings.LogEnergy = true;
    settings.Pollinterval = 600;
    FritzDevice washer;
    washer.ID = 17;
    washer.ain = WasherAin;
    washer.Name = QStringLiteral("Washer");
    washer.FunctionBitMask = Dect200Mask;
    washer.FunctionBits = decodeFunctionBits(Dect200Mask);
    washer.PollActive = true;
    settings.devices = {washer};
    FritzClient client;
    client.setBaseUrl(m_sim.baseUrl());
    client.setUsername(settings.Username);
    client.setPassword(settings.Password);
    client.setTimeouts(5000, 5000);
    client.setLogLevel(1);
    QObject::connect(&client, &FritzClient::logLine, &log, &TextLog::add);
    EnergyDatabase db;
    db.setFileName(dir.filePath(QStringLiteral("EnergyLog.db")));
    db.setTableName(QStringLiteral("Energy"));
    db.setLog(&log);
    QVERIFY(db.createIfMissing());
    PollingCycle cycle(&client, &db, &settings);
    SettableClock clock;
    cycle.setClock(&clock);

    const qint64 t0 = QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone::utc()).toSecsSinceEpoch();
    const auto cycleAt = [&](qint64 offset) {
        clock.at = QDateTime::fromSecsSinceEpoch(t0 + offset, QTimeZone::utc());
        if (m_sim.control(QStringLiteral("clock"), {{QStringLiteral("at"), QString::number(t0 + offset)}}) !=
            QStringLiteral("OK"))
            return false;
        QSignalSpy finished(&cycle, &PollingCycle::finished);
        return cycle.start() && finished.wait(20000) && finished.size() == 1;
    };

    // The wash: its button at t0 + 60, ten minutes of waiting, heating from t0 + 680, the drum, the
    // spin up to t0 + 3080, then the anti-crease tail's turns to t0 + 4880.
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
    QCOMPARE(m_sim.control(QStringLiteral("clock"), {{QStringLiteral("at"), QString::number(t0)}}),
             QStringLiteral("OK"));
    QCOMPARE(m_sim.control(QStringLiteral("profile"), {{QStringLiteral("ain"), WasherAin},
                                                       {QStringLiteral("name"), QStringLiteral("washer")},
                                                       {QStringLiteral("delay"), QStringLiteral("600")},
                                                       {QStringLiteral("at"), QString::number(t0 + 60)}}),
             QStringLiteral("OK"));
    // Cycles every ten minutes; after t0 + 2400 the recording pauses until t0 + 4250, a gap after
    // which the cycle imports the router's last hour.
    for (const qint64 offset : {0, 600, 1200, 1800, 2400, 4250})
        QVERIFY2(cycleAt(offset), qPrintable(log.text()));
    QVERIFY2(log.text().contains(QStringLiteral("History of")), qPrintable(log.text()));

    const Result<QList<LedgerReading>> readings = db.ledger().readings(WasherAin, t0 - 3600, t0 + 5000);
    QVERIFY(readings);
    const auto counterAt = [&readings](qint64 time) {
        for (const LedgerReading &r : readings.value()) {
            if (r.time == time && !r.imported)
                return r.energyWh.value_or(-1);
        }
        return qint64(-1);
    };

    const RunDevice device{WasherAin, QStringLiteral("Washer"),
                           defaultRunRules(ApplianceKind::WashingMachine)};
    const Result<QList<ApplianceRun>> runs = ledgerRuns(db.ledger(), {device}, t0 - 3600, t0 + 5000);
    QVERIFY(runs);
    QCOMPARE(runs.value().size(), 1);
    const ApplianceRun &run = runs.value().first();
    QCOMPARE(run.start - t0, qint64(680));
    QCOMPARE(run.end - t0, qint64(3080));
    QCOMPARE(run.peakMw, qint64(2000000));
    QVERIFY(run.fromHistory);
    // From the poll before the start to the first one after the end.
    QVERIFY(counterAt(t0 + 600) > 0);
    QCOMPARE(run.energyWh.value_or(-1), counterAt(t0 + 4250) - counterAt(t0 + 600));
    QVERIFY2(qAbs(*run.energyWh - 590) < 10, qPrintable(QString::number(*run.energyWh)));
}

QTEST_GUILESS_MAIN(tst_RunsOnSimulator)
#include "tst_runsonsimulator.moc"

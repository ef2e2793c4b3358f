#include "core/Errors.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "fritz/FritzClient.h"
#include "recording/PollingCycle.h"
#include "recording/RecordingSession.h"
#include "settings/Settings.h"
#include "support/SimProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString KitchenAin = QStringLiteral("08761 0000434");
const QString WasherAin = QStringLiteral("08761 0000435");
constexpr qint32 Dect200Mask = 35712;

FritzDevice ticked(quint8 id, const QString &ain)
{
    FritzDevice d;
    d.ID = id;
    d.ain = ain;
    d.FunctionBitMask = Dect200Mask;
    d.FunctionBits = decodeFunctionBits(Dect200Mask);
    d.PollActive = true;
    return d;
}

// Two ticked plugs of the simulated router, a database in a folder of its own, and the session.
struct SessionFixture
{
    explicit SessionFixture(const QString &baseUrl)
    {
        settings.FritzBoxUrl = baseUrl;
        settings.Username = QStringLiteral("admin");
        settings.Password = QStringLiteral("secret");
        settings.devices = {ticked(16, KitchenAin), ticked(17, WasherAin)};
        client.setTimeouts(5000, 5000);
        client.setMonotonicClock([this] { return nowMs; });
        db.setFileName(dir.filePath(QStringLiteral("EnergyLog.db")));
        db.setTableName(QStringLiteral("Energy"));
        db.setLog(&log);
        session.applySettingsToClient();
        QObject::connect(session.cycle(), &PollingCycle::requestError, &log,
                         [this](const Error &error) { errors.append(error); });
    }

    bool runCycle(CycleResult *result)
    {
        QSignalSpy finished(session.cycle(), &PollingCycle::finished);
        if (!session.cycle()->start() || !finished.wait(20000))
            return false;
        *result = finished.at(0).at(0).value<CycleResult>();
        return true;
    }

    QTemporaryDir dir;
    TextLog log;
    Settings settings;
    EnergyDatabase db;
    FritzClient client;
    RecordingSession session{&client, &db, &settings};
    qint64 nowMs = 1000000;
    QList<Error> errors;
};

} // namespace

// The recording session against the simulated router: a cycle, a login outage, the logout at the end.
class tst_RecordingSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void cycleStoresRowsWithTheSettingsGiven();
    void loginOutageIsSaidOncePerOutage();
    void endLogsOutOfTheRouter();
    void endWithoutSessionEndsAtOnce();

private:
    QJsonObject stats();
    SimProcess m_sim;
};

void tst_RecordingSession::initTestCase()
{
    qRegisterMetaType<CycleResult>();
    QVERIFY2(m_sim.start(), qPrintable(m_sim.errorString()));
}

void tst_RecordingSession::init()
{
    QCOMPARE(m_sim.control(QStringLiteral("reset")), QStringLiteral("OK"));
}

QJsonObject tst_RecordingSession::stats()
{
    return QJsonDocument::fromJson(m_sim.control(QStringLiteral("stats")).toUtf8()).object();
}

void tst_RecordingSession::cycleStoresRowsWithTheSettingsGiven()
{
    SessionFixture f(m_sim.baseUrl());
    QCOMPARE(f.client.baseUrl(), m_sim.baseUrl());
    QCOMPARE(f.client.username(), QStringLiteral("admin"));
    QVERIFY(f.db.createIfMissing());

    CycleResult result;
    QVERIFY(f.runCycle(&result));
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QCOMPARE(result.stored, 2);
    QCOMPARE(f.db.rowCount(QStringLiteral("Energy")), 2u);
    QVERIFY(f.errors.isEmpty());
}

void tst_RecordingSession::loginOutageIsSaidOncePerOutage()
{
    SessionFixture f(m_sim.baseUrl());
    QVERIFY(f.db.createIfMissing());
    QSignalSpy rejected(&f.session, &RecordingSession::loginRejected);
    f.settings.Password = QStringLiteral("wrong");
    f.session.applySettingsToClient();

    CycleResult result;
    QVERIFY(f.runCycle(&result));
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(rejected.at(0).at(0).toInt(), 1);
    QCOMPARE(result.stored, 0);

    // Within the router's block time the cycle sends nothing, and the rejection said it all.
    QVERIFY(f.runCycle(&result));
    QCOMPARE(f.errors.size(), 1);
    QCOMPARE(f.errors.last().kind, ErrorKind::LoginBlocked);
    QVERIFY(!f.session.reports(f.errors.last()));
    QCOMPARE(rejected.count(), 1);
    QVERIFY(f.session.reports(Error{ErrorKind::Transport, QStringLiteral("other errors are always said")}));

    // A login that succeeds ends the outage; the next one is said again.
    f.settings.Password = QStringLiteral("secret");
    f.session.applySettingsToClient();
    f.nowMs += 1000;
    QCOMPARE(m_sim.control(QStringLiteral("blocktime"), {{QStringLiteral("sec"), QStringLiteral("0")}}),
             QStringLiteral("OK"));
    QVERIFY(f.runCycle(&result));
    QCOMPARE(result.stored, 2);
    f.client.clearSession();
    f.settings.Password = QStringLiteral("wrong again");
    f.session.applySettingsToClient();
    QVERIFY(f.runCycle(&result));
    QCOMPARE(rejected.count(), 2);

    // A blocked login without a rejection before it is said once.
    f.session.endLoginOutage();
    const Error blocked{ErrorKind::LoginBlocked, QStringLiteral("blocked")};
    QVERIFY(f.session.reports(blocked));
    QVERIFY(!f.session.reports(blocked));
}

void tst_RecordingSession::endLogsOutOfTheRouter()
{
    SessionFixture f(m_sim.baseUrl());
    QVERIFY(f.db.createIfMissing());
    CycleResult result;
    QVERIFY(f.runCycle(&result));
    QVERIFY(f.client.hasSession());

    QSignalSpy ended(&f.session, &RecordingSession::ended);
    QSignalSpy logoutFailed(&f.session, &RecordingSession::logoutFailed);
    f.session.end();
    QVERIFY(f.session.isEnding());
    QVERIFY(ended.wait(RecordingSession::LogoutBoundMs + 5000));
    QCOMPARE(ended.count(), 1);
    QVERIFY(logoutFailed.isEmpty());
    QVERIFY(!f.client.hasSession());
    QVERIFY(!f.client.isBusy());
    QCOMPARE(stats().value(QStringLiteral("sessions")).toInt(), 0);
    const QString last = stats()
                             .value(QStringLiteral("lastQuery"))
                             .toObject()
                             .value(QStringLiteral("login_sid.lua"))
                             .toString();
    QVERIFY2(last.startsWith(QStringLiteral("logout=1&sid=")), qPrintable(last));
}

void tst_RecordingSession::endWithoutSessionEndsAtOnce()
{
    SessionFixture f(m_sim.baseUrl());
    QSignalSpy ended(&f.session, &RecordingSession::ended);
    f.session.end();
    QCOMPARE(ended.count(), 1);
    QVERIFY(!f.session.isEnding());
    QVERIFY(!f.client.isBusy());
    QCOMPARE(
        stats().value(QStringLiteral("requests")).toObject().value(QStringLiteral("login_sid.lua")).toInt(),
        0);
}

QTEST_GUILESS_MAIN(tst_RecordingSession)
#include "tst_recordingsession.moc"

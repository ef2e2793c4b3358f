#include "core/Clock.h"
#include "core/Errors.h"
#include "core/TextLog.h"
#include "database/DatabaseLock.h"
#include "database/EnergyDatabase.h"
#include "fritz/FritzClient.h"
#include "recording/PollingCycle.h"
#include "recording/RecordingSession.h"
#include "settings/Settings.h"
#include "support/SimProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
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

// Stands where a test puts it.
class ManualClock : public Clock
{
public:
    QDateTime now() const override { return at; }
    QDateTime at = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
};

// What an owner of the session does: a cycle for each tick, started and ended when the test says.
struct Owner
{
    explicit Owner(RecordingSession *session) : session(session)
    {
        QObject::connect(session, &RecordingSession::cycleDue, session, [this] {
            ++cyclesStarted;
            if (startsCycles)
                this->session->requestStarted(RecordingSession::Request::Cycle);
        });
    }
    RecordingSession *session;
    int cyclesStarted = 0;
    bool startsCycles = true; // false: the client is busy, no cycle can start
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

    void tickDuringCycleArmsTimerWhenItEnds();
    void tickDuringOtherRequestCyclesWhenItEnds();
    void timerArmedAgainWhenNoCycleCanStart();
    void lockHeldElsewhereStopsCyclesUntilFreed();
    void lockPathThatIsNoFileReportedOnce_data();
    void lockPathThatIsNoFileReportedOnce();
    void takeLockWaitsQuietlyForAnotherPoller_data();
    void takeLockWaitsQuietlyForAnotherPoller();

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

// A cycle that outlasts the interval: the tick it meets is dropped, and the interval counts from
// the cycle's end, so cycles never overlap or pile up.
void tst_RecordingSession::tickDuringCycleArmsTimerWhenItEnds()
{
    SessionFixture f(m_sim.baseUrl());
    Owner owner(&f.session);
    QTimer *timer = f.session.pollTimer();

    f.session.start(60000);
    QVERIFY(f.session.isRecording());
    QCOMPARE(owner.cyclesStarted, 1);
    QVERIFY(!timer->isActive());

    f.session.tick(); // the interval has passed while the cycle still runs
    f.session.tick();
    QCOMPARE(owner.cyclesStarted, 1);
    QVERIFY(!timer->isActive());

    f.session.requestEnded();
    QCOMPARE(owner.cyclesStarted, 1);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 60000);

    f.session.tick();
    QCOMPARE(owner.cyclesStarted, 2);
    QVERIFY(!timer->isActive());

    // Switched off while the cycle runs: the timer stays off after it.
    f.session.stop();
    f.session.requestEnded();
    QVERIFY(!timer->isActive());
    f.session.tick();
    QCOMPARE(owner.cyclesStarted, 2);

    // A cycle started by hand leaves the timer alone.
    f.session.requestStarted(RecordingSession::Request::Cycle);
    f.session.requestEnded();
    QVERIFY(!timer->isActive());
}

// A tick that meets a discovery has its cycle as soon as the discovery ends, not an interval later.
void tst_RecordingSession::tickDuringOtherRequestCyclesWhenItEnds()
{
    SessionFixture f(m_sim.baseUrl());
    Owner owner(&f.session);
    f.session.requestStarted(RecordingSession::Request::Other);
    f.session.start(300000);
    QCOMPARE(owner.cyclesStarted, 0);
    QVERIFY(!f.session.pollTimer()->isActive());

    f.session.requestEnded();
    QCOMPARE(owner.cyclesStarted, 1);
    QVERIFY(f.session.isRequestRunning());
    f.session.requestEnded();
    QVERIFY(f.session.pollTimer()->isActive());
}

void tst_RecordingSession::timerArmedAgainWhenNoCycleCanStart()
{
    SessionFixture f(m_sim.baseUrl());
    Owner owner(&f.session);
    owner.startsCycles = false;
    f.session.start(60000);
    QCOMPARE(owner.cyclesStarted, 1);
    QVERIFY(f.session.pollTimer()->isActive());

    // Through the timer itself, without a wall-clock wait worth the name.
    owner.startsCycles = true;
    f.session.setInterval(1);
    QTRY_COMPARE(owner.cyclesStarted, 2);
    QVERIFY(!f.session.pollTimer()->isActive());
}

// Another process records into the database: no tick starts a cycle until it has ended, and then
// polling goes on by itself.
void tst_RecordingSession::lockHeldElsewhereStopsCyclesUntilFreed()
{
    SessionFixture f(m_sim.baseUrl());
    Owner owner(&f.session);
    f.session.setLockIntervals(1, 1);
    QSignalSpy heldElsewhere(&f.session, &RecordingSession::lockHeldElsewhere);
    QSignalSpy regained(&f.session, &RecordingSession::lockRegained);
    QSignalSpy looks(f.session.lockTimer(), &QTimer::timeout);
    const QString dbPath = f.dir.filePath(QStringLiteral("EnergyLog.db"));
    // The other poller's lock, as QLockFile writes it; the holder is this process.
    QLockFile other(dbPath + QStringLiteral(".lock"));
    QVERIFY(other.tryLock(0));

    f.session.watchLock(dbPath);
    QVERIFY(!f.session.isPollingAllowed());
    QCOMPARE(heldElsewhere.count(), 1);
    QCOMPARE(heldElsewhere.at(0).at(0).toLongLong(), QCoreApplication::applicationPid());

    f.session.start(60000);
    f.session.tick();
    QTRY_VERIFY(looks.count() >= 3);
    f.session.watchLock(dbPath);
    QCOMPARE(owner.cyclesStarted, 0);
    QVERIFY(!f.session.pollTimer()->isActive());
    QCOMPARE(heldElsewhere.count(), 1);
    QVERIFY(regained.isEmpty());

    other.unlock();
    QTRY_COMPARE(regained.count(), 1);
    QVERIFY(f.session.isPollingAllowed());
    QVERIFY(f.session.databaseLock().isLocked());
    QVERIFY(!f.session.lockTimer()->isActive());
    QCOMPARE(owner.cyclesStarted, 1);

    // Now the session holds it, and the other poller is refused.
    QVERIFY(!other.tryLock(0));
    f.session.releaseLock();
    QVERIFY(other.tryLock(0));
}

void tst_RecordingSession::lockPathThatIsNoFileReportedOnce_data()
{
    QTest::addColumn<bool>("watching");
    QTest::newRow("watched by a window") << true;
    QTest::newRow("taken by a --once run") << false;
}

// Nobody removes a folder at the lock's path by itself: said once, however often the session looks.
void tst_RecordingSession::lockPathThatIsNoFileReportedOnce()
{
    QFETCH(bool, watching);
    SessionFixture f(m_sim.baseUrl());
    Owner owner(&f.session);
    f.session.setLockIntervals(1, 1);
    QStringList unusable;
    QObject::connect(&f.session, &RecordingSession::lockUnusable, &f.log,
                     [&](const Error &error) { unusable.append(error.message); });
    QSignalSpy heldElsewhere(&f.session, &RecordingSession::lockHeldElsewhere);
    QSignalSpy regained(&f.session, &RecordingSession::lockRegained);
    QSignalSpy looks(f.session.lockTimer(), &QTimer::timeout);
    const QString dbPath = f.dir.filePath(QStringLiteral("EnergyLog.db"));
    const QString lockPath = dbPath + QStringLiteral(".lock");
    QVERIFY(QDir().mkdir(lockPath));

    if (watching)
        f.session.watchLock(dbPath);
    else
        QVERIFY(!f.session.takeLock(dbPath, RecordingSession::OnceLockWaitMs));
    QCOMPARE(unusable.count(), 1);
    QVERIFY2(unusable.at(0).contains(lockPath + QStringLiteral(" is not a lock file")),
             qPrintable(unusable.at(0)));
    QCOMPARE(f.session.databaseLock().failure(), DatabaseLock::Failure::NotAFile);
    QVERIFY(!f.session.isPollingAllowed());
    f.session.start(60000);
    QCOMPARE(owner.cyclesStarted, 0);

    if (!watching) {
        // No wait helps: the run ends at once.
        QVERIFY(!f.session.lockTimer()->isActive());
        QVERIFY(heldElsewhere.isEmpty());
        return;
    }
    QTRY_VERIFY(looks.count() >= 3);
    QCOMPARE(unusable.count(), 1);
    QVERIFY(heldElsewhere.isEmpty());
    QVERIFY(QDir().rmdir(lockPath));
    QTRY_COMPARE(regained.count(), 1);
    QVERIFY(QFileInfo(lockPath).isFile());
    QCOMPARE(owner.cyclesStarted, 1);
}

void tst_RecordingSession::takeLockWaitsQuietlyForAnotherPoller_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("freed");
    QTest::newRow("looping: no wait") << 0 << false;
    QTest::newRow("--once: freed in the wait") << int(RecordingSession::OnceLockWaitMs) << true;
    QTest::newRow("--once: the wait is over") << int(RecordingSession::OnceLockWaitMs) << false;
}

// Cron runs that overlap take turns; a poller that keeps the lock still refuses the run, and only
// the end of the wait says so.
void tst_RecordingSession::takeLockWaitsQuietlyForAnotherPoller()
{
    QFETCH(int, waitMs);
    QFETCH(bool, freed);
    SessionFixture f(m_sim.baseUrl());
    ManualClock clock;
    f.session.setClock(&clock);
    f.session.setLockIntervals(RecordingSession::PollLockCheckMs, 1);
    QSignalSpy heldElsewhere(&f.session, &RecordingSession::lockHeldElsewhere);
    QSignalSpy regained(&f.session, &RecordingSession::lockRegained);
    QSignalSpy unusable(&f.session, &RecordingSession::lockUnusable);
    QSignalSpy looks(f.session.lockTimer(), &QTimer::timeout);
    const QString dbPath = f.dir.filePath(QStringLiteral("EnergyLog.db"));
    QLockFile other(dbPath + QStringLiteral(".lock"));
    QVERIFY(other.tryLock(0));

    QVERIFY(!f.session.takeLock(dbPath, waitMs));
    QVERIFY(!f.session.isPollingAllowed());
    if (waitMs == 0) {
        QCOMPARE(heldElsewhere.count(), 1);
        QCOMPARE(heldElsewhere.at(0).at(0).toLongLong(), QCoreApplication::applicationPid());
        QVERIFY(!f.session.lockTimer()->isActive());
        return;
    }
    QTRY_VERIFY(looks.count() >= 3);
    QVERIFY(heldElsewhere.isEmpty());
    if (freed) {
        other.unlock();
        QTRY_COMPARE(regained.count(), 1);
        QVERIFY(f.session.databaseLock().isLocked());
        QVERIFY(f.session.isPollingAllowed());
        QVERIFY(f.session.takeLock(dbPath, waitMs));
    } else {
        clock.at = clock.at.addMSecs(waitMs - 1);
        const qsizetype looked = looks.count();
        QTRY_VERIFY(looks.count() > looked + 1);
        QVERIFY(heldElsewhere.isEmpty());
        clock.at = clock.at.addMSecs(1);
        QTRY_COMPARE(heldElsewhere.count(), 1);
        QCOMPARE(heldElsewhere.at(0).at(0).toLongLong(), QCoreApplication::applicationPid());
        QVERIFY(!f.session.lockTimer()->isActive());
        QVERIFY(regained.isEmpty());
    }
    QVERIFY(unusable.isEmpty());
}

QTEST_GUILESS_MAIN(tst_RecordingSession)
#include "tst_recordingsession.moc"

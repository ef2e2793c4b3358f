/*
 * Drives a FritzClient through logins, blocked logins, idle sessions and 403 answers, with a
 * simulated router process on the other side. Each test gets a router reset to its start state, a
 * new client and a new probe that collects what the client reports. A request is started and
 * finished through run(), then the client's view (signals, probe lists, log) is compared with the
 * router's own counters. Two clocks are involved: the client reads m_nowMs, while the router keeps
 * its own block time, so a test that lets a block expire has to move both.
 */
#include "fritz/FritzClient.h"
#include "fritz/RequestText.h"
#include "support/ClientProbe.h"
#include "support/SimProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

namespace {

// Both paths serve as keys into the router's request counters, and SwitchPage also selects the
// page that gets the injected 403s. A spelling that differs from the router's would simply count
// as 0.
const QString LoginPage = QStringLiteral("login_sid.lua");
const QString SwitchPage = QStringLiteral("webservices/homeautoswitch.lua");

} // namespace

// The login's block time, the session kept across requests and checked when idle, and the one
// retry after a 403, against the simulated router; the client's clock is stepped by the test.
class tst_FritzSession : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these four by name: the first two once around the whole run, the other two
    // around each test function and around each data row.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void wrongThenRightPasswordWaitsOutTheBlockTime();
    void blockReportedByTheFirstAnswerIsHonoured();
    void requestWhileBlockedSendsNothing_data();
    void requestWhileBlockedSendsNothing();
    void newPasswordForgetsTheRejectionButNotTheBlock();
    void idleSessionIsCheckedBeforeUse_data();
    void idleSessionIsCheckedBeforeUse();
    void forbiddenCommandLogsInAndRetriesOnce_data();
    void forbiddenCommandLogsInAndRetriesOnce();

private:
    QJsonObject stats() const;
    int requests(const QString &path) const;
    int statsNumber(const char *name) const;
    // The router's own block time passes (the test does not wait for it in real time).
    void routerBlockEnds();
    // True does not mean that the command succeeded: rejected and blocked logins pass through here
    // with true as well. The outcome has to be read from the probe.
    bool run(const std::function<FritzReply *()> &start) { return m_probe->finish(start()); }

    SimProcess *m_sim = nullptr;
    FritzClient *m_client = nullptr;
    ClientProbe *m_probe = nullptr;
    // Not set back between tests, so the time only grows; the tests rely on differences and not on
    // the start value.
    qint64 m_nowMs = 1000000;
};

void tst_FritzSession::initTestCase()
{
    m_sim = new SimProcess;
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

void tst_FritzSession::cleanupTestCase()
{
    delete m_sim;
}

void tst_FritzSession::init()
{
    // The tests compare absolute counts, such as two login page requests, so the counters and any
    // block left by the previous test or row have to go first.
    QCOMPARE(m_sim->control(QStringLiteral("reset")), QStringLiteral("OK"));
    m_client = new FritzClient;
    m_client->setLogLevel(3);
    m_client->setUsername(QStringLiteral("admin"));
    m_client->setPassword(QStringLiteral("secret"));
    m_client->setBaseUrl(m_sim->baseUrl());
    // Block time and idle time are measured with this clock, so eleven idle minutes cost no
    // waiting. The lambda reads the member at each call, so a later change of m_nowMs takes effect
    // at once.
    m_client->setMonotonicClock([this] { return m_nowMs; });
    m_probe = new ClientProbe(m_client);
}

void tst_FritzSession::cleanup()
{
    QVERIFY(!m_client->isBusy());
    // The probe was built on the client, so it goes first.
    delete m_probe;
    delete m_client;
    m_probe = nullptr;
    m_client = nullptr;
}

QJsonObject tst_FritzSession::stats() const
{
    // Asks the router afresh at each call, so a comparison of before and after needs a saved copy
    // of the first answer.
    return QJsonDocument::fromJson(m_sim->control(QStringLiteral("stats")).toUtf8()).object();
}

int tst_FritzSession::requests(const QString &path) const
{
    // A page that was never requested has no entry and reads as 0, which the checks for "nothing
    // sent" depend on.
    return stats().value(QStringLiteral("requests")).toObject().value(path).toInt();
}

int tst_FritzSession::statsNumber(const char *name) const
{
    return stats().value(QLatin1String(name)).toInt();
}

void tst_FritzSession::routerBlockEnds()
{
    // This ends the block on the router's side only. The client keeps its own count and still
    // refuses until m_nowMs has moved far enough.
    QCOMPARE(m_sim->control(QStringLiteral("blocktime"), {{QStringLiteral("sec"), QStringLiteral("0")}}),
             QStringLiteral("OK"));
}

void tst_FritzSession::wrongThenRightPasswordWaitsOutTheBlockTime()
{
    QSignalSpy rejected(m_client, &FritzClient::loginRejected);
    QSignalSpy succeeded(m_client, &FritzClient::loginSucceeded);
    m_client->setPassword(QStringLiteral("wrong"));
    QVERIFY(run([&] { return m_client->requestDeviceList(); }));
    // One attempt, not repeated within the request; the router's block time is reported.
    QCOMPARE(statsNumber("failedLogins"), 1);
    // A login takes two requests, one for the challenge and one for the response. The other counts
    // of this page build on that pair.
    QCOMPARE(requests(LoginPage), 2);
    QCOMPARE(requests(SwitchPage), 0);
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(rejected.first().first().toInt(), 1);
    // Exactly 1000, because the clock has not moved since the rejection.
    QCOMPARE(m_client->loginBlockedForMs(), 1000);

    // The right password, but the block time has not passed: nothing goes to the router.
    m_client->setPassword(QStringLiteral("secret"));
    // One millisecond of the 1000 is left. The message below still says 1 s, so the remaining time
    // is rounded up and never shown as 0 s.
    m_nowMs += 999;
    QVERIFY(run([&] { return m_client->requestLogin(); }));
    QCOMPARE(requests(LoginPage), 2);
    QCOMPARE(m_probe->failures.size(), 1);
    QCOMPARE(m_probe->failures.first().kind, ErrorKind::LoginBlocked);
    QCOMPARE(m_probe->failures.first().message,
             QStringLiteral("The router blocks logins after failed ones. It accepts the next login in 1 s."));

    // At exactly 1000 ms the block counts as over for the client.
    m_nowMs += 1;
    routerBlockEnds();
    QVERIFY(run([&] { return m_client->requestLogin(); }));
    // One entry only: neither the rejected device list request nor the blocked login added one.
    QCOMPARE(m_probe->logins, QList<bool>{true});
    QVERIFY(m_client->hasSession());
    QCOMPARE(succeeded.count(), 1);
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(statsNumber("logins"), 1);
    // No attempt ever met the router's block.
    QCOMPARE(statsNumber("blockedLogins"), 0);
}

void tst_FritzSession::blockReportedByTheFirstAnswerIsHonoured()
{
    // Another program's failures have blocked the router for a while.
    QCOMPARE(m_sim->control(QStringLiteral("blocktime"), {{QStringLiteral("sec"), QStringLiteral("30")}}),
             QStringLiteral("OK"));
    QSignalSpy rejected(m_client, &FritzClient::loginRejected);
    QVERIFY(run([&] { return m_client->requestLogin(); }));
    // The challenge was asked for, the response never sent.
    QCOMPARE(requests(LoginPage), 1);
    QCOMPARE(statsNumber("blockedLogins"), 0);
    QCOMPARE(m_probe->failures.size(), 1);
    QCOMPARE(m_probe->failures.first().kind, ErrorKind::LoginBlocked);
    // The leading space keeps a text such as "130 s" from matching.
    QVERIFY2(m_probe->failures.first().message.contains(QStringLiteral(" 30 s")),
             qPrintable(m_probe->failures.first().message));
    // No password was judged, so a block alone must not be reported as a rejection.
    QCOMPARE(rejected.count(), 0);
    QVERIFY(m_client->loginBlockedForMs() > 29000);

    // More than 29000 ms were left, so the client must still refuse, and the login page count
    // stays at 1.
    m_nowMs += 29000;
    QVERIFY(run([&] { return m_client->requestDeviceList(); }));
    QCOMPARE(requests(LoginPage), 1);

    m_nowMs += 1000;
    routerBlockEnds();
    QVERIFY(run([&] { return m_client->requestDeviceList(); }));
    QCOMPARE(m_probe->deviceLists.size(), 1);
    QVERIFY(!m_probe->deviceLists.first().isEmpty());
}

void tst_FritzSession::requestWhileBlockedSendsNothing_data()
{
    // An index into the commands list of the test function; rows and list have to keep the same
    // order.
    QTest::addColumn<int>("command");
    QTest::newRow("requestLogin") << 0;
    QTest::newRow("requestDeviceList") << 1;
    QTest::newRow("requestDeviceListEx") << 2;
    QTest::newRow("requestEnergyStats") << 3;
    QTest::newRow("requestTemperature") << 4;
    QTest::newRow("requestSwitchList") << 5;
    QTest::newRow("requestSwitchPower") << 6;
}

void tst_FritzSession::requestWhileBlockedSendsNothing()
{
    QFETCH(int, command);
    m_client->setPassword(QStringLiteral("wrong"));
    QVERIFY(run([&] { return m_client->requestLogin(); }));
    // A rejected requestLogin is reported as a login with the result false and not as a failure,
    // so failures is still empty before the command under test.
    QCOMPARE(m_probe->logins, QList<bool>{false});
    const QJsonObject before = stats();
    m_probe->log.clear();
    const int finishedBefore = m_probe->finished;

    const QString ain = QStringLiteral("08761 0000434");
    const QList<std::function<FritzReply *()>> commands = {
        [&] { return m_client->requestLogin(); },          [&] { return m_client->requestDeviceList(); },
        [&] { return m_client->requestDeviceListEx(); },   [&] { return m_client->requestEnergyStats(16); },
        [&] { return m_client->requestTemperature(ain); }, [&] { return m_client->requestSwitchList(); },
        [&] { return m_client->requestSwitchPower(ain); },
    };
    QVERIFY(run(commands.at(command)));

    // A command that is never sent must still finish, and exactly once.
    QCOMPARE(m_probe->finished, finishedBefore + 1);
    QCOMPARE(m_probe->failures.size(), 1);
    QCOMPARE(m_probe->failures.first().kind, ErrorKind::LoginBlocked);
    QCOMPARE(m_probe->failures.first().message,
             QStringLiteral("The router rejected the user name or password. "
                            "It accepts the next login in 1 s."));
    // Not a single request reached the router.
    QCOMPARE(stats().value(QStringLiteral("requests")), before.value(QStringLiteral("requests")));
    // The blocked command must not add a second false, not even in the requestLogin row.
    QCOMPARE(m_probe->logins, QList<bool>{false});
}

void tst_FritzSession::newPasswordForgetsTheRejectionButNotTheBlock()
{
    QSignalSpy rejected(m_client, &FritzClient::loginRejected);
    m_client->setPassword(QStringLiteral("wrong"));
    QVERIFY(run([&] { return m_client->requestLogin(); }));
    QCOMPARE(rejected.count(), 1);
    // The same text again is no new password.
    m_client->setPassword(QStringLiteral("wrong"));
    // The clock stands still throughout this test, so the 1 s block holds for each attempt after
    // the first.
    QVERIFY(run([&] { return m_client->requestLogin(); }));
    QVERIFY(m_probe->failures.last().message.startsWith(QStringLiteral("The router rejected")));

    m_client->setPassword(QStringLiteral("secret"));
    QVERIFY(run([&] { return m_client->requestLogin(); }));
    QCOMPARE(m_probe->failures.last().kind, ErrorKind::LoginBlocked);
    QVERIFY2(!m_probe->failures.last().message.contains(QStringLiteral("rejected")),
             qPrintable(m_probe->failures.last().message));
    // Both requests belong to the first login; the two later attempts stayed in the client.
    QCOMPARE(requests(LoginPage), 2);
    QCOMPARE(rejected.count(), 1);
}

void tst_FritzSession::idleSessionIsCheckedBeforeUse_data()
{
    QTest::addColumn<qint64>("idleMs");
    QTest::addColumn<bool>("reboot");
    QTest::addColumn<int>("loginPageRequests"); // after the first login's two
    QTest::addColumn<int>("logins");
    QTest::newRow("used a minute ago") << qint64(60 * 1000) << false << 0 << 1;
    QTest::newRow("idle 11 minutes, session alive") << qint64(11 * 60 * 1000) << false << 1 << 1;
    // The check's answer carries the challenge: one request more for the response only.
    QTest::newRow("idle 11 minutes, router rebooted") << qint64(11 * 60 * 1000) << true << 2 << 2;
}

void tst_FritzSession::idleSessionIsCheckedBeforeUse()
{
    QFETCH(qint64, idleMs);
    QFETCH(bool, reboot);
    QFETCH(int, loginPageRequests);
    QFETCH(int, logins);
    // The rows assume that the default limit lies between their 1 and 11 minutes.
    QCOMPARE(m_client->sessionIdleLimit(), FritzClient::DefaultSessionIdleLimitMs);
    QVERIFY(run([&] { return m_client->requestDeviceList(); }));
    QCOMPARE(requests(LoginPage), 2);
    const QString firstSid = m_client->session().sid;
    if (reboot)
        QCOMPARE(m_sim->control(QStringLiteral("reboot")), QStringLiteral("OK"));
    m_nowMs += idleMs;

    QVERIFY(run([&] { return m_client->requestDeviceList(); }));
    QCOMPARE(m_probe->deviceLists.size(), 2);
    QVERIFY(!m_probe->deviceLists.last().isEmpty());
    QVERIFY(m_probe->failures.isEmpty());
    QCOMPARE(requests(LoginPage), 2 + loginPageRequests);
    QCOMPARE(statsNumber("logins"), logins);
    // The lost session has to be noticed by the check on the login page, not by a 403 to the
    // command. That is also why the switch page sees just two requests, one for each device list.
    QCOMPARE(statsNumber("forbidden"), 0);
    QCOMPARE(requests(SwitchPage), 2);
    QCOMPARE(m_client->session().sid != firstSid, reboot);
    QVERIFY(!m_probe->logText().contains(QStringLiteral("Session-ID invalid")));
    QVERIFY(!m_probe->logText().contains(firstSid));

    // The session was used just now: the next command goes straight on.
    m_nowMs += 1000;
    // Counted from the first login, 661 s would have passed in the 11 minute rows and another
    // check would be due. The unchanged count shows that use restarts the idle time.
    QVERIFY(run([&] { return m_client->requestSwitchList(); }));
    QCOMPARE(requests(LoginPage), 2 + loginPageRequests);
}

void tst_FritzSession::forbiddenCommandLogsInAndRetriesOnce_data()
{
    QTest::addColumn<int>("forbiddenAnswers"); // injected 403s of the device list page
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<int>("switchPageRequests");
    // Both rows expect the first request and one retry. With five 403s waiting, a client that kept
    // trying would exceed 2.
    QTest::newRow("one 403") << 1 << true << 2;
    QTest::newRow("403 again after the new login") << 5 << false << 2;
}

void tst_FritzSession::forbiddenCommandLogsInAndRetriesOnce()
{
    QFETCH(int, forbiddenAnswers);
    QFETCH(bool, delivered);
    QFETCH(int, switchPageRequests);
    // Logs in beforehand, so that the 403 meets a command sent with a valid session. The fault
    // covers the switch page only, which lets the new login succeed.
    QVERIFY(run([&] { return m_client->requestLogin(); }));
    QCOMPARE(m_sim->control(QStringLiteral("fault"),
                            {{QStringLiteral("status"), QStringLiteral("403")},
                             {QStringLiteral("count"), QString::number(forbiddenAnswers)},
                             {QStringLiteral("path"), SwitchPage}}),
             QStringLiteral("OK"));
    m_probe->log.clear();

    QVERIFY(run([&] { return m_client->requestDeviceList(); }));
    QCOMPARE(requests(SwitchPage), switchPageRequests);
    // One new login, and no more.
    QCOMPARE(statsNumber("logins"), 2);
    QCOMPARE(requests(LoginPage), 4);
    // Without a list the reader's error tells why.
    QCOMPARE(m_probe->deviceLists.size() == 1 && !m_probe->deviceLists.first().isEmpty(), delivered);
    QCOMPARE(m_probe->failures.isEmpty(), delivered);
    QCOMPARE(m_client->hasSession(), delivered);
    const QString retry =
        QStringLiteral("  ProtocolError - Session-ID invalid or user not authorized! SID=") +
        RequestText::secretMask() + QStringLiteral("\r\n  Retry to request new SID...");
    // The line is logged for each 403, including the last one that is not retried: 2 - 1 = 1 when
    // the retry delivers, 2 - 0 = 2 when it fails as well. The expected text holds the mask in
    // place of the session ID.
    QCOMPARE(m_probe->lines().count(retry), switchPageRequests - (delivered ? 1 : 0));
}

// The Q_OBJECT class lives in this .cpp file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(tst_FritzSession)
#include "tst_fritzsession.moc"

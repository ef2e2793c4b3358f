/*
 * Drives a FritzClient against a simulated router and checks its login session, its transport and
 * the lines it logs. init() resets the simulator and builds a client with a ClientProbe attached;
 * a test then sets up a condition through the simulator's control calls, starts a request and lets
 * the probe wait for the reply. The probe collects results, failures and log lines, while the
 * simulator's statistics tell what reached the router. A refused login or a transport error ends
 * as false in logins, whereas a missing credential or an unreadable answer ends as a failure.
 */
#include "fritz/FritzClient.h"
#include "fritz/RequestText.h"
#include "support/ClientProbe.h"
#include "support/SimProcess.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port on 127.0.0.1 whose queue of connections is full, so that a connection to it never
// completes: the kernel drops further attempts while nobody accepts the one waiting.
class FullListener
{
public:
    // Opens a listener, then connects a socket of its own that nobody accepts. Any step that fails
    // returns with m_port still 0, which the user of the class has to check before taking the
    // port.
    FullListener()
    {
        // The zeroed structure leaves the port at 0, which lets the kernel choose a free one;
        // getsockname() below reads back which one it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            listen(m_listener, 0) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        // This connection fills the queue, so it has to stay open for as long as the port is in
        // use.
        m_filler = socket(AF_INET, SOCK_STREAM, 0);
        if (m_filler >= 0 && ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), size) == 0)
            m_port = ntohs(address.sin_port);
    }
    // Closes whichever sockets were opened, also after a constructor that gave up halfway; -1
    // marks one that never was.
    ~FullListener()
    {
        if (m_filler >= 0)
            close(m_filler);
        if (m_listener >= 0)
            close(m_listener);
    }
    // A copy would hold the same descriptors and close them a second time, by when the numbers
    // could belong to other sockets.
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;

    // 0 when the port could not be set up.
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

} // namespace

// Session, transport and log of the router client object, against the simulated router.
class tst_FritzClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // log
    void logLevelFilters_data();
    void logLevelFilters();
    void logWithoutReceiverDropsLines();
    void requestLinesArriveInOrderOnClientThreadBeforeResult();

    // credentials
    void emptyUserNameFails();
    void emptyPasswordNeedsPasswordAtOnce();
    void blankPasswordWithoutUserNameFailsOnUserName();
    void passwordIsUsedAsEntered();
    void passwordIsNotNeededWithoutLogin();

    // session
    void firstLoginStoresSession();
    void storedSessionIsReused();
    void clearedSessionLogsInAnew();
    void routerWithoutLoginNeedsOneRequest();
    void lowHomeAutoRightStillLogsIn();
    void wrongPasswordFails();
    void loginAnswersTheRoutersMethod_data();
    void loginAnswersTheRoutersMethod();
    void forbiddenClearsSessionAndNextLoginIsFresh();
    void emptyFullLoginAnswerFails();
    void malformedFirstLoginAnswerFails();
    void logOutWithoutSessionSendsNothing();
    void logOutEndsSession();
    void emptyLogOutAnswerFails();
    void hostileLoginAnswers_data();
    void hostileLoginAnswers();
    void sessionIdNeverLoggedInAnySpelling_data();
    void sessionIdNeverLoggedInAnySpelling();

    // transport
    void unreachableRouterFailsLogin();
    void statusHandling_data();
    void statusHandling();
    void answerIsLoggedWithUrlTimeAndStatus();
    void timeoutFailsRequest();
    void abortEndsDelayedRequest();
    void secretsNeverLoggedInClear();
    void baseUrlWithoutSchemeReachesRouter();
    void limitThatEndedRequestIsLogged_data();
    void limitThatEndedRequestIsLogged();
    void redirects_data();
    void redirects();
    void longAnswerIsCutInLog_data();
    void longAnswerIsCutInLog();

    // one request at a time, on its own copy of the settings
    void settingsChangedDuringRequestApplyToTheNext_data();
    void settingsChangedDuringRequestApplyToTheNext();
    void destroyingClientDuringRequestEndsCleanly();

private:
    // The simulator's counters, asked for anew on each call, so a test can poll them while a
    // request is under way.
    QJsonObject stats();
    int requestCount(const QString &path);
    int loginCount();
    // The next answer to path (every page when empty) is these bytes.
    void serveOnce(const QByteArray &body, const QString &path = QString());
    QString exceptionLine(const QString &message) const;

    // One simulator serves the whole run, and init() resets it, so that a fault left by one test
    // does not reach the next.
    SimProcess *m_sim = nullptr;
    QTemporaryDir m_dir;
    // Client and probe are made anew for each test and deleted in cleanup(), so session, settings
    // and log start fresh.
    FritzClient *m_client = nullptr;
    ClientProbe *m_probe = nullptr;
};

const QString LoginPage = QStringLiteral("login_sid.lua");
const QString SwitchPage = QStringLiteral("webservices/homeautoswitch.lua");

// Qt Test runs no test functions when this one fails, so they can rely on a running simulator.
void tst_FritzClient::initTestCase()
{
    m_sim = new SimProcess;
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

void tst_FritzClient::cleanupTestCase()
{
    delete m_sim;
}

// Sets up the state that the tests take for granted: a reset simulator whose counts start at 0,
// the right credentials, and a client without a session that logs at level 3.
void tst_FritzClient::init()
{
    QCOMPARE(m_sim->control(QStringLiteral("reset")), QStringLiteral("OK"));
    m_client = new FritzClient;
    // Checks the default level before the next line raises it to 3, which the tests need to see
    // the lines of the most detailed level.
    QCOMPARE(m_client->logLevel(), 2);
    m_client->setLogLevel(3);
    m_client->setUsername(QStringLiteral("admin"));
    m_client->setPassword(QStringLiteral("secret"));
    m_client->setBaseUrl(m_sim->baseUrl());
    m_probe = new ClientProbe(m_client);
}

// The client must be idle after each test, so a test that leaves a request running fails here. The
// probe was built on the client and therefore goes first. The pointers are cleared so that a later
// init() that stops early does not lead to a second delete.
void tst_FritzClient::cleanup()
{
    if (m_client)
        QVERIFY(!m_client->isBusy());
    delete m_probe;
    m_probe = nullptr;
    delete m_client;
    m_client = nullptr;
}

// Text that is not JSON gives an empty object, from which the counters below read 0.
QJsonObject tst_FritzClient::stats()
{
    return QJsonDocument::fromJson(m_sim->control(QStringLiteral("stats")).toUtf8()).object();
}

// A page that was never asked for has no entry, and toInt() then gives 0, so a test can compare
// with 0 to show that nothing was sent.
int tst_FritzClient::requestCount(const QString &path)
{
    return stats().value(QStringLiteral("requests")).toObject().value(path).toInt();
}

int tst_FritzClient::loginCount()
{
    return stats().value(QStringLiteral("logins")).toInt();
}

// Hands the simulator the bytes as a file name instead of as a parameter, which allows bodies of
// many megabytes. A failed check in here is recorded but returns from this helper alone; the
// calling test goes on.
void tst_FritzClient::serveOnce(const QByteArray &body, const QString &path)
{
    QVERIFY(m_dir.isValid());
    QFile file(m_dir.filePath(QStringLiteral("answer")));
    // The same file is used again for each body, so Truncate has to remove what a longer one
    // before it left.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(body), body.size());
    // Closed before the control call, so that the bytes are written out by the time the simulator
    // opens the file.
    file.close();
    QList<QPair<QString, QString>> query = {{QStringLiteral("file"), file.fileName()}};
    if (!path.isEmpty())
        query.append({QStringLiteral("path"), path});
    QCOMPARE(m_sim->control(QStringLiteral("body"), query), QStringLiteral("OK"));
}

// The log entry for a request that failed in transport. It is a single entry of the log although
// it holds line breaks, and it ends in a blank after "Params=", so tests compare it as a whole.
QString tst_FritzClient::exceptionLine(const QString &message) const
{
    return QStringLiteral("Exception in SendRequest() - ETransportError - ") + message +
           QStringLiteral("\r\nBaseUrl= ") + m_sim->baseUrl() +
           QStringLiteral("\r\nParamCount= 0\r\nParams= ");
}

// ---------------------------------------------------------------------------------------------

void tst_FritzClient::logLevelFilters_data()
{
    // A line is kept when its own level is not above the client's: level 1 keeps those of levels 0
    // and 1, and -1 drops even errors.
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("negative") << -1 << QStringList();
    QTest::newRow("errors") << 0 << QStringList{QStringLiteral("e")};
    QTest::newRow("info") << 1 << QStringList{QStringLiteral("e"), QStringLiteral("i")};
    QTest::newRow("all") << 3
                         << QStringList{QStringLiteral("e"), QStringLiteral("i"), QStringLiteral("d"),
                                        QStringLiteral("a")};
}

void tst_FritzClient::logLevelFilters()
{
    QFETCH(int, level);
    QFETCH(QStringList, kept);
    // Replaces the 3 that init() has set. The lines are written directly, without a request, so
    // the log holds nothing else.
    m_client->setLogLevel(level);
    QCOMPARE(m_client->logLevel(), level);
    m_client->writeLog(QStringLiteral("e"), 0);
    m_client->writeLog(QStringLiteral("i"), 1);
    m_client->writeLog(QStringLiteral("d"), 2);
    m_client->writeLog(QStringLiteral("a"), 3);
    QCOMPARE(m_probe->lines(), kept);
}

void tst_FritzClient::logWithoutReceiverDropsLines()
{
    // A client of its own, since init() has already attached a probe to m_client.
    FritzClient client;
    client.writeLog(QStringLiteral("lost"), 0);
    TextLog log;
    connect(&client, &FritzClient::logLine, &log, &TextLog::add);
    // Delivers anything that might have been queued for the new receiver. A count of 0 afterwards
    // shows that the line was dropped when it was written and not held back.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(log.count(), 0);
    client.writeLog(QStringLiteral("kept"), 0);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("kept")});
}

void tst_FritzClient::requestLinesArriveInOrderOnClientThreadBeforeResult()
{
    QList<QThread *> writers;
    connect(m_client, &FritzClient::logLine, this,
            [&writers](const QString &) { writers.append(QThread::currentThread()); });
    // Stays -1 if finished() never comes, which would differ from any number of lines.
    int linesAtResult = -1;
    FritzReply *reply = m_client->requestLogin();
    QVERIFY(reply);
    connect(reply, &FritzReply::finished, this,
            [this, &linesAtResult](const FritzResult &) { linesAtResult = m_probe->log.count(); });
    QVERIFY(m_probe->finish(reply));

    const QStringList lines = m_probe->lines();
    // The number of lines at the moment of the result equals the number at the end, so no line of
    // the request came after its result.
    QCOMPARE(linesAtResult, lines.size());
    QCOMPARE(writers.size(), lines.size());
    for (QThread *thread : std::as_const(writers))
        QCOMPARE(thread, QThread::currentThread());
    const QStringList order = {QStringLiteral("GetSID()"), QStringLiteral("BlockTime=0"),
                               QStringLiteral("GetSID() Reading user rights..."),
                               QStringLiteral("GetSID() RightHomeAuto=2"),
                               QStringLiteral("GetSid() Success!")};
    // indexOf() gives -1 for a line that is absent, and -1 is never above last, so the one check
    // in the loop catches both a missing line and one in the wrong place. Other lines may stand in
    // between.
    qsizetype last = -1;
    for (const QString &line : order) {
        const qsizetype at = lines.indexOf(line);
        QVERIFY2(at > last, qPrintable(line));
        last = at;
    }
}

// ---------------------------------------------------------------------------------------------

void tst_FritzClient::emptyUserNameFails()
{
    // A user name of blanks counts as empty. The error comes through the reply like any other
    // result, after the client has become idle, and no request goes out.
    m_client->setUsername(QStringLiteral("  "));
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->failures.size(), 1);
    QCOMPARE(m_probe->failures.at(0).kind, ErrorKind::General);
    QCOMPARE(m_probe->failures.at(0).message, QStringLiteral("Username empty!"));
    QVERIFY(m_probe->failures.at(0).onClientThread);
    QVERIFY(m_probe->logins.isEmpty());
    QCOMPARE(m_probe->finished, 1);
    QVERIFY(!m_probe->busyAtFinish);
    QCOMPARE(requestCount(LoginPage), 0);
}

// The missing password has an error kind of its own, which lets a caller tell it from other errors
// and ask for one. It is found before the first request, so the router sees nothing.
void tst_FritzClient::emptyPasswordNeedsPasswordAtOnce()
{
    m_client->setPassword(QString());
    QVERIFY(m_client->needsPassword());
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->failures.size(), 1);
    QCOMPARE(m_probe->failures.at(0).kind, ErrorKind::PasswordNeeded);
    QCOMPARE(m_probe->failures.at(0).message, QStringLiteral("Password empty!"));
    QVERIFY(!m_probe->busyAtFinish);
    QCOMPARE(requestCount(LoginPage), 0);
}

void tst_FritzClient::blankPasswordWithoutUserNameFailsOnUserName()
{
    // With both credentials missing the user name is reported, so it is checked before the
    // password. Blanks alone count as no password, yet the client keeps them as they were typed.
    m_client->setUsername(QString());
    m_client->setPassword(QStringLiteral("   "));
    QVERIFY(m_client->needsPassword());
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->failures.size(), 1);
    QCOMPARE(m_probe->failures.at(0).message, QStringLiteral("Username empty!"));
    QCOMPARE(m_client->password(), QStringLiteral("   "));
}

void tst_FritzClient::passwordIsUsedAsEntered()
{
    // The blanks around and inside belong to the password. A simulator of its own expects exactly
    // this text, so a client that trimmed it would be refused.
    SimProcess::Options options;
    options.password = QStringLiteral(" pass word ");
    SimProcess blanks(options);
    QVERIFY2(blanks.start(), qPrintable(blanks.errorString()));
    m_client->setBaseUrl(blanks.baseUrl());
    m_client->setPassword(QStringLiteral(" pass word "));
    QVERIFY(!m_client->needsPassword());
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, QList<bool>{true});
    QCOMPARE(m_client->password(), QStringLiteral(" pass word "));
}

void tst_FritzClient::passwordIsNotNeededWithoutLogin()
{
    // Only the login asks for the password: a logout without a session and a plain page get
    // through without one. The failed login leaves no entry in logins, and the same client can log
    // in once the password is set.
    m_client->setPassword(QString());
    QVERIFY(m_probe->finish(m_client->requestLogout()));
    QVERIFY(m_probe->finish(m_client->requestResource(LoginPage, {})));
    QVERIFY(m_probe->failures.isEmpty());
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->failures.size(), 1);
    QCOMPARE(m_probe->failures.at(0).kind, ErrorKind::PasswordNeeded);
    m_client->setPassword(QStringLiteral("secret"));
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, QList<bool>{true});
}

// ---------------------------------------------------------------------------------------------

void tst_FritzClient::firstLoginStoresSession()
{
    // The base case for the tests below: one login takes two requests to the login page, the first
    // to fetch the challenge and the second to send the response, while the simulator counts a
    // single login.
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, QList<bool>{true});
    QVERIFY(m_probe->failures.isEmpty());
    QVERIFY(RequestText::isSessionIdValid(m_client->session().sid));
    QCOMPARE(m_client->session().homeAutoRight, 2);
    QCOMPARE(m_client->session().blockTime, 0);
    QCOMPARE(requestCount(LoginPage), 2);
    QCOMPARE(loginCount(), 1);
    const QString log = m_probe->logText();
    QVERIFY(log.contains(QStringLiteral("GetSID()")));
    QVERIFY(log.contains(QStringLiteral("BlockTime=0")));
    QVERIFY(log.contains(QStringLiteral("GetSID() Reading user rights...")));
    QVERIFY(log.contains(QStringLiteral("GetSID() RightHomeAuto=2")));
    QVERIFY(log.contains(QStringLiteral("GetSid() Success!")));
    // The home automation right is 2 here; the warning belongs to lower rights, as
    // lowHomeAutoRightStillLogsIn() shows.
    QVERIFY(!log.contains(QStringLiteral("Missing user rights")));
    // The response carries the user name and the challenge's answer, in this order; the simulator
    // offers PBKDF2, whose answer goes to the version=2 page.
    const QString query = stats().value(QStringLiteral("lastQuery")).toObject().value(LoginPage).toString();
    QVERIFY2(query.startsWith(QStringLiteral("version=2&username=admin&response=")), qPrintable(query));
}

void tst_FritzClient::storedSessionIsReused()
{
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    const QString sid = m_client->session().sid;
    // Emptied so that the comparison below sees the lines of the second login alone.
    m_probe->log.clear();
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, (QList<bool>{true, true}));
    // Still the two requests of the first login: a stored session is taken without asking the
    // router.
    QCOMPARE(requestCount(LoginPage), 2);
    QCOMPARE(m_probe->lines(), QStringList{QStringLiteral("GetSid - Valid Sid in Level 1")});
    QCOMPARE(m_client->session().sid, sid);
}

void tst_FritzClient::clearedSessionLogsInAnew()
{
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    const QString sid = m_client->session().sid;
    // Forgets the session on the client's side only. The next login has to go through both
    // requests again, which the simulator counts as a second login and answers with another
    // session ID.
    m_client->clearSession();
    QVERIFY(m_client->session().sid.isEmpty());
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(loginCount(), 2);
    QVERIFY(RequestText::isSessionIdValid(m_client->session().sid));
    QVERIFY(m_client->session().sid != sid);
}

void tst_FritzClient::routerWithoutLoginNeedsOneRequest()
{
    QCOMPARE(m_sim->control(QStringLiteral("nologin"), {{QStringLiteral("on"), QStringLiteral("1")}}),
             QStringLiteral("OK"));
    // The first answer already carries a valid session ID, so the client stops after it and sends
    // no response to a challenge.
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, QList<bool>{true});
    QCOMPARE(requestCount(LoginPage), 1);
    QVERIFY(RequestText::isSessionIdValid(m_client->session().sid));
    QVERIFY(m_probe->lines().contains(QStringLiteral("GetSid() Valid SID in Level 2! Exit. ")));
    QVERIFY(m_probe->lines().contains(QStringLiteral("BlockTime=0")));
}

// A right of 1 instead of 2 is worth a warning in the log, but the login still counts as
// successful and the session keeps the right it was given.
void tst_FritzClient::lowHomeAutoRightStillLogsIn()
{
    m_sim->control(QStringLiteral("rights"), {{QStringLiteral("homeauto"), QStringLiteral("1")}});
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, QList<bool>{true});
    QCOMPARE(m_client->session().homeAutoRight, 1);
    QVERIFY(m_probe->lines().contains(
        QStringLiteral("GetSid() Missing user rights for accessing home automation!")));
}

// A refused login is an ordinary result, false in logins, and not a failure. The session is left
// empty and its right is -1, which keeps "unknown" apart from a right of 0.
void tst_FritzClient::wrongPasswordFails()
{
    m_client->setPassword(QStringLiteral("wrong"));
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, QList<bool>{false});
    QVERIFY(m_probe->failures.isEmpty());
    QVERIFY(m_client->session().sid.isEmpty());
    QCOMPARE(m_client->session().homeAutoRight, -1);
    // The line break at the end belongs to the entry; contains() compares whole entries, so the
    // text has to match to the last character.
    QVERIFY(m_probe->lines().contains(QStringLiteral("GetSid() Sid invalid! Wrong user/password?\r\n")));
    QVERIFY(m_probe->lines().contains(
        QStringLiteral("GetSid() Missing user rights for accessing home automation!")));
}

// The wrong password differs from the right one in the case of one letter, so the rows also show
// that case counts in both methods.
void tst_FritzClient::loginAnswersTheRoutersMethod_data()
{
    QTest::addColumn<QString>("mode"); // the simulator's --login
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("method");
    QTest::newRow("pbkdf2, right password")
        << QStringLiteral("pbkdf2") << QStringLiteral("secret") << true << QStringLiteral("PBKDF2");
    QTest::newRow("pbkdf2, wrong password")
        << QStringLiteral("pbkdf2") << QStringLiteral("Secret") << false << QStringLiteral("PBKDF2");
    QTest::newRow("md5, right password")
        << QStringLiteral("md5") << QStringLiteral("secret") << true << QStringLiteral("MD5");
    QTest::newRow("md5, wrong password")
        << QStringLiteral("md5") << QStringLiteral("Secret") << false << QStringLiteral("MD5");
    // A router that knows both hands out PBKDF2 to the client's version=2.
    QTest::newRow("both, right password")
        << QStringLiteral("both") << QStringLiteral("secret") << true << QStringLiteral("PBKDF2");
    QTest::newRow("both, wrong password")
        << QStringLiteral("both") << QStringLiteral("Secret") << false << QStringLiteral("PBKDF2");
}

// Checks the login from three sides: the result the client reports, the query that the simulator
// received, and the log, which must name the method but hide the answer. The expected response is
// worked out again here from the challenge found in the log.
void tst_FritzClient::loginAnswersTheRoutersMethod()
{
    QFETCH(QString, mode);
    QFETCH(QString, password);
    QFETCH(bool, succeeds);
    QFETCH(QString, method);
    SimProcess::Options options;
    // The method is chosen when the simulator starts, so each row needs one of its own instead of
    // m_sim.
    options.extraArgs = QStringList{QStringLiteral("--login"), mode};
    SimProcess sim(options);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    // A client of its own, so that it closes its connection before the simulator ends.
    FritzClient client;
    client.setLogLevel(3);
    client.setUsername(QStringLiteral("admin"));
    client.setPassword(password);
    client.setBaseUrl(sim.baseUrl());
    ClientProbe probe(&client);

    QVERIFY(probe.finish(client.requestLogin()));
    QCOMPARE(probe.logins, QList<bool>{succeeds});
    QVERIFY(probe.failures.isEmpty());
    QCOMPARE(RequestText::isSessionIdValid(client.session().sid), succeeds);
    const QStringList lines = probe.lines();
    const QString other = method == QLatin1String("MD5") ? QStringLiteral("PBKDF2") : QStringLiteral("MD5");
    QCOMPARE(lines.count(QStringLiteral("GetSID() login method ") + method), 1);
    QVERIFY(!lines.contains(QStringLiteral("GetSID() login method ") + other));
    // The first request asks with version=2 whatever the router knows; the challenge that comes
    // back then decides the method.
    QVERIFY(probe.logText().contains(sim.baseUrl() + QStringLiteral("/login_sid.lua?version=2 (")));
    if (!succeeds)
        QVERIFY(lines.contains(QStringLiteral("GetSid() Sid invalid! Wrong user/password?\r\n")));

    // The router got the response worked out from its first challenge, and the log holds neither
    // that response nor its hash nor the password.
    const QString log = probe.logText();
    // match() finds the first challenge in the log, the one the client answered. A refused login
    // brings another challenge in its second answer, which must not be used here.
    const QRegularExpressionMatch challenge =
        QRegularExpression(QStringLiteral("<Challenge>([^<]*)</Challenge>")).match(log);
    QVERIFY2(challenge.hasMatch(), qPrintable(log));
    const QString issued = challenge.captured(1);
    // For MD5 the response is the challenge, a dash and the hash; for PBKDF2 the helper returns
    // the whole response.
    const QString response = method == QLatin1String("PBKDF2")
                                 ? RequestText::pbkdf2LoginResponse(issued, password)
                                 : issued + QStringLiteral("-") + RequestText::md5LoginHash(issued, password);
    QVERIFY(!response.isEmpty());
    const QString sent = QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8())
                             .object()
                             .value(QStringLiteral("lastQuery"))
                             .toObject()
                             .value(LoginPage)
                             .toString();
    // The response goes back in the form that fits the method: the PBKDF2 one to the version=2
    // page, the MD5 one without that parameter.
    const QString page = method == QLatin1String("PBKDF2") ? QStringLiteral("version=2&") : QString();
    // The response is percent-encoded in the query, so the expected text has to be encoded in the
    // same way.
    QCOMPARE(sent, page + QStringLiteral("username=admin&response=") +
                       QString::fromLatin1(QUrl::toPercentEncoding(response)));
    // Takes the part after the first separator. The part before it comes from the challenge, which
    // the log shows openly, so only the rest must stay out of it.
    const QString hash = response.mid(response.indexOf(method == QLatin1String("PBKDF2") ? u'$' : u'-') + 1);
    // Makes sure that a real hash was cut out; the search for a much shorter text would prove
    // little.
    QVERIFY(hash.size() >= 32);
    QVERIFY2(!log.contains(hash, Qt::CaseInsensitive), qPrintable(log));
    QVERIFY(!log.contains(QString::fromLatin1(QUrl::toPercentEncoding(response))));
    QVERIFY(!log.contains(password));
    // The mask has to stand where the response was, which shows that the request was logged at
    // all.
    QVERIFY(log.contains(QStringLiteral("response=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(RequestText::secretMask()))));
}

// The simulator ends the session while the client still holds its ID. The next request is then
// refused, the client forgets the session, and the following login starts from the challenge again
// instead of reusing the dead ID.
void tst_FritzClient::forbiddenClearsSessionAndNextLoginIsFresh()
{
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_sim->control(QStringLiteral("expire")), QStringLiteral("OK"));
    m_probe->log.clear();
    QVERIFY(m_probe->finish(
        m_client->requestResource(SwitchPage, {{QStringLiteral("switchcmd"), QStringLiteral("getswitchlist")},
                                               {QStringLiteral("sid"), m_client->session().sid}})));
    // The refusal gives the caller an empty answer and no failure.
    QCOMPARE(m_probe->resources, QList<QString>{QString()});
    QVERIFY(m_client->session().sid.isEmpty());
    // The text begins with two blanks and shows the mask in place of the session ID. It is logged
    // twice, first by itself with a note about the retry and then inside the exception entry.
    const QString text = QStringLiteral("  ProtocolError - Session-ID invalid or user not authorized! SID=") +
                         RequestText::secretMask();
    const QStringList lines = m_probe->lines();
    QCOMPARE(lines.value(0), text + QStringLiteral("\r\n  Retry to request new SID..."));
    QCOMPARE(lines.value(1), QStringLiteral("Exception in SendRequest() - Exception - ") + text +
                                 QStringLiteral("\r\nBaseUrl= ") + m_sim->baseUrl() +
                                 QStringLiteral("\r\nParamCount= 0\r\nParams= "));
    // The empty answer makes an entry of its own, which is the third and last.
    QCOMPARE(lines.value(2), QString());
    QCOMPARE(lines.size(), 3);

    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, (QList<bool>{true, true}));
    // Two requests for each of the two logins; the refused one went to another page.
    QCOMPARE(requestCount(LoginPage), 4);
    QCOMPARE(loginCount(), 2);
}

void tst_FritzClient::emptyFullLoginAnswerFails()
{
    // The first login answer comes as usual, the second one empty.
    QCOMPARE(m_sim->control(QStringLiteral("empty"), {{QStringLiteral("count"), QStringLiteral("1")},
                                                      {QStringLiteral("skip"), QStringLiteral("1")}}),
             QStringLiteral("OK"));
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, QList<bool>{false});
    QVERIFY(m_client->session().sid.isEmpty());
    // Both requests were made: the first answer was good enough to go on, as the BlockTime line
    // shows, and the empty second one ended the login as false.
    QCOMPARE(requestCount(LoginPage), 2);
    QVERIFY(m_probe->lines().contains(QStringLiteral("BlockTime=0")));
    QVERIFY(m_probe->lines().contains(QStringLiteral("GetSid() Login response empty! Exit!")));
}

// An answer that cannot be read as XML is a failure with a message, unlike an empty answer, which
// ends the login as false. The client has to be idle afterwards in this case too.
void tst_FritzClient::malformedFirstLoginAnswerFails()
{
    m_sim->control(QStringLiteral("malformed"), {{QStringLiteral("count"), QStringLiteral("1")}});
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->failures.size(), 1);
    QVERIFY2(m_probe->failures.at(0).message.startsWith(QStringLiteral("GetSID(): ")),
             qPrintable(m_probe->failures.at(0).message));
    QVERIFY(m_probe->logins.isEmpty());
    QVERIFY(!m_client->isBusy());
}

// Without a session there is nothing to end at the router, so the logout succeeds at once and
// sends nothing.
void tst_FritzClient::logOutWithoutSessionSendsNothing()
{
    QVERIFY(m_probe->finish(m_client->requestLogout()));
    QCOMPARE(m_probe->logouts, QList<bool>{true});
    QCOMPARE(m_probe->lines(), QStringList{QStringLiteral("Logut succesful")});
    QCOMPARE(requestCount(LoginPage), 0);
}

void tst_FritzClient::logOutEndsSession()
{
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QVERIFY(m_probe->finish(m_client->requestLogout()));
    QCOMPARE(m_probe->logouts, QList<bool>{true});
    QVERIFY(m_client->session().sid.isEmpty());
    // Two requests for the login and one for the logout, which goes to the same page.
    QCOMPARE(requestCount(LoginPage), 3);
    QVERIFY(m_probe->lines().contains(QStringLiteral("Logut succesful")));
}

void tst_FritzClient::emptyLogOutAnswerFails()
{
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    const QString sid = m_client->session().sid;
    m_sim->control(QStringLiteral("empty"), {{QStringLiteral("count"), QStringLiteral("1")}});
    QVERIFY(m_probe->finish(m_client->requestLogout()));
    QCOMPARE(m_probe->logouts, QList<bool>{false});
    // Without a confirmed logout the session may still be alive at the router, so the client keeps
    // its ID; logOutEndsSession() shows that a confirmed one clears it.
    QCOMPARE(m_client->session().sid, sid);
    QVERIFY(m_probe->lines().contains(QStringLiteral("LogOut() Response empty! Exit!")));
    QVERIFY(!m_probe->lines().contains(QStringLiteral("Logut succesful")));
}

// Answers that no ordinary login brings. The size limit ends the login as false with a line in the
// log, whereas an answer that is small enough to be parsed but refused for its content gives a
// failure with a message.
void tst_FritzClient::hostileLoginAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure"); // empty: the login ends without an error, as false
    QTest::addColumn<QString>("line");    // a line the log must hold; empty: none in particular

    // Freeing the tree of this one once took the program down, one call per level.
    QByteArray deep;
    // Each level takes 7 bytes, 3 for the opening tag and 4 for the closing one; the 32 more leave
    // room for the 27 bytes of the SID element.
    deep.reserve(150000 * 7 + 32);
    deep += QByteArray("<a>").repeated(150000) + "<SID>feedbeeffeedbeef</SID>" +
            QByteArray("</a>").repeated(150000);
    // About 1 MB is far above the 65536 bytes allowed for a login answer, so the size limit ends
    // it before its depth is looked at.
    QTest::newRow("nested 150000 levels (1 MB)")
        << deep << QString()
        << QStringLiteral("Exception in SendRequest() - ETransportError - Answer larger than 65536 bytes");
    // These 280 bytes pass the size limit, so this row reaches the limit on depth.
    QTest::newRow("nested 40 levels")
        << QByteArray("<a>").repeated(40) + QByteArray("</a>").repeated(40)
        << QStringLiteral("GetSID(): The login answer is nested deeper than 32 levels") << QString();
    // Expanding the entity would give a well-formed session ID. The answer is refused because of
    // the DOCTYPE itself, before the entity matters.
    QTest::newRow("DOCTYPE with an entity in the SID")
        << QByteArray(
               "<!DOCTYPE S [<!ENTITY e \"feedbeeffeedbeef\">]><S><SID>&e;</SID><Challenge>1</Challenge>"
               "<BlockTime>0</BlockTime></S>")
        << QStringLiteral("GetSID(): The login answer holds a DOCTYPE, which a router never sends")
        << QString();
    // Answered with nothing: falling back to MD5 would hand the weaker hash to whoever sent it.
    const QByteArray badPbkdf2 = "<SessionInfo><SID>0000000000000000</SID><Challenge>%1</Challenge>"
                                 "<BlockTime>0</BlockTime></SessionInfo>";
    QTest::newRow("PBKDF2 challenge with a zero count")
        << QByteArray(badPbkdf2).replace("%1", "2$0$5A1711$2000$5A1722")
        << QStringLiteral("GetSID(): The router's PBKDF2 challenge is malformed")
        << QStringLiteral("GetSID() login method PBKDF2");
    // Taking this count as it stands would keep the client hashing for a billion rounds, so it has
    // to be refused before any work starts.
    QTest::newRow("PBKDF2 challenge with a count of a billion")
        << QByteArray(badPbkdf2).replace("%1", "2$1000000000$5A1711$2000$5A1722")
        << QStringLiteral("GetSID(): The router's PBKDF2 challenge is malformed")
        << QStringLiteral("GetSID() login method PBKDF2");
    // Five hex digits do not make whole bytes, so this salt cannot be decoded.
    QTest::newRow("PBKDF2 challenge with an odd salt")
        << QByteArray(badPbkdf2).replace("%1", "2$10000$5A171$2000$5A1722")
        << QStringLiteral("GetSID(): The router's PBKDF2 challenge is malformed")
        << QStringLiteral("GetSID() login method PBKDF2");
}

void tst_FritzClient::hostileLoginAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    QFETCH(QString, line);
    serveOnce(body, LoginPage);
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    // An empty failure column means that the login has to end as false without an error; otherwise
    // it must give this one failure and no login result.
    if (failure.isEmpty()) {
        QCOMPARE(m_probe->logins, QList<bool>{false});
        QVERIFY(m_probe->failures.isEmpty());
    } else {
        QVERIFY(m_probe->logins.isEmpty());
        QCOMPARE(m_probe->failures.size(), 1);
        QCOMPARE(m_probe->failures.at(0).message, failure);
    }
    // The failure message shows the start of the log only, since logged answers can be tens of
    // thousands of characters long.
    if (!line.isEmpty())
        QVERIFY2(m_probe->logText().contains(line), qPrintable(m_probe->logText().left(2000)));
    // No row may leave a session behind, although two of the bodies carry the text of a
    // valid-looking ID.
    QVERIFY(!RequestText::isSessionIdValid(m_client->session().sid));

    // The next answer is the router's own again, and the login goes through.
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins.last(), true);
}

// Each row writes the SID element in another way that the log's masking has to recognise. The last
// one is not a session to the client, because XML names are case-sensitive, but its text must be
// masked all the same.
void tst_FritzClient::sessionIdNeverLoggedInAnySpelling_data()
{
    QTest::addColumn<QByteArray>("sid");
    QTest::addColumn<bool>("readAsSession");
    QTest::newRow("attribute") << QByteArray("<SID a=\"1\">feedbeeffeedbeef</SID>") << true;
    QTest::newRow("blank before >") << QByteArray("<SID >feedbeeffeedbeef</SID >") << true;
    QTest::newRow("line breaks in the tags") << QByteArray("<SID\n>feedbeeffeedbeef</SID\r\n>") << true;
    QTest::newRow("split by a comment") << QByteArray("<SID>feedbeef<!-- -->feedbeef</SID>") << true;
    QTest::newRow("lower case") << QByteArray("<sid>feedbeeffeedbeef</sid>") << false;
}

void tst_FritzClient::sessionIdNeverLoggedInAnySpelling()
{
    QFETCH(QByteArray, sid);
    QFETCH(bool, readAsSession);
    // A router that needs no login answers the first request with a session at once.
    serveOnce(QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><SessionInfo>") + sid +
                  "<Challenge>1234567z</Challenge><BlockTime>0</BlockTime><Rights/></SessionInfo>",
              LoginPage);
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    // Else the login goes on with the answer's challenge, which the simulator never handed out.
    QCOMPARE(m_probe->logins, QList<bool>{readAsSession});
    // Shows that the ID was really read, also where a comment splits it: the two halves are joined
    // to the 16 digits.
    QCOMPARE(m_client->session().sid == QStringLiteral("feedbeeffeedbeef"), readAsSession);
    const QString log = m_probe->logText();
    // The answer must have been logged, or the check below would hold for an empty log too.
    QVERIFY(log.contains(QStringLiteral("200 - <?xml")));
    // Searches for half of the ID, which is the same as its other half, so that a part left over
    // from the split spelling is found as well.
    QVERIFY2(!log.contains(QStringLiteral("feedbeef")), qPrintable(log));
}

// ---------------------------------------------------------------------------------------------

void tst_FritzClient::unreachableRouterFailsLogin()
{
    // Nothing is expected to listen on port 1, so the connection fails at once. The transport
    // error is logged and turned into an empty answer, which the login then reports as false
    // instead of as a failure.
    m_client->setBaseUrl(QStringLiteral("http://127.0.0.1:1"));
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, QList<bool>{false});
    QVERIFY(m_probe->failures.isEmpty());
    const QStringList lines = m_probe->lines();
    QCOMPARE(lines.value(0), QStringLiteral("GetSID()"));
    QVERIFY2(lines.value(1).startsWith(QStringLiteral("Exception in SendRequest() - ETransportError - ")),
             qPrintable(lines.value(1)));
    QVERIFY(lines.value(1).endsWith(
        QStringLiteral("\r\nBaseUrl= http://127.0.0.1:1\r\nParamCount= 0\r\nParams= ")));
    // The empty answer of the failed request, logged before the login says that it gives up.
    QCOMPARE(lines.value(2), QString());
    QCOMPARE(lines.value(3), QStringLiteral("GetSid() Response empty! Exit!"));
    QCOMPARE(lines.size(), 4);
}

void tst_FritzClient::statusHandling_data()
{
    // What the client writes to its log first for each status. A text with %1 has the simulator's
    // address filled in by the test; an empty one means that the line with the requested URL comes
    // first.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("firstLine");
    // The URL is quoted in the log with the mask in place of the session ID, encoded as it would
    // be in a real query.
    const QString url =
        QStringLiteral("RequestUrl: %1/webservices/homeautoswitch.lua?switchcmd=getswitchlist&sid=") +
        QString::fromLatin1(QUrl::toPercentEncoding(RequestText::secretMask()));
    QTest::newRow("204") << 204 << QString();
    QTest::newRow("400") << 400
                         << QStringLiteral("ProtocolError - StatusCode: 400\r\nStatusText: Bad Request\r\n") +
                                url;
    QTest::newRow("404") << 404
                         << QStringLiteral("ProtocolError - StatusCode: 404\r\nStatusText: Not Found\r\n") +
                                url;
    QTest::newRow("409") << 409 << QStringLiteral("Unknown error!\r\nREST-Response:Conflict");
    // Statuses from 500 on are treated as transport errors and logged as an exception, with the
    // status line as its message.
    QTest::newRow("500") << 500
                         << QStringLiteral(
                                "Exception in SendRequest() - ETransportError - HTTP/1.1 500 Internal "
                                "Server Error\r\nBaseUrl= %1\r\nParamCount= 0\r\nParams= ");
    QTest::newRow("503") << 503
                         << QStringLiteral(
                                "Exception in SendRequest() - ETransportError - HTTP/1.1 503 Service "
                                "Unavailable\r\nBaseUrl= %1\r\nParamCount= 0\r\nParams= ");
}

void tst_FritzClient::statusHandling()
{
    QFETCH(int, status);
    QFETCH(QString, firstLine);
    // The login comes before the fault is set, because the fault is meant for the one request
    // after it.
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    m_sim->control(QStringLiteral("fault"), {{QStringLiteral("status"), QString::number(status)},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    m_probe->log.clear();
    QVERIFY(m_probe->finish(
        m_client->requestResource(SwitchPage, {{QStringLiteral("switchcmd"), QStringLiteral("getswitchlist")},
                                               {QStringLiteral("sid"), m_client->session().sid}})));
    QCOMPARE(m_probe->resources, QList<QString>{QString()});
    QVERIFY(m_probe->failures.isEmpty());
    const QStringList lines = m_probe->lines();
    // Whatever the status, the caller gets an empty answer and the log ends in an empty entry for
    // it.
    QCOMPARE(lines.last(), QString());
    if (firstLine.contains(QStringLiteral("%1")))
        QCOMPARE(lines.first(), firstLine.arg(m_sim->baseUrl()));
    else if (!firstLine.isEmpty())
        QCOMPARE(lines.first(), firstLine);
    else
        QVERIFY2(lines.first().contains(QStringLiteral("switchcmd=getswitchlist")),
                 qPrintable(lines.first()));
    // That wording belongs to 400 and 404 alone among the statuses of this table.
    QVERIFY(!m_probe->logText().contains(QStringLiteral("ProtocolError")) || status == 400 || status == 404);
    // The session survives every status but 403.
    QVERIFY(RequestText::isSessionIdValid(m_client->session().sid));
    // Below 500 the status is also logged with its body, which is empty here, so the entry ends
    // after the dash. The rows from 500 on have the exception entry in its place.
    if (status < 500)
        QVERIFY(lines.contains(QString::number(status) + QStringLiteral(" - ")));
}

void tst_FritzClient::answerIsLoggedWithUrlTimeAndStatus()
{
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    m_probe->log.clear();
    QVERIFY(m_probe->finish(
        m_client->requestResource(SwitchPage, {{QStringLiteral("switchcmd"), QStringLiteral("getswitchlist")},
                                               {QStringLiteral("sid"), m_client->session().sid}})));
    QCOMPARE(m_probe->resources.size(), 1);
    const QString answer = m_probe->resources.at(0);
    QVERIFY(answer.contains(QStringLiteral("087610000434")));
    const QStringList lines = m_probe->lines();
    // A successful request makes three entries: the URL with the time it took, the status with the
    // answer, and an empty one.
    QCOMPARE(lines.size(), 3);
    // The pattern allows any text without blanks as the sid value, since it is masked; that the
    // real ID is absent is checked separately below.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/webservices/homeautoswitch\\.lua\\?"
                                          "switchcmd=getswitchlist&sid=\\S+ \\(\\d+ ms\\)$"))
            .match(lines.at(0))
            .hasMatch(),
        qPrintable(lines.at(0)));
    QVERIFY(!lines.at(0).contains(m_client->session().sid));
    QCOMPARE(lines.at(1), QStringLiteral("200 - ") + answer);
    QCOMPARE(lines.at(2), QString());
}

void tst_FritzClient::timeoutFailsRequest()
{
    // The first figure limits the connect and the second the wait for data, both in milliseconds.
    // The answer is held for 8 s, so the read limit of 1 s ends the request.
    m_client->setTimeouts(2000, 1000);
    m_sim->control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("8000")},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, QList<bool>{false});
    QVERIFY(m_probe->logText().contains(QStringLiteral("Exception in SendRequest() - ETransportError - ")));
    QVERIFY(m_probe->lines().contains(QStringLiteral("GetSid() Response empty! Exit!")));
    m_sim->control(QStringLiteral("reset"));
}

void tst_FritzClient::abortEndsDelayedRequest()
{
    m_client->abort(); // idle: nothing to end, and the next request is not aborted by it
    m_sim->control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("60000")},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    // watch() attaches the probe without waiting, which leaves the test free to act while the
    // request runs; finish(true) further down waits for its end.
    QVERIFY(m_probe->watch(m_client->requestLogin()));
    // The simulator holds the answer once it has counted the request.
    QTRY_VERIFY_WITH_TIMEOUT(requestCount(LoginPage) >= 1, 30000);
    QElapsedTimer timer;
    timer.start();
    m_client->abort();
    QVERIFY(m_probe->finish(true));
    // The answer is held for 60 s, so an end within 10 s can only come from the abort.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    // An aborted login ends like one without an answer, as false and with the usual lines, so a
    // caller needs no case of its own for it.
    QCOMPARE(m_probe->logins, QList<bool>{false});
    QVERIFY(m_probe->lines().contains(
        QStringLiteral("Exception in SendRequest() - ETransportError - Request aborted\r\nBaseUrl= ") +
        m_sim->baseUrl() + QStringLiteral("\r\nParamCount= 0\r\nParams= ")));
    QVERIFY(m_probe->lines().contains(QStringLiteral("GetSid() Response empty! Exit!")));
    // The next request is not aborted (the reset also wakes the held answer).
    m_sim->control(QStringLiteral("reset"));
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, (QList<bool>{false, true}));
}

void tst_FritzClient::secretsNeverLoggedInClear()
{
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    // Taken before the logout, which clears it; with an empty text the search below would match
    // any log and fail.
    const QString sid = m_client->session().sid;
    QVERIFY(m_probe->finish(m_client->requestLogout()));
    QCOMPARE(m_probe->logouts, QList<bool>{true});
    const QString log = m_probe->logText();
    QVERIFY(!log.contains(sid));
    QVERIFY(!log.contains(QStringLiteral("secret")));
    // The response value (challenge-hash) must not appear: any 32-digit hex run would be it.
    QVERIFY(!QRegularExpression(QStringLiteral("[0-9a-f]{32}")).match(log).hasMatch());
    QVERIFY(log.contains(QStringLiteral("response=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(RequestText::secretMask()))));
}

void tst_FritzClient::baseUrlWithoutSchemeReachesRouter()
{
    // Blanks around the address, no scheme and a slash at the end: the request has to reach the
    // same URL as the full form that baseUrl() gives.
    m_client->setBaseUrl(QStringLiteral(" 127.0.0.1:%1/ ").arg(m_sim->port()));
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, QList<bool>{true});
    QVERIFY(m_probe->logText().contains(m_sim->baseUrl() + QStringLiteral("/login_sid.lua")));
    // The client keeps the text as typed; only the request normalises it.
    QCOMPARE(m_client->baseUrl(), QStringLiteral(" 127.0.0.1:%1/ ").arg(m_sim->port()));
}

void tst_FritzClient::limitThatEndedRequestIsLogged_data()
{
    // Names the limit under test, which the test uses to choose its set-up, and the message that
    // has to name the same limit in the log.
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("message");
    QTest::newRow("connect time-out, router never accepts")
        << "connect" << QStringLiteral("Connect time-out: no connection within 2000 ms");
    QTest::newRow("read time-out") << "read" << QStringLiteral("Read time-out: nothing received for 1 s");
    QTest::newRow("overall deadline, answer trickled")
        << "deadline" << QStringLiteral("Overall deadline: no complete answer within 1500 ms");
    // Login answers may be at most 65536 bytes; longAnswerIsCutInLog() shows that other pages may
    // be far longer.
    QTest::newRow("answer size, login answer of 70000 bytes")
        << "size" << QStringLiteral("Answer larger than 65536 bytes");
}

void tst_FritzClient::limitThatEndedRequestIsLogged()
{
    QFETCH(QString, limit);
    QFETCH(QString, message);
    // The default of one minute, checked before the deadline row lowers it.
    QCOMPARE(m_client->deadline(), 60000);
    // Made for each row but used by the connect row alone. It lives until the end of the test, so
    // its queue stays full during the whole request.
    FullListener full;
    // Kept in step with the client, because the expected exception entry names the address that
    // was really used.
    QString baseUrl = m_sim->baseUrl();
    if (limit == QLatin1String("connect")) {
        QVERIFY(full.port() != 0);
        baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(full.port());
        m_client->setBaseUrl(baseUrl);
        m_client->setTimeouts(2000, 1000);
    } else if (limit == QLatin1String("read")) {
        // With 1 s for reading, the answer held for a minute runs into the read limit long before
        // the default deadline.
        m_client->setTimeouts(2000, 1000);
        m_sim->control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("60000")}});
    } else if (limit == QLatin1String("deadline")) {
        // Ten bytes a second: never slow enough for the read time-out, done in about 17 s.
        m_client->setDeadline(1500);
        QCOMPARE(m_client->deadline(), 1500);
        m_sim->control(QStringLiteral("trickle"), {{QStringLiteral("bps"), QStringLiteral("10")}});
    } else {
        // 70000 blanks and 4 more bytes are above the limit of 65536, and they arrive without
        // delay, so that size is what ends this request.
        serveOnce(QByteArray(70000, ' ') + "<S/>", LoginPage);
    }
    QElapsedTimer timer;
    timer.start();
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    // Each limit ends the request long before the answer (held back for a minute) would be whole.
    QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(m_probe->logins, QList<bool>{false});
    const QString line = QStringLiteral("Exception in SendRequest() - ETransportError - ") + message +
                         QStringLiteral("\r\nBaseUrl= ") + baseUrl +
                         QStringLiteral("\r\nParamCount= 0\r\nParams= ");
    QVERIFY2(m_probe->lines().contains(line), qPrintable(m_probe->logText()));
    QVERIFY(m_probe->lines().contains(QStringLiteral("GetSid() Response empty! Exit!")));
    // Ends the delay or trickle that a row has set, so that the simulator holds back nothing after
    // the test.
    m_sim->control(QStringLiteral("reset"));
}

void tst_FritzClient::redirects_data()
{
    QTest::addColumn<QString>("to"); // %1: the router's port, %2: another simulator's
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("refusal"); // empty: followed

    QTest::newRow("same origin, relative") << "/login_sid.lua" << 1 << QString();
    QTest::newRow("same origin, absolute") << "http://127.0.0.1:%1/login_sid.lua" << 1 << QString();
    // The boundary: ten redirects in a row are followed and the eleventh, in the next row, is
    // refused.
    QTest::newRow("same origin, ten in a row") << "/login_sid.lua" << 10 << QString();
    QTest::newRow("same origin, eleven in a row")
        << "/login_sid.lua" << 11 << QStringLiteral("Redirect refused: more than 10 in a row");
    // Scheme, host and port together make the origin, so the same host with another port already
    // counts as leaving the router.
    QTest::newRow("another port") << "http://127.0.0.1:%2/login_sid.lua" << 1
                                  << QStringLiteral(
                                         "Redirect refused: http://127.0.0.1:%2 leaves the router at "
                                         "http://127.0.0.1:%1");
    // Here only the scheme differs, and that is enough for a refusal.
    QTest::newRow("https on the same port")
        << "https://127.0.0.1:%1/login_sid.lua" << 1
        << QStringLiteral("Redirect refused: https://127.0.0.1:%1 leaves the router at "
                          "http://127.0.0.1:%1");
    // What stands before the @ is a user name and password, and the real target is the address
    // after it. The message has to name that target without the part that looks like the router.
    QTest::newRow("user name that looks like the router")
        << "http://127.0.0.1:%1@127.0.0.1:%2/login_sid.lua" << 1
        << QStringLiteral("Redirect refused: http://127.0.0.1:%2 leaves the router at http://127.0.0.1:%1");
}

void tst_FritzClient::redirects()
{
    QFETCH(QString, to);
    QFETCH(int, count);
    QFETCH(QString, refusal);
    // Where a redirect that leaves the router would lead: its requests are counted.
    SimProcess other;
    QVERIFY2(other.start(), qPrintable(other.errorString()));
    // Fills in ports that are known only at run time. The text is taken by value because replace()
    // changes it in place, and a text without markers comes back as it was.
    const auto ports = [this, &other](QString text) {
        return text.replace(QStringLiteral("%1"), QString::number(m_sim->port()))
            .replace(QStringLiteral("%2"), QString::number(other.port()));
    };
    QCOMPARE(m_sim->control(QStringLiteral("redirect"), {{QStringLiteral("to"), ports(to)},
                                                         {QStringLiteral("path"), LoginPage},
                                                         {QStringLiteral("count"), QString::number(count)}}),
             QStringLiteral("OK"));
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    const QJsonObject otherStats =
        QJsonDocument::fromJson(other.control(QStringLiteral("stats")).toUtf8()).object();
    // Holds for each row: a refused redirect must not send even one request to the other address,
    // and a followed one stays at the router.
    QCOMPARE(otherStats.value(QStringLiteral("requests")).toObject().value(LoginPage).toInt(), 0);
    if (refusal.isEmpty()) {
        QCOMPARE(m_probe->logins, QList<bool>{true});
        // The login needs its two requests, and each redirect adds one: with ten redirects that
        // makes 12.
        QCOMPARE(requestCount(LoginPage), 2 + count);
    } else {
        QCOMPARE(m_probe->logins, QList<bool>{false});
        // The refusal is logged as a transport error, with the router's own address as the base
        // URL.
        QVERIFY2(m_probe->lines().contains(exceptionLine(ports(refusal))), qPrintable(m_probe->logText()));
    }
}

void tst_FritzClient::longAnswerIsCutInLog_data()
{
    QTest::addColumn<int>("size");
    // 65536 is the last size that is logged whole, and one byte more is the first that is cut.
    QTest::newRow("65536 bytes, whole") << 65536;
    QTest::newRow("65537 bytes, cut") << 65537;
    // As the recorder once kept them, 31 MB a line.
    QTest::newRow("31457280 bytes, cut") << 31457280;
}

void tst_FritzClient::longAnswerIsCutInLog()
{
    QFETCH(int, size);
    // No path is given, so the body goes to the next request whatever its page is.
    serveOnce(QByteArray(size, 'x'));
    QVERIFY(m_probe->finish(m_client->requestResource(QStringLiteral("data.lua"), {})));
    // The caller gets the whole answer; only the log is cut.
    QCOMPARE(m_probe->resources.size(), 1);
    QCOMPARE(m_probe->resources.at(0).size(), size);
    // For 65537 bytes the entry holds 65536 letters and then says (answer cut at 65536 of 65537
    // bytes).
    QString logged = QStringLiteral("200 - ") + QString(qMin(size, 65536), QLatin1Char('x'));
    if (size > 65536)
        logged += QStringLiteral(" (answer cut at 65536 of %1 bytes)").arg(size);
    QVERIFY(m_probe->lines().contains(logged));
    // No other entry may carry the full answer either, so none may be longer than the expected
    // one.
    for (const QString &line : m_probe->lines())
        QVERIFY(line.size() <= logged.size());
}

// ---------------------------------------------------------------------------------------------

void tst_FritzClient::settingsChangedDuringRequestApplyToTheNext_data()
{
    // The two rows change different settings while the login runs: the address, used for both of
    // its requests, and the password, needed once the challenge has arrived.
    QTest::addColumn<bool>("changeUrl");
    QTest::newRow("URL to a dead port") << true;
    QTest::newRow("wrong password") << false;
}

void tst_FritzClient::settingsChangedDuringRequestApplyToTheNext()
{
    QFETCH(bool, changeUrl);
    // The login's first answer is held until the reset below, so the change falls inside the request.
    m_sim->control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("60000")},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    QVERIFY(m_probe->watch(m_client->requestLogin()));
    // The simulator holds the answer once it has counted the request.
    QTRY_VERIFY_WITH_TIMEOUT(requestCount(LoginPage) >= 1, 30000);
    // Each change would make the login fail if it took effect at once: the second request would go
    // to a port where nothing answers, or the response would come from the wrong password.
    if (changeUrl)
        m_client->setBaseUrl(QStringLiteral("http://127.0.0.1:1"));
    else
        m_client->setPassword(QStringLiteral("wrong"));
    // Lets the held answer go. The statistics start again from 0 here too, so the counts below
    // belong to what comes after the change.
    QCOMPARE(m_sim->control(QStringLiteral("reset")), QStringLiteral("OK"));
    QVERIFY(m_probe->finish(true));

    // Both login requests reached the simulator, and the login used the old password.
    QCOMPARE(m_probe->logins, QList<bool>{true});
    QCOMPARE(loginCount(), 1);
    QCOMPARE(stats().value(QStringLiteral("failedLogins")).toInt(), 0);
    QVERIFY(RequestText::isSessionIdValid(m_client->session().sid));

    // The next request takes the new setting.
    m_client->clearSession();
    m_probe->log.clear();
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    QCOMPARE(m_probe->logins, (QList<bool>{true, false}));
    // With the dead address the second login never reaches the simulator, so its count stays at 1.
    // With the wrong password it does get there and is counted as failed.
    if (changeUrl) {
        QVERIFY(m_probe->logText().contains(QStringLiteral("BaseUrl= http://127.0.0.1:1\r\n")));
        QCOMPARE(loginCount(), 1);
    } else {
        QCOMPARE(stats().value(QStringLiteral("failedLogins")).toInt(), 1);
    }
}

void tst_FritzClient::destroyingClientDuringRequestEndsCleanly()
{
    auto client = std::make_unique<FritzClient>();
    client->setUsername(QStringLiteral("admin"));
    client->setPassword(QStringLiteral("secret"));
    client->setBaseUrl(m_sim->baseUrl());
    // Declared after the client, whose object goes first through the reset() below, so the probe
    // is still there to notice a late delivery.
    ClientProbe probe(client.get());
    m_sim->control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("60000")},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    // A device list needs a session first, so this request begins at the login page, and that is
    // where it is held.
    QVERIFY(probe.watch(client->requestDeviceList()));
    // The simulator holds the answer once it has counted the request.
    QTRY_VERIFY_WITH_TIMEOUT(requestCount(LoginPage) >= 1, 30000);

    QElapsedTimer timer;
    timer.start();
    client.reset();
    // The answer is held for 60 s, so this bound shows that the destructor ends the request
    // instead of waiting for it.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    // Whatever the worker sent before it ended went with the client.
    QCoreApplication::sendPostedEvents();
    // Neither a result nor the end of the request may be reported once the client is gone.
    QCOMPARE(probe.finished, 0);
    QCOMPARE(probe.deliveries(), 0);
    QVERIFY(probe.failures.isEmpty());
    m_sim->control(QStringLiteral("reset"));
}

QTEST_GUILESS_MAIN(tst_FritzClient)
#include "tst_fritzclient.moc"

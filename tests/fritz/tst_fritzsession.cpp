#include "support/SimProcess.h"
#include "core/TextLog.h"
#include "fritz/FritzTools.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <thread>

// Session, transport and log of the router client, against the simulated router.
class tst_unFritzTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // texts
    void sidValidity_data();
    void sidValidity();
    void loginHash_data();
    void loginHash();
    void baseUrlNormalised_data();
    void baseUrlNormalised();
    void queryFormEncodedInOrder();
    void requestUrlMasksSecrets();
    void answerMasksSessionIds_data();
    void answerMasksSessionIds();
    void answerDecodedByDeclaredCharset_data();
    void answerDecodedByDeclaredCharset();

    // log
    void logLevelFilters_data();
    void logLevelFilters();
    void logWithoutTargetDropsLines();
    void logFromWorkerThreadArrivesInOrderOnGuiThread();

    // credentials
    void emptyUserNameRaises();
    void emptyPasswordWithoutPromptRaises();
    void blankPasswordAsksPromptFirst();
    void promptedPasswordIsUsedAsEntered();

    // session
    void firstLoginStoresSession();
    void storedSessionIsReused();
    void routerWithoutLoginNeedsOneRequest();
    void lowHomeAutoRightStillLogsIn();
    void wrongPasswordFails();
    void forbiddenClearsSessionAndNextLoginIsFresh();
    void emptyFullLoginAnswerFails();
    void malformedFirstLoginAnswerRaises();
    void logOutWithoutSessionSendsNothing();
    void logOutEndsSession();
    void emptyLogOutAnswerFails();

    // transport
    void unreachableRouterFailsLogin();
    void statusHandling_data();
    void statusHandling();
    void answerLogLinesFollowErrorHandler();
    void timeoutFailsRequest();
    void abortEndsSlowRequest();
    void secretsNeverLoggedInClear();
    void baseUrlWithoutSchemeReachesRouter();

private:
    QString logText() const { return m_log->lines().join(QStringLiteral("\n")); }
    bool login();
    int requestCount(const QString &path);
    int loginCount();

    SimProcess *m_sim = nullptr;
    TextLog *m_log = nullptr;
};

void tst_unFritzTools::initTestCase()
{
    FritzTools::Startup();
    QCOMPARE(FritzTools::LogLevel, 2);
    m_sim = new SimProcess;
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

void tst_unFritzTools::cleanupTestCase()
{
    delete m_sim;
    FritzTools::Shutdown();
}

void tst_unFritzTools::init()
{
    QCOMPARE(m_sim->control(QStringLiteral("reset")), QStringLiteral("OK"));
    m_log = new TextLog;
    FritzTools::LogLines = m_log;
    FritzTools::LogLevel = 3;
    FritzTools::SID.clear();
    FritzTools::Username = QStringLiteral("admin");
    FritzTools::Password = QStringLiteral("secret");
    FritzTools::RightHomeAuto = 0;
    FritzTools::BlockTime = 0;
    FritzTools::SetPasswordPrompt({});
    FritzTools::SetTimeouts(30000, 30000);
    SetFritzBoxUrl(m_sim->baseUrl());
}

void tst_unFritzTools::cleanup()
{
    FritzTools::LogLines = nullptr;
    delete m_log;
    m_log = nullptr;
    QVERIFY(!FritzTools::isBusy());
}

bool tst_unFritzTools::login()
{
    return FritzTools::GetSID();
}

int tst_unFritzTools::requestCount(const QString &path)
{
    const QJsonObject stats =
        QJsonDocument::fromJson(m_sim->control(QStringLiteral("stats")).toUtf8()).object();
    return stats.value(QStringLiteral("requests")).toObject().value(path).toInt();
}

int tst_unFritzTools::loginCount()
{
    const QJsonObject stats =
        QJsonDocument::fromJson(m_sim->control(QStringLiteral("stats")).toUtf8()).object();
    return stats.value(QStringLiteral("logins")).toInt();
}

// ---------------------------------------------------------------------------------------------

void tst_unFritzTools::sidValidity_data()
{
    QTest::addColumn<QString>("sid");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("sixteen zeros") << QStringLiteral("0000000000000000") << false;
    QTest::newRow("fifteen zeros") << QStringLiteral("000000000000000") << true;
    QTest::newRow("seventeen zeros") << QStringLiteral("00000000000000000") << true;
    QTest::newRow("session id") << QStringLiteral("a1b2c3d4e5f60718") << true;
    QTest::newRow("blank") << QStringLiteral(" ") << true;
}

void tst_unFritzTools::sidValidity()
{
    QFETCH(QString, sid);
    QFETCH(bool, valid);
    QCOMPARE(FritzTools::isSIDValid(sid), valid);
}

void tst_unFritzTools::loginHash_data()
{
    QTest::addColumn<QString>("challenge");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("hash");
    // The router maker's published example.
    QTest::newRow("latin1 umlaut") << QStringLiteral("1234567z") << QStringLiteral("äbc")
                                   << QStringLiteral("9e224a41eeefa284df7bb0f26c2913e2");
    QTest::newRow("ascii") << QStringLiteral("abc") << QStringLiteral("secret")
                           << QStringLiteral("ace0ae6eaa53cc24305f6160a0981c4e");
    // Above U+00FF the router hashes a "." instead.
    QTest::newRow("euro sign") << QStringLiteral("1234567z") << QStringLiteral("ä€c")
                               << QStringLiteral("9d2c8148ab144c4981b68ad77cebb0a4");
    QTest::newRow("surrogate pair") << QStringLiteral("a")
                                    << QString::fromUtf8("a\xF0\x9F\x98\x80"
                                                         "b")
                                    << QStringLiteral("5ee9e1d54b58d0b9c36e66e1eb08f921");
}

void tst_unFritzTools::loginHash()
{
    QFETCH(QString, challenge);
    QFETCH(QString, password);
    QFETCH(QString, hash);
    QCOMPARE(FritzTools::HashLoginData(challenge, password), hash);
}

void tst_unFritzTools::baseUrlNormalised_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("host name only") << QStringLiteral("fritz.box") << QStringLiteral("http://fritz.box");
    QTest::newRow("no scheme, trailing slash")
        << QStringLiteral(" fritz.box/ ") << QStringLiteral("http://fritz.box");
    QTest::newRow("host and port") << QStringLiteral("192.168.178.1:80")
                                   << QStringLiteral("http://192.168.178.1:80");
    QTest::newRow("https, slashes") << QStringLiteral("https://fritz.box//")
                                    << QStringLiteral("https://fritz.box");
    QTest::newRow("complete") << QStringLiteral("http://fritz.box") << QStringLiteral("http://fritz.box");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("blanks") << QStringLiteral("   ") << QString();
}

void tst_unFritzTools::baseUrlNormalised()
{
    QFETCH(QString, url);
    QFETCH(QString, normalised);
    QCOMPARE(FritzTools::NormalizeBaseUrl(url), normalised);
}

void tst_unFritzTools::queryFormEncodedInOrder()
{
    const QList<QPair<QString, QString>> params = {
        {QStringLiteral("switchcmd"), QStringLiteral("gettemperature")},
        {QStringLiteral("ain"), QStringLiteral("08761 0000434")},
        {QStringLiteral("name"), QStringLiteral("Küche & Bad=1?")},
        {QStringLiteral("a"), QString()},
    };
    QCOMPARE(FritzTools::EncodeQuery(params),
             QStringLiteral("switchcmd=gettemperature&ain=08761+0000434&name=K%C3%BCche+%26+Bad%3D1%3F&a="));
    QCOMPARE(FritzTools::EncodeQuery({}), QString());
}

void tst_unFritzTools::requestUrlMasksSecrets()
{
    const QList<QPair<QString, QString>> params = {
        {QStringLiteral("username"), QStringLiteral("admin")},
        {QStringLiteral("response"), QStringLiteral("abc-0123456789abcdef")},
        {QStringLiteral("sid"), QStringLiteral("feedbeeffeedbeef")},
    };
    const QString base = QStringLiteral("http://fritz.box");
    QCOMPARE(FritzTools::RequestUrl(base, QStringLiteral("login_sid.lua"), params, false),
             QStringLiteral("http://fritz.box/login_sid.lua?username=admin&response=abc-0123456789abcdef"
                            "&sid=feedbeeffeedbeef"));
    const QString masked = FritzTools::RequestUrl(base, QStringLiteral("login_sid.lua"), params, true);
    QCOMPARE(masked, QStringLiteral("http://fritz.box/login_sid.lua?username=admin&response=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(FritzTools::SecretMask())) +
                         QStringLiteral("&sid=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(FritzTools::SecretMask())));
    QVERIFY(!masked.contains(QStringLiteral("feedbeef")));
    QCOMPARE(FritzTools::RequestUrl(base, QStringLiteral("login_sid.lua"), {}, true),
             QStringLiteral("http://fritz.box/login_sid.lua"));
}

void tst_unFritzTools::answerMasksSessionIds_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("masked");
    const QString mask = FritzTools::SecretMask();
    QTest::newRow("session id") << QStringLiteral("<SessionInfo><SID>feedbeeffeedbeef</SID></SessionInfo>")
                                << QStringLiteral("<SessionInfo><SID>") + mask +
                                       QStringLiteral("</SID></SessionInfo>");
    QTest::newRow("no session kept") << QStringLiteral("<SID>0000000000000000</SID>")
                                     << QStringLiteral("<SID>0000000000000000</SID>");
    QTest::newRow("zeros prefix masked") << QStringLiteral("<SID>00000000000000001</SID>")
                                         << QStringLiteral("<SID>") + mask + QStringLiteral("</SID>");
    QTest::newRow("plain text") << QStringLiteral("215\n") << QStringLiteral("215\n");
}

void tst_unFritzTools::answerMasksSessionIds()
{
    QFETCH(QString, body);
    QFETCH(QString, masked);
    QCOMPARE(FritzTools::MaskAnswer(body), masked);
}

void tst_unFritzTools::answerDecodedByDeclaredCharset_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("text");
    const QString kitchen = QStringLiteral("K\u00fcche");
    QTest::newRow("none declared") << QByteArray("K\xc3\xbc"
                                                 "che")
                                   << QStringLiteral("text/xml") << kitchen;
    QTest::newRow("no content type") << QByteArray("K\xc3\xbc"
                                                   "che")
                                     << QString() << kitchen;
    QTest::newRow("utf-8") << QByteArray("K\xc3\xbc"
                                         "che")
                           << QStringLiteral("text/xml; charset=utf-8") << kitchen;
    QTest::newRow("latin1") << QByteArray("K\xfc"
                                          "che")
                            << QStringLiteral("text/plain; charset=ISO-8859-1") << kitchen;
    QTest::newRow("quoted, upper case") << QByteArray("K\xfc"
                                                      "che")
                                        << QStringLiteral("text/plain; Charset=\"iso-8859-1\"") << kitchen;
    QTest::newRow("unknown falls back to utf-8")
        << QByteArray("K\xc3\xbc"
                      "che")
        << QStringLiteral("text/plain; charset=x-nonsense") << kitchen;
}

void tst_unFritzTools::answerDecodedByDeclaredCharset()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, contentType);
    QFETCH(QString, text);
    QCOMPARE(FritzTools::DecodeAnswer(body, contentType), text);
}

// ---------------------------------------------------------------------------------------------

void tst_unFritzTools::logLevelFilters_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("negative") << -1 << QStringList();
    QTest::newRow("errors") << 0 << QStringList{QStringLiteral("e")};
    QTest::newRow("info") << 1 << QStringList{QStringLiteral("e"), QStringLiteral("i")};
    QTest::newRow("all") << 3
                         << QStringList{QStringLiteral("e"), QStringLiteral("i"), QStringLiteral("d"),
                                        QStringLiteral("a")};
}

void tst_unFritzTools::logLevelFilters()
{
    QFETCH(int, level);
    QFETCH(QStringList, kept);
    FritzTools::LogLevel = level;
    FritzTools::WriteLog(QStringLiteral("e"), 0);
    FritzTools::WriteLog(QStringLiteral("i"), 1);
    FritzTools::WriteLog(QStringLiteral("d"), 2);
    FritzTools::WriteLog(QStringLiteral("a"), 3);
    QCOMPARE(m_log->lines(), kept);
}

void tst_unFritzTools::logWithoutTargetDropsLines()
{
    FritzTools::LogLines = nullptr;
    FritzTools::WriteLog(QStringLiteral("lost"), 0);
    FritzTools::LogLines = m_log;
    QCOMPARE(m_log->count(), 0);
}

void tst_unFritzTools::logFromWorkerThreadArrivesInOrderOnGuiThread()
{
    QList<QThread *> writers;
    connect(m_log, &TextLog::lineAdded, this,
            [&writers](const QString &) { writers.append(QThread::currentThread()); });
    std::unique_ptr<QThread> worker(QThread::create([] {
        for (int i = 0; i < 50; ++i)
            FritzTools::WriteLog(QString::number(i), 1);
    }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
    QCOMPARE(m_log->count(), 50);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(m_log->lines().at(i), QString::number(i));
    for (QThread *thread : std::as_const(writers))
        QCOMPARE(thread, QThread::currentThread());
}

// ---------------------------------------------------------------------------------------------

void tst_unFritzTools::emptyUserNameRaises()
{
    FritzTools::Username = QStringLiteral("  ");
    QVERIFY_THROWS_EXCEPTION(Exception, FritzTools::GetSID());
    try {
        FritzTools::GetSID();
    } catch (const Exception &e) {
        QCOMPARE(e.message(), QStringLiteral("Username empty!"));
    }
    QCOMPARE(requestCount(QStringLiteral("login_sid.lua")), 0);
}

void tst_unFritzTools::emptyPasswordWithoutPromptRaises()
{
    FritzTools::Password.clear();
    try {
        FritzTools::GetSID();
        QFAIL("no error raised");
    } catch (const Exception &e) {
        QCOMPARE(e.message(), QStringLiteral("Password empty!"));
    }
}

void tst_unFritzTools::blankPasswordAsksPromptFirst()
{
    int asked = 0;
    FritzTools::SetPasswordPrompt([&asked] {
        ++asked;
        return QString();
    });
    FritzTools::Username.clear();
    FritzTools::Password = QStringLiteral("   ");
    try {
        FritzTools::GetSID();
        QFAIL("no error raised");
    } catch (const Exception &e) {
        QCOMPARE(e.message(), QStringLiteral("Username empty!"));
    }
    QCOMPARE(asked, 1);
}

void tst_unFritzTools::promptedPasswordIsUsedAsEntered()
{
    m_sim->stop();
    SimProcess::Options options;
    options.password = QStringLiteral(" pass word ");
    SimProcess blanks(options);
    QVERIFY2(blanks.start(), qPrintable(blanks.errorString()));
    SetFritzBoxUrl(blanks.baseUrl());
    QThread *promptThread = nullptr;
    FritzTools::SetPasswordPrompt([&promptThread] {
        promptThread = QThread::currentThread();
        return QStringLiteral(" pass word ");
    });
    FritzTools::Password = QStringLiteral(" ");
    bool ok = false;
    std::unique_ptr<QThread> worker(QThread::create([&ok] { ok = FritzTools::GetSID(); }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 20000);
    QVERIFY(ok);
    QCOMPARE(FritzTools::Password, QStringLiteral(" pass word "));
    QCOMPARE(promptThread, QThread::currentThread());
    blanks.stop();
    QVERIFY(m_sim->start());
}

// ---------------------------------------------------------------------------------------------

void tst_unFritzTools::firstLoginStoresSession()
{
    QVERIFY(login());
    QVERIFY(FritzTools::isSIDValid(FritzTools::SID));
    QCOMPARE(FritzTools::RightHomeAuto, 2);
    QCOMPARE(requestCount(QStringLiteral("login_sid.lua")), 2);
    QCOMPARE(loginCount(), 1);
    const QString log = logText();
    QVERIFY(log.contains(QStringLiteral("GetSID()")));
    QVERIFY(log.contains(QStringLiteral("BlockTime=0")));
    QVERIFY(log.contains(QStringLiteral("GetSID() Reading user rights...")));
    QVERIFY(log.contains(QStringLiteral("GetSID() RightHomeAuto=2")));
    QVERIFY(log.contains(QStringLiteral("GetSid() Success!")));
    QVERIFY(!log.contains(QStringLiteral("Missing user rights")));
    // The response carries the user name and the challenge's answer, in this order.
    const QJsonObject stats =
        QJsonDocument::fromJson(m_sim->control(QStringLiteral("stats")).toUtf8()).object();
    const QString query =
        stats.value(QStringLiteral("lastQuery")).toObject().value(QStringLiteral("login_sid.lua")).toString();
    QVERIFY2(query.startsWith(QStringLiteral("username=admin&response=")), qPrintable(query));
}

void tst_unFritzTools::storedSessionIsReused()
{
    QVERIFY(login());
    m_log->clear();
    QVERIFY(login());
    QCOMPARE(requestCount(QStringLiteral("login_sid.lua")), 2);
    QCOMPARE(m_log->lines(), QStringList{QStringLiteral("GetSid - Valid Sid in Level 1")});
}

void tst_unFritzTools::routerWithoutLoginNeedsOneRequest()
{
    QCOMPARE(m_sim->control(QStringLiteral("nologin"), {{QStringLiteral("on"), QStringLiteral("1")}}),
             QStringLiteral("OK"));
    QVERIFY(login());
    QCOMPARE(requestCount(QStringLiteral("login_sid.lua")), 1);
    QVERIFY(FritzTools::isSIDValid(FritzTools::SID));
    QVERIFY(m_log->lines().contains(QStringLiteral("GetSid() Valid SID in Level 2! Exit. ")));
    QVERIFY(m_log->lines().contains(QStringLiteral("BlockTime=0")));
}

void tst_unFritzTools::lowHomeAutoRightStillLogsIn()
{
    m_sim->control(QStringLiteral("rights"), {{QStringLiteral("homeauto"), QStringLiteral("1")}});
    QVERIFY(login());
    QCOMPARE(FritzTools::RightHomeAuto, 1);
    QVERIFY(m_log->lines().contains(
        QStringLiteral("GetSid() Missing user rights for accessing home automation!")));
}

void tst_unFritzTools::wrongPasswordFails()
{
    FritzTools::Password = QStringLiteral("wrong");
    QVERIFY(!login());
    QVERIFY(FritzTools::SID.isEmpty());
    QCOMPARE(FritzTools::RightHomeAuto, -1);
    QVERIFY(m_log->lines().contains(QStringLiteral("GetSid() Sid invalid! Wrong user/password?\r\n")));
    QVERIFY(m_log->lines().contains(
        QStringLiteral("GetSid() Missing user rights for accessing home automation!")));
}

void tst_unFritzTools::forbiddenClearsSessionAndNextLoginIsFresh()
{
    QVERIFY(login());
    QCOMPARE(m_sim->control(QStringLiteral("expire")), QStringLiteral("OK"));
    m_log->clear();
    FritzTools::ClearParams();
    FritzTools::AddParam(QStringLiteral("switchcmd"), QStringLiteral("getswitchlist"));
    FritzTools::AddParam(QStringLiteral("sid"), FritzTools::SID);
    QCOMPARE(FritzTools::SendRequest(QStringLiteral("webservices/homeautoswitch.lua")), QString());
    QVERIFY(FritzTools::SID.isEmpty());
    const QString text = QStringLiteral("  ProtocolError - Session-ID invalid or user not authorized! SID=") +
                         FritzTools::SecretMask();
    QCOMPARE(m_log->lines().value(0), text + QStringLiteral("\r\n  Retry to request new SID..."));
    QCOMPARE(m_log->lines().value(1), QStringLiteral("Exception in SendRequest() - Exception - ") + text +
                                          QStringLiteral("\r\nBaseUrl= ") + m_sim->baseUrl() +
                                          QStringLiteral("\r\nParamCount= 0\r\nParams= "));
    QCOMPARE(m_log->lines().value(2), QString());
    QCOMPARE(m_log->count(), 3);

    QVERIFY(login());
    QCOMPARE(requestCount(QStringLiteral("login_sid.lua")), 4);
    QCOMPARE(loginCount(), 2);
}

void tst_unFritzTools::emptyFullLoginAnswerFails()
{
    // The first answer has been read once its block time is logged: empty the next one.
    connect(m_log, &TextLog::lineAdded, this, [this](const QString &line) {
        if (line.startsWith(QStringLiteral("BlockTime=")))
            m_sim->control(QStringLiteral("empty"), {{QStringLiteral("count"), QStringLiteral("1")}});
    });
    QVERIFY(!login());
    QVERIFY(FritzTools::SID.isEmpty());
    QCOMPARE(requestCount(QStringLiteral("login_sid.lua")), 2);
    QVERIFY(m_log->lines().contains(QStringLiteral("GetSid() Login response empty! Exit!")));
}

void tst_unFritzTools::malformedFirstLoginAnswerRaises()
{
    m_sim->control(QStringLiteral("malformed"), {{QStringLiteral("count"), QStringLiteral("1")}});
    try {
        FritzTools::GetSID();
        QFAIL("no error raised");
    } catch (const Exception &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("GetSID(): ")), qPrintable(e.message()));
    }
    QVERIFY(!FritzTools::isBusy());
}

void tst_unFritzTools::logOutWithoutSessionSendsNothing()
{
    QVERIFY(FritzTools::LogOut());
    QCOMPARE(m_log->lines(), QStringList{QStringLiteral("Logut succesful")});
    QCOMPARE(requestCount(QStringLiteral("login_sid.lua")), 0);
}

void tst_unFritzTools::logOutEndsSession()
{
    QVERIFY(login());
    QVERIFY(FritzTools::LogOut());
    QVERIFY(FritzTools::SID.isEmpty());
    QCOMPARE(requestCount(QStringLiteral("login_sid.lua")), 3);
    QVERIFY(m_log->lines().contains(QStringLiteral("Logut succesful")));
}

void tst_unFritzTools::emptyLogOutAnswerFails()
{
    QVERIFY(login());
    const QString sid = FritzTools::SID;
    m_sim->control(QStringLiteral("empty"), {{QStringLiteral("count"), QStringLiteral("1")}});
    QVERIFY(!FritzTools::LogOut());
    QCOMPARE(FritzTools::SID, sid);
    QVERIFY(m_log->lines().contains(QStringLiteral("LogOut() Response empty! Exit!")));
    QVERIFY(!m_log->lines().contains(QStringLiteral("Logut succesful")));
}

// ---------------------------------------------------------------------------------------------

void tst_unFritzTools::unreachableRouterFailsLogin()
{
    SetFritzBoxUrl(QStringLiteral("http://127.0.0.1:1"));
    QVERIFY(!login());
    const QStringList lines = m_log->lines();
    QCOMPARE(lines.value(0), QStringLiteral("GetSID()"));
    QVERIFY2(lines.value(1).startsWith(QStringLiteral("Exception in SendRequest() - ETransportError - ")),
             qPrintable(lines.value(1)));
    QVERIFY(lines.value(1).endsWith(
        QStringLiteral("\r\nBaseUrl= http://127.0.0.1:1\r\nParamCount= 0\r\nParams= ")));
    QCOMPARE(lines.value(2), QString());
    QCOMPARE(lines.value(3), QStringLiteral("GetSid() Response empty! Exit!"));
    QCOMPARE(lines.size(), 4);
}

void tst_unFritzTools::statusHandling_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("firstLine");
    const QString url =
        QStringLiteral("RequestUrl: %1/webservices/homeautoswitch.lua?switchcmd=getswitchlist&sid=") +
        QString::fromLatin1(QUrl::toPercentEncoding(FritzTools::SecretMask()));
    QTest::newRow("204") << 204 << QString();
    QTest::newRow("400") << 400
                         << QStringLiteral("ProtocolError - StatusCode: 400\r\nStatusText: Bad Request\r\n") +
                                url;
    QTest::newRow("404") << 404
                         << QStringLiteral("ProtocolError - StatusCode: 404\r\nStatusText: Not Found\r\n") +
                                url;
    QTest::newRow("409") << 409 << QStringLiteral("Unknown error!\r\nREST-Response:Conflict");
    QTest::newRow("500") << 500
                         << QStringLiteral(
                                "Exception in SendRequest() - ETransportError - HTTP/1.1 500 Internal "
                                "Server Error\r\nBaseUrl= %1\r\nParamCount= 0\r\nParams= ");
    QTest::newRow("503") << 503
                         << QStringLiteral(
                                "Exception in SendRequest() - ETransportError - HTTP/1.1 503 Service "
                                "Unavailable\r\nBaseUrl= %1\r\nParamCount= 0\r\nParams= ");
}

void tst_unFritzTools::statusHandling()
{
    QFETCH(int, status);
    QFETCH(QString, firstLine);
    QVERIFY(login());
    m_sim->control(QStringLiteral("fault"), {{QStringLiteral("status"), QString::number(status)},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    m_log->clear();
    FritzTools::ClearParams();
    FritzTools::AddParam(QStringLiteral("switchcmd"), QStringLiteral("getswitchlist"));
    FritzTools::AddParam(QStringLiteral("sid"), FritzTools::SID);
    QCOMPARE(FritzTools::SendRequest(QStringLiteral("webservices/homeautoswitch.lua")), QString());
    const QStringList lines = m_log->lines();
    QCOMPARE(lines.last(), QString());
    if (firstLine.contains(QStringLiteral("%1")))
        QCOMPARE(lines.first(), firstLine.arg(m_sim->baseUrl()));
    else if (!firstLine.isEmpty())
        QCOMPARE(lines.first(), firstLine);
    else
        QVERIFY2(lines.first().contains(QStringLiteral("switchcmd=getswitchlist")),
                 qPrintable(lines.first()));
    QVERIFY(!logText().contains(QStringLiteral("ProtocolError")) || status == 400 || status == 404);
    // The session survives every status but 403.
    QVERIFY(FritzTools::isSIDValid(FritzTools::SID));
    if (status < 500)
        QVERIFY(lines.contains(QString::number(status) + QStringLiteral(" - ")));
}

void tst_unFritzTools::answerLogLinesFollowErrorHandler()
{
    QVERIFY(login());
    m_log->clear();
    FritzTools::ClearParams();
    FritzTools::AddParam(QStringLiteral("switchcmd"), QStringLiteral("getswitchlist"));
    FritzTools::AddParam(QStringLiteral("sid"), FritzTools::SID);
    const QString answer = FritzTools::SendRequest(QStringLiteral("webservices/homeautoswitch.lua"));
    QVERIFY(answer.contains(QStringLiteral("087610000434")));
    const QStringList lines = m_log->lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(
        QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/webservices/homeautoswitch\\.lua\\?"
                                          "switchcmd=getswitchlist&sid=\\S+ \\(\\d+ ms\\)$"))
            .match(lines.at(0))
            .hasMatch());
    QCOMPARE(lines.at(1), QStringLiteral("200 - ") + answer);
    QCOMPARE(lines.at(2), QString());
}

void tst_unFritzTools::timeoutFailsRequest()
{
    FritzTools::SetTimeouts(2000, 1000);
    m_sim->control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("8000")},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    QVERIFY(!login());
    QVERIFY(logText().contains(QStringLiteral("Exception in SendRequest() - ETransportError - ")));
    QVERIFY(m_log->lines().contains(QStringLiteral("GetSid() Response empty! Exit!")));
    m_sim->control(QStringLiteral("reset"));
}

void tst_unFritzTools::abortEndsSlowRequest()
{
    m_sim->control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("20000")},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    std::thread aborter([] {
        while (!FritzTools::isBusy())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        FritzTools::Abort();
    });
    QElapsedTimer timer;
    timer.start();
    const bool ok = login();
    aborter.join();
    QVERIFY(!ok);
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(logText().contains(QStringLiteral("Exception in SendRequest() - ETransportError - ")));
    // The next command is not aborted.
    m_sim->control(QStringLiteral("reset"));
    QVERIFY(login());
}

void tst_unFritzTools::secretsNeverLoggedInClear()
{
    QVERIFY(login());
    const QString sid = FritzTools::SID;
    QVERIFY(FritzTools::LogOut());
    const QString log = logText();
    QVERIFY(!log.contains(sid));
    QVERIFY(!log.contains(QStringLiteral("secret")));
    // The response value (challenge-hash) must not appear: any 32-digit hex run would be it.
    QVERIFY(!QRegularExpression(QStringLiteral("[0-9a-f]{32}")).match(log).hasMatch());
    QVERIFY(log.contains(QStringLiteral("response=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(FritzTools::SecretMask()))));
}

void tst_unFritzTools::baseUrlWithoutSchemeReachesRouter()
{
    SetFritzBoxUrl(QStringLiteral(" 127.0.0.1:%1/ ").arg(m_sim->port()));
    QVERIFY(login());
    QVERIFY(logText().contains(m_sim->baseUrl() + QStringLiteral("/login_sid.lua")));
}

QTEST_GUILESS_MAIN(tst_unFritzTools)
#include "tst_fritzsession.moc"

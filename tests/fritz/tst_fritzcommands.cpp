/*
 * Sends router commands from a FritzClient to a simulated router and checks the results, failures
 * and log lines that come back. One simulator process serves the whole run, while init() resets it
 * and gives each test a fresh client and probe, which cleanup() deletes. A test prepares the
 * router through control(), with commands such as set, fault or delay, then hands the reply of a
 * request to the probe's finish() and compares what the probe has gathered. The probe's lists and
 * its finished counter are totals for the test, so expected sizes include the earlier requests.
 */
#include "core/Errors.h"
#include "fritz/FritzClient.h"
#include "fritz/RequestText.h"
#include "support/ClientProbe.h"
#include "support/SimProcess.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

// The router commands of the client object and their result signals, against the simulated router.
class tst_FritzCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void deviceListFromRouter();
    void unreachableRouterGivesEmptyDeviceList();
    void forbiddenDeviceListReportsReaderErrorThenLogsInAnew();
    void readerWarningsReachTheLog();
    void temperature_data();
    void temperature();
    void switchPower_data();
    void switchPower();
    void switchListKeepsCommaSeparatedAnswerOnOneLine();
    void energyStatsNotDeliveredOnEmptyAnswer();
    void energyStatsNotRequestedWithoutLogin();
    void deviceListExNotDeliveredOnFailure();
    void loginErrorsReachRequestFailedOnClientThread();
    void errorsAreLoggedWithoutReceiver();
    void secondRequestDuringFirstIsRefused();
    void repliesNeverSeeEachOthersResults();
    void abortEndsDelayedCommand();
    void deviceStats_data();
    void deviceStats();

private:
    QJsonObject stats();
    // Counts the requests for one page since the last reset. A page that was never asked for is
    // missing from the object and reads as 0.
    int requestCount(const QString &path)
    {
        return stats().value(QStringLiteral("requests")).toObject().value(path).toInt();
    }
    // The comparison inside returns from this helper only: a refused setting marks the test as
    // failed, but the caller runs on.
    void setReading(const QString &ain, const QString &name, const QString &value);

    // Owned by hand: the simulator lives from initTestCase() to cleanupTestCase(), the client and
    // the probe from init() to cleanup().
    SimProcess *m_sim = nullptr;
    FritzClient *m_client = nullptr;
    ClientProbe *m_probe = nullptr;
};

// The first device of the simulator's list. Requests use this form with the blank, while the
// switch list answer has it without, as 087610000434.
const QString Kitchen = QStringLiteral("08761 0000434");
const QString SwitchPage = QStringLiteral("webservices/homeautoswitch.lua");

void tst_FritzCommands::initTestCase()
{
    m_sim = new SimProcess;
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

void tst_FritzCommands::cleanupTestCase()
{
    delete m_sim;
}

void tst_FritzCommands::init()
{
    // Tests expect absolute counts, such as 3 logins or 1 statistics command, and rely on this
    // reset because the process is shared.
    QCOMPARE(m_sim->control(QStringLiteral("reset")), QStringLiteral("OK"));
    m_client = new FritzClient;
    // Many tests look for information lines such as "GetTemperature()", which do not show at level
    // 0.
    m_client->setLogLevel(3);
    m_client->setUsername(QStringLiteral("admin"));
    m_client->setPassword(QStringLiteral("secret"));
    m_client->setBaseUrl(m_sim->baseUrl());
    m_probe = new ClientProbe(m_client);
}

void tst_FritzCommands::cleanup()
{
    // Each test has to run its requests to their end, including a delayed or aborted one.
    QVERIFY(!m_client->isBusy());
    // The probe was built on the client, so it goes first.
    delete m_probe;
    m_probe = nullptr;
    delete m_client;
    m_client = nullptr;
}

QJsonObject tst_FritzCommands::stats()
{
    return QJsonDocument::fromJson(m_sim->control(QStringLiteral("stats")).toUtf8()).object();
}

void tst_FritzCommands::setReading(const QString &ain, const QString &name, const QString &value)
{
    QCOMPARE(m_sim->control(QStringLiteral("set"), {{QStringLiteral("ain"), ain}, {name, value}}),
             QStringLiteral("OK"));
}

// ---------------------------------------------------------------------------------------------

void tst_FritzCommands::deviceListFromRouter()
{
    QVERIFY(m_probe->finish(m_client->requestDeviceList()));
    QCOMPARE(m_probe->deviceLists.size(), 1);
    const FritzDeviceList devices = m_probe->deviceLists.at(0);
    QCOMPARE(devices.size(), 5);
    QCOMPARE(devices.first().ain, Kitchen);
    // In milliwatts: 45300 is 45.3 W.
    QCOMPARE(devices.first().powerMw, std::optional<qint64>(45300));
    QVERIFY(m_probe->failures.isEmpty());
    QCOMPARE(m_probe->finished, 1);
    QVERIFY(m_probe->lines().contains(QStringLiteral("GetDeviceListInfos()")));
    // The session ID follows "sid=" and is not known here, so only the part before it is compared.
    const QString query = stats().value(QStringLiteral("lastQuery")).toObject().value(SwitchPage).toString();
    QVERIFY2(query.startsWith(QStringLiteral("switchcmd=getdevicelistinfos&sid=")), qPrintable(query));
}

void tst_FritzCommands::unreachableRouterGivesEmptyDeviceList()
{
    QVERIFY(m_probe->finish(m_client->requestDeviceList()));
    QCOMPARE(m_probe->deviceLists.value(0).size(), 5);
    // Without a session the next request has to log in first, so it already fails in GetSid(), as
    // the log check below expects.
    m_client->clearSession();
    m_client->setBaseUrl(QStringLiteral("http://127.0.0.1:1"));
    m_probe->log.clear();
    QVERIFY(m_probe->finish(m_client->requestDeviceList()));
    // An unreachable router still delivers a list, though an empty one, and no failure. The 403 in
    // the next test does the opposite: no list, but a failure.
    QCOMPARE(m_probe->deviceLists.size(), 2);
    QVERIFY(m_probe->deviceLists.at(1).isEmpty());
    QVERIFY(m_probe->failures.isEmpty());
    QVERIFY(m_probe->logText().contains(QStringLiteral("Exception in SendRequest() - ETransportError - ")));
    QVERIFY(m_probe->lines().contains(QStringLiteral("GetSid() Response empty! Exit!")));
}

void tst_FritzCommands::forbiddenDeviceListReportsReaderErrorThenLogsInAnew()
{
    QVERIFY(m_probe->finish(m_client->requestDeviceList()));
    QCOMPARE(m_probe->deviceLists.value(0).size(), 5);
    QCOMPARE(m_sim->control(QStringLiteral("expire")), QStringLiteral("OK"));
    // The one retry after the new login meets a 403 as well.
    QCOMPARE(m_sim->control(QStringLiteral("fault"),
                            {{QStringLiteral("status"), QStringLiteral("403")},
                             {QStringLiteral("count"), QStringLiteral("2")},
                             {QStringLiteral("path"), QStringLiteral("webservices/homeautoswitch.lua")}}),
             QStringLiteral("OK"));
    QVERIFY(m_probe->finish(m_client->requestDeviceList()));
    // The failed request delivers no list: its error says why.
    QCOMPARE(m_probe->deviceLists.size(), 1);
    QVERIFY(m_probe->logText().contains(
        QStringLiteral("  ProtocolError - Session-ID invalid or user not authorized! SID=")));
    QCOMPARE(m_probe->failures.size(), 1);
    // The 403 itself shows only in the log. What the receiver gets is the reader's complaint about
    // an empty answer, hence the kind Xml.
    QCOMPARE(m_probe->failures.first().kind, ErrorKind::Xml);
    QCOMPARE(m_probe->failures.first().message, QStringLiteral("The device list answer is empty"));
    // The refused retry leaves the client without a session, which is why the request below logs
    // in once more.
    QVERIFY(m_client->session().sid.isEmpty());

    QVERIFY(m_probe->finish(m_client->requestDeviceList()));
    QCOMPARE(m_probe->deviceLists.value(1).size(), 5);
    // The first login, the one after the 403, and the fresh one now.
    QCOMPARE(stats().value(QStringLiteral("logins")).toInt(), 3);
}

void tst_FritzCommands::readerWarningsReachTheLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("devices.xml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Two oddities for the reader: version 1.1 and a function bit mask that is not a number. Each
    // gives one warning, and the device is still delivered, with the mask at 0.
    file.write(
        "<devicelist version=\"1.1\"><device identifier=\"08761 0000001\" id=\"16\" "
        "functionbitmask=\"x\" fwversion=\"04.25\" manufacturer=\"AVM\" productname=\"FRITZ!DECT 200\">"
        "<present>1</present><name>Odd</name></device></devicelist>");
    // Closed before the simulator starts, so that the buffered text is in the file when it is
    // read.
    file.close();
    SimProcess::Options options;
    options.devicesFile = file.fileName();
    SimProcess odd(options);
    QVERIFY2(odd.start(), qPrintable(odd.errorString()));
    // The client is fresh from init() and has not logged in yet, so it carries no session of m_sim
    // over to this second router.
    m_client->setBaseUrl(odd.baseUrl());
    // The reader's warnings are errors-level lines: they show at the lowest level.
    m_client->setLogLevel(0);

    QVERIFY(m_probe->finish(m_client->requestDeviceList()));
    QCOMPARE(m_probe->deviceLists.size(), 1);
    QCOMPARE(m_probe->deviceLists.at(0).size(), 1);
    QCOMPARE(m_probe->deviceLists.at(0).at(0).FunctionBitMask, 0);
    // Compares the whole log, so it also fails if a login or request line shows at level 0.
    QCOMPARE(m_probe->lines(), (QStringList{QStringLiteral("Warning!! Devicelist version is <> 1 (1.1)"),
                                            QStringLiteral("FunctionBitmask is NAN! str=x")}));
}

void tst_FritzCommands::temperature_data()
{
    QTest::addColumn<QString>("celsius");
    QTest::addColumn<QString>("present");
    QTest::addColumn<QString>("password");
    QTest::addColumn<float>("expected");
    // The router counts in tenths of a degree: 215 gives 21.5, and -35 gives -3.5.
    QTest::newRow("215") << QStringLiteral("215") << QStringLiteral("1") << QStringLiteral("secret") << 21.5f;
    QTest::newRow("below zero") << QStringLiteral("-35") << QStringLiteral("1") << QStringLiteral("secret")
                                << -3.5f;
    // A text that is not a number comes out as -0.1, which fits a raw value of -1 put through the
    // same division by ten. The power rows show the same pattern with -0.001, where the divisor is
    // 1000.
    QTest::newRow("not a number") << QStringLiteral("215") << QStringLiteral("0") << QStringLiteral("secret")
                                  << -0.1f;
    // Without a login there is nothing to scale, and the plain -1.0 is delivered.
    QTest::newRow("login failed") << QStringLiteral("215") << QStringLiteral("1") << QStringLiteral("wrong")
                                  << -1.0f;
}

void tst_FritzCommands::temperature()
{
    QFETCH(QString, celsius);
    QFETCH(QString, present);
    QFETCH(QString, password);
    QFETCH(float, expected);
    setReading(Kitchen, QStringLiteral("celsius"), celsius);
    // Set to 0, this makes the simulator answer with something other than a number, whatever the
    // celsius reading is.
    setReading(Kitchen, QStringLiteral("present"), present);
    m_client->setPassword(password);
    QVERIFY(m_probe->finish(m_client->requestTemperature(Kitchen)));
    QCOMPARE(m_probe->temperatures.size(), 1);
    QCOMPARE(m_probe->temperatures.at(0).first, Kitchen);
    QCOMPARE(m_probe->temperatures.at(0).second, expected);
    // A wrong password shows as the value -1.0 and not as a failure, unlike the empty user name in
    // loginErrorsReachRequestFailedOnClientThread().
    QVERIFY(m_probe->failures.isEmpty());
    if (password == QStringLiteral("secret"))
        QVERIFY(m_probe->lines().contains(QStringLiteral("GetTemperature()")));
}

void tst_FritzCommands::switchPower_data()
{
    QTest::addColumn<QString>("power");
    QTest::addColumn<QString>("present");
    QTest::addColumn<QString>("password");
    QTest::addColumn<float>("expected");
    // Milliwatts become watts: 12345 / 1000 = 12.345.
    QTest::newRow("12345") << QStringLiteral("12345") << QStringLiteral("1") << QStringLiteral("secret")
                           << 12.345f;
    QTest::newRow("not a number") << QStringLiteral("12345") << QStringLiteral("0")
                                  << QStringLiteral("secret") << -0.001f;
    QTest::newRow("login failed") << QStringLiteral("12345") << QStringLiteral("1") << QStringLiteral("wrong")
                                  << -1.0f;
}

void tst_FritzCommands::switchPower()
{
    QFETCH(QString, power);
    QFETCH(QString, present);
    QFETCH(QString, password);
    QFETCH(float, expected);
    setReading(Kitchen, QStringLiteral("power"), power);
    setReading(Kitchen, QStringLiteral("present"), present);
    m_client->setPassword(password);
    QVERIFY(m_probe->finish(m_client->requestSwitchPower(Kitchen)));
    QCOMPARE(m_probe->switchPowers.size(), 1);
    QCOMPARE(m_probe->switchPowers.at(0).first, Kitchen);
    // QCOMPARE allows floats a small relative difference, which 12.345 needs because it has no
    // exact binary form.
    QCOMPARE(m_probe->switchPowers.at(0).second, expected);
    QVERIFY(m_probe->failures.isEmpty());
}

void tst_FritzCommands::switchListKeepsCommaSeparatedAnswerOnOneLine()
{
    QVERIFY(m_probe->finish(m_client->requestSwitchList()));
    QCOMPARE(m_probe->switchLists.size(), 1);
    // The answer is not split at its commas: the list has a single entry that holds all the
    // identifiers, and a receiver has to take it apart itself.
    const QStringList list = m_probe->switchLists.at(0);
    QCOMPARE(list.size(), 1);
    QVERIFY2(list.first().contains(QLatin1Char(',')), qPrintable(list.first()));
    QVERIFY(list.first().startsWith(QStringLiteral("087610000434")));
    QVERIFY(m_probe->lines().contains(QStringLiteral("GetSwitchList()")));
}

void tst_FritzCommands::energyStatsNotDeliveredOnEmptyAnswer()
{
    QVERIFY(m_probe->finish(m_client->requestEnergyStats(16)));
    QCOMPARE(m_probe->energyStats.size(), 1);
    QVERIFY(m_probe->energyStats.at(0).RequestResult);
    QCOMPARE(m_probe->energyStats.at(0).DeviceID, quint8(16));
    QVERIFY(m_probe->lines().contains(QStringLiteral("GetEnergyStats(16)")));

    // Only the next answer is empty. The session of the first request still stands, so it hits the
    // statistics request and not a login page.
    m_sim->control(QStringLiteral("empty"), {{QStringLiteral("count"), QStringLiteral("1")}});
    QVERIFY(m_probe->finish(m_client->requestEnergyStats(17)));
    QVERIFY(m_probe->lines().contains(QStringLiteral("GetEnergyStats(17)")));
    // The receiver keeps the last delivery.
    QCOMPARE(m_probe->energyStats.size(), 1);
    QCOMPARE(m_probe->energyStats.last().DeviceID, quint8(16));
    QVERIFY(m_probe->failures.isEmpty());
    // Both requests have ended although only one delivered, so a receiver learns of the end from
    // the finished signal and not from a delivery.
    QCOMPARE(m_probe->finished, 2);
}

void tst_FritzCommands::energyStatsNotRequestedWithoutLogin()
{
    m_client->setPassword(QStringLiteral("wrong"));
    QVERIFY(m_probe->finish(m_client->requestEnergyStats(16)));
    // Tells a command that was never sent from one that was sent and got no usable answer.
    QCOMPARE(requestCount(QStringLiteral("net/home_auto_query.lua")), 0);
    QVERIFY(m_probe->energyStats.isEmpty());
    QVERIFY(m_probe->failures.isEmpty());
}

void tst_FritzCommands::deviceListExNotDeliveredOnFailure()
{
    QVERIFY(m_probe->finish(m_client->requestDeviceListEx()));
    QCOMPARE(m_probe->deviceListsEx.size(), 1);
    const FritzDeviceExList first = m_probe->deviceListsEx.at(0);
    QVERIFY(!first.isEmpty());
    QCOMPARE(first.first().ain, Kitchen);
    QVERIFY(m_probe->lines().contains(QStringLiteral("GetDeviceListEx()")));
    // The request before has logged in, so the single fault meets the list request itself.
    m_sim->control(QStringLiteral("fault"), {{QStringLiteral("status"), QStringLiteral("500")},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    QVERIFY(m_probe->finish(m_client->requestDeviceListEx()));
    // The receiver keeps the last delivery.
    QCOMPARE(m_probe->deviceListsEx.size(), 1);
    // The server error brings neither a list nor a failure; only the finished counter goes up.
    QVERIFY(m_probe->failures.isEmpty());
    QCOMPARE(m_probe->finished, 2);
}

void tst_FritzCommands::loginErrorsReachRequestFailedOnClientThread()
{
    // The name is checked before anything is sent, which is why the login page count below stays
    // at 0.
    m_client->setUsername(QString());
    QVERIFY(m_probe->finish(m_client->requestDeviceList()));
    QVERIFY(m_probe->finish(m_client->requestTemperature(Kitchen)));
    QVERIFY(m_probe->finish(m_client->requestSwitchList()));
    QVERIFY(m_probe->finish(m_client->requestSwitchPower(Kitchen)));
    QCOMPARE(m_probe->failures.size(), 4);
    for (const ClientProbe::Failure &failure : std::as_const(m_probe->failures)) {
        QCOMPARE(failure.kind, ErrorKind::General);
        QCOMPARE(failure.message, QStringLiteral("Username empty!"));
        QVERIFY(failure.onClientThread);
    }
    // A failure takes the place of a result: the fallback values seen elsewhere, such as -1.0 or
    // an empty list, must not come along with it.
    QCOMPARE(m_probe->deliveries(), 0);
    QCOMPARE(m_probe->finished, 4);
    QCOMPARE(requestCount(QStringLiteral("login_sid.lua")), 0);
    // A receiver is there: the log is left to it.
    QVERIFY(!m_probe->logText().contains(QStringLiteral("Error:")));
}

void tst_FritzCommands::errorsAreLoggedWithoutReceiver()
{
    // Used without a ClientProbe, which would count as a receiver and keep the error out of the
    // log. No password is set, so the first request ends with "Password empty!".
    FritzClient client;
    client.setUsername(QStringLiteral("admin"));
    client.setBaseUrl(m_sim->baseUrl());
    TextLog log;
    connect(&client, &FritzClient::logLine, &log, &TextLog::add);
    QSignalSpy finished(&client, &FritzClient::requestFinished);
    QVERIFY(client.requestDeviceList());
    QVERIFY(finished.wait(60000));
    QVERIFY(log.lines().contains(QStringLiteral("Error:Password empty!")));

    // A receiver that raises does not keep the client busy.
    FritzReply *failing = client.requestDeviceList();
    QVERIFY(failing);
    // Connecting after the request call is in time, because the result is delivered later, once
    // the event loop runs. The exception leaves the slot while the request is ending, so the
    // client has to catch it, log its text and still emit requestFinished; otherwise the wait
    // below uses up its 60 seconds.
    connect(failing, &FritzReply::finished, this,
            [](const FritzResult &) { throw Exception(QStringLiteral("boom")); });
    QVERIFY(finished.wait(60000));
    QVERIFY(!client.isBusy());
    QVERIFY(log.lines().contains(QStringLiteral("Error:boom")));
    client.setPassword(QStringLiteral("secret"));
    // With the password set, a further request on the same client shows that neither the failed
    // login nor the exception left it stuck.
    FritzReply *listing = client.requestDeviceList();
    QVERIFY(listing);
    QSignalSpy lists(listing, &FritzReply::finished);
    QVERIFY(lists.wait(60000));
}

void tst_FritzCommands::secondRequestDuringFirstIsRefused()
{
    // Logging in beforehand leaves the list as the one request still to run, so the switch page
    // count below is exactly 1.
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    // watch() returns while the request is still running, unlike finish(), so the calls that
    // follow meet a busy client.
    QVERIFY(m_probe->watch(m_client->requestDeviceList()));
    QVERIFY(m_client->isBusy());
    // A refusal is a null reply. Nothing is queued for later either, as the empty result lists
    // below confirm once the first request has ended.
    QVERIFY(!m_client->requestSwitchPower(Kitchen));
    QVERIFY(!m_client->requestDeviceList());
    QVERIFY(!m_client->requestEnergyStats(16));
    QVERIFY(m_probe->lines().contains(
        QStringLiteral("GetSwitchPower() refused - another request is in progress")));
    QVERIFY(m_probe->lines().contains(
        QStringLiteral("GetDeviceListInfos() refused - another request is in progress")));
    QVERIFY(m_probe->lines().contains(
        QStringLiteral("GetEnergyStats(16) refused - another request is in progress")));

    // The first one runs to its end; the refused ones leave no trace.
    QVERIFY(m_probe->finish(true));
    // The login and the list; the three refused requests do not count as finished.
    QCOMPARE(m_probe->finished, 2);
    QCOMPARE(m_probe->deviceLists.size(), 1);
    QCOMPARE(m_probe->deviceLists.at(0).size(), 5);
    QVERIFY(m_probe->switchPowers.isEmpty());
    QVERIFY(m_probe->energyStats.isEmpty());
    QCOMPARE(requestCount(SwitchPage), 1);
    QVERIFY(!m_client->isBusy());
    // Refusals are information lines: gone at the error level.
    m_client->setLogLevel(0);
    m_probe->log.clear();
    QVERIFY(m_probe->watch(m_client->requestLogin()));
    QVERIFY(!m_client->requestLogin());
    // The running login must be as silent at this level as the refusal.
    QCOMPARE(m_probe->log.count(), 0);
    QVERIFY(m_probe->finish(true));
}

void tst_FritzCommands::repliesNeverSeeEachOthersResults()
{
    // What a receiver saw of one reply. The first two members are lists, so that a second finished
    // signal would show up as a second entry.
    struct Seen
    {
        QList<FritzCommand> commands;
        QList<bool> ok;
        FritzAnswer answer;
    };
    // Stores through a pointer to a local variable, so each followed reply has to end before the
    // test function returns; the finish() calls see to that. The answer is copied only from a
    // successful result and otherwise stays as constructed.
    const auto follow = [this](FritzReply *reply, Seen *seen) {
        connect(reply, &FritzReply::finished, this, [reply, seen](const FritzResult &result) {
            seen->commands.append(reply->command());
            seen->ok.append(result.ok());
            if (result)
                seen->answer = result.value();
        });
    };
    Seen list, refused, temperature, failed;
    FritzReply *first = m_client->requestDeviceList();
    QVERIFY(first);
    follow(first, &list);
    // A refused request has no reply at all, so nothing can reach it.
    QVERIFY(!m_client->requestTemperature(Kitchen));
    QVERIFY(m_probe->finish(true));
    // QPointer turns null when the object is destroyed, and QTRY_VERIFY keeps handling events
    // meanwhile, so a deletion from the event loop is noticed. Code that holds a reply must not
    // use the plain pointer beyond its end.
    QPointer<FritzReply> ended = first;
    QTRY_VERIFY(ended.isNull()); // gone once it has ended

    FritzReply *second = m_client->requestTemperature(Kitchen);
    QVERIFY(second);
    follow(second, &temperature);
    QVERIFY(m_probe->finish(true));
    // The empty name makes the third command fail even though the same client has logged in for
    // the earlier ones.
    m_client->setUsername(QString());
    FritzReply *third = m_client->requestSwitchList();
    QVERIFY(third);
    follow(third, &failed);
    QVERIFY(m_probe->finish(true));

    // Each reply saw its own end once, and nothing of the others.
    QCOMPARE(list.commands, QList<FritzCommand>{FritzCommand::DeviceList});
    QCOMPARE(list.ok, QList<bool>{true});
    QCOMPARE(list.answer.devices.size(), 5);
    QVERIFY(list.answer.ain.isEmpty());
    QCOMPARE(temperature.commands, QList<FritzCommand>{FritzCommand::Temperature});
    QCOMPARE(temperature.ok, QList<bool>{true});
    QCOMPARE(temperature.answer.ain, Kitchen);
    // The same client delivered five devices just before; none of them may be left over in this
    // answer.
    QVERIFY(temperature.answer.devices.isEmpty());
    QCOMPARE(failed.commands, QList<FritzCommand>{FritzCommand::SwitchList});
    QCOMPARE(failed.ok, QList<bool>{false});
    QVERIFY(refused.commands.isEmpty());
}

void tst_FritzCommands::abortEndsDelayedCommand()
{
    // The single delay has to hold the temperature answer; without this login it would be spent on
    // the login page.
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    m_sim->control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("60000")},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    QVERIFY(m_probe->watch(m_client->requestTemperature(Kitchen)));
    // The simulator holds the answer once it has counted the request.
    QTRY_VERIFY_WITH_TIMEOUT(requestCount(SwitchPage) >= 1, 30000);
    // Measured from the abort on: the simulator holds the answer for 60 seconds, so a client that
    // waited for it would miss the limit of 10 seconds.
    QElapsedTimer timer;
    timer.start();
    m_client->abort();
    QVERIFY(m_probe->finish(true));
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    // The aborted request answers nothing, which is not a number.
    QCOMPARE(m_probe->temperatures.size(), 1);
    QCOMPARE(m_probe->temperatures.at(0).second, -0.1f);
    QVERIFY(m_probe->logText().contains(
        QStringLiteral("Exception in SendRequest() - ETransportError - Request aborted")));
    // The next command runs to its end (the reset also forgets the router's sessions).
    m_sim->control(QStringLiteral("reset"));
    // The client's half of the session has to go too, or it would carry on with an ID that the
    // router no longer knows.
    m_client->clearSession();
    setReading(Kitchen, QStringLiteral("celsius"), QStringLiteral("215"));
    QVERIFY(m_probe->finish(m_client->requestTemperature(Kitchen)));
    QCOMPARE(m_probe->temperatures.value(1).second, 21.5f);
}

// Kinds and grids of the series, in the answer's order.
static QString seriesShape(const DeviceHistory &history)
{
    // A series of kind 0 with a grid of 900 seconds and 96 values becomes "0/900/96"; a blank
    // separates it from the next.
    QStringList shapes;
    for (const HistorySeries &series : history.series)
        shapes.append(QStringLiteral("%1/%2/%3")
                          .arg(int(series.kind))
                          .arg(series.gridSeconds)
                          .arg(series.values.size()));
    return shapes.join(QLatin1Char(' '));
}

void tst_FritzCommands::deviceStats_data()
{
    QTest::addColumn<QString>("ain");
    QTest::addColumn<QString>("control"); // "command key=value" before the request, or empty
    // Also selects the branch in deviceStats(): with an empty shape it expects a failure of the
    // given kind, otherwise it ignores errorKind, and General only fills the column.
    QTest::addColumn<QString>("shape");   // of the history delivered; empty: none delivered
    QTest::addColumn<bool>("timeFromAnswer");
    QTest::addColumn<ErrorKind>("errorKind"); // of the failure when none is delivered

    // Temperature (0), voltage (1), power (2), energy (3) by month and by day.
    const QString outlet = QStringLiteral("0/900/96 1/10/360 2/10/360 3/2678400/12 3/86400/31");
    // Grid times count is the span: 96 x 900 s is a day, 360 x 10 s an hour, 31 x 86400 s is 31
    // days, and 2678400 s is a month taken as 31 days, twelve times over.
    QTest::newRow("outlet") << Kitchen << "" << outlet << false << ErrorKind::General;
    QTest::newRow("thermostat") << "09995 0001234"
                                << ""
                                << "0/900/96" << false << ErrorKind::General;
    // With no time sent by the router, the client takes the moment the answer arrived. That is
    // what timeFromAnswer says, and the shape stays the same.
    QTest::newRow("firmware without datatime")
        << Kitchen << "firmware datatime=0" << outlet << true << ErrorKind::General;
    QTest::newRow("unknown ain") << "08761 0000999"
                                 << ""
                                 << "" << false << ErrorKind::Unsupported;
    QTest::newRow("firmware without the command") << Kitchen << "firmware devicestats=0"
                                                  << "" << false << ErrorKind::Unsupported;
    QTest::newRow("empty answer") << Kitchen << "empty count=1"
                                  << "" << false << ErrorKind::Xml;
    // A server error ends like an empty answer, with the kind Xml and not one of its own.
    QTest::newRow("server error") << Kitchen << "fault status=500"
                                  << "" << false << ErrorKind::Xml;
}

void tst_FritzCommands::deviceStats()
{
    QFETCH(QString, ain);
    QFETCH(QString, control);
    QFETCH(QString, shape);
    QFETCH(bool, timeFromAnswer);
    QFETCH(ErrorKind, errorKind);

    // Logged in first, so that a fault or an empty answer meets the statistics request.
    QVERIFY(m_probe->finish(m_client->requestLogin()));
    // Setting the router's clock to a known value lets newestTime be compared exactly, and keeps
    // it apart from the host time that goes into answerTime.
    const qint64 fixed = 1741788433;
    QCOMPARE(m_sim->control(QStringLiteral("clock"), {{QStringLiteral("at"), QString::number(fixed)}}),
             QStringLiteral("OK"));
    if (!control.isEmpty()) {
        // Takes "firmware datatime=0" apart into the command "firmware", the key "datatime" and
        // the value "0". A row can therefore set just one key.
        const QStringList pair = control.section(QLatin1Char(' '), 1).split(QLatin1Char('='));
        QCOMPARE(m_sim->control(control.section(QLatin1Char(' '), 0, 0), {{pair.at(0), pair.at(1)}}),
                 QStringLiteral("OK"));
    }
    // Whole seconds taken on both sides of the request. They may be equal, so the check of
    // answerTime includes both ends.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QVERIFY(m_probe->finish(m_client->requestDeviceStats(ain)));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    // The login and the statistics request.
    QCOMPARE(m_probe->finished, 2);

    const QString query = stats().value(QStringLiteral("lastQuery")).toObject().value(SwitchPage).toString();
    QVERIFY2(query.startsWith(QStringLiteral("switchcmd=getbasicdevicestats&ain=")), qPrintable(query));
    // Exactly one command in every row: the client does not repeat it after an empty answer or a
    // server error.
    QCOMPARE(stats().value(QStringLiteral("commands")).toObject().value(QStringLiteral("getbasicdevicestats")).toInt(),
             1);
    if (shape.isEmpty()) {
        QVERIFY(m_probe->histories.isEmpty());
        QCOMPARE(m_probe->failures.size(), 1);
        QCOMPARE(m_probe->failures.first().kind, errorKind);
        // Both unsupported cases, an unknown device and a router without the command, have to name
        // the device in the message.
        if (errorKind == ErrorKind::Unsupported)
            QVERIFY2(m_probe->failures.first().message.contains(ain), qPrintable(m_probe->failures.first().message));
        return;
    }
    QVERIFY2(m_probe->failures.isEmpty(), qPrintable(m_probe->failures.value(0).message));
    QCOMPARE(m_probe->histories.size(), 1);
    const DeviceHistory history = m_probe->histories.first();
    QCOMPARE(history.ain, ain);
    QVERIFY(history.answerTime >= before && history.answerTime <= after);
    QCOMPARE(seriesShape(history), shape);
    for (const HistorySeries &series : history.series) {
        QCOMPARE(series.timeFromAnswer, timeFromAnswer);
        QCOMPARE(series.newestTime, timeFromAnswer ? history.answerTime : fixed);
    }
    // The series keep the router's raw units: 215 stands for 21.5 degrees, as in
    // temperature_data(). The 4530 of the power series agrees with the 45300 mW of the device list
    // when counted in steps of 10 mW.
    QCOMPARE(history.series.first().values.first(), std::optional<qint64>(ain == Kitchen ? 215 : 205));
    if (ain == Kitchen)
        QCOMPARE(history.series.at(2).values.first(), std::optional<qint64>(4530));
}

// Runs with a QCoreApplication: no window is needed, only the event loop that delivers the
// replies.
QTEST_GUILESS_MAIN(tst_FritzCommands)
#include "tst_fritzcommands.moc"

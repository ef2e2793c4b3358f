#include "support/SimProcess.h"
#include "core/TextLog.h"
#include "fritz/FritzTools.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QtTest>

// The router commands and their worker threads, against the simulated router.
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
    void temperature_data();
    void temperature();
    void switchPower_data();
    void switchPower();
    void switchListKeepsCommaSeparatedAnswerOnOneLine();
    void energyStatKeepsLastDeliveryOnFailure();
    void energyStatNotRequestedWithoutLogin();
    void deviceListExKeepsLastDeliveryOnFailure();
    void workerErrorsReachInstalledHandlerOnGuiThread();
    void workerErrorsAreLoggedWithoutHandler();
    void directCommandRaisesLoginError();
    void eventsRunAndSecondCommandIsRefusedWhileWaiting();
    void abortEndsWaitingCommand();

private:
    QString logText() const { return m_log->lines().join(QStringLiteral("\n")); }
    QJsonObject stats();
    int requestCount(const QString &path)
    {
        return stats().value(QStringLiteral("requests")).toObject().value(path).toInt();
    }
    void setReading(const QString &ain, const QString &name, const QString &value);

    struct Report
    {
        QString sender;
        QString className;
        QString message;
        bool onGuiThread = false;
    };

    SimProcess *m_sim = nullptr;
    TextLog *m_log = nullptr;
    QList<Report> m_reports;
};

const QString Kitchen = QStringLiteral("08761 0000434");

void tst_FritzCommands::initTestCase()
{
    FritzTools::Startup();
    m_sim = new SimProcess;
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
}

void tst_FritzCommands::cleanupTestCase()
{
    delete m_sim;
    FritzTools::Shutdown();
}

void tst_FritzCommands::init()
{
    QCOMPARE(m_sim->control(QStringLiteral("reset")), QStringLiteral("OK"));
    m_log = new TextLog;
    m_reports.clear();
    FritzTools::LogLines = m_log;
    FritzTools::LogLevel = 3;
    FritzTools::SID.clear();
    FritzTools::Username = QStringLiteral("admin");
    FritzTools::Password = QStringLiteral("secret");
    FritzTools::SetPasswordPrompt({});
    FritzTools::SetTimeouts(30000, 30000);
    SetFritzBoxUrl(m_sim->baseUrl());
    FritzTools::SetExceptionHandler([this](QObject *sender, const Exception &e) {
        m_reports.append({sender ? sender->objectName() : QString(), e.className(), e.message(),
                          QThread::currentThread() == thread()});
    });
}

void tst_FritzCommands::cleanup()
{
    FritzTools::SetExceptionHandler({});
    FritzTools::LogLines = nullptr;
    delete m_log;
    m_log = nullptr;
    QVERIFY(!FritzTools::isBusy());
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
    const FritzDeviceList devices = FritzTools::GetDeviceList();
    QCOMPARE(devices.size(), 5);
    QCOMPARE(devices.first().Identifyer, Kitchen);
    QCOMPARE(FritzTools::LastDeviceList.size(), 5);
    QVERIFY(m_reports.isEmpty());
    QVERIFY(m_log->lines().contains(QStringLiteral("GetDeviceListInfos()")));
    const QString query = stats()
                              .value(QStringLiteral("lastQuery"))
                              .toObject()
                              .value(QStringLiteral("webservices/homeautoswitch.lua"))
                              .toString();
    QVERIFY2(query.startsWith(QStringLiteral("switchcmd=getdevicelistinfos&sid=")), qPrintable(query));
}

void tst_FritzCommands::unreachableRouterGivesEmptyDeviceList()
{
    QCOMPARE(FritzTools::GetDeviceList().size(), 5);
    FritzTools::SID.clear();
    SetFritzBoxUrl(QStringLiteral("http://127.0.0.1:1"));
    m_log->clear();
    QVERIFY(FritzTools::GetDeviceList().isEmpty());
    QVERIFY(FritzTools::LastDeviceList.isEmpty());
    QVERIFY(m_reports.isEmpty());
    QVERIFY(logText().contains(QStringLiteral("Exception in SendRequest() - ETransportError - ")));
    QVERIFY(m_log->lines().contains(QStringLiteral("GetSid() Response empty! Exit!")));
}

void tst_FritzCommands::forbiddenDeviceListReportsReaderErrorThenLogsInAnew()
{
    QCOMPARE(FritzTools::GetDeviceList().size(), 5);
    QCOMPARE(m_sim->control(QStringLiteral("expire")), QStringLiteral("OK"));
    QVERIFY(FritzTools::GetDeviceList().isEmpty());
    QVERIFY(logText().contains(
        QStringLiteral("  ProtocolError - Session-ID invalid or user not authorized! SID=")));
    QCOMPARE(m_reports.size(), 1);
    QCOMPARE(m_reports.first().sender, QStringLiteral("TThGetDeviceList"));
    QCOMPARE(m_reports.first().className, QStringLiteral("EXmlError"));
    QVERIFY(FritzTools::SID.isEmpty());

    QCOMPARE(FritzTools::GetDeviceList().size(), 5);
    QCOMPARE(stats().value(QStringLiteral("logins")).toInt(), 2);
}

void tst_FritzCommands::temperature_data()
{
    QTest::addColumn<QString>("celsius");
    QTest::addColumn<QString>("present");
    QTest::addColumn<QString>("password");
    QTest::addColumn<float>("expected");
    QTest::newRow("215") << QStringLiteral("215") << QStringLiteral("1") << QStringLiteral("secret") << 21.5f;
    QTest::newRow("below zero") << QStringLiteral("-35") << QStringLiteral("1") << QStringLiteral("secret")
                                << -3.5f;
    QTest::newRow("not a number") << QStringLiteral("215") << QStringLiteral("0") << QStringLiteral("secret")
                                  << -0.1f;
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
    setReading(Kitchen, QStringLiteral("present"), present);
    FritzTools::Password = password;
    QCOMPARE(FritzTools::GetTemperature(Kitchen), expected);
    QCOMPARE(FritzTools::LastTemperature, expected);
    QVERIFY(m_reports.isEmpty());
}

void tst_FritzCommands::switchPower_data()
{
    QTest::addColumn<QString>("power");
    QTest::addColumn<QString>("present");
    QTest::addColumn<QString>("password");
    QTest::addColumn<float>("expected");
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
    FritzTools::Password = password;
    QCOMPARE(FritzTools::GetSwitchPower(Kitchen), expected);
}

void tst_FritzCommands::switchListKeepsCommaSeparatedAnswerOnOneLine()
{
    const QStringList list = FritzTools::GetSwitchList();
    QCOMPARE(list.size(), 1);
    QVERIFY2(list.first().contains(QLatin1Char(',')), qPrintable(list.first()));
    QVERIFY(list.first().startsWith(QStringLiteral("087610000434")));
    QVERIFY(m_log->lines().contains(QStringLiteral("GetSwitchList()")));
}

void tst_FritzCommands::energyStatKeepsLastDeliveryOnFailure()
{
    const EnergyStats first = FritzTools::GetEnergyStat(16);
    QVERIFY(first.RequestResult);
    QCOMPARE(first.DeviceID, quint8(16));
    QVERIFY(m_log->lines().contains(QStringLiteral("GetEnergyStats(16)")));

    m_sim->control(QStringLiteral("empty"), {{QStringLiteral("count"), QStringLiteral("1")}});
    const EnergyStats second = FritzTools::GetEnergyStat(17);
    QCOMPARE(second.DeviceID, quint8(16));
    QVERIFY(second.RequestResult);
    QVERIFY(m_reports.isEmpty());
}

void tst_FritzCommands::energyStatNotRequestedWithoutLogin()
{
    FritzTools::Password = QStringLiteral("wrong");
    FritzTools::GetEnergyStat(16);
    QCOMPARE(requestCount(QStringLiteral("net/home_auto_query.lua")), 0);
    QVERIFY(m_reports.isEmpty());
}

void tst_FritzCommands::deviceListExKeepsLastDeliveryOnFailure()
{
    const FritzDeviceExList first = FritzTools::GetDeviceListEx();
    QVERIFY(!first.isEmpty());
    QVERIFY(m_log->lines().contains(QStringLiteral("GetDeviceListEx()")));
    m_sim->control(QStringLiteral("fault"), {{QStringLiteral("status"), QStringLiteral("500")},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    const FritzDeviceExList second = FritzTools::GetDeviceListEx();
    QCOMPARE(second.size(), first.size());
    QCOMPARE(second.first().Identifyer, first.first().Identifyer);
    QVERIFY(m_reports.isEmpty());
}

void tst_FritzCommands::workerErrorsReachInstalledHandlerOnGuiThread()
{
    FritzTools::Username.clear();
    QVERIFY(FritzTools::GetDeviceList().isEmpty());
    QCOMPARE(FritzTools::GetTemperature(Kitchen), -1.0f);
    QCOMPARE(m_reports.size(), 2);
    QCOMPARE(m_reports.at(0).sender, QStringLiteral("TThGetDeviceList"));
    QCOMPARE(m_reports.at(0).message, QStringLiteral("Username empty!"));
    QVERIFY(m_reports.at(0).onGuiThread);
    QCOMPARE(m_reports.at(1).sender, QStringLiteral("TThGetTemperature"));
    QCOMPARE(requestCount(QStringLiteral("login_sid.lua")), 0);
}

void tst_FritzCommands::workerErrorsAreLoggedWithoutHandler()
{
    FritzTools::SetExceptionHandler({});
    FritzTools::Password.clear();
    QVERIFY(FritzTools::GetDeviceList().isEmpty());
    QVERIFY(m_log->lines().contains(QStringLiteral("Error:Password empty!")));
    // A handler that raises does not take the worker down.
    FritzTools::SetExceptionHandler(
        [](QObject *, const Exception &) { throw Exception(QStringLiteral("boom")); });
    QVERIFY(FritzTools::GetDeviceList().isEmpty());
}

void tst_FritzCommands::directCommandRaisesLoginError()
{
    FritzTools::Username.clear();
    QVERIFY_THROWS_EXCEPTION(Exception, FritzTools::GetSwitchList());
    QVERIFY_THROWS_EXCEPTION(Exception, FritzTools::GetSwitchPower(Kitchen));
    QVERIFY(!FritzTools::isBusy());
}

void tst_FritzCommands::eventsRunAndSecondCommandIsRefusedWhileWaiting()
{
    QVERIFY(FritzTools::GetSID());
    m_sim->control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("1500")},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    bool fired = false;
    bool busyDuringWait = false;
    float refusedPower = 0;
    int refusedListSize = -1;
    QTimer::singleShot(100, this, [&] {
        fired = true;
        busyDuringWait = FritzTools::isBusy();
        refusedPower = FritzTools::GetSwitchPower(Kitchen);
        refusedListSize = int(FritzTools::GetDeviceList().size());
    });
    const FritzDeviceList devices = FritzTools::GetDeviceList();
    QVERIFY(fired);
    QVERIFY(busyDuringWait);
    QCOMPARE(refusedPower, -1.0f);
    QCOMPARE(refusedListSize, 0);
    QCOMPARE(devices.size(), 5);
    QVERIFY(
        m_log->lines().contains(QStringLiteral("GetSwitchPower() refused - another request is in progress")));
    QVERIFY(m_log->lines().contains(
        QStringLiteral("GetDeviceListInfos() refused - another request is in progress")));
    QCOMPARE(requestCount(QStringLiteral("webservices/homeautoswitch.lua")), 1);
}

void tst_FritzCommands::abortEndsWaitingCommand()
{
    QVERIFY(FritzTools::GetSID());
    m_sim->control(QStringLiteral("delay"), {{QStringLiteral("ms"), QStringLiteral("20000")},
                                             {QStringLiteral("count"), QStringLiteral("1")}});
    QTimer::singleShot(200, this, [] { FritzTools::Abort(); });
    QElapsedTimer timer;
    timer.start();
    // The aborted request answers nothing, which is not a number.
    QCOMPARE(FritzTools::GetTemperature(Kitchen), -0.1f);
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(
        logText().contains(QStringLiteral("Exception in SendRequest() - ETransportError - Request aborted")));
    // The next command runs to its end (the reset also forgets the router's sessions).
    m_sim->control(QStringLiteral("reset"));
    FritzTools::SID.clear();
    setReading(Kitchen, QStringLiteral("celsius"), QStringLiteral("215"));
    QCOMPARE(FritzTools::GetTemperature(Kitchen), 21.5f);
}

QTEST_GUILESS_MAIN(tst_FritzCommands)
#include "tst_fritzcommands.moc"

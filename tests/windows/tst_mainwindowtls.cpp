/*
 * Drives a real MainWindow through its buttons while a simulated router offers its certificate
 * over TLS, and checks when the window asks about it and what is stored afterwards. One simulator
 * process serves the whole run, while settings, database, client, session and window are built
 * afresh for each test. A test first prepares m_settings and the sink's answer, then calls
 * startWindow, clicks, and waits on requestEnded or on the messages the sink has collected. The
 * outcome is read from the shared Settings object, the settings file on disk and the simulator's
 * request counters.
 */
#include "database/EnergyDatabase.h"
#include "fritz/CertificatePin.h"
#include "fritz/FritzClient.h"
#include "recording/PollingCycle.h"
#include "recording/RecordingSession.h"
#include "settings/Settings.h"
#include "support/RecordingMessageSink.h"
#include "support/SimProcess.h"
#include "windows/MainWindow.h"
#include "windows/TaskMessages.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Generous: a request to the simulator on the loopback takes milliseconds.
constexpr int RequestWaitMs = 30000;
constexpr int RouterDeviceCount = 5;
// The pin of a key that no simulator ever has (a fixed certificate made with the openssl tool).
const QString OtherKeyPin = QStringLiteral("sha256//wjt6ygjLeMXR9hswjN4zWRsp1L2Xets/dDDnvfyO56g=");

} // namespace

// The window's question about the router's certificate, against the simulator over HTTPS.
class TestMainWindowTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstUseAsksOnceAndTrustingStoresThePin();
    void refusedKeyIsNotAskedAgainUntilQueryNow();
    void changedKeyIsExplainedAndAcceptingStoresTheNewPin();

private:
    void startWindow();
    void click(const char *button);
    QByteArray settingsFile() const;
    int routerRequests();

    std::unique_ptr<SimProcess> m_sim;
    RecordingMessageSink m_sink;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SettingsStore> m_store;
    // Session and window get the address of this object, so a test sees here what the window
    // changed, such as the pin or the device list.
    Settings m_settings;
    std::unique_ptr<EnergyDatabase> m_database;
    std::unique_ptr<FritzClient> m_client;
    std::unique_ptr<RecordingSession> m_session;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindowTls::initTestCase()
{
    SimProcess::Options options;
    options.tls = true;
    m_sim = std::make_unique<SimProcess>(options);
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
    // The sink is installed by address, once for the run; init only assigns a new value to the
    // same object, so the pointer stays valid.
    setMessageSink(&m_sink);
}

void TestMainWindowTls::cleanupTestCase()
{
    setMessageSink(nullptr);
    m_sim.reset();
}

void TestMainWindowTls::init()
{
    // Drops the messages of the test before and makes Yes the default answer; a test that wants a
    // refusal changes it before it clicks.
    m_sink = RecordingMessageSink(TaskResult::Yes);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = std::make_unique<SettingsStore>(m_dir->path() + QLatin1Char('/'));
    // A pin accepted in an earlier test must not survive, or the router would already be trusted
    // and no question would come.
    m_settings = Settings();
    m_store->load(&m_settings);
    m_settings.FritzBoxUrl = m_sim->baseUrl();
    m_settings.Username = QStringLiteral("admin");
    m_settings.Password = QStringLiteral("secret");
    FritzDevice kitchen;
    kitchen.ain = QStringLiteral("08761 0000434");
    kitchen.ID = 16;
    kitchen.PollActive = true;
    // Just one device is configured, so a list of RouterDeviceCount entries later can only come
    // from a discovery that got through.
    m_settings.devices = {kitchen};
    m_database = std::make_unique<EnergyDatabase>();
    m_client = std::make_unique<FritzClient>();
    m_session = std::make_unique<RecordingSession>(m_client.get(), m_database.get(), &m_settings);
}

void TestMainWindowTls::cleanup()
{
    // Users go before what they use: the window holds pointers to the session, client, database
    // and store, and the session to the client and database.
    m_window.reset();
    m_session.reset();
    m_client.reset();
    m_database.reset();
    m_store.reset();
    m_dir.reset();
}

void TestMainWindowTls::startWindow()
{
    // Saved before the window exists, so the file starts with what the test has set, including a
    // pin put into m_settings beforehand.
    m_store->saveSettings(m_settings);
    m_window = std::make_unique<MainWindow>(&m_settings, m_store.get(), m_database.get(), m_client.get(),
                                            m_session.get());
    m_window->show();
}

void TestMainWindowTls::click(const char *button)
{
    // The button is looked up by its object name, so renaming it in the window breaks the tests
    // here.
    auto *pushButton = m_window->findChild<QPushButton *>(QLatin1String(button));
    QVERIFY(pushButton);
    pushButton->click();
}

QByteArray TestMainWindowTls::settingsFile() const
{
    QFile file(m_store->settingsFileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int TestMainWindowTls::routerRequests()
{
    // The simulator answers with a JSON object whose "requests" member holds counts by key; a
    // reply that cannot be parsed gives an empty object and a total of 0.
    const QJsonObject requests = QJsonDocument::fromJson(m_sim->control(QStringLiteral("stats")).toUtf8())
                                     .object()
                                     .value(QStringLiteral("requests"))
                                     .toObject();
    int total = 0;
    for (auto it = requests.begin(); it != requests.end(); ++it)
        total += it.value().toInt();
    return total;
}

void TestMainWindowTls::firstUseAsksOnceAndTrustingStoresThePin()
{
    startWindow();
    // Counting starts here, so the numbers below are totals since the window was shown, not per
    // click.
    QSignalSpy ended(m_window.get(), &MainWindow::requestEnded);
    click("findDevicesButton");

    // The refused request, the question, then the discovery again with the trusted key.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, RequestWaitMs);
    QCOMPARE(m_sink.tasks.size(), 1);
    const TaskMessage &question = m_sink.tasks.first();
    QCOMPARE(question.shortText, QStringLiteral("Trust the router's certificate?"));
    QVERIFY(question.longText.contains(m_sim->baseUrl()));
    QVERIFY(question.longText.contains(m_sim->certificateFingerprint()));
    QCOMPARE(question.buttons, TaskButton::Yes | TaskButton::No);

    QCOMPARE(m_settings.CertificatePin, m_sim->certificatePin());
    // The line breaks on both sides make this match a whole line, not a longer value or a key that
    // merely ends in the same name.
    QVERIFY(
        settingsFile().contains(QByteArray("\nCertificatePin=" + m_sim->certificatePin().toLatin1() + '\n')));
    QCOMPARE(m_settings.devices.size(), RouterDeviceCount);

    // Trusted now: the next request asks nothing.
    click("findDevicesButton");
    // One more end, not two: with the pin stored the request succeeds at once and needs no repeat.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 3, RequestWaitMs);
    QCOMPARE(m_sink.tasks.size(), 1);
}

void TestMainWindowTls::refusedKeyIsNotAskedAgainUntilQueryNow()
{
    m_sink.answer = TaskResult::No;
    // The simulator keeps counting across tests, so only the difference to this value says
    // anything about this one.
    const int before = routerRequests();
    startWindow();
    QSignalSpy ended(m_window.get(), &MainWindow::requestEnded);

    click("findDevicesButton");
    // Waits for the question itself, since the refusal must be given before the second click can
    // show that it is remembered.
    QTRY_COMPARE_WITH_TIMEOUT(m_sink.tasks.size(), 1, RequestWaitMs);
    click("findDevicesButton");
    // Two clicks, two ends: after a No the request is not repeated, unlike after a Yes.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, RequestWaitMs);
    click("getDeviceListButton");
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 3, RequestWaitMs);
    // An event round for a question that must not come.
    QTest::qWait(0);
    QCOMPARE(m_sink.tasks.size(), 1);

    // "Query now" is the user's own wish to talk to the router: asked once more.
    click("queryNowButton");
    QTRY_COMPARE_WITH_TIMEOUT(m_sink.tasks.size(), 2, RequestWaitMs);

    QCOMPARE(m_settings.CertificatePin, QString());
    QVERIFY(!settingsFile().contains("CertificatePin=sha256"));
    // No request was counted, not even for "Query now": the client gave up on the unknown key
    // before it asked the router for anything.
    QCOMPARE(routerRequests(), before);
}

void TestMainWindowTls::changedKeyIsExplainedAndAcceptingStoresTheNewPin()
{
    // Must come before startWindow, which writes the settings to the file; the last check of this
    // test looks for this pin there.
    m_settings.CertificatePin = OtherKeyPin;
    startWindow();
    QSignalSpy ended(m_window.get(), &MainWindow::requestEnded);
    click("getDeviceListButton");

    // The first end is the request refused for the wrong key, the second its repeat after the sink
    // answered Yes.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, RequestWaitMs);
    QCOMPARE(m_sink.tasks.size(), 1);
    const TaskMessage &message = m_sink.tasks.first();
    QCOMPARE(message.shortText, QStringLiteral("The router's certificate has changed!"));
    // What changed: the trusted key against the offered one, and the certificate to compare.
    QVERIFY(message.longText.contains(CertificatePin::keyFingerprintOfPin(OtherKeyPin)));
    QVERIFY(message.longText.contains(CertificatePin::keyFingerprintOfPin(m_sim->certificatePin())));
    QVERIFY(message.longText.contains(m_sim->certificateFingerprint()));
    // Why, and how to accept it elsewhere.
    QVERIFY(message.longText.contains(QStringLiteral("names change")));
    QVERIFY(message.longText.contains(QStringLiteral("--trust-certificate")));

    QCOMPARE(m_settings.CertificatePin, m_sim->certificatePin());
    QVERIFY(
        settingsFile().contains(QByteArray("\nCertificatePin=" + m_sim->certificatePin().toLatin1() + '\n')));
    // The new pin replaces the old one; the former key is not kept as a second trusted one.
    QVERIFY(!settingsFile().contains(OtherKeyPin.toLatin1()));
}

QTEST_MAIN(TestMainWindowTls)
#include "tst_mainwindowtls.moc"

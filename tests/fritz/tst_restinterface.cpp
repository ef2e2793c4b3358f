/*
 * Runs a FritzClient against a simulated router process and checks which interface it ends up
 * reading, what the device list then holds and what is logged. Control messages to the simulator
 * choose the router's mode, plant errors and fetch request statistics, while a ClientProbe gathers
 * the client's device lists, failures and log text. The one process is shared by all tests, so it
 * is reset before each of them, and a test sets its mode before its first read. Every read goes
 * through readList(), which has to succeed before the probe's lists are looked at.
 */
#include "fritz/FritzClient.h"
#include "support/ClientProbe.h"
#include "support/SimProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

Q_DECLARE_METATYPE(InterfaceChoice)
Q_DECLARE_METATYPE(FritzInterface)

namespace {

const QString MeterImport = QStringLiteral("15282 1234567-1");
const QString MeterExport = QStringLiteral("15282 1234567-2");
const QString KitchenAin = QStringLiteral("08761 0000434");
const QString UnitsPath = QStringLiteral("api/v0/smarthome/overview/units");

// The count comes from the simulator's JSON statistics. A path with no entry there reads as 0,
// because a missing JSON value converts to 0.
int requestsTo(SimProcess &sim, const QString &path)
{
    const QJsonObject stats = QJsonDocument::fromJson(sim.control(QStringLiteral("stats")).toUtf8()).object();
    return stats.value(QStringLiteral("requests")).toObject().value(path).toInt();
}

// The pointer leads into the given list, so it may be used only while that list lives unchanged.
// An AIN not in the list gives null, which callers check before reading a field.
const FritzDevice *find(const FritzDeviceList &devices, const QString &ain)
{
    for (const FritzDevice &device : devices) {
        if (device.ain == ain)
            return &device;
    }
    return nullptr;
}

} // namespace

// The client reads a router through its smart-home REST interface where it has one, against the
// simulated router.
class tst_RestInterface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void interfaceFoundByItself_data();
    void interfaceFoundByItself();
    void firmwareUpdateWhileRunning();
    void routerErrorsLoggedOncePerEpisode();
    void unitErrorLeavesThatCounterEmpty();

private:
    // Reads the device list once; false when the request did not end.
    bool readList(FritzClient &client, ClientProbe &probe)
    {
        // A request that ended in a failure still counts as ended: the row with a chosen but
        // missing REST interface passes here and then finds one entry in probe.failures.
        return probe.finish(client.requestDeviceList());
    }
    void setUp(FritzClient &client);
    // False when the simulator answers anything but OK, so a test stops there instead of running
    // against the wrong kind of router.
    bool setInterface(const QString &mode)
    {
        return m_sim.control(QStringLiteral("interface"), {{QStringLiteral("mode"), mode}}) ==
               QStringLiteral("OK");
    }

    // The options are filled by position. The first two values are the ones setUp() gives the
    // client as username and password, so both places must change together.
    SimProcess m_sim{SimProcess::Options{QStringLiteral("admin"),
                                         QStringLiteral("secret"),
                                         QString(),
                                         {QStringLiteral("--house")},
                                         true,
                                         QString(),
                                         false}};
};

void tst_RestInterface::initTestCase()
{
    // QSignalSpy keeps signal arguments as QVariants, so the type is registered before any test
    // creates a spy on interfaceChanged.
    qRegisterMetaType<FritzInterface>();
    QVERIFY2(m_sim.start(), qPrintable(m_sim.errorString()));
}

void tst_RestInterface::init()
{
    // Qt Test calls this before every test function and every data row, so a mode or a planted
    // error is not meant to reach the next one. Only a null reply counts as failed.
    QVERIFY(!m_sim.control(QStringLiteral("reset")).isNull());
}

void tst_RestInterface::setUp(FritzClient &client)
{
    client.setBaseUrl(m_sim.baseUrl());
    client.setUsername(QStringLiteral("admin"));
    client.setPassword(QStringLiteral("secret"));
    client.setTimeouts(5000, 5000);
    client.setLogLevel(1);
}

void tst_RestInterface::interfaceFoundByItself_data()
{
    QTest::addColumn<QString>("router");
    QTest::addColumn<InterfaceChoice>("choice");
    QTest::addColumn<FritzInterface>("expected");
    QTest::newRow("FRITZ!OS 7, auto") << "classic" << InterfaceChoice::Auto << FritzInterface::Classic;
    QTest::newRow("FRITZ!OS 8.20, auto") << "both" << InterfaceChoice::Auto << FritzInterface::Rest;
    QTest::newRow("FRITZ!OS 8.20, classic chosen")
        << "both" << InterfaceChoice::Classic << FritzInterface::Classic;
    QTest::newRow("FRITZ!OS 8.20, rest chosen") << "both" << InterfaceChoice::Rest << FritzInterface::Rest;
    QTest::newRow("meter only through REST, auto")
        << "rest-meter" << InterfaceChoice::Auto << FritzInterface::Rest;
    // Unknown as the expected value selects the failure branch of the test: the choice cannot be
    // met, so the client settles on no interface.
    QTest::newRow("FRITZ!OS 7, rest chosen") << "classic" << InterfaceChoice::Rest << FritzInterface::Unknown;
}

void tst_RestInterface::interfaceFoundByItself()
{
    QFETCH(QString, router);
    QFETCH(InterfaceChoice, choice);
    QFETCH(FritzInterface, expected);
    QVERIFY(setInterface(router));
    FritzClient client;
    setUp(client);
    client.setInterfaceChoice(choice);
    ClientProbe probe(&client);
    // Created before the first read, since the step from no interface to the first one is itself a
    // change that must be counted.
    QSignalSpy changed(&client, &FritzClient::interfaceChanged);
    QVERIFY(readList(client, probe));
    QCOMPARE(client.currentInterface(), expected);

    if (expected == FritzInterface::Unknown) {
        // Chosen but missing: an error that says so, never the classic list in its place.
        QCOMPARE(probe.failures.size(), 1);
        QCOMPARE(probe.failures.first().kind, ErrorKind::Unsupported);
        QVERIFY(probe.failures.first().message.contains(QStringLiteral("404")));
        // The interface was Unknown before the read and still is, so there is nothing to signal.
        QCOMPARE(changed.size(), 0);
        return;
    }
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().value<FritzInterface>(), expected);
    QCOMPARE(probe.deviceLists.size(), 1);
    // This local list keeps the devices alive for the pointers find() returns below.
    const FritzDeviceList devices = probe.deviceLists.first();
    // The meter reader is one device under its import unit's AIN, with no voltage, no thermostat.
    int meters = 0;
    // The prefix stops before the unit suffix, so it matches both -1 and -2. A list with each
    // counter as its own device would give 2.
    for (const FritzDevice &device : devices)
        meters += device.ain.startsWith(QStringLiteral("15282 1234567")) ? 1 : 0;
    QCOMPARE(meters, 1);
    const FritzDevice *meter = find(devices, MeterImport);
    QVERIFY(meter);
    QVERIFY(meter->meterReader);
    QVERIFY(!meter->voltageMv);
    QVERIFY(!meter->FunctionBits.HKR);
    QCOMPARE(meter->energyWh, std::optional<qint64>(4321987));
    // Only the REST interface gives the export counter.
    QCOMPARE(meter->exportAin.isEmpty(), expected == FritzInterface::Classic);
    if (expected == FritzInterface::Rest)
        QCOMPARE(meter->exportWh, std::optional<qint64>(1234567));
    // Every other device reads the same through either interface.
    const FritzDevice *kitchen = find(devices, KitchenAin);
    QVERIFY(kitchen);
    // Units are the record's own: 45300 mW is 45.3 W, 230120 mV is 230.12 V and 215 tenths is 21.5
    // °C.
    QCOMPARE(kitchen->energyWh, std::optional<qint64>(123456));
    QCOMPARE(kitchen->powerMw, std::optional<qint64>(45300));
    QCOMPARE(kitchen->voltageMv, std::optional<qint64>(230120));
    QCOMPARE(kitchen->celsiusTenths, std::optional<qint64>(215));
    // The session travels in a header, never in the URL.
    if (expected == FritzInterface::Rest) {
        const QJsonObject stats =
            QJsonDocument::fromJson(m_sim.control(QStringLiteral("stats")).toUtf8()).object();
        QCOMPARE(stats.value(QStringLiteral("lastQuery")).toObject().value(UnitsPath).toString(), QString());
    }
}

void tst_RestInterface::firmwareUpdateWhileRunning()
{
    QVERIFY(setInterface(QStringLiteral("classic")));
    FritzClient client;
    setUp(client);
    qint64 now = 0;
    // The client reads its time from the captured variable, so adding to it lets the probe
    // interval pass without waiting.
    client.setMonotonicClock([&now] { return now; });
    ClientProbe probe(&client);
    QSignalSpy changed(&client, &FritzClient::interfaceChanged);
    QVERIFY(readList(client, probe));
    QCOMPARE(client.currentInterface(), FritzInterface::Classic);

    // The update: not asked again before the probe interval, then read through REST.
    QVERIFY(setInterface(QStringLiteral("both")));
    // Taken after the first read, which may itself have asked for this path. Only a rise from here
    // on would show another probe.
    const int asked = requestsTo(m_sim, UnitsPath);
    now += FritzClient::DefaultRestProbeIntervalMs / 2;
    QVERIFY(readList(client, probe));
    QCOMPARE(client.currentInterface(), FritzInterface::Classic);
    QCOMPARE(requestsTo(m_sim, UnitsPath), asked);
    // Together with the half interval above, one and a half intervals have now passed since the
    // first read, so the next read has to probe again.
    now += FritzClient::DefaultRestProbeIntervalMs;
    QVERIFY(readList(client, probe));
    QCOMPARE(client.currentInterface(), FritzInterface::Rest);

    // Back to firmware without it: the same request falls back to the classic list.
    QVERIFY(setInterface(QStringLiteral("classic")));
    QVERIFY(readList(client, probe));
    QCOMPARE(client.currentInterface(), FritzInterface::Classic);
    QCOMPARE(probe.failures.size(), 0);
    // One list for each of the four reads: classic, classic again within the interval, REST, and
    // classic after the fallback.
    QCOMPARE(probe.deviceLists.size(), 4);
    for (const FritzDeviceList &list : probe.deviceLists)
        QVERIFY(find(list, KitchenAin) && find(list, MeterImport));
    // Unknown to Classic, Classic to Rest and Rest to Classic. The second read kept its interface
    // and adds none.
    QCOMPARE(changed.size(), 3);
}

void tst_RestInterface::routerErrorsLoggedOncePerEpisode()
{
    QVERIFY(setInterface(QStringLiteral("both")));
    FritzClient client;
    setUp(client);
    ClientProbe probe(&client);
    // A count of 2 spoils the next two reads; the third is answered normally and so ends the first
    // episode.
    QCOMPARE(m_sim.control(QStringLiteral("resterror"), {{QStringLiteral("code"), QStringLiteral("3012")},
                                                         {QStringLiteral("count"), QStringLiteral("2")}}),
             QStringLiteral("OK"));
    QVERIFY(readList(client, probe));
    QVERIFY(readList(client, probe));
    QVERIFY(readList(client, probe));
    QCOMPARE(m_sim.control(QStringLiteral("resterror"), {{QStringLiteral("code"), QStringLiteral("3012")}}),
             QStringLiteral("OK"));
    QVERIFY(readList(client, probe));

    // The router's error is no failed request: each of the four reads still delivers a list, even
    // if an empty one.
    QCOMPARE(probe.failures.size(), 0);
    QCOMPARE(probe.deviceLists.size(), 4);
    // A router just restarted gives nothing for any device: no values, and no classic list instead.
    QVERIFY(probe.deviceLists.at(0).isEmpty());
    QVERIFY(probe.deviceLists.at(1).isEmpty());
    QVERIFY(find(probe.deviceLists.at(2), KitchenAin));
    QVERIFY(probe.deviceLists.at(3).isEmpty());
    QCOMPARE(client.currentInterface(), FritzInterface::Rest);
    // Two episodes, two lines.
    const QString text = probe.logText();
    // Three reads met the error, but the second continued the first one's episode. The good read
    // between them makes the last one a new episode with its own line.
    QCOMPARE(text.count(QStringLiteral("error 3012 (global_data not init)")), 2);
}

void tst_RestInterface::unitErrorLeavesThatCounterEmpty()
{
    QVERIFY(setInterface(QStringLiteral("both")));
    FritzClient client;
    setUp(client);
    ClientProbe probe(&client);
    // Naming an AIN ties the error to the import unit alone; the export unit and the other devices
    // answer as usual.
    QCOMPARE(m_sim.control(QStringLiteral("resterror"), {{QStringLiteral("code"), QStringLiteral("2001")},
                                                         {QStringLiteral("ain"), MeterImport}}),
             QStringLiteral("OK"));
    QVERIFY(readList(client, probe));
    QCOMPARE(probe.deviceLists.size(), 1);
    // The meter is still listed under its import AIN, although that is the very unit in error.
    const FritzDevice *meter = find(probe.deviceLists.first(), MeterImport);
    QVERIFY(meter);
    // Empty, not 0: a zero would look like a real counter reading.
    QVERIFY(!meter->energyWh);
    QCOMPARE(meter->exportWh, std::optional<qint64>(1234567));
    QVERIFY2(probe.logText().contains(QStringLiteral("error 2001 (UID_NOT_FOUND) for 15282 1234567-1")),
             qPrintable(probe.logText()));
    QVERIFY(find(probe.deviceLists.first(), KitchenAin));
}

QTEST_GUILESS_MAIN(tst_RestInterface)
#include "tst_restinterface.moc"

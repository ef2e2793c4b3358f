/*
 * Checks over HTTPS which router key a FritzClient accepts and what it offers the user when it
 * refuses one. The tests attach a ClientProbe to a fresh client and send a device list request
 * through listDevices(), which condenses the probe's records into an Offer. The simulator's own
 * request and login counters, read before and after, show whether anything got past the handshake.
 * One simulator serves the whole run except for the plain HTTP test, and a renewed certificate
 * stays in force, so the expected pin is read from it anew each time.
 */
#include "fritz/FritzClient.h"
#include "support/ClientProbe.h"
#include "support/SimProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The pin of a key that no simulator ever has (a fixed certificate made with the openssl tool).
const QString OtherKeyPin = QStringLiteral("sha256//wjt6ygjLeMXR9hswjN4zWRsp1L2Xets/dDDnvfyO56g=");

// What one request was offered: count is the number of its failures that carried a certificate,
// and the other fields hold the last of these. A count of 0 means no offer, and -1 that the
// probe's finish() returned false.
struct Offer
{
    int count = 0;
    QString pin;
    QString fingerprint;
    bool changed = false;
};

} // namespace

// HTTPS to the simulated router: the key offered on first use, the pinned key, a changed key.
class tst_FritzClientTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void firstUseOffersTheKeyAndSendsNothing();
    void pinnedKeyLogsInAndReadsDevices();
    void changedKeyIsRefusedUntilTrusted();
    void otherPinIsRefused_data();
    void otherPinIsRefused();
    void plainHttpIgnoresThePin();

private:
    std::unique_ptr<FritzClient> newClient(const QString &pin);
    // Runs requestDeviceList on the client; what its reply offered, if anything.
    Offer listDevices(FritzClient *client, ClientProbe *probe);
    QJsonObject stats();
    int routerRequests();

    // Shared by the tests, so its counters run on from one to the next; compare them with a
    // reading taken earlier, not with 0.
    std::unique_ptr<SimProcess> m_sim;
};

void tst_FritzClientTls::initTestCase()
{
    SimProcess::Options options;
    options.tls = true;
    m_sim = std::make_unique<SimProcess>(options);
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorString()));
    QVERIFY(m_sim->baseUrl().startsWith(QLatin1String("https://127.0.0.1:")));
    QVERIFY(m_sim->certificatePin().startsWith(QLatin1String("sha256//")));
}

void tst_FritzClientTls::cleanupTestCase()
{
    m_sim.reset();
}

std::unique_ptr<FritzClient> tst_FritzClientTls::newClient(const QString &pin)
{
    auto client = std::make_unique<FritzClient>();
    client->setBaseUrl(m_sim->baseUrl());
    client->setUsername(QStringLiteral("admin"));
    client->setPassword(QStringLiteral("secret"));
    client->setLogLevel(3);
    // An empty pin is the first-use case: the refusal then has changed false, while a pin that is
    // set but does not match gives changed true.
    client->setCertificatePin(pin);
    return client;
}

Offer tst_FritzClientTls::listDevices(FritzClient *client, ClientProbe *probe)
{
    Offer offer;
    // The probe gathers failures over its whole life, so only those from this index on belong to
    // this request. The second call in changedKeyIsRefusedUntilTrusted() starts at 1 and does not
    // count the first refusal again.
    const qsizetype failuresBefore = probe->failures.size();
    const bool ended = probe->finish(client->requestDeviceList());
    if (!ended) {
        offer.count = -1;
        return offer;
    }
    for (qsizetype i = failuresBefore; i < probe->failures.size(); ++i) {
        // The index comes from failures, so the probe must keep certificates in step with it, with
        // an empty offer for a failure that has no certificate.
        const CertificateOffer &offered = probe->certificates.at(i);
        if (offered.isEmpty())
            continue;
        ++offer.count;
        offer.pin = offered.pin;
        offer.fingerprint = offered.fingerprint;
        offer.changed = offered.changed;
    }
    return offer;
}

QJsonObject tst_FritzClientTls::stats()
{
    return QJsonDocument::fromJson(m_sim->control(QStringLiteral("stats")).toUtf8()).object();
}

// Every router page request the simulator has answered so far.
int tst_FritzClientTls::routerRequests()
{
    int total = 0;
    // The counters arrive as an object of page path to count; a page without an entry adds nothing
    // to the sum.
    const QJsonObject requests = stats().value(QStringLiteral("requests")).toObject();
    for (auto it = requests.begin(); it != requests.end(); ++it)
        total += it.value().toInt();
    return total;
}

void tst_FritzClientTls::firstUseOffersTheKeyAndSendsNothing()
{
    const int before = routerRequests();
    const int loginsBefore = stats().value(QStringLiteral("logins")).toInt();
    auto client = newClient(QString());
    ClientProbe probe(client.get());

    const Offer offer = listDevices(client.get(), &probe);
    QCOMPARE(offer.count, 1);
    QCOMPARE(offer.pin, m_sim->certificatePin());
    QCOMPARE(offer.fingerprint, m_sim->certificateFingerprint());
    QVERIFY(!offer.changed);
    QCOMPARE(probe.failures.size(), 1);
    QCOMPARE(probe.failures.first().kind, ErrorKind::CertificateUntrusted);
    QVERIFY(probe.deviceLists.isEmpty());
    // The handshake failed before any page was asked for: no login page, no password.
    QCOMPARE(routerRequests(), before);
    QCOMPARE(stats().value(QStringLiteral("logins")).toInt(), loginsBefore);
    QVERIFY(!probe.logText().contains(QStringLiteral("secret")));
    // Nothing is trusted on its own.
    QCOMPARE(client->certificatePin(), QString());
}

void tst_FritzClientTls::pinnedKeyLogsInAndReadsDevices()
{
    const int loginsBefore = stats().value(QStringLiteral("logins")).toInt();
    auto client = newClient(m_sim->certificatePin());
    ClientProbe probe(client.get());

    // Round 0 logs in and leaves one list in the probe; round 1 must bring the total to 2 without
    // another login.
    for (int round = 0; round < 2; ++round) {
        const Offer offer = listDevices(client.get(), &probe);
        QCOMPARE(offer.count, 0);
        QVERIFY2(probe.failures.isEmpty(), qPrintable(probe.logText()));
        QCOMPARE(probe.deviceLists.size(), round + 1);
        QVERIFY(!probe.deviceLists.last().isEmpty());
    }
    // The session of the first round served the second.
    QCOMPARE(stats().value(QStringLiteral("logins")).toInt(), loginsBefore + 1);
}

void tst_FritzClientTls::changedKeyIsRefusedUntilTrusted()
{
    // Must be read before renewCertificate(), since certificatePin() gives the new key's pin
    // afterwards.
    const QString oldPin = m_sim->certificatePin();
    QVERIFY2(m_sim->renewCertificate(), qPrintable(m_sim->errorString()));
    QVERIFY(m_sim->certificatePin() != oldPin);
    const int before = routerRequests();

    // A new client, as a program started after the change: an open connection would keep the old
    // certificate, as it does with the router.
    auto client = newClient(oldPin);
    ClientProbe probe(client.get());
    Offer offer = listDevices(client.get(), &probe);
    QCOMPARE(offer.count, 1);
    QVERIFY(offer.changed);
    QCOMPARE(offer.pin, m_sim->certificatePin());
    QCOMPARE(offer.fingerprint, m_sim->certificateFingerprint());
    QCOMPARE(probe.failures.size(), 1);
    QCOMPARE(probe.failures.first().kind, ErrorKind::CertificateUntrusted);
    QCOMPARE(routerRequests(), before);

    // The user agrees: the same client works with the new key.
    client->setCertificatePin(offer.pin);
    offer = listDevices(client.get(), &probe);
    QCOMPARE(offer.count, 0);
    // Still the failure of the refused request: the list is cumulative, so 1 here means that the
    // second request added none.
    QCOMPARE(probe.failures.size(), 1);
    QCOMPARE(probe.deviceLists.size(), 1);
    QVERIFY(!probe.deviceLists.last().isEmpty());
}

void tst_FritzClientTls::otherPinIsRefused_data()
{
    QTest::addColumn<QString>("pin");
    QTest::newRow("another key's pin") << OtherKeyPin;
    // A value may hold several pins joined by semicolons; it is refused when none of them matches.
    QTest::newRow("two keys, neither the router's") << OtherKeyPin + QStringLiteral(";") + OtherKeyPin;
    QTest::newRow("malformed pin") << QStringLiteral("sha256//not-base64");
    // A path in place of a pin must end like a wrong key, with the router's real pin on offer.
    QTest::newRow("file name") << QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
}

void tst_FritzClientTls::otherPinIsRefused()
{
    QFETCH(QString, pin);
    const int before = routerRequests();
    auto client = newClient(pin);
    ClientProbe probe(client.get());

    const Offer offer = listDevices(client.get(), &probe);
    QCOMPARE(offer.count, 1);
    QVERIFY(offer.changed);
    QCOMPARE(offer.pin, m_sim->certificatePin());
    QVERIFY(probe.deviceLists.isEmpty());
    QCOMPARE(routerRequests(), before);
}

void tst_FritzClientTls::plainHttpIgnoresThePin()
{
    // Started with default options, without the tls switch of initTestCase(), because the base URL
    // of m_sim is an https one.
    SimProcess plain;
    QVERIFY2(plain.start(), qPrintable(plain.errorString()));
    auto client = std::make_unique<FritzClient>();
    client->setBaseUrl(plain.baseUrl());
    client->setUsername(QStringLiteral("admin"));
    client->setPassword(QStringLiteral("secret"));
    // Over HTTPS this pin would end the request as in otherPinIsRefused(); here the list must
    // arrive without a failure.
    client->setCertificatePin(OtherKeyPin);
    ClientProbe probe(client.get());

    const Offer offer = listDevices(client.get(), &probe);
    QCOMPARE(offer.count, 0);
    QVERIFY(probe.failures.isEmpty());
    QCOMPARE(probe.deviceLists.size(), 1);
    QVERIFY(!probe.deviceLists.first().isEmpty());
}

QTEST_MAIN(tst_FritzClientTls)
#include "tst_fritzclienttls.moc"

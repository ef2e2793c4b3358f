#include "core/DeviceHistory.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "database/LedgerFeed.h"
#include "database/Sqlite.h"
#include "recording/LineProtocol.h"
#include "recording/MetricsServer.h"
#include "recording/PushFeed.h"
#include "support/VictoriaMetrics.h"

#include <QJsonArray>
#include <QTcpSocket>
#include <QtTest>

#include <sqlite3.h>

namespace {

const QString Plug = QStringLiteral("08761 0000001");
const QString Meter = QStringLiteral("15282 1234567-1");

struct Db
{
    QTemporaryDir dir;
    TextLog log;
    EnergyDatabase db;
    Db()
    {
        db.setLog(&log);
        db.setFileName(file());
        db.setTableName(QStringLiteral("Energy"));
        db.createIfMissing();
    }
    QString file() const { return dir.filePath(QStringLiteral("EnergyLog.db")); }
    EnergyLedger &ledger() { return db.ledger(); }
};

// A minute-aligned start an hour ago: recent enough for any engine's retention.
qint64 recentStart()
{
    return (QDateTime::currentSecsSinceEpoch() / 60) * 60 - 3600;
}

QList<LedgerReading> plugReadings(qint64 start, int count, qint64 firstWh = 1000)
{
    QList<LedgerReading> readings;
    for (int i = 0; i < count; ++i) {
        LedgerReading r;
        r.ain = Plug;
        r.name = QStringLiteral("Washer, cellar");
        r.time = start + i * 10;
        r.powerMw = 1000 + i;
        r.voltageMv = 230000 + i;
        r.energyWh = firstWh + i / 4;
        r.celsiusTenths = 215;
        readings.append(r);
    }
    return readings;
}

FeedReading feedReading(const QString &ain, const QString &name, qint64 time, qint64 seq, bool imported,
                        std::optional<qint64> power, std::optional<qint64> voltage, std::optional<qint64> energy,
                        std::optional<qint64> celsius)
{
    FeedReading item;
    item.reading.ain = ain;
    item.reading.name = name;
    item.reading.time = time;
    item.reading.imported = imported;
    item.reading.powerMw = power;
    item.reading.voltageMv = voltage;
    item.reading.energyWh = energy;
    item.reading.celsiusTenths = celsius;
    item.seq = seq;
    return item;
}

// The samples of one metric of one device in VictoriaMetrics: timestamp (ms) -> value.
QList<QPair<qint64, double>> samples(VictoriaMetrics &vm, const QString &metric, const QString &ain)
{
    QList<QPair<qint64, double>> result;
    for (const QJsonObject &series :
         vm.exportSeries(QStringLiteral("%1{ain=\"%2\"}").arg(metric, ain))) {
        const QJsonArray values = series.value(QStringLiteral("values")).toArray();
        const QJsonArray times = series.value(QStringLiteral("timestamps")).toArray();
        for (int i = 0; i < values.size() && i < times.size(); ++i)
            result.append({qint64(times.at(i).toDouble()), values.at(i).toDouble()});
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Answers each request with the next status of a list (the last one repeats).
class FakeEngine : public QObject
{
public:
    explicit FakeEngine(QList<int> statuses) : m_statuses(std::move(statuses))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_buffer[socket] += socket->readAll();
                    const QByteArray &data = m_buffer[socket];
                    const qsizetype headerEnd = data.indexOf("\r\n\r\n");
                    if (headerEnd < 0)
                        return;
                    const qsizetype lengthAt = data.toLower().indexOf("content-length:");
                    const qsizetype length =
                        lengthAt < 0 ? 0 : data.mid(lengthAt + 15, data.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
                    if (data.size() < headerEnd + 4 + length)
                        return;
                    const int status = m_statuses.value(qMin(requests, int(m_statuses.size()) - 1));
                    ++requests;
                    const QByteArray body = status == 400 ? "{\"error\":\"partial write: field type conflict\"}" : "";
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                    m_buffer.remove(socket);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/write").arg(m_server.serverPort()); }
    int requests = 0;

private:
    QTcpServer m_server;
    QList<int> m_statuses;
    QHash<QTcpSocket *, QByteArray> m_buffer;
};

} // namespace

Q_DECLARE_METATYPE(FeedReading)

class TestPushFeed : public QObject
{
    Q_OBJECT

private slots:
    void lineProtocol_data()
    {
        QTest::addColumn<FeedReading>("reading");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("outlet") << feedReading(Plug, QStringLiteral("Fridge"), 1700000000, 0, false, 12345, 231500,
                                               707, 215)
                                << QByteArray("wattrove,home=flat,ain=08761\\ 0000001,name=Fridge,kind=outlet,"
                                              "role=consumer power_mw=12345i,voltage_mv=231500i,energy_wh=707i,"
                                              "temperature_dc=215i 1700000000000000000\n");
        QTest::newRow("name with comma, equals, space") << feedReading(Plug, QStringLiteral("a,b=c d"), 1, 0, false, 1,
                                                                      std::nullopt, std::nullopt, std::nullopt)
                                                        << QByteArray("wattrove,home=flat,ain=08761\\ 0000001,name=a\\,b\\=c\\ d,"
                                                                      "kind=outlet,role=consumer power_mw=1i 1000000000\n");
        QTest::newRow("name with newline") << feedReading(Plug, QStringLiteral("x\ny"), 1, 0, false, 1, std::nullopt,
                                                          std::nullopt, std::nullopt)
                                           << QByteArray("wattrove,home=flat,ain=08761\\ 0000001,name=x\\ y,"
                                                         "kind=outlet,role=consumer power_mw=1i 1000000000\n");
        QTest::newRow("meter import, no voltage")
            << feedReading(Meter, QStringLiteral("House"), 2, 0, false, 500000, 0, 19025000, std::nullopt)
            << QByteArray("wattrove,home=flat,ain=15282\\ 1234567-1,name=House,kind=meter,role=meter "
                          "power_mw=500000i,import_wh=19025000i 2000000000\n");
        QTest::newRow("meter export") << feedReading(QStringLiteral("15282 1234567-2"), QStringLiteral("House"), 2, 0,
                                                     false, std::nullopt, std::nullopt, 4000, std::nullopt)
                                      << QByteArray("wattrove,home=flat,ain=15282\\ 1234567-2,name=House,kind=meter,"
                                                    "role=meter export_wh=4000i 2000000000\n");
        QTest::newRow("imported history") << feedReading(Plug, QStringLiteral("Fridge"), 3, 0, true, 4560,
                                                         std::nullopt, std::nullopt, std::nullopt)
                                          << QByteArray("wattrove,home=flat,ain=08761\\ 0000001,name=Fridge,kind=outlet,"
                                                        "role=consumer power_mw=4560i,imported=1i 3000000000\n");
        QTest::newRow("second reading in a second") << feedReading(Plug, QString(), 4, 2, false, 7, std::nullopt,
                                                                   std::nullopt, std::nullopt)
                                                    << QByteArray("wattrove,home=flat,ain=08761\\ 0000001,kind=outlet,"
                                                                  "role=consumer power_mw=7i 4002000000\n");
        QTest::newRow("no value") << feedReading(Plug, QStringLiteral("Fridge"), 5, 0, false, std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt)
                                  << QByteArray();
    }

    void lineProtocol()
    {
        QFETCH(FeedReading, reading);
        QFETCH(QByteArray, line);
        LineProtocol protocol(QStringLiteral("flat"));
        FritzDevice plug;
        plug.ain = Plug;
        plug.FunctionBits.Outlet = plug.FunctionBits.Energy = true;
        FritzDevice meter;
        meter.ain = Meter;
        meter.ProductName = QStringLiteral("FRITZ!Smart Energy 250");
        meter.FunctionBits.Energy = true;
        protocol.setDeviceTags({{Plug, deviceTags(plug)},
                                {Meter, deviceTags(meter)},
                                {QStringLiteral("15282 1234567-2"), deviceTags(meter)}});
        QByteArray out;
        QCOMPARE(protocol.append(out, reading), !line.isEmpty());
        QCOMPARE(out, line);
    }

    void targetUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("cursorKey");
        QTest::addColumn<bool>("usable");
        QTest::newRow("VictoriaMetrics") << "http://127.0.0.1:8428/write" << "http://127.0.0.1:8428/write"
                                         << "http://127.0.0.1:8428/write" << true;
        QTest::newRow("InfluxDB 1 with user and password")
            << "https://me:secret@influx.example:8086/write?db=home&u=me&p=secret"
            << "https://influx.example:8086/write" << "https://influx.example:8086/write?db=home" << true;
        QTest::newRow("InfluxDB 2") << "http://h:8086/api/v2/write?org=o&bucket=b"
                                    << "http://h:8086/api/v2/write" << "http://h:8086/api/v2/write?org=o&bucket=b"
                                    << true;
        QTest::newRow("ftp") << "ftp://h/write" << "ftp://h/write" << "ftp://h/write" << false;
        QTest::newRow("no host") << "http:///write" << "http:///write" << "http:///write" << false;
    }

    void targetUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, display);
        QFETCH(QString, cursorKey);
        QFETCH(bool, usable);
        const PushTarget target{url, {}, {}, {}};
        QCOMPARE(target.displayUrl(), display);
        QCOMPARE(target.cursorKey(), cursorKey);
        QCOMPARE(target.problem().isEmpty(), usable);
        QVERIFY(!target.displayUrl().contains(QLatin1String("secret")));
        QVERIFY(!target.cursorKey().contains(QLatin1String("secret")));
    }

    void readingsReadBackExactly()
    {
        if (!VictoriaMetrics::available())
            QSKIP("victoria-metrics is not installed (scripts/install-deps installs it)");
        VictoriaMetrics vm;
        QVERIFY(vm.start());
        Db db;
        const qint64 start = recentStart();
        QVERIFY(db.ledger().addReadings(plugReadings(start, 30)).ok());
        PushFeed feed(db.file(), PushTarget{vm.url(QStringLiteral("/write")), {}, {}, QStringLiteral("flat")});
        feed.start(start);
        QTRY_COMPARE_WITH_TIMEOUT(feed.sent(), qint64(30), 20000);
        const auto power = samples(vm, QStringLiteral("wattrove_power_mw"), Plug);
        const auto energy = samples(vm, QStringLiteral("wattrove_energy_wh"), Plug);
        const auto voltage = samples(vm, QStringLiteral("wattrove_voltage_mv"), Plug);
        QCOMPARE(power.size(), 30);
        QCOMPARE(energy.size(), 30);
        for (int i = 0; i < 30; ++i) {
            QCOMPARE(power.at(i).first, (start + i * 10) * 1000);
            QCOMPARE(power.at(i).second, double(1000 + i));
            QCOMPARE(voltage.at(i).second, double(230000 + i));
            QCOMPARE(energy.at(i).second, double(1000 + i / 4));
        }
        const QList<QJsonObject> series = vm.exportSeries(QStringLiteral("wattrove_power_mw"));
        QCOMPARE(series.size(), 1);
        const QJsonObject labels = series.first().value(QStringLiteral("metric")).toObject();
        QCOMPARE(labels.value(QStringLiteral("name")).toString(), QStringLiteral("Washer, cellar"));
        QCOMPARE(labels.value(QStringLiteral("home")).toString(), QStringLiteral("flat"));
    }

    void engineDownThenBackSendsEachOnceInOrder()
    {
        if (!VictoriaMetrics::available())
            QSKIP("victoria-metrics is not installed (scripts/install-deps installs it)");
        VictoriaMetrics vm; // not started yet: the port refuses
        Db db;
        const qint64 start = recentStart();
        QVERIFY(db.ledger().addReadings(plugReadings(start, 20)).ok());
        PushFeed feed(db.file(), PushTarget{vm.url(QStringLiteral("/write")), {}, {}, QStringLiteral("flat")});
        QStringList lines;
        connect(&feed, &PushFeed::logLine, &feed, [&lines](const QString &line, qint32) { lines << line; });
        feed.start(start);
        QTRY_VERIFY_WITH_TIMEOUT(!lines.filter(QStringLiteral("failed")).isEmpty(), 20000);
        // Recording goes on while the engine is away.
        QVERIFY(db.ledger().addReadings(plugReadings(start + 200, 20, 1005)).ok());
        feed.wake();
        QTest::qWait(3000);
        QCOMPARE(lines.filter(QStringLiteral("failed")).size(), 1); // said once, not once per try
        QVERIFY(vm.start());
        QTRY_COMPARE_WITH_TIMEOUT(feed.sent(), qint64(40), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!lines.filter(QStringLiteral("works again")).isEmpty(), 5000);
        const auto power = samples(vm, QStringLiteral("wattrove_power_mw"), Plug);
        QCOMPARE(power.size(), 40);
        for (int i = 1; i < power.size(); ++i)
            QVERIFY(power.at(i).first > power.at(i - 1).first);
        QCOMPARE(feed.backlog(), qint64(0));
    }

    void restartResumesFromCursor()
    {
        if (!VictoriaMetrics::available())
            QSKIP("victoria-metrics is not installed (scripts/install-deps installs it)");
        VictoriaMetrics vm;
        QVERIFY(vm.start());
        Db db;
        const qint64 start = recentStart();
        const PushTarget target{vm.url(QStringLiteral("/write")), {}, {}, QStringLiteral("flat")};
        QVERIFY(db.ledger().addReadings(plugReadings(start, 15)).ok());
        {
            PushFeed feed(db.file(), target);
            feed.start(start);
            QTRY_COMPARE_WITH_TIMEOUT(feed.sent(), qint64(15), 20000);
        }
        // Recorded while nothing pushed.
        QVERIFY(db.ledger().addReadings(plugReadings(start + 150, 25, 1004)).ok());
        PushFeed again(db.file(), target);
        again.start();
        QTRY_COMPARE_WITH_TIMEOUT(again.sent(), qint64(25), 20000);
        const auto power = samples(vm, QStringLiteral("wattrove_power_mw"), Plug);
        QCOMPARE(power.size(), 40);
        QCOMPARE(power.first().first, start * 1000);
        QCOMPARE(power.last().first, (start + 150 + 24 * 10) * 1000);
    }

    void backfillSendsImportedHistory()
    {
        if (!VictoriaMetrics::available())
            QSKIP("victoria-metrics is not installed (scripts/install-deps installs it)");
        VictoriaMetrics vm;
        QVERIFY(vm.start());
        Db db;
        const qint64 answer = recentStart() + 3600;
        DeviceHistory history;
        history.ain = Plug;
        history.answerTime = answer;
        HistorySeries power;
        power.kind = HistorySeries::Kind::Power;
        power.gridSeconds = 10;
        power.newestTime = answer;
        for (int i = 0; i < 6; ++i)
            power.values.append(qint64(100 * (i + 1))); // 0.01 W
        history.series.append(power);
        const auto imported = db.ledger().importHistory(history);
        QVERIFY(imported.ok());
        QVERIFY(imported.value() >= 6);
        PushFeed feed(db.file(), PushTarget{vm.url(QStringLiteral("/write")), {}, {}, QStringLiteral("flat")});
        feed.start(answer - 3600);
        QTRY_VERIFY_WITH_TIMEOUT(feed.sent() >= 6 && feed.backlog() == 0, 20000);
        const auto values = samples(vm, QStringLiteral("wattrove_power_mw"), Plug);
        const auto marks = samples(vm, QStringLiteral("wattrove_imported"), Plug);
        QCOMPARE(values.size(), 6);
        QCOMPARE(marks.size(), 6);
        // Newest first in the router's answer, at its own times.
        QCOMPARE(values.last(), qMakePair(answer * 1000, 1000.0));
        QCOMPARE(values.first(), qMakePair((answer - 50) * 1000, 6000.0));
    }

    void refusedWriteStopsTheTarget()
    {
        Db db;
        const qint64 start = recentStart();
        QVERIFY(db.ledger().addReadings(plugReadings(start, 5)).ok());
        FakeEngine engine({400});
        PushFeed feed(db.file(), PushTarget{engine.url(), QStringLiteral("tok-SECRET"), {}, QStringLiteral("flat")});
        QStringList lines;
        connect(&feed, &PushFeed::logLine, &feed, [&lines](const QString &line, qint32) { lines << line; });
        QSignalSpy stopped(&feed, &PushFeed::targetStopped);
        feed.start(start);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 20000);
        QVERIFY(feed.isStopped());
        QCOMPARE(feed.sent(), qint64(0));
        QTest::qWait(500);
        QCOMPARE(engine.requests, 1);
        const QStringList stops = lines.filter(QStringLiteral("stopped"));
        QCOMPARE(stops.size(), 1);
        QVERIFY2(stops.first().contains(QLatin1String("400")) && stops.first().contains(QLatin1String("partial write")),
                 qPrintable(stops.first()));
        for (const QString &line : lines)
            QVERIFY(!line.contains(QLatin1String("SECRET")));
        // The readings stay for the next start: the cursor did not move past them.
        sqlite::Connection connection;
        connection.open(db.file(), SQLITE_OPEN_READONLY);
        LedgerFeed ledgerFeed(connection);
        const auto cursor = ledgerFeed.cursor(PushTarget{engine.url(), {}, {}, {}}.cursorKey());
        QVERIFY(cursor.ok() && cursor.value().has_value());
        QCOMPARE(ledgerFeed.backlog(*cursor.value()).valueOr(-1), qint64(5));
    }

    void serverErrorIsRetried()
    {
        Db db;
        const qint64 start = recentStart();
        QVERIFY(db.ledger().addReadings(plugReadings(start, 5)).ok());
        FakeEngine engine({503, 503, 204});
        PushFeed feed(db.file(), PushTarget{engine.url(), {}, {}, QStringLiteral("flat")});
        QStringList lines;
        connect(&feed, &PushFeed::logLine, &feed, [&lines](const QString &line, qint32) { lines << line; });
        feed.start(start);
        QTRY_COMPARE_WITH_TIMEOUT(feed.sent(), qint64(5), 30000);
        QCOMPARE(engine.requests, 3);
        QCOMPARE(lines.filter(QStringLiteral("failed")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(lines.filter(QStringLiteral("works again")).size(), 1, 5000);
    }

    void metricsPage()
    {
        MetricsServer server;
        FritzDevice plug;
        plug.ain = Plug;
        plug.FunctionBits.Outlet = plug.FunctionBits.Energy = true;
        FritzDevice meter;
        meter.ain = Meter;
        meter.ProductName = QStringLiteral("FRITZ!Smart Energy 250");
        server.setDeviceTags({{Plug, deviceTags(plug)}, {Meter, deviceTags(meter)}});
        server.setBacklogSource([] { return qint64(12); });
        CycleResult result;
        result.answered = 3;
        Measurement row;
        row.AIN = Plug;
        row.Name = QStringLiteral("Fridge \"old\"");
        row.present = true;
        row.powerMw = 12345;
        row.voltageMv = 231500;
        row.energyWh = 707;
        row.celsiusTenths = -15;
        result.rows.append(row);
        Measurement house;
        house.AIN = Meter;
        house.Name = QStringLiteral("House");
        house.present = true;
        house.voltageMv = 0;
        house.energyWh = 19025000;
        result.rows.append(house);
        Measurement gone;
        gone.AIN = QStringLiteral("11111 2222222");
        gone.Name = QStringLiteral("Gone");
        result.rows.append(gone);
        server.cycleFinished(result, 1700000000);
        const QByteArray page = server.page();
        const QByteArray plugLabels = "ain=\"08761 0000001\",name=\"Fridge \\\"old\\\"\",kind=\"outlet\"";
        QVERIFY(page.contains(QByteArray("wattrove_energy_joules_total{" + plugLabels + ",direction=\"consumed\"} 2545200\n")));
        QVERIFY(page.contains(QByteArray("wattrove_power_watts{" + plugLabels + "} 12.345\n")));
        QVERIFY(page.contains(QByteArray("wattrove_voltage_volts{" + plugLabels + "} 231.5\n")));
        QVERIFY(page.contains(QByteArray("wattrove_temperature_celsius{" + plugLabels + "} -1.5\n")));
        QVERIFY(page.contains("wattrove_energy_joules_total{ain=\"15282 1234567-1\",name=\"House\",kind=\"meter\","
                              "direction=\"import\"} 68490000000\n"));
        QVERIFY(!page.contains("wattrove_voltage_volts{ain=\"15282"));
        QVERIFY(page.contains("wattrove_device_present{ain=\"11111 2222222\",name=\"Gone\"} 0\n"));
        QVERIFY(page.contains("wattrove_cycles_total 1\n"));
        QVERIFY(page.contains("wattrove_cycle_failures_total 0\n"));
        QVERIFY(page.contains("wattrove_last_cycle_timestamp_seconds 1700000000\n"));
        QVERIFY(page.contains("wattrove_push_backlog_readings 12\n"));

        // A failed cycle keeps the last values.
        CycleResult failed;
        failed.error = QStringLiteral("no answer");
        server.cycleFinished(failed, 1700000300);
        QVERIFY(server.page().contains("wattrove_cycle_failures_total 1\n"));
        QVERIFY(server.page().contains(QByteArray("wattrove_power_watts{" + plugLabels + "} 12.345\n")));
    }

    void metricsListenAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("bare port") << "9464" << "127.0.0.1" << 9464;
        QTest::newRow("loopback") << "127.0.0.1:9464" << "127.0.0.1" << 9464;
        QTest::newRow("any") << "0.0.0.0:9100" << "0.0.0.0" << 9100;
        QTest::newRow("IPv6") << "[::1]:9464" << "::1" << 9464;
        QTest::newRow("port 0") << "127.0.0.1:0" << "" << 0;
        QTest::newRow("name") << "localhost:9464" << "" << 0;
        QTest::newRow("too big") << "70000" << "" << 0;
    }

    void metricsListenAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto parsed = MetricsServer::parseAddress(text);
        QCOMPARE(parsed.ok(), !host.isEmpty());
        if (parsed.ok()) {
            QCOMPARE(parsed.value().first.toString(), host);
            QCOMPARE(int(parsed.value().second), port);
        }
    }

    // The dashboard's "Energy per day" panel, run through the engine, gives the Energy window's days.
    void dashboardDaysEqualTheLedgersDays()
    {
        if (!VictoriaMetrics::available())
            QSKIP("victoria-metrics is not installed (scripts/install-deps installs it)");
        QFile file(QStringLiteral(WATTROVE_SOURCE_DIR "/data/grafana/wattrove-dashboard.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject dashboard = QJsonDocument::fromJson(file.readAll()).object();
        QString expr;
        for (const QJsonValue &panel : dashboard.value(QStringLiteral("panels")).toArray()) {
            if (panel.toObject().value(QStringLiteral("title")).toString() == QLatin1String("Energy per day (kWh)"))
                expr = panel.toObject().value(QStringLiteral("targets")).toArray().first().toObject().value(
                    QStringLiteral("expr")).toString();
        }
        QVERIFY(!expr.isEmpty());
        expr.replace(QStringLiteral("$home"), QStringLiteral("flat"));

        Db db;
        db.ledger().setTimeZone(QTimeZone::utc());
        // Four days of a plug at 10 minutes, from a UTC midnight a week ago; a different load each day.
        const qint64 first = (QDateTime::currentSecsSinceEpoch() / 86400 - 7) * 86400;
        QList<LedgerReading> readings;
        qint64 wh = 5000;
        for (int i = 0; i <= 4 * 144; ++i) {
            LedgerReading r;
            r.ain = Plug;
            r.name = QStringLiteral("Heater");
            r.time = first + i * 600;
            r.energyWh = wh;
            r.powerMw = 100000;
            readings.append(r);
            wh += 1 + (i / 144) * 3 + (i % 7 == 0 ? 2 : 0);
        }
        QVERIFY(db.ledger().addReadings(readings).ok());
        VictoriaMetrics vm;
        QVERIFY(vm.start());
        PushFeed feed(db.file(), PushTarget{vm.url(QStringLiteral("/write")), {}, {}, QStringLiteral("flat")});
        feed.start(first);
        QTRY_COMPARE_WITH_TIMEOUT(feed.sent(), qint64(readings.size()), 20000);
        vm.get(QStringLiteral("/internal/force_flush"));

        const QDate firstDay = QDateTime::fromSecsSinceEpoch(first, QTimeZone::utc()).date();
        const auto ledgerDays = db.ledger().energy(EnergyLedger::Period::Day, firstDay, firstDay.addDays(3));
        QVERIFY(ledgerDays.ok());
        QCOMPARE(ledgerDays.value().size(), 4);
        // The first day is left out: before its first sample the engine cannot know where the counter stood.
        for (int day = 1; day < 4; ++day) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("query"), expr);
            query.addQueryItem(QStringLiteral("time"), QString::number(first + (day + 1) * 86400));
            const QJsonObject answer =
                QJsonDocument::fromJson(vm.get(QStringLiteral("/api/v1/query?") + query.toString(QUrl::FullyEncoded)))
                    .object();
            const QJsonArray result = answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("result")).toArray();
            QVERIFY2(result.size() == 1, QJsonDocument(answer).toJson().constData());
            const double kWh = result.first().toObject().value(QStringLiteral("value")).toArray().at(1).toString().toDouble();
            QCOMPARE(qRound64(kWh * 1000), qRound64(ledgerDays.value().at(day).energyWh));
        }
    }

    void metricsScrapedByVictoriaMetrics()
    {
        if (!VictoriaMetrics::available())
            QSKIP("victoria-metrics is not installed (scripts/install-deps installs it)");
        MetricsServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0).ok());
        CycleResult result;
        result.answered = 1;
        Measurement row;
        row.AIN = Plug;
        row.Name = QStringLiteral("Fridge");
        row.present = true;
        row.powerMw = 61250;
        row.energyWh = 707;
        result.rows.append(row);
        server.cycleFinished(result, QDateTime::currentSecsSinceEpoch());

        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("scrape.yml"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("scrape_configs:\n  - job_name: wattrove\n    scrape_interval: 1s\n"
                                  "    static_configs:\n      - targets: ['127.0.0.1:%1']\n")
                       .arg(server.port())
                       .toUtf8());
        file.close();
        VictoriaMetrics vm({QStringLiteral("-promscrape.config=%1").arg(config)});
        QVERIFY(vm.start());
        QList<QPair<qint64, double>> power;
        QTRY_VERIFY_WITH_TIMEOUT(!(power = samples(vm, QStringLiteral("wattrove_power_watts"), Plug)).isEmpty(), 30000);
        QCOMPARE(power.first().second, 61.25);
        QTRY_VERIFY_WITH_TIMEOUT(!samples(vm, QStringLiteral("wattrove_energy_joules_total"), Plug).isEmpty(), 10000);
        QCOMPARE(samples(vm, QStringLiteral("wattrove_energy_joules_total"), Plug).first().second, 707.0 * 3600);
    }
};

QTEST_GUILESS_MAIN(TestPushFeed)
#include "tst_pushfeed.moc"

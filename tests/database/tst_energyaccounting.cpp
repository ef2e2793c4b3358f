#include "database/EnergyAccounting.h"

#include <QtTest>

#include <map>

namespace {

const QTimeZone Berlin(QByteArrayLiteral("Europe/Berlin"));

// "2024-05-10 10:00" in Berlin's local time.
qint64 berlin(const QString &text)
{
    return QDateTime(QDate::fromString(text.left(10), Qt::ISODate),
                     QTime::fromString(text.mid(11), QStringLiteral("HH:mm")), Berlin)
        .toSecsSinceEpoch();
}

// "offset:counter" pairs; "-" stands for a reading without a counter.
struct Fed
{
    std::map<QString, double> days;  // yyyy-MM-dd -> Wh
    std::map<QString, double> hours; // yyyy-MM-dd HH (local) -> Wh
    int rejections = 0;
};

Fed feed(qint64 start, const QString &readings, qint64 maxPowerW = 3680)
{
    Fed fed;
    CounterAccounting accounting(maxPowerW);
    LocalCalendar calendar(Berlin);
    for (const QString &pair : readings.split(QLatin1Char(','))) {
        const QStringList parts = pair.split(QLatin1Char(':'));
        const qint64 time = start + parts.at(0).toLongLong();
        std::optional<qint64> wh;
        if (parts.at(1) != QLatin1String("-"))
            wh = parts.at(1).toLongLong();
        QList<CountedInterval> counted;
        QList<CounterRejection> rejected;
        accounting.feed(time, wh, &counted, &rejected);
        fed.rejections += int(rejected.size());
        for (const CountedInterval &interval : counted) {
            qint64 sum = 0;
            for (const EnergyPiece &piece : spreadEnergy(interval, calendar)) {
                sum += piece.milliWh;
                fed.days[dateOfDayNumber(piece.day).toString(Qt::ISODate)] += piece.milliWh / 1000.0;
                const QDateTime local = QDateTime::fromSecsSinceEpoch(piece.hour * 3600, Berlin);
                fed.hours[local.toString(QStringLiteral("yyyy-MM-dd HH"))] += piece.milliWh / 1000.0;
            }
            if (sum != interval.milliWh)
                fed.rejections = -1000; // the pieces must add up exactly
        }
    }
    return fed;
}

std::map<QString, double> expected(const QString &text)
{
    std::map<QString, double> values;
    if (text.isEmpty())
        return values;
    for (const QString &pair : text.split(QLatin1Char(';'))) {
        const int eq = int(pair.indexOf(QLatin1Char('=')));
        values[pair.left(eq)] = pair.mid(eq + 1).toDouble();
    }
    return values;
}

QString show(const std::map<QString, double> &values)
{
    QStringList parts;
    for (const auto &[key, wh] : values)
        parts << key + QLatin1Char('=') + QString::number(wh, 'f', 3);
    return parts.join(QLatin1Char(';'));
}

} // namespace

class tst_EnergyAccounting : public QObject
{
    Q_OBJECT

private slots:
    void counterRules_data();
    void counterRules();
};

void tst_EnergyAccounting::counterRules_data()
{
    QTest::addColumn<QString>("start"); // Berlin local time of offset 0
    QTest::addColumn<QString>("readings");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("hours"); // checked when given
    QTest::addColumn<int>("rejections");

    QTest::newRow("steady rise") << "2024-05-10 10:00" << "0:1000,3600:1100,7200:1150"
                                 << "2024-05-10=150" << "2024-05-10 10=100;2024-05-10 11=50" << 0;
    QTest::newRow("interval spread over hours")
        << "2024-05-10 10:30" << "0:1000,7200:1200" << "2024-05-10=200"
        << "2024-05-10 10=50;2024-05-10 11=100;2024-05-10 12=50" << 0;
    QTest::newRow("first reading only") << "2024-05-10 10:00" << "0:1000" << "" << "" << 0;
    QTest::newRow("zero counter is missing") << "2024-05-10 10:00" << "0:1000,300:0,600:1010"
                                             << "2024-05-10=10" << "" << 0;
    QTest::newRow("empty counter is missing") << "2024-05-10 10:00" << "0:1000,300:-,600:1010"
                                              << "2024-05-10=10" << "" << 0;
    QTest::newRow("zero counters before the first value") << "2024-05-10 10:00" << "0:0,300:-,600:1000,900:1004"
                                                          << "2024-05-10=4" << "" << 0;
    QTest::newRow("drop not confirmed is a glitch") << "2024-05-10 10:00" << "0:1000,300:500,600:1010"
                                                    << "2024-05-10=10" << "" << 1;
    QTest::newRow("drop confirmed is a reset") << "2024-05-10 10:00" << "0:1000,300:5,600:8"
                                               << "2024-05-10=8" << "" << 1;
    QTest::newRow("reset through zero, then confirmed") << "2024-05-10 10:00" << "0:1000,300:0,600:3,900:6"
                                                        << "2024-05-10=6" << "" << 1;
    QTest::newRow("drop, missing, confirmed") << "2024-05-10 10:00" << "0:1000,300:5,600:-,900:7"
                                              << "2024-05-10=7" << "" << 1;
    QTest::newRow("drop, then lower still, then confirmed") << "2024-05-10 10:00" << "0:1000,300:50,600:40,900:45"
                                                            << "2024-05-10=45" << "" << 2;
    QTest::newRow("drop waits for its confirmation") << "2024-05-10 10:00" << "0:1000,300:5" << "" << "" << 0;
    QTest::newRow("spike back down is a glitch") << "2024-05-10 10:00" << "0:1000,300:90000,600:1010"
                                                 << "2024-05-10=10" << "" << 1;
    QTest::newRow("jump gone on from is the new baseline") << "2024-05-10 10:00" << "0:1000,300:90000,600:90010"
                                                           << "2024-05-10=10" << "" << 1;
    QTest::newRow("spike waits for its confirmation") << "2024-05-10 10:00" << "0:1000,300:90000" << "" << "" << 0;
    QTest::newRow("rise at the plug's power counts") << "2024-05-10 10:00" << "0:1000,300:1307"
                                                     << "2024-05-10=307" << "" << 0;
    QTest::newRow("rise above the plug's power is not counted")
        << "2024-05-10 10:00" << "0:1000,300:1309,600:1310" << "2024-05-10=1" << "" << 1;
    QTest::newRow("gap across midnight spread evenly") << "2024-05-10 23:00" << "0:1000,7200:1200"
                                                       << "2024-05-10=100;2024-05-11=100"
                                                       << "2024-05-10 23=100;2024-05-11 00=100" << 0;
    QTest::newRow("gap of days spread evenly") << "2024-05-10 00:00" << "0:1000,259200:1300"
                                               << "2024-05-10=100;2024-05-11=100;2024-05-12=100" << "" << 0;
    // 2024-03-31 has 23 hours in Berlin: 02:00 does not exist.
    QTest::newRow("spring daylight-saving day has one total")
        << "2024-03-30 22:00" << "0:900,7200:1000,90000:1230" << "2024-03-30=100;2024-03-31=230" << "" << 0;
    QTest::newRow("spring daylight-saving night spread over its real hours")
        << "2024-03-31 01:00" << "0:1000,7200:1200" << "2024-03-31=200"
        << "2024-03-31 01=100;2024-03-31 03=100" << 0;
    // 2024-10-27 has 25 hours in Berlin: 02:00 comes twice.
    QTest::newRow("autumn daylight-saving day has one total")
        << "2024-10-26 23:00" << "0:1000,93600:1260" << "2024-10-26=10;2024-10-27=250" << "" << 0;
    QTest::newRow("two readings in one second both count") << "2024-05-10 10:00"
                                                           << "0:1000,1:1001,1:1003"
                                                           << "2024-05-10=3"
                                                           << "" << 0;
    QTest::newRow("clock set back an hour counts on") << "2024-05-10 10:00"
                                                      << "0:1000,300:1010,-3300:1020,-3000:1030"
                                                      << "2024-05-10=30"
                                                      << "" << 0;
    QTest::newRow("counter of 2^62 is no reading") << "2024-05-10 10:00"
                                                   << "0:1000,300:4611686018427387904,600:1010"
                                                   << "2024-05-10=10"
                                                   << "" << 0;
    QTest::newRow("counter of 2^63-1 is no reading") << "2024-05-10 10:00"
                                                     << "0:1000,300:9223372036854775807,600:1010"
                                                     << "2024-05-10=10"
                                                     << "" << 0;
    QTest::newRow("out of order reading ignored") << "2024-05-10 10:00" << "0:1000,600:1010,300:1005,900:1020"
                                                  << "2024-05-10=20" << "" << 0;
}

void tst_EnergyAccounting::counterRules()
{
    QFETCH(QString, start);
    QFETCH(QString, readings);
    QFETCH(QString, days);
    QFETCH(QString, hours);
    QFETCH(int, rejections);

    const Fed fed = feed(berlin(start), readings);
    QCOMPARE(show(fed.days), show(expected(days)));
    if (!hours.isEmpty())
        QCOMPARE(show(fed.hours), show(expected(hours)));
    QCOMPARE(fed.rejections, rejections);
}

QTEST_GUILESS_MAIN(tst_EnergyAccounting)
#include "tst_energyaccounting.moc"

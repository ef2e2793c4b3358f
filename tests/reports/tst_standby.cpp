// Standby and base load on a synthetic month in the ledger (Berlin): a plug read every ten minutes
// whose night readings cycle through twenty powers from 0.5 W to 10 W while its days run at 100 W,
// a house meter, and a plug without night readings.

#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "reports/Standby.h"
#include "support/Outcome.h"

#include <QtTest>

namespace {

// Only House has the hyphen and unit number at its end, which the house meter cases rely on to
// tell it from a plug.
const QString Tv = QStringLiteral("11111 0000001");
const QString House = QStringLiteral("12345 6789012-1");
const QString Lamp = QStringLiteral("33333 0000003");
const Money Price = *Money::fromDecimal(QStringLiteral("0.30"));

QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

} // namespace

// The two table-driven tests check the pieces, a percentile and the recognition of a house meter,
// on their own. syntheticMonth then takes readings through a real database file to the finished
// rows and their CSV.
class tst_Standby : public QObject
{
    Q_OBJECT

private slots:
    void percentile_data();
    void percentile();
    void houseMeter_data();
    void houseMeter();
    void syntheticMonth();
};

void tst_Standby::percentile_data()
{
    QTest::addColumn<QList<qint64>>("values");
    QTest::addColumn<int>("percentile");
    QTest::addColumn<qint64>("expected"); // -1: none

    QTest::newRow("none") << QList<qint64>{} << 10 << qint64(-1);
    QTest::newRow("one") << QList<qint64>{7} << 10 << qint64(7);
    // The expected values fit the nearest rank, rounded up, in the sorted list: 10 % of ten values
    // is rank 1, the value 1. With eleven values 1.1 becomes rank 2, the value 2. Nothing is
    // interpolated, so the result is one of the values given, and the input need not be sorted.
    QTest::newRow("ten values, 10th") << QList<qint64>{9, 1, 8, 2, 7, 3, 6, 4, 5, 10} << 10 << qint64(1);
    QTest::newRow("eleven values, 10th")
        << QList<qint64>{9, 1, 8, 2, 7, 3, 6, 4, 5, 10, 11} << 10 << qint64(2);
    QTest::newRow("median") << QList<qint64>{5, 1, 3} << 50 << qint64(3);
    // A rank of 0 would point before the first value, so the lowest one is expected instead.
    QTest::newRow("0th is the lowest") << QList<qint64>{5, 1, 3} << 0 << qint64(1);
}

void tst_Standby::percentile()
{
    QFETCH(QList<qint64>, values);
    QFETCH(int, percentile);
    QFETCH(qint64, expected);
    QCOMPARE(lowPercentile(values, percentile).value_or(-1), expected);
}

void tst_Standby::houseMeter_data()
{
    QTest::addColumn<QString>("ain");
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("expected");

    QTest::newRow("Smart Energy 250") << House << "FRITZ!Smart Energy 250" << true;
    // An unknown product does not rule a meter out, since the AIN decides then. A known product
    // has to fit as well, and a fitting product does not make up for a plug's AIN.
    QTest::newRow("product unknown") << House << "" << true;
    QTest::newRow("other product") << House << "FRITZ!DECT 200" << false;
    QTest::newRow("AIN of a plug") << Tv << "FRITZ!Smart Energy 250" << false;
}

void tst_Standby::houseMeter()
{
    QFETCH(QString, ain);
    QFETCH(QString, product);
    QFETCH(bool, expected);
    QCOMPARE(isHouseMeter(ain, product), expected);
}

void tst_Standby::syntheticMonth()
{
    // The folder is declared before the database, so the database is destroyed first and its file
    // is no longer in use by it when the folder is removed.
    QTemporaryDir dir;
    EnergyDatabase db;
    db.setFileName(dir.filePath(QStringLiteral("energy.db")));
    db.setTableName(QStringLiteral("Energy"));
    QVERIFY(db.createIfMissing());
    QCOMPARE(outcome(db.open()), QStringLiteral("ok"));
    db.ledger().setTimeZone(berlin());

    // Thirty days before this noon is noon on 31 March, after that morning's change to summer
    // time. The 30 nights that count therefore have their full five hours each.
    const qint64 now = QDateTime(QDate(2024, 4, 30), QTime(12, 0), berlin()).toSecsSinceEpoch();
    QList<LedgerReading> readings;
    int night = 0;
    // From 40 days back, so that readings older than the 30 days (all at 0 W) are left out.
    for (qint64 t = now - 40 * 86400; t < now; t += 600) {
        const int hour = QDateTime::fromSecsSinceEpoch(t, berlin()).time().hour();
        // Were these older readings counted, the TV's night zeros would fill more than the lowest
        // tenth and pull its standby down to 0 W.
        const bool old = t < now - 30 * 86400;
        const bool isNight = hour < 5;
        LedgerReading tv;
        tv.ain = Tv;
        tv.name = QStringLiteral("TV");
        tv.time = t;
        // The counter moves on only for night readings inside the 30 days, because the other
        // branches do not evaluate it. The 900 readings thus hold each of the twenty powers
        // exactly 45 times, which the expected percentile depends on.
        tv.powerMw = old ? 0 : isNight ? 500 * (1 + night++ % 20) : 100000;
        readings << tv;
        LedgerReading house = tv;
        house.ain = House;
        house.name = QStringLiteral("House");
        house.powerMw = isNight ? 180000 : 900000;
        readings << house;
        // The lamp gets no reading at night, not even one of 0 W, so its standby has to come out
        // as unknown rather than as zero.
        if (!isNight) {
            LedgerReading lamp = tv;
            lamp.ain = Lamp;
            lamp.name = QStringLiteral("Lamp");
            lamp.powerMw = 40000;
            readings << lamp;
        }
    }
    QCOMPARE(outcome(db.ledger().addReadings(readings)), QStringLiteral("ok"));

    const QList<StandbyDevice> devices{{Tv, QStringLiteral("TV"), QStringLiteral("FRITZ!DECT 200")},
                                       {House, QStringLiteral("House"), QString()},
                                       {Lamp, QStringLiteral("Lamp"), QString()}};
    // The price callback ignores its first two arguments and applies one fixed price to the
    // energy, so the yearly cost can be compared directly with costOfEnergy.
    const Result<QList<DeviceStandby>> rows =
        ledgerStandby(db.ledger(), devices, now, berlin(), StandbyRules(),
                      [](qint64, qint64, qint64 wh) { return costOfEnergy(wh, Price); });
    QCOMPARE(outcome(rows), QStringLiteral("ok"));
    QCOMPARE(rows.value().size(), 3);

    // 30 nights of 5 hours at six readings an hour; the lowest tenth of them are the 0.5 W and 1 W
    // readings, so the 10th percentile is 1 W: 8.76 kWh a year.
    const DeviceStandby &tv = rows.value().at(0);
    QCOMPARE(tv.nightReadings, 900);
    // The lowest tenth is 90 of the 900 readings: 45 at 0.5 W, then 45 at 1 W, so rank 90 is still
    // 1 W.
    QCOMPARE(tv.standbyMw.value_or(-1), qint64(1000));
    QCOMPARE(tv.yearWh.value_or(-1), qint64(8760));
    QCOMPARE(tv.yearCost.value_or(Money()), costOfEnergy(8760, Price));
    QVERIFY(!tv.houseMeter);

    const DeviceStandby &house = rows.value().at(1);
    QVERIFY(house.houseMeter);
    QCOMPARE(house.standbyMw.value_or(-1), qint64(180000));

    const DeviceStandby &lamp = rows.value().at(2);
    QCOMPARE(lamp.nightReadings, 0);
    QVERIFY(!lamp.standbyMw);
    QVERIFY(!lamp.yearCost);

    // The house meter draws 180 W * 8760 h = 1576.8 kWh, at 0.30 that is 473.04. The costs show at
    // least two decimals and more where needed, as in 2.628, and the lamp's unknown values are
    // empty cells.
    QCOMPARE(standbyCsv(rows.value()),
             QStringLiteral("ain,name,house_meter,night_readings,standby_w,year_kwh,year_cost\n"
                            "11111 0000001,TV,0,900,1.00,8.760,2.628\n"
                            "12345 6789012-1,House,1,900,180.00,1576.800,473.04\n"
                            "33333 0000003,Lamp,0,0,,,\n"));
}

QTEST_GUILESS_MAIN(tst_Standby)
#include "tst_standby.moc"

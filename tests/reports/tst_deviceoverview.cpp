// The Overview page's figures on a ledger filled here, in Berlin, the moment being Tuesday
// 2024-04-02 12:00: a desk plug read every 15 minutes since 25 March whose counter rises 25 Wh a
// reading, a fridge plug whose last reading is three days old and that has the router's own total
// for March, and a thermostat that reports temperatures only.

#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "database/ReadConnection.h"
#include "reports/DeviceOverview.h"
#include "support/Outcome.h"
#include "reports/EnergyReport.h"

#include <QtTest>

#include <cmath>

namespace {

const QString Desk = QStringLiteral("11111 0000001");
const QString Fridge = QStringLiteral("22222 0000002");
const QString Thermostat = QStringLiteral("33333 0000003");
// No reading is stored under this AIN, so it stands for a device that is configured but that the
// ledger has never met.
const QString Unknown = QStringLiteral("44444 0000004");

QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

// Takes Berlin wall-clock time, so distances follow the clock change of 31 March 2024: from 25
// March 00:00 to 2 April 12:00 the clock shows 204 hours, but the two results lie 203 hours apart.
qint64 localTime(const QDate &date, int hour = 0, int minute = 0)
{
    return QDateTime(date, QTime(hour, minute), berlin()).toSecsSinceEpoch();
}

// Handed to the reader in place of the system clock, so the expected figures hold on whatever day
// the tests run.
const QDateTime Now(QDate(2024, 4, 2), QTime(12, 0), berlin());

OverviewDevice deviceOf(const QString &ain, const QString &name, bool metered = true)
{
    OverviewDevice device;
    device.ain = ain;
    device.name = name;
    device.metered = metered;
    return device;
}

// Sets the mask and the decoded bits from the same number, so the two cannot disagree whichever of
// them the code under test looks at.
FritzDevice configuredDevice(const QString &ain, bool ticked, qint32 functionBits)
{
    FritzDevice device;
    device.ain = ain;
    device.Name = QStringLiteral("Name of ") + ain;
    device.PollActive = ticked;
    device.FunctionBitMask = functionBits;
    device.FunctionBits = decodeFunctionBits(functionBits);
    return device;
}

// Mean, minimum and maximum start out equal, so where they differ in a result, the reduction to
// columns made the difference.
PowerSeries seriesOf(const QVector<double> &keys, const QVector<double> &watts)
{
    PowerSeries series;
    series.keys = keys;
    series.mean = watts;
    series.minimum = watts;
    series.maximum = watts;
    return series;
}

// Writes a gap as "-", because NaN is unequal even to itself and could not be compared as a
// number. QString::number keeps six significant digits, so 70 / 3 reads 23.3333.
QString seriesText(const QVector<double> &values)
{
    QStringList texts;
    for (const double value : values)
        texts << (std::isnan(value) ? QStringLiteral("-") : QString::number(value));
    return texts.join(QLatin1Char(' '));
}

} // namespace

// Lets a PowerSeries travel through the QVariant behind addColumn and QFETCH; the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(PowerSeries)

class tst_DeviceOverview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void tickedDevicesInOrder();
    void energyAsTheEnergyWindowCountsIt();
    void newestReadingAndItsAge();
    void newestReadingOlderThanADay();
    void deviceWithoutMeterHasNoEnergy();
    void deviceTheLedgerDoesNotKnow();
    void absentDeviceKeepsItsLastValues();
    void fileWithoutLedger();
    void rangesAtMidnight();
    void powerInColumns_data();
    void powerInColumns();

private:
    QList<DeviceOverview> readOverview(const QList<OverviewDevice> &devices);
    LedgerFigures figuresOf(const DateRange &range);

    // Declared before the database, so it is destroyed after it: the directory is removed only
    // once the database object that uses a file in it is gone.
    QTemporaryDir m_dir;
    EnergyDatabase m_db;
};

// QtTest runs this once before the first test, and all tests but the file without a ledger, the
// device list, the ranges and the columns build on what it stores. Changing a number here changes
// the expected figures below.
void tst_DeviceOverview::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_db.setFileName(m_dir.filePath(QStringLiteral("energy.db")));
    m_db.setTableName(QStringLiteral("Energy"));
    QVERIFY(m_db.createIfMissing());
    QCOMPARE(outcome(m_db.open()), QStringLiteral("ok"));
    m_db.ledger().setTimeZone(berlin());

    QList<LedgerReading> readings;
    const qint64 first = localTime(QDate(2024, 3, 25));
    // The index i counts quarter hours from 25 March 00:00. The 203 hours up to Now make the last
    // index 812, so there are 813 desk readings, the one at Now included.
    for (qint64 t = first, i = 0; t <= Now.toSecsSinceEpoch(); t += 900, ++i) {
        LedgerReading desk;
        desk.ain = Desk;
        desk.name = QStringLiteral("Desk");
        desk.time = t;
        // The power alternates with the index, so a test can tell the newest reading from its
        // neighbour: index 812 is even and gives 50 W, index 811 gives 150 W.
        desk.powerMw = i % 2 ? 150000 : 50000;
        desk.energyWh = 1000 + 25 * i;
        readings << desk;
        // The last fridge reading is at index 516, 129 hours after the first. By then its counter
        // has risen 516 * 20 = 10320 Wh, all of it in March.
        if (t <= localTime(QDate(2024, 3, 30), 9)) {
            LedgerReading fridge;
            fridge.ain = Fridge;
            fridge.name = QStringLiteral("Fridge");
            fridge.time = t;
            fridge.powerMw = 80000;
            fridge.energyWh = 5000 + 20 * i;
            readings << fridge;
        }
        // Power and energy stay unset here, which is not the same as storing 0 for them.
        LedgerReading thermostat;
        thermostat.ain = Thermostat;
        thermostat.name = QStringLiteral("Thermostat");
        thermostat.time = t;
        thermostat.celsiusTenths = 205;
        readings << thermostat;
    }
    QCOMPARE(outcome(m_db.ledger().addReadings(readings)), QStringLiteral("ok"));

    // The router's total for March is more than the readings counted.
    DeviceHistory history;
    history.ain = Fridge;
    history.answerTime = localTime(QDate(2024, 3, 30), 9);
    HistorySeries months;
    months.kind = HistorySeries::Kind::Energy;
    // 31 days of 86400 seconds, the length of March.
    months.gridSeconds = 2678400;
    months.newestTime = history.answerTime;
    // One value, in Wh, far above the 10320 Wh of the fridge's readings, so a test can see which
    // of the two figures was used.
    months.values = {60000};
    history.series = {months};
    // A failed import becomes 0 through valueOr and fails here, just as one that reports 0 does.
    QVERIFY(m_db.ledger().importHistory(history).valueOr(0) > 0);
}

// Drives the reader step by step as a window would. step() returns true once nothing is left to
// do, so two devices take three calls, of which two return false and are counted.
QList<DeviceOverview> tst_DeviceOverview::readOverview(const QList<OverviewDevice> &devices)
{
    DeviceOverviewReader reader(m_db.ledger(), devices, Now);
    int steps = 0;
    while (!reader.step())
        ++steps;
    // One ledger call for the energy, one per device: a window reads them between its events.
    [&] { QCOMPARE(steps, int(devices.size())); }();
    // QVERIFY2 leaves its function with a plain return, which would not compile in one that
    // returns a list. Inside the lambda it leaves only the lambda: the failure is recorded, and
    // the devices are still returned.
    [&] { QVERIFY2(reader.errorString().isEmpty(), qPrintable(reader.errorString())); }();
    return reader.devices();
}

// As the Energy window reads a range: its days and months.
LedgerFigures tst_DeviceOverview::figuresOf(const DateRange &range)
{
    LedgerFigures figures;
    figures.days = m_db.ledger().energy(EnergyLedger::Period::Day, range.from, range.to).value();
    figures.months = m_db.ledger().energy(EnergyLedger::Period::Month, range.from, range.to).value();
    return figures;
}

// Only ticked devices are taken over, in the order configured. Bits 7 and 9 make the desk metered,
// bits 6 and 8 leave the thermostat without a meter, and an empty mask counts as metered.
void tst_DeviceOverview::tickedDevicesInOrder()
{
    const FritzDeviceList configured{
        configuredDevice(Desk, true, 1 << 7 | 1 << 9),
        configuredDevice(Fridge, false, 1 << 7),
        configuredDevice(Thermostat, true, 1 << 6 | 1 << 8),
        configuredDevice(Unknown, true, 0),
    };
    const QList<OverviewDevice> devices = overviewDevices(configured);
    QCOMPARE(devices.size(), 3);
    QCOMPARE(devices.at(0).ain, Desk);
    QCOMPARE(devices.at(0).name, QStringLiteral("Name of ") + Desk);
    QVERIFY(devices.at(0).metered);
    QCOMPARE(devices.at(1).ain, Thermostat);
    QVERIFY(!devices.at(1).metered);
    // Functions not known yet: the energy columns stay.
    QCOMPARE(devices.at(2).ain, Unknown);
    QVERIFY(devices.at(2).metered);
}

// Computes the same figures along two paths, the overview reader and buildEnergyBars with the
// figures of days and months, and requires them to agree. Fixed numbers follow, so that both paths
// being wrong in the same way would still show.
void tst_DeviceOverview::energyAsTheEnergyWindowCountsIt()
{
    const QList<DeviceOverview> overview =
        readOverview({deviceOf(Desk, QStringLiteral("Desk")), deviceOf(Fridge, QStringLiteral("Fridge"))});
    const QLocale locale = QLocale::c();
    const QDate today = Now.date();
    // The order matters: deviceRangeWh() takes the position in this list, so 0 is the desk and 1
    // the fridge, as in the overview.
    const QStringList ains{Desk, Fridge};
    const QStringList names{QStringLiteral("Desk"), QStringLiteral("Fridge")};

    const DateRange day{today, today};
    const EnergyBars todayBars =
        buildEnergyBars(EnergyPeriod::Day, day, figuresOf(day), ains, names, locale, today);
    const DateRange month = presetRange(RangePreset::ThisMonth, today);
    const EnergyBars monthBars =
        buildEnergyBars(EnergyPeriod::Month, month, figuresOf(month), ains, names, locale, today);

    // Checked before the next line dereferences it, as an empty optional has no value to compare.
    QVERIFY(overview.at(0).todayWh);
    QCOMPARE(*overview.at(0).todayWh, todayBars.deviceRangeWh(0));
    QCOMPARE(*overview.at(0).monthWh, monthBars.deviceRangeWh(0));
    // 48 readings since midnight, 25 Wh apart.
    QCOMPARE(*overview.at(0).todayWh, 48 * 25.0);
    // 36 hours of April have passed, with four readings an hour: 3600 Wh.
    QCOMPARE(*overview.at(0).monthWh, 36 * 4 * 25.0);
    // The fridge stopped in March: nothing known of April is no 0 kWh.
    QVERIFY(!overview.at(1).todayWh);
    QVERIFY(!overview.at(1).monthWh);
    // The bars give a plain number and so 0 for the same device. Only the overview's empty
    // optional tells "nothing known" from "nothing used".
    QCOMPARE(monthBars.deviceRangeWh(1), 0.0);

    // Standing in March, the month is the router's total, as in the Energy window.
    DeviceOverviewReader march(m_db.ledger(), {deviceOf(Fridge, QStringLiteral("Fridge"))},
                               QDateTime(QDate(2024, 3, 30), QTime(10, 0), berlin()));
    march.readAll();
    const DateRange marchRange = presetRange(RangePreset::ThisMonth, QDate(2024, 3, 30));
    const EnergyBars marchBars =
        buildEnergyBars(EnergyPeriod::Month, marchRange, figuresOf(marchRange), {Fridge},
                        {QStringLiteral("Fridge")}, locale, QDate(2024, 3, 30));
    // The router's 60000 Wh win over the 10320 Wh that the readings add up to.
    QCOMPARE(*march.devices().at(0).monthWh, 60000.0);
    QCOMPARE(*march.devices().at(0).monthWh, marchBars.deviceRangeWh(0));
}

void tst_DeviceOverview::newestReadingAndItsAge()
{
    const QList<DeviceOverview> overview = readOverview({deviceOf(Desk, QStringLiteral("Desk"))});
    const DeviceOverview &desk = overview.at(0);
    QVERIFY(desk.last);
    QCOMPARE(desk.last->time, Now.toSecsSinceEpoch());
    QCOMPARE(*desk.powerW(), 50.0); // 203 hours after the first, summer time begun: an even reading
    // The age is worked out from the moment passed in, not from the one the reader was made with,
    // so it can grow without another read.
    QCOMPARE(*desk.ageSeconds(Now.toSecsSinceEpoch() + 150), qint64(150));
    // A day of readings, the one at the moment included.
    QCOMPARE(desk.power.keys.size(), 24 * 4 + 1);
    // Exactly 24 hours back: the span includes both its ends, which is why there are 97 keys and
    // not 96.
    QCOMPARE(desk.power.keys.constFirst(), double(Now.toSecsSinceEpoch() - 86400));
}

void tst_DeviceOverview::newestReadingOlderThanADay()
{
    const QList<DeviceOverview> overview = readOverview({deviceOf(Fridge, QStringLiteral("Fridge"))});
    const DeviceOverview &fridge = overview.at(0);
    QVERIFY(fridge.last);
    QCOMPARE(fridge.last->time, localTime(QDate(2024, 3, 30), 9));
    QCOMPARE(*fridge.powerW(), 80.0);
    // Three days and three hours on the clock, one of them lost to summer time.
    QCOMPARE(*fridge.ageSeconds(Now.toSecsSinceEpoch()), qint64(3 * 86400 + 2 * 3600));
    // The search for the last reading is not bound to the 24 hours of the power curve: the fridge
    // still has a last power, while its curve is empty.
    QVERIFY(fridge.power.keys.isEmpty());
}

// The third argument marks the device as not metered. Its temperature, stored as 205 tenths, comes
// back as 20.5 degrees, and its age is known even without any power value.
void tst_DeviceOverview::deviceWithoutMeterHasNoEnergy()
{
    const QList<DeviceOverview> overview =
        readOverview({deviceOf(Thermostat, QStringLiteral("Thermostat"), false)});
    const DeviceOverview &thermostat = overview.at(0);
    QVERIFY(!thermostat.todayWh);
    QVERIFY(!thermostat.monthWh);
    QVERIFY(!thermostat.powerW());
    QCOMPARE(*thermostat.celsius(), 20.5);
    QVERIFY(thermostat.ageSeconds(Now.toSecsSinceEpoch()));
}

// An unknown device is no error: readOverview() also checks that the error text is empty. The name
// comes from the device list, since the ledger has none to give.
void tst_DeviceOverview::deviceTheLedgerDoesNotKnow()
{
    const QList<DeviceOverview> overview = readOverview({deviceOf(Unknown, QStringLiteral("New plug"))});
    const DeviceOverview &plug = overview.at(0);
    QCOMPARE(plug.name, QStringLiteral("New plug"));
    QVERIFY(!plug.last);
    QVERIFY(!plug.ageSeconds(Now.toSecsSinceEpoch()));
    QVERIFY(!plug.powerW());
    QVERIFY(!plug.todayWh);
    QVERIFY(plug.power.keys.isEmpty());
}

// Uses an AIN of its own, because the ledger is shared by the tests and these rows stay in it.
void tst_DeviceOverview::absentDeviceKeepsItsLastValues()
{
    // Ten minutes ago the router still reached the plug; since then its rows hold no values.
    const QString unplugged = QStringLiteral("66666 0000006");
    QList<LedgerReading> readings;
    for (const qint64 ago : {1200, 600, 300, 0}) {
        LedgerReading reading;
        reading.ain = unplugged;
        reading.time = Now.toSecsSinceEpoch() - ago;
        // The rows 1200 and 600 seconds old get values, those 300 and 0 seconds old only a device
        // and a time.
        if (ago >= 600) {
            reading.powerMw = 5000;
            reading.energyWh = 70;
        }
        readings << reading;
    }
    QCOMPARE(outcome(m_db.ledger().addReadings(readings)), QStringLiteral("ok"));
    const QList<DeviceOverview> overview = readOverview({deviceOf(unplugged, QStringLiteral("Lamp"))});
    QVERIFY(overview.at(0).last);
    // The newest row with values counts, not the newest row, so the age is 600 seconds and not 0.
    QCOMPARE(overview.at(0).last->time, Now.toSecsSinceEpoch() - 600);
    QCOMPARE(*overview.at(0).powerW(), 5.0);
    QCOMPARE(*overview.at(0).ageSeconds(Now.toSecsSinceEpoch()), qint64(600));
}

void tst_DeviceOverview::fileWithoutLedger()
{
    EnergyDatabase plain;
    // Has to come before createIfMissing(), which would otherwise create the ledger along with the
    // file.
    plain.setCreatesLedger(false);
    plain.setFileName(m_dir.filePath(QStringLiteral("plain.db")));
    plain.setTableName(QStringLiteral("Energy"));
    QVERIFY(plain.createIfMissing());
    plain.close();
    ReadConnection reader;
    // The lambda holds references to the connection and the database object, so both must outlive
    // the ledger; being declared earlier, they do.
    EnergyLedger ledger(reader.connection(), [&] { return reader.open(plain.fileName()).ok(); });
    DeviceOverviewReader read(ledger, {deviceOf(Desk, QStringLiteral("Desk"))}, Now);
    // The very first step reports the end, whereas a file with a ledger takes one more call per
    // device. The device stays in the list, only without figures.
    QVERIFY(read.step());
    QVERIFY(!read.devices().at(0).last);
    QVERIFY(!read.devices().at(0).todayWh);
    QCOMPARE(read.errorString(), QString());
}

void tst_DeviceOverview::rangesAtMidnight()
{
    // 00:30 in Berlin on 1 April is still 31 March in UTC: the ledger's calendar decides.
    const QDateTime justAfter(QDate(2024, 4, 1), QTime(0, 30), berlin());
    const OverviewRanges ranges = overviewRanges(justAfter.toUTC(), berlin());
    QCOMPARE(ranges.today.from, QDate(2024, 4, 1));
    QCOMPARE(ranges.today.to, QDate(2024, 4, 1));
    QCOMPARE(ranges.month.from, QDate(2024, 4, 1));
    // The month runs to its last day, not just to today.
    QCOMPARE(ranges.month.to, QDate(2024, 4, 30));
    // The power span is a fixed 24 hours, independent of the calendar day.
    QCOMPARE(ranges.powerTo - ranges.powerFrom, qint64(86400));
}

// In the first row, the points at 0, 3 and 6 share the column from 0 to 10: its key is the middle,
// 5, its mean 70 / 3, its lowest value 10 and its highest 40. The points at 12 and 15 make the
// column at 15.
void tst_DeviceOverview::powerInColumns_data()
{
    QTest::addColumn<PowerSeries>("series");
    QTest::addColumn<int>("columns");
    // Keys, means, lowest and highest values, each a list of its own between the bars.
    QTest::addColumn<QString>("expected");

    // [0, 100) in columns of 10 s.
    QTest::newRow("points per column reduced") << seriesOf({0, 3, 6, 12, 15}, {10, 40, 20, 5, 7}) << 10
                                               << QStringLiteral("5 15|23.3333 6|10 5|40 7");
    QTest::newRow("empty columns between points bridged")
        << seriesOf({5, 55, 95}, {1, 2, 3}) << 10 << QStringLiteral("5 55 95|1 2 3|1 2 3|1 2 3");
    // The gap is not placed at 55, the middle of its own column, but at 90, where the column of
    // the next value begins.
    QTest::newRow("break of the series kept")
        << seriesOf({5, 50, 95}, {1, qQNaN(), 3}) << 10 << QStringLiteral("5 90 95|1 - 3|1 - 3|1 - 3");
    // The values 4 and 6 share a column but are not averaged across the gap, so three points carry
    // the same key.
    QTest::newRow("break inside one column")
        << seriesOf({1, 2, 3}, {4, qQNaN(), 6}) << 10 << QStringLiteral("5 5 5|4 - 6|4 - 6|4 - 6");
    // The end of the span is exclusive, so the point at 100 is dropped just like the one at -5.
    QTest::newRow("points outside the span left out")
        << seriesOf({-5, 50, 100}, {1, 2, 3}) << 10 << QStringLiteral("55|2|2|2");
    QTest::newRow("no columns") << seriesOf({5}, {1}) << 0 << QStringLiteral("|||");
}

void tst_DeviceOverview::powerInColumns()
{
    QFETCH(PowerSeries, series);
    QFETCH(int, columns);
    QFETCH(QString, expected);
    const PowerSeries reduced = powerColumns(series, 0, 100, columns);
    // One text for all four lists lets a single comparison cover keys, values and gaps, and shows
    // the whole result when it fails.
    const QString actual = seriesText(reduced.keys) + QLatin1Char('|') + seriesText(reduced.mean) +
                           QLatin1Char('|') + seriesText(reduced.minimum) + QLatin1Char('|') +
                           seriesText(reduced.maximum);
    QCOMPARE(actual, expected);
}

QTEST_GUILESS_MAIN(tst_DeviceOverview)
#include "tst_deviceoverview.moc"

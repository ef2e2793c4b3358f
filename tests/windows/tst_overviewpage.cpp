// The Overview page on a ledger filled here, in Berlin, the moment being Tuesday 2024-04-02 12:00:
// a desk plug read every 15 minutes since 25 March whose counter rises 25 Wh a reading, a
// thermostat that reports temperatures only, and a washer plug that has no reading until a cycle
// stores its first.

#include "core/Clock.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "recording/PollingCycle.h"
#include "reports/EnergyReport.h"
#include "settings/Settings.h"
#include "windows/EnergyWindow.h"
#include "windows/OverviewPage.h"

#include "support/Outcome.h"

#include <QtTest>
#include <QtWidgets>

namespace {

const QString Desk = QStringLiteral("11111 0000001");
const QString Thermostat = QStringLiteral("33333 0000003");
const QString Washer = QStringLiteral("55555 0000005");
// Configured but not ticked in init, and without any reading in the ledger: it must not get a row
// on the page.
const QString Fridge = QStringLiteral("22222 0000002");

constexpr qint32 PlugBits = 1 << 7 | 1 << 8 | 1 << 9; // energy, temperature, outlet
constexpr qint32 ThermostatBits = 1 << 6 | 1 << 8;    // HKR, temperature

// Used for the moments here and for the ledger alike, so that midnight falls at the same second
// whatever zone the machine is set to.
QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

// Seconds since the epoch for a full local hour. Midnight on 25 March is still winter time, so it
// is 23:00 UTC of the day before, while Now is in summer time, 10:00 UTC.
qint64 localTime(const QDate &date, int hour = 0)
{
    return QDateTime(date, QTime(hour, 0), berlin()).toSecsSinceEpoch();
}

const QDateTime Now(QDate(2024, 4, 2), QTime(12, 0), berlin());

// A clock that stands still until a test moves it. Pages and windows get its address, so moving it
// also affects a page that is already open.
class FixedClock : public Clock
{
public:
    explicit FixedClock(const QDateTime &at) : m_at(at) {}
    QDateTime now() const override { return m_at; }
    void set(const QDateTime &at) { m_at = at; }

private:
    QDateTime m_at;
};

// Sets the raw mask and the decoded bits from the same number, so the two cannot disagree.
FritzDevice configured(quint8 id, const QString &ain, const QString &name, qint32 bits, bool ticked = true)
{
    FritzDevice device;
    device.ID = id;
    device.ain = ain;
    device.Name = name;
    device.PollActive = ticked;
    device.FunctionBitMask = bits;
    device.FunctionBits = decodeFunctionBits(bits);
    return device;
}

// Active and stored are the same for both kinds of row, so that only the present flag can make the
// difference between the states shown.
Measurement answeredRow(const QString &ain, bool present)
{
    Measurement row;
    row.AIN = ain;
    row.active = true;
    row.stored = true;
    row.present = present;
    return row;
}

// The count is looked at first because wait() only notices signals that come after the call. The
// spy must exist before the load is started, and the page must be idle at the end.
bool waitForLoaded(OverviewPage &page, QSignalSpy &spy)
{
    return (spy.count() > 0 || spy.wait(5000)) && !page.isLoading();
}

} // namespace

class tst_OverviewPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void figuresAsTheEnergyWindowShowsThem();
    void withoutPriceNoCost();
    void powerAndTemperatureNow();
    void presentAndAbsentFromTheLastCycle();
    void storedCycleReadsAgain();
    void ageOfTheNewestReading();
    void ageText_data();
    void ageText();
    void emptyStates_data();
    void emptyStates();
    void clicksAskForTheDevicesViews();
    void energyWindowOnTheDevice();
    void sparklineKeepsAPointPerPixel();

private:
    std::unique_ptr<OverviewPage> openPage();

    // Declared before the database and therefore destroyed after it, so the directory is removed
    // once the database object is gone.
    QTemporaryDir m_dir;
    EnergyDatabase m_db;
    Settings m_settings;
    FixedClock m_clock{Now};
};

void tst_OverviewPage::initTestCase()
{
    // The expected texts have a decimal point, as in "1.200 kWh", which other locales would write
    // differently.
    QLocale::setDefault(QLocale::c());
    QVERIFY(m_dir.isValid());
    m_db.setFileName(m_dir.filePath(QStringLiteral("energy.db")));
    m_db.setTableName(QStringLiteral("Energy"));
    QVERIFY(m_db.createIfMissing());
    QCOMPARE(outcome(m_db.open()), QStringLiteral("ok"));
    // Set before the readings go in, so that the ledger works with Berlin days from the first one
    // on.
    m_db.ledger().setTimeZone(berlin());

    QList<LedgerReading> readings;
    // From 25 March 00:00 to 2 April 12:00 it is 203 hours, as the clocks go forward on 31 March.
    // That makes 812 steps of 900 s and, with both ends included, 813 readings.
    for (qint64 t = localTime(QDate(2024, 3, 25)), i = 0; t <= Now.toSecsSinceEpoch(); t += 900, ++i) {
        LedgerReading desk;
        desk.ain = Desk;
        desk.name = QStringLiteral("Desk");
        desk.time = t;
        // The last index, 812, is even, so the newest reading has 50 W; another start date or step
        // could turn that into 150 W.
        desk.powerMw = i % 2 ? 150000 : 50000;
        desk.energyWh = 1000 + 25 * i;
        desk.celsiusTenths = 223;
        LedgerReading thermostat;
        thermostat.ain = Thermostat;
        thermostat.name = QStringLiteral("Thermostat");
        thermostat.time = t;
        // Power and energy are left unset, which is not the same as zero: the page must show a
        // dash for them.
        thermostat.celsiusTenths = 205;
        readings << desk << thermostat;
    }
    QCOMPARE(outcome(m_db.ledger().addReadings(readings)), QStringLiteral("ok"));
}

// Runs before each test and undoes its changes to settings and clock. The ledger is not reset:
// storedCycleReadsAgain adds a washer reading that stays, so tests that need the washer without
// one must be declared before it.
void tst_OverviewPage::init()
{
    m_settings = Settings();
    // The order matters: rows follow it without the unticked fridge, so the desk is row 0, the
    // thermostat 1 and the washer 2.
    m_settings.devices = {configured(1, Desk, QStringLiteral("Desk"), PlugBits),
                          configured(2, Fridge, QStringLiteral("Fridge"), PlugBits, false),
                          configured(3, Thermostat, QStringLiteral("Thermostat"), ThermostatBits),
                          configured(5, Washer, QStringLiteral("Washer"), PlugBits)};
    m_settings.PricePerKWh = QStringLiteral("0.30");
    m_settings.Currency = QStringLiteral("EUR");
    m_clock.set(Now);
}

std::unique_ptr<OverviewPage> tst_OverviewPage::openPage()
{
    auto page = std::make_unique<OverviewPage>(&m_db, &m_settings, nullptr);
    page->setClock(&m_clock);
    // Created before show(), so that a load that ends quickly is not missed.
    QSignalSpy loaded(page.get(), &OverviewPage::loaded);
    page->resize(1000, 300);
    page->show();
    // QVERIFY leaves the function with a plain return, which does not compile where a value is
    // returned. The lambda gives it a void function; after a failure the page is still returned.
    [&] { QVERIFY(waitForLoaded(*page, loaded)); }();
    return page;
}

void tst_OverviewPage::figuresAsTheEnergyWindowShowsThem()
{
    const auto page = openPage();
    QCOMPARE(page->emptyText(), QString());
    const int desk = page->rowOf(Desk);
    QCOMPARE(desk, 0);
    QCOMPARE(page->cellText(desk, OverviewPage::DeviceColumn), QStringLiteral("Desk"));
    // 48 readings since midnight and 144 since the first of April, 25 Wh apart, at 0.30 a kWh.
    const QLocale locale;
    // Twelve hours of four readings at 25 Wh make 1200 Wh, which cost 0.36. The month has 36
    // hours, so 3600 Wh and 1.08.
    QCOMPARE(page->cellText(desk, OverviewPage::TodayColumn),
             QStringLiteral("1.200 kWh\n") + locale.toCurrencyString(1.2 * 0.3, QStringLiteral("EUR")));
    QCOMPARE(page->cellText(desk, OverviewPage::MonthColumn),
             QStringLiteral("3.600 kWh\n") + locale.toCurrencyString(3.6 * 0.3, QStringLiteral("EUR")));

    // The Energy window on the same device, this month and today.
    EnergyWindow energy(&m_db, &m_settings, nullptr);
    energy.setClock(&m_clock);
    QSignalSpy bars(&energy, &EnergyWindow::barsLoaded);
    energy.setRangePreset(RangePreset::ThisMonth);
    energy.showDevice(Desk);
    // The two calls above may each start a load, so one signal is not enough: the loop goes on
    // until the window is idle and has reported bars at least once.
    while (energy.isLoading() || bars.isEmpty())
        QVERIFY(bars.wait(5000));
    QList<EnergyTableRow> table = energy.table();
    QCOMPARE(table.size(), 2); // the desk and the total
    QCOMPARE(table.at(0).ain, Desk);
    // Both sides are compared in Wh, before any rounding for display. The page's value is optional
    // and must be set for the desk, since it is dereferenced.
    QCOMPARE(table.at(0).energyWh, *page->devices().at(desk).monthWh);
    QCOMPARE(table.at(0).cost, energyCost(*page->devices().at(desk).monthWh, 0.3));

    // Forgets the month's signals; otherwise the loop below could end before the day's bars have
    // arrived.
    bars.clear();
    energy.setPeriod(EnergyPeriod::Day);
    // The same date twice is a range of one day, so the end date is included.
    energy.setCustomRange(Now.date(), Now.date());
    while (energy.isLoading() || bars.isEmpty())
        QVERIFY(bars.wait(5000));
    table = energy.table();
    QCOMPARE(table.at(0).energyWh, *page->devices().at(desk).todayWh);
}

void tst_OverviewPage::withoutPriceNoCost()
{
    // Without a price the second line disappears altogether, instead of showing a cost of zero.
    m_settings.PricePerKWh.clear();
    const auto page = openPage();
    QCOMPARE(page->cellText(page->rowOf(Desk), OverviewPage::TodayColumn), QStringLiteral("1.200 kWh"));
}

void tst_OverviewPage::powerAndTemperatureNow()
{
    const auto page = openPage();
    // The fridge is not ticked: three rows in the order of the settings.
    QCOMPARE(page->devices().size(), 3);
    // A device without a row gives -1, so the result has to be checked before it is used as an
    // index.
    QCOMPARE(page->rowOf(Fridge), -1);
    const int desk = page->rowOf(Desk);
    // The newest reading has 50000 mW and 223 tenths of a degree; power and temperature each take
    // a line of the cell.
    QCOMPARE(page->cellText(desk, OverviewPage::PowerColumn), QStringLiteral("50.0 W\n22.3 °C"));

    const int thermostat = page->rowOf(Thermostat);
    QCOMPARE(thermostat, 1);
    QCOMPARE(page->cellText(thermostat, OverviewPage::PowerColumn), QStringLiteral("20.5 °C"));
    QCOMPARE(page->cellText(thermostat, OverviewPage::TodayColumn), QStringLiteral("–"));
    // A device without an energy counter has nothing to show in the Energy window, but its
    // temperature can still be charted.
    QVERIFY(!page->energyButton(thermostat)->isEnabled());
    QVERIFY(page->chartButton(thermostat)->isEnabled());

    const int washer = page->rowOf(Washer);
    QCOMPARE(page->cellText(washer, OverviewPage::PowerColumn), QStringLiteral("–"));
    // Nothing known is no 0 kWh.
    QCOMPARE(page->cellText(washer, OverviewPage::TodayColumn), QStringLiteral("–"));
}

void tst_OverviewPage::presentAndAbsentFromTheLastCycle()
{
    const auto page = openPage();
    const int desk = page->rowOf(Desk);
    const int washer = page->rowOf(Washer);
    // No cycle yet: the router has not said.
    QCOMPARE(page->cellText(desk, OverviewPage::StateColumn), QStringLiteral("–"));

    CycleResult result;
    result.answered = 4;
    // One entry per configured device in the order of the settings, with an empty one for the
    // unticked fridge. Positions differ from the page's rows: the washer is entry 3 here but row 2
    // there.
    result.rows = {answeredRow(Desk, true), Measurement(), answeredRow(Thermostat, true),
                   answeredRow(Washer, false)};
    page->cycleFinished(result);
    QCOMPARE(page->cellText(desk, OverviewPage::StateColumn), QStringLiteral("Present"));
    QCOMPARE(page->cellText(washer, OverviewPage::StateColumn), QStringLiteral("Absent"));

    // A cycle the router did not answer leaves the last word standing.
    CycleResult failed;
    // An error with no rows must not be read as all devices being absent.
    failed.error = QStringLiteral("timeout");
    page->cycleFinished(failed);
    QCOMPARE(page->cellText(washer, OverviewPage::StateColumn), QStringLiteral("Absent"));

    result.rows = {answeredRow(Desk, true), Measurement(), answeredRow(Thermostat, true),
                   answeredRow(Washer, true)};
    page->cycleFinished(result);
    QCOMPARE(page->cellText(washer, OverviewPage::StateColumn), QStringLiteral("Present"));
}

void tst_OverviewPage::storedCycleReadsAgain()
{
    const auto page = openPage();
    const int washer = page->rowOf(Washer);
    QCOMPARE(page->cellText(washer, OverviewPage::AgeColumn), QStringLiteral("No reading yet"));

    // The washer's first reading, stored by a cycle.
    LedgerReading reading;
    reading.ain = Washer;
    reading.name = QStringLiteral("Washer");
    reading.time = Now.toSecsSinceEpoch();
    reading.powerMw = 2100000;
    reading.energyWh = 100;
    // Written straight to the ledger: cycleFinished only tells the page about a cycle and does not
    // store its readings.
    QVERIFY(m_db.ledger().addReadings({reading}));
    // Two minutes past the reading's time, which is where the "2 min ago" below comes from.
    m_clock.set(Now.addSecs(120));
    QSignalSpy loaded(page.get(), &OverviewPage::loaded);
    CycleResult result;
    // A cycle that stored something makes the visible page load again; no rows are needed for
    // that.
    result.stored = 1;
    page->cycleFinished(result);
    QVERIFY(waitForLoaded(*page, loaded));
    // 2100000 mW are 2100.0 W. The reading has no temperature, so there is no second line.
    QCOMPARE(page->cellText(washer, OverviewPage::PowerColumn), QStringLiteral("2100.0 W"));
    QCOMPARE(page->cellText(washer, OverviewPage::AgeColumn), QStringLiteral("2 min ago"));

    // Hidden, the page reads nothing until it is shown again.
    page->hide();
    // The signal of the load before would otherwise satisfy the wait after show() at once.
    loaded.clear();
    page->cycleFinished(result);
    QVERIFY(!page->isLoading());
    page->show();
    QVERIFY(waitForLoaded(*page, loaded));
}

void tst_OverviewPage::ageOfTheNewestReading()
{
    // The newest desk reading is exactly at Now, so its age is 10859 s: three full hours, and the
    // 59 s left over are dropped.
    m_clock.set(Now.addSecs(3 * 3600 + 59));
    const auto page = openPage();
    QCOMPARE(page->cellText(page->rowOf(Desk), OverviewPage::AgeColumn), QStringLiteral("3 h ago"));
}

void tst_OverviewPage::ageText_data()
{
    // The rows sit on both sides of each change of unit. Ages are rounded down: 150 s are 2 min,
    // and 172799 s, one second short of two days, are still "1 day".
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 s") << qint64(0) << "just now";
    QTest::newRow("59 s") << qint64(59) << "just now";
    QTest::newRow("60 s") << qint64(60) << "1 min ago";
    QTest::newRow("150 s") << qint64(150) << "2 min ago";
    QTest::newRow("3599 s") << qint64(3599) << "59 min ago";
    QTest::newRow("3600 s") << qint64(3600) << "1 h ago";
    QTest::newRow("86399 s") << qint64(86399) << "23 h ago";
    QTest::newRow("86400 s") << qint64(86400) << "1 day ago";
    QTest::newRow("172799 s") << qint64(172799) << "1 day ago";
    QTest::newRow("3 days") << qint64(3 * 86400 + 5) << "3 days ago";
}

void tst_OverviewPage::ageText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(OverviewPage::ageText(seconds), text);
}

void tst_OverviewPage::emptyStates_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("database");
    QTest::addColumn<QString>("start");
    QTest::newRow("no device ticked") << false << true << "No device is ticked for recording.";
    QTest::newRow("no database yet") << true << false << "No database yet.";
    // When both are missing, the text about the devices wins over the one about the database.
    QTest::newRow("neither") << false << false << "No device is ticked for recording.";
}

void tst_OverviewPage::emptyStates()
{
    QFETCH(bool, ticked);
    QFETCH(bool, database);
    QFETCH(QString, start);
    if (!ticked) {
        for (FritzDevice &device : m_settings.devices)
            device.PollActive = false;
    }
    // Gets a file name but is neither created nor opened, which is the state before the first
    // recording.
    EnergyDatabase missing;
    missing.setFileName(m_dir.filePath(QStringLiteral("missing.db")));
    OverviewPage page(database ? &m_db : &missing, &m_settings, nullptr);
    page.setClock(&m_clock);
    QSignalSpy loaded(&page, &OverviewPage::loaded);
    page.show();
    QVERIFY(waitForLoaded(page, loaded));
    QVERIFY2(page.emptyText().startsWith(start), qPrintable(page.emptyText()));
    QVERIFY(page.devices().isEmpty());
    // Showing the page must not create the database file as a side effect.
    QVERIFY(!QFileInfo::exists(missing.fileName()));

    // Ticking a device (and recording) brings the devices when the page is shown again.
    if (database) {
        // Entry 0 is the desk, which has readings. The page sees the change through its pointer to
        // the settings, but only picks it up when shown again.
        m_settings.devices[0].PollActive = true;
        page.hide();
        loaded.clear();
        page.show();
        QVERIFY(waitForLoaded(page, loaded));
        QCOMPARE(page.emptyText(), QString());
        QCOMPARE(page.rowOf(Desk), 0);
    }
}

void tst_OverviewPage::clicksAskForTheDevicesViews()
{
    const auto page = openPage();
    QSignalSpy energy(page.get(), &OverviewPage::energyRequested);
    QSignalSpy chart(page.get(), &OverviewPage::chartRequested);
    QTest::mouseClick(page->energyButton(page->rowOf(Desk)), Qt::LeftButton);
    // The chart is tried on the thermostat, whose energy button is disabled and would swallow a
    // click.
    QTest::mouseClick(page->chartButton(page->rowOf(Thermostat)), Qt::LeftButton);
    QCOMPARE(energy.size(), 1);
    // The signal carries the device's AIN, not its row, so the receiver does not depend on the
    // order of the page.
    QCOMPARE(energy.at(0).at(0).toString(), Desk);
    QCOMPARE(chart.size(), 1);
    QCOMPARE(chart.at(0).at(0).toString(), Thermostat);
}

void tst_OverviewPage::energyWindowOnTheDevice()
{
    // Whatever was ticked in the Energy window before, only the device clicked is.
    EnergyWindow energy(&m_db, &m_settings, nullptr);
    energy.setClock(&m_clock);
    QSignalSpy bars(&energy, &EnergyWindow::barsLoaded);
    energy.show();
    while (energy.isLoading() || bars.isEmpty())
        QVERIFY(bars.wait(5000));
    QVERIFY(!energy.bars().devices.isEmpty());
    // Unticks everything, so the desk can only appear below if showDevice ticks it itself.
    energy.chooseDevices({});
    bars.clear();
    energy.showDevice(Desk);
    while (energy.isLoading() || bars.isEmpty())
        QVERIFY(bars.wait(5000));
    QCOMPARE(energy.bars().devices.size(), 1);
    QCOMPARE(energy.bars().devices.at(0).ain, Desk);
    energy.close();
}

void tst_OverviewPage::sparklineKeepsAPointPerPixel()
{
    const auto page = openPage();
    const int desk = page->rowOf(Desk);
    // 97 readings of the last day alternate between 50 and 150 W.
    QCOMPARE(page->devices().at(desk).power.keys.size(), 97);
    auto *table = page->findChild<QTableWidget *>(QStringLiteral("devicesTable"));
    QWidget *sparkline = table->cellWidget(desk, OverviewPage::PowerDayColumn);
    QVERIFY(sparkline);
    const PowerSeries points = page->sparklinePoints(desk);
    QVERIFY(!points.keys.isEmpty());
    // At most one point per pixel of the cell's width. When there are more readings than pixels,
    // several share a point, which keeps their minimum, maximum and mean.
    QVERIFY(points.keys.size() <= sparkline->width());
    for (int i = 0; i < points.keys.size(); ++i) {
        // The series is in watts while the ledger has milliwatts. However readings are grouped, no
        // value may leave the range from 50 to 150.
        QVERIFY(points.minimum.at(i) >= 50 && points.maximum.at(i) <= 150);
        QVERIFY(points.mean.at(i) >= 50 && points.mean.at(i) <= 150);
    }
    // No power readings give an empty series, not a line at zero.
    QVERIFY(page->sparklinePoints(page->rowOf(Thermostat)).keys.isEmpty());
}

QTEST_MAIN(tst_OverviewPage)
#include "tst_overviewpage.moc"

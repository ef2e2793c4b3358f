// The Energy window's household tab on the house of HouseholdFixture.h: bars and table per period,
// costs at the import price and the feed-in tariff, the role a device list entry sets.

#include "core/Clock.h"
#include "database/EnergyDatabase.h"
#include "HouseholdFixture.h"
#include "reports/HouseholdReport.h"
#include "settings/Settings.h"
#include "windows/ChartPlot.h"
#include "windows/EnergyWindow.h"
#include "windows/HouseholdPage.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// A clock that always answers with the instant it was built with, so what the window takes as the
// current time does not depend on the day the tests run.
class FixedClock : public Clock
{
public:
    explicit FixedClock(const QDateTime &at) : m_at(at) {}
    QDateTime now() const override { return m_at; }

private:
    QDateTime m_at;
};

using Figures = QList<qint64>; // import, export, production, self-consumed, outlets, untracked

// Fixes the order in which figures are compared. The expected rows, the totals and the chart's six
// plottables in periods() all use this order, so a change here has to be made there too.
Figures figuresOf(const HouseholdPeriod &p)
{
    return {p.importWh, p.exportWh, p.productionWh, p.selfConsumedWh, p.outletsWh, p.untrackedWh};
}

// A cell without an item yields an empty string rather than being skipped, so an index into the
// result stays the table's column number.
QStringList rowTexts(const QTableWidget *table, int row)
{
    QStringList texts;
    for (int c = 0; c < table->columnCount(); ++c)
        texts << (table->item(row, c) ? table->item(row, c)->text() : QString());
    return texts;
}

} // namespace

// Qt Test runs each private slot as a test, apart from the fixture slots and periods_data(), which
// supplies the rows for periods(). The database is filled once and shared, while the settings are
// rebuilt before each test because some tests change them.
class tst_HouseholdPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void periods_data();
    void periods();
    void hoursAddUpToTheDays();
    void tableWithCosts();
    void rolesDecideWhatCounts();
    void feedInKeptInTheSettings();
    void energyTabTicksOnlyConsumers();

private:
    // Kept out of the slots section, as Qt Test would otherwise look at it as a test. Returns null
    // on a timeout, which callers must check with QVERIFY before using the window.
    std::unique_ptr<EnergyWindow> openOnHousehold(HouseholdSpan span, const QLocale &locale = QLocale::c());

    // Declared before the database: members are destroyed in reverse order, so m_db goes before
    // the directory holding its file is removed.
    QTemporaryDir m_dir;
    EnergyDatabase m_db;
    Settings m_settings;
    // Noon on the day after the last fixture day, so all three days from 10 to 12 June are already
    // complete.
    FixedClock m_clock{QDateTime(QDate(2024, 6, 13), QTime(12, 0), household::berlin())};
};

void tst_HouseholdPage::initTestCase()
{
    // A QVERIFY that fails in initTestCase() keeps the test functions from running, so none of
    // them works on a half-filled database.
    QVERIFY(m_dir.isValid());
    m_db.setFileName(m_dir.filePath(QStringLiteral("energy.db")));
    m_db.setTableName(QStringLiteral("Energy"));
    QVERIFY(m_db.createIfMissing());
    QVERIFY(m_db.open());
    QVERIFY(household::fill(m_db.ledger()));
}

void tst_HouseholdPage::init()
{
    // Starts from defaults so that nothing leaks between tests: rolesDecideWhatCounts() alters the
    // devices and feedInKeptInTheSettings() writes a new tariff.
    m_settings = Settings();
    m_settings.devices = household::devices();
    m_settings.PricePerKWh = QStringLiteral("0.30");
    m_settings.FeedInPerKWh = QStringLiteral("0.08");
    m_settings.Currency = QStringLiteral("EUR");
}

void tst_HouseholdPage::cleanup()
{
    // The default locale is global to the process, and openOnHousehold() replaces it. Resetting it
    // here also covers tests that leave early through a failed check.
    QLocale::setDefault(QLocale::c());
}

std::unique_ptr<EnergyWindow> tst_HouseholdPage::openOnHousehold(HouseholdSpan span, const QLocale &locale)
{
    // Set before the window is built, since widgets and default-constructed QLocale objects take
    // up the default at creation.
    QLocale::setDefault(locale);
    auto window = std::make_unique<EnergyWindow>(&m_db, &m_settings, nullptr);
    window->setClock(&m_clock);
    window->resize(1100, 800);
    // The end date is inclusive, hence Days - 1: 10 June plus 2 gives 12 June.
    window->setCustomRange(household::firstDay(), household::firstDay().addDays(household::Days - 1));
    window->householdPage()->setSpan(span);
    // Clock, range and span are set and the spy attached before the window is shown, so the load
    // uses them and its signal cannot be missed.
    QSignalSpy loaded(window.get(), &EnergyWindow::householdLoaded);
    window->show();
    window->showHouseholdTab();
    // wait() only counts signals emitted after it is called, so this relies on the load finishing
    // from the event loop and not inside showHouseholdTab().
    if (!loaded.wait(10000))
        return nullptr;
    // The household signal is not taken as the end of all loading; tests also read other parts of
    // the window, such as its bars.
    if (!QTest::qWaitFor([&] { return !window->isLoading(); }, 10000))
        return nullptr;
    return window;
}

void tst_HouseholdPage::periods_data()
{
    QTest::addColumn<int>("span");
    QTest::addColumn<QList<Figures>>("expected"); // per period, then the totals
    // The figures are tied together: self-consumed is production less export (9000 - 5000 = 4000),
    // and untracked is import plus self-consumed less outlets (14150 + 4000 - 4200 = 13950). Each
    // day's row obeys the same sums, so change them together.
    const Figures total{14150, 5000, 9000, 4000, 4200, 13950};
    QTest::newRow("days") << int(HouseholdSpan::Day)
                          << QList<Figures>{{4350, 2500, 4000, 1500, 1200, 4650},
                                            {4950, 2500, 4000, 1500, 1800, 4650},
                                            {4850, 0, 1000, 1000, 1200, 4650},
                                            total};
    // All three days lie in one month and one year, so the single period equals the totals.
    QTest::newRow("months") << int(HouseholdSpan::Month) << QList<Figures>{total, total};
    QTest::newRow("years") << int(HouseholdSpan::Year) << QList<Figures>{total, total};
}

void tst_HouseholdPage::periods()
{
    QFETCH(int, span);
    QFETCH(QList<Figures>, expected);
    const auto window = openOnHousehold(HouseholdSpan(span));
    QVERIFY(window);
    const HouseholdView &view = window->householdPage()->view();
    QList<Figures> actual;
    for (const HouseholdPeriod &p : view.periods)
        actual << figuresOf(p);
    actual << figuresOf(view.total);
    // Also proves that expected has one entry more than there are periods, which keeps the
    // indexing in the bar loop below within range.
    QCOMPARE(actual, expected);

    // A bar per figure and period: import, export, production, self-consumption, outlets, untracked.
    QCustomPlot *chart = window->householdPage()->chart();
    QCOMPARE(chart->plottableCount(), 6);
    const int periods = int(view.periods.size());
    for (int b = 0; b < 6; ++b) {
        auto *bars = qobject_cast<QCPBars *>(chart->plottable(b));
        QVERIFY(bars);
        // The bars hold kWh as doubles; multiplying by 1000 and rounding gets back whole Wh, so
        // 4.35 compares as 4350 without floating-point noise.
        QCOMPARE(bars->data()->size(), periods);
        for (int i = 0; i < periods; ++i)
            QCOMPARE(qRound64((bars->data()->begin() + i)->value * 1000), expected.at(i).at(b));
    }
}

void tst_HouseholdPage::hoursAddUpToTheDays()
{
    const auto window = openOnHousehold(HouseholdSpan::Hour);
    QVERIFY(window);
    const HouseholdView &view = window->householdPage()->view();
    // Three days of 24 hours make 72 periods, starting at midnight, so index 12 is noon of the
    // first day. The table has one more row for the totals.
    QCOMPARE(view.periods.size(), household::Days * 24);
    QCOMPARE(figuresOf(view.total), (Figures{14150, 5000, 9000, 4000, 4200, 13950}));
    QCOMPARE(view.total.notes, HouseholdNotes());
    // Noon of the first day: the sun covers the house and feeds the rest in.
    const HouseholdPeriod &noon = view.periods.at(12);
    QCOMPARE(noon.start, QDateTime(household::firstDay(), QTime(12, 0), household::berlin()));
    QCOMPARE(figuresOf(noon), (Figures{0, 250, 400, 150, 50, 100}));
    QCOMPARE(window->householdPage()->table()->rowCount(), household::Days * 24 + 1);
}

void tst_HouseholdPage::tableWithCosts()
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const auto window = openOnHousehold(HouseholdSpan::Day, german);
    QVERIFY(window);
    // Columns 1 to 6 follow the order of figuresOf(), 7 is the import cost and 8 the feed-in
    // earnings. Column 9 holds the notes and is left out of the comparison by mid(0, 9).
    const QTableWidget *table = window->householdPage()->table();
    QCOMPARE(table->rowCount(), 4); // three days and the totals
    // 4.35 kWh at 0.30 is 1.305, shown as 1,31; 2.5 kWh fed in at 0.08 earns 0.20.
    QCOMPARE(
        rowTexts(table, 0).mid(0, 9),
        (QStringList{german.toString(QDate(2024, 6, 10), QLocale::ShortFormat), "4,350 kWh", "2,500 kWh",
                     "4,000 kWh", "1,500 kWh", "1,200 kWh", "4,650 kWh",
                     formatMoney(Money{13050}, german, "EUR"), formatMoney(Money{2000}, german, "EUR")}));
    // Checks the digits literally, since the comparison above takes its expected text from
    // formatMoney(). Money counts ten-thousandths, so 13050 is 1.305.
    QVERIFY2(table->item(0, 7)->text().contains(QStringLiteral("1,31")),
             qPrintable(table->item(0, 7)->text()));
    // The totals' costs are the summed energy's, rounded once: 14.15 kWh * 0.30, 5 kWh * 0.08.
    const QStringList total = rowTexts(table, 3);
    QCOMPARE(total.at(1), QStringLiteral("14,150 kWh"));
    QCOMPARE(total.at(7), formatMoney(Money{42450}, german, "EUR"));
    QCOMPARE(total.at(8), formatMoney(Money{4000}, german, "EUR"));
    // Adding the rounded days would give 1.31 + 1.49 + 1.46 = 4.26, whereas the summed energy
    // costs 4.245 and shows as 4,25.
    QVERIFY2(total.at(7).contains(QStringLiteral("4,25")), qPrintable(total.at(7)));
}

void tst_HouseholdPage::rolesDecideWhatCounts()
{
    // Without the balcony's role its output counts as an outlet's use, never as production; without
    // a meter nothing is known of the grid.
    m_settings.devices[1].role.reset();
    // Roles are changed before the window is opened, so its first load already sees them.
    m_settings.devices[0].role = DeviceRole::Consumer;
    const auto window = openOnHousehold(HouseholdSpan::Month);
    QVERIFY(window);
    const HouseholdView &view = window->householdPage()->view();
    QCOMPARE(view.periods.size(), 1);
    const HouseholdPeriod &june = view.periods.at(0);
    QVERIFY(!june.metered);
    QCOMPARE(june.productionWh, qint64(0));
    // The 250 set as a consumer: both its counters count as an outlet's.
    QCOMPARE(june.outletsWh, qint64(4200 + 9000 + 14150 + 5000));
    QVERIFY(june.notes.testFlag(HouseholdNote::NoMeter));
    const QTableWidget *table = window->householdPage()->table();
    // An unknown import shows as a dash, to be told apart from a measured zero.
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("–"));
    QVERIFY(!table->item(0, 9)->text().isEmpty());
    QVERIFY(window->householdPage()->noteText().contains(QStringLiteral("No house meter")));
}

void tst_HouseholdPage::feedInKeptInTheSettings()
{
    const auto window = openOnHousehold(HouseholdSpan::Month);
    QVERIFY(window);
    // findChild() is given no object name, so this depends on the tariff field being the spin box
    // it finds on the page.
    auto *feedIn = window->householdPage()->findChild<QDoubleSpinBox *>();
    QVERIFY(feedIn);
    QCOMPARE(feedIn->value(), 0.08);
    feedIn->setValue(0.1234);
    // The setting and the table are read straight after setValue(), without waiting, so the page
    // has to update both synchronously. Row 1 is the totals row below the single month.
    QCOMPARE(m_settings.FeedInPerKWh, QStringLiteral("0.1234"));
    // 5 kWh * 0.1234 = 0.617
    QCOMPARE(window->householdPage()->table()->item(1, 8)->text(),
             formatMoney(Money{6170}, QLocale::c(), "EUR"));
}

// The energy tab's totals are consumption: the meter's and the balcony's counters start unticked.
void tst_HouseholdPage::energyTabTicksOnlyConsumers()
{
    const auto window = openOnHousehold(HouseholdSpan::Day);
    QVERIFY(window);
    QStringList ticked;
    for (const DeviceBars &device : window->bars().devices)
        ticked << device.ain;
    // The order counts as well as the content: the fridge has to come before the washer.
    QCOMPARE(ticked, (QStringList{household::Fridge, household::Washer}));
}

QTEST_MAIN(tst_HouseholdPage)
#include "tst_householdpage.moc"

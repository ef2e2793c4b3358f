// The Energy window on a ledger filled here: a desk (100 W on average, readings alternating 50 and
// 150 W) and a fridge (200 W) read every 15 minutes from Monday 2024-03-25 to 2024-04-03 in Berlin,
// across the change to summer time (Sunday 2024-03-31 has 23 hours) and the end of March; the fridge
// also has the router's own totals for 22-24 March and for February. A thermostat beside them reports
// temperatures only.

#include "core/Clock.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "reports/EnergyReport.h"
#include "settings/Settings.h"
#include "windows/CalendarTicker.h"
#include "windows/ChartPlot.h"
#include "windows/EnergyReportPage.h"
#include "windows/EnergyWindow.h"

#include <QtTest>
#include <QtWidgets>

#include <cstdlib>
#include <ctime>

namespace {

// The desk comes before the fridge both by number and by name, and the tests lean on that order:
// index 0 is the desk and index 1 the fridge in the bars, the table rows and the power series.
const QString Desk = QStringLiteral("11111 0000001");
const QString Fridge = QStringLiteral("22222 0000002");
const QString Thermostat = QStringLiteral("33333 0000003");

// The zone is named outright, so the expected instants follow Berlin's rules whatever zone the
// machine is set to.
QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

// Seconds since the epoch of a full hour on Berlin's clock. Differences between two results are
// real elapsed time: midnight of 31 March to midnight of 1 April 2024 gives 82800 s (23 h), not
// 86400 s.
qint64 localTime(const QDate &date, int hour = 0)
{
    return QDateTime(date, QTime(hour, 0), berlin()).toSecsSinceEpoch();
}

// Holds time still, so that presets such as "this month" and the line between past and future days
// give the same result on whatever day the tests run.
class FixedClock : public Clock
{
public:
    explicit FixedClock(const QDateTime &at) : m_at(at) {}
    QDateTime now() const override { return m_at; }

private:
    QDateTime m_at;
};

// Adds the two parts of a device's bars, index by index, and turns Wh into kWh: 300 Wh own and 200
// Wh imported give 0.5. Both vectors need the same length, since the loop runs over the first and
// reads the second at the same index.
QList<double> kWhOf(const QVector<double> &own, const QVector<double> &imported)
{
    QList<double> sums;
    for (int i = 0; i < own.size(); ++i)
        sums << (own.at(i) + imported.at(i)) / 1000.0;
    return sums;
}

bool sameNumbers(const QList<double> &actual, const QList<double> &expected)
{
    if (actual.size() != expected.size())
        return false;
    for (int i = 0; i < actual.size(); ++i) {
        // NaN stands for a gap: it matches only a gap.
        if (std::isnan(actual.at(i)) || std::isnan(expected.at(i))) {
            // Reached when at least one side is NaN; if the other is a number the lists differ.
            // Without this branch a NaN would slip through, as the comparison with 1e-9 below is
            // false for NaN.
            if (std::isnan(actual.at(i)) != std::isnan(expected.at(i)))
                return false;
            continue;
        }
        if (std::abs(actual.at(i) - expected.at(i)) > 1e-9)
            return false;
    }
    return true;
}

// A file that can't be opened reads as an empty string, so the caller's comparison of the contents
// fails instead of this helper.
QString readText(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Reads the form the settings keep a window's size in: "770x570" becomes 770 by 570. Text without
// exactly one "x" gives an invalid QSize (-1, -1), which equals no real window size.
QSize sizeFromText(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    return parts.size() == 2 ? QSize(parts.at(0).toInt(), parts.at(1).toInt()) : QSize();
}

// Turns the values into one line for the failure message, so that a failed comparison shows what
// the window really held.
QString numbersText(const QList<double> &values)
{
    QStringList texts;
    for (double v : values)
        texts << QString::number(v);
    return texts.join(QLatin1Char(' '));
}

} // namespace

// One ledger is filled once and then shared: no test function adds to it, so the tests can run in
// whatever order or alone. Each test opens a window of its own, changes range, period or price,
// waits for the load to finish and then checks the data, the chart, the table or an exported file.
class tst_EnergyWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once before the first test, and init and cleanup around each test
    // function, for data-driven ones around each row.
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data fills the table of rows for the test of the same name, which then
    // runs once a row and picks up its columns with QFETCH by name and type.
    void barValues_data();
    void barValues();
    void previousPeriod_data();
    void previousPeriod();
    void costAndShares();
    void csvReadBack_data();
    void csvReadBack();
    void csvWritesNamesAsText_data();
    void csvWritesNamesAsText();
    void powerFromHours();
    void powerZoomedToReadings();
    void powerOfAYearInDays();
    void timeAxisTicks_data();
    void timeAxisTicks();
    void totalsWhateverTheBars_data();
    void totalsWhateverTheBars();
    void daysWithoutFiguresHatched();
    void csvLeavesUnknownEmptyAndFutureOut();
    void rangesOfDays_data();
    void rangesOfDays();
    void typedDatesApply();
    void widenedRangeSaysSo();
    void devicesWithoutMeterLeftOut_data();
    void devicesWithoutMeterLeftOut();
    void currencyOfEveryCost();
    void pdfReportOnA4();
    void pngWithTitleAndRange();
    void fitsTheScreenAndKeepsItsSize();

private:
    void waitForBars(EnergyWindow &window);
    std::unique_ptr<EnergyWindow> openWindow(const QLocale &locale = QLocale::c());

    // Declared before the database, so it is destroyed after it: members go in reverse order, and
    // the directory with the file still exists while the database object is torn down.
    QTemporaryDir m_dir;
    EnergyDatabase m_db;
    // The windows get a pointer to this object and write prices and currencies into it, hence the
    // reset in init().
    Settings m_settings;
    // "Today" is 2 April 2024 at noon. This month is therefore April with two days begun, last
    // month is March, and yesterday is 1 April.
    FixedClock m_clock{QDateTime(QDate(2024, 4, 2), QTime(12, 0), berlin())};
};

// Fills the ledger the whole class reads. A QVERIFY that fails here makes Qt Test skip the test
// functions, so none of them has to check the fixture again.
void tst_EnergyWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_db.setFileName(m_dir.filePath(QStringLiteral("energy.db")));
    m_db.setTableName(QStringLiteral("Energy"));
    QVERIFY(m_db.createIfMissing());
    QVERIFY(m_db.open());
    // Set before the first reading goes in, because the expected figures are cut at Berlin's
    // midnights.
    m_db.ledger().setTimeZone(berlin());

    QList<LedgerReading> readings;
    const qint64 first = localTime(QDate(2024, 3, 25));
    const qint64 last = localTime(QDate(2024, 4, 3));
    // The end is inclusive: the reading at midnight of 3 April closes the last quarter of an hour
    // of 2 April. Nine days less the skipped hour are 215 hours, that is 860 steps and 861
    // readings a device.
    for (qint64 t = first, i = 0; t <= last; t += 900, ++i) {
        LedgerReading desk;
        desk.ain = Desk;
        desk.name = QStringLiteral("Desk");
        desk.time = t;
        // Even steps read 50 W and odd ones 150 W, so an hour's four readings average 100 W with a
        // minimum of 50 and a maximum of 150. A day of 24 hours has 96 steps, an even number, so
        // these days start at 50 W.
        desk.powerMw = i % 2 ? 150000 : 50000;
        // A meter reading that keeps rising; consumption is the difference of two readings. 25 Wh
        // in 15 minutes are 100 W, 2.4 kWh in a day of 24 hours and 2.3 kWh on the day of 23
        // hours.
        desk.energyWh = 1000 + 25 * i;
        LedgerReading fridge;
        fridge.ain = Fridge;
        fridge.name = QStringLiteral("Fridge");
        fridge.time = t;
        fridge.powerMw = 200000;
        // Twice the desk's rate: 50 Wh a step make 4.8 kWh a day, or 4.6 kWh on 31 March. Over the
        // 215 hours the desk comes to 21.5 kWh and the fridge to 43.0 kWh.
        fridge.energyWh = 5000 + 50 * i;
        LedgerReading thermostat;
        thermostat.ain = Thermostat;
        thermostat.name = QStringLiteral("Thermostat");
        thermostat.time = t;
        // Only the temperature (20.5 degrees) is set; power and energy keep the defaults of
        // LedgerReading. This is what makes it a device without a meter for the tests below.
        thermostat.celsiusTenths = 205;
        readings << desk << fridge << thermostat;
    }
    // Result converts to bool, and error() is asked for only when it holds one; the same pattern
    // guards importHistory below.
    const Result<void> added = m_db.ledger().addReadings(readings);
    QVERIFY2(added, qPrintable(added ? QString() : added.error().message));

    DeviceHistory history;
    history.ain = Fridge;
    // The answer's time lies before the first reading of 25 March, so the imported totals and the
    // ledger's own readings don't overlap in time.
    history.answerTime = localTime(QDate(2024, 3, 24), 12);
    HistorySeries days;
    days.kind = HistorySeries::Kind::Energy;
    days.gridSeconds = 86400;
    days.newestTime = history.answerTime;
    // Values run from the newest backwards, one a grid step: 500 Wh belong to the day of the
    // answer, 300 Wh to two days earlier.
    days.values = {500, 400, 300}; // 24, 23, 22 March
    HistorySeries months;
    months.kind = HistorySeries::Kind::Energy;
    // 2678400 s are 31 days of 86400 s, the grid of the monthly series. The same 31 days turn up
    // in the readout that daysWithoutFiguresHatched checks.
    months.gridSeconds = 2678400;
    months.newestTime = history.answerTime;
    // March up to the answer's time (1 to 24 March noon; the readings start on the 25th), February.
    months.values = {20000, 9000};
    // March is known twice, as 1.2 kWh in three daily totals and as 20 kWh in the monthly one. The
    // expected figures count the 20 kWh alone for the whole month; adding both would give 21.2.
    history.series = {days, months};
    const Result<int> imported = m_db.ledger().importHistory(history);
    QVERIFY2(imported, qPrintable(imported ? QString() : imported.error().message));
    QVERIFY(imported.value() > 0);
}

// Starts from default settings, so a price, currency or configured device left by one test or row
// doesn't reach the next.
void tst_EnergyWindow::init()
{
    m_settings = Settings();
}

// The default locale belongs to the whole process and several tests change it; putting it back
// keeps the next test from inheriting German or American formats.
void tst_EnergyWindow::cleanup()
{
    QLocale::setDefault(QLocale::c());
}

// Opens a window on the shared ledger and returns once its first bars are there; the caller owns
// it. It has no settings store (nullptr), so tests that look at the settings file build their
// window themselves.
std::unique_ptr<EnergyWindow> tst_EnergyWindow::openWindow(const QLocale &locale)
{
    // The default locale has to be in place before the window is built, because a
    // default-constructed QLocale copies it at that moment.
    QLocale::setDefault(locale);
    auto window = std::make_unique<EnergyWindow>(&m_db, &m_settings, nullptr);
    // The clock goes in before reload(), so the first load already counts from 2 April 2024 and
    // not from the machine's date.
    window->setClock(&m_clock);
    window->resize(1100, 800);
    window->show();
    window->reload();
    waitForBars(*window);
    return window;
}

// Call it right after the change that starts a load, with no event processing in between: the spy
// is set up here and sees only signals sent from now on. A load that had already reported itself
// would leave the wait to run out after 10 seconds.
void tst_EnergyWindow::waitForBars(EnergyWindow &window)
{
    QSignalSpy loaded(&window, &EnergyWindow::barsLoaded);
    QVERIFY(loaded.wait(10000));
    // Two changes in a row, such as a range and then a period, may leave a load running when the
    // first signal arrives. Waiting until nothing loads makes the checks see the last state.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isLoading(), 10000);
}

// The fridge column is the whole height of its bars, own and imported together; fridgeImported is
// the part of it that came from the router.
void tst_EnergyWindow::barValues_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("period");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<double>>("desk");
    QTest::addColumn<QList<double>>("fridge");
    QTest::addColumn<QList<double>>("fridgeImported");

    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    // Five days around the change: 31 March has 2.3 and 4.6 kWh, its neighbours 2.4 and 4.8. The
    // clock stands at noon of 2 April, but the ledger holds readings up to the following midnight,
    // so that bar is a full day's.
    QTest::newRow("days 29 March to 2 April")
        << QLocale::c() << int(EnergyPeriod::Day) << QDate(2024, 3, 29) << QDate(2024, 4, 2)
        << QStringList{QStringLiteral("29 Mar 2024"), QStringLiteral("30 Mar 2024"), QStringLiteral("31 Mar 2024"),
                       QStringLiteral("1 Apr 2024"), QStringLiteral("2 Apr 2024")}
        << QList<double>{2.4, 2.4, 2.3, 2.4, 2.4} << QList<double>{4.8, 4.8, 4.6, 4.8, 4.8}
        << QList<double>{0, 0, 0, 0, 0};
    // The seam between the two sources: up to 24 March the fridge has only the router's daily
    // totals, from the 25th only its own readings. The desk has no import and shows 0 before the
    // 25th.
    QTest::newRow("days 22 to 25 March, imported")
        << QLocale::c() << int(EnergyPeriod::Day) << QDate(2024, 3, 22) << QDate(2024, 3, 25)
        << QStringList{QStringLiteral("22 Mar 2024"), QStringLiteral("23 Mar 2024"), QStringLiteral("24 Mar 2024"),
                       QStringLiteral("25 Mar 2024")}
        << QList<double>{0, 0, 0, 2.4} << QList<double>{0.3, 0.4, 0.5, 4.8} << QList<double>{0.3, 0.4, 0.5, 0};
    // The range starts on a Wednesday, yet week 12 is counted whole from Monday 18 March: 0.3 +
    // 0.4 + 0.5 = 1.2 kWh. Week 13 has six days of 2.4 and one of 2.3 for the desk, 16.7 kWh
    // together; week 14 has two days, 4.8.
    QTest::newRow("weeks from Monday, German")
        << german << int(EnergyPeriod::Week) << QDate(2024, 3, 20) << QDate(2024, 4, 2)
        << QStringList{QStringLiteral("2024-W12"), QStringLiteral("2024-W13"), QStringLiteral("2024-W14")}
        << QList<double>{0, 16.7, 4.8} << QList<double>{1.2, 33.4, 9.6} << QList<double>{1.2, 0, 0};
    // With weeks from Sunday the first runs from 24 to 30 March: six desk days make 14.4 kWh, and
    // the fridge adds the router's 0.5 of the 24th to its own 28.8. The second begins with the
    // short Sunday, 2.3 + 4.8 = 7.1. Sunday 24 March opens the week labelled W13, though ISO weeks
    // count that day to W12.
    QTest::newRow("weeks from Sunday, American")
        << american << int(EnergyPeriod::Week) << QDate(2024, 3, 26) << QDate(2024, 4, 1)
        << QStringList{QStringLiteral("2024-W13"), QStringLiteral("2024-W14")}
        << QList<double>{14.4, 7.1} << QList<double>{0.5 + 28.8, 14.2} << QList<double>{0.5, 0};
    // Both ends are widened to whole months. March of the fridge is 33.4 kWh read plus 20.0 from
    // the router's monthly total; its three daily totals are not added on top.
    QTest::newRow("months February to April")
        << QLocale::c() << int(EnergyPeriod::Month) << QDate(2024, 2, 10) << QDate(2024, 4, 3)
        << QStringList{QStringLiteral("Feb 2024"), QStringLiteral("Mar 2024"), QStringLiteral("Apr 2024")}
        << QList<double>{0, 16.7, 4.8} << QList<double>{9.0, 53.4, 9.6} << QList<double>{9.0, 20.0, 0};
    // One day chosen, a whole year counted: 9 + 20 + 33.4 + 9.6 = 72.0 kWh for the fridge, of
    // which 9 + 20 = 29.0 are imported.
    QTest::newRow("year 2024") << QLocale::c() << int(EnergyPeriod::Year) << QDate(2024, 3, 1)
                               << QDate(2024, 3, 1) << QStringList{QStringLiteral("2024")}
                               << QList<double>{21.5} << QList<double>{72.0} << QList<double>{29.0};
}

// Checks the same figures twice, in the bars the window has loaded and in the chart drawn from
// them, so an error in the sums can be told from one in the drawing.
void tst_EnergyWindow::barValues()
{
    QFETCH(QLocale, locale);
    QFETCH(int, period);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, labels);
    QFETCH(QList<double>, desk);
    QFETCH(QList<double>, fridge);
    QFETCH(QList<double>, fridgeImported);

    auto window = openWindow(locale);
    window->setCustomRange(from, to);
    window->setPeriod(EnergyPeriod(period));
    waitForBars(*window);

    const EnergyBars &bars = window->bars();
    QStringList shownLabels;
    for (const QDate &start : bars.starts)
        shownLabels << energyPeriodLabel(bars.period, start, locale);
    QCOMPARE(shownLabels, labels);
    QCOMPARE(bars.devices.size(), 2);
    QCOMPARE(bars.devices.at(0).ain, Desk);
    QCOMPARE(bars.devices.at(1).name, QStringLiteral("Fridge"));
    const QList<double> deskShown = kWhOf(bars.devices.at(0).ownWh, bars.devices.at(0).importedWh);
    const QList<double> fridgeShown = kWhOf(bars.devices.at(1).ownWh, bars.devices.at(1).importedWh);
    // The imported part alone: kWhOf adds two lists, so the second is filled with zeros of the
    // same length.
    const QList<double> fridgeImportedShown =
        kWhOf(bars.devices.at(1).importedWh, QVector<double>(bars.devices.at(1).importedWh.size(), 0.0));
    QVERIFY2(sameNumbers(deskShown, desk), qPrintable(numbersText(deskShown)));
    QVERIFY2(sameNumbers(fridgeShown, fridge), qPrintable(numbersText(fridgeShown)));
    QVERIFY2(sameNumbers(fridgeImportedShown, fridgeImported), qPrintable(numbersText(fridgeImportedShown)));

    // The chart holds the same heights: the own bars and, paler, the router's totals on them.
    QCustomPlot *plot = window->barsChart();
    QList<double> plotted;
    for (int i = 0; i < plot->plottableCount(); ++i) {
        auto *bars = qobject_cast<QCPBars *>(plot->plottable(i));
        // Matches the own bars and the paler ones on them, since both carry the device's name
        // here. Compared below is the sum over both, not the order in which they were added to the
        // chart.
        if (bars && bars->name() == QStringLiteral("Fridge")) {
            for (auto it = bars->data()->constBegin(); it != bars->data()->constEnd(); ++it)
                plotted << it->value;
        }
    }
    double plottedSum = 0;
    for (double v : plotted)
        plottedSum += v;
    double fridgeSum = 0;
    for (double v : fridge)
        fridgeSum += v;
    QVERIFY(std::abs(plottedSum - fridgeSum) < 1e-9);
    // The legend must explain the paler bars when the range has some and stay free of the entry
    // when it has none, as in the row of 29 March to 2 April.
    const bool anyImported = std::any_of(fridgeImported.cbegin(), fridgeImported.cend(), [](double v) { return v > 0; });
    bool legendShowsImported = false;
    for (int i = 0; i < plot->legend->itemCount(); ++i) {
        auto *item = qobject_cast<QCPPlottableLegendItem *>(plot->legend->item(i));
        if (item && item->plottable()->name().startsWith(QStringLiteral("Imported from the router")))
            legendShowsImported = true;
    }
    QCOMPARE(legendShowsImported, anyImported);
}

void tst_EnergyWindow::previousPeriod_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QDate>("previousFrom");
    QTest::addColumn<QDate>("previousTo");
    QTest::addColumn<QList<double>>("overlay"); // kWh per period: the line on the chart

    // April has 30 days, so 31 March has no place; the ledger begins on 22 March, and the days before
    // are gaps, not days of 0 kWh.
    QList<double> march(30, qQNaN());
    march[21] = 0.3;
    march[22] = 0.4;
    march[23] = 0.5;
    // Indexes 24 to 29 are 25 to 30 March, days of 24 hours: 2.4 kWh of the desk and 4.8 of the
    // fridge make 7.2.
    for (int day = 24; day < 30; ++day)
        march[day] = 7.2;
    // The previous range is still the whole of March, 1 to 31, although the line has 30 points.
    // The null dates are unused with a preset.
    QTest::newRow("this month against March") << int(RangePreset::ThisMonth) << QDate() << QDate()
                                              << QDate(2024, 3, 1) << QDate(2024, 3, 31) << march;
    // Seven days are compared with the seven just before them. 18 to 21 March lie before the
    // ledger's first figure and are gaps; then come the fridge's three imported days.
    QTest::newRow("week of days against the one before")
        << int(RangePreset::Custom) << QDate(2024, 3, 25) << QDate(2024, 3, 31) << QDate(2024, 3, 18)
        << QDate(2024, 3, 24) << QList<double>{qQNaN(), qQNaN(), qQNaN(), qQNaN(), 0.3, 0.4, 0.5};
}

void tst_EnergyWindow::previousPeriod()
{
    QFETCH(int, preset);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QDate, previousFrom);
    QFETCH(QDate, previousTo);
    QFETCH(QList<double>, overlay);

    auto window = openWindow();
    window->setPeriod(EnergyPeriod::Day);
    waitForBars(*window);
    // Custom has dates of its own, so it goes through setCustomRange; the other presets work
    // theirs out from the clock.
    if (preset == int(RangePreset::Custom))
        window->setCustomRange(from, to);
    else
        window->setRangePreset(RangePreset(preset));
    window->setComparePrevious(true);
    waitForBars(*window);

    QCOMPARE(window->previousBars().range.from, previousFrom);
    QCOMPARE(window->previousBars().range.to, previousTo);
    QCustomPlot *plot = window->barsChart();
    // The bars are other plottables, so the comparison is the one graph on this chart, and it is a
    // single line for all devices together.
    QCOMPARE(plot->graphCount(), 1);
    QList<double> line;
    for (auto it = plot->graph(0)->data()->constBegin(); it != plot->graph(0)->data()->constEnd(); ++it)
        line << it->value;
    QVERIFY2(sameNumbers(line, overlay), qPrintable(numbersText(line)));

    // Switched off, the comparison must vanish from the chart and from the data alike, or an
    // export could still write the old figures.
    window->setComparePrevious(false);
    waitForBars(*window);
    QCOMPARE(plot->graphCount(), 0);
    QVERIFY(window->previousBars().starts.isEmpty());
}

// The window is built here and not by openWindow, because this test needs a settings store to see
// the price written and read again. Store and directory are declared first and so outlive the
// window.
void tst_EnergyWindow::costAndShares()
{
    QTemporaryDir settingsDir;
    SettingsStore store(settingsDir.path());
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EnergyWindow window(&m_db, &m_settings, &store);
    window.setClock(&m_clock);
    window.resize(1100, 800);
    window.show();
    window.reload();
    waitForBars(window);
    window.setCustomRange(QDate(2024, 3, 25), QDate(2024, 4, 2));
    window.setPeriod(EnergyPeriod::Day);
    window.setStacked(true);
    waitForBars(window);
    // No wait follows: a price changes no energy, and the table and the settings file are checked
    // straight after the call.
    window.setPrice(0.3);

    // The price is kept in the C locale whatever the user's locale is.
    QCOMPARE(m_settings.PricePerKWh, QStringLiteral("0.3"));
    // Read while the window is still open, so the price has to be in the file by then and not only
    // after closing.
    QFile ini(store.settingsFileName());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("\nPricePerKWh=0.3\n"));

    const QList<EnergyTableRow> table = window.table();
    // Two devices and the total. 21.5, 43.0 and 64.5 kWh at 0.30 cost 6.45, 12.90 and 19.35; the
    // desk's share is 21.5 / 64.5, one third.
    QCOMPARE(table.size(), 3);
    QCOMPARE(table.at(0).name, QStringLiteral("Desk"));
    QCOMPARE(table.at(0).energyWh, 21500.0);
    QCOMPARE(table.at(1).energyWh, 43000.0);
    QVERIFY(table.at(2).isTotal);
    QCOMPARE(table.at(2).energyWh, 64500.0);
    QVERIFY(std::abs(table.at(0).share - 1.0 / 3) < 1e-12);
    QVERIFY(std::abs(table.at(1).share - 2.0 / 3) < 1e-12);
    QVERIFY(std::abs(table.at(0).cost - 6.45) < 1e-9);
    QVERIFY(std::abs(table.at(1).cost - 12.9) < 1e-9);
    QVERIFY(std::abs(table.at(2).cost - 19.35) < 1e-9);

    // Stacked: each device's bars stand on the one before, the router's paler part on its own.
    QList<QCPBars *> stack;
    QCustomPlot *barsChart = window.barsChart();
    for (int i = 0; i < barsChart->plottableCount(); ++i) {
        auto *bars = qobject_cast<QCPBars *>(barsChart->plottable(i));
        if (bars && !bars->name().startsWith(QStringLiteral("Imported from the router")))
            stack << bars;
    }
    QCOMPARE(stack.size(), 4); // Desk and its paler part, Fridge and its paler part
    // The lowest bars stand on the axis, so there is nothing below them.
    QCOMPARE(stack.at(0)->barBelow(), static_cast<QCPBars *>(nullptr));
    for (int i = 1; i < stack.size(); ++i)
        QCOMPARE(stack.at(i)->barBelow(), stack.at(i - 1));

    auto *view = window.findChild<QTableWidget *>(QStringLiteral("energyTable"));
    QVERIFY(view);
    QCOMPARE(view->rowCount(), 3);
    // A default-constructed QLocale is the German one set at the start of this test.
    const QLocale german;
    QCOMPARE(view->item(2, 0)->text(), QStringLiteral("Total"));
    QCOMPARE(view->item(2, 3)->text(), german.toCurrencyString(19.35));
    QCOMPARE(view->item(0, 2)->text(), QStringLiteral("33,3 %"));

    // The readout of the desk's bar of Sunday 31 March, the day of the change to summer time.
    QCustomPlot *plot = window.barsChart();
    // Pixel positions come from the layout of the last drawing. Replotting first makes
    // coordToPixel fit the size and the axis ranges the chart has now.
    plot->replot();
    // Bars are keyed by their index in the range: 0 is 25 March, so 6 is the 31st. At 1.0 kWh the
    // point lies inside the desk's bar, which reaches from 0 to 2.3 in the stack.
    const QPoint onBar(int(plot->xAxis->coordToPixel(6)), int(plot->yAxis->coordToPixel(1.0)));
    const QString readout = window.readoutAt(onBar);
    QVERIFY2(readout.startsWith(QStringLiteral("Desk · 31.03.2024 · 2,300 kWh")), qPrintable(readout));
    // The cost of that bar: 2.3 kWh at 0.30 are 0.69.
    QVERIFY2(readout.contains(german.toCurrencyString(0.69)), qPrintable(readout));
    // Above the stack of that day (6.9 kWh), inside the chart: no bar.
    const QString above = window.readoutAt(QPoint(int(plot->xAxis->coordToPixel(6)), int(plot->yAxis->coordToPixel(7.5))));
    QVERIFY2(above.isEmpty(), qPrintable(above));

    // A price changed in the window is kept for the next window.
    Settings loaded;
    // Loaded into a fresh object, so the value can come only from the file and not from
    // m_settings.
    store.loadSettings(&loaded);
    QCOMPARE(priceFromSetting(loaded.PricePerKWh), 0.3);
}

void tst_EnergyWindow::csvReadBack_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("format");
    QTest::addColumn<QChar>("separator");

    const QLocale german(QLocale::German, QLocale::Germany);
    QTest::newRow("comma, decimal point") << QLocale::c() << int(EnergyWindow::ExportFormat::CsvComma)
                                          << QChar(QLatin1Char(','));
    QTest::newRow("semicolon, decimal comma") << german << int(EnergyWindow::ExportFormat::CsvSemicolon)
                                              << QChar(QLatin1Char(';'));
    // The awkward pairing: "2,300" contains the separator itself, so the number must be quoted in
    // the file for the cells to be read back in the right columns.
    QTest::newRow("comma, decimal comma") << german << int(EnergyWindow::ExportFormat::CsvComma)
                                          << QChar(QLatin1Char(','));
}

// Exports three days with the comparison on and parses the files again with the locale's own
// number format, so a wrong separator or decimal sign shows up as a wrong cell.
void tst_EnergyWindow::csvReadBack()
{
    QFETCH(QLocale, locale);
    QFETCH(int, format);
    QFETCH(QChar, separator);

    auto window = openWindow(locale);
    window->setCustomRange(QDate(2024, 3, 30), QDate(2024, 4, 1));
    window->setPeriod(EnergyPeriod::Day);
    window->setComparePrevious(true);
    waitForBars(*window);
    window->setPrice(0.25);

    const QString file = m_dir.filePath(QStringLiteral("export.csv"));
    QVERIFY(window->exportTo(file, EnergyWindow::ExportFormat(format)));
    // The periods and the devices, each in a file of its own; read here as one, a blank row between.
    const QStringList files = EnergyWindow::energyCsvFileNames(file);
    QCOMPARE(files, (QStringList{m_dir.filePath(QStringLiteral("export - periods.csv")),
                                 m_dir.filePath(QStringLiteral("export - devices.csv"))}));
    QList<QStringList> rows = parseCsv(readText(files.at(0)), separator);
    // The empty row becomes row 4. Header and three days take rows 0 to 3, the devices' header row
    // 5, then the desk, the fridge and the total, nine rows in all.
    rows << QStringList();
    rows += parseCsv(readText(files.at(1)), separator);

    QCOMPARE(rows.at(0), (QStringList{QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Period"),
                                      QStringLiteral("Desk (kWh)"), QStringLiteral("Fridge (kWh)"),
                                      QStringLiteral("Total (kWh)"), QStringLiteral("Previous start"),
                                      QStringLiteral("Previous end"), QStringLiteral("Previous total (kWh)")}));
    // Text that isn't a number in this locale gives -1, which none of the expected energies,
    // shares and costs can equal.
    auto number = [&](const QString &text) {
        bool ok = false;
        const double value = locale.toDouble(text, &ok);
        return ok ? value : -1.0;
    };
    QCOMPARE(rows.at(1).at(0), QStringLiteral("2024-03-30"));
    QCOMPARE(rows.at(2).at(0), QStringLiteral("2024-03-31"));
    QCOMPARE(rows.at(2).at(1), QStringLiteral("2024-03-31"));
    // Columns 3 to 5 are the desk, the fridge and their total. On the short day these are 2.3, 4.6
    // and 6.9 kWh.
    QCOMPARE(number(rows.at(2).at(3)), 2.3);
    QCOMPARE(number(rows.at(2).at(4)), 4.6);
    QCOMPARE(number(rows.at(2).at(5)), 6.9);
    QCOMPARE(rows.at(3).at(0), QStringLiteral("2024-04-01"));
    QCOMPARE(number(rows.at(3).at(5)), 7.2);
    // The three days before: 27 to 29 March.
    QCOMPARE(rows.at(1).at(6), QStringLiteral("2024-03-27"));
    // The previous total beside 1 April is that of 29 March, the third of the three days before, a
    // full day of 7.2 kWh.
    QCOMPARE(number(rows.at(3).at(8)), 7.2);

    QVERIFY(rows.at(4).isEmpty());
    QCOMPARE(rows.at(5).mid(0, 4), (QStringList{QStringLiteral("Device"), QStringLiteral("AIN"),
                                                QStringLiteral("Energy (kWh)"), QStringLiteral("Share (%)")}));
    QCOMPARE(rows.at(6).at(1), Desk);
    // 2.4 + 2.3 + 2.4 kWh for the desk over 30 March to 1 April; the fridge has twice that, so the
    // total below is 21.3.
    QCOMPARE(number(rows.at(6).at(2)), 7.1);
    QCOMPARE(rows.at(8).at(0), QStringLiteral("Total"));
    QCOMPARE(number(rows.at(8).at(2)), 21.3);
    QCOMPARE(number(rows.at(8).at(3)), 100.0);
    QCOMPARE(number(rows.at(8).at(4)), 5.33); // 21.3 kWh at 0.25, rounded to cents
    QCOMPARE(rows.size(), 9);
}

// The expected cells are written as they stand in the file, quotes included. A name starting with
// =, +, -, @, a tab or a carriage return gets an apostrophe in front and the cell is quoted;
// quotes inside are doubled.
void tst_EnergyWindow::csvWritesNamesAsText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("headerCell"); // the device's column of energy
    QTest::addColumn<QString>("tableCell");

    // The plain case: no apostrophe and no quotes, so ordinary exports keep their simple form.
    QTest::newRow("ordinary") << "Kitchen"
                              << "Kitchen (kWh)"
                              << "Kitchen";
    QTest::newRow("=HYPERLINK(...)") << R"x(=HYPERLINK("http://evil.example/","open"))x"
                                     << R"x("'=HYPERLINK(""http://evil.example/"",""open"") (kWh)")x"
                                     << R"x("'=HYPERLINK(""http://evil.example/"",""open"")")x";
    QTest::newRow("=1+1") << "=1+1" << R"x("'=1+1 (kWh)")x" << R"x("'=1+1")x";
    QTest::newRow("+1") << "+1" << R"x("'+1 (kWh)")x" << R"x("'+1")x";
    QTest::newRow("-2+3") << "-2+3" << R"x("'-2+3 (kWh)")x" << R"x("'-2+3")x";
    QTest::newRow("@SUM(...)") << "@SUM(A1:A9)" << R"x("'@SUM(A1:A9) (kWh)")x" << R"x("'@SUM(A1:A9)")x";
    QTest::newRow("tab first") << "\tcalc" << "\"'\tcalc (kWh)\"" << "\"'\tcalc\"";
    QTest::newRow("carriage return first") << "\rcalc"
                                           << "\"'\rcalc (kWh)\""
                                           << "\"'\rcalc\"";
    // Needs quoting for its separators and quotes but no apostrophe, as its first character starts
    // no formula.
    QTest::newRow("quote, comma and semicolon") << R"x(Fridge "big", cellar; left)x"
                                                << R"x("Fridge ""big"", cellar; left (kWh)")x"
                                                << R"x("Fridge ""big"", cellar; left")x";
}

// The export of a device whose name a spreadsheet would run as a formula: the name is text, the
// energy beside it a number.
void tst_EnergyWindow::csvWritesNamesAsText()
{
    QFETCH(QString, name);
    QFETCH(QString, headerCell);
    QFETCH(QString, tableCell);

    // A database of its own, so that the odd name doesn't end up in the shared ledger, where the
    // other tests expect "Desk". The directory is declared before the database and outlives it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EnergyDatabase db;
    db.setFileName(dir.filePath(QStringLiteral("energy.db")));
    db.setTableName(QStringLiteral("Energy"));
    QVERIFY(db.createIfMissing());
    QVERIFY(db.open());
    db.ledger().setTimeZone(berlin());
    QList<LedgerReading> readings;
    // 97 readings span the 96 quarters of an hour of 30 March, both midnights included. 96 steps
    // of 10 Wh are 0.960 kWh.
    for (int i = 0; i <= 96; ++i) {
        LedgerReading reading;
        reading.ain = Desk;
        reading.name = name;
        reading.time = localTime(QDate(2024, 3, 30)) + i * 900;
        reading.energyWh = 1000 + 10 * i;
        readings << reading;
    }
    const Result<void> added = db.ledger().addReadings(readings);
    QVERIFY2(added, qPrintable(added ? QString() : added.error().message));

    // The expected text has decimal points, so the C locale is set before the window is built.
    QLocale::setDefault(QLocale::c());
    EnergyWindow window(&db, &m_settings, nullptr);
    window.setClock(&m_clock);
    window.show();
    window.reload();
    waitForBars(window);
    window.setCustomRange(QDate(2024, 3, 30), QDate(2024, 3, 30));
    window.setPeriod(EnergyPeriod::Day);
    waitForBars(window);

    const QString file = dir.filePath(QStringLiteral("export.csv"));
    QVERIFY(window.exportTo(file, EnergyWindow::ExportFormat::CsvComma));
    const QStringList files = EnergyWindow::energyCsvFileNames(file);
    // Compares the raw text instead of parsed cells, since parsing would remove the very quotes
    // this test is about. The newline between the files also gives the first line of the second
    // one a line break before it.
    const QString text = readText(files.at(0)) + QStringLiteral("\n") + readText(files.at(1));
    QVERIFY2(text.startsWith(QStringLiteral("Start,End,Period,%1,Total (kWh)\n").arg(headerCell)),
             qPrintable(text));
    // The device's whole row: name, number, energy, a share of 100 % as the sole device, and a
    // cost of 0.00 as no price was entered. The numbers must stand unquoted beside the quoted
    // name.
    QVERIFY2(text.contains(QStringLiteral("\n%1,%2,0.960,100.0,0.00\n").arg(tableCell, Desk)),
             qPrintable(text));
}

// Three days are shown as hourly values. The chart's structure is checked as well as the figures,
// because the bands depend on the order in which the plottables were added.
void tst_EnergyWindow::powerFromHours()
{
    auto window = openWindow();
    window->setCustomRange(QDate(2024, 3, 29), QDate(2024, 3, 31));
    waitForBars(*window);
    // The spy is set up before the tab is shown, as opening the tab starts the load whose signal
    // is awaited.
    QSignalSpy power(window.get(), &EnergyWindow::powerLoaded);
    window->showPowerTab();
    QVERIFY(power.wait(10000));

    const QList<PowerSeries> series = window->shownPowerSeries();
    QCOMPARE(series.size(), 2);
    const PowerSeries &desk = series.at(0);
    QCOMPARE(desk.ain, Desk);
    // 29, 30 and 31 March: 24 + 24 + 23 hours, one point in the middle of each, no gap at the change.
    QCOMPARE(desk.keys.size(), 71);
    // The middle of the first hour, 00:30 on 29 March; the last point is 23:30 on the 31st,
    // written as half an hour before the next midnight.
    QCOMPARE(qint64(desk.keys.first()), localTime(QDate(2024, 3, 29)) + 1800);
    QCOMPARE(qint64(desk.keys.last()), localTime(QDate(2024, 4, 1)) - 1800);
    for (int i = 0; i < desk.keys.size(); ++i) {
        // Two readings of 50 W and two of 150 W fall in each hour, hence a mean of 100 between 50
        // and 150.
        QCOMPARE(desk.mean.at(i), 100.0);
        QCOMPARE(desk.minimum.at(i), 50.0);
        QCOMPARE(desk.maximum.at(i), 150.0);
    }
    QCOMPARE(series.at(1).mean.at(10), 200.0);
    // Mean as a line, minimum to maximum as a band: a line a device, drawn after (above) every band, and
    // the band as bars of the maximum stacked on invisible bars of the minimum.
    QCustomPlot *plot = window->powerChart();
    QCOMPARE(plot->graphCount(), 2);
    QCOMPARE(plot->graph(0)->name(), QStringLiteral("Desk"));
    QCOMPARE(plot->graph(0)->data()->size(), 71);
    // Two bars a band for two devices, at indexes 0 to 3, and then the two lines.
    QCOMPARE(plot->plottableCount(), 6);
    for (int i = 0; i < 4; ++i)
        QVERIFY(qobject_cast<QCPBars *>(plot->plottable(i)));
    // Bands are drawn widest first; the desk's is the one named after it.
    int deskIndex = -1;
    // The search stops after the four bars, because the desk's line further on has the same name.
    for (int i = 0; i < 4; ++i) {
        if (plot->plottable(i)->name() == QStringLiteral("Desk"))
            deskIndex = i;
    }
    // Index 0 can't be the named band: its invisible base must have been added just before it, and
    // the next check relies on that.
    QVERIFY(deskIndex > 0);
    auto *deskBand = qobject_cast<QCPBars *>(plot->plottable(deskIndex));
    QCOMPARE(deskBand->barBelow(), qobject_cast<QCPBars *>(plot->plottable(deskIndex - 1)));
    QCOMPARE(deskBand->data()->size(), 71);
    QCOMPARE(deskBand->barBelow()->data()->at(5)->value, 50.0);
    // The visible bar holds the height of the band, not the maximum: 100 on a base of 50 reaches
    // 150.
    QCOMPARE(deskBand->barBelow()->data()->at(5)->value + deskBand->data()->at(5)->value, 150.0);
    // The time axis counts in seconds, so the width of an hour's bar is 3600.
    QCOMPARE(deskBand->width(), 3600.0);
    QCOMPARE(plot->xAxis->range().lower, double(localTime(QDate(2024, 3, 29))));
    // The range ends at the midnight after the last chosen day, so the whole of 31 March is in
    // view.
    QCOMPARE(plot->xAxis->range().upper, double(localTime(QDate(2024, 4, 1))));
    QVERIFY(!window->rawSpan());
}

// Zooming in swaps the hourly points of the visible span for the single readings, and zooming out
// brings them back; points outside the span stay hourly.
void tst_EnergyWindow::powerZoomedToReadings()
{
    auto window = openWindow();
    window->setCustomRange(QDate(2024, 3, 29), QDate(2024, 3, 31));
    waitForBars(*window);
    QSignalSpy power(window.get(), &EnergyWindow::powerLoaded);
    window->showPowerTab();
    QVERIFY(power.wait(10000));

    // Set up before zoomPower and used for both zooms: each wait() returns on the next rawLoaded.
    QSignalSpy raw(window.get(), &EnergyWindow::rawLoaded);
    const qint64 from = localTime(QDate(2024, 3, 30));
    const qint64 to = localTime(QDate(2024, 3, 31));
    window->zoomPower(from, to);
    QVERIFY(raw.wait(10000));
    QVERIFY(window->rawSpan());
    QCOMPARE(window->rawSpan()->first, from);
    QCOMPARE(window->rawSpan()->second, to);

    // The 96 readings of 30 March, the hourly points of the days either side.
    const PowerSeries desk = window->shownPowerSeries().at(0);
    // 24 hourly points of 29 March, 96 readings of the 30th and 23 hourly points of the short
    // 31st, 143 together.
    QCOMPARE(desk.keys.size(), 24 + 96 + 23);
    const int firstReading = 24;
    QCOMPARE(qint64(desk.keys.at(firstReading)), from);
    // A single reading has no spread, so mean, minimum and maximum coincide: 50 W at midnight, 150
    // W a quarter of an hour later.
    QCOMPARE(desk.mean.at(firstReading), 50.0);
    QCOMPARE(desk.mean.at(firstReading + 1), 150.0);
    QCOMPARE(desk.minimum.at(firstReading + 1), 150.0);
    // The span is half open: its last reading is at 23:45. The one at midnight belongs to the next
    // day, which goes on with hourly means of 100 W.
    QCOMPARE(qint64(desk.keys.at(firstReading + 95)), to - 900);
    QCOMPARE(desk.mean.at(firstReading + 96), 100.0);
    QCOMPARE(window->powerChart()->graph(0)->data()->size(), 143);

    // Exported as shown: the readings of the visible day, one line each (and the header).
    const QString file = m_dir.filePath(QStringLiteral("power.csv"));
    QVERIFY(window->exportTo(file, EnergyWindow::ExportFormat::CsvSemicolon));
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = parseCsv(QString::fromUtf8(csv.readAll()), QLatin1Char(';'));
    // Both devices have 96 readings in the visible day. The hourly points outside the zoom are not
    // exported.
    QCOMPARE(rows.size(), 1 + 2 * 96);
    // Local time with its offset, still +01:00 on the day before summer time begins, so the
    // instant stays unambiguous.
    QCOMPARE(rows.at(1).at(0), QStringLiteral("2024-03-30T00:00:00+01:00"));

    // Zoomed out again: hourly values throughout.
    window->zoomPower(localTime(QDate(2024, 3, 29)), localTime(QDate(2024, 4, 1)));
    // Going back to hourly values is reported by the same signal, so there is something to wait
    // for although no readings are shown.
    QVERIFY(raw.wait(10000));
    QVERIFY(!window->rawSpan());
    QCOMPARE(window->shownPowerSeries().at(0).keys.size(), 71);
}

void tst_EnergyWindow::powerOfAYearInDays()
{
    auto window = openWindow();
    window->setCustomRange(QDate(2024, 1, 1), QDate(2024, 12, 31));
    waitForBars(*window);
    QSignalSpy power(window.get(), &EnergyWindow::powerLoaded);
    window->showPowerTab();
    QVERIFY(power.wait(10000));

    // A year on the chart: a point per local day, 25 March to the single reading of 3 April.
    const PowerSeries desk = window->shownPowerSeries().at(0);
    // Nine whole days from 25 March to 2 April, and 3 April with its one reading at midnight.
    QCOMPARE(desk.keys.size(), 10);
    QCOMPARE(qint64(desk.keys.first()), localTime(QDate(2024, 3, 25), 12));
    // The short day of the change to summer time: its middle is 23 h / 2 after midnight.
    QCOMPARE(qint64(desk.keys.at(6)), localTime(QDate(2024, 3, 31)) + 23 * 1800);
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(desk.mean.at(i), 100.0);
        QCOMPARE(desk.minimum.at(i), 50.0);
        QCOMPARE(desk.maximum.at(i), 150.0);
    }
    // The reading at midnight of 3 April is step 860, an even one, so this day has 50 W as its
    // mean and its maximum.
    QCOMPARE(desk.mean.at(9), 50.0);
    QCOMPARE(desk.maximum.at(9), 50.0);
    QVERIFY(!window->rawSpan());
}

// Ticks fall on round local times and not at equal distances in seconds. The rows cover steps from
// two years down to half an hour, with the change to summer time in three of them.
void tst_EnergyWindow::timeAxisTicks_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QStringList>("labels"); // of the ticks, at most seven wanted

    auto at = [](int year, int month, int day, int hour = 0, int minute = 0) {
        return QDateTime(QDate(year, month, day), QTime(hour, minute), berlin());
    };
    QTest::newRow("a year") << at(2025, 1, 1) << at(2026, 1, 1)
                            << QStringList{"1 Jan 2025", "1 Mar 2025", "1 May 2025", "1 Jul 2025", "1 Sept 2025",
                                           "1 Nov 2025", "1 Jan 2026"};
    // Steps of two years fall on even years, so a range from 2015 starts with a tick in 2016 and
    // has five ticks.
    QTest::newRow("ten years") << at(2015, 1, 1) << at(2025, 1, 1)
                               << QStringList{"1 Jan 2016", "1 Jan 2018", "1 Jan 2020", "1 Jan 2022", "1 Jan 2024"};
    // 1 March 2024 was a Friday; the first weekly tick is the Monday after it.
    QTest::newRow("a month, weeks from Monday")
        << at(2024, 3, 1) << at(2024, 4, 1) << QStringList{"4 Mar 2024", "11 Mar 2024", "18 Mar 2024", "25 Mar 2024", "1 Apr 2024"};
    // Where the step is shorter than a day, midnight carries the date on a second line and the
    // other ticks show the time alone.
    QTest::newRow("three days across the change to summer time")
        << at(2024, 3, 30) << at(2024, 4, 2)
        << QStringList{"00:00\n30 Mar 2024", "12:00", "00:00\n31 Mar 2024", "12:00", "00:00\n1 Apr 2024", "12:00",
                       "00:00\n2 Apr 2024"};
    // The ticks stay at 00, 06, 12 and 18 by the clock, though the first two are only five hours
    // apart on this day.
    QTest::newRow("the day of 23 hours") << at(2024, 3, 31) << at(2024, 4, 1)
                                         << QStringList{"00:00\n31 Mar 2024", "06:00", "12:00", "18:00",
                                                        "00:00\n1 Apr 2024"};
    // 02:00 doesn't exist in this night, so the ticks go from 01:00 to 03:00 without a repeated or
    // invented one: six ticks over five real hours.
    QTest::newRow("the night the clock skips 02:00")
        << at(2024, 3, 31) << at(2024, 3, 31, 6)
        << QStringList{"00:00\n31 Mar 2024", "01:00", "03:00", "04:00", "05:00", "06:00"};
    QTest::newRow("two hours") << at(2024, 6, 5, 14) << at(2024, 6, 5, 16)
                               << QStringList{"14:00", "14:30", "15:00", "15:30", "16:00"};
}

// Checks the free functions that choose, place and label the ticks, then the axis ticker against
// the same list, so the two can't drift apart.
void tst_EnergyWindow::timeAxisTicks()
{
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QStringList, labels);

    const QLocale english(QLocale::English, QLocale::UnitedKingdom);
    const double lower = double(from.toSecsSinceEpoch());
    const double upper = double(to.toSecsSinceEpoch());
    // Seven is the wish for the number of ticks; the ticker below gets the same count, or it could
    // settle on another step.
    const TimeTickStep step = chooseTimeTickStep(upper - lower, 7);
    const QVector<double> ticks = localTimeTicks(lower, upper, step, berlin());
    QStringList shown;
    for (const double tick : ticks)
        shown << localTimeTickLabel(tick, step, berlin(), english);
    QCOMPARE(shown, labels);
    QCOMPARE(ticks.first() >= lower && ticks.last() <= upper, true);

    // The axis draws exactly these ticks and labels.
    QCustomPlot plot;
    plot.resize(900, 300);
    auto ticker = QSharedPointer<CalendarTicker>::create(berlin());
    ticker->setTickCount(7);
    plot.xAxis->setTicker(ticker);
    plot.xAxis->setRange(lower, upper);
    plot.setLocale(english);
    // The axis works out its ticks and labels while drawing, so without a replot
    // tickVectorLabels() would not hold those of this range.
    plot.replot();
    QCOMPARE(plot.xAxis->tickVectorLabels(), QVector<QString>(labels.cbegin(), labels.cend()));
}

int main(int argc, char **argv)
{
    // Days and weeks are those of Berlin, with its change to summer time.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QApplication app(argc, argv);
    tst_EnergyWindow test;
    // The return value of qExec becomes the exit code: 0 when the tests passed, otherwise not.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_energywindow.moc"

// February: the router's monthly figure for the fridge (9 kWh), no daily ones. The twelve months up to
// April 2024: February, March (the router's 20 kWh up to its answer and the 33.4 kWh read after) and
// April's two days.
void tst_EnergyWindow::totalsWhateverTheBars_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("period");
    QTest::addColumn<double>("deskKWh");
    QTest::addColumn<double>("fridgeKWh");

    const QDate february(2024, 2, 1);
    const QDate end(2024, 2, 29);
    const int custom = int(RangePreset::Custom);
    QTest::newRow("February in days") << custom << february << end << int(EnergyPeriod::Day) << 0.0 << 9.0;
    QTest::newRow("February in weeks") << custom << february << end << int(EnergyPeriod::Week) << 0.0 << 9.0;
    QTest::newRow("February in months")
        << custom << february << end << int(EnergyPeriod::Month) << 0.0 << 9.0;
    const int last12 = int(RangePreset::Last12Months);
    QTest::newRow("last 12 months in days")
        << last12 << QDate() << QDate() << int(EnergyPeriod::Day) << 21.5 << 72.0;
    QTest::newRow("last 12 months in weeks")
        << last12 << QDate() << QDate() << int(EnergyPeriod::Week) << 21.5 << 72.0;
    QTest::newRow("last 12 months in months")
        << last12 << QDate() << QDate() << int(EnergyPeriod::Month) << 21.5 << 72.0;
    // March of the fridge again: 33.4 kWh read and the router's 20 for the month, even though the
    // bars of days can show only the daily totals for the days before the 25th.
    QTest::newRow("last month in days")
        << int(RangePreset::LastMonth) << QDate() << QDate() << int(EnergyPeriod::Day) << 16.7 << 53.4;
}

// Compares the table's figures, the text shown in the window and the CSV of the devices with one
// expected value, so the three ways out can't disagree.
void tst_EnergyWindow::totalsWhateverTheBars()
{
    QFETCH(int, preset);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, period);
    QFETCH(double, deskKWh);
    QFETCH(double, fridgeKWh);

    auto window = openWindow();
    if (preset == int(RangePreset::Custom))
        window->setCustomRange(from, to);
    else
        window->setRangePreset(RangePreset(preset));
    window->setPeriod(EnergyPeriod(period));
    waitForBars(*window);

    const QList<EnergyTableRow> table = window->table();
    QCOMPARE(table.size(), 3);
    QCOMPARE(table.at(0).ain, Desk);
    QVERIFY2(std::abs(table.at(0).energyWh / 1000.0 - deskKWh) < 1e-9,
             qPrintable(QString::number(table.at(0).energyWh)));
    QVERIFY2(std::abs(table.at(1).energyWh / 1000.0 - fridgeKWh) < 1e-9,
             qPrintable(QString::number(table.at(1).energyWh)));
    QVERIFY(std::abs(table.at(2).energyWh / 1000.0 - (deskKWh + fridgeKWh)) < 1e-9);

    // The table in the window and the CSV of the devices say the same.
    auto *view = window->findChild<QTableWidget *>(QStringLiteral("energyTable"));
    // Row 1 is the fridge and column 1 its energy, with three decimals. In the CSV below the
    // header comes first, so the fridge is row 2 there.
    QCOMPARE(view->item(1, 1)->text(), QLocale::c().toString(fridgeKWh, 'f', 3) + QStringLiteral(" kWh"));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("totals.csv"));
    QVERIFY(window->exportTo(file, EnergyWindow::ExportFormat::CsvComma));
    const QList<QStringList> devices =
        parseCsv(readText(EnergyWindow::energyCsvFileNames(file).at(1)), QLatin1Char(','));
    QCOMPARE(devices.at(2).at(2), QLocale::c().toString(fridgeKWh, 'f', 3));
}

// February in days: the router kept only the month's total, so every day is hatched with the reason,
// not drawn as 0 kWh; the table still counts the month.
void tst_EnergyWindow::daysWithoutFiguresHatched()
{
    auto window = openWindow();
    window->setCustomRange(QDate(2024, 2, 1), QDate(2024, 2, 29));
    window->setPeriod(EnergyPeriod::Day);
    waitForBars(*window);

    QCustomPlot *plot = window->barsChart();
    QCPBars *hatched = nullptr;
    for (int i = 0; i < plot->plottableCount(); ++i) {
        auto *bars = qobject_cast<QCPBars *>(plot->plottable(i));
        // Known by its brush, as the diagonal pattern is what sets these bars apart from the
        // devices' own. The pointer stays null if the chart has none, and the check after the loop
        // reports it.
        if (bars && bars->brush().style() == Qt::BDiagPattern)
            hatched = bars;
    }
    QVERIFY(hatched);
    // One hatched bar for each day of February 2024, a leap year, and each must reach the top of
    // the axis to cover its whole column.
    QCOMPARE(hatched->data()->size(), 29);
    QVERIFY(hatched->data()->at(0)->value >= plot->yAxis->range().upper - 1e-9);
    plot->replot();
    // Key 3 is 4 February, and the middle of the axis is sure to lie within a hatched bar of full
    // height. The readout must name the day and the grid of the router's total as the reason.
    const QString readout = window->readoutAt(QPoint(
        int(plot->xAxis->coordToPixel(3)), int(plot->yAxis->coordToPixel(plot->yAxis->range().center()))));
    QVERIFY2(readout.startsWith(QStringLiteral("4 Feb 2024 · ")), qPrintable(readout));
    QVERIFY2(readout.contains(QStringLiteral("31 days")) && readout.contains(QStringLiteral("month")),
             qPrintable(readout));

    // This month in days: up to 2 April bars, the days after it neither bars nor hatched.
    window->setRangePreset(RangePreset::ThisMonth);
    waitForBars(*window);
    QCOMPARE(window->bars().starts.size(), 30);
    // 30 slots for April, two of them begun: 1 and 2 April with keys 0 and 1. A bar with key 2 or
    // more would stand for a day still to come.
    QCOMPARE(window->bars().pastCount(), 2);
    for (int i = 0; i < plot->plottableCount(); ++i) {
        auto *bars = qobject_cast<QCPBars *>(plot->plottable(i));
        if (!bars)
            continue;
        for (auto it = bars->data()->constBegin(); it != bars->data()->constEnd(); ++it)
            QVERIFY2(it->key < 2, qPrintable(bars->name()));
    }
}

// Three kinds of day are told apart in the file: a known figure is a number, a day without one an
// empty cell instead of 0, and a day after today has no row.
void tst_EnergyWindow::csvLeavesUnknownEmptyAndFutureOut()
{
    auto window = openWindow();
    // 20 March to 5 April: nothing before 22 March, the desk nothing before 25 March, today 2 April.
    window->setCustomRange(QDate(2024, 3, 20), QDate(2024, 4, 5));
    window->setPeriod(EnergyPeriod::Day);
    waitForBars(*window);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("days.csv"));
    QVERIFY(window->exportTo(file, EnergyWindow::ExportFormat::CsvComma));
    const QList<QStringList> rows =
        parseCsv(readText(EnergyWindow::energyCsvFileNames(file).at(0)), QLatin1Char(','));
    // 17 days are chosen, but 3 to 5 April lie after the clock's today and are left out.
    QCOMPARE(rows.size(), 1 + 14); // the header, 20 March to 2 April
    QCOMPARE(rows.last().at(0), QStringLiteral("2024-04-02"));
    // From column 3 on come the desk, the fridge and the total. On 20 March none is known, so the
    // total is empty as well.
    QCOMPARE(rows.at(1).mid(3), (QStringList{QString(), QString(), QString()}));
    // 22 March: the total counts what is known, the fridge's imported 0.3 kWh, and the desk's cell
    // stays empty.
    QCOMPARE(rows.at(3).mid(3), (QStringList{QString(), QStringLiteral("0.300"), QStringLiteral("0.300")}));
    QCOMPARE(rows.at(6).mid(3),
             (QStringList{QStringLiteral("2.400"), QStringLiteral("4.800"), QStringLiteral("7.200")}));
}

// The ranges include today, 2 April: seven days back start on 27 March, and thirty on 4 March (28
// days of March and two of April).
void tst_EnergyWindow::rangesOfDays_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");

    QTest::newRow("yesterday") << int(RangePreset::Yesterday) << "Yesterday" << QDate(2024, 4, 1)
                               << QDate(2024, 4, 1);
    QTest::newRow("last 7 days") << int(RangePreset::Last7Days) << "Last 7 days" << QDate(2024, 3, 27)
                                 << QDate(2024, 4, 2);
    QTest::newRow("last 30 days") << int(RangePreset::Last30Days) << "Last 30 days" << QDate(2024, 3, 4)
                                  << QDate(2024, 4, 2);
}

void tst_EnergyWindow::rangesOfDays()
{
    QFETCH(int, preset);
    QFETCH(QString, caption);
    QFETCH(QDate, from);
    QFETCH(QDate, to);

    auto window = openWindow();
    window->setPeriod(EnergyPeriod::Day);
    waitForBars(*window);
    auto *ranges = window->findChild<QComboBox *>(QStringLiteral("rangeComboBox"));
    const int index = ranges->findText(caption);
    QVERIFY(index >= 0);
    ranges->setCurrentIndex(index);
    // QComboBox sends activated() only when the user picks an entry, not on setCurrentIndex(), so
    // the test sends it itself to act like a user.
    emit ranges->activated(index);
    waitForBars(*window);
    QCOMPARE(window->range(), (DateRange{from, to}));
    QCOMPARE(window->bars().range, (DateRange{from, to}));
    // Bars of days fit these ranges exactly, so there is no widening to explain.
    QCOMPARE(window->rangeNote(), QString());
    // The other direction: a preset set from code must show up in the combo box with the same
    // caption.
    window->setRangePreset(RangePreset(preset));
    QCOMPARE(ranges->currentText(), caption);
}

// A date typed into the field counts at once, whatever range was chosen before.
void tst_EnergyWindow::typedDatesApply()
{
    auto window = openWindow();
    window->setPeriod(EnergyPeriod::Day);
    window->setRangePreset(RangePreset::LastMonth);
    waitForBars(*window);

    auto *fromEdit = window->findChild<QDateEdit *>(QStringLiteral("fromDateEdit"));
    QVERIFY(fromEdit);
    QVERIFY(fromEdit->isEnabled());
    fromEdit->setFocus();
    // The day is selected so that the typed digits replace it; last month starts on 1 March, which
    // makes the new date 25 March.
    fromEdit->setSelectedSection(QDateTimeEdit::DaySection);
    QSignalSpy loaded(window.get(), &EnergyWindow::barsLoaded);
    QTest::keyClicks(fromEdit, QStringLiteral("25"));
    // Before the load has started isLoading() is false as well, so the test also asks for at least
    // one signal. No Enter is pressed: typing alone has to be enough.
    QTRY_VERIFY_WITH_TIMEOUT(loaded.size() > 0 && !window->isLoading(), 10000);
    // The reload must not take the focus from the field, or the user could not go on typing.
    QVERIFY(fromEdit->hasFocus());
    // The end keeps the last day of the former preset, 31 March; since the dates no longer match
    // that preset, the combo box turns to Custom.
    QCOMPARE(window->range(), (DateRange{QDate(2024, 3, 25), QDate(2024, 3, 31)}));
    QCOMPARE(window->bars().starts.first(), QDate(2024, 3, 25));
    auto *ranges = window->findChild<QComboBox *>(QStringLiteral("rangeComboBox"));
    QCOMPARE(ranges->currentText(), QStringLiteral("Custom"));
}

// Bars of whole periods cover more than a range chosen within them: the window says which days.
void tst_EnergyWindow::widenedRangeSaysSo()
{
    auto window = openWindow();
    window->setCustomRange(QDate(2024, 2, 10), QDate(2024, 4, 3));
    window->setPeriod(EnergyPeriod::Month);
    waitForBars(*window);
    const QString note = window->rangeNote();
    QVERIFY2(note.contains(QStringLiteral("1 Feb 2024 to 30 Apr 2024")) &&
                 note.contains(QStringLiteral("10 Feb 2024 to 3 Apr 2024")),
             qPrintable(note));
    auto *label = window->findChild<QLabel *>(QStringLiteral("rangeNoteLabel"));
    QVERIFY(label && label->isVisible());
    QCOMPARE(label->text(), note);

    // With bars of days nothing is widened, and the chosen dates themselves come back unchanged by
    // the detour over months.
    window->setPeriod(EnergyPeriod::Day);
    waitForBars(*window);
    QCOMPARE(window->rangeNote(), QString());
    QCOMPARE(window->bars().range, (DateRange{QDate(2024, 2, 10), QDate(2024, 4, 3)}));
}

void tst_EnergyWindow::devicesWithoutMeterLeftOut_data()
{
    // Both ways of knowing the device must lead to the same result: without any settings for it,
    // and with function bits that name no energy meter.
    QTest::addColumn<bool>("configured"); // the settings know the thermostat's functions

    QTest::newRow("known to the ledger alone") << false;
    QTest::newRow("configured as a thermostat") << true;
}

// A thermostat counts no energy: no bar slot, no row of 0 kWh, no CSV column.
void tst_EnergyWindow::devicesWithoutMeterLeftOut()
{
    QFETCH(bool, configured);
    // Has to happen before openWindow, which hands m_settings to the window and loads at once.
    // init() clears the entry again before the next row.
    if (configured) {
        FritzDevice thermostat;
        thermostat.ain = Thermostat;
        thermostat.FunctionBitMask = (1 << 6) | (1 << 8); // radiator regulator, temperature sensor
        thermostat.FunctionBits = decodeFunctionBits(thermostat.FunctionBitMask);
        m_settings.devices << thermostat;
    }
    auto window = openWindow();
    window->setCustomRange(QDate(2024, 3, 25), QDate(2024, 3, 31));
    window->setPeriod(EnergyPeriod::Day);
    waitForBars(*window);

    auto *list = window->findChild<QListWidget *>(QStringLiteral("devicesList"));
    QCOMPARE(list->count(), 2);
    QCOMPARE(window->bars().devices.size(), 2);
    // Desk, fridge and the total; a row for the thermostat would make it four.
    QCOMPARE(window->table().size(), 3);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("devices.csv"));
    QVERIFY(window->exportTo(file, EnergyWindow::ExportFormat::CsvComma));
    QVERIFY(!readText(EnergyWindow::energyCsvFileNames(file).at(0)).contains(QStringLiteral("Thermostat")));
}

// The currency set beside the price, not the locale's, on every cost: the table, the readout, the CSV.
void tst_EnergyWindow::currencyOfEveryCost()
{
    QTemporaryDir settingsDir;
    SettingsStore store(settingsDir.path());
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    QLocale::setDefault(american);
    EnergyWindow window(&m_db, &m_settings, &store);
    window.setClock(&m_clock);
    window.show();
    window.reload();
    waitForBars(window);
    window.setCustomRange(QDate(2024, 3, 25), QDate(2024, 4, 2));
    window.setPeriod(EnergyPeriod::Day);
    waitForBars(window);
    window.setPrice(0.3);
    QCOMPARE(window.currency(), QStringLiteral("$"));

    auto *currencyEdit = window.findChild<QLineEdit *>(QStringLiteral("currencyEdit"));
    QVERIFY(currencyEdit && currencyEdit->isVisible());
    currencyEdit->setFocus();
    QTest::keyClicks(currencyEdit, QStringLiteral("CHF"));
    // Return ends the entry; the checks that follow expect the currency in the window, in the
    // settings object and in the file straight away.
    QTest::keyClick(currencyEdit, Qt::Key_Return);
    QCOMPARE(window.currency(), QStringLiteral("CHF"));
    QCOMPARE(m_settings.Currency, QStringLiteral("CHF"));
    QFile ini(store.settingsFileName());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("\nCurrency=CHF\n"));

    auto *view = window.findChild<QTableWidget *>(QStringLiteral("energyTable"));
    // The total cost is the same 19.35 as with German settings, 64.5 kWh at 0.30; only the sign
    // before it is chosen by the user.
    QCOMPARE(view->item(2, 3)->text(), american.toCurrencyString(19.35, QStringLiteral("CHF")));
    // Looks for the dollar sign on its own, so that a text showing both currencies fails too.
    QVERIFY(!view->item(2, 3)->text().contains(QLatin1Char('$')));
    auto *price = window.findChild<QDoubleSpinBox *>(QStringLiteral("priceSpinBox"));
    QCOMPARE(price->suffix(), QStringLiteral(" CHF/kWh"));
    QCustomPlot *plot = window.barsChart();
    plot->replot();
    const QString readout =
        window.readoutAt(QPoint(int(plot->xAxis->coordToPixel(6)), int(plot->yAxis->coordToPixel(1.0))));
    QVERIFY2(readout.contains(american.toCurrencyString(0.69, QStringLiteral("CHF"))), qPrintable(readout));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cost.csv"));
    QVERIFY(window.exportTo(file, EnergyWindow::ExportFormat::CsvComma));
    const QList<QStringList> rows =
        parseCsv(readText(EnergyWindow::energyCsvFileNames(file).at(1)), QLatin1Char(','));
    QCOMPARE(rows.at(0).at(4), QStringLiteral("Cost (CHF)"));

    // The next window takes it from the settings file.
    Settings loaded;
    store.loadSettings(&loaded);
    QCOMPARE(loaded.Currency, QStringLiteral("CHF"));
}

// The PDF is a report on A4: title, range, chart, the table with the cost and the price used.
void tst_EnergyWindow::pdfReportOnA4()
{
    auto window = openWindow();
    window->setCustomRange(QDate(2024, 3, 25), QDate(2024, 4, 2));
    window->setPeriod(EnergyPeriod::Day);
    waitForBars(*window);
    window->setPrice(0.3);
    window->setCurrency(QStringLiteral("EUR"));

    const EnergyReportPage page = window->reportPage();
    QCOMPARE(page.title, QStringLiteral("Energy"));
    QVERIFY2(page.range.contains(QStringLiteral("2024")), qPrintable(page.range));
    QCOMPARE(page.tableHeader, (QStringList{QStringLiteral("Device"), QStringLiteral("Energy"),
                                            QStringLiteral("Share"), QStringLiteral("Cost")}));
    QCOMPARE(page.tableRows.size(), 3);
    // Row 2 is the total and column 3 the cost. The note below has to state the price with four
    // decimals and the currency, so the costs can be followed on paper.
    QCOMPARE(page.tableRows.at(2).at(3), QLocale::c().toCurrencyString(19.35, QStringLiteral("EUR")));
    QVERIFY2(page.note.contains(QStringLiteral("0.3000")) && page.note.contains(QStringLiteral("EUR")),
             qPrintable(page.note));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("report.pdf"));
    QVERIFY(window->exportTo(file, EnergyWindow::ExportFormat::Pdf));
    // Binary parts don't survive this conversion, but the signature and the page size searched for
    // are plain ASCII.
    const QString pdf = QString::fromLatin1(readText(file).toLatin1());
    QVERIFY(pdf.startsWith(QStringLiteral("%PDF")));
    const QRegularExpression mediaBox(QStringLiteral("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]"));
    const QRegularExpressionMatch box = mediaBox.match(pdf);
    QVERIFY2(box.hasMatch(), "no page size");
    // A4 is 210 by 297 mm, which is about 595 by 842 points of 1/72 inch. The tolerance of 1.5
    // points allows for rounding, and the order of the two checks demands portrait.
    QVERIFY(std::abs(box.captured(1).toDouble() - 595.0) < 1.5);
    QVERIFY(std::abs(box.captured(2).toDouble() - 842.0) < 1.5);
}

// The picture carries the title and the range above the chart.
void tst_EnergyWindow::pngWithTitleAndRange()
{
    auto window = openWindow();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("chart.png"));
    QVERIFY(window->exportTo(file, EnergyWindow::ExportFormat::Png));
    QImage image(file);
    QVERIFY(!image.isNull());
    QCustomPlot *plot = window->barsChart();
    QCOMPARE(image.width(), plot->width());
    // The picture is as wide as the chart and taller by the strip with the title and range, so the
    // difference in height is that strip.
    const int header = image.height() - plot->height();
    QVERIFY(header > 20);
    // Something is written above the chart.
    int dark = 0;
    // Counts dark pixels in the strip instead of comparing a picture, since fonts differ between
    // machines. More than 50 are enough to tell writing from an empty strip.
    for (int y = 0; y < header; ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    QVERIFY(dark > 50);
}

// On a small screen the window opens within it with "Export..." in sight, and it keeps the size the
// user gave it in the settings file.
void tst_EnergyWindow::fitsTheScreenAndKeepsItsSize()
{
    QTemporaryDir settingsDir;
    SettingsStore store(settingsDir.path());
    const QSize screen = QGuiApplication::primaryScreen()->availableSize();
    {
        EnergyWindow window(&m_db, &m_settings, &store);
        window.setClock(&m_clock);
        // Checked before show(), so the size the window gives itself has to fit, with no help from
        // the window manager.
        QVERIFY(window.width() <= screen.width() && window.height() <= screen.height());
        window.show();
        window.reload();
        waitForBars(window);
        auto *exportButton = window.findChild<QPushButton *>(QStringLiteral("exportButton"));
        QVERIFY(exportButton && exportButton->isVisible());
        // The button's place in the window's own coordinates: it must lie wholly inside, as
        // isVisible() is also true for a widget that is cut off.
        const QRect inWindow(exportButton->mapTo(&window, QPoint(0, 0)), exportButton->size());
        QVERIFY(window.rect().contains(inWindow));
        QVERIFY(window.minimumSizeHint().height() <= 700);
        QVERIFY(window.minimumSizeHint().width() <= 1000);

        // The minimum hint depends on fonts and style, so the target is the larger of the two in
        // each direction; a smaller one could be refused by the layout.
        window.resize(window.minimumSizeHint().expandedTo(QSize(760, 560)));
        // Resizing may take a few turns of the event loop, so the size is polled instead of read
        // once.
        QTRY_COMPARE(window.size(), window.minimumSizeHint().expandedTo(QSize(760, 560)));
        window.close();
    }
    Settings loaded;
    store.loadSettings(&loaded);
    QVERIFY2(!loaded.EnergyWindowGeometry.isEmpty(), "no size kept");
    EnergyWindow again(&m_db, &loaded, &store);
    // The second window gets its size from the loaded settings alone and must match the kept text
    // exactly, in the form "760x560".
    QCOMPARE(QStringLiteral("%1x%2").arg(again.width()).arg(again.height()), loaded.EnergyWindowGeometry);

    // Open when the program ends: kept all the same.
    {
        // This window is never closed; the end of the block destroys it while shown, and its size
        // must be in the file by then. The size differs from the first one, so an old entry can't
        // pass for the new.
        EnergyWindow open(&m_db, &m_settings, &store);
        open.show();
        open.resize(open.minimumSizeHint().expandedTo(QSize(770, 570)));
        QTRY_COMPARE(open.size(), open.minimumSizeHint().expandedTo(QSize(770, 570)));
    }
    store.loadSettings(&loaded);
    // That window is gone by now, so the minimum hint is asked of "again", a window of the same
    // type with the same devices.
    QCOMPARE(sizeFromText(loaded.EnergyWindowGeometry), again.minimumSizeHint().expandedTo(QSize(770, 570)));
}

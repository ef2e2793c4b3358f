/*
 * Checks the calculations behind the energy report on figures built by hand, without opening a
 * database. Dates are first turned into periods, ranges and presets; ledger figures then become
 * bars per device and period, and the bars become a table and CSV text. Many cases turn on the
 * difference between a figure of 0 and no figure at all, and on when a month's own figure replaces
 * the sum of its days. The tests share no state, but the power CSV expects the process to run in
 * UTC, which main() arranges before the first test.
 */
#include "reports/EnergyReport.h"

#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

// The period is given by its first day: the day itself, or the first of the month for a month's
// figure. The flag marks a total that came from the router instead of being counted from readings.
LedgerEnergy energyOf(const QDate &period, const QString &ain, const QString &name, double wh,
                      bool fromRouter = false)
{
    LedgerEnergy energy;
    energy.period = period;
    energy.ain = ain;
    energy.name = name;
    energy.energyWh = wh;
    energy.fromRouter = fromRouter;
    return energy;
}

} // namespace

// Read by QCOMPARE when two ranges differ.
char *toString(const DateRange &range)
{
    // QTest::toString() returns text allocated with new[], which QCOMPARE frees. The overload
    // stands outside the anonymous namespace so that QtTest finds it through the type of its
    // argument.
    return QTest::toString(range.from.toString(Qt::ISODate) + QStringLiteral(" to ") +
                           range.to.toString(Qt::ISODate));
}

class tst_EnergyReport : public QObject
{
    Q_OBJECT

private slots:
    void periods_data();
    void periods();
    void previousRanges_data();
    void previousRanges();
    void presetRanges_data();
    void presetRanges();
    void barsPerDeviceAndPeriod();
    void tableOfEnergyShareAndCost();
    void tableWithoutEnergy();
    void energyCsvGuardsNamesNotNumbers();
    void powerCsvGuardsNamesNotNumbers();
    void ledgerEnergyRows_data();
    void ledgerEnergyRows();
    void bestEnergyOfARange_data();
    void bestEnergyOfARange();
    void barsOfFiguresMarkUnknownAndFuture();
    void periodsCsvLeavesUnknownEmpty();
};

// The date may lie anywhere in its period; start and end are the period's first and last day, both
// included. The period travels as an int and is turned back into the enum in periods().
void tst_EnergyReport::periods_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("period");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<QString>("label");

    // Differs from the C locale here in the first day of the week: Sunday instead of Monday.
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("day") << QLocale::c() << int(EnergyPeriod::Day) << QDate(2024, 3, 31) << QDate(2024, 3, 31)
                         << QDate(2024, 3, 31) << "31 Mar 2024";
    // 31 March 2024 is a Sunday, the last day of a week that begins on Monday 25 March.
    QTest::newRow("week from Monday, on its Sunday")
        << QLocale::c() << int(EnergyPeriod::Week) << QDate(2024, 3, 31) << QDate(2024, 3, 25)
        << QDate(2024, 3, 31) << "2024-W13";
    // The same Sunday now opens a week. Its label is 14, the ISO week of the Monday to Saturday
    // that follow, although the Sunday itself still belongs to ISO week 13.
    QTest::newRow("week from Sunday, American") << american << int(EnergyPeriod::Week) << QDate(2024, 3, 31)
                                                << QDate(2024, 3, 31) << QDate(2024, 4, 6) << "2024-W14";
    // The year in the label belongs to the week, not to its first day: the week starts on 30
    // December 2024 and is still the first of 2025.
    QTest::newRow("week across the new year") << QLocale::c() << int(EnergyPeriod::Week) << QDate(2025, 1, 1)
                                              << QDate(2024, 12, 30) << QDate(2025, 1, 5) << "2025-W01";
    QTest::newRow("February of a leap year") << QLocale::c() << int(EnergyPeriod::Month) << QDate(2024, 2, 10)
                                             << QDate(2024, 2, 1) << QDate(2024, 2, 29) << "Feb 2024";
    QTest::newRow("year") << QLocale::c() << int(EnergyPeriod::Year) << QDate(2024, 7, 4) << QDate(2024, 1, 1)
                          << QDate(2024, 12, 31) << "2024";
}

void tst_EnergyReport::periods()
{
    QFETCH(QLocale, locale);
    QFETCH(int, period);
    QFETCH(QDate, date);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(QString, label);

    const auto kind = EnergyPeriod(period);
    QCOMPARE(energyPeriodStart(kind, date, locale), start);
    QCOMPARE(energyPeriodEnd(kind, date, locale), end);
    // The label is asked for with the start, not the date, as the bars know their periods by their
    // starts.
    QCOMPARE(energyPeriodLabel(kind, start, locale), label);
    // A range of a single day must grow to the whole period around it, on both sides.
    QCOMPARE(wholePeriods(kind, DateRange{date, date}, locale), (DateRange{start, end}));
}

// A range of whole months is moved back by as many months, whatever their lengths; any other range
// is moved back by its number of days, so that it ends the day before the range begins.
void tst_EnergyReport::previousRanges_data()
{
    QTest::addColumn<DateRange>("range");
    QTest::addColumn<DateRange>("previous");

    // The 31 days of March are compared with the 29 of February. Counting days instead would have
    // begun on 30 January.
    QTest::newRow("March: leap February") << DateRange{QDate(2024, 3, 1), QDate(2024, 3, 31)}
                                          << DateRange{QDate(2024, 2, 1), QDate(2024, 2, 29)};
    QTest::newRow("this year: last year") << DateRange{QDate(2024, 1, 1), QDate(2024, 12, 31)}
                                          << DateRange{QDate(2023, 1, 1), QDate(2023, 12, 31)};
    QTest::newRow("twelve months across a new year") << DateRange{QDate(2023, 5, 1), QDate(2024, 4, 30)}
                                                     << DateRange{QDate(2022, 5, 1), QDate(2023, 4, 30)};
    QTest::newRow("a week of days") << DateRange{QDate(2024, 3, 25), QDate(2024, 3, 31)}
                                    << DateRange{QDate(2024, 3, 18), QDate(2024, 3, 24)};
    // 10 to 20 March are eleven days, and so are 28 February to 9 March, because 2024 has a 29
    // February.
    QTest::newRow("eleven days into February") << DateRange{QDate(2024, 3, 10), QDate(2024, 3, 20)}
                                               << DateRange{QDate(2024, 2, 28), QDate(2024, 3, 9)};
    // The first of a month alone is not a whole month, so the range moves by one day and not by
    // one month.
    QTest::newRow("one day") << DateRange{QDate(2024, 3, 1), QDate(2024, 3, 1)}
                             << DateRange{QDate(2024, 2, 29), QDate(2024, 2, 29)};
}

void tst_EnergyReport::previousRanges()
{
    QFETCH(DateRange, range);
    QFETCH(DateRange, previous);
    QCOMPARE(previousRange(range), previous);
}

void tst_EnergyReport::presetRanges_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<DateRange>("range");

    // Today is 15 January 2024: last month and the last twelve months reach into 2023.
    QTest::newRow("this month") << int(RangePreset::ThisMonth)
                                << DateRange{QDate(2024, 1, 1), QDate(2024, 1, 31)};
    QTest::newRow("last month") << int(RangePreset::LastMonth)
                                << DateRange{QDate(2023, 12, 1), QDate(2023, 12, 31)};
    // The range reaches past today to the end of the year, as that of the current month reaches to
    // the 31st.
    QTest::newRow("this year") << int(RangePreset::ThisYear)
                               << DateRange{QDate(2024, 1, 1), QDate(2024, 12, 31)};
    // The current month is the twelfth, counted in full: February 2023 to January 2024.
    QTest::newRow("last 12 months") << int(RangePreset::Last12Months)
                                    << DateRange{QDate(2023, 2, 1), QDate(2024, 1, 31)};
    // A custom range cannot be derived from today, so the preset yields an empty DateRange.
    QTest::newRow("custom") << int(RangePreset::Custom) << DateRange{};
    QTest::newRow("yesterday") << int(RangePreset::Yesterday)
                               << DateRange{QDate(2024, 1, 14), QDate(2024, 1, 14)};
    // Today counts as one of the seven days: 9 to 15 January.
    QTest::newRow("last 7 days") << int(RangePreset::Last7Days)
                                 << DateRange{QDate(2024, 1, 9), QDate(2024, 1, 15)};
    // Fifteen days of December and fifteen of January, today included.
    QTest::newRow("last 30 days") << int(RangePreset::Last30Days)
                                  << DateRange{QDate(2023, 12, 17), QDate(2024, 1, 15)};
}

void tst_EnergyReport::presetRanges()
{
    QFETCH(int, preset);
    QFETCH(DateRange, range);
    // Today is an argument, so the result does not hang on the system clock.
    QCOMPARE(presetRange(RangePreset(preset), QDate(2024, 1, 15)), range);
}

// Covers what buildEnergyBars() does with its input: it widens the range to whole weeks, sums days
// into them, drops figures outside the range or of devices not asked for, and keeps a device
// without any figure.
void tst_EnergyReport::barsPerDeviceAndPeriod()
{
    const QString desk = QStringLiteral("11111 0000001");
    const QString fridge = QStringLiteral("22222 0000002");
    const QString lamp = QStringLiteral("33333 0000003");
    const QString unknown = QStringLiteral("44444 0000004");
    const QList<LedgerEnergy> energy{
        energyOf(QDate(2024, 3, 30), desk, QStringLiteral("Desk"), 1000),
        energyOf(QDate(2024, 3, 31), desk, QStringLiteral("Desk"), 500),
        energyOf(QDate(2024, 3, 31), fridge, QStringLiteral("Fridge"), 2000),
        energyOf(QDate(2024, 3, 31), fridge, QStringLiteral("Fridge"), 300, true),
        energyOf(QDate(2024, 4, 8), desk, QStringLiteral("Desk"), 700),  // past the range
        energyOf(QDate(2024, 3, 31), lamp, QStringLiteral("Lamp"), 900), // not asked for
    };

    // Wednesday to Tuesday: the weeks from Monday 25 March and Monday 1 April.
    const EnergyBars bars =
        buildEnergyBars(EnergyPeriod::Week, DateRange{QDate(2024, 3, 27), QDate(2024, 4, 2)}, energy,
                        {fridge, desk, unknown}, {QString(), QStringLiteral("My desk")}, QLocale::c());

    // The range asked for, 27 March to 2 April, has grown to both whole weeks. The desk's 700 Wh
    // of 8 April lie one day past even that.
    QCOMPARE(bars.range, (DateRange{QDate(2024, 3, 25), QDate(2024, 4, 7)}));
    QCOMPARE(bars.starts, (QList<QDate>{QDate(2024, 3, 25), QDate(2024, 4, 1)}));
    // The second week has no figure from any device, so its zeros below mean "not known".
    QCOMPARE(bars.known, (QVector<bool>{true, false}));
    QCOMPARE(bars.devices.size(), 3);
    // In the order asked for; a name given wins, else the ledger's, else the AIN.
    QCOMPARE(bars.devices.at(0).name, QStringLiteral("Fridge"));
    QCOMPARE(bars.devices.at(1).name, QStringLiteral("My desk"));
    // The list of names is shorter than the list of devices; the missing third name is treated
    // like an empty one.
    QCOMPARE(bars.devices.at(2).name, unknown);
    // What was counted and what the router reported stay in separate lists, although both fall on
    // the same day.
    QCOMPARE(bars.devices.at(0).ownWh, (QVector<double>{2000, 0}));
    QCOMPARE(bars.devices.at(0).importedWh, (QVector<double>{300, 0}));
    // Two days in one week add up: 1000 + 500.
    QCOMPARE(bars.devices.at(1).ownWh, (QVector<double>{1500, 0}));
    QCOMPARE(bars.devices.at(2).ownWh, (QVector<double>{0, 0}));
    QCOMPARE(bars.devices.at(0).totalWh(), 2300.0);
    // The fridge's 2300 and the desk's 1500; the lamp's 900 Wh are not in it.
    QCOMPARE(bars.periodTotals(), (QVector<double>{3800, 0}));
    QCOMPARE(bars.totalWh(), 3800.0);
    // The chart's height: the fridge's stack under the desk's, or the fridge's bar alone.
    QCOMPARE(bars.highestBarWh(true), 3800.0);
    QCOMPARE(bars.highestBarWh(false), 2300.0);
}

void tst_EnergyReport::tableOfEnergyShareAndCost()
{
    const QList<LedgerEnergy> energy{
        energyOf(QDate(2024, 3, 1), QStringLiteral("A"), QStringLiteral("Desk"), 1000),
        energyOf(QDate(2024, 3, 1), QStringLiteral("B"), QStringLiteral("Fridge"), 2500),
        energyOf(QDate(2024, 4, 1), QStringLiteral("B"), QStringLiteral("Fridge"), 500, true),
    };
    const EnergyBars bars =
        buildEnergyBars(EnergyPeriod::Month, DateRange{QDate(2024, 3, 1), QDate(2024, 4, 30)}, energy,
                        {QStringLiteral("A"), QStringLiteral("B")}, {}, QLocale::c());
    // The price is per kWh while the figures are in Wh: the desk's 1000 Wh cost 0.25.
    const QList<EnergyTableRow> table = buildEnergyTable(bars, 0.25);

    // One row per device in the order asked for, then the total as the last row.
    QCOMPARE(table.size(), 3);
    QCOMPARE(table.at(0).name, QStringLiteral("Desk"));
    QCOMPARE(table.at(0).ain, QStringLiteral("A"));
    QCOMPARE(table.at(0).energyWh, 1000.0);
    // 1000 of 4000 Wh. The share is a fraction; only the CSV writes it as a percentage.
    QCOMPARE(table.at(0).share, 0.25);
    QCOMPARE(table.at(0).cost, 0.25);
    QCOMPARE(table.at(1).energyWh, 3000.0); // the router's own total counts too
    QCOMPARE(table.at(1).share, 0.75);
    QVERIFY(!table.at(1).isTotal);
    QVERIFY(table.at(2).isTotal);
    QCOMPARE(table.at(2).energyWh, 4000.0);
    QCOMPARE(table.at(2).share, 1.0);
    QCOMPARE(table.at(2).cost, 1.0);
}

// With a total of 0 there is nothing to divide by: the shares must be 0 and not NaN, and the
// device must still have its row.
void tst_EnergyReport::tableWithoutEnergy()
{
    const EnergyBars bars =
        buildEnergyBars(EnergyPeriod::Day, DateRange{QDate(2024, 3, 1), QDate(2024, 3, 2)}, {},
                        {QStringLiteral("A")}, {}, QLocale::c());
    const QList<EnergyTableRow> table = buildEnergyTable(bars, 0.3);
    QCOMPARE(table.size(), 2);
    QCOMPARE(table.at(0).name, QStringLiteral("A"));
    QCOMPARE(table.at(0).share, 0.0);
    QCOMPARE(table.at(1).share, 0.0);
    QCOMPARE(table.at(1).cost, 0.0);
    QCOMPARE(bars.known, (QVector<bool>{false, false}));
}

void tst_EnergyReport::energyCsvGuardsNamesNotNumbers()
{
    // A correction of the ledger can make a period negative: the number stays a number.
    const QList<LedgerEnergy> energy{
        energyOf(QDate(2024, 3, 30), QStringLiteral("-0001 234"), QStringLiteral("=1+1"), -5000)};
    const EnergyBars bars =
        buildEnergyBars(EnergyPeriod::Day, DateRange{QDate(2024, 3, 30), QDate(2024, 3, 30)}, energy,
                        {QStringLiteral("-0001 234")}, {}, QLocale::c());
    const QString csv =
        energyCsv(bars, nullptr, buildEnergyTable(bars, 0.2), CsvFormat{QLatin1Char(','), QLocale::c()});
    // The device name and the AIN begin with "=" and "-", which a spreadsheet could read as a
    // formula, so they get an apostrophe and quotes, in the header as well. The figure -5.000 also
    // begins with a minus but stays bare. The share is 0.0 because the total is not positive, and
    // the cost is -5 kWh * 0.2 = -1.00.
    QCOMPARE(csv, QStringLiteral("Start,End,Period,\"'=1+1 (kWh)\",Total (kWh)\n"
                                 "2024-03-30,2024-03-30,30 Mar 2024,-5.000,-5.000\n"
                                 "\n"
                                 "Device,AIN,Energy (kWh),Share (%),Cost\n"
                                 "\"'=1+1\",\"'-0001 234\",-5.000,0.0,-1.00\n"
                                 "Total,,-5.000,0.0,-1.00\n"));
}

void tst_EnergyReport::powerCsvGuardsNamesNotNumbers()
{
    PowerSeries series;
    series.ain = QStringLiteral("11111 0000001");
    series.name = QStringLiteral("@SUM(A1:A9)");
    // Four points 900 seconds apart, the second a gap in all three value lists.
    series.keys = {1711800000, 1711800900, 1711801800, 1711802700};
    series.mean = {-1.5, qQNaN(), 2.0, 3.0};
    series.minimum = {-2.0, qQNaN(), 2.0, 3.0};
    series.maximum = {-1.0, qQNaN(), 2.0, 3.0};

    // As far as the chart is zoomed: both ends of the span included.
    const PowerSeries shown = powerSeriesWithin(series, 1711800000, 1711801800);
    QCOMPARE(shown.name, series.name);
    // The fourth point lies beyond the span. The gap still counts as a point here; it is
    // powerCsv() that leaves it out.
    QCOMPARE(shown.keys.size(), 3);

    // German numbers use a decimal comma, so the cells are separated by semicolons.
    const QString csv =
        powerCsv({shown}, CsvFormat{QLatin1Char(';'), QLocale(QLocale::German, QLocale::Germany)});
    const QList<QStringList> rows = parseCsv(csv, QLatin1Char(';'));
    QCOMPARE(rows.size(), 3); // the header and the two points that are not a gap
    // The time in the first column is skipped here and checked below. Parsing removes the quotes
    // but keeps the apostrophe, which is part of the cell's text.
    QCOMPARE(rows.at(1).mid(1),
             (QStringList{QStringLiteral("'@SUM(A1:A9)"), series.ain, QStringLiteral("-1,500"),
                          QStringLiteral("-2,000"), QStringLiteral("-1,000")}));
    // Holds only because main() sets the process to UTC.
    QCOMPARE(rows.at(1).at(0), QStringLiteral("2024-03-30T12:00:00Z"));
    // Looks at the raw text as well, because the parsed rows no longer show which cells were
    // quoted: the name is, the AIN and the negative numbers are not.
    QVERIFY2(csv.contains(QStringLiteral(";\"'@SUM(A1:A9)\";11111 0000001;-1,500;-2,000;-1,000\n")),
             qPrintable(csv));
}

// The second column is the cell exactly as it stands in the file, outer quotes and apostrophe
// included. The raw strings use the delimiter x because some texts contain a bracket followed by a
// quote, which would end a plain raw string.
void tst_EnergyReport::ledgerEnergyRows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cell");

    // A harmless name passes through without quotes or apostrophe.
    QTest::newRow("ordinary") << "Washer"
                              << "Washer";
    // Quotes inside the name are doubled, as CSV requires within a quoted cell.
    QTest::newRow("=HYPERLINK(...)") << R"x(=HYPERLINK("http://evil.example/","open"))x"
                                     << R"x("'=HYPERLINK(""http://evil.example/"",""open"")")x";
    QTest::newRow("=1+1") << "=1+1" << R"x("'=1+1")x";
    QTest::newRow("+1") << "+1"
                        << R"x("'+1")x";
    QTest::newRow("-2+3") << "-2+3"
                          << R"x("'-2+3")x";
    QTest::newRow("@SUM(...)") << "@SUM(A1:A9)" << R"x("'@SUM(A1:A9)")x";
    // A leading tab is guarded like a leading sign, although it is not visible in the cell.
    QTest::newRow("tab first") << "\tcalc" << "\"'\tcalc\"";
    QTest::newRow("carriage return first") << "\rcalc"
                                           << "\"'\rcalc\"";
    // Quoted because of its quotes and comma, but without an apostrophe: nothing at its start
    // looks like a formula.
    QTest::newRow("quote, comma and semicolon") << R"x(Fridge "big", cellar; left)x"
                                                << R"x("Fridge ""big"", cellar; left")x";
}

void tst_EnergyReport::ledgerEnergyRows()
{
    QFETCH(QString, name);
    QFETCH(QString, cell);

    const QString ain = QStringLiteral("08761 0000434");
    const QList<LedgerEnergy> days{energyOf(QDate(2024, 3, 30), ain, name, 239.6),
                                   energyOf(QDate(2024, 3, 31), ain, name, -5.2)};
    // The energy is rounded to whole Wh, 239.6 to 240 and -5.2 to -5, and the negative number is
    // not guarded. arg() fills both places marked %1 with the same cell.
    QCOMPARE(ledgerEnergyCsv(days, EnergyLedger::Period::Day),
             QStringLiteral("period,ain,name,energy_wh\n2024-03-30,08761 0000434,%1,240\n"
                            "2024-03-31,08761 0000434,%1,-5\n")
                 .arg(cell));
    const QList<LedgerEnergy> months{energyOf(QDate(2024, 3, 1), ain, name, 470)};
    // A month is written without its day, 2024-03, although its figure carries the first of March.
    QCOMPARE(ledgerEnergyCsv(months, EnergyLedger::Period::Month),
             QStringLiteral("period,ain,name,energy_wh\n2024-03,08761 0000434,%1,470\n").arg(cell));
}

int main(int argc, char **argv)
{
    // The power CSV writes local times: those of UTC here.
    qputenv("TZ", "UTC");
    // Makes the C library take up the TZ just set; this has to happen before any test turns a time
    // into local time.
    tzset();
    QCoreApplication app(argc, argv);
    tst_EnergyReport test;
    // qExec() returns the number of failed tests, so the process ends with 0 only when all have
    // passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_energyreport.moc"

// The router keeps 31 daily figures but 12 monthly ones: February has a month's figure and only its
// last days, March both in full (its month's figure is the ledger's, at least the sum of its days).
void tst_EnergyReport::bestEnergyOfARange_data()
{
    QTest::addColumn<DateRange>("range");
    QTest::addColumn<double>("wh");

    // The three known days would give only 300 Wh.
    QTest::newRow("whole February: the month's figure")
        << DateRange{QDate(2024, 2, 1), QDate(2024, 2, 29)} << 9000.0;
    // The month's figure cannot be split, so a part of the month counts the days known: 27, 28 and
    // 29 February at 100 Wh each.
    QTest::newRow("part of February: its days") << DateRange{QDate(2024, 2, 20), QDate(2024, 2, 29)} << 300.0;
    QTest::newRow("February and March whole")
        << DateRange{QDate(2024, 2, 1), QDate(2024, 3, 31)} << 9000.0 + 3100.0;
    // Each month is decided on its own: February by its figure, March by its first two days.
    QTest::newRow("February whole, March in part")
        << DateRange{QDate(2024, 2, 1), QDate(2024, 3, 2)} << 9000.0 + 200.0;
    // February lies whole inside the range and counts with its figure, the first three days of
    // March add 300, and the January days, of which nothing is known, add nothing.
    QTest::newRow("weeks around February")
        << DateRange{QDate(2024, 1, 29), QDate(2024, 3, 3)} << 9000.0 + 300.0;
    // The -1 is only this test's mark for "no entry", not a value that bestEnergyWh() returns.
    QTest::newRow("nothing known") << DateRange{QDate(2023, 5, 1), QDate(2023, 5, 31)} << -1.0;
}

void tst_EnergyReport::bestEnergyOfARange()
{
    QFETCH(DateRange, range);
    QFETCH(double, wh);

    const QString fridge = QStringLiteral("B");
    LedgerFigures figures;
    figures.months << energyOf(QDate(2024, 2, 1), fridge, QStringLiteral("Fridge"), 9000, true)
                   << energyOf(QDate(2024, 3, 1), fridge, QStringLiteral("Fridge"), 3100);
    for (int day = 27; day <= 29; ++day)
        figures.days << energyOf(QDate(2024, 2, day), fridge, QStringLiteral("Fridge"), 100, true);
    for (int day = 1; day <= 31; ++day)
        figures.days << energyOf(QDate(2024, 3, day), fridge, QStringLiteral("Fridge"), 100);

    const QHash<QString, double> best = bestEnergyWh(range, figures);
    if (wh < 0) {
        // A device without figures must be absent from the result; an entry of 0 would claim that
        // it used nothing.
        QVERIFY(!best.contains(fridge));
        return;
    }
    QCOMPARE(best.value(fridge), wh);
}

void tst_EnergyReport::barsOfFiguresMarkUnknownAndFuture()
{
    LedgerFigures figures;
    figures.months << energyOf(QDate(2024, 2, 1), QStringLiteral("B"), QStringLiteral("Fridge"), 9000, true);
    figures.days << energyOf(QDate(2024, 2, 28), QStringLiteral("A"), QStringLiteral("Desk"), 400);
    // The last argument is today, 1 March, so the range of five days reaches one day into the
    // future.
    const EnergyBars bars =
        buildEnergyBars(EnergyPeriod::Day, DateRange{QDate(2024, 2, 27), QDate(2024, 3, 2)}, figures,
                        {QStringLiteral("A"), QStringLiteral("B")}, {}, QLocale::c(), QDate(2024, 3, 1));

    QCOMPARE(bars.starts.size(), 5);
    QCOMPARE(bars.known, (QVector<bool>{false, true, false, false, false}));
    // A period is known for all as soon as one device has a figure for it, so the desk alone makes
    // 28 February known.
    QCOMPARE(bars.devices.at(0).known, (QVector<bool>{false, true, false, false, false}));
    QCOMPARE(bars.devices.at(1).known, (QVector<bool>{false, false, false, false, false}));
    // February's days without a figure are in its month's; March has none.
    QCOMPARE(bars.inMonthFigure, (QVector<bool>{true, false, true, false, false}));
    // Today itself does not count as future, which leaves four past days. In the list above, 28
    // February is false because it has a figure of its own.
    QCOMPARE(bars.future, (QVector<bool>{false, false, false, false, true}));
    QCOMPARE(bars.pastCount(), 4);
    // February is not whole in the range: the table counts its days.
    const QList<EnergyTableRow> table = buildEnergyTable(bars, 0.5);
    QCOMPARE(table.at(0).energyWh, 400.0);
    // The fridge has only a month's figure, which does not apply to two or three days of February.
    QCOMPARE(table.at(1).energyWh, 0.0);
    QCOMPARE(table.at(2).energyWh, 400.0);

    const EnergyBars month =
        buildEnergyBars(EnergyPeriod::Day, DateRange{QDate(2024, 2, 1), QDate(2024, 2, 29)}, figures,
                        {QStringLiteral("A"), QStringLiteral("B")}, {}, QLocale::c(), QDate(2024, 3, 1));
    // The whole month: the fridge's figure of it, the desk's day where it has no month's figure.
    QCOMPARE(month.totalWh(), 400.0);
    // totalWh() adds up the bars and so finds only the desk's 400 Wh; rangeTotalWh() adds the
    // fridge's 9000 Wh, which no single bar can show.
    QCOMPARE(month.rangeTotalWh(), 9400.0);
    QCOMPARE(buildEnergyTable(month, 0.5).at(1).energyWh, 9000.0);
    // 9.4 kWh at 0.5 each.
    QCOMPARE(buildEnergyTable(month, 0.5).at(2).cost, 4.7);
}

void tst_EnergyReport::periodsCsvLeavesUnknownEmpty()
{
    LedgerFigures figures;
    // The desk has a figure of exactly 0 on 2 March, which must not end up looking like a missing
    // one.
    figures.days << energyOf(QDate(2024, 3, 2), QStringLiteral("A"), QStringLiteral("Desk"), 0)
                 << energyOf(QDate(2024, 3, 3), QStringLiteral("B"), QStringLiteral("Fridge"), 1500);
    // Five days are asked for, but today is 3 March, so three rows are expected.
    const EnergyBars bars =
        buildEnergyBars(EnergyPeriod::Day, DateRange{QDate(2024, 3, 1), QDate(2024, 3, 5)}, figures,
                        {QStringLiteral("A"), QStringLiteral("B")}, {}, QLocale::c(), QDate(2024, 3, 3));
    // Only three captions are replaced; "End" and "Period" in the expected header are the
    // defaults. The %1 takes the device's name.
    EnergyCsvCaptions german;
    german.start = QStringLiteral("Beginn");
    german.deviceKWh = QStringLiteral("%1 (kWh)");
    german.totalKWh = QStringLiteral("Summe (kWh)");
    const QString csv =
        energyPeriodsCsv(bars, nullptr, CsvFormat{QLatin1Char(';'), QLocale(QLocale::German)}, german);
    // A day of 0 kWh is 0, a day without a figure empty, the days after today absent.
    QCOMPARE(csv, QStringLiteral("Beginn;End;Period;Desk (kWh);Fridge (kWh);Summe (kWh)\n"
                                 "2024-03-01;2024-03-01;01.03.2024;;;\n"
                                 "2024-03-02;2024-03-02;02.03.2024;0,000;;0,000\n"
                                 "2024-03-03;2024-03-03;03.03.2024;;1,500;1,500\n"));
}

/*
 * Runs small energy lists through buildHousehold and compares the resulting balance with figures
 * worked out by hand, at hour, year and day spans. The devices of house() give each series its
 * role by way of SeriesRoles, and figuresOf flattens a period into a plain list of numbers, so
 * that one comparison covers its energies, its meter flag and its notes. The hourly cases are
 * table driven. The others cover months summed to years, the cost of a single period, and the CSV
 * text with its empty cells. Times are built in Berlin time throughout, so the results do not
 * depend on the machine's zone.
 */
#include "core/DeviceRecords.h"
#include "reports/CsvWriter.h"
#include "reports/HouseholdReport.h"

#include <QtTest>

namespace {

// The import and export series differ only in the suffix after the hyphen. The export one has no
// entry in house(), yet the sunny day case expects its 4000 Wh as export, so its role cannot come
// from a device entry of its own.
const QString MeterImport = QStringLiteral("15282 1234567-1");
const QString MeterExport = QStringLiteral("15282 1234567-2");
const QString Balcony = QStringLiteral("08761 0000100");
const QString Fridge = QStringLiteral("08761 0000434");
const QString Washer = QStringLiteral("08761 0000435");

QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

// FunctionBits is derived from the same mask, so the two fields cannot disagree. Balcony and the
// two outlets share a mask, so only the role passed here makes Balcony count as production instead
// of as an outlet.
FritzDevice configured(const QString &ain, qint32 mask, std::optional<DeviceRole> role = {})
{
    FritzDevice d;
    d.ain = ain;
    d.FunctionBitMask = mask;
    d.FunctionBits = decodeFunctionBits(mask);
    d.role = role;
    return d;
}

// The 250 by its bits (its export unit is not in the list), a balcony system's outlet, two outlets.
QList<FritzDevice> house()
{
    return {configured(MeterImport, 130), configured(Balcony, 35712, DeviceRole::Generator),
            configured(Fridge, 35712), configured(Washer, 35712)};
}

// Hour `index` of 10 June 2024 in Berlin.
QDateTime hour(int index)
{
    // addSecs moves by elapsed seconds, not by wall clock. No clock change falls on these days, so
    // index 24 is exactly midnight of 11 June, which the CSV test uses as its second day.
    return QDateTime(QDate(2024, 6, 10), QTime(0, 0), berlin()).addSecs(3600 * index);
}

using Figures =
    QList<qint64>; // import, export, production, self-consumed, outlets, untracked, metered, notes

// The order must match the comment on Figures, because the expected rows are bare numbers. The
// flag becomes 1 or 0 and the notes their integer value, so a wrong note fails the comparison just
// as a wrong energy does.
Figures figuresOf(const HouseholdPeriod &p)
{
    return {p.importWh,  p.exportWh,    p.productionWh,    p.selfConsumedWh,
            p.outletsWh, p.untrackedWh, p.metered ? 1 : 0, qint64(p.notes.toInt())};
}

constexpr qint64 NoMeter = qint64(HouseholdNote::NoMeter);
constexpr qint64 OutletsAbove = qint64(HouseholdNote::OutletsAboveMeter);
constexpr qint64 ExportAbove = qint64(HouseholdNote::ExportAboveProduction);

} // namespace

// The test table carries QList<SeriesEnergy> as a metatype, for which Qt 5 needs the element type
// declared. The macro specializes a Qt template, so it has to stand outside the anonymous
// namespace.
Q_DECLARE_METATYPE(SeriesEnergy)

class tst_HouseholdReport : public QObject
{
    Q_OBJECT

private slots:
    void periods_data();
    void periods();
    void yearsFromMonths();
    void costAtImportAndFeedInPrices();
    void csvLeavesWhatNeedsTheMeterEmpty();
};

void tst_HouseholdReport::periods_data()
{
    QTest::addColumn<QList<SeriesEnergy>>("energy");
    QTest::addColumn<QList<Figures>>("expected"); // per period, then the totals
    const auto at = [](int h, const QString &ain, double wh) { return SeriesEnergy{hour(h), ain, wh}; };

    // Self-consumed is production less export, 6000 - 4000 = 2000. Untracked is what the house
    // used less what the outlets saw: 3000 + 2000 - 1500 = 3500.
    QTest::newRow("sunny day with export")
        << QList<SeriesEnergy>{at(0, MeterImport, 3000), at(0, MeterExport, 4000), at(0, Balcony, 6000),
                               at(0, Fridge, 1000), at(0, Washer, 500)}
        << QList<Figures>{{3000, 4000, 6000, 2000, 1500, 3500, 1, 0},
                          {3000, 4000, 6000, 2000, 1500, 3500, 1, 0}};
    QTest::newRow("night import") << QList<SeriesEnergy>{at(0, MeterImport, 1200), at(0, MeterExport, 0),
                                                         at(0, Balcony, 0), at(0, Fridge, 800)}
                                  << QList<Figures>{{1200, 0, 0, 0, 800, 400, 1, 0},
                                                    {1200, 0, 0, 0, 800, 400, 1, 0}};
    // A meter that counts whole kWh: the hour its counter steps holds 1000 Wh, the others none.
    QTest::newRow("whole-kWh meter over three hours")
        << QList<SeriesEnergy>{at(0, MeterImport, 1000), at(0, Fridge, 300),    at(1, MeterImport, 0),
                               at(1, Fridge, 300),       at(2, MeterImport, 0), at(2, Fridge, 300)}
        << QList<Figures>{{1000, 0, 0, 0, 300, 700, 1, 0},
                          {0, 0, 0, 0, 300, 0, 1, OutletsAbove},
                          {0, 0, 0, 0, 300, 0, 1, OutletsAbove},
                          {1000, 0, 0, 0, 900, 700, 1, OutletsAbove}};
    // Rounding comes after summing: 300.4 + 200.4 = 500.8 gives 501, where rounding each outlet
    // first would give 500. With the import at 499.6, rounded to 500, the outlets are above the
    // meter.
    QTest::newRow("outlets above the meter, fractions rounded")
        << QList<SeriesEnergy>{at(0, MeterImport, 499.6), at(0, Fridge, 300.4), at(0, Washer, 200.4)}
        << QList<Figures>{{500, 0, 0, 0, 501, 0, 1, OutletsAbove}, {500, 0, 0, 0, 501, 0, 1, OutletsAbove}};
    // Self-consumption stays at 0 rather than going to 0 - 700, so untracked is 100 - 50 = 50.
    QTest::newRow("export without a recorded generator")
        << QList<SeriesEnergy>{at(0, MeterImport, 100), at(0, MeterExport, 700), at(0, Fridge, 50)}
        << QList<Figures>{{100, 700, 0, 0, 50, 50, 1, ExportAbove}, {100, 700, 0, 0, 50, 50, 1, ExportAbove}};
    QTest::newRow("no meter at all") << QList<SeriesEnergy>{at(0, Fridge, 800), at(0, Washer, 400)}
                                     << QList<Figures>{{0, 0, 0, 0, 1200, 0, 0, NoMeter},
                                                       {0, 0, 0, 0, 1200, 0, 0, NoMeter}};
    QTest::newRow("generator without a meter")
        << QList<SeriesEnergy>{at(0, Balcony, 2000), at(0, Fridge, 500)}
        << QList<Figures>{{0, 0, 2000, 0, 500, 0, 0, NoMeter}, {0, 0, 2000, 0, 500, 0, 0, NoMeter}};
    // The meter came in the second hour: the first has outlets only and says why.
    QTest::newRow("meter missing in one period")
        << QList<SeriesEnergy>{at(0, Fridge, 100), at(1, MeterImport, 400), at(1, Fridge, 100)}
        << QList<Figures>{{0, 0, 0, 0, 100, 0, 0, NoMeter},
                          {400, 0, 0, 0, 100, 300, 1, 0},
                          {400, 0, 0, 0, 200, 300, 1, NoMeter}};
}

void tst_HouseholdReport::periods()
{
    QFETCH(QList<SeriesEnergy>, energy);
    QFETCH(QList<Figures>, expected);
    const HouseholdView view = buildHousehold(energy, SeriesRoles(house()), HouseholdSpan::Hour);
    QList<Figures> actual;
    for (const HouseholdPeriod &p : view.periods)
        actual << figuresOf(p);
    actual << figuresOf(view.total);
    QCOMPARE(actual, expected);
    // The starts are compared by position, so a new row must have data from hour 0 on without a
    // gap.
    for (int i = 0; i < view.periods.size(); ++i)
        QCOMPARE(view.periods.at(i).start, hour(i));
}

void tst_HouseholdReport::yearsFromMonths()
{
    QList<LedgerEnergy> months;
    const auto month = [](int year, int m, const QString &ain, double wh) {
        LedgerEnergy e;
        e.period = QDate(year, m, 1);
        e.ain = ain;
        e.energyWh = wh;
        return e;
    };
    // January's fridge entry stands after the June ones, so the months are not handed over in date
    // order.
    months << month(2023, 12, MeterImport, 300) << month(2024, 1, MeterImport, 200)
           << month(2024, 6, MeterImport, 100) << month(2024, 6, MeterExport, 250)
           << month(2024, 6, Balcony, 400) << month(2024, 1, Fridge, 150);
    const HouseholdView view =
        buildHousehold(seriesEnergy(months, berlin(), true), SeriesRoles(house()), HouseholdSpan::Year);
    QCOMPARE(view.periods.size(), 2);
    QCOMPARE(householdPeriodText(view.span, view.periods.at(0).start), QStringLiteral("2023"));
    QCOMPARE(figuresOf(view.periods.at(0)), (Figures{300, 0, 0, 0, 0, 300, 1, 0}));
    QCOMPARE(householdPeriodText(view.span, view.periods.at(1).start), QStringLiteral("2024"));
    // Import is 200 + 100 = 300, self-consumed 400 - 250 = 150, and untracked 300 + 150 - 150 =
    // 300.
    QCOMPARE(figuresOf(view.periods.at(1)), (Figures{300, 250, 400, 150, 150, 300, 1, 0}));
}

void tst_HouseholdReport::costAtImportAndFeedInPrices()
{
    HouseholdPeriod p;
    p.metered = true;
    p.importWh = 1234;
    p.exportWh = 5001;
    // Prices are per kWh while the period holds Wh. The units of Money are ten-thousandths, so
    // each product is rounded to four decimals, and net is the credit taken from the import cost:
    // 4334 - 4056 = 278.
    const HouseholdCost cost = householdCost(p, *Money::fromDecimal(QStringLiteral("0.3512")),
                                             *Money::fromDecimal(QStringLiteral("0.0811")));
    QCOMPARE(cost.importCost.units, qint64(4334));   // 1.234 kWh * 0.3512 = 0.4334
    QCOMPARE(cost.exportCredit.units, qint64(4056)); // 5.001 kWh * 0.0811 = 0.40558
    QCOMPARE(cost.net().units, qint64(278));
    // Without a meter nothing was bought or sold that the ledger knows of.
    p.metered = false;
    // importWh still holds 1234 here, so the zero must come from the metered flag and not from an
    // empty figure.
    QCOMPARE(householdCost(p, Money{3000}, Money{800}).importCost.units, qint64(0));
}

void tst_HouseholdReport::csvLeavesWhatNeedsTheMeterEmpty()
{
    const QList<SeriesEnergy> energy{{hour(0), Fridge, 100},
                                     {hour(24), MeterImport, 1500},
                                     {hour(24), Balcony, 300},
                                     {hour(24), Fridge, 900}};
    // The first day has only an outlet, so import, export, self-consumed and untracked are empty
    // cells, while production is still written as 0. On the second day the meter is there and a
    // missing export series reads as 0; untracked is 1500 + 300 - 900 = 900.
    const HouseholdView view = buildHousehold(energy, SeriesRoles(house()), HouseholdSpan::Day);
    QCOMPARE(
        householdCsv(view),
        QStringLiteral("period,import_wh,export_wh,production_wh,self_consumed_wh,outlets_wh,untracked_wh\n"
                       "2024-06-10,,,0,,100,\n"
                       "2024-06-11,1500,0,300,300,900,900\n"));
}

QTEST_GUILESS_MAIN(tst_HouseholdReport)
#include "tst_householdreport.moc"

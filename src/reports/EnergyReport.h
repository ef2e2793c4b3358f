#pragma once

#include "database/EnergyLedger.h"
#include "reports/CsvWriter.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVector>

// The numbers of the Energy window, built from the ledger's results without any widget: the bars per
// period and device, the table of energy, share and cost, the power series and the CSV text.

enum class EnergyPeriod
{
    Day,
    Week, // starts on the locale's first day of the week
    Month,
    Year
};

// The first and last day of the period that holds `date`.
QDate energyPeriodStart(EnergyPeriod period, const QDate &date, const QLocale &locale);
QDate energyPeriodEnd(EnergyPeriod period, const QDate &date, const QLocale &locale);
// How the period is named on the axis: the short date, the ISO week ("2024-W13"), "Mar 2024", "2024".
QString energyPeriodLabel(EnergyPeriod period, const QDate &start, const QLocale &locale);
// The ledger's period that the bars are summed from: days for days and weeks, months for the rest.
EnergyLedger::Period ledgerPeriodFor(EnergyPeriod period);

// A range of whole days, both ends included.
struct DateRange
{
    QDate from;
    QDate to;

    bool isValid() const { return from.isValid() && to.isValid() && from <= to; }
    bool operator==(const DateRange &other) const { return from == other.from && to == other.to; }
};

// The range widened to whole periods.
DateRange wholePeriods(EnergyPeriod period, const DateRange &range, const QLocale &locale);
// The same length just before: whole months give the months before (this year: last year), any
// other range the same number of days before.
DateRange previousRange(const DateRange &range);

// In the order of the window's list of ranges.
enum class RangePreset
{
    ThisMonth,
    LastMonth,
    ThisYear,
    Last12Months,
    Custom,
    Yesterday,
    Last7Days,
    Last30Days
};
DateRange presetRange(RangePreset preset, const QDate &today);

// One device's energy per period; value + imported is the bar's height.
struct DeviceBars
{
    QString ain;
    QString name;
    QVector<double> ownWh;      // counted from the ledger's readings
    QVector<double> importedWh; // the router's own totals
    // Whether the ledger holds a figure of this device for period i; a period it knows nothing of
    // is no period of 0 kWh.
    QVector<bool> known;
    // The height of the bar of period i.
    double periodWh(int i) const { return ownWh.at(i) + importedWh.at(i); }
    double totalWh() const;
};

struct EnergyBars
{
    EnergyPeriod period = EnergyPeriod::Day;
    DateRange range; // whole periods
    QList<QDate> starts; // every period of the range, oldest first, also those without energy
    QList<DeviceBars> devices; // in the order asked for, also those without energy
    // Per period: whether the ledger holds anything of these devices for it. A period it knows
    // nothing of is no period of 0 kWh.
    QVector<bool> known;
    // Per period: it begins after today, so it has no bar and no row.
    QVector<bool> future;
    // Per period of days or weeks the ledger has no daily figure for: its month has a monthly figure
    // (the router keeps 31 daily totals but 12 monthly ones), which the range's totals count.
    QVector<bool> inMonthFigure;
    // Per device: the best the ledger knows of the whole range (see bestEnergyWh); empty when the
    // bars were built from one kind of figure alone, and the bars' sums stand for the range.
    QVector<double> rangeWh;
    // A device's energy over the range: rangeWh where known, else the sum of its bars.
    double deviceRangeWh(int device) const;
    double rangeTotalWh() const;
    // Periods with bars, that is up to today.
    int pastCount() const;
    double totalWh() const;
    // The sum of all devices for each period.
    QVector<double> periodTotals() const;
    // The top of the highest bar: of a period's stack, or of one device's bar side by side.
    double highestBarWh(bool stacked) const;
};

// Sums the ledger's days or months (energy(ledgerPeriodFor(period), ...)) into the periods of the
// range (widened to whole periods) for the devices `ains` (in that order); names from `names` or the
// ledger's results.
EnergyBars buildEnergyBars(EnergyPeriod period, const DateRange &range, const QList<LedgerEnergy> &energy,
                           const QStringList &ains, const QStringList &names, const QLocale &locale);

// What the ledger holds for a range: its figures per day and per month.
struct LedgerFigures
{
    QList<LedgerEnergy> days;
    QList<LedgerEnergy> months;
};

// The best the ledger knows of each device (by AIN) over the range, whatever the bars: a month the
// range holds whole counts with the month's figure, every other day with its daily figure. A device
// without any figure in the range is absent.
QHash<QString, double> bestEnergyWh(const DateRange &range, const LedgerFigures &figures);

// The bars of the range widened to whole periods from the figures their periods need (days for days
// and weeks, months for months and years), with the range's totals from bestEnergyWh; periods after
// `today` are future ones.
EnergyBars buildEnergyBars(EnergyPeriod period, const DateRange &range, const LedgerFigures &figures,
                           const QStringList &ains, const QStringList &names, const QLocale &locale,
                           const QDate &today);

// One line of the table beside the chart.
struct EnergyTableRow
{
    QString name; // the device's, or empty for the totals
    QString ain;
    double energyWh = 0;
    double share = 0; // 0..1 of the total; 1 for the totals when there is energy
    double cost = 0;  // energy in kWh times the price
    bool isTotal = false;
};

// What energy costs at a price per kWh.
double energyCost(double wh, double pricePerKWh);

// A row per device and one for the totals, last; the energy of the range as deviceRangeWh says.
QList<EnergyTableRow> buildEnergyTable(const EnergyBars &bars, double pricePerKWh);

// A price per kWh as the settings file stores it (C locale); empty or not a number gives 0.
double priceFromSetting(const QString &text);
QString priceToSetting(double price);

// One device's power over time in watts; NaN in all three breaks the line and the band.
struct PowerSeries
{
    QString ain;
    QString name;
    QVector<double> keys; // Unix seconds
    QVector<double> mean, minimum, maximum;
};

// From the hourly aggregates: a point in the middle of each hour with power values; missing hours
// break the line.
PowerSeries powerSeriesFromHours(const QList<LedgerHour> &hours);
// From raw readings: a point per reading with power (minimum = maximum = mean); a gap of more than
// three times the usual distance (at least a minute) breaks the line.
PowerSeries powerSeriesFromReadings(const QList<LedgerReading> &readings);
// The hourly series with [fromTime, toTime) taken from the raw readings instead.
PowerSeries splicePowerSeries(const PowerSeries &hourly, const PowerSeries &raw, qint64 fromTime,
                              qint64 toTime);

// The series in buckets of bucketSeconds (whole days follow the local calendar of `zone`): per bucket
// the mean of the means, the lowest minimum and the highest maximum, keyed in its middle; an empty
// bucket breaks the line. Keeps a year of several devices light to draw.
PowerSeries bucketPowerSeries(const PowerSeries &series, qint64 bucketSeconds, const QTimeZone &zone);
// The bucket for a visible span: an hour, or the smallest of 2, 3, 6, 12 hours, 1, 2 or 7 days that
// keeps the span at about maxPoints points.
qint64 powerBucketSeconds(double spanSeconds, int maxPoints = 400);

// The points of [from, to] (Unix seconds, both ends included): what a chart zoomed to them shows.
PowerSeries powerSeriesWithin(const PowerSeries &series, double from, double to);

// The headers of the CSV files, in the user's language; English unless the window translates them.
struct EnergyCsvCaptions
{
    QString start = QStringLiteral("Start");
    QString end = QStringLiteral("End");
    QString period = QStringLiteral("Period");
    QString deviceKWh = QStringLiteral("%1 (kWh)"); // %1: the device's name
    QString totalKWh = QStringLiteral("Total (kWh)");
    QString previousStart = QStringLiteral("Previous start");
    QString previousEnd = QStringLiteral("Previous end");
    QString previousTotalKWh = QStringLiteral("Previous total (kWh)");
    QString device = QStringLiteral("Device");
    QString ain = QStringLiteral("AIN");
    QString energyKWh = QStringLiteral("Energy (kWh)");
    QString sharePercent = QStringLiteral("Share (%)");
    QString cost = QStringLiteral("Cost");
    QString costIn = QStringLiteral("Cost (%1)"); // %1: the currency
    QString total = QStringLiteral("Total");
    QString time = QStringLiteral("Time");
    QString meanW = QStringLiteral("Mean (W)");
    QString minimumW = QStringLiteral("Minimum (W)");
    QString maximumW = QStringLiteral("Maximum (W)");
};

// CSV text through CsvWriter: numbers in the format's locale, dates ISO; a cell the ledger knows
// nothing of is empty, never 0.
// The bars: one row per period up to today: start, end, period, one column per device, total, and
// the previous range's total when given.
QString energyPeriodsCsv(const EnergyBars &bars, const EnergyBars *previous, const CsvFormat &format,
                         const EnergyCsvCaptions &captions = {});
// The table: device, AIN, energy, share, cost (in `currency`; without it the locale's ISO code).
QString energyTableCsv(const QList<EnergyTableRow> &table, const CsvFormat &format,
                       const EnergyCsvCaptions &captions = {}, const QString &currency = {});
// Both, a blank line between.
QString energyCsv(const EnergyBars &bars, const EnergyBars *previous, const QList<EnergyTableRow> &table,
                  const CsvFormat &format);
// One row per point and device: time (ISO, UTC offset), device, mean, minimum, maximum in W.
QString powerCsv(const QList<PowerSeries> &series, const CsvFormat &format,
                 const EnergyCsvCaptions &captions = {});

// A ledger period as scripts read it: 2024-03-30 for a day, 2024-03 for a month.
QString ledgerPeriodText(EnergyLedger::Period period, const QDate &start);
// The ledger's energy rows as `wattrove-recorder --energy` prints them: "period,ain,name,energy_wh",
// then a row per period and device with whole watt-hours.
QString ledgerEnergyCsv(const QList<LedgerEnergy> &energy, EnergyLedger::Period period);

#pragma once

#include "database/EnergyLedger.h"
#include "reports/CsvWriter.h"

#include <QDate>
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

enum class RangePreset
{
    ThisMonth,
    LastMonth,
    ThisYear,
    Last12Months,
    Custom
};
DateRange presetRange(RangePreset preset, const QDate &today);

// One device's energy per period; value + imported is the bar's height.
struct DeviceBars
{
    QString ain;
    QString name;
    QVector<double> ownWh;      // counted from the ledger's readings
    QVector<double> importedWh; // the router's own totals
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

// A row per device and one for the totals, last.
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

// CSV text through CsvWriter: numbers in the format's locale, dates ISO.
// The bars (one row per period: start, end, period, one column per device, total, and the previous
// range's total when given), a blank line, then the table.
QString energyCsv(const EnergyBars &bars, const EnergyBars *previous, const QList<EnergyTableRow> &table,
                  const CsvFormat &format);
// One row per point and device: time (ISO, UTC offset), device, mean, minimum, maximum in W.
QString powerCsv(const QList<PowerSeries> &series, const CsvFormat &format);

// A ledger period as scripts read it: 2024-03-30 for a day, 2024-03 for a month.
QString ledgerPeriodText(EnergyLedger::Period period, const QDate &start);
// The ledger's energy rows as `wattrove-recorder --energy` prints them: "period,ain,name,energy_wh",
// then a row per period and device with whole watt-hours.
QString ledgerEnergyCsv(const QList<LedgerEnergy> &energy, EnergyLedger::Period period);

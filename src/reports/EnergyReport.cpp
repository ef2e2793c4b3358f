/*
 * Turns ledger figures into what the energy and power views show and export. On the energy side,
 * dates are widened to whole periods, ledger rows are sorted into bars per device and period, and
 * the bars feed the table and the CSV texts. On the power side, hours or readings become a series
 * that can be spliced, bucketed, cut and exported, with NaN points marking its breaks. The
 * functions share no state: what one passes to the next is in its arguments, and the series
 * functions rely on ascending times.
 */
#include "reports/EnergyReport.h"

#include "core/DateFormats.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <limits>

namespace {

// Marks a break in a power series. It compares unequal to itself, so readers have to test with
// std::isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

QDate lastOfMonth(const QDate &date)
{
    return QDate(date.year(), date.month(), date.daysInMonth());
}

bool isFirstOfMonth(const QDate &date)
{
    return date.day() == 1;
}

bool isLastOfMonth(const QDate &date)
{
    return date.day() == date.daysInMonth();
}

// The four lists are read by one common index, so points are added only through here to keep them
// equally long.
void appendPoint(PowerSeries &series, double key, double mean, double minimum, double maximum)
{
    series.keys << key;
    series.mean << mean;
    series.minimum << minimum;
    series.maximum << maximum;
}

void appendGap(PowerSeries &series, double key)
{
    appendPoint(series, key, NaN, NaN, NaN);
}

} // namespace

// Maps any date to the first day of its period. buildEnergyBars() uses that day as the key of a
// bar, so each date of a period must give the same result.
QDate energyPeriodStart(EnergyPeriod period, const QDate &date, const QLocale &locale)
{
    switch (period) {
    case EnergyPeriod::Day:
        return date;
    case EnergyPeriod::Week: {
        const int first = int(locale.firstDayOfWeek());
        // The + 7 keeps the remainder from going negative. For a Wednesday (3) in a locale
        // starting on Sunday (7), (3 - 7 + 7) % 7 = 3 days back gives the Sunday.
        return date.addDays(-((date.dayOfWeek() - first + 7) % 7));
    }
    case EnergyPeriod::Month:
        return QDate(date.year(), date.month(), 1);
    case EnergyPeriod::Year:
        return QDate(date.year(), 1, 1);
    }
    return date;
}

// The last day belongs to the period, so the day after it is the next period's start.
QDate energyPeriodEnd(EnergyPeriod period, const QDate &date, const QLocale &locale)
{
    const QDate start = energyPeriodStart(period, date, locale);
    switch (period) {
    case EnergyPeriod::Day:
        return start;
    case EnergyPeriod::Week:
        return start.addDays(6);
    case EnergyPeriod::Month:
        return lastOfMonth(start);
    case EnergyPeriod::Year:
        return QDate(start.year(), 12, 31);
    }
    return start;
}

QString energyPeriodLabel(EnergyPeriod period, const QDate &start, const QLocale &locale)
{
    switch (period) {
    case EnergyPeriod::Day:
        return shortDate(locale, start);
    case EnergyPeriod::Week: {
        // The ISO week is the one that holds the Thursday, whichever day the locale starts on.
        QDate thursday = start;
        while (thursday.dayOfWeek() != Qt::Thursday)
            thursday = thursday.addDays(1);
        int year = 0;
        // The year comes from the Thursday and can differ from the start's: a week starting on
        // Sunday 2024-12-29 has its Thursday on 2025-01-02 and is labelled 2025-W01.
        const int week = thursday.weekNumber(&year);
        return QStringLiteral("%1-W%2").arg(year).arg(week, 2, 10, QLatin1Char('0'));
    }
    case EnergyPeriod::Month:
        return locale.toString(start, QStringLiteral("MMM yyyy"));
    case EnergyPeriod::Year:
        return QString::number(start.year());
    }
    return {};
}

// A week can span two months, so it can only be summed from days. Years are summed from months.
EnergyLedger::Period ledgerPeriodFor(EnergyPeriod period)
{
    return period == EnergyPeriod::Day || period == EnergyPeriod::Week ? EnergyLedger::Period::Day
                                                                        : EnergyLedger::Period::Month;
}

// Widens the range outwards at both ends: 10 to 20 March becomes 1 to 31 March for months. An
// invalid range is returned as it came.
DateRange wholePeriods(EnergyPeriod period, const DateRange &range, const QLocale &locale)
{
    if (!range.isValid())
        return range;
    return {energyPeriodStart(period, range.from, locale), energyPeriodEnd(period, range.to, locale)};
}

DateRange previousRange(const DateRange &range)
{
    if (!range.isValid())
        return range;
    // Whole months are compared with as many whole months, whatever their day counts: 1 March to
    // 30 April gives 1 January to the end of February.
    if (isFirstOfMonth(range.from) && isLastOfMonth(range.to)) {
        const int months = (range.to.year() - range.from.year()) * 12 + range.to.month() - range.from.month() + 1;
        return {range.from.addMonths(-months), range.from.addDays(-1)};
    }
    const qint64 days = range.from.daysTo(range.to) + 1;
    const QDate to = range.from.addDays(-1);
    // Other ranges go back by their own length: 10 to 16 March is 7 days, so the result is 3 to 9
    // March.
    return {to.addDays(-(days - 1)), to};
}

DateRange presetRange(RangePreset preset, const QDate &today)
{
    const QDate monthStart(today.year(), today.month(), 1);
    switch (preset) {
    case RangePreset::ThisMonth:
        return {monthStart, lastOfMonth(monthStart)};
    case RangePreset::LastMonth: {
        const QDate start = monthStart.addMonths(-1);
        return {start, lastOfMonth(start)};
    }
    case RangePreset::ThisYear:
        return {QDate(today.year(), 1, 1), QDate(today.year(), 12, 31)};
    case RangePreset::Last12Months:
        // The current month is the twelfth, hence 11 back: in June the range starts with July of
        // the year before.
        return {monthStart.addMonths(-11), lastOfMonth(monthStart)};
    case RangePreset::Yesterday:
        return {today.addDays(-1), today.addDays(-1)};
    case RangePreset::Last7Days:
        // Today counts as one of the days, so 6 back makes seven; the 30 days below work the same
        // way.
        return {today.addDays(-6), today};
    case RangePreset::Last30Days:
        return {today.addDays(-29), today};
    case RangePreset::Custom:
        break;
    }
    return {};
}

// Adds up what the bars show, which can be less than the range's best figure in deviceRangeWh().
double DeviceBars::totalWh() const
{
    double sum = 0;
    for (int i = 0; i < ownWh.size(); ++i)
        sum += periodWh(i);
    return sum;
}

// rangeWh is filled only by the buildEnergyBars() that takes LedgerFigures. Bars built from plain
// rows fall back to the sum of their periods.
double EnergyBars::deviceRangeWh(int device) const
{
    return device < rangeWh.size() ? rangeWh.at(device) : devices.at(device).totalWh();
}

double EnergyBars::rangeTotalWh() const
{
    double sum = 0;
    for (int d = 0; d < devices.size(); ++d)
        sum += deviceRangeWh(d);
    return sum;
}

// Cuts future periods off the end. value() gives false beyond the list, so bars without future
// flags count in full.
int EnergyBars::pastCount() const
{
    int count = int(starts.size());
    while (count > 0 && future.value(count - 1))
        --count;
    return count;
}

double EnergyBars::totalWh() const
{
    double sum = 0;
    for (const DeviceBars &device : devices)
        sum += device.totalWh();
    return sum;
}

// One total per start, in the same order; a period without figures stays at 0, and only `known`
// tells it from a measured 0.
QVector<double> EnergyBars::periodTotals() const
{
    QVector<double> totals(starts.size(), 0.0);
    for (const DeviceBars &device : devices) {
        for (int i = 0; i < totals.size(); ++i)
            totals[i] += device.periodWh(i);
    }
    return totals;
}

// Stacked bars reach the sum of all devices in a period, bars side by side only the largest single
// device. The result is never below 0, even without devices.
double EnergyBars::highestBarWh(bool stacked) const
{
    double highest = 0;
    if (stacked) {
        for (const double total : periodTotals())
            highest = std::max(highest, total);
        return highest;
    }
    for (const DeviceBars &device : devices) {
        for (int i = 0; i < device.ownWh.size(); ++i)
            highest = std::max(highest, device.periodWh(i));
    }
    return highest;
}

// Builds the empty grid of devices and periods first and then adds each ledger row to its cell,
// found through two hashes. Several rows for one cell add up, as seven days do in a week.
EnergyBars buildEnergyBars(EnergyPeriod period, const DateRange &range, const QList<LedgerEnergy> &energy,
                           const QStringList &ains, const QStringList &names, const QLocale &locale)
{
    EnergyBars bars;
    bars.period = period;
    bars.range = wholePeriods(period, range, locale);
    if (!bars.range.isValid())
        return bars;

    QHash<QDate, int> periodIndex;
    // The range was widened to whole periods above, so the first start is a true period start and
    // matches the keys looked up below.
    for (QDate start = bars.range.from; start <= bars.range.to;
         start = energyPeriodEnd(period, start, locale).addDays(1)) {
        periodIndex.insert(start, int(bars.starts.size()));
        bars.starts << start;
    }
    // Kept beside the sums because a sum of 0 does not say whether the ledger held a figure.
    bars.known.fill(false, bars.starts.size());
    QHash<QString, int> deviceIndex;
    for (int i = 0; i < ains.size(); ++i) {
        DeviceBars device;
        device.ain = ains.at(i);
        device.name = i < names.size() ? names.at(i) : QString();
        device.ownWh.fill(0.0, bars.starts.size());
        device.importedWh.fill(0.0, bars.starts.size());
        device.known.fill(false, bars.starts.size());
        // If an AIN is listed twice, the later index replaces the earlier one and receives all its
        // figures.
        deviceIndex.insert(device.ain, i);
        bars.devices << device;
    }

    for (const LedgerEnergy &value : energy) {
        const auto device = deviceIndex.constFind(value.ain);
        // Rows of devices not asked for are passed over, and so are rows outside the range below.
        if (device == deviceIndex.constEnd())
            continue;
        const auto slot = periodIndex.constFind(energyPeriodStart(period, value.period, locale));
        if (slot == periodIndex.constEnd())
            continue;
        DeviceBars &bar = bars.devices[*device];
        // A figure of the router may carry what the readings counted after its time.
        const double polled =
            value.fromRouter ? std::min(std::max(value.polledWh, 0.0), value.energyWh) : value.energyWh;
        // A router figure is split: of 500 Wh with 420 Wh polled, 420 go here and 80 to the
        // imported part. With 520 Wh polled the cap gives 500 and 0, so the imported part does not
        // go negative and the two always add up to energyWh.
        bar.ownWh[*slot] += polled;
        bar.importedWh[*slot] += value.energyWh - polled;
        bars.known[*slot] = true;
        bar.known[*slot] = true;
        // A name passed in wins; otherwise the first name found in the rows is taken, and after
        // the loop the AIN.
        if (bar.name.isEmpty())
            bar.name = value.name;
    }
    for (DeviceBars &device : bars.devices) {
        if (device.name.isEmpty())
            device.name = device.ain;
    }
    return bars;
}

// Takes the month figure for each month that lies wholly in the range and day figures for the
// rest. For 15 January to 29 February 2024, January is summed from its days and February comes
// from its month row. A device without any matching row is absent from the result rather than 0.
QHash<QString, double> bestEnergyWh(const DateRange &range, const LedgerFigures &figures)
{
    QHash<QString, double> best;
    if (!range.isValid())
        return best;
    auto wholeMonthInRange = [&range](const QDate &date) {
        const QDate start(date.year(), date.month(), 1);
        return start >= range.from && lastOfMonth(start) <= range.to;
    };
    // The ledger's month is at least the sum of its days: it takes the router's monthly total where
    // that is more than the days it counted.
    QHash<QString, QSet<QDate>> monthsCounted;
    for (const LedgerEnergy &month : figures.months) {
        if (!wholeMonthInRange(month.period))
            continue;
        best[month.ain] += month.energyWh;
        // Kept per device: one device may have a month figure where another has only days.
        monthsCounted[month.ain].insert(QDate(month.period.year(), month.period.month(), 1));
    }
    for (const LedgerEnergy &day : figures.days) {
        if (day.period < range.from || day.period > range.to)
            continue;
        const QDate month(day.period.year(), day.period.month(), 1);
        // These days are already contained in the month figure added above and would count twice.
        // The month loop therefore has to run first.
        if (wholeMonthInRange(day.period) && monthsCounted.value(day.ain).contains(month))
            continue;
        best[day.ain] += day.energyWh;
    }
    return best;
}

// Builds the bars from the level that fits the period, then adds what needs both levels: the flags
// for future periods and months known only as a whole, and the range totals. The rows in `figures`
// have to cover the widened range, not just the one asked for.
EnergyBars buildEnergyBars(EnergyPeriod period, const DateRange &range, const LedgerFigures &figures,
                           const QStringList &ains, const QStringList &names, const QLocale &locale,
                           const QDate &today)
{
    const bool ofDays = ledgerPeriodFor(period) == EnergyLedger::Period::Day;
    EnergyBars bars =
        buildEnergyBars(period, range, ofDays ? figures.days : figures.months, ains, names, locale);
    const int periods = int(bars.starts.size());
    bars.future.fill(false, periods);
    bars.inMonthFigure.fill(false, periods);
    QSet<QDate> monthsWithFigure;
    for (const LedgerEnergy &month : figures.months) {
        // One listed device with a month figure is enough to mark the month.
        if (ains.contains(month.ain))
            monthsWithFigure.insert(QDate(month.period.year(), month.period.month(), 1));
    }
    for (int i = 0; i < periods; ++i) {
        const QDate start = bars.starts.at(i);
        // Only a period that starts after today is in the future, so the running month is not. An
        // invalid `today` marks none.
        bars.future[i] = today.isValid() && start > today;
        // Tells an empty day or week whose energy is contained in a month figure from one the
        // ledger knows nothing about. A week goes by the month of its first day.
        if (ofDays && !bars.known.at(i))
            bars.inMonthFigure[i] = monthsWithFigure.contains(QDate(start.year(), start.month(), 1));
    }
    // Uses the widened bars.range, so that the totals cover the same dates as the bars. They are
    // added in device order, as deviceRangeWh() looks them up by index.
    const QHash<QString, double> best = bestEnergyWh(bars.range, figures);
    for (const DeviceBars &device : bars.devices)
        bars.rangeWh << best.value(device.ain, 0.0);
    return bars;
}

// The price is per kWh and the energy in Wh: 1500 Wh at 0.30 cost 0.45.
double energyCost(double wh, double pricePerKWh)
{
    return wh / 1000.0 * pricePerKWh;
}

// One row per device in the order of the bars, then the totals row, which is there even without
// devices.
QList<EnergyTableRow> buildEnergyTable(const EnergyBars &bars, double pricePerKWh)
{
    QList<EnergyTableRow> rows;
    const double total = bars.rangeTotalWh();
    for (int d = 0; d < bars.devices.size(); ++d) {
        const DeviceBars &device = bars.devices.at(d);
        EnergyTableRow row;
        row.name = device.name;
        row.ain = device.ain;
        row.energyWh = bars.deviceRangeWh(d);
        // A fraction from 0 to 1 for figures that are not negative; the check avoids dividing by a
        // total of 0.
        row.share = total > 0 ? row.energyWh / total : 0.0;
        row.cost = energyCost(row.energyWh, pricePerKWh);
        rows << row;
    }
    EnergyTableRow totals;
    totals.isTotal = true;
    totals.energyWh = total;
    totals.share = total > 0 ? 1.0 : 0.0;
    totals.cost = energyCost(total, pricePerKWh);
    rows << totals;
    return rows;
}

// Read in the C locale, so a stored price means the same after the user's locale changes. Empty
// text, text that is no number, and negative or infinite values give 0.
double priceFromSetting(const QString &text)
{
    bool ok = false;
    const double price = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok && std::isfinite(price) && price >= 0 ? price : 0.0;
}

QString priceToSetting(double price)
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::OmitGroupSeparator);
    // Twelve significant digits hide binary rounding: 0.1 + 0.2 is stored as 0.3.
    // priceFromSetting() reads the same notation back.
    return c.toString(price, 'g', 12);
}

// Each hour becomes a point in its middle. For hours starting at 0 and 7200 the points lie at 1800
// and 9000, with a break at 3600 where the missing hour begins. The hours have to be in ascending
// order.
PowerSeries powerSeriesFromHours(const QList<LedgerHour> &hours)
{
    PowerSeries series;
    qint64 lastHour = std::numeric_limits<qint64>::min();
    for (const LedgerHour &hour : hours) {
        // Does not move lastHour, so an hour without a mean leaves a break just like an absent
        // one.
        if (!hour.meanPowerMw)
            continue;
        // The smallest qint64 stands for "no hour yet" and has to be ruled out first, as
        // subtracting it would overflow.
        if (lastHour != std::numeric_limits<qint64>::min() && hour.hourStart - lastHour > 3600)
            appendGap(series, double(lastHour + 3600));
        const double mean = *hour.meanPowerMw / 1000.0;
        appendPoint(series, double(hour.hourStart + 1800), mean,
                    hour.minPowerMw ? *hour.minPowerMw / 1000.0 : mean,
                    hour.maxPowerMw ? *hour.maxPowerMw / 1000.0 : mean);
        lastHour = hour.hourStart;
    }
    return series;
}

// Goes through the readings twice: first to learn their usual spacing, then to add points and
// break the line where the spacing is much longer. Readings without power are skipped both times,
// so a long run of them shows as a break.
PowerSeries powerSeriesFromReadings(const QList<LedgerReading> &readings)
{
    PowerSeries series;
    QVector<qint64> steps;
    qint64 last = std::numeric_limits<qint64>::min();
    for (const LedgerReading &reading : readings) {
        if (!reading.powerMw)
            continue;
        if (last != std::numeric_limits<qint64>::min())
            steps << reading.time - last;
        last = reading.time;
    }
    qint64 usual = 0;
    if (!steps.isEmpty()) {
        // The median is not drawn up by a few long outages as a mean would be. nth_element is
        // enough, as only the middle element has to be in its place.
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        usual = steps.at(steps.size() / 2);
    }
    // Steps of 10, 10, 10 and 300 seconds have a median of 10, so the limit is the floor of 60 and
    // the 300 breaks the line. With readings every 120 seconds it is 360.
    const qint64 gap = std::max<qint64>(60, 3 * usual);

    last = std::numeric_limits<qint64>::min();
    for (const LedgerReading &reading : readings) {
        if (!reading.powerMw)
            continue;
        // The break is keyed one second after the last reading, which is before the next one
        // because the limit is at least 60 seconds.
        if (last != std::numeric_limits<qint64>::min() && reading.time - last > gap)
            appendGap(series, double(last + 1));
        const double watts = *reading.powerMw / 1000.0;
        appendPoint(series, double(reading.time), watts, watts, watts);
        last = reading.time;
    }
    if (!readings.isEmpty()) {
        series.ain = readings.first().ain;
        series.name = readings.first().name;
    }
    return series;
}

// Replaces the hourly points from fromTime up to, but not including, toTime with the raw ones. One
// index runs through the hourly series in three stretches: copied, skipped, copied. Both series
// have to be ascending for the result to be.
PowerSeries splicePowerSeries(const PowerSeries &hourly, const PowerSeries &raw, qint64 fromTime,
                              qint64 toTime)
{
    PowerSeries spliced;
    spliced.ain = hourly.ain;
    spliced.name = hourly.name;
    int i = 0;
    const int n = int(hourly.keys.size());
    for (; i < n && hourly.keys.at(i) < double(fromTime); ++i)
        appendPoint(spliced, hourly.keys.at(i), hourly.mean.at(i), hourly.minimum.at(i), hourly.maximum.at(i));
    for (int r = 0; r < raw.keys.size(); ++r) {
        if (raw.keys.at(r) >= double(fromTime) && raw.keys.at(r) < double(toTime))
            appendPoint(spliced, raw.keys.at(r), raw.mean.at(r), raw.minimum.at(r), raw.maximum.at(r));
    }
    // Hourly points in the window are dropped even where the raw series has none, so that the two
    // kinds never mix there.
    for (; i < n && hourly.keys.at(i) < double(toTime); ++i) {
    }
    for (; i < n; ++i)
        appendPoint(spliced, hourly.keys.at(i), hourly.mean.at(i), hourly.minimum.at(i), hourly.maximum.at(i));
    return spliced;
}

// Condenses a series into one point per bucket, with the plain average of its means and its
// extreme values. Each point is visited once, as the index carries on from bucket to bucket.
PowerSeries bucketPowerSeries(const PowerSeries &series, qint64 bucketSeconds, const QTimeZone &zone)
{
    PowerSeries bucketed;
    bucketed.ain = series.ain;
    bucketed.name = series.name;
    if (series.keys.isEmpty() || bucketSeconds <= 0)
        return bucketed;
    const qint64 first = qint64(series.keys.first());
    const qint64 last = qint64(series.keys.last());
    auto bucketStartOf = [&](qint64 time) -> qint64 {
        // Buckets of whole days follow the zone's calendar, since a day can have 23 or 25 hours
        // when the clocks change.
        if (bucketSeconds % 86400 == 0) {
            const QDate day = QDateTime::fromSecsSinceEpoch(time, zone).date();
            const qint64 days = bucketSeconds / 86400;
            // Counting from a fixed day puts the buckets on the same grid wherever the series
            // starts. Julian day 0 was a Monday, so buckets of 7 days start on Mondays.
            const qint64 offset = ((day.toJulianDay() % days) + days) % days;
            return day.addDays(-offset).startOfDay(zone).toSecsSinceEpoch();
        }
        // Rounds down for times before 1970 too: -1 with 3600 gives -1 - 3599 = -3600, where a
        // single % would give 0.
        return time - ((time % bucketSeconds) + bucketSeconds) % bucketSeconds;
    };
    auto nextStart = [&](qint64 start) -> qint64 {
        if (bucketSeconds % 86400 == 0) {
            const QDate day = QDateTime::fromSecsSinceEpoch(start, zone).date();
            return day.addDays(bucketSeconds / 86400).startOfDay(zone).toSecsSinceEpoch();
        }
        return start + bucketSeconds;
    };
    qint64 start = bucketStartOf(first);
    qint64 end = nextStart(start);
    int i = 0;
    const int n = int(series.keys.size());
    bool lastWasEmpty = false;
    while (start <= last && i < n) {
        double sum = 0;
        int count = 0;
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        for (; i < n && series.keys.at(i) < double(end); ++i) {
            // A break inside a bucket that also holds points disappears; only a bucket without any
            // point breaks the result.
            if (std::isnan(series.mean.at(i)))
                continue;
            sum += series.mean.at(i);
            ++count;
            low = std::min(low, series.minimum.at(i));
            high = std::max(high, series.maximum.at(i));
        }
        if (count > 0) {
            // Taken from the real bounds, so the key is in the middle of a 23-hour day as well.
            appendPoint(bucketed, double(start + (end - start) / 2), sum / count, low, high);
            lastWasEmpty = false;
        } else if (!lastWasEmpty && !bucketed.keys.isEmpty()) {
            // A run of empty buckets needs one break only, and none is written before the first
            // point.
            appendGap(bucketed, double(start));
            lastWasEmpty = true;
        }
        start = end;
        end = nextStart(start);
    }
    return bucketed;
}

// Picks the finest step that stays within maxPoints. Thirty days with 200 points: steps of 1, 2
// and 3 hours give 720, 360 and 240, and 6 hours give 120, so the result is 21600.
qint64 powerBucketSeconds(double spanSeconds, int maxPoints)
{
    const qint64 steps[] = {3600, 2 * 3600, 3 * 3600, 6 * 3600, 12 * 3600, 86400, 2 * 86400, 7 * 86400};
    for (const qint64 step : steps) {
        if (spanSeconds / double(step) <= double(maxPoints))
            return step;
    }
    // A span too long even for the 7-day step still gets it, and then has more than maxPoints.
    return steps[std::size(steps) - 1];
}

// Writes one row per period up to today, with a column per device. Each row has to fill the same
// columns as the header, so unknown figures become empty cells and are not left out.
QString energyPeriodsCsv(const EnergyBars &bars, const EnergyBars *previous, const CsvFormat &format,
                         const EnergyCsvCaptions &captions)
{
    CsvWriter csv(format);
    auto kWh = [&csv](double wh) { csv.number(wh / 1000.0, 3); };
    const bool withPrevious = previous && previous->starts.size() > 0;

    csv.text(captions.start).text(captions.end).text(captions.period);
    for (const DeviceBars &device : bars.devices)
        csv.text(captions.deviceKWh.arg(device.name));
    csv.text(captions.totalKWh);
    if (withPrevious)
        csv.text(captions.previousStart).text(captions.previousEnd).text(captions.previousTotalKWh);
    csv.endRow();

    const QVector<double> totals = bars.periodTotals();
    const QVector<double> previousTotals = withPrevious ? previous->periodTotals() : QVector<double>();
    const int rows = bars.pastCount();
    for (int i = 0; i < rows; ++i) {
        const QDate start = bars.starts.at(i);
        csv.text(start.toString(Qt::ISODate))
            .text(energyPeriodEnd(bars.period, start, format.locale).toString(Qt::ISODate))
            .text(energyPeriodLabel(bars.period, start, format.locale));
        for (const DeviceBars &device : bars.devices) {
            // A missing flag counts as known, so bars without flags still write their numbers. A
            // known 0 is written as 0.000, an unknown figure as an empty cell.
            if (device.known.value(i, true))
                kWh(device.periodWh(i));
            else
                csv.empty();
        }
        if (bars.known.value(i, true))
            kWh(totals.at(i));
        else
            csv.empty();
        if (withPrevious) {
            // The ranges are paired by position, not by date, and the earlier one can have fewer
            // periods, as February has fewer days than March.
            if (i < previous->starts.size()) {
                const QDate before = previous->starts.at(i);
                csv.text(before.toString(Qt::ISODate))
                    .text(energyPeriodEnd(previous->period, before, format.locale).toString(Qt::ISODate));
                // Unlike above, a missing flag counts as unknown here and leaves the cell empty.
                if (previous->known.value(i))
                    kWh(previousTotals.at(i));
                else
                    csv.empty();
            } else {
                csv.empty().empty().empty();
            }
        }
        csv.endRow();
    }
    return csv.toString();
}

QString energyTableCsv(const QList<EnergyTableRow> &table, const CsvFormat &format,
                       const EnergyCsvCaptions &captions, const QString &currency)
{
    CsvWriter csv(format);
    const QString unit =
        currency.isEmpty() ? format.locale.currencySymbol(QLocale::CurrencyIsoCode) : currency;
    // The cost caption names the currency passed in, else the ISO code of the locale's. A locale
    // without one gets the caption without a unit.
    csv.text(captions.device)
        .text(captions.ain)
        .text(captions.energyKWh)
        .text(captions.sharePercent)
        .text(unit.isEmpty() ? captions.cost : captions.costIn.arg(unit));
    csv.endRow();
    for (const EnergyTableRow &row : table) {
        csv.text(row.isTotal ? captions.total : row.name).text(row.ain);
        csv.number(row.energyWh / 1000.0, 3);
        // The share is a fraction in the row and a percentage in the file: 0.256 is written as
        // 25.6 in the format's notation.
        csv.number(row.share * 100.0, 1).number(row.cost, 2);
        csv.endRow();
    }
    return csv.toString();
}

QString energyCsv(const EnergyBars &bars, const EnergyBars *previous, const QList<EnergyTableRow> &table,
                  const CsvFormat &format)
{
    // A writer of its own makes the blank line between the two tables, so that it has the same
    // line ending as the rows.
    CsvWriter blank(format);
    blank.endRow();
    return energyPeriodsCsv(bars, previous, format) + blank.toString() + energyTableCsv(table, format);
}

// Both ends are included, unlike the window of splicePowerSeries(), and breaks within them are
// kept.
PowerSeries powerSeriesWithin(const PowerSeries &series, double from, double to)
{
    PowerSeries part;
    part.ain = series.ain;
    part.name = series.name;
    for (int i = 0; i < series.keys.size(); ++i) {
        if (series.keys.at(i) >= from && series.keys.at(i) <= to)
            appendPoint(part, series.keys.at(i), series.mean.at(i), series.minimum.at(i),
                        series.maximum.at(i));
    }
    return part;
}

// One row per point, with the devices below each other, as their points need not share times.
// Breaks have no row.
QString powerCsv(const QList<PowerSeries> &series, const CsvFormat &format, const EnergyCsvCaptions &captions)
{
    CsvWriter csv(format);
    csv.text(captions.time)
        .text(captions.device)
        .text(captions.ain)
        .text(captions.meanW)
        .text(captions.minimumW)
        .text(captions.maximumW);
    csv.endRow();
    for (const PowerSeries &device : series) {
        for (int i = 0; i < device.keys.size(); ++i) {
            if (std::isnan(device.mean.at(i)))
                continue;
            const QDateTime at = QDateTime::fromSecsSinceEpoch(qint64(device.keys.at(i)));
            // A fixed offset makes the ISO text carry it, as in 12:00:00+01:00. Without it, the
            // hour that occurs twice when the clocks go back would be ambiguous.
            csv.text(at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate))
                .text(device.name)
                .text(device.ain)
                .number(device.mean.at(i), 3)
                .number(device.minimum.at(i), 3)
                .number(device.maximum.at(i), 3);
            csv.endRow();
        }
    }
    return csv.toString();
}

// A month is written without a day, so its rows cannot be taken for those of the first of the
// month.
QString ledgerPeriodText(EnergyLedger::Period period, const QDate &start)
{
    return start.toString(period == EnergyLedger::Period::Month ? QStringLiteral("yyyy-MM")
                                                                : QStringLiteral("yyyy-MM-dd"));
}

// Uses a comma, the C locale and fixed English column names, so the text is the same whatever the
// user's settings.
QString ledgerEnergyCsv(const QList<LedgerEnergy> &energy, EnergyLedger::Period period)
{
    CsvWriter csv(CsvFormat{QLatin1Char(','), QLocale::c()});
    csv.text(QStringLiteral("period"))
        .text(QStringLiteral("ain"))
        .text(QStringLiteral("name"))
        .text(QStringLiteral("energy_wh"));
    csv.endRow();
    for (const LedgerEnergy &row : energy) {
        // The energy is rounded to whole Wh and written as an integer, so no decimal mark occurs.
        csv.text(ledgerPeriodText(period, row.period))
            .text(row.ain)
            .text(row.name)
            .number(qRound64(row.energyWh));
        csv.endRow();
    }
    return csv.toString();
}

/*
 * Gathers the figures of each recorded device from the ledger in small slices and condenses a
 * power series for a small chart. The constructor fixes the ranges and the device list. The first
 * step() reads the energy of all devices at once, and each later one reads a single device's
 * readings. m_next carries the position between calls, so the steps run in list order and a failed
 * call does not stop them.
 */
#include "reports/DeviceOverview.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr qint64 DaySeconds = 86400;

// A device the router does not reach is stored with a row of no values.
bool holdsValue(const LedgerReading &reading)
{
    // powerMw is tested for presence, not for its size: a reading of 0 mW still holds a value.
    return reading.powerMw || reading.energyWh || reading.celsiusTenths || reading.voltageMv;
}

std::optional<double> figureOf(const QHash<QString, double> &best, const QString &ain)
{
    // A missing AIN has to stay empty here; a plain value() would turn it into 0 Wh.
    const auto it = best.constFind(ain);
    return it == best.constEnd() ? std::nullopt : std::optional<double>(it.value());
}

} // namespace

QList<OverviewDevice> overviewDevices(const FritzDeviceList &configured)
{
    QList<OverviewDevice> devices;
    for (const FritzDevice &device : configured) {
        if (!device.PollActive || device.ain.isEmpty())
            continue;
        OverviewDevice shown;
        shown.ain = device.ain;
        shown.name = device.Name.isEmpty() ? device.ain : device.Name;
        // A device listed before its functions were known keeps the energy columns.
        shown.metered = device.FunctionBitMask == 0 || device.FunctionBits.Energy;
        devices << shown;
    }
    return devices;
}

OverviewRanges overviewRanges(const QDateTime &now, const QTimeZone &zone)
{
    OverviewRanges ranges;
    // The date is taken in the ledger's zone: 23:30 UTC is already tomorrow in a zone one hour
    // ahead.
    const QDate today = now.toTimeZone(zone).date();
    ranges.today = {today, today};
    ranges.month = presetRange(RangePreset::ThisMonth, today);
    ranges.powerTo = now.toSecsSinceEpoch();
    // A fixed 24 hours, not a calendar day, so the span keeps its length when the clocks change.
    ranges.powerFrom = ranges.powerTo - DaySeconds;
    return ranges;
}

std::optional<double> DeviceOverview::powerW() const
{
    if (!last || !last->powerMw)
        return std::nullopt;
    return double(*last->powerMw) / 1000.0;
}

std::optional<double> DeviceOverview::celsius() const
{
    if (!last || !last->celsiusTenths)
        return std::nullopt;
    return double(*last->celsiusTenths) / 10.0;
}

std::optional<qint64> DeviceOverview::ageSeconds(qint64 now) const
{
    if (!last)
        return std::nullopt;
    // A reading stamped ahead of this clock (another machine's) is as new as can be.
    return std::max<qint64>(0, now - last->time);
}

// The ranges are worked out once, so a read whose steps run past midnight keeps one meaning of
// "today".
DeviceOverviewReader::DeviceOverviewReader(EnergyLedger &ledger, const QList<OverviewDevice> &devices,
                                           const QDateTime &now)
    : m_ledger(ledger), m_ranges(overviewRanges(now, ledger.timeZone()))
{
    for (const OverviewDevice &device : devices) {
        DeviceOverview overview;
        overview.ain = device.ain;
        overview.name = device.name;
        overview.metered = device.metered;
        overview.power.ain = device.ain;
        overview.power.name = device.name;
        m_devices << overview;
    }
}

bool DeviceOverviewReader::atEnd() const
{
    // The initial -1 lies below even a size of 0, so an empty list needs one step before it is at
    // its end.
    return m_next >= m_devices.size();
}

// A failure turns into T(), that is false, an empty list or an empty optional, which callers
// handle like an absent figure.
template<typename T>
T DeviceOverviewReader::take(Result<T> result)
{
    if (result)
        return std::move(result).value();
    if (m_error.isEmpty())
        m_error = result.error().message;
    return T();
}

bool DeviceOverviewReader::step()
{
    if (atEnd())
        return true;
    if (m_next < 0) {
        m_next = 0;
        if (m_devices.isEmpty())
            return true;
        // A file the recording has not stored into yet has no ledger: no figures, and no failure.
        if (!take(m_ledger.exists())) {
            // A failed exists() also arrives here as false; its message is then already kept.
            m_next = int(m_devices.size());
            return true;
        }
        // The Energy window's totals for the same ranges: bestEnergyWh over the days and months.
        LedgerFigures figures;
        figures.days =
            take(m_ledger.energy(EnergyLedger::Period::Day, m_ranges.month.from, m_ranges.month.to));
        figures.months =
            take(m_ledger.energy(EnergyLedger::Period::Month, m_ranges.month.from, m_ranges.month.to));
        // The month's rows hold today's as well, so one pair of calls serves both ranges. A single
        // day never covers a whole month, so today's figure comes from the day rows alone.
        const QHash<QString, double> today = bestEnergyWh(m_ranges.today, figures);
        const QHash<QString, double> month = bestEnergyWh(m_ranges.month, figures);
        for (DeviceOverview &device : m_devices) {
            if (!device.metered)
                continue;
            device.todayWh = figureOf(today, device.ain);
            device.monthWh = figureOf(month, device.ain);
        }
        return atEnd();
    }
    // m_next moves on before the ledger is asked, so a failing device is passed over and readAll()
    // still ends.
    DeviceOverview &device = m_devices[m_next++];
    // A reading stamped in the current second counts as of the last day too.
    QList<LedgerReading> readings =
        take(m_ledger.readings(device.ain, m_ranges.powerFrom, m_ranges.powerTo + 1));
    const auto newest = std::find_if(readings.crbegin(), readings.crend(), holdsValue);
    if (newest != readings.crend()) {
        device.last = *newest;
    } else if (const std::optional<qint64> polled = take(m_ledger.lastPolledTime(device.ain))) {
        // Older than a day: the newest polled reading, whether it holds values or not.
        const QList<LedgerReading> older = take(m_ledger.readings(device.ain, *polled, *polled + 1));
        if (!older.isEmpty())
            device.last = older.constLast();
    }
    device.power = powerSeriesFromReadings(readings);
    // powerSeriesFromReadings() takes these from the first reading and leaves them blank without
    // one, so they are set again.
    device.power.ain = device.ain;
    device.power.name = device.name;
    return atEnd();
}

void DeviceOverviewReader::readAll()
{
    while (!step()) {
    }
}

// Walks the points once and gathers one column at a time. With from 0, to 100 and 10 columns the
// width is 10: a key of 37 falls in column 3, which is keyed at 35.
PowerSeries powerColumns(const PowerSeries &series, qint64 from, qint64 to, int columns)
{
    PowerSeries result;
    result.ain = series.ain;
    result.name = series.name;
    if (columns <= 0 || to <= from)
        return result;
    const double width = double(to - from) / columns;
    int column = -1;
    double sum = 0;
    int count = 0;
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    bool breakPending = false;
    // Writes the gathered column and resets the sums. It does nothing when no point was gathered,
    // so it can be called at each break, column change and at the end.
    const auto flush = [&] {
        if (count == 0)
            return;
        // A break before the first point is dropped, and several in a row become one.
        if (breakPending && !result.keys.isEmpty()) {
            // Keyed between the points on either side, even when both lie in one column.
            const double gap = std::max(result.keys.constLast(), from + column * width);
            result.keys << gap;
            result.mean << qQNaN();
            result.minimum << qQNaN();
            result.maximum << qQNaN();
        }
        breakPending = false;
        result.keys << from + (column + 0.5) * width;
        result.mean << sum / count;
        result.minimum << low;
        result.maximum << high;
        sum = 0;
        count = 0;
        low = std::numeric_limits<double>::infinity();
        high = -std::numeric_limits<double>::infinity();
    };
    for (int i = 0; i < series.keys.size(); ++i) {
        const double key = series.keys.at(i);
        const double mean = series.mean.at(i);
        if (std::isnan(mean)) {
            // The break goes between the points before and after it, whatever their columns.
            flush();
            breakPending = true;
            continue;
        }
        if (key < from || key >= to)
            continue;
        // The clamp catches a key just below `to` whose division rounds up to `columns`.
        const int at = std::clamp(int((key - from) / width), 0, columns - 1);
        if (at != column) {
            flush();
            column = at;
        }
        sum += mean;
        ++count;
        // A point without its own minimum or maximum counts with its mean, as NaN would upset the
        // comparison.
        low = std::min(low, std::isnan(series.minimum.at(i)) ? mean : series.minimum.at(i));
        high = std::max(high, std::isnan(series.maximum.at(i)) ? mean : series.maximum.at(i));
    }
    // The last column has no following point to trigger its flush.
    flush();
    return result;
}

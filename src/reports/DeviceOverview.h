#pragma once

#include "core/DeviceRecords.h"
#include "database/EnergyLedger.h"
#include "reports/EnergyReport.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

// The figures of the Overview page, without any widget: per recorded device its newest reading,
// today's and this month's energy (the same figures the Energy window shows for those ranges) and
// its power over the last day.

// A device the overview shows.
struct OverviewDevice
{
    QString ain;
    QString name;
    // It counts energy; a device whose functions are not known yet is taken to.
    bool metered = true;
};

// The devices ticked for recording, in the order of the settings.
QList<OverviewDevice> overviewDevices(const FritzDeviceList &configured);

// What "today", "this month" and "the last day" are at a moment in the ledger's calendar.
struct OverviewRanges
{
    DateRange today;
    DateRange month;      // the whole month, as the Energy window's "This month"
    qint64 powerFrom = 0; // Unix seconds: a day before the moment
    qint64 powerTo = 0;   // the moment
};
OverviewRanges overviewRanges(const QDateTime &now, const QTimeZone &zone);

struct DeviceOverview
{
    QString ain;
    QString name;
    bool metered = true;
    // The newest reading of the last day that holds a value (an absent device's rows hold none),
    // polled or imported; else the newest polled one, if older; empty when the ledger holds none.
    std::optional<LedgerReading> last;
    // Empty where the ledger holds no figure of the device for the range: no energy is no 0 kWh.
    std::optional<double> todayWh;
    std::optional<double> monthWh;
    // The readings of the last day (powerSeriesFromReadings).
    PowerSeries power;

    std::optional<double> powerW() const;
    std::optional<double> celsius() const;
    // Seconds from the newest reading to `now`; empty without a reading.
    std::optional<qint64> ageSeconds(qint64 now) const;
};

// Reads the overview of the devices from the ledger one call at a time, so that a window can read
// it in slices: step() makes one call and says whether the read has ended. A failed call leaves
// the figures it would have given empty and the read goes on; errorString() says what failed. A
// file without the ledger's tables gives empty figures without a failure.
class DeviceOverviewReader
{
public:
    // The ledger is not owned and outlives the reader.
    DeviceOverviewReader(EnergyLedger &ledger, const QList<OverviewDevice> &devices, const QDateTime &now);

    bool step();
    bool atEnd() const;
    // Runs the remaining steps.
    void readAll();

    const OverviewRanges &ranges() const { return m_ranges; }
    const QList<DeviceOverview> &devices() const { return m_devices; }
    QString errorString() const { return m_error; }

private:
    // The value of a ledger call; the first failure is kept for errorString().
    template<typename T>
    T take(Result<T> result);

    EnergyLedger &m_ledger;
    OverviewRanges m_ranges;
    QList<DeviceOverview> m_devices;
    int m_next = -1; // -1: the energy figures are still to be read; then the device to read next
    QString m_error;
};

// The power series in `columns` equal columns of [from, to) (one per pixel of a sparkline): per
// column that holds points, its mean, lowest and highest power keyed in its middle. Only a break
// of the series (NaN) breaks the result; a column without points between two points is bridged.
PowerSeries powerColumns(const PowerSeries &series, qint64 from, qint64 to, int columns);

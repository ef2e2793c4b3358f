#pragma once

#include "core/Errors.h"
#include "core/Money.h"
#include "database/EnergyLedger.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <QTimeZone>

#include <functional>
#include <optional>

// What a device draws when idle: a low percentile of its power readings at night (when next to
// nothing runs on purpose) over the last days, and what that costs in a year. For a house meter
// the same figure is the house's base load.

struct StandbyRules
{
    int percentile = 10;   // of the night readings, nearest rank
    int nightFromHour = 0; // local hours [from, to)
    int nightToHour = 5;
    int days = 30; // before `now`
};

struct StandbyDevice
{
    QString ain;
    QString name;
    QString productName; // empty where unknown
};

struct DeviceStandby
{
    QString ain;
    QString name;
    bool houseMeter = false;
    int nightReadings = 0;
    std::optional<qint64> standbyMw; // empty without night readings
    std::optional<qint64> yearWh;    // the standby power for 8760 hours, rounded
    std::optional<Money> yearCost;   // empty without a figure or a price
};

// A FRITZ!Smart Energy 250 reads the house's meter; its AIN ends in "-1". A product not known (the
// settings do not keep it) is taken as that one where the AIN fits.
bool isHouseMeter(const QString &ain, const QString &productName);

// The nearest-rank percentile of the values (any order); empty for none.
std::optional<qint64> lowPercentile(QList<qint64> values, int percentile);

// The cost of the watt-hours used between two moments (Unix seconds), as for a run.
using StandbyCost = std::function<Money(qint64 fromTime, qint64 toTime, qint64 wattHours)>;

// Each device's standby from the ledger's readings (polled and imported) of the `rules.days` days
// before `now` whose local time in `zone` is at night; in the order given. A year's cost is asked
// of `cost` for the year before `now`.
Result<QList<DeviceStandby>> ledgerStandby(EnergyLedger &ledger, const QList<StandbyDevice> &devices,
                                           qint64 now, const QTimeZone &zone,
                                           const StandbyRules &rules = StandbyRules(),
                                           const StandbyCost &cost = StandbyCost());

// "ain,name,house_meter,night_readings,standby_w,year_kwh,year_cost": power in W with two decimals,
// energy in kWh with three; empty cells where there is no figure.
QString standbyCsv(const QList<DeviceStandby> &rows);

#pragma once

// A house in Berlin from Monday 10 to Wednesday 12 June 2024, read every 15 minutes: a FRITZ!Smart
// Energy 250 on the house meter (import at night, export around noon), a balcony system feeding in
// through an outlet, a fridge and a washer. Shared by the household tab's test and its picture.

#include "core/DeviceRecords.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "settings/Settings.h"

#include <algorithm>
#include <QDateTime>
#include <QTimeZone>

namespace household {

inline const QString MeterImport = QStringLiteral("15282 1234567-1");
inline const QString MeterExport = QStringLiteral("15282 1234567-2");
inline const QString Balcony = QStringLiteral("08761 0000100");
inline const QString Fridge = QStringLiteral("08761 0000434");
inline const QString Washer = QStringLiteral("08761 0000435");
constexpr int Days = 3;

inline QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

inline QDate firstDay()
{
    return QDate(2024, 6, 10);
}

// Watt-hours in hour `hour` (0..23) of day `day` (0..Days-1). What no outlet measures (lights, the
// oven) is 350 Wh an hour at night and 100 by day; the meter sees the house's use less the sun's
// output, so that every hour balances. The third day is cloudy.
inline qint64 productionWh(int day, int hour)
{
    return hour >= 8 && hour < 18 ? (day < 2 ? 400 : 100) : 0;
}
inline qint64 fridgeWh(int, int)
{
    return 50;
}
inline qint64 washerWh(int day, int hour)
{
    return day == 1 && hour == 19 ? 600 : 0;
}
inline qint64 untrackedWh(int, int hour)
{
    return hour < 7 || hour >= 22 ? 350 : 100;
}
inline qint64 netWh(int day, int hour)
{
    return fridgeWh(day, hour) + washerWh(day, hour) + untrackedWh(day, hour) - productionWh(day, hour);
}
inline qint64 importWh(int day, int hour)
{
    return std::max<qint64>(0, netWh(day, hour));
}
inline qint64 exportWh(int day, int hour)
{
    return std::max<qint64>(0, -netWh(day, hour));
}

// The devices as the settings hold them: the 250 a meter by its kind, the balcony set as generator.
inline FritzDeviceList devices()
{
    const auto device = [](const QString &ain, const QString &name, qint32 mask) {
        FritzDevice d;
        d.ain = ain;
        d.Name = name;
        d.FunctionBitMask = mask;
        d.FunctionBits = decodeFunctionBits(mask);
        d.PollActive = true;
        return d;
    };
    FritzDevice balcony = device(Balcony, QStringLiteral("Balcony"), 35712);
    balcony.role = DeviceRole::Generator;
    return {device(MeterImport, QStringLiteral("House meter"), 130), balcony,
            device(Fridge, QStringLiteral("Fridge"), 35712), device(Washer, QStringLiteral("Washer"), 35712)};
}

// Readings every 15 minutes; each hour's energy falls into its last quarter, so that hours and days
// hold whole watt-hours.
inline bool fill(EnergyLedger &ledger)
{
    ledger.setTimeZone(berlin());
    const qint64 start = firstDay().startOfDay(berlin()).toSecsSinceEpoch();
    struct Series
    {
        QString ain;
        QString name;
        qint64 (*wh)(int, int);
        qint64 counter;
    };
    QList<Series> series{{MeterImport, QStringLiteral("House meter"), importWh, 19025000},
                         {MeterExport, QStringLiteral("House meter, export"), exportWh, 4000},
                         {Balcony, QStringLiteral("Balcony"), productionWh, 120},
                         {Fridge, QStringLiteral("Fridge"), fridgeWh, 1000},
                         {Washer, QStringLiteral("Washer"), washerWh, 2000}};
    QList<LedgerReading> readings;
    for (int quarter = 0; quarter <= Days * 96; ++quarter) {
        const int day = quarter / 96;
        const int hour = (quarter / 4) % 24;
        for (Series &s : series) {
            LedgerReading r;
            r.ain = s.ain;
            r.name = s.name;
            r.time = start + qint64(quarter) * 900;
            r.energyWh = s.counter;
            readings << r;
            if (day < Days && quarter % 4 == 3)
                s.counter += s.wh(day, hour);
        }
    }
    return bool(ledger.addReadings(readings));
}

} // namespace household

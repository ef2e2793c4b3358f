#pragma once

#include "core/Errors.h"
#include "core/Money.h"
#include "database/EnergyLedger.h"
#include "reports/Tariff.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <map>

// The quarter hours of energy of several devices summed per quarter: what every tariff is costed on.
using QuarterEnergy = std::map<qint64, qint64>; // milliwatt-hours by the quarter's start (Unix seconds)

// The ledger's quarters of the devices (by AIN; empty: every device) starting in [fromTime, toTime).
Result<QuarterEnergy> loadQuarterEnergy(EnergyLedger &ledger, qint64 fromTime, qint64 toTime,
                                        const QStringList &ains = {});
QList<LedgerQuarter> toQuarters(const QuarterEnergy &energy);

// The cost of the same energy under one tariff.
struct TariffComparisonRow
{
    QString tariff; // its name
    qint64 milliWh = 0;
    Money cost;
    Money difference; // cost less the first tariff's: below zero is cheaper
    int unpricedSlots = 0;
};

// Each tariff on the same quarters, in the order given; the first is the one compared against.
QList<TariffComparisonRow> compareTariffs(const QList<TariffSchedule> &tariffs, const QuarterEnergy &energy);

// The local days [from, to] as Unix seconds [start, end) in a zone.
QPair<qint64, qint64> localDaySpan(const QDate &from, const QDate &to, const QTimeZone &zone);

// What a month or year costs so far and where it will end.
struct CostProjection
{
    enum class Basis
    {
        None,       // nothing to project from: the projection is what it cost so far
        LastYear,   // the rest of the period as it went a year before
        Last30Days, // the rest of the period at the rate of the last 30 days
    };
    QDate from, to; // the period, local days inclusive
    Money soFar;
    Money projected;
    Basis basis = Basis::None;
};

struct YearAhead
{
    CostProjection month;
    CostProjection year;
};

// This month's and this year's cost under the tariff up to `now`, projected to their ends: from the
// rest of the period a year before where the ledger holds it (energy in its first and its last day),
// priced as a year later; else at the rate of the last 30 days; else not at all.
Result<YearAhead> projectCosts(EnergyLedger &ledger, const TariffSchedule &tariff, qint64 now,
                               const QStringList &ains = {});

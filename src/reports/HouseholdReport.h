#pragma once

#include "core/DeviceRole.h"
#include "core/Money.h"
#include "database/EnergyLedger.h"

#include <QDateTime>
#include <QFlags>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <QTimeZone>

// The household's view of the ledger: what came from the grid and went into it, what the solar
// system produced and how much of it the house used itself, what the outlets used and what no
// outlet measured. Built from the same energy per period as the Energy window, so both agree.

enum class HouseholdSpan
{
    Hour,
    Day,
    Month,
    Year
};

// One series' energy in one period.
struct SeriesEnergy
{
    QDateTime start; // of the period, in the ledger's zone
    QString ain;
    double energyWh = 0;
};

// The ledger's days or months as series energy; with `years` the months are summed into their years.
QList<SeriesEnergy> seriesEnergy(const QList<LedgerEnergy> &energy, const QTimeZone &zone,
                                 bool years = false);
// One series' hourly aggregates as series energy.
QList<SeriesEnergy> seriesEnergy(const QString &ain, const QList<LedgerHour> &hours, const QTimeZone &zone);

// Why a figure of a period is not what the plain sum would give.
enum class HouseholdNote
{
    // No house meter counted in this period: import, export, self-consumption and the untracked
    // rest are unknown.
    NoMeter = 0x1,
    // The outlets counted more than the meter and the generators account for (a meter that counts
    // whole kWh steps only now and then): the untracked rest is shown as 0.
    OutletsAboveMeter = 0x2,
    // The meter counted more export than the generators produced (a generator that is not
    // recorded): self-consumption is shown as 0.
    ExportAboveProduction = 0x4,
};
Q_DECLARE_FLAGS(HouseholdNotes, HouseholdNote)
Q_DECLARE_OPERATORS_FOR_FLAGS(HouseholdNotes)

// Whole watt-hours, so that the columns add up exactly.
struct HouseholdPeriod
{
    QDateTime start;
    bool metered = false; // a house meter counted in it: import, export, self-consumed, untracked hold
    qint64 importWh = 0;
    qint64 exportWh = 0;
    qint64 productionWh = 0;
    qint64 selfConsumedWh = 0; // production - export, never below 0
    qint64 outletsWh = 0;
    // import + production - export - outlets, never below 0; where the export exceeds the production
    // (ExportAboveProduction) import + 0 - outlets, as no use of the house is taken from the export.
    qint64 untrackedWh = 0;
    HouseholdNotes notes;
};

struct HouseholdView
{
    HouseholdSpan span = HouseholdSpan::Day;
    QList<HouseholdPeriod> periods; // oldest first; only periods the ledger holds something of
    // The sums of the periods' figures as shown (self-consumed and untracked of metered periods);
    // its notes are all the periods' notes together.
    HouseholdPeriod total;
};

// Sorts each series' energy into import, export, production and outlets by its role and sums it per
// period.
HouseholdView buildHousehold(const QList<SeriesEnergy> &energy, const SeriesRoles &roles, HouseholdSpan span);

// The cost of a period's import at pricePerKWh, and what its export earns at feedInPerKWh.
struct HouseholdCost
{
    Money importCost;
    Money exportCredit;
    Money net() const { return importCost - exportCredit; }
};
HouseholdCost householdCost(const HouseholdPeriod &period, Money pricePerKWh, Money feedInPerKWh);

// The period as scripts and tables read it: "2024-03-30 14:00", "2024-03-30", "2024-03", "2024".
QString householdPeriodText(HouseholdSpan span, const QDateTime &start);

// `wattrove-recorder --energy day|month --house`: the header
// "period,import_wh,export_wh,production_wh,self_consumed_wh,outlets_wh,untracked_wh", then a row per
// period; a figure that needs the meter is empty in a period without one.
QString householdCsv(const HouseholdView &view);

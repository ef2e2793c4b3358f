/*
 * Turns ledger energy into the household's balance per period. Both seriesEnergy overloads bring
 * rows to one shape, a start moment, a series and its watt-hours; buildHousehold groups them by
 * that moment and by role, rounds, and derives self-consumption and the untracked rest.
 * householdCost and householdCsv work on the finished periods and rely on the metered flag,
 * without which the meter's figures are unknown rather than zero.
 */
#include "reports/HouseholdReport.h"

#include "reports/CsvWriter.h"

#include <QMap>

QList<SeriesEnergy> seriesEnergy(const QList<LedgerEnergy> &energy, const QTimeZone &zone, bool years)
{
    QList<SeriesEnergy> out;
    out.reserve(energy.size());
    for (const LedgerEnergy &row : energy) {
        // With years, the months stay separate rows that share 1 January as their start;
        // buildHousehold adds them up because equal starts share a key.
        const QDate day = years ? QDate(row.period.year(), 1, 1) : row.period;
        out.append({day.startOfDay(zone), row.ain, row.energyWh});
    }
    return out;
}

QList<SeriesEnergy> seriesEnergy(const QString &ain, const QList<LedgerHour> &hours, const QTimeZone &zone)
{
    QList<SeriesEnergy> out;
    out.reserve(hours.size());
    for (const LedgerHour &hour : hours)
        out.append({QDateTime::fromSecsSinceEpoch(hour.hourStart, zone), ain, hour.energyWh});
    return out;
}

HouseholdView buildHousehold(const QList<SeriesEnergy> &energy, const SeriesRoles &roles, HouseholdSpan span)
{
    struct Sums
    {
        QDateTime start;
        bool metered = false;
        double importWh = 0, exportWh = 0, productionWh = 0, outletsWh = 0;
    };
    // Keyed by the instant, so that a year summed from its months is one period.
    QMap<qint64, Sums> periods;
    for (const SeriesEnergy &row : energy) {
        // The first row for a start creates a zeroed entry, and the map's key order later yields
        // the periods oldest first.
        Sums &sums = periods[row.start.toSecsSinceEpoch()];
        sums.start = row.start;
        switch (roles.kindOf(row.ain)) {
        case SeriesKind::Import:
            // Set by the row's presence, not its amount: a meter that counted 0 Wh still makes the
            // period metered.
            sums.metered = true;
            sums.importWh += row.energyWh;
            break;
        case SeriesKind::Export:
            sums.metered = true;
            sums.exportWh += row.energyWh;
            break;
        case SeriesKind::Production:
            sums.productionWh += row.energyWh;
            break;
        case SeriesKind::Outlet:
            sums.outletsWh += row.energyWh;
            break;
        }
    }

    HouseholdView view;
    view.span = span;
    HouseholdPeriod &total = view.total;
    for (const Sums &sums : std::as_const(periods)) {
        HouseholdPeriod p;
        p.start = sums.start;
        p.metered = sums.metered;
        // Rounding comes before the subtractions, so the derived columns match the shown whole
        // numbers exactly.
        p.productionWh = qRound64(sums.productionWh);
        p.outletsWh = qRound64(sums.outletsWh);
        if (p.metered) {
            p.importWh = qRound64(sums.importWh);
            p.exportWh = qRound64(sums.exportWh);
            // With import 1000, export 3000, production 5000 and outlets 1800 this gives 2000
            // self-consumed and 1200 untracked.
            p.selfConsumedWh = p.productionWh - p.exportWh;
            if (p.selfConsumedWh < 0) {
                // With import 2000, export 500, production 0 and outlets 800 the clamp to 0 leaves
                // 1200 untracked; the raw -500 would have made it 700.
                p.selfConsumedWh = 0;
                p.notes |= HouseholdNote::ExportAboveProduction;
            }
            // import + production - export - outlets; where the export exceeds the production, the
            // part of it that no recorded generator produced is not taken from the house's use.
            p.untrackedWh = p.importWh + p.selfConsumedWh - p.outletsWh;
            if (p.untrackedWh < 0) {
                p.untrackedWh = 0;
                p.notes |= HouseholdNote::OutletsAboveMeter;
            }
        } else {
            p.notes |= HouseholdNote::NoMeter;
        }
        view.periods.append(p);

        if (!total.start.isValid())
            total.start = p.start;
        total.metered = total.metered || p.metered;
        // The totals add the clamped figures instead of deriving them anew. Periods without a
        // meter add 0 here, yet their production and outlets still count, so the total's own
        // columns need not balance.
        total.importWh += p.importWh;
        total.exportWh += p.exportWh;
        total.productionWh += p.productionWh;
        total.selfConsumedWh += p.selfConsumedWh;
        total.outletsWh += p.outletsWh;
        total.untrackedWh += p.untrackedWh;
        total.notes |= p.notes;
    }
    return view;
}

HouseholdCost householdCost(const HouseholdPeriod &period, Money pricePerKWh, Money feedInPerKWh)
{
    HouseholdCost cost;
    if (period.metered) {
        cost.importCost = costOfEnergy(period.importWh, pricePerKWh);
        cost.exportCredit = costOfEnergy(period.exportWh, feedInPerKWh);
    }
    return cost;
}

QString householdPeriodText(HouseholdSpan span, const QDateTime &start)
{
    switch (span) {
    case HouseholdSpan::Hour:
        return start.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    case HouseholdSpan::Day:
        return start.date().toString(QStringLiteral("yyyy-MM-dd"));
    case HouseholdSpan::Month:
        return start.date().toString(QStringLiteral("yyyy-MM"));
    case HouseholdSpan::Year:
        break;
    }
    return start.date().toString(QStringLiteral("yyyy"));
}

QString householdCsv(const HouseholdView &view)
{
    CsvWriter csv(CsvFormat{QLatin1Char(','), QLocale::c()});
    for (const char *caption : {"period", "import_wh", "export_wh", "production_wh", "self_consumed_wh",
                                "outlets_wh", "untracked_wh"})
        csv.text(QLatin1String(caption));
    csv.endRow();
    for (const HouseholdPeriod &p : view.periods) {
        // An empty cell keeps an unknown figure apart from a measured 0.
        const auto metered = [&](qint64 wh) -> CsvWriter & {
            return p.metered ? csv.number(wh) : csv.empty();
        };
        csv.text(householdPeriodText(view.span, p.start));
        metered(p.importWh);
        metered(p.exportWh);
        csv.number(p.productionWh);
        metered(p.selfConsumedWh);
        csv.number(p.outletsWh);
        metered(p.untrackedWh);
        csv.endRow();
    }
    return csv.toString();
}

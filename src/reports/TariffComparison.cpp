/*
 * Sums the ledger's energy per quarter hour, costs it under tariffs and estimates what the running
 * month and year will come to. Ledger reads go through loadQuarterEnergy, whose map toQuarters
 * flattens in time order for TariffSchedule::cost. compareTariffs costs one such list under
 * several tariffs; projectCosts runs project once for the month and once for the year. A ledger
 * error is returned at once, without a partial result.
 */
#include "reports/TariffComparison.h"

#include <QDateTime>

Result<QuarterEnergy> loadQuarterEnergy(EnergyLedger &ledger, qint64 fromTime, qint64 toTime,
                                        const QStringList &ains)
{
    QStringList chosen = ains;
    if (chosen.isEmpty()) {
        Result<QList<LedgerDevice>> devices = ledger.devices();
        if (!devices)
            return devices.error();
        for (const LedgerDevice &device : devices.value())
            chosen.append(device.ain);
    }
    QuarterEnergy energy;
    for (const QString &ain : std::as_const(chosen)) {
        Result<QList<LedgerQuarter>> quarters = ledger.quarters(ain, fromTime, toTime);
        if (!quarters)
            return quarters.error();
        // A start not yet in the map begins at 0, so devices add up: 120 and 80 mWh in one quarter
        // give 200. An AIN listed twice counts twice.
        for (const LedgerQuarter &quarter : quarters.value())
            energy[quarter.start] += quarter.milliWh;
    }
    return energy;
}

QList<LedgerQuarter> toQuarters(const QuarterEnergy &energy)
{
    QList<LedgerQuarter> quarters;
    quarters.reserve(qsizetype(energy.size()));
    for (const auto &[start, milliWh] : energy)
        quarters.append({start, milliWh});
    return quarters;
}

QList<TariffComparisonRow> compareTariffs(const QList<TariffSchedule> &tariffs, const QuarterEnergy &energy)
{
    const QList<LedgerQuarter> quarters = toQuarters(energy);
    QList<TariffComparisonRow> rows;
    for (const TariffSchedule &tariff : tariffs) {
        const TariffCost cost = tariff.cost(quarters);
        TariffComparisonRow row;
        row.tariff = tariff.name();
        row.milliWh = cost.milliWh;
        row.cost = cost.cost;
        row.unpricedSlots = cost.unpricedSlots;
        // The first row gets zero because rows is still empty; with costs of 12.00 and 10.50 the
        // second row shows -1.50.
        row.difference = rows.isEmpty() ? Money() : cost.cost - rows.first().cost;
        rows.append(row);
    }
    return rows;
}

QPair<qint64, qint64> localDaySpan(const QDate &from, const QDate &to, const QTimeZone &zone)
{
    // Ending at the start of the day after `to`, instead of adding 86400 seconds, keeps days of 23
    // or 25 hours at a clock change whole.
    return {from.startOfDay(zone).toSecsSinceEpoch(), to.addDays(1).startOfDay(zone).toSecsSinceEpoch()};
}

namespace {

Result<CostProjection> project(EnergyLedger &ledger, const TariffSchedule &tariff, qint64 now,
                               const QDate &from, const QDate &to, const QStringList &ains)
{
    const QTimeZone zone = tariff.timeZone();
    CostProjection projection;
    projection.from = from;
    projection.to = to;
    const auto [start, end] = localDaySpan(from, to, zone);
    Result<QuarterEnergy> soFar = loadQuarterEnergy(ledger, start, now, ains);
    if (!soFar)
        return soFar.error();
    projection.soFar = tariff.cost(toQuarters(soFar.value())).cost;
    projection.projected = projection.soFar;
    if (now >= end)
        return projection;

    // The same moment a year before, and the end of the period then.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(now, zone);
    const qint64 lastYearFrom = QDateTime(local.date().addYears(-1), local.time(), zone).toSecsSinceEpoch();
    const qint64 lastYearTo = localDaySpan(from.addYears(-1), to.addYears(-1), zone).second;
    Result<QuarterEnergy> lastYear = loadQuarterEnergy(ledger, lastYearFrom, lastYearTo, ains);
    if (!lastYear)
        return lastYear.error();
    const QuarterEnergy &before = lastYear.value();
    const qint64 day = 86400;
    // A ledger that begins halfway through last year's rest fails the first test; its sum would
    // make the projection too low. The empty check comes first because begin() and rbegin() must
    // not be read on an empty map.
    const bool covered = !before.empty() && before.begin()->first < lastYearFrom + day &&
                         before.rbegin()->first >= lastYearTo - day;
    if (covered) {
        // Priced as a year later: this year's prices for last year's use.
        const qint64 shift = now - lastYearFrom;
        QList<LedgerQuarter> shifted;
        shifted.reserve(qsizetype(before.size()));
        // The shift maps lastYearFrom onto `now`: a quarter starting 900 seconds after the one is
        // priced at 900 seconds after the other, so nothing overlaps soFar.
        for (const auto &[quarterStart, milliWh] : before)
            shifted.append({quarterStart + shift, milliWh});
        projection.projected = projection.soFar + tariff.cost(shifted).cost;
        projection.basis = CostProjection::Basis::LastYear;
        return projection;
    }
    const qint64 window = 30 * day;
    Result<QuarterEnergy> recent = loadQuarterEnergy(ledger, now - window, now, ains);
    if (!recent)
        return recent.error();
    if (recent.value().empty())
        return projection;
    const Money rate = tariff.cost(toQuarters(recent.value())).cost;
    // `rate` is the cost of the whole window: 30.00 with 10 days left adds 10.00. The product is
    // formed in 128 bits so that it cannot overflow before the division.
    projection.projected =
        projection.soFar + Money::fromUnits(qint64(__int128(rate.units) * (end - now) / window));
    projection.basis = CostProjection::Basis::Last30Days;
    return projection;
}

} // namespace

Result<YearAhead> projectCosts(EnergyLedger &ledger, const TariffSchedule &tariff, qint64 now,
                               const QStringList &ains)
{
    const QDate today = QDateTime::fromSecsSinceEpoch(now, tariff.timeZone()).date();
    const QDate monthStart(today.year(), today.month(), 1);
    // A month on and a day back gives the last day: 2024-02-01, 2024-03-01, 2024-02-29. Month and
    // year each choose their own basis, so the two can differ.
    Result<CostProjection> month =
        project(ledger, tariff, now, monthStart, monthStart.addMonths(1).addDays(-1), ains);
    if (!month)
        return month.error();
    Result<CostProjection> year =
        project(ledger, tariff, now, QDate(today.year(), 1, 1), QDate(today.year(), 12, 31), ains);
    if (!year)
        return year.error();
    return YearAhead{month.value(), year.value()};
}

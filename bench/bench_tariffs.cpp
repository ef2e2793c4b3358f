// Costing a year of 20 devices' quarter hours (35,040 each, 700,800 in all) under a dynamic tariff of
// 15-minute prices, a time-of-use tariff and a fixed price; and the comparison of the three on the
// devices' summed quarters, as the Compare tariffs page and --compare-tariffs run it. The energy is
// in memory: what is measured is the costing, not the ledger's read.
#include "BenchSupport.h"

#include "reports/Tariff.h"
#include "reports/TariffComparison.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Makes its prices, schedules and energies by fixed arithmetic before a timer starts, so every
// round costs the same input. Each round times the three schedules over all devices, then one
// comparison on the summed energy, and keeps the durations in milliseconds for the medians printed
// at the end. The costs also run into a check sum that is printed and decides the exit code, which
// keeps the work from being optimised away. median sorts its own copy, takes the upper middle
// value of an even count and gives 0 for none.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.at(v.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool smoke = bench::smokeRun();
    const QTimeZone berlin("Europe/Berlin");
    const qint64 start = QDate(2025, 1, 1).startOfDay(berlin).toSecsSinceEpoch();
    // The end is exclusive, and both ends are local midnights in Berlin. A smoke run spans seven
    // days, which is 7 * 96 = 672 quarters per device.
    const qint64 end = (smoke ? QDate(2025, 1, 8) : QDate(2026, 1, 1)).startOfDay(berlin).toSecsSinceEpoch();
    const int devices = 20;
    const int runs = smoke ? 1 : 9;

    QList<DynamicPrice> prices;
    // The remainder lies in 0 to 2499, so prices run from 1500 to 3999 units. 7919 shares no
    // factor with 2500, so 2500 successive quarters all get different prices.
    for (qint64 t = start; t < end; t += 900)
        prices.append({t, Money::fromUnits(1500 + (t / 900 * 7919) % 2500)});
    TariffSchedule dynamic(QStringLiteral("Dynamic"), TariffSchedule::Kind::Dynamic,
                           {TariffPrice{QDate(), Money::fromUnits(3000), {}}});
    dynamic.setTimeZone(berlin);
    dynamic.setDynamicPrices(prices, 900);
    TariffSchedule night(
        QStringLiteral("Night"), TariffSchedule::Kind::TimeOfUse,
        {TariffPrice{QDate(),
                     Money::fromUnits(3200),
                     {*TariffPeriod::fromText(QStringLiteral("Night|Mo-Su|22:00-06:00|0.21")),
                      *TariffPeriod::fromText(QStringLiteral("Peak|Mo-Fr|17:00-20:00|0.41"))}}});
    night.setTimeZone(berlin);
    // The second price begins in July, so a full run crosses a change of price, while a smoke run
    // ends before it.
    TariffSchedule fixed(QStringLiteral("Fixed"), TariffSchedule::Kind::Fixed,
                         {TariffPrice{QDate(), Money::fromUnits(3100), {}},
                          TariffPrice{QDate(2025, 7, 1), Money::fromUnits(3300), {}}});
    fixed.setTimeZone(berlin);

    std::vector<QList<LedgerQuarter>> quarters(devices);
    QuarterEnergy summed;
    for (int d = 0; d < devices; ++d) {
        for (qint64 t = start; t < end; t += 900) {
            // Values run from 1000 to 40999. The factor d + 13 gives each device its own series:
            // one step of t adds 13 for device 0 and 32 for device 19, before the remainder.
            const qint64 milliWh = 1000 + (t / 900 * (d + 13)) % 40000;
            quarters[d].append({t, milliWh});
            summed[t] += milliWh;
        }
    }
    // The first device's count stands for all, because each device gets the same quarters.
    const qint64 count = qint64(quarters.front().size()) * devices;

    std::vector<double> perDevice[3];
    std::vector<double> comparison;
    Money check;
    const TariffSchedule *tariffs[] = {&dynamic, &night, &fixed};
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 3; ++k) {
            // One timing covers all the devices together, so the medians are per schedule, not per
            // device.
            QElapsedTimer timer;
            timer.start();
            for (int d = 0; d < devices; ++d)
                check += tariffs[k]->cost(quarters[d]).cost;
            perDevice[k].push_back(timer.nsecsElapsed() / 1e6);
        }
        QElapsedTimer timer;
        timer.start();
        // The list of schedules is built inside the timed span, so building it counts towards the
        // comparison.
        const QList<TariffComparisonRow> rows = compareTariffs({dynamic, night, fixed}, summed);
        comparison.push_back(timer.nsecsElapsed() / 1e6);
        check += rows.first().cost;
    }
    std::printf("quarter hours costed per tariff: %lld (%d devices)\n", static_cast<long long>(count),
                devices);
    std::printf("dynamic (15-minute prices), every device: %.1f ms (median of %d)\n", median(perDevice[0]),
                runs);
    std::printf("time of use (night, peak), every device: %.1f ms\n", median(perDevice[1]));
    std::printf("fixed with a change of price, every device: %.1f ms\n", median(perDevice[2]));
    std::printf("comparison of the three on the summed quarters: %.1f ms\n", median(comparison));
    std::printf("(check sum %s)\n", qPrintable(check.toDecimal()));
    return check.units == 0 ? 1 : 0;
}

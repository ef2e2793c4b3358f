// Appliance run detection over a year of one device's 10-second readings (3,153,600 of them): a washer
// plug idle at 1.5 W that runs a 40-minute wash (heating, the drum's turns with pauses, the spin) and
// an anti-crease tail every other day, its counter rising with the power. The goal is under 100 ms.
// The readings are made before the timing, so that only the detector is measured.

#include "BenchSupport.h"
#include "reports/ApplianceRuns.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct Year
{
    qint64 first = 1700000000;
    std::vector<qint32> powerMw;
    std::vector<qint64> energyWh;
    int washes = 0;
};

// mW of the washer plug `second` seconds into a day that has a wash starting at 10:00.
qint32 washerPower(qint64 second)
{
    const qint64 t = second - 10 * 3600;
    if (t < 0)
        return 1500;
    if (t < 900)
        return 2000000;
    if (t < 2100)
        return t % 30 < 20 ? 200000 : 3000;
    if (t < 2400)
        return 500000;
    if (t < 4200)
        return t % 300 < 20 ? 120000 : 500;
    return 1500;
}

const Year &year()
{
    static const Year data = [] {
        Year y;
        const qint64 days = bench::smokeRun() ? 14 : 365;
        const qint64 count = days * 8640;
        y.powerMw.reserve(size_t(count));
        y.energyWh.reserve(size_t(count));
        double energy = 10000;
        for (qint64 i = 0; i < count; ++i) {
            const qint64 day = i / 8640;
            const qint64 second = (i % 8640) * 10;
            const qint32 power = day % 2 == 0 ? washerPower(second) : 1500;
            y.powerMw.push_back(power);
            y.energyWh.push_back(qint64(energy));
            energy += double(power) / 1000.0 * 10.0 / 3600.0;
        }
        y.washes = int((days + 1) / 2);
        return y;
    }();
    return data;
}

void BM_DetectRunsYear(benchmark::State &state)
{
    const Year &y = year();
    const RunRules rules = defaultRunRules(ApplianceKind::WashingMachine);
    qsizetype found = 0;
    for (auto _ : state) {
        RunDetector detector(rules);
        const size_t n = y.powerMw.size();
        for (size_t i = 0; i < n; ++i)
            detector.add(y.first + qint64(i) * 10, y.powerMw[i], y.energyWh[i], false);
        detector.finish();
        const QList<ApplianceRun> runs = detector.takeRuns();
        found = runs.size();
        benchmark::DoNotOptimize(found);
    }
    if (found != y.washes)
        state.SkipWithError("the runs found are not the washes made");
    state.counters["readings"] = double(y.powerMw.size());
    state.counters["runs"] = double(found);
}
BENCHMARK(BM_DetectRunsYear)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

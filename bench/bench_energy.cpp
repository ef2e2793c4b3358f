// The Energy window on a year of 5-minute readings of 20 devices (bench/LedgerYear): 12 months of daily
// bars of all 20, a year of hourly power of one and of ten devices, and a zoomed day of ten devices'
// readings. For each: the time from the request to the drawn result, and the longest time the event
// loop could not react meanwhile (a 10 ms timer ticking beside the load, as bench_chart measures).

#include "BenchSupport.h"
#include "LedgerYear.h"

#include "core/Clock.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "settings/Settings.h"
#include "windows/ChartPlot.h"
#include "windows/EnergyWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct TickGaps
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastTick = -1;
    qint64 longest = 0;
    int ticks = 0;

    TickGaps()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (lastTick >= 0)
                longest = std::max(longest, now - lastTick);
            lastTick = now;
            ++ticks;
        });
        clock.start();
        timer.start();
    }

    void waitForTicks(int count)
    {
        const int target = ticks + count;
        while (ticks < target)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.at(v.size() / 2);
}

double maximum(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Runs `start` `runs` times; each run lasts until `done` was emitted and the window has nothing left
// to read, plus two ticks for the drawing it queued.
template<typename Signal>
void measure(const char *what, EnergyWindow &window, Signal done, const std::function<void()> &start, int runs,
             double goalMs)
{
    std::vector<double> loads;
    std::vector<double> gaps;
    for (int run = 0; run < runs; ++run) {
        TickGaps ticks;
        ticks.waitForTicks(2);
        bool finished = false;
        qint64 end = -1;
        const QMetaObject::Connection connection = QObject::connect(&window, done, [&] {
            finished = true;
            end = ticks.clock.nsecsElapsed();
        });
        const qint64 begin = ticks.clock.nsecsElapsed();
        start();
        while (!finished || window.isLoading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QObject::disconnect(connection);
        ticks.waitForTicks(2);
        loads.push_back((end - begin) / 1e6);
        gaps.push_back(ticks.longest / 1e6);
    }
    std::printf("%-44s load median %7.1f ms, max %7.1f ms (goal < %.0f ms); longest event-loop gap %5.1f ms\n",
                what, median(loads), maximum(loads), goalMs, maximum(gaps));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The one argument is the number of runs; anything else (a Google Benchmark flag) is refused
    // rather than read as one run.
    int runs = bench::smokeRun() ? 1 : 7;
    if (argc > 2 || (argc == 2 && (runs = QString::fromLocal8Bit(argv[1]).toInt()) < 1)) {
        std::fprintf(stderr, "usage: bench_energy [RUNS] (default 7)\n");
        return 2;
    }

    const bench::LedgerYear layout = bench::ledgerYear();
    EnergyDatabase db;
    if (!bench::openLedgerYear(db, layout))
        return 1;

    Settings settings;
    settings.PricePerKWh = QStringLiteral("0.32");
    const bench::LedgerYearClock clock(layout);
    EnergyWindow window(&db, &settings, nullptr);
    window.setClock(&clock);
    window.resize(1200, 820);
    window.show();
    window.reload();
    while (window.isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    QStringList all;
    QStringList ten;
    for (int i = 0; i < layout.devices; ++i) {
        all << bench::ledgerDeviceAin(i);
        if (i < 10)
            ten << bench::ledgerDeviceAin(i);
    }
    window.chooseDevices(all);
    window.setRangePreset(RangePreset::Last12Months);
    while (window.isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    measure("12 months of daily bars, 20 devices", window, &EnergyWindow::barsLoaded,
            [&] { window.setPeriod(EnergyPeriod::Day); }, runs, 100);
    window.setComparePrevious(true);
    measure("the same with the period before", window, &EnergyWindow::barsLoaded,
            [&] { window.setPeriod(EnergyPeriod::Day); }, runs, 100);
    window.setComparePrevious(false);

    window.chooseDevices({all.first()});
    window.showPowerTab();
    while (window.isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    measure("a year of hourly power, 1 device", window, &EnergyWindow::powerLoaded, [&] { window.loadPower(); },
            runs, 1000);
    window.chooseDevices(ten);
    while (window.isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    measure("a year of hourly power, 10 devices", window, &EnergyWindow::powerLoaded, [&] { window.loadPower(); },
            runs, 1000);

    {
        // The drawing alone, which the gaps above include.
        QElapsedTimer timer;
        timer.start();
        window.powerChart()->replot(QCustomPlot::rpImmediateRefresh);
        std::printf("%-44s %7.1f ms\n", "drawing a year of 10 devices once", timer.nsecsElapsed() / 1e6);
    }
    const qint64 dayStart =
        layout.firstDay.addDays(std::min(200, layout.days / 2)).startOfDay(layout.zone()).toSecsSinceEpoch();
    int zoom = 0;
    measure("zoomed to a day: readings of 10 devices", window, &EnergyWindow::rawLoaded,
            [&] {
                // Another day each run, so that every run reads.
                const qint64 from = dayStart + 86400 * (zoom++ % 30);
                window.zoomPower(from, from + 86400);
            },
            runs, 1000);
    return 0;
}

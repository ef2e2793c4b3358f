#pragma once

#include "core/Clock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <functional>

// Data and measuring helpers shared by the benchmark programs.
namespace bench {

// A smoke run (WATTROVE_BENCH_SMOKE set, as ctest runs every benchmark): the generated data sets are
// tiny and live in a temporary folder removed at exit, so that a run shows in seconds that each
// benchmark still works. Its figures mean nothing.
bool smokeRun();

// Folder where generated databases are kept between runs (WATTROVE_BENCH_DATA overrides it); a
// temporary folder of this process in a smoke run.
QString dataDir();

// A getdevicelistinfos answer of `count` entries (at most 240), shaped like the simulator's: outlets
// with energy meter and temperature, radiator thermostats, temperature sensors and now and then a
// thermostat group. Ids are 16 + index in their low eight bits, so every entry can be matched.
QByteArray deviceListXml(int count);

// A file of readings as the program writes them: one row per device every `stepSeconds`, the
// devices of one moment next to each other (as a cycle stores them), the last moment `last`.
// Device ids 16, 17, ...; the first of every three is an outlet whose power changes at almost
// every reading (the chart's worst case), the others a thermostat and a sensor.
struct ReadingsFile
{
    QString fileName; // inside dataDir()
    int devices = 10;
    qint64 readingsPerDevice = 0;
    int stepSeconds = 10;
    QDateTime last;

    qint64 rows() const { return readingsPerDevice * devices; }
};

// The files the benchmarks share: a quarter of 10-second readings of 10 devices (7.8 million
// rows) for the chart, and a million rows of the 50 devices of deviceListXml(50) for the cycle.
ReadingsFile quarterReadings();
ReadingsFile millionReadings();
// A year of 10-second readings of 3 devices (9.5 million rows) for the chart's longest span, its
// last moment that of quarterReadings().
ReadingsFile yearReadings();
// The chart's clock for quarterReadings(): the end of its last day.
QDateTime quarterNow();

// A clock standing still at quarterNow(), for the chart window.
class QuarterClock : public Clock
{
public:
    QDateTime now() const override { return quarterNow(); }
};

// Path of the file, generated first when missing (a half-written file is never reused). The table is
// "Energy" without an index, as older files have it; the program's first open then adds its index,
// which this also does once (timed and printed to stderr).
QString ensureReadingsFile(const ReadingsFile &layout);

// The AIN the generator gives device `index`.
QString deviceAin(int index);

// Copies a file, replacing the target; false on failure.
bool copyFile(const QString &from, const QString &to);

// Asks the kernel to drop the cached pages of a database file and its journal files; works without
// root for clean pages. Returns the share of the main file's pages still cached afterwards (0..1).
double dropFileCache(const QString &dbFile);
// Share of a file's pages currently in the page cache (0..1), -1 when it cannot be told.
double cachedShare(const QString &file);

// Peak and current resident memory of this process, in MiB (VmHWM, VmRSS).
double peakResidentMiB();
double residentMiB();

// Printed once after the benchmarks: reference / measured ratios of two benchmarks of the same run.
struct Ratio
{
    QString measured;  // benchmark name, e.g. "BM_Store/50"
    QString reference; // benchmark name of the reference
    QString what;      // "cpu" or "real"
    double limit;      // target: measured / reference at most this
};

// Runs the benchmarks given on the command line and prints the ratios, from medians when the run
// has repetitions, else from the single runs. Returns the process exit code: 1 when a benchmark
// failed (SkipWithError), so that a broken benchmark cannot pass unnoticed.
int runBenchmarks(int argc, char **argv, const QList<Ratio> &ratios);

// A 10 ms timer on the calling thread: the longest gap between two of its ticks is the longest
// time that thread could not react.
struct TickGaps
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastTick = -1;
    qint64 longest = 0;
    qint64 longestEnd = 0; // when the longest gap ended
    int ticks = 0;

    TickGaps()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (lastTick >= 0 && now - lastTick > longest) {
                longest = now - lastTick;
                longestEnd = now;
            }
            lastTick = now;
            ++ticks;
        });
    }

    void waitForTicks(int count)
    {
        const int target = ticks + count;
        while (ticks < target)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

} // namespace bench

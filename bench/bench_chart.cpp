// The chart's load of one device over a quarter of 10-second readings (777,600 of 7.8 million rows)
// and over a year (3.2 million of 9.5 million rows),
// with the file's pages cached (warm) and dropped from the page cache first (cold): the loader against
// a plain SQLite loop reading the same rows and columns, and the window's event loop during a load.

#include "BenchSupport.h"

#include "core/TextLog.h"
#include "database/ChartData.h"
#include "database/EnergyDatabase.h"
#include "settings/Settings.h"
#include "windows/ChartLayers.h"
#include "windows/ChartWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr qint64 LoadedDevice = 16; // an outlet: its power changes at almost every reading
// One device's rows in the file: all of them lie inside the quarter.
const qint64 ExpectedRows = bench::quarterReadings().readingsPerDevice;

QString quarterFile()
{
    static const QString file = bench::ensureReadingsFile(bench::quarterReadings());
    return file;
}

ChartSpan quarterSpan()
{
    return chartSpan(ChartResolution::Quarter, bench::quarterNow());
}

// The program's database object, as the main window holds it.
// Kept for the whole run, as the window keeps its database.
EnergyDatabase *benchDatabase(const QString &file)
{
    static TextLog log;
    auto *energy = new EnergyDatabase;
    energy->setLog(&log);
    energy->setFileName(file);
    energy->setTableName(QStringLiteral("Energy"));
    return energy;
}

EnergyDatabase &programDb()
{
    static EnergyDatabase *db = benchDatabase(quarterFile());
    return *db;
}

bool dropCache(benchmark::State &state)
{
    const double left = bench::dropFileCache(quarterFile());
    if (left > 0.05) {
        state.SkipWithError("the file's pages could not be dropped from the page cache");
        return false;
    }
    return true;
}

void runChartLoad(benchmark::State &state, bool cold)
{
    EnergyDatabase &db = programDb();
    const ChartSpan span = quarterSpan();
    ChartData data;
    if (!cold)
        data = ChartLoader::load(&db, QStringLiteral("Energy"), LoadedDevice, span);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            db.close();
            const bool dropped = dropCache(state);
            state.ResumeTiming();
            if (!dropped)
                break;
        }
        data = ChartLoader::load(&db, QStringLiteral("Energy"), LoadedDevice, span);
    }
    if (data.queryFailed || data.rowsRead != ExpectedRows)
        state.SkipWithError(
            qPrintable(QStringLiteral("load read %1 rows: %2").arg(data.rowsRead).arg(data.error)));
    state.counters["rows"] = data.rowsRead;
    state.counters["points"] = double(data.power.keys.size() + data.volt.keys.size() + data.temp.keys.size());
}

void BM_ChartLoad_Warm(benchmark::State &state)
{
    runChartLoad(state, false);
}
void BM_ChartLoad_Cold(benchmark::State &state)
{
    runChartLoad(state, true);
}

// The reference: one prepared SELECT of the same rows, stepping and reading the same five columns.
struct PlainReader
{
    sqlite3 *db = nullptr;

    void open()
    {
        sqlite3_open_v2(QFile::encodeName(quarterFile()).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    }
    void close()
    {
        sqlite3_close(db);
        db = nullptr;
    }

    qint64 read(double *checksum)
    {
        sqlite3_stmt *select = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT Date, Time, Volt, Power, Temp FROM \"Energy\" "
                               "WHERE DevID = ? AND Date >= ? AND Date <= ? ORDER BY Date, Time",
                               -1, &select, nullptr) != SQLITE_OK)
            return -1;
        const ChartSpan span = quarterSpan();
        const QByteArray first = span.firstDate.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
        const QByteArray last = span.lastDate.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
        sqlite3_bind_int64(select, 1, LoadedDevice);
        sqlite3_bind_text(select, 2, first.constData(), int(first.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(select, 3, last.constData(), int(last.size()), SQLITE_TRANSIENT);
        qint64 rows = 0;
        double sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const unsigned char *date = sqlite3_column_text(select, 0);
            const unsigned char *time = sqlite3_column_text(select, 1);
            sum += date[9] + time[7];
            sum += sqlite3_column_double(select, 2) + sqlite3_column_double(select, 3) +
                   sqlite3_column_double(select, 4);
            ++rows;
        }
        sqlite3_finalize(select);
        *checksum = sum;
        return rows;
    }
};

void runReference(benchmark::State &state, bool cold)
{
    PlainReader reader;
    reader.open();
    double checksum = 0;
    qint64 rows = 0;
    if (!cold)
        rows = reader.read(&checksum);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            reader.close();
            const bool dropped = dropCache(state);
            state.ResumeTiming();
            if (!dropped)
                break;
            reader.open();
        }
        rows = reader.read(&checksum);
        benchmark::DoNotOptimize(checksum);
    }
    reader.close();
    if (rows != ExpectedRows)
        state.SkipWithError("the reference read a wrong number of rows");
    state.counters["rows"] = double(rows);
}

void BM_ChartReference_Warm(benchmark::State &state)
{
    runReference(state, false);
}
void BM_ChartReference_Cold(benchmark::State &state)
{
    runReference(state, true);
}

// The window's load with a 10 ms timer ticking beside it: the longest gap between two ticks is the
// longest time the window could not react, from the tick before the load to the tick after it. The
// load's slices run from the same event loop as the timer.
ChartWindow &chartWindow()
{
    static const bench::QuarterClock clock;
    static Settings settings = [] {
        Settings s;
        s.TableName = QStringLiteral("Energy");
        return s;
    }();
    static ChartWindow *form = [] {
        auto *window = new ChartWindow(&programDb(), &settings);
        window->setClock(&clock);
        window->resize(1000, 700);
        window->show();
        window->showQuarter();
        return window;
    }();
    return *form;
}

// The window loads in slices run by the event loop: runs it until the load has ended.
void waitForLoad(const ChartWindow &form)
{
    while (form.isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void runWindowLoad(benchmark::State &state, bool cold)
{
    ChartWindow &form = chartWindow();
    int loads = 0;
    QObject::connect(&form, &ChartWindow::loaded, [&loads] { ++loads; });
    if (!cold) {
        form.loadDevice(QString::number(LoadedDevice));
        waitForLoad(form);
    }
    double longestMs = 0;
    double gapEndMs = 0;
    double loadMs = 0;
    for (auto _ : state) {
        if (cold) {
            programDb().close();
            if (!dropCache(state))
                break;
        }
        bench::TickGaps gaps;
        gaps.clock.start();
        gaps.timer.start();
        gaps.waitForTicks(2);
        // From the double-click to "loaded", with the event loop running the slices and the timer.
        qint64 loadEnd = -1;
        const QMetaObject::Connection ended =
            QObject::connect(&form, &ChartWindow::loaded, [&] { loadEnd = gaps.clock.nsecsElapsed(); });
        const qint64 loadStart = gaps.clock.nsecsElapsed();
        form.loadDevice(QString::number(LoadedDevice));
        waitForLoad(form);
        QObject::disconnect(ended);
        if (loadEnd < 0)
            loadEnd = gaps.clock.nsecsElapsed();
        state.SetIterationTime((loadEnd - loadStart) / 1e9);
        // Whatever the load left for the event loop (the repaint) counts as blocking too.
        gaps.waitForTicks(2);
        if (gaps.longest / 1e6 > longestMs) {
            longestMs = gaps.longest / 1e6;
            // Where the longest gap lay: its end from the load's start, and the load's length.
            gapEndMs = (gaps.longestEnd - loadStart) / 1e6;
            loadMs = (loadEnd - loadStart) / 1e6;
        }
    }
    QObject::disconnect(&form, &ChartWindow::loaded, nullptr, nullptr);
    if (loads == 0)
        state.SkipWithError("the window did not finish a load");
    state.counters["max_gap_ms"] = longestMs;
    state.counters["gap_end_ms"] = gapEndMs;
    state.counters["load_ms"] = loadMs;
    state.counters["peak_rss_MiB"] = bench::peakResidentMiB();
}

void BM_ChartWindow_Warm(benchmark::State &state)
{
    runWindowLoad(state, false);
}
void BM_ChartWindow_Cold(benchmark::State &state)
{
    runWindowLoad(state, true);
}

// A year of one device (3.2 million of 9.5 million rows): the loader against the plain loop, and the
// window's load, from the double-click to the drawn chart, with the longest pause of its event loop.
QString yearFile()
{
    static const QString file = bench::ensureReadingsFile(bench::yearReadings());
    return file;
}

const qint64 YearRows = bench::yearReadings().readingsPerDevice;

ChartSpan yearSpan()
{
    return chartSpan(ChartResolution::Year, bench::quarterNow());
}

EnergyDatabase &yearDb()
{
    static EnergyDatabase *db = benchDatabase(yearFile());
    return *db;
}

void BM_ChartYearLoad_Warm(benchmark::State &state)
{
    ChartData data = ChartLoader::load(&yearDb(), QStringLiteral("Energy"), LoadedDevice, yearSpan());
    for (auto _ : state)
        data = ChartLoader::load(&yearDb(), QStringLiteral("Energy"), LoadedDevice, yearSpan());
    if (data.queryFailed || data.rowsRead != YearRows)
        state.SkipWithError(
            qPrintable(QStringLiteral("load read %1 rows: %2").arg(data.rowsRead).arg(data.error)));
    state.counters["rows"] = data.rowsRead;
}

void BM_ChartYearReference_Warm(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(yearFile()).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const ChartSpan span = yearSpan();
    const QByteArray first = span.firstDate.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    const QByteArray last = span.lastDate.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    qint64 rows = 0;
    for (auto _ : state) {
        sqlite3_stmt *select = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT Date, Time, Volt, Power, Temp FROM \"Energy\" "
                           "WHERE DevID = ? AND Date >= ? AND Date <= ? ORDER BY Date, Time",
                           -1, &select, nullptr);
        sqlite3_bind_int64(select, 1, LoadedDevice);
        sqlite3_bind_text(select, 2, first.constData(), int(first.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(select, 3, last.constData(), int(last.size()), SQLITE_TRANSIENT);
        rows = 0;
        double sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const unsigned char *date = sqlite3_column_text(select, 0);
            const unsigned char *time = sqlite3_column_text(select, 1);
            sum += date[9] + time[7];
            sum += sqlite3_column_double(select, 2) + sqlite3_column_double(select, 3) +
                   sqlite3_column_double(select, 4);
            ++rows;
        }
        sqlite3_finalize(select);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_close(db);
    if (rows != YearRows)
        state.SkipWithError("the reference read a wrong number of rows");
    state.counters["rows"] = double(rows);
}

// The window shows the year at 1000x700, as a user opens it; CPU time is the process's.
void BM_ChartYearWindow_Warm(benchmark::State &state)
{
    static const bench::QuarterClock clock;
    static Settings settings = [] {
        Settings s;
        s.TableName = QStringLiteral("Energy");
        return s;
    }();
    static ChartWindow *form = [] {
        auto *window = new ChartWindow(&yearDb(), &settings);
        window->setClock(&clock);
        window->resize(1000, 700);
        window->show();
        window->showYear();
        return window;
    }();
    form->loadDevice(QString::number(LoadedDevice));
    waitForLoad(*form);
    double longestMs = 0;
    double longestCpuMs = 0;
    double gapEndMs = 0;
    for (auto _ : state) {
        bench::TickGaps gaps;
        // On a loaded machine a gap's wall time is mostly other processes' turn: the CPU time the
        // window's thread spent between two ticks is the pause it caused itself.
        qint64 lastCpu = -1;
        qint64 longestCpu = 0;
        QObject::connect(&gaps.timer, &QTimer::timeout, [&] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            const qint64 cpu = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
            if (lastCpu >= 0)
                longestCpu = std::max(longestCpu, cpu - lastCpu);
            lastCpu = cpu;
        });
        gaps.clock.start();
        gaps.timer.start();
        gaps.waitForTicks(2);
        qint64 loadEnd = -1;
        const QMetaObject::Connection ended =
            QObject::connect(form, &ChartWindow::loaded, [&] { loadEnd = gaps.clock.nsecsElapsed(); });
        const qint64 loadStart = gaps.clock.nsecsElapsed();
        form->loadDevice(QString::number(LoadedDevice));
        waitForLoad(*form);
        QObject::disconnect(ended);
        if (loadEnd < 0)
            loadEnd = gaps.clock.nsecsElapsed();
        state.SetIterationTime((loadEnd - loadStart) / 1e9);
        // The repaint of the loaded year counts too.
        gaps.waitForTicks(2);
        if (gaps.longest / 1e6 > longestMs) {
            longestMs = gaps.longest / 1e6;
            gapEndMs = (gaps.longestEnd - loadStart) / 1e6;
        }
        longestCpuMs = std::max(longestCpuMs, longestCpu / 1e6);
    }
    if (form->powerSeries()->seriesSize() < YearRows / 2)
        state.SkipWithError("the window did not show the year");
    state.counters["max_gap_ms"] = longestMs;
    state.counters["gap_end_ms"] = gapEndMs;
    state.counters["max_gap_cpu_ms"] = longestCpuMs;
    state.counters["points"] = form->powerSeries()->seriesSize() + form->voltSeries()->seriesSize() +
                               form->tempSeries()->seriesSize();
    // What the plot holds: the views of the long series.
    state.counters["plot_points"] = form->powerSeries()->pointCount() + form->voltSeries()->pointCount() +
                                    form->tempSeries()->pointCount();
    state.counters["peak_rss_MiB"] = bench::peakResidentMiB();
}

BENCHMARK(BM_ChartReference_Warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartLoad_Warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartReference_Cold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChartLoad_Cold)->Unit(benchmark::kMillisecond)->UseRealTime();
// The target is about the worst load, so the repetitions' maximum is reported beside the median.
double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}
BENCHMARK(BM_ChartWindow_Warm)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->ComputeStatistics("max", maximum);
BENCHMARK(BM_ChartWindow_Cold)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->ComputeStatistics("max", maximum);
BENCHMARK(BM_ChartYearReference_Warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartYearLoad_Warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartYearWindow_Warm)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->ComputeStatistics("max", maximum);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Each benchmark generates the file it reads on first use, outside its timing: a run filtered to
    // the year does not wait for the quarter.
    return bench::runBenchmarks(
        argc, argv,
        {{QStringLiteral("BM_ChartLoad_Warm"), QStringLiteral("BM_ChartReference_Warm"),
          QStringLiteral("real"), 1.5},
         {QStringLiteral("BM_ChartLoad_Warm"), QStringLiteral("BM_ChartReference_Warm"),
          QStringLiteral("cpu"), 1.5},
         {QStringLiteral("BM_ChartLoad_Cold/real_time"), QStringLiteral("BM_ChartReference_Cold/real_time"),
          QStringLiteral("real"), 1.5},
         {QStringLiteral("BM_ChartYearLoad_Warm"), QStringLiteral("BM_ChartYearReference_Warm"),
          QStringLiteral("cpu"), 1.2},
         {QStringLiteral("BM_ChartYearWindow_Warm/manual_time"), QStringLiteral("BM_ChartYearReference_Warm"),
          QStringLiteral("cpu"), 1.2}});
}

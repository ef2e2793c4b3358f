// Peak resident memory of the program with a quarter of one device's readings loaded into the chart
// window: a process of its own, so that nothing else has raised its high-water mark.

#include "BenchSupport.h"

#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "settings/Settings.h"
#include "windows/ChartWindow.h"

#include <QApplication>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 LoadedDevice = 16;

void BM_ChartMemory(benchmark::State &state)
{
    static TextLog log;
    static EnergyDatabase db;
    db.setLog(&log);
    db.setFileName(bench::dataDir() + QLatin1Char('/') + bench::quarterReadings().fileName);
    db.setTableName(QStringLiteral("Energy"));
    static Settings settings;
    settings.TableName = QStringLiteral("Energy");
    static const bench::QuarterClock clock;

    static ChartWindow *form = nullptr;
    double before = 0;
    int loads = 0;
    for (auto _ : state) {
        if (!form) {
            form = new ChartWindow(&db, &settings);
            form->setClock(&clock);
            form->resize(1000, 700);
            form->show();
            form->showQuarter();
            QCoreApplication::processEvents();
        }
        before = bench::residentMiB();
        QObject::connect(form, &ChartWindow::loaded, [&loads] { ++loads; });
        form->loadDevice(QString::number(LoadedDevice));
        // The load runs in slices on the event loop; this program's own loop runs them.
        while (form->isLoading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The first paint of the loaded curves belongs to "loaded" as well.
        form->repaint();
        QCoreApplication::processEvents();
        QObject::disconnect(form, &ChartWindow::loaded, nullptr, nullptr);
    }
    // A load logs its counts of left-out readings; any other line is a failure.
    bool failed = false;
    for (const QString &line : log.lines())
        failed = failed || !line.startsWith(QLatin1String("Skipped "));
    if (loads == 0 || failed)
        state.SkipWithError(qPrintable(QStringLiteral("the window did not load: ") + log.text()));
    state.counters["rss_before_load_MiB"] = before;
    state.counters["rss_loaded_MiB"] = bench::residentMiB();
    state.counters["peak_rss_MiB"] = bench::peakResidentMiB();
}
// One load per repetition: the high-water mark is what is measured, not a time.
BENCHMARK(BM_ChartMemory)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("max", [](const std::vector<double> &v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    });

} // namespace

int main(int argc, char **argv)
{
    // A missing file is generated in a child process, whose memory must not count here.
    const QString file = bench::dataDir() + QLatin1Char('/') + bench::quarterReadings().fileName;
    if (!QFileInfo::exists(file)) {
        const pid_t child = ::fork();
        if (child == 0) {
            bench::ensureReadingsFile(bench::quarterReadings());
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv, {});
}

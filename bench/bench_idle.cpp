// CPU time of the headless recorder while it waits between cycles. The recorder runs against the
// simulator with a 300-second interval; after its first cycle has been stored, its CPU time is read
// from /proc over several windows that all lie inside the first wait, and extrapolated to an hour.

#include "BenchSupport.h"

#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <unistd.h>

namespace {

constexpr int IntervalSeconds = 300;
constexpr int Windows = 5;

// Milliseconds of waiting measured in all (WATTROVE_BENCH_IDLE_SECONDS), split into Windows windows;
// a smoke run measures a second, which shows only that the measuring works.
int measuredMs()
{
    if (bench::smokeRun())
        return 1000;
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("WATTROVE_BENCH_IDLE_SECONDS", &ok);
    return 1000 * (ok && seconds >= Windows ? std::min(seconds, IntervalSeconds - 60) : 150);
}

struct CpuReading
{
    qint64 runNs = 0;    // time on a CPU, all live threads (schedstat)
    qint64 ticks = 0;    // utime + stime of the process, in clock ticks, exited threads included
    qint64 switches = 0; // voluntary context switches of all live threads: how often it woke up
};

QByteArray readProc(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CpuReading readCpu(qint64 pid)
{
    CpuReading r;
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QByteArray stat = readProc(base + QStringLiteral("/stat"));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12)
        r.ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong(); // utime, stime
    const QStringList tasks =
        QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const QString dir = base + QStringLiteral("/task/") + task;
        r.runNs += readProc(dir + QStringLiteral("/schedstat")).split(' ').value(0).toLongLong();
        for (const QByteArray &line : readProc(dir + QStringLiteral("/status")).split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                r.switches += line.mid(24).trimmed().toLongLong();
        }
    }
    return r;
}

// Collects the recorder's log lines and counts its stored cycles.
struct RecorderOutput
{
    QByteArray text;
    int cycles = 0;

    void take(QProcess &process)
    {
        text += process.readAll();
        cycles = int(text.count("Stored "));
    }
};

// The recorder built with this tree, or another one named by WATTROVE_BENCH_RECORDER (to compare builds).
QString recorderPath()
{
    return qEnvironmentVariable("WATTROVE_BENCH_RECORDER", QStringLiteral(WATTROVE_RECORDER_PATH));
}

bool startSimulator(QProcess &sim, QString *baseUrl)
{
    sim.setProgram(QStringLiteral(WATTROVE_SIM_PATH));
    sim.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--static"),
                      QStringLiteral("--exit-with-parent")});
    sim.start();
    if (!sim.waitForStarted(10000))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!sim.canReadLine() && waited.elapsed() < 10000)
        sim.waitForReadyRead(1000);
    const QString line = QString::fromUtf8(sim.readLine()).trimmed();
    const QString prefix = QStringLiteral("listening on ");
    if (!line.startsWith(prefix))
        return false;
    *baseUrl = line.mid(prefix.size());
    return true;
}

bool writeSettings(const QString &dir, const QString &baseUrl)
{
    const SettingsStore store(dir + QLatin1Char('/'));
    Settings settings;
    settings.FritzBoxUrl = baseUrl;
    settings.Username = QStringLiteral("admin");
    settings.Password = QStringLiteral("secret"); // stored scrambled
    settings.DBPath = QDir(dir).filePath(QStringLiteral("EnergyLog.db"));
    settings.TableName = QStringLiteral("Energy");
    settings.LogTemp = settings.LogVolt = settings.LogPower = settings.LogEnergy = true;
    settings.Pollinterval = IntervalSeconds;
    settings.LogLevel = 1;
    try {
        store.saveSettings(settings);
    } catch (...) {
        return false;
    }
    // The device file from the router, every device ticked, as a user sets it up.
    QProcess setup;
    setup.setProcessChannelMode(QProcess::MergedChannels);
    setup.start(recorderPath(),
                {QStringLiteral("--config-dir"), dir, QStringLiteral("--discover"), QStringLiteral("--tick"),
                 QStringLiteral("08761 0000434"), QStringLiteral("--tick"), QStringLiteral("08761 0000435"),
                 QStringLiteral("--tick"), QStringLiteral("09995 0001234"), QStringLiteral("--tick"),
                 QStringLiteral("11657 0001919")});
    return setup.waitForFinished(30000) && setup.exitStatus() == QProcess::NormalExit &&
           setup.exitCode() == 0;
}

void BM_RecorderIdle(benchmark::State &state)
{
    QTemporaryDir dir;
    QProcess sim;
    QString baseUrl;
    if (!startSimulator(sim, &baseUrl) || !writeSettings(dir.path(), baseUrl)) {
        state.SkipWithError("could not start the simulator or write the settings");
        return;
    }

    QProcess recorder;
    recorder.setProcessChannelMode(QProcess::MergedChannels);
    RecorderOutput output;
    recorder.start(recorderPath(), {QStringLiteral("--config-dir"), dir.path()});
    recorder.waitForStarted(10000);
    QElapsedTimer waited;
    waited.start();
    while (output.cycles == 0 && waited.elapsed() < 30000 && recorder.state() == QProcess::Running) {
        recorder.waitForReadyRead(500);
        output.take(recorder);
    }
    if (output.cycles == 0) {
        state.SkipWithError(
            qPrintable(QStringLiteral("the recorder stored nothing: ") + QString::fromUtf8(output.text)));
        return;
    }
    QThread::msleep(bench::smokeRun() ? 200 : 3000); // let the first cycle's after-work settle

    const qint64 pid = recorder.processId();
    const int windowMs = measuredMs() / Windows;
    std::vector<double> perHour;
    CpuReading first;
    CpuReading last;
    for (auto _ : state) {
        first = readCpu(pid);
        CpuReading start = first;
        for (int w = 0; w < Windows; ++w) {
            QThread::msleep(windowMs);
            const CpuReading end = readCpu(pid);
            perHour.push_back(double(end.runNs - start.runNs) / 1e9 * 3600.0 / (windowMs / 1000.0));
            start = end;
        }
        last = start;
    }
    output.take(recorder);
    const int cyclesDuringWait = output.cycles - 1;

    recorder.terminate();
    recorder.waitForFinished(10000);
    sim.terminate();
    sim.waitForFinished(10000);

    if (cyclesDuringWait != 0) {
        state.SkipWithError("a cycle ran inside the measured wait");
        return;
    }
    std::sort(perHour.begin(), perHour.end());
    const double seconds = windowMs / 1000.0 * Windows;
    const long hz = ::sysconf(_SC_CLK_TCK);
    state.counters["cpu_s_per_hour"] = perHour.at(perHour.size() / 2);
    state.counters["cpu_s_per_hour_max"] = perHour.back();
    state.counters["ticks_s_per_hour"] = double(last.ticks - first.ticks) / double(hz) * 3600.0 / seconds;
    state.counters["wakeups_per_s"] = double(last.switches - first.switches) / seconds;
    state.counters["measured_s"] = seconds;
}
// One recorder run, its wait split into windows: the median window is the figure.
BENCHMARK(BM_RecorderIdle)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv, {});
}

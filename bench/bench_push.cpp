// Pushing the ledger to a local VictoriaMetrics: readings per second from the ledger to the engine
// for a year of 20 devices, and the peak memory of the pushing process while a week of 10-second
// readings of 20 devices drains as a backlog.
#include "BenchSupport.h"
#include "LedgerYear.h"
#include "recording/PushFeed.h"
#include "support/VictoriaMetrics.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak resident size, so that VmHWM shows the push alone.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Drain
{
    qint64 readings = 0;
    double seconds = 0;
    qint64 peakKb = 0;
    double cpuSeconds = 0; // of this process: reading the ledger, formatting, compressing, sending
    bool ok = false;
};

Drain drain(const bench::LedgerYear &layout)
{
    Drain result;
    const QString source = bench::ensureLedgerYearFile(layout);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("push.db"));
    // The cursor table goes into a copy: the generated file stays as the other benchmarks use it.
    if (source.isEmpty() || !QFile::copy(source, file))
        return result;
    VictoriaMetrics vm;
    if (!vm.start()) {
        std::fprintf(stderr, "victoria-metrics did not start\n");
        return result;
    }
    resetPeak();
    PushFeed feed(file, PushTarget{vm.url(QStringLiteral("/write")), {}, {}, QStringLiteral("bench")});
    QEventLoop loop;
    QObject::connect(&feed, &PushFeed::caughtUp, &loop, &QEventLoop::quit);
    QObject::connect(&feed, &PushFeed::targetStopped, &loop, [&loop](const Error &error) {
        std::fprintf(stderr, "push stopped: %s\n", qPrintable(error.message));
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = cpuSeconds();
    feed.start(QDateTime(layout.firstDay.addDays(-layout.routerDays - 1), QTime(0, 0), layout.zone()).toSecsSinceEpoch());
    loop.exec();
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.cpuSeconds = cpuSeconds() - cpuBefore;
    result.readings = feed.sent();
    result.peakKb = statusKb("VmHWM:");
    result.ok = !feed.isStopped() && result.readings > 0;
    feed.stop();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!VictoriaMetrics::available()) {
        std::printf("bench_push: victoria-metrics is not installed (scripts/install-deps installs it); nothing measured\n");
        return 0;
    }
    bench::LedgerYear year = bench::ledgerYear();
    bench::LedgerYear week = year;
    week.days = 7;
    week.stepSeconds = 10;
    week.routerDays = 0;
    week.fileName = QStringLiteral("push-week.db");
    if (bench::smokeRun()) {
        year.devices = week.devices = 2;
        year.days = week.days = 1;
        year.fileName = QStringLiteral("push-year-smoke.db");
    }
    const Drain yearDrain = drain(year);
    const Drain weekDrain = drain(week);
    if (!yearDrain.ok || !weekDrain.ok) {
        std::fprintf(stderr, "bench_push: a push did not finish\n");
        return 1;
    }
    std::printf("| data | readings | wall | readings per second (wall) | CPU of the pushing process | readings per CPU "
                "second | peak resident memory |\n|---|---|---|---|---|---|---|\n");
    for (const auto &[name, d] : {std::pair{"year, 20 devices, 5 min", yearDrain},
                                  std::pair{"week, 20 devices, 10 s", weekDrain}})
        std::printf("| %s | %lld | %.2f s | %.0f | %.2f s | %.0f | %.1f MiB |\n", name, qint64(d.readings), d.seconds,
                    d.readings / d.seconds, d.cpuSeconds, d.readings / d.cpuSeconds, d.peakKb / 1024.0);
    return 0;
}

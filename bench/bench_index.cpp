// The build of the readings index on an older file of a million rows: how long the thread that opens
// the file waits (the open alone, the build runs on a worker), the longest gap of a 10 ms timer on
// that thread while the build runs, against the build run on the thread itself as it once was.

#include "BenchSupport.h"

#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "database/IndexBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>

namespace {

QString millionFile()
{
    static const QString file = bench::ensureReadingsFile(bench::millionReadings());
    return file;
}

// A copy of the million rows without the readings index, as an older file has it.
bool prepareOldFile(const QString &copy)
{
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(copy + suffix);
    if (!bench::copyFile(millionFile(), copy))
        return false;
    sqlite3 *db = nullptr;
    bool ok =
        sqlite3_open(copy.toUtf8().constData(), &db) == SQLITE_OK &&
        sqlite3_exec(db, "DROP INDEX \"Energy_DevID_Date_Time\"", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

QString copyName()
{
    return bench::dataDir() + QStringLiteral("/index-bench.db");
}

// The build on the calling thread: what the first open of such a file used to cost its caller.
void BM_IndexBuildBlocking(benchmark::State &state)
{
    const QString copy = copyName();
    for (auto _ : state) {
        state.PauseTiming();
        if (!prepareOldFile(copy)) {
            state.SkipWithError("the copy could not be made");
            break;
        }
        state.ResumeTiming();
        const Result<EnergyDatabase::IndexBuild> built =
            EnergyDatabase::buildIndex(copy, QStringLiteral("Energy"));
        if (!built || built.value() != EnergyDatabase::IndexBuild::Built) {
            state.SkipWithError("the index was not built");
            break;
        }
    }
}

// The program's way: open() on this thread, the build on a worker, a 10 ms timer ticking here and a
// 100 ms "cycle" timer asking whether rows must wait. Manual time: open to the build's end.
void BM_IndexBuildWorker(benchmark::State &state)
{
    const QString copy = copyName();
    double longestMs = 0;
    double openMs = 0;
    int cyclesDuringBuild = 0;
    for (auto _ : state) {
        if (!prepareOldFile(copy)) {
            state.SkipWithError("the copy could not be made");
            break;
        }
        TextLog log;
        EnergyDatabase db;
        db.setLog(&log);
        db.setFileName(copy);
        db.setTableName(QStringLiteral("Energy"));
        IndexBuilder builder(&db);
        bool finished = false;
        IndexBuilder::Outcome outcome = IndexBuilder::Outcome::Failed;
        QObject::connect(&builder, &IndexBuilder::finished, [&](const IndexBuilder::Result &result) {
            finished = true;
            outcome = result.outcome;
        });
        QTimer cycle;
        cycle.setInterval(100);
        QObject::connect(&cycle, &QTimer::timeout, [&] {
            if (db.isBuildingIndex())
                ++cyclesDuringBuild;
        });

        bench::TickGaps gaps;
        gaps.clock.start();
        gaps.timer.start();
        cycle.start();
        const qint64 begin = gaps.clock.nsecsElapsed();
        if (!db.open() || !db.isIndexMissing() || !builder.start()) {
            state.SkipWithError("the old file did not open without its index");
            break;
        }
        openMs = std::max(openMs, (gaps.clock.nsecsElapsed() - begin) / 1e6);
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime((gaps.clock.nsecsElapsed() - begin) / 1e9);
        longestMs = std::max(longestMs, gaps.longest / 1e6);
        if (outcome != IndexBuilder::Outcome::Built || db.isIndexMissing()) {
            state.SkipWithError("the index was not built");
            break;
        }
    }
    state.counters["max_gap_ms"] = longestMs;
    state.counters["open_ms"] = openMs;
    state.counters["cycles_meanwhile"] = cyclesDuringBuild;
}

BENCHMARK(BM_IndexBuildBlocking)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexBuildWorker)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    millionFile();
    const int result = bench::runBenchmarks(argc, argv, {});
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(copyName() + suffix);
    return result;
}

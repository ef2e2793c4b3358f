// The database check on the cycle's million rows against a plain SQLite count and full scan of the
// same table, in one run; the ratio of the two is the check's own cost.

#include "BenchSupport.h"

#include "core/TextLog.h"
#include "database/DatabaseCheck.h"
#include "database/EnergyDatabase.h"
#include "settings/Settings.h"
#include "windows/DatabaseCheckWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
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

// The window's design limits: most rows pass, as in a sound file.
DatabaseCheckLimits settledLimits()
{
    DatabaseCheckLimits limits;
    limits.VoltMin = 200;
    limits.VoltMax = 250;
    limits.PwrMin = 0;
    limits.PwrMax = 3600;
    limits.TempMin = -30;
    limits.TempMax = 60;
    return limits;
}

// What the check reads, without checking anything: the count, then every column of every row.
void BM_CheckReference(benchmark::State &state)
{
    const QByteArray path = millionFile().toUtf8();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("the file could not be opened");
        sqlite3_close(db);
        return;
    }
    for (auto _ : state) {
        sqlite3_stmt *count = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM Energy", -1, &count, nullptr);
        sqlite3_step(count);
        benchmark::DoNotOptimize(sqlite3_column_int64(count, 0));
        sqlite3_finalize(count);
        sqlite3_stmt *scan = nullptr;
        sqlite3_prepare_v2(db, "SELECT ROWID,* FROM Energy", -1, &scan, nullptr);
        qint64 rows = 0;
        double sum = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            sum += double(sqlite3_column_int64(scan, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
            benchmark::DoNotOptimize(sqlite3_column_text(scan, 2));
            for (int i = 3; i < 7; ++i)
                sum += sqlite3_column_double(scan, i);
            benchmark::DoNotOptimize(sqlite3_column_text(scan, 7));
            sum += double(sqlite3_column_int64(scan, 8));
            ++rows;
        }
        sqlite3_finalize(scan);
        benchmark::DoNotOptimize(sum);
        state.counters["rows"] = double(rows);
    }
    sqlite3_close(db);
}

// The check as the window runs it, without the window: read-only, limits asked before every row.
void BM_Check(benchmark::State &state)
{
    TextLog log;
    EnergyDatabase db;
    db.setLog(&log);
    db.setFileName(millionFile());
    db.setTableName(QStringLiteral("Energy"));
    const DatabaseCheckLimits limits = settledLimits();
    for (auto _ : state) {
        qint64 findings = 0;
        DatabaseCheck check;
        check.limits = [&limits] { return limits; };
        check.keepGoing = [] { return true; };
        check.onFinding = [&findings](const DatabaseCheckFinding &) { ++findings; };
        const DatabaseCheck::Result result = check.run(db, QStringLiteral("Energy"));
        if (result.outcome != DatabaseCheck::Outcome::Finished) {
            state.SkipWithError(qPrintable(result.error));
            break;
        }
        state.counters["rows"] = double(result.rowsRead);
        state.counters["findings"] = double(findings);
    }
}

// The same timer with nothing to do for as long as a check takes: the longest gap the machine's own
// load puts between two ticks, against which the check's gap is read.
void BM_IdleWindow(benchmark::State &state)
{
    double longestMs = 0;
    for (auto _ : state) {
        bench::TickGaps gaps;
        gaps.clock.start();
        gaps.timer.start();
        while (gaps.clock.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(gaps.clock.nsecsElapsed() / 1e9);
        longestMs = std::max(longestMs, gaps.longest / 1e6);
    }
    state.counters["max_gap_ms"] = longestMs;
}

// The window's check with a 10 ms timer ticking beside it: the longest gap between two ticks is the
// longest time the window could not react while the check ran. The check reads on a worker thread;
// the window's thread starts it and takes its batches, and its CPU time is what this reports.
void BM_CheckWindow(benchmark::State &state)
{
    TextLog log;
    EnergyDatabase db;
    db.setLog(&log);
    db.setFileName(millionFile());
    db.setTableName(QStringLiteral("Energy"));
    Settings settings;
    settings.DBPath = millionFile();
    settings.TableName = QStringLiteral("Energy");
    const DatabaseCheckLimits limits = settledLimits();
    settings.VoltMin = limits.VoltMin;
    settings.VoltMax = limits.VoltMax;
    settings.PwrMin = limits.PwrMin;
    settings.PwrMax = limits.PwrMax;
    settings.TempMin = limits.TempMin;
    settings.TempMax = limits.TempMax;
    DatabaseCheckWindow window(&db, &settings);
    window.show();
    QPushButton *start = window.findChild<QPushButton *>(QStringLiteral("startCheckButton"));
    double longestMs = 0;
    for (auto _ : state) {
        bench::TickGaps gaps;
        gaps.clock.start();
        gaps.timer.start();
        bool finished = false;
        const QMetaObject::Connection ended =
            QObject::connect(&window, &DatabaseCheckWindow::checkFinished, [&finished] { finished = true; });
        const qint64 begin = gaps.clock.nsecsElapsed();
        start->click();
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime((gaps.clock.nsecsElapsed() - begin) / 1e9);
        QObject::disconnect(ended);
        longestMs = std::max(longestMs, gaps.longest / 1e6);
    }
    state.counters["max_gap_ms"] = longestMs;
}

BENCHMARK(BM_CheckReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckWindow)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_IdleWindow)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    millionFile();
    return bench::runBenchmarks(
        argc, argv,
        {{QStringLiteral("BM_Check"), QStringLiteral("BM_CheckReference"), QStringLiteral("cpu"), 1.5},
         {QStringLiteral("BM_Check"), QStringLiteral("BM_CheckReference"), QStringLiteral("real"), 1.5}});
}

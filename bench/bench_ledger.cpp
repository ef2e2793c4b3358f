// The energy ledger: bytes per reading on disk for a year of 5-minute readings of 20 devices, as rows
// and packed into blocks, the cost it adds to storing a 50-device cycle, on a fresh file and on the
// year as rows and packed, and a year of daily energy of 20 devices read back.

#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "recording/PollingCycle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

const qint64 YearStart = 1704067200; // 2024-01-01 00:00 UTC

MeasurementList cycleRows(int devices, qint64 time)
{
    MeasurementList rows(devices);
    for (int i = 0; i < devices; ++i) {
        Measurement &row = rows[i];
        const QDateTime when = QDateTime::fromSecsSinceEpoch(time);
        row.Date = measurementDate(when);
        row.Time = measurementTime(when);
        row.voltage = RouterReading{231000, RouterUnit::Millivolt};
        row.power = RouterReading{(40 + i) * 1000, RouterUnit::Milliwatt};
        row.energy = RouterReading{12000, RouterUnit::WattHour};
        row.temperature = RouterReading{215, RouterUnit::TenthDegree};
        row.AIN = QStringLiteral("11630 %1").arg(1000000 + i);
        row.Name = QStringLiteral("Plug %1").arg(i);
        row.ID = i;
        row.active = true;
        row.utcTime = time;
        row.powerMw = 40000 + 137 * i + (time / 300) % 500;
        row.voltageMv = 229000 + (time / 300) % 3000;
        row.energyWh = 100000 + i * 1000 + (time - YearStart) / 300 * 4;
        row.celsiusTenths = 180 + (time / 3600) % 60;
    }
    return rows;
}

// Stops the run: a figure taken from a store that failed would mean nothing.
void failIf(bool failed, const char *what)
{
    if (!failed)
        return;
    std::fprintf(stderr, "bench_ledger: %s failed\n", what);
    std::exit(1);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

double mean(const std::vector<double> &v)
{
    double sum = 0;
    for (const double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

// Bytes of the ledger's tables by name, from SQLite's dbstat; prints them.
std::map<QByteArray, qint64> tableBytes(const QString &file)
{
    std::map<QByteArray, qint64> bytes;
    sqlite3 *raw = nullptr;
    sqlite3_open(file.toUtf8().constData(), &raw);
    sqlite3_exec(raw, "VACUUM", nullptr, nullptr, nullptr);
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(raw,
                           "SELECT name, sum(pgsize), count(*) FROM dbstat WHERE name LIKE 'Ledger%' "
                           "GROUP BY name ORDER BY name",
                           -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            const QByteArray name(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
            bytes[name] = sqlite3_column_int64(s, 1);
            std::printf("  %-20s %10lld bytes in %6lld pages\n", name.constData(),
                        static_cast<long long>(bytes[name]),
                        static_cast<long long>(sqlite3_column_int64(s, 2)));
        }
        sqlite3_finalize(s);
    } else {
        std::printf("no dbstat in this SQLite: %s\n", sqlite3_errmsg(raw));
    }
    sqlite3_close(raw);
    return bytes;
}

// Milliseconds per cycle of storing `cycles` cycles of 50 devices; with the ledger or the table only.
// compactAfterDays < 0 leaves the ledger's default; 0 packs nothing, as before blocks. The cycles'
// times go into *times (median and mean).
double storeCycles(const QString &file, bool ledger, int cycles, qint64 start, int compactAfterDays = -1,
                   std::vector<double> *all = nullptr)
{
    EnergyDatabase db;
    db.setFileName(file);
    db.setTableName(QStringLiteral("Energy"));
    db.setCreatesLedger(ledger);
    failIf(!db.createIfMissing() || !db.open(), "opening the cycle's file");
    if (compactAfterDays >= 0)
        db.ledger().setCompactAfterDays(compactAfterDays);
    std::vector<double> times;
    for (int c = 0; c < cycles; ++c) {
        const MeasurementList rows = cycleRows(50, start + c * 300);
        QElapsedTimer timer;
        timer.start();
        if (ledger) {
            failIf(storeMeasurements(db, rows).stored != rows.size(), "storing a cycle with the ledger");
        } else {
            db.beginTransaction();
            bool stored = true;
            for (const Measurement &row : rows)
                stored &= db.insert(row.Date, row.Time, tableValues(row), row.AIN, quint8(row.ID)).ok();
            failIf(!db.commitTransaction() || !stored, "storing a cycle in the table");
        }
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    if (all)
        all->insert(all->end(), times.begin(), times.end());
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "usage: bench_ledger (no options; WATTROVE_BENCH_SMOKE=1 for a short run)\n");
        return 2;
    }
    // A smoke run only shows that every step still works: five days (two packed), one short round.
    const bool smoke = !qEnvironmentVariableIsEmpty("WATTROVE_BENCH_SMOKE");
    const int days = smoke ? 5 : 366;
    const int runs = smoke ? 1 : 7;
    const int cyclesPerRound = smoke ? 10 : 200;
    QTemporaryDir dir;
    failIf(!dir.isValid(), "creating a temporary folder");

    // A year of 5-minute readings of 20 devices, a day of cycles per transaction.
    const QString yearFile = dir.filePath(QStringLiteral("year.db"));
    {
        EnergyDatabase db;
        db.setFileName(yearFile);
        db.setTableName(QStringLiteral("Energy"));
        failIf(!db.createIfMissing() || !db.open(), "opening the year's file");
        QElapsedTimer timer;
        timer.start();
        const int cyclesPerYear = days * 288;
        for (int c = 0; c < cyclesPerYear; ++c) {
            if (c % 288 == 0)
                db.beginTransaction();
            const MeasurementList rows = cycleRows(20, YearStart + qint64(c) * 300);
            QList<LedgerReading> readings;
            for (const Measurement &row : rows)
                readings.append(ledgerReading(row));
            failIf(!db.ledger().addReadings(readings), "adding readings to the ledger");
            if (c % 288 == 287 || c == cyclesPerYear - 1)
                failIf(!db.commitTransaction(), "committing a day of readings");
        }
        std::printf("filled %d days of 20 devices (%d readings) in %.1f s\n", days, cyclesPerYear * 20,
                    timer.elapsed() / 1000.0);
    }
    const qint64 yearReadings = qint64(days) * 288 * 20;
    const qint64 yearEnd = YearStart + qint64(days) * 86400;
    // The same year packed: every day but the last three, a day of a device per step.
    const QString packedFile = dir.filePath(QStringLiteral("packed.db"));
    {
        std::printf("the year as rows:\n");
        const std::map<QByteArray, qint64> bytes = tableBytes(yearFile);
        std::printf("LedgerReadings: %.2f bytes per reading\n",
                    double(bytes.at("LedgerReadings")) / double(yearReadings));
        failIf(!QFile::copy(yearFile, packedFile), "copying the year");
        EnergyDatabase db;
        db.setFileName(packedFile);
        failIf(!db.open(), "opening the year to pack it");
        QElapsedTimer timer;
        timer.start();
        int steps = 0;
        for (;;) {
            const Result<int> packed = db.ledger().compact(yearEnd, 1);
            failIf(!packed, "packing a day");
            if (packed.value() == 0)
                break;
            ++steps;
        }
        std::printf("packed %d days of devices in %.1f s (%.2f ms a step)\n", steps, timer.elapsed() / 1000.0,
                    double(timer.elapsed()) / std::max(1, steps));
    }
    {
        std::printf("the year packed:\n");
        const std::map<QByteArray, qint64> bytes = tableBytes(packedFile);
        const auto of = [&bytes](const char *name) {
            const auto it = bytes.find(name);
            return it == bytes.end() ? qint64(0) : it->second;
        };
        std::printf("LedgerBlocks + LedgerReadings: %.2f bytes per reading (LedgerBlocks alone %.2f MB)\n",
                    double(of("LedgerBlocks") + of("LedgerReadings")) / double(yearReadings),
                    of("LedgerBlocks") / 1e6);
    }
    {
        // A year of daily energy of 20 devices, read back by a fresh reader (as the recorder's --energy)
        // and again by the same one.
        std::vector<double> cold;
        std::vector<double> warm;
        int rows = 0;
        for (int run = 0; run < runs; ++run) {
            EnergyDatabase db;
            db.setFileName(yearFile);
            db.setCreatesLedger(false);
            failIf(!db.open(), "opening the year's file for reading");
            for (int pass = 0; pass < 2; ++pass) {
                QElapsedTimer timer;
                timer.start();
                rows = int(db.ledger()
                               .energy(EnergyLedger::Period::Day, QDate(2024, 1, 1), QDate(2024, 12, 31))
                               .value()
                               .size());
                (pass == 0 ? cold : warm).push_back(timer.nsecsElapsed() / 1e6);
            }
        }
        failIf(rows == 0, "reading the daily energy back");
        std::printf("a year of daily energy of 20 devices (%d values): first read %.2f ms, again %.2f ms\n", rows,
                    median(cold), median(warm));
    }
    {
        // Taken in turns, so that a load from elsewhere on a shared machine falls on both alike.
        std::vector<double> table;
        std::vector<double> ledger;
        for (int round = 0; round < runs; ++round) {
            const QString name = QString::number(round);
            table.push_back(storeCycles(dir.filePath(name + QStringLiteral("table.db")), false,
                                        cyclesPerRound, YearStart));
            ledger.push_back(storeCycles(dir.filePath(name + QStringLiteral("ledger.db")), true,
                                         cyclesPerRound, YearStart));
        }
        const double tableMs = median(table);
        const double ledgerMs = median(ledger);
        std::printf(
            "storing a 50-device cycle (medians of %d rounds of %d cycles, in turns): table only %.3f ms, "
            "with the ledger %.3f ms: %+.0f %%\n",
            runs, cyclesPerRound, tableMs, ledgerMs, (ledgerMs / tableMs - 1) * 100);
    }
    {
        // Cycles stored after the year's end, on the year as rows that never packs (as before blocks)
        // and on the year packed, packing a day of a device after each store as the recorder does.
        std::vector<double> rowsRounds;
        std::vector<double> packedRounds;
        std::vector<double> rowsAll;
        std::vector<double> packedAll;
        for (int round = 0; round < runs; ++round) {
            const qint64 start = yearEnd + qint64(round) * cyclesPerRound * 300;
            rowsRounds.push_back(storeCycles(yearFile, true, cyclesPerRound, start, 0, &rowsAll));
            packedRounds.push_back(storeCycles(packedFile, true, cyclesPerRound, start, -1, &packedAll));
        }
        const double rowsMs = median(rowsRounds);
        const double packedMs = median(packedRounds);
        std::printf("storing a 50-device cycle on the year (medians of %d rounds of %d cycles, in turns): "
                    "as rows %.3f ms, packed %.3f ms: %+.0f %%; means %.3f / %.3f ms\n",
                    runs, cyclesPerRound, rowsMs, packedMs, (packedMs / rowsMs - 1) * 100, mean(rowsAll),
                    mean(packedAll));
    }
    return 0;
}

// The energy ledger: bytes per reading on disk for a year of 5-minute readings of 20 devices, the cost
// it adds to storing a 50-device cycle, and a year of daily energy of 20 devices read back.

#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "recording/PollingCycle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// Milliseconds per cycle of storing `cycles` cycles of 50 devices; with the ledger or the table only.
double storeCycles(const QString &file, bool ledger, int cycles, qint64 start)
{
    EnergyDatabase db;
    db.setFileName(file);
    db.setTableName(QStringLiteral("Energy"));
    db.setCreatesLedger(ledger);
    failIf(!db.createIfMissing() || !db.open(), "opening the cycle's file");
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
    // A smoke run only shows that every step still works: three days, one short round.
    const bool smoke = !qEnvironmentVariableIsEmpty("WATTROVE_BENCH_SMOKE");
    const int days = smoke ? 3 : 366;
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
    {
        sqlite3 *raw = nullptr;
        sqlite3_open(yearFile.toUtf8().constData(), &raw);
        sqlite3_exec(raw, "VACUUM", nullptr, nullptr, nullptr);
        sqlite3_stmt *s = nullptr;
        qint64 readings = 0;
        sqlite3_prepare_v2(raw, "SELECT count(*) FROM LedgerReadings", -1, &s, nullptr);
        if (sqlite3_step(s) == SQLITE_ROW)
            readings = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        if (sqlite3_prepare_v2(raw, "SELECT name, sum(pgsize), count(*) FROM dbstat WHERE name LIKE 'Ledger%' "
                                    "GROUP BY name ORDER BY name",
                               -1, &s, nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW) {
                const qint64 bytes = sqlite3_column_int64(s, 1);
                std::printf("%-20s %10lld bytes in %6lld pages", reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                            static_cast<long long>(bytes), static_cast<long long>(sqlite3_column_int64(s, 2)));
                if (QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))) == "LedgerReadings")
                    std::printf("  = %.2f bytes per reading", double(bytes) / double(readings));
                std::printf("\n");
            }
            sqlite3_finalize(s);
        } else {
            std::printf("no dbstat in this SQLite: %s\n", sqlite3_errmsg(raw));
        }
        sqlite3_close(raw);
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
    return 0;
}

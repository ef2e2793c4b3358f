// Writes cycles of readings into a database until it is killed. Each row carries its own number
// in AIN and, in the energy ledger, as its time; the numbers of a cycle are printed, one per line,
// only after its commit has returned. The cycle's own storing writes both in one transaction.
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "recording/PollingCycle.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: crashwriter DATABASE FIRST-ROW-NUMBER\n");
        return 2;
    }
    try {
        TextLog log;
        EnergyDatabase db;
        db.setFileName(QString::fromLocal8Bit(argv[1]));
        db.setTableName(QStringLiteral("Energy"));
        db.setLog(&log);
        // Long rows fill pages quickly, so that the log is folded back into the file while killed too.
        const QString filler = QString(300, QLatin1Char('x'));
        for (qint64 id = std::atoll(argv[2]);; id += 4) {
            MeasurementList rows(4);
            for (int i = 0; i < 4; ++i) {
                Measurement &row = rows[i];
                row.Date = QStringLiteral("2026-12-16");
                row.Time = QStringLiteral("04:00:00");
                row.voltage = RouterReading{(id % 300) * 1000, RouterUnit::Millivolt};
                row.power = RouterReading{1000, RouterUnit::Milliwatt};
                row.energy = RouterReading{2000, RouterUnit::WattHour};
                row.AIN = QString::number(id + i) + QLatin1Char(' ') + filler;
                row.ID = i;
                row.active = true;
                row.utcTime = id + i;
                row.energyWh = id + i;
                row.powerMw = 1000;
            }
            storeMeasurements(db, rows);
            if (log.count() > 0) {
                std::fprintf(stderr, "%s\n", qPrintable(log.text()));
                return 1;
            }
            for (int i = 0; i < 4; ++i)
                std::printf("%lld\n", static_cast<long long>(id + i));
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// Writes cycles of readings into a database until it is killed. Each row carries its own number
// in AIN; the numbers of a cycle are printed, one per line, only after its commit has returned.
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"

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
            db.beginTransaction();
            for (int i = 0; i < 4; ++i) {
                db.insert(QStringLiteral("2026-12-16"), QStringLiteral("04:00:00"), QString::number(id % 300),
                          QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("-1"),
                          QString::number(id + i) + QLatin1Char(' ') + filler, quint8(i));
            }
            db.commitTransaction();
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

/*
 * Generates a database of household power readings with an energy ledger, and opens it for
 * benchmarks. A model computes each device's watts from the date and time of day; the filler turns
 * them into readings with running meter counters, adds them day by day, and then imports daily
 * totals for the time before the first reading. The result is built under a partial name and
 * renamed once complete, so later calls reuse it. Filling and opening both set the ledger to the
 * layout's time zone.
 */
#include "LedgerYear.h"

#include "BenchSupport.h"

#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>

namespace bench {

namespace {

// The position of a name is the case number in powerAt(). A name added here without a case there
// would give a device that draws 0 W.
const char *const Kinds[] = {"Fridge",     "Washing machine", "Desk",    "TV",             "Heater",
                             "Freezer",    "Dishwasher",      "Network", "Coffee machine", "Aquarium"};
constexpr int KindCount = int(sizeof(Kinds) / sizeof(Kinds[0]));

// Watts of device `index` at `second` of a local day; `day` gives the weekday and the season.
double powerAt(int index, const QDate &day, int second, QRandomGenerator &random)
{
    // Random numbers are drawn only in some branches, from a generator shared by all devices.
    // Changing one branch or the order of calls therefore changes the readings that follow, though
    // the fixed seed keeps unchanged code repeatable.
    const double hour = second / 3600.0;
    const int minute = second / 60;
    const int weekday = day.dayOfWeek();
    const bool weekend = weekday >= 6;
    // Warm months make the coolers run longer, cold ones the heater.
    const double summer = 0.5 - 0.5 * std::cos((day.dayOfYear() - 15) / 365.0 * 2 * M_PI);
    // Every further round of the ten kinds draws 15 percent less: device 3 is scaled by 1.0 and
    // device 13 by 0.85. The phase shifts the switching cycles by 7 minutes per index, so that
    // coolers do not all start together.
    const double scale = 1.0 - 0.15 * (index / KindCount);
    const int phase = 7 * index;
    double watts = 0;
    switch (index % KindCount) {
    case 0: // fridge: cooling runs
        // A 50-minute cycle whose running part grows with the season: 14 minutes when summer is 0,
        // 18 when it is 0.5.
        watts = ((minute + phase) % 50) < 14 + int(8 * summer) ? 85 : 1.2;
        break;
    case 1: { // washing machine on Monday, Thursday and Saturday mornings
        const bool washDay = weekday == 1 || weekday == 4 || weekday == 6;
        const double into = hour - 10.0;
        if (washDay && into >= 0 && into < 2.0)
            watts = into < 0.33 ? 2000 : into > 1.75 ? 520 : 180 + random.bounded(60);
        else
            watts = 0.5;
        break;
    }
    case 2: // desk: working days, some evenings
        if (!weekend && ((hour >= 8 && hour < 12.5) || (hour >= 13.25 && hour < 17.5)))
            watts = 95 + random.bounded(50);
        else if (hour >= 19.5 && hour < 22 && weekday != 3)
            watts = 40 + random.bounded(15);
        else
            watts = 2.3;
        break;
    case 3: // TV: evenings, weekend afternoons
        watts = (hour >= 18.5 && hour < 23) || (weekend && hour >= 14 && hour < 17) ? 90 + random.bounded(20) : 0.8;
        break;
    case 4: // heater: cold months, mornings and evenings, its thermostat switching
        if (summer < 0.45 && ((hour >= 6 && hour < 8) || (hour >= 17 && hour < 22)))
            watts = ((minute + phase) % 20) < int(16 * (1 - summer)) ? 1500 : 0;
        else
            watts = 0;
        break;
    case 5: // freezer
        watts = ((minute + phase) % 60) < 20 + int(10 * summer) ? 110 : 1.5;
        break;
    case 6: { // dishwasher after dinner
        const double into = hour - 20.0;
        watts = into >= 0 && into < 1.5 ? (into < 0.35 || (into > 1.1 && into < 1.3) ? 2000 : 90) : 0.4;
        break;
    }
    case 7: // network: router and switch
        watts = 11.5 + random.bounded(10) / 10.0;
        break;
    case 8: // coffee machine: two cups in the morning
        watts = (hour >= 7 && hour < 7.2) || (weekend && hour >= 9 && hour < 9.2) ? 1300 : 1.8;
        break;
    case 9: // aquarium light and pump
        watts = hour >= 7 && hour < 21 ? 45 : 6;
        break;
    }
    return watts * scale;
}

} // namespace

QDateTime LedgerYear::now() const
{
    return QDateTime(firstDay.addDays(days - 1), QTime(18, 0), zone());
}

LedgerYear ledgerYear()
{
    LedgerYear layout;
    if (smokeRun())
        layout.days = 14;
    // The number of days goes into the name so that a shortened layout is not mistaken for the
    // full one. The 20 is fixed text and does not follow layout.devices.
    layout.fileName = layout.days == 365 ? QStringLiteral("ledger-year-20.db")
                                         : QStringLiteral("ledger-%1-days-20.db").arg(layout.days);
    return layout;
}

// The first round has plain names and later ones are numbered from 2, so index 3 is "TV" and index
// 13 is "TV 2".
QString ledgerDeviceName(int index)
{
    const QString name = QString::fromLatin1(Kinds[index % KindCount]);
    return index < KindCount ? name : name + QStringLiteral(" %1").arg(index / KindCount + 1);
}

QString ledgerDeviceAin(int index)
{
    return QStringLiteral("11657 %1").arg(2000000 + index);
}

bool fillLedgerYear(EnergyDatabase &db, const LedgerYear &layout)
{
    EnergyLedger &ledger = db.ledger();
    ledger.setTimeZone(layout.zone());
    QRandomGenerator random(20250101);
    std::vector<double> counters(layout.devices, 0.0);
    for (int i = 0; i < layout.devices; ++i)
        counters[i] = 10000 + 1000 * i;

    for (int d = 0; d < layout.days; ++d) {
        const QDate day = layout.firstDay.addDays(d);
        // Both ends come from the time zone rather than from adding 86400, so a day with a clock
        // change has its real 23 or 25 hours.
        const qint64 dayStart = day.startOfDay(layout.zone()).toSecsSinceEpoch();
        const qint64 dayEnd = day.addDays(1).startOfDay(layout.zone()).toSecsSinceEpoch();
        const bool lastDay = d == layout.days - 1;
        QList<LedgerReading> readings;
        readings.reserve(int((dayEnd - dayStart) / layout.stepSeconds + 1) * layout.devices);
        // The end of a day is the start of the next and is left to it. The last day has no
        // successor, so it takes one extra reading at its closing midnight.
        for (qint64 t = dayStart; t < dayEnd || (lastDay && t == dayEnd); t += layout.stepSeconds) {
            const int second = int(t - dayStart);
            for (int i = 0; i < layout.devices; ++i) {
                // A 25-hour day and the closing midnight go beyond the last second the model
                // knows; they are held at 86399.
                const double watts = powerAt(i, day, std::min(second, 86399), random);
                LedgerReading r;
                r.ain = ledgerDeviceAin(i);
                r.name = ledgerDeviceName(i);
                r.time = t;
                r.powerMw = qint64(std::lround(watts * 1000));
                r.voltageMv = 229000 + random.bounded(3000);
                // The counter is stored before this step's energy is added, so a reading shows the
                // total up to its own time. Cutting to whole Wh affects just the stored value: 1.2
                // W over 60 s adds 0.02 Wh, which the double keeps.
                r.energyWh = qint64(counters[i]);
                r.celsiusTenths = 195 + random.bounded(30);
                readings << r;
                counters[i] += watts * layout.stepSeconds / 3600.0;
            }
        }
        db.beginTransaction();
        const bool added = ledger.addReadings(readings).ok();
        // The commit comes first in the condition so that the transaction is ended even when
        // adding the readings failed.
        if (!db.commitTransaction() || !added)
            return false;
    }

    // What the router still knew of the days before the readings: its own daily totals.
    for (int i = 0; i < layout.devices; ++i) {
        DeviceHistory history;
        history.ain = ledgerDeviceAin(i);
        history.answerTime = QDateTime(layout.firstDay.addDays(-1), QTime(23, 0), layout.zone()).toSecsSinceEpoch();
        HistorySeries days;
        days.kind = HistorySeries::Kind::Energy;
        days.gridSeconds = 86400;
        days.newestTime = history.answerTime;
        // Values go in from the newest day to the oldest, starting with the day before the first
        // reading. Each is the model's power summed over 24 hours and rounded to whole Wh.
        for (int back = 1; back <= layout.routerDays; ++back) {
            const QDate day = layout.firstDay.addDays(-back);
            double wh = 0;
            for (int second = 0; second < 86400; second += layout.stepSeconds)
                wh += powerAt(i, day, second, random) * layout.stepSeconds / 3600.0;
            days.values << qint64(std::lround(wh));
        }
        history.series = {days};
        if (!ledger.importHistory(history))
            return false;
    }
    return true;
}

QString ensureLedgerYearFile(const LedgerYear &layout)
{
    const QString path = QDir(dataDir()).filePath(layout.fileName);
    if (QFile::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    QElapsedTimer timer;
    timer.start();
    {
        EnergyDatabase db;
        db.setFileName(partial);
        db.setTableName(QStringLiteral("Energy"));
        db.createIfMissing();
        if (!db.open() || !fillLedgerYear(db, layout)) {
            std::fprintf(stderr, "could not generate %s\n", qPrintable(partial));
            return {};
        }
        db.close();
    }
    QFile::remove(partial + QStringLiteral("-wal"));
    QFile::remove(partial + QStringLiteral("-shm"));
    if (!QFile::rename(partial, path))
        return {};
    std::fprintf(stderr, "generated %s (%d devices, %d days) in %.1f s\n", qPrintable(path), layout.devices,
                 layout.days, timer.elapsed() / 1000.0);
    return path;
}

bool openLedgerYear(EnergyDatabase &db, const LedgerYear &layout)
{
    // An empty path is how generation reports failure; passing it on would open something other
    // than the generated file.
    const QString file = ensureLedgerYearFile(layout);
    if (file.isEmpty())
        return false;
    db.setFileName(file);
    db.setTableName(QStringLiteral("Energy"));
    db.setCreatesLedger(false);
    if (!db.open())
        return false;
    db.ledger().setTimeZone(layout.zone());
    return true;
}

} // namespace bench

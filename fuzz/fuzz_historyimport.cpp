// libFuzzer target: the router's history of a device read from its answer and imported into the
// energy ledger, beside two polled readings, in a database in memory.

#include "core/Errors.h"
#include "database/EnergyAccounting.h"
#include "database/EnergyLedger.h"
#include "database/Sqlite.h"
#include "fritz/DeviceStatsReader.h"

#include <QTimeZone>

#include <sqlite3.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString ain = QStringLiteral("08761 0000434");
    const qint64 answerTime = 1700000000;
    DeviceHistory history;
    try {
        history = readDeviceStats(xml, ain, answerTime, [](const QString &, qint32) {});
    } catch (const Exception &) {
        return 0; // a refused answer never reaches the ledger
    }

    sqlite::Connection connection;
    connection.open(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EnergyLedger ledger(connection, [] { return true; });
    ledger.setTimeZone(QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    LedgerReading polled;
    polled.ain = ain;
    polled.time = answerTime - 7200;
    polled.powerMw = 20000;
    polled.energyWh = 1000;
    check(ledger.addReadings({polled}).ok());
    polled.time = answerTime - 3600;
    polled.energyWh = 1020;
    check(ledger.addReadings({polled}).ok());

    // Whatever the router sent, the import either takes it or says why, and never stores a value
    // beyond what a device reports.
    const Result<int> imported = ledger.importHistory(history);
    check(imported ? imported.value() >= 0 : !imported.error().message.isEmpty());
    using namespace ReadingBounds;
    for (const LedgerReading &r : ledger.readings(ain, MinTime, MaxTime + 1).valueOr()) {
        check(!r.powerMw || within(*r.powerMw, -MaxPowerMw, MaxPowerMw));
        check(!r.voltageMv || within(*r.voltageMv, -MaxVoltageMv, MaxVoltageMv));
        check(!r.celsiusTenths || within(*r.celsiusTenths, -MaxCelsiusTenths, MaxCelsiusTenths));
    }
    const double maxMonthWh = double(ledger.maxPlugPowerW()) * 24 * 31 * TotalMargin;
    for (const EnergyLedger::Period period : {EnergyLedger::Period::Day, EnergyLedger::Period::Month}) {
        for (const LedgerEnergy &e : ledger.energy(period, {}, {}).valueOr())
            check(std::isfinite(e.energyWh) && e.energyWh >= 0 && e.energyWh <= 31 * maxMonthWh);
    }
    // A second import of the same answer adds nothing.
    if (imported)
        check(ledger.importHistory(history).valueOr(-1) == 0);
    return 0;
}

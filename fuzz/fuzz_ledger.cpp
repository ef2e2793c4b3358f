// libFuzzer target: the energy ledger as a whole. The input is a run of cycles of readings with
// arbitrary integers and times (clocks that stand, go back or jump years); the daily, monthly and
// hourly totals must never be negative or wrap, and every reading within time must be kept.

#include "database/EnergyAccounting.h"
#include "database/EnergyLedger.h"
#include "database/Sqlite.h"

#include <QTimeZone>

#include <sqlite3.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Reads the input front to back; zeros once it is used up.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    qint64 whole(int bytes)
    {
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | byte();
        // Sign-extend what was read, so that short values come out negative as well.
        const int unused = 64 - 8 * bytes;
        return unused > 0 ? qint64(value << unused) >> unused : qint64(value);
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

const QString Ains[] = {QStringLiteral("11630 0000001"), QStringLiteral("11630 0000002"),
                        QStringLiteral("11630 0000003")};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    sqlite::Connection connection;
    connection.open(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EnergyLedger ledger(connection, [] { return true; });
    ledger.setTimeZone(QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    ledger.setMaxPlugPowerW(in.whole(2) & 0x7fff);
    check(ledger.ensureSchema().ok());

    using namespace ReadingBounds;
    qint64 clock = 1700000000;
    qint64 counters[3] = {1000, 1000, 1000};
    int kept = 0;
    for (int cycle = 0; cycle < 200 && !in.atEnd(); ++cycle) {
        // The clock: mostly a step of up to a few minutes, back and forth; now and then anything.
        const uint8_t how = in.byte();
        clock = (how & 0x80) ? in.whole(8) : qint64(quint64(clock) + quint64(in.whole(2)));
        QList<LedgerReading> readings;
        const int devices = 1 + (how & 0x03) % 3;
        for (int i = 0; i < devices; ++i) {
            const uint8_t fields = in.byte();
            LedgerReading r;
            r.ain = Ains[i];
            r.time = clock;
            // The counter mostly rises a little; with the high bit any integer, a glitch or worse.
            counters[i] =
                (fields & 0x80) ? in.whole(8) : qint64(quint64(counters[i]) + quint64(in.whole(2) & 0x7fff));
            if (fields & 0x01)
                r.energyWh = counters[i];
            if (fields & 0x02)
                r.powerMw = (fields & 0x40) ? in.whole(8) : in.whole(4);
            if (fields & 0x04)
                r.voltageMv = (fields & 0x40) ? in.whole(8) : 230000 + in.whole(2);
            if (fields & 0x08)
                r.celsiusTenths = (fields & 0x40) ? in.whole(8) : in.whole(2);
            readings.append(r);
            if (within(clock, MinTime, MaxTime))
                ++kept;
        }
        // Readings from outside never make the ledger fail.
        check(ledger.addReadings(readings).ok());
    }

    qint64 stored = 0;
    for (const QString &ain : Ains) {
        stored += ledger.readings(ain, MinTime, MaxTime + 1).valueOr().size();
        for (const LedgerHour &h : ledger.hours(ain, MinTime, MaxTime + 1).valueOr()) {
            check(std::isfinite(h.energyWh) && h.energyWh >= 0);
            check(h.powerCount >= 0 && h.temperatureCount >= 0);
            check(!h.meanPowerMw || std::fabs(*h.meanPowerMw) <= double(MaxPowerMw));
            check(!h.minPowerMw || within(*h.minPowerMw, -MaxPowerMw, MaxPowerMw));
            check(!h.maxPowerMw || within(*h.maxPowerMw, -MaxPowerMw, MaxPowerMw));
        }
    }
    check(stored == kept);
    // No more energy than the counters could show in all: every counted rise is below MaxCounterWh.
    const double limit = double(MaxCounterWh) * double(kept + 1);
    for (const EnergyLedger::Period period : {EnergyLedger::Period::Day, EnergyLedger::Period::Month}) {
        for (const LedgerEnergy &e : ledger.energy(period, {}, {}).valueOr())
            check(std::isfinite(e.energyWh) && e.energyWh >= 0 && e.energyWh <= limit);
    }
    check(ledger.recompute().ok());
    return 0;
}

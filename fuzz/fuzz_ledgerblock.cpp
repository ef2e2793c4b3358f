// libFuzzer target: the blocks the ledger packs past days into. The first byte chooses: even, the
// rest is a block as the file may hold it (damaged any way): it decodes or is refused, and what
// decodes encodes back to readings that decode the same; odd, the rest is a run of readings
// (binary, see below) that must come back exactly from their block, and every cut of that block
// must be refused.

#include "database/LedgerBlock.h"

#include <cstddef>
#include <cstdint>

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
        const int unused = 64 - 8 * bytes;
        return unused > 0 ? qint64(value << unused) >> unused : qint64(value);
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

std::optional<qint64> maybe(Input &in, bool present, int bytes)
{
    const qint64 v = in.whole(bytes);
    return present ? std::optional<qint64>(v) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<ledgerblock::Reading> readings;
    QString error;
    if (data[0] % 2 == 0) {
        const QByteArray block(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
        if (!ledgerblock::decode(block, &readings, &error)) {
            check(readings.empty() && !error.isEmpty());
            return 0;
        }
        std::vector<ledgerblock::Reading> again;
        check(ledgerblock::decode(ledgerblock::encode(readings), &again, &error));
        check(again == readings);
        return 0;
    }
    // Each reading: a flags byte (imported, which values are there, how wide each is), a time step
    // of up to two bytes, then the values.
    Input in(data + 1, size - 1);
    qint64 time = in.whole(5);
    while (!in.atEnd() && readings.size() < 5000) {
        const uint8_t flags = in.byte();
        const int width = flags & 0x80 ? 8 : 3;
        time = qint64(quint64(time) + quint64(flags & 0x40 ? in.whole(8) : qint64(in.byte())));
        ledgerblock::Reading r;
        r.time = time;
        r.imported = flags & 1;
        r.powerMw = maybe(in, flags & 2, width);
        r.voltageMv = maybe(in, flags & 4, width);
        r.energyWh = maybe(in, flags & 8, width);
        r.celsiusTenths = maybe(in, flags & 16, width);
        readings.push_back(r);
    }
    const QByteArray block = ledgerblock::encode(readings);
    std::vector<ledgerblock::Reading> decoded;
    check(ledgerblock::decode(block, &decoded, &error));
    check(decoded == readings);
    for (qsizetype cut = 0; cut < block.size() && cut < 64; ++cut)
        check(!ledgerblock::decode(block.left(block.size() - 1 - cut), &decoded, nullptr));
    return 0;
}

// libFuzzer target: the readers of the router's JSON answers (energy statistics, extended list).

#include "core/Errors.h"
#include "fritz/JsonReaders.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString json = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const EnergyStats stats = readEnergyStats(json);
        // The series hold as many values as they announce.
        if (stats.VoltageStat.Values.size() != stats.VoltageStat.count ||
            stats.EnergyStat.Values.size() != stats.EnergyStat.count)
            __builtin_trap();
    } catch (const Exception &) {
    }
    try {
        readDeviceListEx(json);
    } catch (const Exception &) {
    }
    return 0;
}

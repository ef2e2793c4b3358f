// libFuzzer target: the readers of the smart-home REST interface's answers (overview, statistics).

#include "core/Errors.h"
#include "fritz/RestReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    // The first line is the devices' answer, the rest the units'.
    const qsizetype split = input.indexOf('\n');
    const QByteArray devices = split < 0 ? QByteArray() : input.left(split);
    const QByteArray units = split < 0 ? input : input.mid(split + 1);
    try {
        const RestOverview overview = readRestOverview(devices, units);
        for (const FritzDevice &device : overview.devices) {
            // A meter reader never has a voltage, and no reading leaves its bounds.
            if (device.meterReader && device.voltageMv)
                __builtin_trap();
            if (device.powerMw && (*device.powerMw < 0 || *device.powerMw > 1'000'000'000))
                __builtin_trap();
            if (device.ain.isEmpty())
                __builtin_trap();
        }
    } catch (const Exception &) {
    }
    readRestErrors(input);
    try {
        readRestStatistics(input, QStringLiteral("15282 1234567-1"), 1'700'000'000);
    } catch (const Exception &) {
    }
    return 0;
}

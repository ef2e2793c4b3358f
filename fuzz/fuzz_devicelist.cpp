// libFuzzer target: the reader of the router's "getdevicelistinfos" answer.

#include "core/Errors.h"
#include "fritz/DeviceListReader.h"

#include <QLocale>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The users' locale: decimal commas take the reader's longer way through the number parser.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const FritzDeviceList devices = readDeviceList(xml, [](const QString &, qint32) {});
        // Every entry the reader returned must be complete enough to be stored.
        for (const FritzDevice &device : devices) {
            if (device.ain.isNull() || device.ProductName.isNull())
                __builtin_trap();
        }
    } catch (const Exception &) {
        // A refused answer is the reader doing its work; anything else escapes and is a finding.
    }
    return 0;
}

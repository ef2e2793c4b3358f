// libFuzzer target: the reader of the router's "getbasicdevicestats" answer.

#include "core/Errors.h"
#include "fritz/DeviceStatsReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const DeviceHistory history = readDeviceStats(xml, QStringLiteral("08761 0000434"), 1700000000,
                                                      [](const QString &, qint32) {});
        // What the ledger relies on: a grid it can step back by, and a time for each series.
        for (const HistorySeries &series : history.series) {
            if (series.gridSeconds <= 0 || series.newestTime < 0)
                __builtin_trap();
            if (series.timeFromAnswer && series.newestTime != history.answerTime)
                __builtin_trap();
        }
    } catch (const Exception &) {
        // A refused answer is the reader doing its work; anything else escapes and is a finding.
    }
    return 0;
}

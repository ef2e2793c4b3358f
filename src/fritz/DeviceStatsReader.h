#pragma once

#include "core/DeviceHistory.h"
#include "fritz/DeviceListReader.h"

#include <QString>

// A real answer is about 10 KB and three levels deep; anything far beyond is no router's.
constexpr qsizetype MaxDeviceStatsLength = 4 * 1024 * 1024;
constexpr int MaxDeviceStatsDepth = 32;

// Reads the router's answer to "getbasicdevicestats" for the device `ain`. Each <stats> element of
// <temperature>, <voltage>, <power> and <energy> becomes one series, in the answer's order; other
// elements are skipped. Blanks and line breaks inside the values are dropped (some answers break
// numbers across lines), "-" and empty fields are missing samples. A series without "datatime" is
// dated `answerTime` (Unix seconds). An empty answer, one that is not well-formed, holds a DOCTYPE,
// is longer than MaxDeviceStatsLength or nested deeper than MaxDeviceStatsDepth raises EXmlError; a
// root other than <devicestats>, a grid or datatime that is no positive number, or a value that is no
// whole number or does not fit 64 bits raises EConvertError. A series whose "count" differs from its
// values is a warning at level 1; the values are kept as sent.
DeviceHistory readDeviceStats(const QString &xml, const QString &ain, qint64 answerTime,
                              const ReaderLog &log = {});

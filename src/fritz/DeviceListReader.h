#pragma once

#include "core/DeviceRecords.h"

#include <QString>

#include <functional>

// Where the reader's warnings go (one line and its log level); lines are dropped without one.
using ReaderLog = std::function<void(const QString &line, qint32 level)>;

// Reads the router's answer to "getdevicelistinfos". An answer that does not parse, or whose
// entries lack what every device has, raises EXmlError or EConvertError; an empty answer too, so
// that the user learns why the list is empty. A list version other than "1" and an unreadable
// function bit mask are warnings at level 0; the list is read on.
FritzDeviceList readDeviceList(const QString &xml, const ReaderLog &log = {});

#pragma once

#include "core/DeviceRecords.h"

#include <QString>

// Reads the router's answer to "getdevicelistinfos". An answer that does not parse, or whose
// entries lack what every device has, raises EXmlError or EConvertError; an empty answer too, so
// that the user learns why the list is empty.
FritzDeviceList readDeviceList(const QString &xml);

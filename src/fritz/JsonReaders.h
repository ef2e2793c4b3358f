#pragma once

#include "core/DeviceRecords.h"

#include <QString>

// The JSON answers of the router's web pages. An answer that does not parse, lacks a member or
// holds a value of the wrong kind raises EJsonError or EConvertError with the reason.
EnergyStats readEnergyStats(const QString &json);     // "EnergyStats_10"
FritzDeviceExList readDeviceListEx(const QString &json); // "getData" device list

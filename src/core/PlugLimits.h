#pragma once

#include <QtGlobal>

// The most a plug passes on (16 A at 230 V). A counter that rises faster than this between two
// readings has been reset or misread; the rise is not counted as energy. The user may set another
// limit ("MaxPlugPower").
constexpr qint64 DefaultMaxPlugPowerW = 3680;

// The most a house's connection draws or feeds in (three phases of 63 A at 230 V): the limit of a
// meter reader's counters instead of the plug's.
constexpr qint64 MaxMeterPowerW = 43'470;

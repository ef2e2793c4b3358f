#pragma once

#include <QtGlobal>

// The most a plug passes on (16 A at 230 V). A counter that rises faster than this between two
// readings has been reset or misread; the rise is not counted as energy. The user may set another
// limit ("MaxPlugPower").
constexpr qint64 DefaultMaxPlugPowerW = 3680;

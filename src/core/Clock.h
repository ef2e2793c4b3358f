#pragma once

#include <QDateTime>

// The time source of the polling cycle and the chart; tests replace it to stand at midnight or
// in another time zone.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // The system clock; lives as long as the program.
    static const Clock &system();
};

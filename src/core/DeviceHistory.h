#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// One series of the router's own statistics of a device (getbasicdevicestats), in the router's
// integers: temperature 0.1 °C, voltage mV, power 0.01 W, energy Wh per grid period.
struct HistorySeries
{
    enum class Kind
    {
        Temperature,
        Voltage,
        Power,
        Energy
    };

    Kind kind = Kind::Temperature;
    qint64 gridSeconds = 0; // the distance of two values: 900, 10, 86400 (days), 2678400 (months)
    // Unix seconds (UTC) of values[0]: the router's datatime, or the time of the answer when the
    // firmware sends none (timeFromAnswer).
    qint64 newestTime = 0;
    bool timeFromAnswer = false;
    // Newest first; an empty optional where the router had no sample ("-" or an empty field).
    // Daily energy: index 0 is the local day of newestTime, still running; monthly energy: index 0
    // is the local calendar month of newestTime.
    QList<std::optional<qint64>> values;
};

struct DeviceHistory
{
    QString ain;
    qint64 answerTime = 0; // Unix seconds when the answer arrived
    QList<HistorySeries> series;
};

#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// The alert rules of one device, kept in "Alerts.ini" by its AIN. A rule whose level is empty is off;
// every rule is off for a device without an entry.
struct DeviceAlerts
{
    QString ain;
    // The power stays below / above the level (W) for longer than the minutes.
    std::optional<double> powerBelowW;
    qint32 powerBelowMinutes = 30;
    std::optional<double> powerAboveW;
    qint32 powerAboveMinutes = 60;
    // The device is missing from the router's answer, or the router does not reach it, for longer.
    std::optional<qint32> absentMinutes;
    // A temperature reading above / below the level (°C).
    std::optional<double> temperatureAboveC;
    std::optional<double> temperatureBelowC;
    // The energy counted for the device in one local day exceeds the level (kWh).
    std::optional<double> dayEnergyAboveKWh;
    // An appliance run of the device ended.
    bool runFinished = false;

    bool isEmpty() const
    {
        return !powerBelowW && !powerAboveW && !absentMinutes && !temperatureAboveC && !temperatureBelowC &&
               !dayEnergyAboveKWh && !runFinished;
    }
    bool operator==(const DeviceAlerts &o) const
    {
        return ain == o.ain && powerBelowW == o.powerBelowW && powerBelowMinutes == o.powerBelowMinutes &&
               powerAboveW == o.powerAboveW && powerAboveMinutes == o.powerAboveMinutes &&
               absentMinutes == o.absentMinutes && temperatureAboveC == o.temperatureAboveC &&
               temperatureBelowC == o.temperatureBelowC && dayEnergyAboveKWh == o.dayEnergyAboveKWh &&
               runFinished == o.runFinished;
    }
    bool operator!=(const DeviceAlerts &o) const { return !(*this == o); }
};

using DeviceAlertsList = QList<DeviceAlerts>;

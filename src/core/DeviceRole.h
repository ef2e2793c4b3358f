#pragma once

#include <QList>
#include <QString>

#include <optional>

struct FritzDevice;

// What a recorded device's energy counter counts for the household.
enum class DeviceRole
{
    Consumer,  // an outlet whose counter counts what it uses
    Generator, // an outlet a solar system feeds through: its counter counts production
    Meter      // the house meter: grid import, and export where it counts that apart
};

// "consumer", "generator", "meter": the words of the device file and the command line.
QString deviceRoleKey(DeviceRole role);
// Empty for anything but those three words (letter case does not count).
std::optional<DeviceRole> deviceRoleFromKey(const QString &key);

// A FRITZ!Smart Energy 250 reads the house meter: its function bits are 130 in the device list.
bool isSmartEnergy250(const FritzDevice &device);
// The role of the device's kind: meter for a Smart Energy 250, consumer for everything else.
DeviceRole defaultRole(const FritzDevice &device);
// The role set for the device, else the one of its kind.
DeviceRole roleOf(const FritzDevice &device);

// What one of the ledger's series counts for the household.
enum class SeriesKind
{
    Outlet,     // a consumer
    Production, // a generator
    Import,     // a meter's energy drawn from the grid
    Export      // a meter's energy fed into the grid
};

// The roles of the configured devices applied to the ledger's series (by AIN). A meter's unit
// "<ain>-2" counts export, every other series of a meter import. A series no device is configured
// for belongs to a meter when a configured meter shares its AIN before the unit's "-<n>"; otherwise
// it is an outlet.
class SeriesRoles
{
public:
    explicit SeriesRoles(const QList<FritzDevice> &devices);

    SeriesKind kindOf(const QString &ain) const;

private:
    struct Known
    {
        QString ain;
        DeviceRole role;
    };
    QList<Known> m_devices;
};

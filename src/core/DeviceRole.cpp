/*
 * Settles which role a device plays and, from that, which kind of series an AIN yields. A role set
 * on the device wins over the default of its kind. SeriesRoles resolves the roles once, at
 * construction, and kindOf then works from that list alone, so a role changed later needs a new
 * object.
 */
#include "core/DeviceRole.h"

#include "core/DeviceRecords.h"

namespace {

constexpr qint32 SmartEnergy250Mask = 130;

// The AIN without the unit's "-<digits>"; empty when it has none.
QString baseOfUnit(const QString &ain)
{
    const qsizetype dash = ain.lastIndexOf(QLatin1Char('-'));
    // Refuses an AIN with no dash, a leading dash or nothing after the dash.
    if (dash <= 0 || dash == ain.size() - 1)
        return {};
    for (qsizetype i = dash + 1; i < ain.size(); ++i) {
        if (!ain.at(i).isDigit())
            return {};
    }
    return ain.left(dash);
}

} // namespace

QString deviceRoleKey(DeviceRole role)
{
    switch (role) {
    case DeviceRole::Generator:
        return QStringLiteral("generator");
    case DeviceRole::Meter:
        return QStringLiteral("meter");
    case DeviceRole::Consumer:
        break;
    }
    return QStringLiteral("consumer");
}

std::optional<DeviceRole> deviceRoleFromKey(const QString &key)
{
    // Matching against deviceRoleKey keeps reading and writing in step; " Meter " is accepted,
    // unknown or empty text gives nothing.
    for (DeviceRole role : {DeviceRole::Consumer, DeviceRole::Generator, DeviceRole::Meter}) {
        if (key.trimmed().compare(deviceRoleKey(role), Qt::CaseInsensitive) == 0)
            return role;
    }
    return std::nullopt;
}

bool isSmartEnergy250(const FritzDevice &device)
{
    // The whole mask must match: 386, which adds Temperature, fails here and leaves the decision
    // to the product name.
    return device.FunctionBitMask == SmartEnergy250Mask ||
           device.ProductName.trimmed() == QLatin1String("FRITZ!Smart Energy 250");
}

DeviceRole defaultRole(const FritzDevice &device)
{
    return isSmartEnergy250(device) ? DeviceRole::Meter : DeviceRole::Consumer;
}

DeviceRole roleOf(const FritzDevice &device)
{
    return device.role.value_or(defaultRole(device));
}

SeriesRoles::SeriesRoles(const QList<FritzDevice> &devices)
{
    for (const FritzDevice &device : devices)
        m_devices.append({device.ain, roleOf(device)});
}

SeriesKind SeriesRoles::kindOf(const QString &ain) const
{
    std::optional<DeviceRole> role;
    for (const Known &device : m_devices) {
        // With duplicate AINs the first entry counts.
        if (device.ain == ain) {
            role = device.role;
            break;
        }
    }
    const QString base = baseOfUnit(ain);
    // The 250's export unit is often missing from the device list: its sibling's role stands for it.
    if (!role && !base.isEmpty()) {
        // Only a Meter role passes to a sibling: with "15282 1234567-1" listed as a meter, the
        // unlisted "15282 1234567-2" becomes one too. An AIN that is listed keeps its own role.
        for (const Known &device : m_devices) {
            if (device.role == DeviceRole::Meter && (device.ain == base || baseOfUnit(device.ain) == base)) {
                role = DeviceRole::Meter;
                break;
            }
        }
    }
    switch (role.value_or(DeviceRole::Consumer)) {
    case DeviceRole::Generator:
        return SeriesKind::Production;
    case DeviceRole::Meter:
        // Only the exact suffix "2" means export; "-1", "-12" or no suffix at all is import.
        return !base.isEmpty() && ain.mid(base.size() + 1) == QLatin1String("2") ? SeriesKind::Export
                                                                                 : SeriesKind::Import;
    case DeviceRole::Consumer:
        break;
    }
    // An AIN that is neither listed nor a meter's sibling ends here too.
    return SeriesKind::Outlet;
}

#pragma once

#include "PowerProfile.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The simulated router's smart-home devices, kept as the XML tree that getdevicelistinfos answers with,
// so that a test's own device file is served back as written. Not thread-safe: the server guards it.
class DeviceSet
{
public:
    // The built-in devices (two outlets, a thermostat, a temperature sensor, a thermostat group).
    static QByteArray builtInXml();

    // Parses a device list in the router's answer format; false with a message when it is unusable.
    bool load(const QByteArray &xml, QString *error);

    // Frozen readings never move; otherwise outlets' power and voltage wander and energy keeps rising.
    void setStatic(bool frozen) { m_static = frozen; }

    // Brings the moving readings to the state at `seconds` since the simulator started.
    void advance(double seconds);

    QByteArray deviceListXml() const;
    // The device list as deviceListXml(), with the glitches that wait for it; each glitch it carries
    // counts down one answer.
    QByteArray takeDeviceListXml();
    // The answer to getbasicdevicestats at `seconds` since the start, `epochSeconds` being the same
    // moment in Unix seconds: its temperature, voltage, power and energy series, drawn from the same
    // readings the device list gives. Empty for an unknown AIN or a device without such readings.
    QByteArray deviceStatsXml(const QString &ain, double seconds, qint64 epochSeconds, bool withDataTime) const;
    QByteArray deviceListExJson() const;
    // Empty when no device has that id (full id first, then its low eight bits).
    QByteArray energyStatsJson(int id, double seconds, qint64 epochSeconds) const;
    QStringList switchAins() const;

    // Null element when no device has that AIN (compared without blanks).
    QDomElement findByAin(const QString &ain) const;
    QDomElement findById(int id) const;

    // Overrides readings of one device; keys power, voltage, energy, celsius, present, name.
    // Overridden meter readings stop moving. False with a message for an unknown AIN or a bad number.
    bool set(const QString &ain, const QList<QPair<QString, QString>> &values, QString *error);

    // The outlet's power follows the profile from `startSeconds` (since the simulator started) on,
    // its counter rising by the profile's energy from where it stood then; readings set later stop
    // it. False with a message for an unknown AIN or a device without a power meter.
    bool playProfile(const QString &ain, const PowerProfile &profile, double startSeconds, QString *error);

    // The next `count` device lists carry a counter of `kind` "zero" (0 Wh), "drop" (wh lower) or
    // "spike" (wh higher) for the device; false with a message for an unknown AIN or kind.
    bool addGlitch(const QString &ain, const QString &kind, qint64 wh, int count, QString *error);

    static QString childText(const QDomElement &device, const QString &group, const QString &name);
    static bool isPresent(const QDomElement &device);

private:
    struct Meter
    {
        QDomElement device;
        double power0 = 0;   // mW at load time
        double voltage0 = 0; // mV
        double energy0 = 0;  // Wh
        double phase = 0;
        // Readings set through the control endpoint hold still; energy then keeps its own pace.
        bool pinPower = false;
        bool pinVoltage = false;
        bool pinEnergy = false;
        double pinnedPower = 0;
        double pinnedVoltage = 0;
        double pinnedEnergy = 0;
        std::optional<PowerProfile> profile;
        double profileStart = 0;   // seconds since the simulator started
        double profileEnergy0 = 0; // Wh at profileStart
    };

    struct Glitch
    {
        QString ain; // without blanks
        QString kind;
        qint64 wh = 0;
        int count = 0;
    };

    QList<QDomElement> entries() const;
    // The counter at `seconds` since the start, as the device list at `now` shows it then. Readings
    // that stand still had the device's power up to `now`. Empty before the device existed (the
    // counter would be below 0).
    std::optional<qint64> counterAt(const Meter &meter, double seconds, double now) const;
    Meter *meterOf(const QDomElement &device);
    const Meter *meterOf(const QDomElement &device) const;
    double powerAt(const Meter &meter, double seconds) const;
    double voltageAt(const Meter &meter, double seconds) const;
    double energyAt(const Meter &meter, double seconds) const;

    QDomDocument m_doc;
    QList<Meter> m_meters;
    QList<Glitch> m_glitches;
    bool m_static = false;
};

#pragma once

#include "core/DeviceRecords.h"
#include "database/LedgerFeed.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// What a pushed reading is tagged with beside its AIN and name.
struct DeviceTags
{
    QString kind; // "outlet", "meter", "thermostat", "sensor", "other"
    QString role; // "consumer", "generator", "meter"; empty where none applies
};

// The kind and role of a configured device as the tags name them.
DeviceTags deviceTags(const FritzDevice &device);

// Ledger readings as InfluxDB line protocol, the format InfluxDB 1.x and 2.x and VictoriaMetrics take:
// measurement "wattrove", tags home, ain, name, kind, role; integer fields in the router's units
// (power_mw, voltage_mv, energy_wh or import_wh/export_wh of a meter, temperature_dc) and imported=1i
// on the router's own history; the reading's own time in nanoseconds. A second reading of a device
// in the same second (the clock was set back) lies its sequence number in milliseconds later, so
// that an engine that keeps milliseconds keeps both.
class LineProtocol
{
public:
    explicit LineProtocol(const QString &home);

    void setDeviceTags(const QHash<QString, DeviceTags> &tags);

    // Appends one line with its newline; a reading without any value adds nothing (a line needs a
    // field). Gives whether a line was added.
    bool append(QByteArray &out, const FeedReading &reading) const;

    // A tag value or key with commas, equals signs and spaces escaped and control characters made
    // spaces (line protocol has no way to carry a newline).
    static QByteArray escapeTag(const QString &text);

private:
    QByteArray m_homeTag;
    QHash<QString, DeviceTags> m_tags;
};

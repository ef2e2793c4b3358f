/*
 * Turns ledger readings into InfluxDB line protocol text, and sorts configured devices into the
 * kind and role they are tagged with. append writes a line straight into the caller's buffer in
 * the order measurement, tags, fields, timestamp. The tags come from the map given to
 * setDeviceTags, and the kind found there also decides which fields a reading gets, so a device
 * missing from the map is written as if it were no meter.
 */
#include "recording/LineProtocol.h"

DeviceTags deviceTags(const FritzDevice &device)
{
    DeviceTags tags;
    // A meter is known by its product name, or by measuring energy with neither outlet nor
    // thermostat and a dash in its AIN. It is tested first because its energy flag would otherwise
    // make it an outlet.
    const bool meter = device.ProductName.contains(QLatin1String("Smart Energy 250"), Qt::CaseInsensitive) ||
                       (device.FunctionBits.Energy && !device.FunctionBits.Outlet && !device.FunctionBits.HKR &&
                        device.ain.contains(QLatin1Char('-')));
    if (meter)
        tags.kind = QStringLiteral("meter");
    else if (device.FunctionBits.Outlet || device.FunctionBits.Energy)
        tags.kind = QStringLiteral("outlet");
    else if (device.FunctionBits.HKR)
        tags.kind = QStringLiteral("thermostat");
    else if (device.FunctionBits.Temperature)
        tags.kind = QStringLiteral("sensor");
    else
        tags.kind = QStringLiteral("other");
    if (meter)
        tags.role = QStringLiteral("meter");
    else if (tags.kind == QLatin1String("outlet"))
        tags.role = QStringLiteral("consumer");
    return tags;
}

LineProtocol::LineProtocol(const QString &home) : m_homeTag(escapeTag(home)) {}

void LineProtocol::setDeviceTags(const QHash<QString, DeviceTags> &tags)
{
    m_tags = tags;
}

QByteArray LineProtocol::escapeTag(const QString &text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size() + 4);
    for (const char c : utf8) {
        // A control character becomes a space first and is then escaped like one, so a newline
        // inside a name ends up as a backslash and a space.
        const char plain = (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
        if (plain == ',' || plain == '=' || plain == ' ')
            out.append('\\');
        out.append(plain);
    }
    // A backslash stays as it is, but at the end it would escape the separator after the value.
    if (out.endsWith('\\'))
        out[out.size() - 1] = '/';
    return out;
}

namespace {

// first picks the separator, a space before the first field and a comma before later ones, and
// afterwards tells append whether any field was written.
void appendField(QByteArray &out, bool &first, const char *name, const std::optional<qint64> &value)
{
    if (!value)
        return;
    out.append(first ? ' ' : ',');
    first = false;
    out.append(name);
    out.append('=');
    out.append(QByteArray::number(*value));
    out.append('i');
}

void appendTag(QByteArray &out, const char *key, const QByteArray &value)
{
    if (value.isEmpty())
        return; // line protocol has no empty tag values
    out.append(',');
    out.append(key);
    out.append('=');
    out.append(value);
}

} // namespace

bool LineProtocol::append(QByteArray &out, const FeedReading &item) const
{
    const LedgerReading &r = item.reading;
    if (!r.powerMw && !r.voltageMv && !r.energyWh && !r.celsiusTenths)
        return false;
    const DeviceTags tags = m_tags.value(r.ain);
    const qsizetype start = out.size();
    out.append("wattrove");
    appendTag(out, "home", m_homeTag);
    appendTag(out, "ain", escapeTag(r.ain));
    appendTag(out, "name", escapeTag(r.name));
    appendTag(out, "kind", escapeTag(tags.kind));
    appendTag(out, "role", escapeTag(tags.role));
    bool first = true;
    appendField(out, first, "power_mw", r.powerMw);
    // A meter reader's voltage is always 0 and means nothing.
    if (tags.kind != QLatin1String("meter"))
        appendField(out, first, "voltage_mv", r.voltageMv);
    const char *energyField = "energy_wh";
    if (tags.kind == QLatin1String("meter"))
        energyField = r.ain.endsWith(QLatin1String("-2")) ? "export_wh" : "import_wh";
    appendField(out, first, energyField, r.energyWh);
    appendField(out, first, "temperature_dc", r.celsiusTenths);
    // Still true when a meter's reading holds nothing but a voltage: the check at the top lets it
    // through, the voltage is skipped, and the unfinished line is cut off again.
    if (first) {
        out.truncate(start);
        return false;
    }
    if (r.imported)
        out.append(",imported=1i");
    out.append(' ');
    // Time 1700000000 with sequence number 2 gives 1700000000002000000. The cap of 999 keeps the
    // offset below one second.
    out.append(QByteArray::number(r.time * 1000000000LL + qMin<qint64>(item.seq, 999) * 1000000LL));
    out.append('\n');
    return true;
}

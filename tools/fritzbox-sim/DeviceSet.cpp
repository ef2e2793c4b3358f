/*
 * Holds a router's device list as a DOM document and plays changing power, voltage and energy
 * readings into it. load() parses the list and creates a meter for each entry with a readable
 * power value; advance() then writes the readings for a given time into the document, from where
 * the list answers take them. The statistics answers skip the document for these readings and work
 * them out from the same formulas for earlier moments. Readings depend on the time passed in and
 * not on previous calls, unless set() pins them or playProfile() puts a profile in their place.
 * Glitches and the blank readings of absent devices go into a copy, so the stored values survive.
 */
#include "DeviceSet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QDateTime>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// Used to turn the periods below into angles.
constexpr double kPi = 3.14159265358979323846;
// Outlets' power swings by this share of their base power once per minute.
constexpr double kPowerSwing = 0.2;
// In seconds, like the voltage period below.
constexpr double kPowerPeriod = 60.0;
constexpr double kVoltageSwing = 1500.0; // mV
constexpr double kVoltagePeriod = 90.0;
// Energy statistics: 60 samples, 10 s apart, as the router's EnergyStats_10 page holds them.
constexpr int kStatSamples = 60;
// Seconds between samples, also sent to the client as times_type in series().
constexpr int kStatStep = 10;

// Adjacent literals join into one string. Kitchen and Washer have a powermeter and so get meters
// in load(); the other entries keep the readings written here until set() changes them. Power is
// in milliwatts, voltage in millivolts and energy in watt-hours, as the arithmetic below expects.
const char kBuiltIn[] =
    R"(<?xml version="1.0" encoding="utf-8"?>)"
    R"(<devicelist version="1" fwversion="7.57">)"
    R"(<device identifier="08761 0000434" id="16" functionbitmask="35712" fwversion="04.25" manufacturer="AVM" productname="FRITZ!DECT 200">)"
    R"(<present>1</present><txbusy>0</txbusy><name>Kitchen</name>)"
    R"(<switch><state>1</state><mode>manuell</mode><lock>0</lock><devicelock>0</devicelock></switch>)"
    R"(<simpleonoff><state>1</state></simpleonoff>)"
    R"(<powermeter><voltage>230120</voltage><power>45300</power><energy>123456</energy></powermeter>)"
    R"(<temperature><celsius>215</celsius><offset>0</offset></temperature>)"
    R"(</device>)"
    R"(<device identifier="08761 0000435" id="17" functionbitmask="35712" fwversion="04.25" manufacturer="AVM" productname="FRITZ!DECT 200">)"
    R"(<present>1</present><txbusy>0</txbusy><name>Washer</name>)"
    R"(<switch><state>1</state><mode>auto</mode><lock>0</lock><devicelock>1</devicelock></switch>)"
    R"(<simpleonoff><state>1</state></simpleonoff>)"
    R"(<powermeter><voltage>229870</voltage><power>1805000</power><energy>48765</energy></powermeter>)"
    R"(<temperature><celsius>240</celsius><offset>-5</offset></temperature>)"
    R"(</device>)"
    R"(<device identifier="09995 0001234" id="18" functionbitmask="320" fwversion="05.08" manufacturer="AVM" productname="FRITZ!DECT 301">)"
    R"(<present>1</present><txbusy>0</txbusy><name>Living room</name><battery>80</battery><batterylow>0</batterylow>)"
    R"(<temperature><celsius>205</celsius><offset>-10</offset></temperature>)"
    R"(<hkr><tist>41</tist><tsoll>42</tsoll><absenk>32</absenk><komfort>42</komfort><lock>0</lock>)"
    R"(<devicelock>0</devicelock><errorcode>0</errorcode><windowopenactiv>0</windowopenactiv>)"
    R"(<windowopenactiveendtime>0</windowopenactiveendtime><boostactive>0</boostactive>)"
    R"(<boostactiveendtime>0</boostactiveendtime><batterylow>0</batterylow><battery>80</battery>)"
    R"(<nextchange><endperiod>1767243600</endperiod><tchange>32</tchange></nextchange>)"
    R"(<summeractive>0</summeractive><holidayactive>0</holidayactive></hkr>)"
    R"(</device>)"
    R"(<device identifier="11657 0001919" id="19" functionbitmask="1048864" fwversion="05.10" manufacturer="AVM" productname="FRITZ!DECT 440">)"
    R"(<present>1</present><txbusy>0</txbusy><name>Balcony</name><battery>90</battery><batterylow>0</batterylow>)"
    R"(<temperature><celsius>-35</celsius><offset>0</offset></temperature>)"
    R"(<humidity><rel_humidity>61</rel_humidity></humidity>)"
    R"(</device>)"
    R"(<group synchronized="1" identifier="grp2D6C3C-3F5A1C0B5" id="900" functionbitmask="4160" fwversion="1.0" manufacturer="AVM" productname="">)"
    R"(<present>1</present><txbusy>0</txbusy><name>Heating</name>)"
    R"(<hkr><tist></tist><tsoll>42</tsoll><absenk>32</absenk><komfort>42</komfort><lock>0</lock>)"
    R"(<devicelock>0</devicelock><errorcode>0</errorcode><windowopenactiv>0</windowopenactiv>)"
    R"(<windowopenactiveendtime>0</windowopenactiveendtime><boostactive>0</boostactive>)"
    R"(<boostactiveendtime>0</boostactiveendtime>)"
    R"(<nextchange><endperiod>1767243600</endperiod><tchange>32</tchange></nextchange>)"
    R"(<summeractive>0</summeractive><holidayactive>0</holidayactive></hkr>)"
    R"(<groupinfo><masterdeviceid>0</masterdeviceid><members>18</members></groupinfo>)"
    R"(</group>)"
    R"(</devicelist>)";

// AINs are compared in this form, so "08761 0000434" and "087610000434" are the same device.
// Removes the plain space only, not other white space.
QString withoutBlanks(QString text)
{
    text.remove(QLatin1Char(' '));
    return text;
}

// Accepts whole numbers only, with blanks around them; "45.3" and an empty text fail. On failure
// *value is left as it was, and load() relies on that to keep a meter's initial values.
bool toNumber(const QString &text, double *value)
{
    bool ok = false;
    const qlonglong number = text.trimmed().toLongLong(&ok);
    if (ok)
        *value = double(number);
    return ok;
}

// Rounds down, so the energy counter shows a watt-hour once it is complete: 123501.3 becomes
// 123501.
QString numberText(double value)
{
    return QString::number(qint64(std::floor(value)));
}

// A QDomElement is a handle to a shared node, so appending to the by-value parent changes the
// caller's document.
QDomElement ensureChild(QDomElement parent, const QString &name)
{
    QDomElement child = parent.firstChildElement(name);
    if (child.isNull()) {
        child = parent.ownerDocument().createElement(name);
        parent.appendChild(child);
    }
    return child;
}

// Removes everything inside the element, child elements included, so use it on leaves only. An
// empty text leaves the element in place without content.
void setText(QDomElement element, const QString &text)
{
    while (!element.firstChild().isNull())
        element.removeChild(element.firstChild());
    if (!text.isEmpty())
        element.appendChild(element.ownerDocument().createTextNode(text));
}

// A device the router cannot reach reports empty readings.
void blankReadings(QDomElement device)
{
    // Name, presence and switch state are not in these groups and stay readable. The values are
    // wiped for good, so callers pass a copy of the document.
    static const QStringList groups = {QStringLiteral("powermeter"), QStringLiteral("temperature"),
                                       QStringLiteral("hkr"), QStringLiteral("humidity")};
    for (const QString &group : groups) {
        QDomElement element = device.firstChildElement(group);
        // A device without the group yields a null element here, and the loop does not run.
        for (QDomElement value = element.firstChildElement(); !value.isNull();
             value = value.nextSiblingElement()) {
            // nextchange holds elements, not text; setText() on it would delete them, so its two
            // fields get values of their own.
            if (value.tagName() == QLatin1String("nextchange")) {
                setText(ensureChild(value, QStringLiteral("endperiod")), QStringLiteral("0"));
                setText(ensureChild(value, QStringLiteral("tchange")), QStringLiteral("255"));
            } else {
                setText(value, QString());
            }
        }
    }
}

// The ampersand has to be replaced first. Done last, it would turn the "&lt;" made from "<" into
// "&amp;lt;". Quotes matter only in attributes, which are written between double quotes.
QString escaped(QString text, bool inAttribute)
{
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    if (inAttribute)
        text.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return text;
}

// Written by hand because the DOM forgets attribute order, and clients may be picky about the router's.
void writeElement(const QDomElement &element, QString *out)
{
    // The order in which attributes are written; a name not listed comes after these.
    static const QStringList firstAttributes = {
        QStringLiteral("version"),      QStringLiteral("synchronized"),    QStringLiteral("identifier"),
        QStringLiteral("id"),           QStringLiteral("functionbitmask"), QStringLiteral("fwversion"),
        QStringLiteral("manufacturer"), QStringLiteral("productname")};
    QStringList names;
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i)
        names.append(attributes.item(i).nodeName());
    // Listed names sort by their position and unlisted ones go last. Equal positions mean that
    // neither is listed (-1 both), and then the alphabet decides, which keeps the output the same
    // from run to run.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const qsizetype ia = firstAttributes.indexOf(a);
        const qsizetype ib = firstAttributes.indexOf(b);
        if (ia != ib)
            return ia < 0 ? false : ib < 0 ? true : ia < ib;
        return a < b;
    });
    *out += QLatin1Char('<') + element.tagName();
    for (const QString &name : std::as_const(names))
        *out += QLatin1Char(' ') + name + QLatin1String("=\"") + escaped(element.attribute(name), true) +
                QLatin1Char('"');
    *out += QLatin1Char('>');
    // Recurses through the children in document order. Comment text goes out unescaped, since
    // entities have no meaning inside a comment. An element without children still gets a separate
    // closing tag.
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            writeElement(child.toElement(), out);
        else if (child.isText() || child.isCDATASection())
            *out += escaped(child.nodeValue(), false);
        else if (child.isComment())
            *out += QLatin1String("<!--") + child.nodeValue() + QLatin1String("-->");
    }
    *out += QLatin1String("</") + element.tagName() + QLatin1Char('>');
}

// JSON null marks a missing or unreadable number, so that a client can tell it from a real 0.
QJsonValue integerOrNull(const QString &text)
{
    double value = 0;
    if (!toNumber(text, &value))
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(qint64(value));
}

// Wraps samples for energyStatsJson(). The values keep the order they come in, newest first, and
// anzahl is taken from the list so that it matches the array.
QJsonObject series(const QList<qint64> &values, int id)
{
    QJsonArray array;
    for (qint64 value : values)
        array.append(value);
    QJsonObject object;
    object.insert(QStringLiteral("ebene"), 0);
    object.insert(QStringLiteral("anzahl"), int(values.size()));
    object.insert(QStringLiteral("values"), array);
    object.insert(QStringLiteral("times_type"), kStatStep);
    object.insert(QStringLiteral("ID"), id);
    return object;
}

} // namespace

// A copy of the built-in list in the form load() takes.
QByteArray DeviceSet::builtInXml()
{
    return QByteArray(kBuiltIn);
}

// Returns false with the position of the problem in *error, which must not be null. The current
// document and meters are replaced only after parsing has succeeded, so a bad list leaves the old
// one working.
bool DeviceSet::load(const QByteArray &xml, QString *error)
{
    QDomDocument doc;
    QString message;
    int line = 0;
    int column = 0;
    if (!doc.setContent(xml, &message, &line, &column)) {
        *error = QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(message);
        return false;
    }
    if (doc.documentElement().isNull()) {
        *error = QStringLiteral("no root element");
        return false;
    }
    m_doc = doc;
    // The old meters hold handles to nodes of the previous document, so they must go together with
    // it.
    m_meters.clear();
    int index = 0;
    for (const QDomElement &device : entries()) {
        Meter meter;
        meter.device = device;
        const QDomElement powermeter = device.firstChildElement(QStringLiteral("powermeter"));
        // Without a readable power value an entry gets no meter, and advance() leaves its readings
        // alone.
        if (powermeter.isNull() ||
            !toNumber(childText(device, QStringLiteral("powermeter"), QStringLiteral("power")),
                      &meter.power0))
            continue;
        // The results are ignored on purpose of the default: if voltage or energy cannot be read,
        // the meter keeps its initial value.
        toNumber(childText(device, QStringLiteral("powermeter"), QStringLiteral("voltage")), &meter.voltage0);
        toNumber(childText(device, QStringLiteral("powermeter"), QStringLiteral("energy")), &meter.energy0);
        // Shifts each further meter by 1.3 radians so that they do not swing in step. The index
        // rises only for entries that got a meter: Kitchen has 0, Washer 1.3.
        meter.phase = 1.3 * index++;
        m_meters.append(meter);
    }
    return true;
}

// Devices and groups alike, in document order. The list is new but its elements are handles to the
// stored nodes, so changing one changes the document.
QList<QDomElement> DeviceSet::entries() const
{
    QList<QDomElement> result;
    for (QDomElement e = m_doc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        result.append(e);
    return result;
}

// DOM elements compare equal when they are the same node, not when their content matches, so pass
// an element from this document and not from a clone. The pointer goes into m_meters and is not
// valid after a meter has been appended. Null means the entry has no meter.
DeviceSet::Meter *DeviceSet::meterOf(const QDomElement &device)
{
    for (Meter &meter : m_meters) {
        if (meter.device == device)
            return &meter;
    }
    return nullptr;
}

const DeviceSet::Meter *DeviceSet::meterOf(const QDomElement &device) const
{
    for (const Meter &meter : m_meters) {
        if (meter.device == device)
            return &meter;
    }
    return nullptr;
}

// Milliwatts at a time in seconds since the start. The order of the checks is the order of
// precedence: profile, pinned value, frozen base value, then the sine. Kitchen, with 45300 and
// phase 0, peaks at 54360 after 15 s and is lowest at 36240 after 45 s.
double DeviceSet::powerAt(const Meter &meter, double seconds) const
{
    // The profile counts from its own start, not from that of the simulator.
    if (meter.profile)
        return meter.profile->powerAt(seconds - meter.profileStart);
    if (meter.pinPower)
        return meter.pinnedPower;
    if (m_static)
        return meter.power0;
    return meter.power0 * (1.0 + kPowerSwing * std::sin(2 * kPi * seconds / kPowerPeriod + meter.phase));
}

// Millivolts. A profile has no say here, so voltage goes on swinging or stays pinned while one
// plays.
double DeviceSet::voltageAt(const Meter &meter, double seconds) const
{
    if (meter.pinVoltage)
        return meter.pinnedVoltage;
    // A base of zero or less means there is no voltage to report, and swinging around it would
    // invent one.
    if (m_static || meter.voltage0 <= 0)
        return meter.voltage0;
    return meter.voltage0 + kVoltageSwing * std::sin(2 * kPi * seconds / kVoltagePeriod + meter.phase);
}

// The integral of powerAt in closed form, so the counter never runs backwards whatever the sampling.
double DeviceSet::energyAt(const Meter &meter, double seconds) const
{
    // The counter continues from the value that playProfile() stored when the profile began.
    if (meter.profile)
        return meter.profileEnergy0 + meter.profile->energyWhAt(seconds - meter.profileStart);
    if (meter.pinEnergy)
        return meter.pinnedEnergy;
    if (m_static || meter.power0 <= 0)
        return meter.energy0;
    // Integrates 1 + 0.2 * sin(w * t + phase) from 0 to the given time. The result is 0 at the
    // start, so the counter begins at energy0, and the cosines cancel after each full minute. The
    // integrand stays at 0.8 or above, which is why the counter cannot fall.
    const double w = 2 * kPi / kPowerPeriod;
    const double integral =
        seconds + kPowerSwing / w * (std::cos(meter.phase) - std::cos(w * seconds + meter.phase));
    // Milliwatts to watts, seconds to hours. After 3600 s Kitchen has added 45.3 Wh to its 123456
    // and reports 123501.
    return meter.energy0 + meter.power0 / 1000.0 * integral / 3600.0;
}

// Call this before asking for the device list, which shows the readings of the last call. It sets
// values rather than adding to them, so repeating a time or going back to an earlier one gives the
// readings of that time.
void DeviceSet::advance(double seconds)
{
    for (const Meter &meter : std::as_const(m_meters)) {
        // A profile plays with frozen readings too: it is what a test asked for.
        if (m_static && !meter.profile)
            continue;
        QDomElement powermeter = meter.device.firstChildElement(QStringLiteral("powermeter"));
        setText(ensureChild(powermeter, QStringLiteral("power")), numberText(powerAt(meter, seconds)));
        // A meter without a base voltage keeps whatever the document holds, such as a value
        // written there by set().
        if (meter.voltage0 > 0)
            setText(ensureChild(powermeter, QStringLiteral("voltage")),
                    numberText(voltageAt(meter, seconds)));
        setText(ensureChild(powermeter, QStringLiteral("energy")), numberText(energyAt(meter, seconds)));
    }
}

// Blanks absent devices in a deep copy. Blanking the stored document would lose values such as the
// temperature, which could not come back once the device is present again.
QByteArray DeviceSet::deviceListXml() const
{
    QDomElement root = m_doc.documentElement().cloneNode(true).toElement();
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (!isPresent(e))
            blankReadings(e);
    }
    QString text;
    writeElement(root, &text);
    // writeElement() starts at the root element, so the declaration is added here; the bytes have
    // to be UTF-8 to match it.
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + text.toUtf8();
}

// The same entries as JSON, read from the stored document without blanking, so absent devices are
// handled field by field. The key "Identifyer" is spelled this way in the answer; keep it.
QByteArray DeviceSet::deviceListExJson() const
{
    QJsonArray devices;
    for (const QDomElement &e : entries()) {
        QJsonObject device;
        device.insert(QStringLiteral("ID"), integerOrNull(e.attribute(QStringLiteral("id"))));
        device.insert(QStringLiteral("Identifyer"), e.attribute(QStringLiteral("identifier")));
        device.insert(QStringLiteral("Name"), childText(e, QString(), QStringLiteral("name")));
        device.insert(QStringLiteral("Manufacturer"), e.attribute(QStringLiteral("manufacturer")));
        device.insert(QStringLiteral("ProductName"), e.attribute(QStringLiteral("productname")));
        device.insert(QStringLiteral("Model"), e.attribute(QStringLiteral("productname")));
        device.insert(QStringLiteral("FWVersion"), e.attribute(QStringLiteral("fwversion")));
        device.insert(QStringLiteral("FunctionBitMask"),
                      integerOrNull(e.attribute(QStringLiteral("functionbitmask"))));
        device.insert(QStringLiteral("isGroup"), e.tagName() == QLatin1String("group"));
        device.insert(QStringLiteral("Valid"), isPresent(e) ? 2 : 0);
        // Looks at direct children of the entry only, so the battery inside hkr does not count.
        // Kitchen has none and the key is left out; Living room gives 80.
        const QJsonValue battery = integerOrNull(childText(e, QString(), QStringLiteral("battery")));
        if (!battery.isNull())
            device.insert(QStringLiteral("Battery"), battery);
        // The document still holds the last temperature of an absent device, so presence is
        // checked here.
        device.insert(QStringLiteral("temperature"),
                      isPresent(e) ? integerOrNull(childText(e, QStringLiteral("temperature"),
                                                             QStringLiteral("celsius")))
                                   : QJsonValue(QJsonValue::Null));
        device.insert(QStringLiteral("UpdatePresent"), 0);
        devices.append(device);
    }
    QJsonObject root;
    root.insert(QStringLiteral("devices"), devices);
    root.insert(QStringLiteral("RequestResult"), true);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Returns an empty array for an unknown id. For a known one it computes ten minutes of samples
// backwards from the given time, using the formulas and not the document. epochSeconds is only
// passed on into the answer.
QByteArray DeviceSet::energyStatsJson(int id, double seconds, qint64 epochSeconds) const
{
    const QDomElement device = findById(id);
    if (device.isNull())
        return QByteArray();
    // Read from the entry found, since the caller may have given only the low eight bits: 132
    // finds the group with id 900, and the answer then says 900.
    const int deviceId = device.attribute(QStringLiteral("id")).toInt();
    const Meter *meter = meterOf(device);
    // Guards the uses of *meter below; an absent device is treated like one without a meter.
    const bool measured = meter && isPresent(device);

    QList<qint64> volts;
    QList<qint64> powers; // hundredths of a watt, newest first
    for (int i = 0; i < kStatSamples; ++i) {
        // Goes below zero during the first ten minutes; the sine formulas work there too, so the
        // list is filled from the start.
        const double at = seconds - i * kStatStep;
        volts.append(measured ? qint64(voltageAt(*meter, at)) : 0);
        // Milliwatts divided by ten are hundredths of a watt: 45300 becomes 4530.
        powers.append(measured ? qint64(powerAt(*meter, at) / 10.0) : 0);
    }

    QJsonObject root;
    root.insert(QStringLiteral("DeviceConnectState"),
                isPresent(device) ? QStringLiteral("2") : QStringLiteral("0"));
    root.insert(QStringLiteral("VoltageStat"), series(volts, deviceId));
    root.insert(QStringLiteral("EnergyStat"), series(powers, deviceId));
    if (measured) {
        const double power = powerAt(*meter, seconds);
        const double voltage = voltageAt(*meter, seconds);
        const double energy = energyAt(*meter, seconds);
        // Milliwatts over millivolts are amperes, times 1000 milliamperes: 45300 / 230120 gives
        // 196. A voltage of 0 gives 0 instead of a division by zero.
        root.insert(QStringLiteral("MM_Value_Amp"), voltage > 0 ? qint64(power / voltage * 1000.0) : 0);
        root.insert(QStringLiteral("MM_Value_Volt"), qint64(voltage));
        root.insert(QStringLiteral("MM_Value_Power"), qint64(power / 10.0));
        root.insert(QStringLiteral("MM_Value_Energy"), qint64(energy));
        // Plausible sums for a device running at its present power.
        root.insert(QStringLiteral("sum_Day"), qint64(power / 1000.0 * 12));
        // 15 times the day's sum, and the year 200 times, both before rounding down. They follow
        // the present power and not the counter, so they need not agree with MM_Value_Energy.
        root.insert(QStringLiteral("sum_Month"), qint64(power / 1000.0 * 12 * 15));
        root.insert(QStringLiteral("sum_Year"), qint64(power / 1000.0 * 12 * 200));
    } else {
        // What the router reports for a device that measures nothing.
        root.insert(QStringLiteral("MM_Value_Amp"), -9999);
        root.insert(QStringLiteral("MM_Value_Volt"), -9999);
        root.insert(QStringLiteral("MM_Value_Power"), -9999);
        root.insert(QStringLiteral("MM_Value_Energy"), -9999);
        root.insert(QStringLiteral("sum_Day"), 0);
        root.insert(QStringLiteral("sum_Month"), 0);
        root.insert(QStringLiteral("sum_Year"), 0);
    }
    root.insert(QStringLiteral("tabType"), QStringLiteral("10"));
    root.insert(QStringLiteral("DeviceID"), QString::number(deviceId));
    // A device without a switch has an empty state here and is reported as "0".
    root.insert(QStringLiteral("DeviceSwitchState"),
                childText(device, QStringLiteral("switch"), QStringLiteral("state")) == QLatin1String("1")
                    ? QStringLiteral("1")
                    : QStringLiteral("0"));
    root.insert(QStringLiteral("CurrentDateInSec"), QString::number(epochSeconds));
    root.insert(QStringLiteral("RequestResult"), true);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The device list as a client gets it, with pending glitches worked in. Each call uses up one
// repetition of every glitch whose device is present, so call it once per answer sent;
// deviceListXml() looks without using anything up.
QByteArray DeviceSet::takeDeviceListXml()
{
    if (m_glitches.isEmpty())
        return deviceListXml();
    // The falsified counter goes into a copy, so the true one is back in the document's next
    // answer once the glitch has run out.
    QDomElement root = m_doc.documentElement().cloneNode(true).toElement();
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        // An absent device shows no counter, so its glitches wait until it is present again.
        if (!isPresent(e)) {
            blankReadings(e);
            continue;
        }
        const QString ain = withoutBlanks(e.attribute(QStringLiteral("identifier")));
        // Several glitches on one device act in the order they were added, each on the counter
        // left by the one before.
        for (Glitch &glitch : m_glitches) {
            if (glitch.ain != ain || glitch.count <= 0)
                continue;
            QDomElement energy =
                ensureChild(ensureChild(e, QStringLiteral("powermeter")), QStringLiteral("energy"));
            double counter = 0;
            toNumber(energy.text(), &counter);
            // With a counter of 123456 and wh 500, drop gives 122956 and spike 123956; a drop
            // larger than the counter stops at 0. The last branch is spike, since addGlitch()
            // accepts no other kind.
            if (glitch.kind == QLatin1String("zero"))
                counter = 0;
            else if (glitch.kind == QLatin1String("drop"))
                counter = std::max(0.0, counter - double(glitch.wh));
            else
                counter += double(glitch.wh);
            setText(energy, numberText(counter));
            --glitch.count;
        }
    }
    // Removed after the loops, because erasing inside them would upset the iteration over
    // m_glitches.
    m_glitches.erase(std::remove_if(m_glitches.begin(), m_glitches.end(),
                                    [](const Glitch &g) { return g.count <= 0; }),
                     m_glitches.end());
    QString text;
    writeElement(root, &text);
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + text.toUtf8();
}

// Checks everything before storing, so a refused glitch leaves no trace. *error is written only
// when false is returned.
bool DeviceSet::addGlitch(const QString &ain, const QString &kind, qint64 wh, int count, QString *error)
{
    const QDomElement device = findByAin(ain);
    if (device.isNull()) {
        *error = QStringLiteral("unknown ain");
        return false;
    }
    if (device.firstChildElement(QStringLiteral("powermeter")).isNull()) {
        *error = QStringLiteral("the device has no energy counter");
        return false;
    }
    if (kind != QLatin1String("zero") && kind != QLatin1String("drop") && kind != QLatin1String("spike")) {
        *error = QStringLiteral("kind is zero, drop or spike");
        return false;
    }
    // A count of zero or less is accepted and does nothing. The AIN is stored without blanks
    // because takeDeviceListXml() compares it in that form.
    if (count > 0)
        m_glitches.append({withoutBlanks(ain), kind, wh, count});
    return true;
}

// Replaces a meter's behaviour from startSeconds on, while the energy counter carries on from
// where it stood. Needs an entry that already has a meter; set() can give it one.
bool DeviceSet::playProfile(const QString &ain, const PowerProfile &profile, double startSeconds,
                            QString *error)
{
    const QDomElement device = findByAin(ain);
    if (device.isNull()) {
        *error = QStringLiteral("unknown ain");
        return false;
    }
    Meter *meter = meterOf(device);
    if (!meter) {
        *error = QStringLiteral("the device has no power meter");
        return false;
    }
    // A start before the simulator's own (a clock set back) counts on from the device list's counter,
    // which a wandering meter's formula would run back below zero.
    meter->profileEnergy0 =
        meter->pinEnergy || startSeconds > 0 ? energyAt(*meter, startSeconds) : meter->energy0;
    // The starting counter had to be taken above, before the profile is assigned: energyAt() asks
    // the profile first and would otherwise already use the new one. A profile still playing is
    // continued from its own counter in the same way.
    meter->profileStart = startSeconds;
    meter->profile = profile;
    // Otherwise old pins would come back into force when set() ends the profile. A pinned voltage
    // stays, as a profile does not cover voltage.
    meter->pinPower = meter->pinEnergy = false;
    return true;
}

// The whole watt-hours the counter showed at an earlier moment, or nothing if it would have been
// below zero, which is taken as the time before the meter existed. Washer, with 48765 Wh at about
// 1805 W, has some 27 hours of past at the start.
std::optional<qint64> DeviceSet::counterAt(const Meter &meter, double seconds, double now) const
{
    double counter = 0;
    if (meter.profile) {
        counter = energyAt(meter, seconds);
    } else if (!m_static && !meter.pinEnergy && !meter.pinPower && meter.power0 > 0) {
        counter = energyAt(meter, seconds);
    } else {
        // Frozen or pinned readings have no curve to follow back, so the present counter is
        // reduced at constant power. With 100 Wh now and 52000 mW pinned, an hour ago gives 48 and
        // two hours ago -4, hence nothing.
        const double power = meter.pinPower ? meter.pinnedPower : meter.power0;
        counter = energyAt(meter, now) - power / 1000.0 * (now - seconds) / 3600.0;
    }
    if (counter < 0)
        return std::nullopt;
    // Rounded down like numberText(), so the value for now equals the one in the device list.
    return qint64(std::floor(counter));
}

namespace {

// The count comes from the list itself, so it cannot disagree with the values. The datatime
// attribute is written only on request.
QString statsElement(int grid, const QStringList &values, qint64 epochSeconds, bool withDataTime)
{
    QString text = QStringLiteral("<stats count=\"%1\" grid=\"%2\"").arg(values.size()).arg(grid);
    if (withDataTime)
        text += QStringLiteral(" datatime=\"%1\"").arg(epochSeconds);
    return text + QLatin1Char('>') + values.join(QLatin1Char(',')) + QStringLiteral("</stats>");
}

} // namespace

// History for one device, newest value first in each list. Empty if the AIN is unknown or the
// device has neither a meter nor a readable temperature. seconds and epochSeconds must mean the
// same moment, since calendar times are converted by their distance from it.
QByteArray DeviceSet::deviceStatsXml(const QString &ain, double seconds, qint64 epochSeconds,
                                     bool withDataTime) const
{
    const QDomElement device = findByAin(ain);
    if (device.isNull())
        return QByteArray();
    const Meter *meter = meterOf(device);
    double celsius = 0;
    const bool hasTemperature =
        toNumber(childText(device, QStringLiteral("temperature"), QStringLiteral("celsius")), &celsius);
    if (!meter && !hasTemperature)
        return QByteArray();

    // Seconds since the start of the moment `ago` seconds before the answer.
    const auto at = [seconds](double ago) { return seconds - ago; };
    // Without a meter there is no counter to tell the device's age, so its whole temperature
    // history counts as present.
    const auto existed = [this, meter, seconds](double when) { return !meter || counterAt(*meter, when, seconds).has_value(); };
    const QString missing = QStringLiteral("-");

    QString xml = QStringLiteral("<devicestats>");
    if (hasTemperature) {
        QStringList values;
        // 96 values 900 s apart cover 24 hours. The simulator keeps no past temperatures, so the
        // current one is repeated.
        for (int i = 0; i < 96; ++i)
            values.append(existed(at(i * 900.0)) ? QString::number(qint64(celsius)) : missing);
        xml += QStringLiteral("<temperature>") + statsElement(900, values, epochSeconds, withDataTime) +
               QStringLiteral("</temperature>");
    }
    if (meter) {
        QStringList volts;
        QStringList powers;
        // 360 values 10 s apart cover one hour. Voltage stays in millivolts, unlike power.
        for (int i = 0; i < 360; ++i) {
            const double when = at(i * 10.0);
            const bool there = existed(when);
            volts.append(there ? QString::number(qint64(voltageAt(*meter, when))) : missing);
            // Hundredths of a watt, where the device list has milliwatts.
            powers.append(there ? QString::number(qint64(powerAt(*meter, when) / 10.0)) : missing);
        }
        // A meter that has no voltage, neither from the list nor pinned, leaves the element out
        // instead of sending zeros.
        if (meter->voltage0 > 0 || meter->pinVoltage)
            xml += QStringLiteral("<voltage>") + statsElement(10, volts, epochSeconds, withDataTime) +
                   QStringLiteral("</voltage>");
        xml += QStringLiteral("<power>") + statsElement(10, powers, epochSeconds, withDataTime) +
               QStringLiteral("</power>");

        // Each period's energy is the counter's rise over that part of the local calendar, so that
        // today's value is the counter now less the counter at midnight and the periods add up.
        const QDate today = QDateTime::fromSecsSinceEpoch(epochSeconds).date();
        // An invalid end date stands for the period still running, which ends now. startOfDay()
        // follows the local time zone, so a day of 23 or 25 hours at a clock change is measured in
        // full.
        const auto energyBetween = [&](const QDate &from, const QDate &to) {
            const qint64 start = from.startOfDay().toSecsSinceEpoch();
            const qint64 end = to.isValid() ? to.startOfDay().toSecsSinceEpoch() : epochSeconds;
            const std::optional<qint64> last = counterAt(*meter, at(double(epochSeconds - end)), seconds);
            // No counter at the end of the period means the device did not exist during it.
            if (!last)
                return missing;
            const std::optional<qint64> first = counterAt(*meter, at(double(epochSeconds - start)), seconds);
            // If the counter began within the period, its start is missing and the rise is counted
            // from 0.
            return QString::number(*last - first.value_or(0));
        };
        QStringList months;
        // Stepping from the first of the month avoids the clipping that addMonths() does for days
        // such as the 31st.
        const QDate thisMonth(today.year(), today.month(), 1);
        // In March 2024, index 0 runs from 1 March to now and index 1 from 1 February to 1 March.
        // Neighbouring periods share their boundary, so no watt-hour is lost or counted twice.
        for (int i = 0; i < 12; ++i)
            months.append(energyBetween(thisMonth.addMonths(-i), i == 0 ? QDate() : thisMonth.addMonths(1 - i)));
        QStringList days;
        for (int i = 0; i < 31; ++i)
            days.append(energyBetween(today.addDays(-i), i == 0 ? QDate() : today.addDays(1 - i)));
        // Months come first, then days. The grid of 2678400 s is 31 days of 86400 s and only
        // labels the list; the months themselves have their calendar length.
        xml += QStringLiteral("<energy>") + statsElement(2678400, months, epochSeconds, withDataTime) +
               statsElement(86400, days, epochSeconds, withDataTime) + QStringLiteral("</energy>");
    }
    xml += QStringLiteral("</devicestats>");
    return xml.toUtf8();
}

// Bit 9 has the value 512, which 35712 contains and the masks of the other built-in entries do
// not, so the built-in list gives Kitchen and Washer. Groups are left out whatever their mask, and
// an unreadable mask counts as no switch.
QStringList DeviceSet::switchAins() const
{
    QStringList result;
    for (const QDomElement &e : entries()) {
        bool ok = false;
        const int mask = e.attribute(QStringLiteral("functionbitmask")).toInt(&ok);
        if (ok && e.tagName() == QLatin1String("device") && (mask & (1 << 9)))
            result.append(withoutBlanks(e.attribute(QStringLiteral("identifier"))));
    }
    return result;
}

// Returns a handle into the stored document, through which set() makes its changes, or a null
// element. The check for an empty AIN keeps it from matching an entry that has no identifier.
QDomElement DeviceSet::findByAin(const QString &ain) const
{
    const QString wanted = withoutBlanks(ain);
    for (const QDomElement &e : entries()) {
        if (!wanted.isEmpty() && withoutBlanks(e.attribute(QStringLiteral("identifier"))) == wanted)
            return e;
    }
    return QDomElement();
}

// Two passes, so that an exact id wins over an earlier entry that merely shares the low byte.
QDomElement DeviceSet::findById(int id) const
{
    const QList<QDomElement> all = entries();
    for (const QDomElement &e : all) {
        if (e.attribute(QStringLiteral("id")).toInt() == id)
            return e;
    }
    // The program knows only the low eight bits of a device's id.
    for (const QDomElement &e : all) {
        // The group's 900 is 0x384, so 132 (0x84) finds it.
        if ((e.attribute(QStringLiteral("id")).toInt() & 0xff) == id)
            return e;
    }
    return QDomElement();
}

// Applies the pairs in order and stops at the first value that is not a whole number; the pairs
// before it stay applied. Keys it does not know are skipped without an error.
bool DeviceSet::set(const QString &ain, const QList<QPair<QString, QString>> &values, QString *error)
{
    QDomElement device = findByAin(ain);
    if (device.isNull()) {
        *error = QStringLiteral("unknown ain");
        return false;
    }
    for (const auto &[key, value] : values) {
        double number = 0;
        const bool isNumber = toNumber(value, &number);
        if (key == QLatin1String("name")) {
            setText(ensureChild(device, QStringLiteral("name")), value);
            continue;
        }
        if (key == QLatin1String("present")) {
            // Stored as given; isPresent() takes "1" as present and other text as absent.
            setText(ensureChild(device, QStringLiteral("present")), value);
            continue;
        }
        if (key != QLatin1String("power") && key != QLatin1String("voltage") &&
            key != QLatin1String("energy") && key != QLatin1String("celsius"))
            continue;
        if (!isNumber) {
            *error = QStringLiteral("%1 is not an integer").arg(key);
            return false;
        }
        // Temperature does not move with time, so the text in the document is all there is to
        // change and no meter is needed.
        if (key == QLatin1String("celsius")) {
            setText(
                ensureChild(ensureChild(device, QStringLiteral("temperature")), QStringLiteral("celsius")),
                value);
            continue;
        }
        QDomElement powermeter = ensureChild(device, QStringLiteral("powermeter"));
        // Written at once, so the value shows without waiting for advance(), which passes over
        // frozen meters.
        setText(ensureChild(powermeter, key), numberText(number));
        Meter *meter = meterOf(device);
        if (!meter) {
            // A device that had no meter gets one whose readings stand still.
            Meter added;
            added.device = device;
            m_meters.append(added);
            // Taken from the list after appending, because the list holds its own copy and that is
            // the one to pin.
            meter = &m_meters.last();
        }
        // A profile comes before the pins in powerAt() and energyAt(), so it has to end for a
        // pinned value to show. Setting the voltage ends it too.
        meter->profile.reset();
        // Each reading is pinned on its own: with power fixed, the voltage goes on swinging.
        if (key == QLatin1String("power")) {
            meter->pinnedPower = number;
            meter->pinPower = true;
        } else if (key == QLatin1String("voltage")) {
            meter->pinnedVoltage = number;
            meter->pinVoltage = true;
        } else {
            meter->pinnedEnergy = number;
            meter->pinEnergy = true;
        }
    }
    return true;
}

// An empty group name means a direct child of the entry. A missing group or element gives an empty
// text, since null DOM elements can be asked for children and text, so callers need no checks of
// their own.
QString DeviceSet::childText(const QDomElement &device, const QString &group, const QString &name)
{
    const QDomElement parent = group.isEmpty() ? device : device.firstChildElement(group);
    return parent.firstChildElement(name).text();
}

// An entry without the element counts as absent.
bool DeviceSet::isPresent(const QDomElement &device)
{
    return childText(device, QString(), QStringLiteral("present")).trimmed() == QLatin1String("1");
}

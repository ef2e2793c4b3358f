/*
 * Simulates a house's electricity meter and its solar outlet, and answers for them both as device
 * list XML and as REST JSON. One meter state feeds both forms: advance() adds up solar power and
 * house load in it, and classicEntries(), overview() and unitJson() read it. answer() brings that
 * state up to date before it builds a reply, so the seconds since the start and the Unix seconds
 * passed in must mean the same moment. control() changes the readings, the interface and the
 * injected errors, and reset() puts back the configured start.
 */
#include "RestApi.h"

#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

const QString RestApi::MeterAin = QStringLiteral("15282 1234567");
const QString RestApi::GeneratorAin = QStringLiteral("11630 0123456");

namespace {

constexpr double Pi = 3.14159265358979323846;
// The counters move in steps of this many seconds, and a long gap in coarser ones.
constexpr double StepSeconds = 10;
// Bounds the work of one advance() call: gaps up to 200000 s are walked in steps of 10 s, while a
// gap of 400000 s takes 20000 steps of 20 s.
constexpr int MaxSteps = 20000;

// Gives "15282 1234567" and "152821234567" the same UID and the same key in m_errors. The argument
// is a copy because remove() edits the string in place.
QString bare(QString ain)
{
    return ain.remove(QLatin1Char(' '));
}

QString deviceUid(const QString &ain)
{
    return QStringLiteral("dev-") + bare(ain);
}

// A suffix in the AIN survives: "15282 1234567-1" becomes "unit-152821234567-1". The prefix keeps
// unit and device UIDs apart where both come from the same AIN.
QString unitUid(const QString &ain)
{
    return QStringLiteral("unit-") + bare(ain);
}

// The balcony solar system's power in W: a half sine from 07:00 to 19:00 local time, 800 W at noon.
double solarW(qint64 epochSeconds)
{
    // The conversion yields local time, so the curve follows the time zone of the machine. At
    // 09:00 it gives 800 * sin(pi * 2 / 12) = 400 W.
    const QTime time = QDateTime::fromSecsSinceEpoch(epochSeconds).time();
    const double hour = time.msecsSinceStartOfDay() / 3600000.0;
    if (hour < 7 || hour >= 19)
        return 0;
    return 800 * std::sin(Pi * (hour - 7) / 12);
}

// The house's own use in W: 450 W give or take 150 W over a quarter hour.
double loadW(double seconds)
{
    // Peaks at 600 W after 225 s and is lowest at 300 W after 675 s of each 900 s. It hangs on the
    // time since the start, not on the time of day as solarW() does.
    return 450 + 150 * std::sin(2 * Pi * seconds / 900);
}

// Serves as the whole body of a failed request; for a single failed unit, overview() takes just
// the inner "errors" array out of it. Code 2001 is the one that names a field, other codes carry
// an empty one.
QJsonObject errorsObject(qint64 code)
{
    QJsonObject error;
    error.insert(QStringLiteral("code"), code);
    error.insert(QStringLiteral("message"), code == 3012   ? QStringLiteral("global_data not init")
                                            : code == 2001 ? QStringLiteral("UID_NOT_FOUND")
                                                           : QStringLiteral("error"));
    error.insert(QStringLiteral("field"), code == 2001 ? QStringLiteral("UID") : QString());
    QJsonObject root;
    root.insert(QStringLiteral("errors"), QJsonArray{error});
    return root;
}

// Follows a path such as "powermeter/power" one child at a time. A missing element on the way and
// an empty one at the end both give an empty text, so callers that must tell them apart test the
// element itself.
QString childText(const QDomElement &device, const QString &path)
{
    QDomElement element = device;
    for (const QString &name : path.split(QLatin1Char('/'))) {
        element = element.firstChildElement(name);
        if (element.isNull())
            return QString();
    }
    return element.text();
}

} // namespace

// An unknown text leaves *interface as it was; control() relies on this when it passes m_interface
// directly.
bool simInterfaceFromText(const QString &text, SimInterface *interface)
{
    if (text == QLatin1String("classic"))
        *interface = SimInterface::Classic;
    else if (text == QLatin1String("rest-meter"))
        *interface = SimInterface::RestMeter;
    else if (text == QLatin1String("both"))
        *interface = SimInterface::Both;
    else
        return false;
    return true;
}

RestApi::RestApi(const RestConfig &config, bool frozen) : m_config(config), m_frozen(frozen)
{
    reset();
}

// Also called by the constructor, so this is the one place that sets the starting state. The new
// Meter drops pinned readings and counters together; m_frozen is kept, as it is fixed at
// construction.
void RestApi::reset()
{
    m_interface = m_config.interface;
    m_meterPin = m_config.meterPin;
    m_meter = Meter();
    m_pinned = false;
    m_meterState = QStringLiteral("valid");
    m_statisticsState = QStringLiteral("valid");
    m_errors.clear();
}

// Adds the energy since the last call to the counters, then sets the powers for the present
// moment. Calling it again for the same or an earlier time changes nothing.
void RestApi::advance(double seconds, qint64 epochSeconds)
{
    // Frozen or pinned readings leave the counters where they are. A frozen meter without pinned
    // values still shows the solar outlet at a fixed 350 W; after a pin the generator's power is
    // left alone too.
    if (m_frozen || m_pinned) {
        if (!m_pinned)
            m_meter.generatorMw = 350'000;
        return;
    }
    // A negative advancedTo means that no time has been seen yet. The first call then only marks
    // the start, so the time before it adds no energy.
    if (m_meter.advancedTo < 0)
        m_meter.advancedTo = seconds;
    const double gap = seconds - m_meter.advancedTo;
    if (gap <= 0)
        return;
    const double step = std::max(StepSeconds, gap / MaxSteps);
    double at = m_meter.advancedTo;
    while (at < seconds) {
        const double dt = std::min(step, seconds - at);
        // Solar power needs the time of day, so the Unix time of this step is found by going back
        // from the end: with 25 s of the gap left, it is epochSeconds - 25.
        const qint64 epoch = epochSeconds - qint64(seconds - at);
        const double solar = solarW(epoch);
        const double net = loadW(at) - solar;
        // Each step feeds just one of the two grid counters. With 450 W of load and 800 W of sun,
        // net is -350 W and a step of 10 s adds 350 * 10 / 3600 = 0.97 Wh to the export.
        if (net >= 0)
            m_meter.importWh += net * dt / 3600;
        else
            m_meter.exportWh += -net * dt / 3600;
        m_meter.generatorWh += solar * dt / 3600;
        at += dt;
    }
    m_meter.advancedTo = seconds;
    // The sign is dropped here: 350 W drawn and 350 W fed in both show as 350000 mW, and only the
    // counter that rises tells the direction.
    m_meter.powerMw = std::fabs(loadW(seconds) - solarW(epochSeconds)) * 1000;
    m_meter.generatorMw = solarW(epochSeconds) * 1000;
}

// Without the PIN the counter shows whole kWh only: integer division turns 12345 Wh into 12000.
// The exact value stays in m_meter, so switching the PIN on brings the full reading back.
qint64 RestApi::importShown() const
{
    const qint64 wh = qint64(m_meter.importWh);
    return m_meterPin ? wh : wh / 1000 * 1000;
}

qint64 RestApi::exportShown() const
{
    const qint64 wh = qint64(m_meter.exportWh);
    return m_meterPin ? wh : wh / 1000 * 1000;
}

// Returns bare device elements without a root, to be placed inside an existing devicelist element
// as overview() does. Empty when the current interface has no house devices.
QByteArray RestApi::classicEntries(double seconds, qint64 epochSeconds)
{
    if (!hasHouseDevices())
        return QByteArray();
    advance(seconds, epochSeconds);
    // Without the PIN the router has no power of the meter: the element stays empty.
    const QString meterPower = m_meterPin ? QString::number(qint64(m_meter.powerMw)) : QString();
    // The two-argument arg() fills %1 and %2 in one pass, so an empty power still takes its place
    // and the counter goes to %3.
    const QString meter =
        QStringLiteral("<device identifier=\"%1-1\" id=\"30\" functionbitmask=\"130\" fwversion=\"01.02\" "
                       "manufacturer=\"AVM\" productname=\"FRITZ!Smart Energy 250\"><present>1</present>"
                       "<txbusy>0</txbusy><name>Electricity meter</name><battery>100</battery>"
                       "<batterylow>0</batterylow><powermeter><voltage>0</voltage><power>%2</power>"
                       "<energy>%3</energy></powermeter></device>")
            .arg(MeterAin, meterPower)
            .arg(importShown());
    const QString generator =
        QStringLiteral(
            "<device identifier=\"%1\" id=\"31\" functionbitmask=\"35712\" fwversion=\"04.27\" "
            "manufacturer=\"AVM\" productname=\"FRITZ!DECT 200\"><present>1</present><txbusy>0</txbusy>"
            "<name>Balcony solar</name><switch><state>1</state><mode>manuell</mode><lock>0</lock>"
            "<devicelock>0</devicelock></switch><simpleonoff><state>1</state></simpleonoff>"
            "<powermeter><voltage>231000</voltage><power>%2</power><energy>%3</energy></powermeter>"
            "<temperature><celsius>180</celsius><offset>0</offset></temperature></device>")
            .arg(GeneratorAin)
            .arg(qint64(m_meter.generatorMw))
            .arg(qint64(m_meter.generatorWh));
    return (meter + generator).toUtf8();
}

// Uses up one answer of the error injected for this AIN and returns its code, or 0 when there is
// none. An empty AIN asks for the error that covers the whole request.
qint64 RestApi::takeError(const QString &ain)
{
    for (const QString &key : {bare(ain), QString()}) {
        auto it = m_errors.find(key);
        // The general error is never handed to a single unit: with an AIN given, the empty key is
        // skipped.
        if (it == m_errors.end() || (key.isEmpty() && !ain.isEmpty()))
            continue;
        const qint64 code = it->code;
        // With a count of 2, the first call leaves 1 and the second removes the entry, after which
        // the AIN answers normally again.
        if (--it->count <= 0)
            m_errors.erase(it);
        return code;
    }
    return 0;
}

// Builds both lists whichever one is asked for, from the same readings, and picks one at the end.
// Expects advance() to have run for this moment, as answer() sees to.
QByteArray RestApi::overview(const QString &what, const QByteArray &deviceListXml, qint64 epochSeconds)
{
    QJsonArray devices;
    QJsonArray units;
    const auto addUnit = [&units, this](const QString &ain, const QString &device, const QString &name,
                                        const QString &type, const QJsonObject &interfaces, bool connected) {
        QJsonObject unit;
        unit.insert(QStringLiteral("UID"), unitUid(ain));
        unit.insert(QStringLiteral("deviceUid"), deviceUid(device));
        unit.insert(QStringLiteral("ain"), ain);
        // A failed unit keeps its identity (UID, device, AIN) but carries the errors in place of
        // its name, state and interfaces.
        if (const qint64 code = takeError(ain)) {
            unit.insert(QStringLiteral("errors"), errorsObject(code).value(QStringLiteral("errors")));
            units.append(unit);
            return;
        }
        unit.insert(QStringLiteral("name"), name);
        unit.insert(QStringLiteral("isConnected"), connected);
        unit.insert(QStringLiteral("unitType"), type);
        unit.insert(QStringLiteral("interfaces"), interfaces);
        units.append(unit);
    };
    const auto addDevice = [&devices](const QString &ain, const QStringList &unitAins, const QString &name,
                                      const QString &product, const QString &category,
                                      const QString &firmware, bool connected, int battery) {
        QJsonObject device;
        device.insert(QStringLiteral("name"), name);
        device.insert(QStringLiteral("UID"), deviceUid(ain));
        device.insert(QStringLiteral("ain"), ain);
        QJsonArray uids;
        for (const QString &unit : unitAins)
            uids.append(unitUid(unit));
        device.insert(QStringLiteral("unitUids"), uids);
        device.insert(QStringLiteral("productName"), product);
        device.insert(QStringLiteral("productCategory"), category);
        // The last word of the product name: "FRITZ!DECT 200" gives "200".
        device.insert(QStringLiteral("hardwareModelId"), product.section(QLatin1Char(' '), -1));
        device.insert(QStringLiteral("firmwareVersion"), firmware);
        device.insert(QStringLiteral("isConnected"), connected);
        // A negative value stands for a device without a battery, which then has neither of the
        // two keys.
        if (battery >= 0) {
            device.insert(QStringLiteral("batteryValue"), battery);
            device.insert(QStringLiteral("isBatteryLow"), battery < 10);
        }
        devices.append(device);
    };

    // The meter reader: two units, one unsigned power.
    for (int unit = 1; unit <= 2; ++unit) {
        QJsonObject meter;
        meter.insert(QStringLiteral("state"), m_meterState);
        // In any other state the meter reports the state alone, with no readings beside it.
        if (m_meterState == QLatin1String("valid")) {
            // Without the PIN the key is left out altogether, where the XML form keeps an empty
            // element. Both units report the same power.
            if (m_meterPin)
                meter.insert(QStringLiteral("power"), qint64(m_meter.powerMw));
            meter.insert(QStringLiteral("energy"), unit == 1 ? importShown() : exportShown());
            meter.insert(QStringLiteral("voltage"), 0);
            meter.insert(QStringLiteral("current"), 0);
        }
        addUnit(MeterAin + QStringLiteral("-%1").arg(unit), MeterAin,
                unit == 1 ? QStringLiteral("Grid import") : QStringLiteral("Grid export"),
                QStringLiteral("avmMeter"), QJsonObject{{QStringLiteral("multimeterInterface"), meter}},
                true);
    }
    addDevice(MeterAin, {MeterAin + QStringLiteral("-1"), MeterAin + QStringLiteral("-2")},
              QStringLiteral("Electricity meter"), QStringLiteral("FRITZ!Smart Energy 250"),
              QStringLiteral("meter"), QStringLiteral("01.02"), true, 100);

    if (m_interface == SimInterface::Both) {
        // Every other device as the classic list has it, one unit each.
        QByteArray xml = deviceListXml;
        const qsizetype end = xml.lastIndexOf("</devicelist>");
        // Adds the solar outlet to the list before parsing. Passing advancedTo as the time leaves
        // no gap to add up, so the counters do not move a second time within one answer.
        if (end >= 0)
            xml.insert(end, classicEntries(m_meter.advancedTo, epochSeconds));
        QDomDocument document;
        document.setContent(xml);
        for (QDomElement entry = document.documentElement().firstChildElement(QStringLiteral("device"));
             !entry.isNull(); entry = entry.nextSiblingElement(QStringLiteral("device"))) {
            const QString ain = entry.attribute(QStringLiteral("identifier"));
            const QString product = entry.attribute(QStringLiteral("productname"));
            // The inserted entries include the meter, which is already listed above with its two
            // units; a second copy would repeat its UID.
            if (ain.startsWith(MeterAin))
                continue;
            const bool connected = childText(entry, QStringLiteral("present")) == QLatin1String("1");
            QJsonObject interfaces;
            if (!entry.firstChildElement(QStringLiteral("powermeter")).isNull()) {
                QJsonObject meter;
                meter.insert(QStringLiteral("state"),
                             connected ? QStringLiteral("valid") : QStringLiteral("notConnected"));
                // Last known readings of an absent device are not passed on; its meter holds just
                // the state "notConnected".
                if (connected) {
                    meter.insert(QStringLiteral("power"),
                                 childText(entry, QStringLiteral("powermeter/power")).toLongLong());
                    meter.insert(QStringLiteral("energy"),
                                 childText(entry, QStringLiteral("powermeter/energy")).toLongLong());
                    meter.insert(QStringLiteral("voltage"),
                                 childText(entry, QStringLiteral("powermeter/voltage")).toLongLong());
                }
                interfaces.insert(QStringLiteral("multimeterInterface"), meter);
            }
            const QString celsius = childText(entry, QStringLiteral("temperature/celsius"));
            // The XML has tenths of a degree, the JSON whole degrees: 180 becomes 18.0.
            if (!celsius.isEmpty())
                interfaces.insert(QStringLiteral("temperatureInterface"),
                                  QJsonObject{{QStringLiteral("celsius"), celsius.toDouble() / 10}});
            if (!entry.firstChildElement(QStringLiteral("switch")).isNull())
                interfaces.insert(
                    QStringLiteral("onOffInterface"),
                    QJsonObject{{QStringLiteral("active"),
                                 childText(entry, QStringLiteral("switch/state")) == QLatin1String("1")}});
            if (!entry.firstChildElement(QStringLiteral("hkr")).isNull())
                interfaces.insert(QStringLiteral("thermostatInterface"), QJsonObject());
            const QString name = childText(entry, QStringLiteral("name"));
            addUnit(ain, ain, name, QStringLiteral("avmDevice"), interfaces, connected);
            const QString battery = childText(entry, QStringLiteral("battery"));
            addDevice(ain, {ain}, name, product, QStringLiteral("device"),
                      entry.attribute(QStringLiteral("fwversion")), connected,
                      battery.isEmpty() ? -1 : battery.toInt());
        }
    }
    if (what == QLatin1String("devices"))
        return QJsonDocument(devices).toJson(QJsonDocument::Compact);
    return QJsonDocument(units).toJson(QJsonDocument::Compact);
}

// Knows the meter's two units only; for any other UID *found is false and answer() turns that into
// a 404 with code 2001.
QByteArray RestApi::unitJson(const QString &uid, qint64 epochSeconds, bool *found)
{
    *found = false;
    int unit = 0;
    if (uid == unitUid(MeterAin + QStringLiteral("-1")))
        unit = 1;
    else if (uid == unitUid(MeterAin + QStringLiteral("-2")))
        unit = 2;
    if (unit == 0)
        return QByteArray();
    *found = true;
    // The meter's statistics, newest first: a day of quarter hours, a month of days, a year of months,
    // at a steady rate (import by the house's mean use, export by a sunny day's surplus).
    const double whPerHour = unit == 1 ? 450 : 120;
    QJsonArray series;
    // Repeats one value for the whole series, rounded to whole Wh: a quarter hour of import is 450
    // / 4 = 112.5 and is stored as 113, one of export is 30. The state is written per series here
    // and once more for the statistics as a whole.
    const auto add = [&series, this, epochSeconds](qint64 interval, int count, double wh) {
        QJsonObject one;
        one.insert(QStringLiteral("interval"), interval);
        one.insert(QStringLiteral("statisticsState"), m_statisticsState);
        one.insert(QStringLiteral("timestamp"), epochSeconds);
        QJsonArray values;
        for (int i = 0; i < count; ++i)
            values.append(qint64(std::llround(wh)));
        one.insert(QStringLiteral("values"), values);
        series.append(one);
    };
    add(900, 96, whPerHour / 4);
    add(86400, 31, whPerHour * 24);
    add(2678400, 12, whPerHour * 24 * 30);
    QJsonObject statistics;
    statistics.insert(QStringLiteral("statisticsState"), m_statisticsState);
    statistics.insert(QStringLiteral("energies"), series);
    QJsonObject meter;
    meter.insert(QStringLiteral("state"), m_meterState);
    meter.insert(QStringLiteral("energy"), unit == 1 ? importShown() : exportShown());
    meter.insert(QStringLiteral("statistics"), statistics);
    QJsonObject root;
    root.insert(QStringLiteral("UID"), uid);
    root.insert(QStringLiteral("ain"), QString(MeterAin + QStringLiteral("-%1").arg(unit)));
    root.insert(QStringLiteral("unitType"), QStringLiteral("avmMeter"));
    root.insert(QStringLiteral("interfaces"), QJsonObject{{QStringLiteral("multimeterInterface"), meter}});
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Returns the HTTP status and fills *body in every case. The path is expected without a leading
// slash.
int RestApi::answer(const QString &path, const QByteArray &deviceListXml, double seconds, qint64 epochSeconds,
                    QByteArray *body)
{
    const QString prefix = QStringLiteral("api/v0/smarthome/overview/");
    if (!servesRest() || !path.startsWith(prefix)) {
        *body = "Not Found\n";
        return 404;
    }
    // Must come before any body is built, since overview() and unitJson() only read the counters.
    advance(seconds, epochSeconds);
    const QString rest = path.mid(prefix.size());
    if (rest == QLatin1String("units") || rest == QLatin1String("devices")) {
        // After a restart the router answers every request so until its data is ready.
        if (m_errors.contains(QString())) {
            // A general error replaces the whole list, so errors waiting for single units are not
            // used up by this request.
            const qint64 code = takeError(QString());
            *body = QJsonDocument(errorsObject(code)).toJson(QJsonDocument::Compact);
            return 500;
        }
        *body = overview(rest, deviceListXml, epochSeconds);
        return 200;
    }
    if (rest.startsWith(QLatin1String("units/"))) {
        bool found = false;
        *body = unitJson(rest.mid(6), epochSeconds, &found);
        if (!found) {
            *body = QJsonDocument(errorsObject(2001)).toJson(QJsonDocument::Compact);
            return 404;
        }
        return 200;
    }
    *body = "Not Found\n";
    return 404;
}

// Returns whether the command belongs to this class, not whether it worked: a bad value gives true
// with status 400. On false the status and body hold only the defaults set below.
bool RestApi::control(const QString &command, const Params &params, int *status, QByteArray *body)
{
    // The first parameter of that name wins. `present` tells a missing parameter from an empty
    // one, which the text alone cannot.
    const auto value = [&params](const char *name, bool *present = nullptr) {
        for (const auto &[key, text] : params) {
            if (key == QLatin1String(name)) {
                if (present)
                    *present = true;
                return text;
            }
        }
        if (present)
            *present = false;
        return QString();
    };
    *status = 200;
    *body = "OK";
    if (command == QLatin1String("interface")) {
        if (!simInterfaceFromText(value("mode"), &m_interface)) {
            *status = 400;
            *body = "bad mode\n";
        }
        return true;
    }
    if (command == QLatin1String("meter")) {
        bool present = false;
        for (const char *name : {"import", "export", "power"}) {
            const QString text = value(name, &present);
            if (!present)
                continue;
            bool ok = false;
            const qint64 number = text.toLongLong(&ok);
            if (!ok || number < 0) {
                *status = 400;
                *body = QByteArray("bad ") + name + '\n';
                return true;
            }
            // One number is enough to stop all meter readings, the solar outlet's included, until
            // reset(); otherwise the next advance() would move the value just set. Changing only
            // the pin or a state does not stop them.
            m_pinned = true;
            if (qstrcmp(name, "import") == 0)
                m_meter.importWh = double(number);
            else if (qstrcmp(name, "export") == 0)
                m_meter.exportWh = double(number);
            else
                m_meter.powerMw = double(number);
        }
        const QString pin = value("pin", &present);
        // Only "1" switches the PIN on, any other text switches it off; a missing parameter leaves
        // it as it is.
        if (present)
            m_meterPin = pin == QLatin1String("1");
        const QString state = value("state", &present);
        // Any text is taken, so a test can try states the client does not know; it is cut to 40
        // characters.
        if (present)
            m_meterState = state.left(40);
        const QString statistics = value("statistics", &present);
        if (present)
            m_statisticsState = statistics.left(40);
        return true;
    }
    if (command == QLatin1String("resterror")) {
        bool ok = false;
        const qint64 code = value("code").toLongLong(&ok);
        // Without a count the error is given once.
        const int count = value("count").isEmpty() ? 1 : value("count").toInt();
        if (!ok || code <= 0 || count < 0) {
            *status = 400;
            *body = "bad code\n";
            return true;
        }
        // Stored without blanks, the form takeError() looks up. With no "ain" the key is empty and
        // the error covers the whole overview request; a new error for the same key replaces the
        // one still waiting.
        m_errors.insert(bare(value("ain")), Injected{code, count});
        return true;
    }
    return false;
}

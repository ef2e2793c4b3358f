/*
 * Turns the router's JSON answers on devices, units and statistics into device and history
 * records. readRestOverview reads the units first and groups them by device, then folds the units
 * of each listed device into one record, and last builds records from units no device has claimed.
 * One Reader accompanies the whole run and gathers devices, errors, unknown member names and
 * notes, the last three with caps. Numbers pass through integerOf, which gives an empty value for
 * anything unusable, so a bad reading costs only itself and not the answer. Broken JSON raises
 * EJsonError, except in readRestErrors, which then returns an empty list.
 */
#include "fritz/RestReader.h"

#include "core/Errors.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

// The ledger's bounds (ReadingBounds in database/EnergyAccounting.h, a layer above this one): a value
// beyond them is a damaged answer, and it never reaches the table either.
constexpr qint64 MaxPowerMw = 1'000'000'000;
constexpr qint64 MaxVoltageMv = 10'000'000;
constexpr qint64 MaxCurrentMa = 10'000'000;
// Compared after the scaling by 10 in readUnit, so the limit is 1000.0 degrees either way.
constexpr qint64 MaxCelsiusTenths = 10'000;
// readRestStatistics uses a hundredth of this as the limit for a single value of a series.
constexpr qint64 MaxCounterWh = 999'999'999'999;
// Unknown members are named once per answer; a router that sends thousands is cut short.
constexpr int MaxUnknownFields = 50;
// Counted over the whole answer, since the errors of the list, its devices and its units go into
// one list.
constexpr int MaxErrors = 100;

// The AVM function bits the classic list gives the same devices.
constexpr qint32 MeterReaderBitMask = 130;

// Being listed here only keeps a member out of unknownFields; it does not mean that it is read.
// "productCategory", for one, is known and left alone.
const QSet<QString> &knownDeviceMembers()
{
    static const QSet<QString> known{QStringLiteral("UID"),
                                     QStringLiteral("ain"),
                                     QStringLiteral("unitUids"),
                                     QStringLiteral("productName"),
                                     QStringLiteral("productCategory"),
                                     QStringLiteral("hardwareModelId"),
                                     QStringLiteral("firmwareVersion"),
                                     QStringLiteral("isConnected"),
                                     QStringLiteral("name"),
                                     QStringLiteral("manufacturer"),
                                     QStringLiteral("battery"),
                                     QStringLiteral("batteryValue"),
                                     QStringLiteral("isBatteryLow"),
                                     QStringLiteral("batteryLow"),
                                     QStringLiteral("errors")};
    return known;
}

const QSet<QString> &knownUnitMembers()
{
    static const QSet<QString> known{QStringLiteral("UID"),         QStringLiteral("deviceUid"),
                                     QStringLiteral("ain"),         QStringLiteral("name"),
                                     QStringLiteral("isConnected"), QStringLiteral("unitType"),
                                     QStringLiteral("interfaces"),  QStringLiteral("errors")};
    return known;
}

// An interface added here also needs its branch in readUnit, or it is passed over without a trace.
const QSet<QString> &knownInterfaces()
{
    static const QSet<QString> known{QStringLiteral("multimeterInterface"),
                                     QStringLiteral("temperatureInterface"), QStringLiteral("onOffInterface"),
                                     QStringLiteral("thermostatInterface")};
    return known;
}

// "statistics" is listed because it may come along with the readings; readUnit leaves it alone and
// readRestStatistics reads it.
const QSet<QString> &knownMultimeterMembers()
{
    static const QSet<QString> known{QStringLiteral("state"),   QStringLiteral("power"),
                                     QStringLiteral("energy"),  QStringLiteral("voltage"),
                                     QStringLiteral("current"), QStringLiteral("statistics")};
    return known;
}

// Collects the outcome of one call. A fresh instance is made for each answer, so the caps and the
// set of names already reported start anew.
class Reader
{
public:
    RestOverview result;

    // Reports a member as a path such as "unit.interfaces.newInterface". The same path from many
    // units is reported once, and names alike in their first 80 characters count as one.
    void noteUnknown(const QString &where, const QJsonObject &object, const QSet<QString> &known)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (known.contains(it.key()) || result.unknownFields.size() >= MaxUnknownFields)
                continue;
            // The member's name is the router's text: shown, never interpreted.
            const QString path = where + QLatin1Char('.') + it.key().left(80);
            if (!m_unknown.contains(path)) {
                m_unknown.insert(path);
                result.unknownFields.append(path);
            }
        }
    }

    // Shares the limit of the unknown members but has a count of its own; lines beyond it are
    // dropped silently.
    void note(const QString &line)
    {
        if (result.notes.size() < MaxUnknownFields)
            result.notes.append(line);
    }

    // A value that is no array reads as an empty one and adds nothing. The ain is empty for errors
    // of the answer as a whole, and otherwise names the device or unit the errors came with.
    void addErrors(const QJsonValue &value, const QString &ain)
    {
        const QJsonArray errors = value.toArray();
        for (const QJsonValue &item : errors) {
            if (result.errors.size() >= MaxErrors)
                return;
            const QJsonObject error = item.toObject();
            RestError e;
            e.code = qint64(error.value(QStringLiteral("code")).toDouble(0));
            if (!std::isfinite(error.value(QStringLiteral("code")).toDouble(0)))
                e.code = 0;
            e.message = error.value(QStringLiteral("message")).toString().left(200);
            e.field = error.value(QStringLiteral("field")).toString().left(200);
            e.ain = ain;
            result.errors.append(e);
        }
    }

private:
    // The paths already in result.unknownFields, kept as a set for the look-up; both must be
    // filled together.
    QSet<QString> m_unknown;
};

// An integer of the router within [low, high]: a JSON number (rounded) or a text of digits;
// anything else, or beyond, is empty.
std::optional<qint64> integerOf(const QJsonValue &value, qint64 low, qint64 high, double scale = 1.0)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Scaled before the range check, so low and high are in the unit of the result: 21.5 with
    // scale 10 is checked and returned as 215.
    number *= scale;
    // Checked before rounding, so 100.4 is refused for a limit of 100, and llround is given only
    // values within the range.
    if (!std::isfinite(number) || number < double(low) || number > double(high))
        return std::nullopt;
    return qint64(std::llround(number));
}

// Accepts a bare array or an object holding the array under the member's name. With an "errors"
// member the errors go to the reader and an empty list comes back, so the caller has to look at
// reader.result.errors before it takes the list as "no devices".
QJsonArray listOf(const QByteArray &json, const QString &member, QList<RestError> *errors, Reader &reader)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw EJsonError(QStringLiteral("The router's %1 answer is no JSON: %2 at %3")
                             .arg(member, error.errorString())
                             .arg(error.offset));
    if (document.isArray())
        return document.array();
    const QJsonObject object = document.object();
    // Looked at before the list: an answer with both errors and a list counts as an error.
    if (object.contains(QStringLiteral("errors"))) {
        reader.addErrors(object.value(QStringLiteral("errors")), QString());
        Q_UNUSED(errors);
        return QJsonArray();
    }
    const QJsonValue list = object.value(member);
    // One arg() call is enough here, as it replaces both places marked %1.
    if (!list.isArray())
        throw EJsonError(QStringLiteral("The router's %1 answer holds no list of %1").arg(member));
    return list.toArray();
}

// A unit of the answer with the members needed for grouping taken out. The whole object is kept
// because its interfaces are read only once the owning device is known.
struct Unit
{
    QJsonObject object;
    QString uid;
    QString ain;
    // The key under which readRestOverview finds the units of a device; it is compared with the
    // device's "UID".
    QString deviceUid;
};

// The readings of one unit go into the device's record; a reading already there stays.
void readUnit(const Unit &unit, FritzDevice &device, Reader &reader, bool meterUnit)
{
    const QJsonObject &object = unit.object;
    reader.noteUnknown(QStringLiteral("unit"), object, knownUnitMembers());
    // A unit with errors gives neither readings nor function bits.
    if (object.contains(QStringLiteral("errors"))) {
        reader.addErrors(object.value(QStringLiteral("errors")), unit.ain);
        return;
    }
    const QJsonObject interfaces = object.value(QStringLiteral("interfaces")).toObject();
    reader.noteUnknown(QStringLiteral("unit.interfaces"), interfaces, knownInterfaces());

    const QJsonValue meterValue = interfaces.value(QStringLiteral("multimeterInterface"));
    if (meterValue.isObject()) {
        const QJsonObject meter = meterValue.toObject();
        reader.noteUnknown(QStringLiteral("unit.interfaces.multimeterInterface"), meter,
                           knownMultimeterMembers());
        // Set before the state is checked, so a device that can measure is still shown as such
        // while it has no valid reading.
        device.FunctionBitMask |= 1 << FunctionBit::Energy;
        const QString state = meter.value(QStringLiteral("state")).toString();
        // A missing state counts as invalid here, unlike for the temperature below, where it
        // counts as valid.
        if (state != QLatin1String("valid")) {
            reader.note(QStringLiteral("%1: no reading (%2)")
                            .arg(unit.ain, state.isEmpty() ? QStringLiteral("no state") : state.left(40)));
        } else {
            // For a meter, the unit ending in "-2" counts energy fed out; its "energy" therefore
            // goes to the export counter, and that of any other unit to the normal one.
            std::optional<qint64> &counter =
                meterUnit && unit.ain.endsWith(QLatin1String("-2")) ? device.exportWh : device.energyWh;
            // Takes one reading from 0 to high. An absent or null member is passed over silently,
            // an unusable one leaves a note, and a value already taken from an earlier unit is
            // kept.
            const auto take = [&](const char *member, qint64 high, std::optional<qint64> &into) {
                const QJsonValue value = meter.value(QLatin1String(member));
                if (value.isUndefined() || value.isNull())
                    return;
                const std::optional<qint64> number = integerOf(value, 0, high);
                if (!number)
                    reader.note(QStringLiteral("%1: %2 not taken (beyond what a device reports)")
                                    .arg(unit.ain, QLatin1String(member)));
                if (!into)
                    into = number;
            };
            take("power", MaxPowerMw, device.powerMw);
            take("energy", MaxCounterWh, counter);
            // The meter reader's voltage is 0 and its current derived from it: neither is recorded.
            if (!meterUnit) {
                take("voltage", MaxVoltageMv, device.voltageMv);
                std::optional<qint64> current;
                take("current", MaxCurrentMa, current);
            }
        }
    }
    const QJsonValue temperatureValue = interfaces.value(QStringLiteral("temperatureInterface"));
    if (temperatureValue.isObject()) {
        const QJsonObject temperature = temperatureValue.toObject();
        device.FunctionBitMask |= 1 << FunctionBit::Temperature;
        const QString state = temperature.value(QStringLiteral("state")).toString(QStringLiteral("valid"));
        // The first unit with a usable temperature wins, and a refused value leaves the field free
        // for a later unit. 21.5 degrees are stored as 215.
        if (state == QLatin1String("valid") && !device.celsiusTenths)
            device.celsiusTenths = integerOf(temperature.value(QStringLiteral("celsius")), -MaxCelsiusTenths,
                                             MaxCelsiusTenths, 10.0);
    }
    if (interfaces.value(QStringLiteral("onOffInterface")).isObject())
        device.FunctionBitMask |= 1 << FunctionBit::Outlet;
    if (interfaces.value(QStringLiteral("thermostatInterface")).isObject())
        device.FunctionBitMask |= 1 << FunctionBit::HKR;
}

bool isMeterUnit(const Unit &unit)
{
    return unit.object.value(QStringLiteral("unitType")).toString() == QLatin1String("avmMeter");
}

} // namespace

// Does not throw: text that is no JSON, or JSON that is no object, gives an empty list. That makes
// it usable on the body of a failed request, which need not be JSON at all.
QList<RestError> readRestErrors(const QByteArray &json)
{
    Reader reader;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (document.isObject())
        reader.addErrors(document.object().value(QStringLiteral("errors")), QString());
    return reader.result.errors;
}

// An empty devicesJson is allowed and means that the units have to speak for themselves. When
// either answer carries errors, the result holds those and no devices.
RestOverview readRestOverview(const QByteArray &devicesJson, const QByteArray &unitsJson)
{
    Reader reader;
    QList<RestError> errors;
    const QJsonArray unitList = listOf(unitsJson, QStringLiteral("units"), &errors, reader);
    // A router that answers the units with an error has nothing to say of its devices either.
    if (!reader.result.errors.isEmpty())
        return reader.result;
    const QJsonArray deviceList = devicesJson.isEmpty()
                                      ? QJsonArray()
                                      : listOf(devicesJson, QStringLiteral("devices"), &errors, reader);
    if (!reader.result.errors.isEmpty())
        return reader.result;

    QList<Unit> units;
    QHash<QString, QList<int>> unitsOfDevice;
    for (const QJsonValue &value : unitList) {
        if (!value.isObject())
            continue;
        Unit unit;
        unit.object = value.toObject();
        unit.uid = unit.object.value(QStringLiteral("UID")).toString();
        unit.ain = unit.object.value(QStringLiteral("ain")).toString();
        unit.deviceUid = unit.object.value(QStringLiteral("deviceUid")).toString();
        if (unit.ain.isEmpty())
            continue;
        // The index is taken before the append, so it is the place the unit is about to get. From
        // here on units are referred to by index.
        unitsOfDevice[unit.deviceUid].append(int(units.size()));
        units.append(unit);
    }

    // Indexes of units that belong to a record or to a device with errors. The last loop builds
    // records from the others, so an index left out here would show its unit twice.
    QSet<int> taken;
    // Builds one record from a device object, which may be empty, and the indexes of its units in
    // order of preference. The first unit supplies the identity; the later ones only fill what is
    // still missing.
    const auto build = [&](const QJsonObject &deviceObject, const QList<int> &own) {
        FritzDevice device;
        device.ProductName = deviceObject.value(QStringLiteral("productName")).toString();
        device.fwVersion = deviceObject.value(QStringLiteral("firmwareVersion")).toString();
        device.Manufacturer =
            deviceObject.value(QStringLiteral("manufacturer")).toString(QStringLiteral("AVM"));
        device.Model = deviceObject.value(QStringLiteral("hardwareModelId")).toString();
        device.Name = deviceObject.value(QStringLiteral("name")).toString();
        // "batteryValue" wins whenever it is present, even as null, in which case the battery is
        // -1 for unknown.
        const QJsonValue battery = deviceObject.contains(QStringLiteral("batteryValue"))
                                       ? deviceObject.value(QStringLiteral("batteryValue"))
                                       : deviceObject.value(QStringLiteral("battery"));
        device.Battery = qint32(integerOf(battery, 0, 100).value_or(-1));
        device.BatteryLow = deviceObject.value(QStringLiteral("isBatteryLow")).toBool() ||
                            deviceObject.value(QStringLiteral("batteryLow")).toBool();
        // The product name or a single unit of the meter type is enough; without a device object
        // there is no product name and the units alone decide.
        bool meter = isMeterReaderProduct(device.ProductName);
        for (int index : own)
            meter = meter || isMeterUnit(units.at(index));
        device.meterReader = meter;

        // The meter's import unit ends in -1 and its export unit in -2; without those suffixes the
        // order of the router's list decides.
        QList<int> ordered = own;
        // Puts the units ending in "-1" first and keeps the order of the rest, so that for "X-2",
        // "X-1" the import unit comes to index 0 and gives the record its key.
        if (meter) {
            std::stable_sort(ordered.begin(), ordered.end(), [&units](int a, int b) {
                return units.at(a).ain.endsWith(QLatin1String("-1")) &&
                       !units.at(b).ain.endsWith(QLatin1String("-1"));
            });
        }
        const bool connected = deviceObject.value(QStringLiteral("isConnected")).toBool(true);
        for (int i = 0; i < ordered.size(); ++i) {
            const Unit &unit = units.at(ordered.at(i));
            taken.insert(ordered.at(i));
            const bool exportUnit = meter && unit.ain.endsWith(QLatin1String("-2"));
            if (i == 0) {
                // A meter is known by the ain of its import unit. Other devices keep their own ain
                // and borrow the unit's only when they have none.
                device.ain = meter ? unit.ain : deviceObject.value(QStringLiteral("ain")).toString(unit.ain);
                device.restUid = unit.uid;
                // With only "X-2" at hand the record is still keyed "X-1", so its key does not
                // change when the import unit turns up later. The UID of that unit is not known,
                // hence the empty restUid.
                if (exportUnit) {
                    // Only the export unit came: the import one keeps its own key all the same.
                    device.ain = unit.ain.chopped(2) + QStringLiteral("-1");
                    device.restUid.clear();
                }
                if (device.Name.isEmpty())
                    device.Name = unit.object.value(QStringLiteral("name")).toString();
            }
            // The export unit is the one ending in "-2" or, without suffixes, the second in order.
            // The first one found is kept.
            if (meter && (exportUnit || i > 0) && device.exportAin.isEmpty()) {
                device.exportAin = unit.ain;
                device.exportRestUid = unit.uid;
            }
            // Checked after the names and keys are set: a unit that is not connected still
            // identifies the record and only its readings are skipped.
            if (!unit.object.value(QStringLiteral("isConnected")).toBool(true)) {
                reader.note(QStringLiteral("%1: not connected").arg(unit.ain));
                continue;
            }
            // readUnit would put this unit's counter into energyWh, where the import counter
            // already is or belongs. It reads into a scratch record instead, and the value is
            // moved to exportWh.
            if (meter && i > 0 && !exportUnit) {
                // A second unit without the suffix: its counter is the export one.
                FritzDevice scratch;
                readUnit(unit, scratch, reader, true);
                if (!device.exportWh)
                    device.exportWh = scratch.energyWh;
                if (!device.powerMw)
                    device.powerMw = scratch.powerMw;
                continue;
            }
            readUnit(unit, device, reader, meter);
        }
        // Reached with an empty ain by a device without units, as the loop above did not run.
        // Without any ain there is no key, and the device is left out.
        if (device.ain.isEmpty())
            device.ain = deviceObject.value(QStringLiteral("ain")).toString();
        if (device.ain.isEmpty())
            return;
        // Replaces the bits gathered from the interfaces, so this must come before they are
        // decoded.
        if (meter) {
            device.FunctionBitMask = MeterReaderBitMask;
            device.voltageMv.reset();
        }
        device.FunctionBits = decodeFunctionBits(device.FunctionBitMask);
        // Tenths of a degree to half degrees, rounded to the nearest: 213 gives 215 / 5 = 43,
        // which is 21.5 degrees. Integer division cuts towards zero, so negative values need -2
        // instead.
        if (device.FunctionBits.HKR && device.celsiusTenths)
            device.HKR.actualHalfDegrees =
                (*device.celsiusTenths + (*device.celsiusTenths >= 0 ? 2 : -2)) / 5;
        device.Present = connected;
        // Readings of a device that is away are old ones and are cleared; its names, keys and
        // function bits stay so that it can still be listed.
        if (!connected) {
            device.powerMw.reset();
            device.voltageMv.reset();
            device.energyWh.reset();
            device.exportWh.reset();
            device.celsiusTenths.reset();
        }
        device.wholeKwhOnly = readsWholeKwhOnly(device);
        reader.result.devices.append(device);
    };

    for (const QJsonValue &value : deviceList) {
        if (!value.isObject())
            continue;
        const QJsonObject deviceObject = value.toObject();
        reader.noteUnknown(QStringLiteral("device"), deviceObject, knownDeviceMembers());
        const QString uid = deviceObject.value(QStringLiteral("UID")).toString();
        if (deviceObject.contains(QStringLiteral("errors"))) {
            reader.addErrors(deviceObject.value(QStringLiteral("errors")),
                             deviceObject.value(QStringLiteral("ain")).toString());
            // Claims the units of the failed device, or the last loop would bring them back as
            // devices of their own.
            for (int index : unitsOfDevice.value(uid))
                taken.insert(index);
            continue;
        }
        QList<int> own;
        // The order of "unitUids" comes first and decides which unit gives the identity. Units
        // that name this device but are not in that list follow after it.
        for (const QJsonValue &unitUid : deviceObject.value(QStringLiteral("unitUids")).toArray()) {
            for (int index : unitsOfDevice.value(uid)) {
                if (units.at(index).uid == unitUid.toString() && !own.contains(index))
                    own.append(index);
            }
        }
        for (int index : unitsOfDevice.value(uid)) {
            if (!own.contains(index))
                own.append(index);
        }
        build(deviceObject, own);
    }
    // Units whose device the answer lacks (no device list, or one cut short) stand for themselves.
    for (int i = 0; i < units.size(); ++i) {
        if (taken.contains(i))
            continue;
        // A unit left over starts a record of its own. For a meter, other free meter units with
        // the same text before the first "-" join it: "X-1" and "X-2" share "X".
        QList<int> own{i};
        // The meter's two units belong together also without their device.
        const QString base = units.at(i).ain.section(QLatin1Char('-'), 0, 0);
        if (isMeterUnit(units.at(i))) {
            for (int j = i + 1; j < units.size(); ++j) {
                if (!taken.contains(j) && isMeterUnit(units.at(j)) &&
                    units.at(j).ain.section(QLatin1Char('-'), 0, 0) == base) {
                    own.append(j);
                    taken.insert(j);
                }
            }
        }
        taken.insert(i);
        build(QJsonObject(), own);
    }
    return reader.result;
}

// Reads the energy series of one unit. A missing statistics object gives a history without series,
// not an exception, and notes may be null when the caller has no use for the reasons.
DeviceHistory readRestStatistics(const QByteArray &unitJson, const QString &ain, qint64 answerTime,
                                 QStringList *notes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(unitJson, &error);
    if (error.error != QJsonParseError::NoError)
        throw EJsonError(
            QStringLiteral("The router's statistics answer is no JSON: %1").arg(error.errorString()));
    DeviceHistory history;
    history.ain = ain;
    history.answerTime = answerTime;
    const QJsonObject statistics = document.object()
                                       .value(QStringLiteral("interfaces"))
                                       .toObject()
                                       .value(QStringLiteral("multimeterInterface"))
                                       .toObject()
                                       .value(QStringLiteral("statistics"))
                                       .toObject();
    // A missing overall state counts as valid; a series without a state of its own is refused
    // below.
    const QString overall =
        statistics.value(QStringLiteral("statisticsState")).toString(QStringLiteral("valid"));
    if (overall != QLatin1String("valid")) {
        if (notes)
            notes->append(QStringLiteral("statistics of %1 not taken (%2)").arg(ain, overall.left(40)));
        return history;
    }
    for (const QJsonValue &item : statistics.value(QStringLiteral("energies")).toArray()) {
        const QJsonObject series = item.toObject();
        const QString state = series.value(QStringLiteral("statisticsState")).toString();
        // Whole seconds from 1 to 31 days. The lower limit also keeps the division by the interval
        // below from meeting a zero.
        const std::optional<qint64> interval =
            integerOf(series.value(QStringLiteral("interval")), 1, 31 * 86400);
        if (state != QLatin1String("valid") || !interval) {
            if (notes)
                notes->append(QStringLiteral("statistics of %1 not taken (%2)")
                                  .arg(ain, state.isEmpty() ? QStringLiteral("no state") : state.left(40)));
            continue;
        }
        HistorySeries out;
        // Without a usable timestamp the time of the answer stands in for it, and timeFromAnswer
        // records that this time is only a substitute.
        const std::optional<qint64> stamp =
            integerOf(series.value(QStringLiteral("timestamp")), 0, 253'402'300'799);
        out.newestTime = stamp.value_or(answerTime);
        out.timeFromAnswer = !stamp;
        // Energy per 15 minutes is the mean power of each quarter hour: the ledger's power history,
        // in its hundredths of a watt.
        const bool quarterHours = *interval < 86400;
        out.kind = quarterHours ? HistorySeries::Kind::Power : HistorySeries::Kind::Energy;
        out.gridSeconds = *interval >= 86400 && *interval < 28 * 86400 ? 86400 : *interval;
        // Months differ in length, so each interval from 28 to 31 days gets the same grid of 31
        // days.
        if (*interval >= 28 * 86400)
            out.gridSeconds = 2678400;
        // Watt-hours over the interval become hundredths of a watt: 25 Wh in 900 seconds is 25 *
        // 3600 / 900 = 100 W, stored as 10000. Energy series keep their values, with a factor of
        // 1.
        const double toPower = quarterHours ? 3600.0 / double(*interval) * 100.0 : 1.0;
        const QJsonArray values = series.value(QStringLiteral("values")).toArray();
        for (const QJsonValue &value : values) {
            if (out.values.size() >= 100000)
                break;
            // An unusable value is added as an empty one rather than left out, because a value's
            // time follows from its position in the series. The limit applies to the number after
            // conversion.
            out.values.append(integerOf(value, 0, MaxCounterWh / 100, toPower));
        }
        history.series.append(out);
    }
    return history;
}

/*
 * Turns the JSON answers of the router into the program's records: one energy statistics record,
 * or a list of devices. Both public readers parse the text first and then pull members out through
 * small converters that also accept numbers and booleans written as strings. The statistics are
 * strict, so a missing or null member ends the reading with an error. The device fields are
 * lenient and fall back to a default when missing or null. Malformed structure raises EJsonError
 * and an unusable value EConvertError; the record is built in a local variable, so a failure hands
 * back nothing half filled.
 */
#include "fritz/JsonReaders.h"

#include "core/Errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QVariant>

#include <cmath>
#include <limits>

namespace {

// The integer types of the records with the range a delivered value must fit.
struct IntegerType
{
    // Appears in the error for a JSON kind that cannot be converted; the error for a bad or
    // out-of-range number quotes the text instead.
    const char *name;
    // Both bounds are inclusive, and they are wider than 32 bits so that signed and unsigned
    // ranges fit one type.
    qint64 min;
    qint64 max;
};

constexpr IntegerType Byte{"Byte", 0, 255};
constexpr IntegerType Cardinal{"Cardinal", 0, 4294967295LL};
constexpr IntegerType Integer{"Integer", std::numeric_limits<qint32>::min(),
                              std::numeric_limits<qint32>::max()};
// The present readings: routers send -9999 when a value is unavailable, and values up to the
// Cardinal range are kept bit for bit.
constexpr IntegerType Reading{"Integer", std::numeric_limits<qint32>::min(), 4294967295LL};

QString kindName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("undefined");
}

// Returns the error instead of throwing it, so that the throw stands in the caller's own branch
// and visibly ends it.
EConvertError unsupported(const QJsonValue &value, const QString &typeName)
{
    return EConvertError(
        QStringLiteral("Conversion from %1 to %2 is not supported").arg(kindName(value), typeName));
}

// A number's text as the answer wrote it, as far as the parser keeps it: integers exactly,
// other numbers in their shortest form.
QString numberText(const QJsonValue &value)
{
    // An integer is taken as 64 bits because a double would round large ones: 9007199254740993
    // would come out as 9007199254740992.
    const QVariant v = value.toVariant();
    if (v.typeId() == QMetaType::LongLong)
        return QString::number(v.toLongLong());
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

// Optional sign and decimal digits; false also when the number does not fit 64 bits.
bool parseDecimalInteger(const QString &text, qint64 *value)
{
    int pos = 0;
    if (!text.isEmpty() && (text.at(0) == QLatin1Char('+') || text.at(0) == QLatin1Char('-')))
        pos = 1;
    // Refuses an empty text and a lone sign.
    if (pos >= text.size())
        return false;
    // The digits are checked by hand because toLongLong alone would also accept surrounding
    // blanks, as in " 5".
    for (int i = pos; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    *value = text.toLongLong(&ok, 10);
    return ok;
}

qint64 readInteger(const QJsonValue &value, const IntegerType &type)
{
    QString text;
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::Double:
        text = numberText(value);
        break;
    case QJsonValue::String:
        text = value.toString();
        break;
    default:
        throw unsupported(value, QString::fromLatin1(type.name));
    }
    qint64 n = 0;
    // The parser runs first, since n only has a meaning once it succeeds; with Byte, "255" passes
    // and "256" raises.
    if (!parseDecimalInteger(text, &n) || n < type.min || n > type.max)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return n;
}

// Any number other than zero is true, also when it is sent as a string: "2" gives true and "0.0"
// gives false. Other strings must be true or false in any letter case.
bool readBoolean(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0;
    case QJsonValue::String: {
        const QString text = value.toString();
        bool ok = false;
        const double number = QLocale::c().toDouble(text, &ok);
        // The conversion also succeeds for "inf" and "nan"; the finite check sends them on to the
        // error below instead of counting them as true.
        if (ok && std::isfinite(number))
            return number != 0;
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
    }
    default:
        throw unsupported(value, QStringLiteral("Boolean"));
    }
}

QString readText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return numberText(value);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        throw unsupported(value, QStringLiteral("String"));
    }
}

// Follows a path of member names separated by "." with an optional "[index]" after a name.
bool findValue(const QJsonValue &root, const QString &path, QJsonValue *found)
{
    QJsonValue current = root;
    const QStringList steps = path.split(QLatin1Char('.'));
    for (const QString &step : steps) {
        QString name = step;
        int index = -1;
        const int bracket = step.indexOf(QLatin1Char('['));
        if (bracket >= 0) {
            name = step.left(bracket);
            // The length leaves out the name and both brackets: for "values[12]" the bracket is at
            // 6 and the size is 10, so two characters from position 7 give 12.
            index = step.mid(bracket + 1, step.size() - bracket - 2).toInt();
        }
        if (!current.isObject())
            return false;
        // The iterator points into this local copy, so it stays usable while current is replaced.
        const QJsonObject object = current.toObject();
        const auto it = object.constFind(name);
        if (it == object.constEnd())
            return false;
        current = it.value();
        if (index >= 0) {
            if (!current.isArray())
                return false;
            const QJsonArray array = current.toArray();
            if (index >= array.size())
                return false;
            current = array.at(index);
        }
    }
    *found = current;
    return true;
}

// A member that is present but null passes here and fails later in the converter, so it raises
// EConvertError, not the "not found" error.
QJsonValue required(const QJsonValue &root, const QString &path)
{
    QJsonValue value;
    if (!findValue(root, path, &value))
        throw EJsonError(QStringLiteral("Value '%1' not found").arg(path));
    return value;
}

qint64 requiredInteger(const QJsonValue &root, const QString &path, const IntegerType &type)
{
    return readInteger(required(root, path), type);
}

// Reads one series in which "anzahl" says how many entries of "values" are taken. A shorter array
// raises EJsonError at the first missing index, and surplus entries are ignored.
void readSeries(const QJsonValue &root, const QString &name, StatsSeries &stats)
{
    const QString prefix = name + QLatin1Char('.');
    stats.level = quint8(requiredInteger(root, prefix + QStringLiteral("ebene"), Byte));
    stats.count = quint8(requiredInteger(root, prefix + QStringLiteral("anzahl"), Byte));
    // The count must be read before this; as a Byte it limits the series to 255 entries, and 0
    // leaves it empty.
    stats.Values.resize(stats.count);
    for (int i = 0; i < stats.count; ++i) {
        const QString path = prefix + QStringLiteral("values[") + QString::number(i) + QLatin1Char(']');
        stats.Values[i] = quint32(requiredInteger(root, path, Cardinal));
    }
    stats.TimesType = quint8(requiredInteger(root, prefix + QStringLiteral("times_type"), Byte));
    stats.ID = quint8(requiredInteger(root, prefix + QStringLiteral("ID"), Byte));
}

// A failed request hands over an empty text; a scalar root is not an answer either.
QJsonValue parseAnswer(const QString &json)
{
    if (json.trimmed().isEmpty())
        throw EJsonError(QStringLiteral("The router's answer is empty"));
    QJsonParseError error;
    // The reported offset counts bytes of this UTF-8 form, so it can differ from the character
    // position when the text holds non-ASCII characters.
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw EJsonError(QStringLiteral("The router's answer is not valid JSON (at offset %1): %2")
                             .arg(error.offset)
                             .arg(error.errorString()));
    // An array root is let through; the callers then refuse it because they look up named members
    // in an object.
    if (document.isArray())
        return document.array();
    return document.object();
}

// The member's value, or nothing when the member is missing or null.
bool member(const QJsonObject &object, const QString &name, QJsonValue *value)
{
    const auto it = object.constFind(name);
    if (it == object.constEnd() || it.value().isNull())
        return false;
    *value = it.value();
    return true;
}

// The fallback replaces only a missing or null member. A value that is present but unreadable
// still raises.
qint64 integerOr(const QJsonObject &object, const QString &name, qint64 fallback)
{
    QJsonValue value;
    return member(object, name, &value) ? readInteger(value, Integer) : fallback;
}

// Numbers and booleans are accepted as text too, and a missing or null member gives an empty text.
QString textOr(const QJsonObject &object, const QString &name)
{
    QJsonValue value;
    return member(object, name, &value) ? readText(value) : QString();
}

// Reads one entry of the device list. Only an entry that is not an object, or a member with an
// unusable value, raises; an empty object gives a device made of defaults.
FritzDeviceEx readDevice(const QJsonValue &value)
{
    if (!value.isObject())
        throw EJsonError(QStringLiteral("Invalid class typecast"));
    const QJsonObject object = value.toObject();

    FritzDeviceEx device;
    device.FunctionBitMask = qint32(integerOr(object, QStringLiteral("FunctionBitMask"), 0));
    device.Manufacturer = textOr(object, QStringLiteral("Manufacturer"));
    device.ain = textOr(object, QStringLiteral("Identifyer"));
    device.ID = quint8(integerOr(object, QStringLiteral("ID"), 0));
    // The fallback is -1 here, which keeps a missing temperature apart from a delivered 0.
    device.Temp = qint32(integerOr(object, QStringLiteral("temperature"), -1));
    device.Battery = quint8(integerOr(object, QStringLiteral("Battery"), 0));
    device.ProductName = textOr(object, QStringLiteral("ProductName"));
    device.Name = textOr(object, QStringLiteral("Name"));
    device.fwVersion = textOr(object, QStringLiteral("FWVersion"));
    device.Model = textOr(object, QStringLiteral("Model"));
    // Only the value 1, sent as a number, a string or true, counts as an update; 2 gives false.
    device.UpdatePresent = integerOr(object, QStringLiteral("UpdatePresent"), 0) == 1;
    // Derived from the mask, so it has to follow the reading of FunctionBitMask.
    device.FunctionBits = decodeFunctionBits(device.FunctionBitMask);
    return device;
}

} // namespace

EnergyStats readEnergyStats(const QString &json)
{
    const QJsonValue root = parseAnswer(json);

    EnergyStats stats;
    readSeries(root, QStringLiteral("VoltageStat"), stats.VoltageStat);
    // The step through quint32 keeps the 32-bit pattern: -9999 comes back as -9999, while
    // 4294967295 becomes -1.
    stats.MMValueAmp = qint32(quint32(requiredInteger(root, QStringLiteral("MM_Value_Amp"), Reading)));
    stats.SumYear = quint32(requiredInteger(root, QStringLiteral("sum_Year"), Cardinal));
    stats.SumDay = quint32(requiredInteger(root, QStringLiteral("sum_Day"), Cardinal));
    stats.SumMonth = quint32(requiredInteger(root, QStringLiteral("sum_Month"), Cardinal));
    stats.MMValueVolt = qint32(quint32(requiredInteger(root, QStringLiteral("MM_Value_Volt"), Reading)));
    stats.MMValuePower = qint32(quint32(requiredInteger(root, QStringLiteral("MM_Value_Power"), Reading)));
    stats.TabType = quint8(requiredInteger(root, QStringLiteral("tabType"), Byte));
    stats.DeviceID = quint8(requiredInteger(root, QStringLiteral("DeviceID"), Byte));
    stats.DeviceSwitchState = quint8(requiredInteger(root, QStringLiteral("DeviceSwitchState"), Byte));
    readSeries(root, QStringLiteral("EnergyStat"), stats.EnergyStat);
    stats.CurrentDate = quint32(requiredInteger(root, QStringLiteral("CurrentDateInSec"), Cardinal));
    // A false result is stored like the other values and raises nothing here; the members above
    // are required in that case too.
    stats.RequestResult = readBoolean(required(root, QStringLiteral("RequestResult")));
    return stats;
}

// An empty "devices" array gives an empty list, whereas a missing or null one raises, so the two
// cases stay distinct. One unreadable device fails the whole list.
FritzDeviceExList readDeviceListEx(const QString &json)
{
    const QJsonValue root = parseAnswer(json);
    if (!root.isObject())
        throw EJsonError(QStringLiteral("Invalid class typecast"));
    // Kept as a named local because the iterator taken from it is used until the array has been
    // copied out.
    const QJsonObject object = root.toObject();
    const auto devices = object.constFind(QStringLiteral("devices"));
    if (devices == object.constEnd())
        throw EJsonError(QStringLiteral("Value 'devices' not found"));
    if (!devices.value().isArray())
        throw EJsonError(QStringLiteral("Invalid class typecast"));

    const QJsonArray array = devices.value().toArray();
    FritzDeviceExList result;
    result.reserve(array.size());
    for (const QJsonValue &device : array)
        result.append(readDevice(device));
    return result;
}

/*
 * Turns the XML device list of the home automation interface into FritzTools records.
 * XMLToDeviceList checks the document and its root, then hands each child node to readEntry, which
 * takes the required attributes, decodes the function bits and calls the group readers those bits
 * ask for. Readings are parsed and formatted straight into display text with the user's decimal
 * separator. A broken structure raises and gives up the whole list, while a missing or unusable
 * reading falls back to a default. The helpers keep no state of their own, but their results
 * depend on the default QLocale.
 */
#include "unFritzTools.h"

#include <QDomDocument>
#include <QDomElement>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Readings keep four significant digits; past four integer digits they switch to the E form.
constexpr int SignificantDigits = 4;

// The router sends plain integers; some answers are pretty-printed, so blanks around a value
// are not part of it.
QString valueText(const QString &text)
{
    return text.trimmed();
}

// Whole decimal number, optionally signed, within 32 bits.
bool parseWholeNumber(const QString &text, qint32 *value)
{
    const QString t = valueText(text);
    int pos = 0;
    if (!t.isEmpty() && (t.at(0) == QLatin1Char('+') || t.at(0) == QLatin1Char('-')))
        pos = 1;
    if (pos >= t.size())
        return false;
    // Only ASCII digits may follow the sign, so "12.5" and "1 2" are refused before the
    // conversion.
    for (int i = pos; i < t.size(); ++i) {
        if (t.at(i) < QLatin1Char('0') || t.at(i) > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok, 10);
    // ok is false beyond 64 bits, and the limits then narrow the range: 2147483648 converts but is
    // refused. *value is written only on success.
    if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
        return false;
    *value = qint32(n);
    return true;
}

qint32 wholeNumberOr(const QString &text, qint32 fallback)
{
    qint32 value = 0;
    return parseWholeNumber(text, &value) ? value : fallback;
}

// Only the exact text "1" counts, so a missing element, "01" and "true" all read as false.
bool isOne(const QString &text)
{
    return valueText(text) == QLatin1String("1");
}

// A reading in the user's number format as a single-precision value; unusable text reads as 0.
float parseReading(const QString &text)
{
    QLocale locale;
    // Otherwise a German locale would take "1.234" as 1234. With the separator rejected the
    // conversion fails and the reading is 0.
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const float value = locale.toFloat(valueText(text), &ok);
    // toFloat also accepts texts such as "inf" and "nan"; formatReading needs plain digits, so
    // they become 0.
    return ok && std::isfinite(value) ? value : 0.0f;
}

// Scales a reading and writes it with at most four significant digits and exactly `decimals`
// decimals, rounding half away from zero on the exact quotient. A rounded value with more than
// four integer digits is written as d.dddE<n> instead. `divisor` is 1000, 10 or 2.
QString formatReading(float reading, int divisor, int decimals)
{
    // Dividing by 2 is multiplying by 5 and shifting one decimal: exact for every float.
    double mantissa = std::fabs(double(reading));
    // Division by 10 or 1000 only moves the decimal point: shift is taken off intDigits later, so
    // no quotient is rounded in binary before its digits are read.
    int shift = 0;
    switch (divisor) {
    case 2:
        mantissa *= 5;
        shift = 1;
        break;
    case 10:
        shift = 1;
        break;
    case 1000:
        shift = 3;
        break;
    default:
        mantissa /= divisor;
        break;
    }

    // Digits d1 d2 ... of the value 0.d1d2... * 10^intDigits
    QByteArray digits;
    int intDigits = 0;
    // A reading of 12345 over 1000 prints as 1.2345...e+04: the digits are 12345 and zeros, and
    // intDigits is 4 + 1 - 3 = 2, meaning 12.345. buf[1] is the decimal separator and is skipped.
    if (mantissa != 0) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "%.40e", mantissa);
        const char *e = std::strchr(buf, 'e');
        digits.append(buf[0]);
        digits.append(buf + 2, int(e - buf - 2));
        intDigits = std::atoi(e + 1) + 1 - shift;
    }

    // The integer digits plus the decimals survive, capped at four: 12.345 with one decimal keeps
    // min(4, 3) = 3 digits and gives 12.3. A negative keep means the value is below a tenth of the
    // last shown place, so it rounds to zero.
    const int keep = std::min(SignificantDigits, intDigits + decimals);
    if (keep < 0) {
        digits.clear();
    } else if (keep < digits.size()) {
        // With keep at 0 the first digit alone decides: 600 over 1000 without decimals becomes 1,
        // 400 becomes 0.
        const bool roundUp = digits.at(keep) >= '5';
        digits.truncate(keep);
        if (roundUp) {
            int i = keep - 1;
            while (i >= 0 && digits.at(i) == '9') {
                digits[i] = '0';
                --i;
            }
            if (i >= 0) {
                digits[i] = char(digits.at(i) + 1);
            } else {
                // Either all kept digits were nines or none was kept, so the carry needs a new
                // leading digit. 99996 over 10 keeps 9999, rounds to 10000 and raises intDigits
                // from 4 to 5, which selects the E form below: 1E4.
                digits.prepend('1');
                ++intDigits;
            }
        }
    }
    // The output pads with zeros again, so trailing ones can go. This leaves digits empty exactly
    // when the rounded value is zero, which also drops the sign: -0.4 over 10 with one decimal
    // gives 0.0, not -0.0.
    while (!digits.isEmpty() && digits.endsWith('0'))
        digits.chop(1);

    const bool zero = digits.isEmpty();
    if (zero)
        intDigits = 0;
    const QString sign = (!zero && reading < 0) ? QStringLiteral("-") : QString();
    const QString separator = QLocale().decimalPoint();

    // Tested after rounding, because a carry can add an integer digit. 12345678 over 1000 keeps
    // 1235 and becomes 1.235E4.
    if (intDigits > SignificantDigits) {
        QString text = sign + QLatin1Char(digits.at(0));
        if (digits.size() > 1)
            text += separator + QString::fromLatin1(digits.mid(1));
        return text + QLatin1Char('E') + QString::number(intDigits - 1);
    }

    QString text = sign;
    if (intDigits <= 0) {
        text += QLatin1Char('0');
    } else {
        for (int i = 0; i < intDigits; ++i)
            text += QLatin1Char(i < digits.size() ? digits.at(i) : '0');
    }
    if (decimals > 0) {
        text += separator;
        // The four digits can run out before the decimals do: 1234567 over 1000 with one decimal
        // keeps 1235 and gives 1235.0.
        for (int i = 0; i < decimals; ++i) {
            const int pos = intDigits + i;
            text += QLatin1Char(pos >= 0 && pos < digits.size() ? digits.at(pos) : '0');
        }
    }
    return text;
}

QString scaled(const QString &text, int divisor, int decimals)
{
    return formatReading(parseReading(text), divisor, decimals);
}

// Qt answers a missing child with a null element, whose children are null and whose text is empty.
// The group readers rely on this: without a powermeter element they need no check and give 0.0, 0
// and 0.
QString childText(const QDomElement &parent, const QString &name)
{
    return parent.firstChildElement(name).text();
}

// entry is the zero-based index, used only for the message, which counts from 1; a negative one
// means the root element. An attribute that is present but empty passes.
QString requiredAttribute(const QDomElement &element, const QString &name, int entry)
{
    if (!element.hasAttribute(name)) {
        if (entry < 0)
            throw EConvertError(QStringLiteral("The device list has no attribute '%1'").arg(name));
        throw EConvertError(
            QStringLiteral("Entry %1 of the device list has no attribute '%2'").arg(entry + 1).arg(name));
    }
    return element.attribute(name);
}

void readPowermeter(const QDomElement &entry, TPowermeter &meter)
{
    const QDomElement powermeter = entry.firstChildElement(QStringLiteral("powermeter"));
    meter.Power = scaled(childText(powermeter, QStringLiteral("power")), 1000, 1);
    meter.Voltage = scaled(childText(powermeter, QStringLiteral("voltage")), 1000, 0);
    meter.Energy = scaled(childText(powermeter, QStringLiteral("energy")), 1000, 0);
}

void readTemperature(const QDomElement &entry, TTemperature &temperature)
{
    const QDomElement sensor = entry.firstChildElement(QStringLiteral("temperature"));
    temperature.Celsius = scaled(childText(sensor, QStringLiteral("celsius")), 10, 1);
    temperature.Offset = scaled(childText(sensor, QStringLiteral("offset")), 10, 1);
}

// The temperatures come in half steps: 41 becomes 41 * 5 = 205 with the point moved one place,
// 20.5.
void readHkr(const QDomElement &entry, THKR &hkr)
{
    const QDomElement e = entry.firstChildElement(QStringLiteral("hkr"));
    hkr.tIst = scaled(childText(e, QStringLiteral("tist")), 2, 1);
    hkr.tSoll = scaled(childText(e, QStringLiteral("tsoll")), 2, 1);
    hkr.Absenk = scaled(childText(e, QStringLiteral("absenk")), 2, 1);
    hkr.Komfort = scaled(childText(e, QStringLiteral("komfort")), 2, 1);
    // The field is a quint8, so the fallback is 255 here, while the device's own Battery uses -1.
    hkr.Batt = quint8(wholeNumberOr(childText(e, QStringLiteral("battery")), 255));
    hkr.BattLow = isOne(childText(e, QStringLiteral("batterylow")));
    // Routers spell this element without the final "e"; accept both spellings.
    hkr.WindowOpenActive = isOne(childText(e, QStringLiteral("windowopenactiv"))) ||
                           isOne(childText(e, QStringLiteral("windowopenactive")));
    hkr.HolidayActive = isOne(childText(e, QStringLiteral("holidayactive")));
    hkr.SummerActive = isOne(childText(e, QStringLiteral("summeractive")));
    hkr.Lock = isOne(childText(e, QStringLiteral("lock")));
    hkr.Devicelock = isOne(childText(e, QStringLiteral("devicelock")));
    hkr.Errorcode = quint8(wholeNumberOr(childText(e, QStringLiteral("errorcode")), 0));
    const QDomElement next = e.firstChildElement(QStringLiteral("nextchange"));
    // Both are kept as the router's text, neither trimmed nor parsed.
    hkr.NextChange.tChange = childText(next, QStringLiteral("tchange"));
    hkr.NextChange.Endperiod = childText(next, QStringLiteral("endperiod"));
}

TFritzDevice readEntry(const QDomNode &node, int index)
{
    if (!node.isElement())
        throw EConvertError(QStringLiteral("Entry %1 of the device list is not an element").arg(index + 1));
    const QDomElement entry = node.toElement();

    TFritzDevice device;
    device.Identifyer = requiredAttribute(entry, QStringLiteral("identifier"), index);
    const QString id = requiredAttribute(entry, QStringLiteral("id"), index);
    qint32 number = 0;
    // An id that is no whole number gives up the list, unlike the bit mask below, which is only
    // logged and replaced by 0.
    if (!parseWholeNumber(id, &number))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(id));
    device.ID = quint8(number);
    device.fwVersion = requiredAttribute(entry, QStringLiteral("fwversion"), index);
    device.Manufacturer = requiredAttribute(entry, QStringLiteral("manufacturer"), index);
    device.ProductName = requiredAttribute(entry, QStringLiteral("productname"), index);
    const QString mask = requiredAttribute(entry, QStringLiteral("functionbitmask"), index);
    if (!parseWholeNumber(mask, &device.FunctionBitMask)) {
        FritzTools::WriteLog(QStringLiteral("FunctionBitmask is NAN! str=") + mask, 0);
        device.FunctionBitMask = 0;
    }
    device.FunctionBits = FritzTools::DecodeFunctionsBits(device.FunctionBitMask);

    device.Present = isOne(childText(entry, QStringLiteral("present")));
    device.Name = childText(entry, QStringLiteral("name"));
    device.Battery = wholeNumberOr(childText(entry, QStringLiteral("battery")), -1);
    device.BatteryLow = isOne(childText(entry, QStringLiteral("batterylow")));

    // The function bits alone decide; a router may send a group's element without the function.
    if (device.FunctionBits.Energy)
        readPowermeter(entry, device.Powermeter);
    if (device.FunctionBits.Temperature)
        readTemperature(entry, device.Temperature);
    if (device.FunctionBits.HKR)
        readHkr(entry, device.HKR);
    return device;
}

} // namespace

TFunctions FritzTools::DecodeFunctionsBits(qint32 FunctionBits)
{
    // The :: is needed: without it the name would find this method again and recurse without end.
    return ::DecodeFunctionsBits(FunctionBits);
}

TFritzDeviceArray FritzTools::XMLToDeviceList(const QString &Xml)
{
    // A failed request hands over an empty text.
    if (Xml.trimmed().isEmpty())
        throw EXmlError(QStringLiteral("The device list answer is empty"));

    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(Xml, &message, &line, &column))
        throw EXmlError(QStringLiteral("The device list is not well-formed XML (line %1, column %2): %3")
                            .arg(line)
                            .arg(column)
                            .arg(message));

    const QDomElement list = document.documentElement();
    if (list.isNull())
        throw EXmlError(QStringLiteral("The device list answer has no root element"));

    const QString version = requiredAttribute(list, QStringLiteral("version"), -1);
    // Another version is logged and reading goes on; only a missing attribute raises.
    if (version != QLatin1String("1"))
        WriteLog(QStringLiteral("Warning!! Devicelist version is <> 1 (") + version + QLatin1Char(')'), 0);

    // An exception from one entry leaves the loop, so the caller gets the full list in document
    // order or none.
    const QDomNodeList entries = list.childNodes();
    TFritzDeviceArray result;
    result.reserve(entries.count());
    for (int i = 0; i < entries.count(); ++i)
        result.append(readEntry(entries.at(i), i));
    return result;
}
